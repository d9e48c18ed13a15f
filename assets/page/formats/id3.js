// The tags of MP3 files, and of any file that carries them: ID3v2 (versions
// 2.2 to 2.4) at the start, APEv2 and ID3v1 at the end. This module alone
// frames them: mp3-length.js asks it where the tags end and the sound begins.
// Its readers give the fields the page shows and where the front cover lies;
// anything they do not handle (a compressed or encrypted frame, a whole tag
// compressed) throws Unhandled, and tags.js asks music-metadata instead.
// Pure: bytes in, fields out.
import { Hostile, Unhandled, ascii, decodeText, imageType, syncsafe, uint32be, uint32le, uint24be } from './bytes.js';

const TEXT_FIELDS = {
  TIT2: 'title', TT2: 'title',
  TPE1: 'artist', TP1: 'artist',
  TALB: 'album', TAL: 'album',
  TPE2: 'albumArtist', TP2: 'albumArtist',
  TRCK: 'track', TRK: 'track',
  TPOS: 'disc', TPA: 'disc',
  TDRC: 'year', TYER: 'year', TYE: 'year',
  TDRL: 'releaseYear', TDOR: 'originalYear', TORY: 'originalYear', TOR: 'originalYear',
};
const USER_TEXT = new Set(['TXXX', 'TXX']);
const PICTURES = new Set(['APIC', 'PIC']);
const APE_FIELDS = {
  TITLE: 'title', ARTIST: 'artist', ALBUM: 'album', 'ALBUM ARTIST': 'albumArtist', ALBUMARTIST: 'albumArtist',
  TRACK: 'track', DISC: 'disc', YEAR: 'year',
};
const APE_FRONT_COVER = 'COVER ART (FRONT)';
const FRONT_COVER = 3; // the picture type of a front cover

// Budgets: several tags in a row at most MAX_TAGS, a tag at most MAX_FRAMES
// frames, an APEv2 tag at most MAX_APE_ITEMS items of MAX_APE_BYTES in all.
const MAX_TAGS = 16;
const MAX_FRAMES = 10000;
const MAX_APE_ITEMS = 1000;
const MAX_APE_BYTES = 16 * 1024 * 1024;
const ID3V1_BYTES = 128;
const APE_FOOTER_BYTES = 32;

const ENCODINGS = ['latin1', 'utf16', 'utf16be', 'utf8'];

// The length of the ID3v2 tags at the start (several may follow one another).
export function id3v2Length(bytes) {
  let at = 0;
  for (let tags = 0; at + 10 <= bytes.length && ascii(bytes, at, 3) === 'ID3'; tags++) {
    if (tags === MAX_TAGS) throw new Hostile();
    const footer = bytes[at + 5] & 0x10 ? 10 : 0;
    at += 10 + syncsafe(bytes, at + 6) + footer;
  }
  return at;
}

// FF 00 stands for FF where the tag was unsynchronised.
function resync(bytes) {
  const out = new Uint8Array(bytes.length);
  let n = 0;
  for (let i = 0; i < bytes.length; i++) {
    out[n++] = bytes[i];
    if (bytes[i] === 0xff && bytes[i + 1] === 0x00) i++;
  }
  return out.subarray(0, n);
}

// The strings of a text frame's body in ID3's encoding byte (several values,
// NUL-separated in version 2.4, come joined by ", ").
function id3Text(encoding, bytes) {
  let name = ENCODINGS[encoding];
  if (!name) throw new Unhandled();
  // UTF-16 with a BOM says its order; without one, little-endian, as most writers do.
  if (name === 'utf16') name = bytes[0] === 0xfe && bytes[1] === 0xff ? 'utf16be' : 'utf16le';
  return decodeText(bytes, name).split('\0').map((s) => s.replace(/^\ufeff/, '').trim()).filter(Boolean);
}

// Where a string in encoding ends in body from `from`: its terminator is one
// NUL, or two at an even distance in UTF-16. [end of text, start of what follows].
function terminated(body, from, encoding) {
  const wide = encoding === 1 || encoding === 2;
  for (let end = from; end < body.length; end += wide ? 2 : 1) {
    if (body[end] === 0 && (!wide || body[end + 1] === 0)) return [end, end + (wide ? 2 : 1)];
  }
  return [body.length, body.length];
}

// A TXXX body: [description, value].
function userText(body) {
  const [end, next] = terminated(body, 1, body[0]);
  return [id3Text(body[0], body.subarray(1, end))[0] ?? '', id3Text(body[0], body.subarray(next))[0] ?? ''];
}

