// Vorbis comments, the tags of FLAC, Ogg Vorbis and Opus files ("KEY=value",
// each after its length): the fields the page shows, ReplayGain and R128 texts
// by key, and whether a picture is there. flac.js and ogg.js find the comment
// block; this module reads it. Pure: bytes in, fields out.
import { Hostile, Unhandled, ascii, decodeText, uint32le } from './bytes.js';

const FIELDS = {
  TITLE: 'title', ARTIST: 'artist', ALBUM: 'album', ALBUMARTIST: 'albumArtist', 'ALBUM ARTIST': 'albumArtist',
  TRACKNUMBER: 'track', DISCNUMBER: 'disc', DATE: 'year', ORIGINALDATE: 'originalYear', ORIGINALYEAR: 'originalYear',
  RELEASEDATE: 'releaseYear',
};
const PICTURE = 'METADATA_BLOCK_PICTURE';
const PICTURES = new Set([PICTURE, 'COVERART']);
const MAX_COMMENTS = 10000;

// The comments of a Vorbis comment block starting at bytes[at]: the vendor,
// then the comments, each after its little-endian length. With keepPicture,
// found.pictureBlock is the first METADATA_BLOCK_PICTURE's FLAC picture block.
export function readComments(bytes, at, found, { keepPicture = false } = {}) {
  if (at + 8 > bytes.length) throw new Unhandled();
  at += 4 + uint32le(bytes, at);
  if (at + 4 > bytes.length) throw new Unhandled();
  const count = uint32le(bytes, at);
  if (count > MAX_COMMENTS) throw new Hostile();
  at += 4;
  for (let i = 0; i < count; i++) {
    if (at + 4 > bytes.length) throw new Unhandled();
    const length = uint32le(bytes, at);
    at += 4;
    if (at + length > bytes.length) throw new Unhandled();
    const comment = bytes.subarray(at, at + length);
    at += length;
    const equals = comment.subarray(0, 256).indexOf(0x3d);
    if (equals <= 0) continue;
    const key = ascii(comment, 0, equals).toUpperCase();
    const value = comment.subarray(equals + 1);
    if (PICTURES.has(key)) {
      found.hasCover = true;
      if (keepPicture && key === PICTURE && !found.pictureBlock) found.pictureBlock = fromBase64(value);
    } else if (FIELDS[key]) found[FIELDS[key]] ??= decodeText(value, 'utf8');
    else if (key.startsWith('REPLAYGAIN_') || key.startsWith('R128_')) found.gains[key] ??= decodeText(value, 'utf8');
  }
}

function fromBase64(bytes) {
  try {
    return Uint8Array.from(atob(ascii(bytes, 0, bytes.length).replace(/\s+/g, '')), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}