// An APIC (2.3, 2.4) or PIC (2.2) body: { type (front cover or not), mime, data
// start within the body }.
function pictureFrame(id, body) {
  const encoding = body[0];
  let at;
  let mime;
  if (id === 'PIC') {
    mime = ascii(body, 1, 3);
    at = 4;
  } else {
    const [end, next] = terminated(body, 1, 0);
    mime = ascii(body, 1, Math.min(end - 1, 64));
    at = next;
  }
  const kind = body[at];
  const [, dataStart] = terminated(body, at + 1, encoding);
  return { front: kind === FRONT_COVER, mime, dataStart };
}

// Some writers put plain sizes into 2.4 tags, where sizes are syncsafe. Where
// the two readings differ, the one that lands on the next frame (or on the
// padding, or the tag's end) wins.
function frameSizeV4(body, at, headerLength) {
  const plain = uint32be(body, at + 4);
  if (body.subarray(at + 4, at + 8).some((b) => b & 0x80)) return plain;
  const safe = syncsafe(body, at + 4);
  const lands = (size) => {
    const next = at + headerLength + size;
    return next >= body.length || body[next] === 0 || /^[A-Z0-9]{4}$/.test(ascii(body, next, 4));
  };
  return lands(safe) || !lands(plain) ? safe : plain;
}

// Frames of the tag body: { id, data, start (of data in body), moved (data is
// not the body's bytes as they are) }, up to the padding or a break. A frame
// that is no frame, or runs past the tag's end, ends the tag: the frames before
// it are kept; with none, music-metadata may still make sense of it.
function* frames(body, major) {
  const idLength = major === 2 ? 3 : 4;
  const headerLength = major === 2 ? 6 : 10;
  let count = 0;
  for (let at = 0; at + headerLength <= body.length;) {
    if (body[at] === 0) return; // padding
    if (++count > MAX_FRAMES) throw new Hostile();
    const id = ascii(body, at, idLength);
    if (!/^[A-Z0-9]+$/.test(id)) {
      if (at === 0) throw new Unhandled();
      return;
    }
    let size;
    if (major === 2) size = uint24be(body, at + 3);
    else if (major === 3) size = uint32be(body, at + 4);
    else size = frameSizeV4(body, at, headerLength);
    const flags = major === 2 ? 0 : (body[at + 8] << 8) | body[at + 9];
    let start = at + headerLength;
    if (start + size > body.length) {
      if (at === 0) throw new Unhandled();
      return;
    }
    const end = start + size;
    let moved = false;
    if (major === 3) {
      if (flags & 0x00c0) throw new Unhandled(); // compressed, encrypted
      if (flags & 0x0020) start += 1; // group id
    } else if (major === 4) {
      if (flags & 0x000c) throw new Unhandled(); // compressed, encrypted
      if (flags & 0x0040) start += 1; // group id
      if (flags & 0x0001) start += 4; // data length indicator
      moved = Boolean(flags & 0x0002);
    }
    let data = body.subarray(Math.min(start, end), end);
    if (moved) data = resync(data);
    yield { id, data, start, moved };
    at = end;
  }
}

// Fills found from the ID3v2 tag at the start of head, which must hold all of
// it; false when there is none. Throws Unhandled where the tag is beyond this reader.
export function readId3v2(head, found) {
  if (head.length < 10 || ascii(head, 0, 3) !== 'ID3') return false;
  const major = head[3];
  const flags = head[5];
  if (major < 2 || major > 4 || head[4] === 0xff) throw new Unhandled();
  const size = syncsafe(head, 6);
  if (10 + size > head.length) throw new Unhandled();
  if (major === 2 && flags & 0x40) throw new Unhandled(); // a compressed tag
  let body = head.subarray(10, 10 + size);
  let bodyOffset = 10; // where body[0] lies in the file; null once the bytes moved
  if (flags & 0x80 && major < 4) {
    body = resync(body);
    bodyOffset = null;
  }
  if (flags & 0x40) {
    const skip = major === 3 ? 4 + uint32be(body, 0) : syncsafe(body, 0);
    body = body.subarray(skip);
    if (bodyOffset !== null) bodyOffset += skip;
  }
  let front = false;
  for (const { id, data, start, moved } of frames(body, major)) {
    if (PICTURES.has(id)) {
      found.hasCover = true;
      if (front || data.length < 4) continue;
      const picture = pictureFrame(id, data);
      if (found.picture && !picture.front) continue;
      front = picture.front;
      const bytes = data.subarray(picture.dataStart);
      found.picture = bodyOffset === null || moved ? null
        : { offset: bodyOffset + start + picture.dataStart, length: bytes.length, type: imageType(bytes, picture.mime) };
    } else if (USER_TEXT.has(id)) {
      if (!data.length) continue;
      const [description, value] = userText(data);
      found.gains[description.toUpperCase()] ??= value;
    } else if (TEXT_FIELDS[id] && data.length) {
      found[TEXT_FIELDS[id]] ??= id3Text(data[0], data.subarray(1)).join(', ');
    }
  }
  return true;
}

// Fills found's missing fields from an ID3v1 tag, the last 128 bytes of tail.
export function readId3v1(tail, found) {
  const at = tail.length - ID3V1_BYTES;
  if (at < 0 || ascii(tail, at, 3) !== 'TAG') return;
  const field = (from, length) => decodeText(tail.subarray(at + from, at + from + length), 'latin1').replace(/\0.*$/s, '').trim();
  // ID3v1.1: a zero byte before the comment's last one, which is the track.
  const track = tail[at + 125] === 0 && tail[at + 126] ? String(tail[at + 126]) : '';
  const v1 = { title: field(3, 30), artist: field(33, 30), album: field(63, 30), year: field(93, 4), track };
  for (const [key, value] of Object.entries(v1)) if (value && !found[key]) found[key] = value;
}

// The APEv2 tag at the end of tail (or before an ID3v1 tag there): { start,
// end } of its items (offsets from tail's start; start may be negative when
// the tag is longer than tail), count, and tagStart, where its header (or
// first item) lies; or null. Its footer's size counts items and footer, not
// the header.
export function apeTag(tail) {
  for (const end of [tail.length, tail.length - ID3V1_BYTES]) {
    const footer = end - APE_FOOTER_BYTES;
    if (footer < 0 || ascii(tail, footer, 8) !== 'APETAGEX') continue;
    const size = uint32le(tail, footer + 12);
    const count = uint32le(tail, footer + 16);
    const hasHeader = uint32le(tail, footer + 20) & 0x80000000;
    if (size < APE_FOOTER_BYTES || size > MAX_APE_BYTES || count > MAX_APE_ITEMS) throw new Hostile();
    const start = end - size;
    return { start, end: footer, count, tagStart: start - (hasHeader ? APE_FOOTER_BYTES : 0), tagEnd: end };
  }
  return null;
}

// Fills found from an APEv2 tag's items (bytes), which lie at fileOffset in the file.
export function readApe(bytes, count, fileOffset, found) {
  for (let at = 0, i = 0; i < count && at + 9 <= bytes.length; i++) {
    const length = uint32le(bytes, at);
    const flags = uint32le(bytes, at + 4);
    const keyEnd = bytes.indexOf(0, at + 8);
    if (keyEnd < 0 || keyEnd - at - 8 > 255) throw new Unhandled();
    const key = ascii(bytes, at + 8, keyEnd - at - 8).toUpperCase();
    const start = keyEnd + 1;
    if (start + length > bytes.length) throw new Unhandled();
    const value = bytes.subarray(start, start + length);
    at = start + length;
    const binary = ((flags >> 1) & 3) === 1;
    if (key.startsWith('COVER ART')) {
      found.hasCover = true;
      if (!binary || (found.picture && key !== APE_FRONT_COVER)) continue;
      const name = value.indexOf(0); // the picture's file name comes first
      const data = value.subarray(name + 1);
      found.picture = { offset: fileOffset + start + name + 1, length: data.length, type: imageType(data) };
    } else if (binary) continue;
    else if (APE_FIELDS[key]) found[APE_FIELDS[key]] ??= decodeText(value, 'utf8').split('\0').filter(Boolean).join(', ');
    else found.gains[key] ??= decodeText(value, 'utf8');
  }
}

// Bytes of the tags at the end of a file whose last bytes are tail: ID3v1
// and an APEv2 tag before it.
export function trailerLength(tail) {
  const ape = apeTag(tail);
  if (ape) return tail.length - ape.tagStart;
  return tail.length >= ID3V1_BYTES && ascii(tail, tail.length - ID3V1_BYTES, 3) === 'TAG' ? ID3V1_BYTES : 0;
}
