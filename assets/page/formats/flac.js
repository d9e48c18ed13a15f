// FLAC's metadata: this module alone reads its stream header (STREAMINFO, for
// a native FLAC file and for ogg.js's Ogg FLAC), walks its metadata blocks,
// hands the Vorbis comment block to vorbis.js and says where the front cover
// lies. Pure: it takes a reader (read(start, end) -> Promise<Uint8Array>) and
// the file's size.
import { Hostile, Unhandled, ascii, emptyFound, imageType, uint24be, uint32be } from './bytes.js';
import { readComments } from './vorbis.js';

const STREAMINFO = 0;
const VORBIS_COMMENT = 4;
const PICTURE = 6;
const INVALID = 127;
const MAX_BLOCKS = 1000;
const MAX_COMMENT_BYTES = 16 * 1024 * 1024;
const FRONT_COVER = 3;

// The STREAMINFO block's body at bytes[at]: { sampleRate, samples (0 when
// unknown) }, or null where it is cut short or names no rate.
export function streamInfo(bytes, at) {
  if (at + 18 > bytes.length) return null;
  const sampleRate = (bytes[at + 10] << 12) | (bytes[at + 11] << 4) | (bytes[at + 12] >> 4);
  if (!sampleRate) return null;
  const samples = (bytes[at + 13] & 0x0f) * 2 ** 32 + uint32be(bytes, at + 14);
  return { sampleRate, samples };
}

// A PICTURE block of blockLength bytes whose first bytes are body: its type,
// mime type and where its data begins and how long it is, or null where the
// block is cut short.
export function pictureBlock(body, blockLength = body.length) {
  if (body.length < 32) return null;
  const kind = uint32be(body, 0);
  const mimeLength = uint32be(body, 4);
  const descriptionAt = 8 + mimeLength;
  if (descriptionAt + 4 > body.length) return null;
  const dataAt = descriptionAt + 4 + uint32be(body, descriptionAt) + 16;
  if (dataAt + 4 > body.length) return null;
  const length = uint32be(body, dataAt);
  if (dataAt + 4 + length > blockLength) return null;
  return { front: kind === FRONT_COVER, mime: ascii(body, 8, Math.min(mimeLength, 64)), dataAt: dataAt + 4, length };
}

// The fields, length and cover of a FLAC file (see vorbis.js for the fields),
// from its metadata blocks after "fLaC"; null when it is no FLAC file.
export async function readFlac(read, size) {
  const found = emptyFound();
  if (ascii(await read(0, 4), 0, 4) !== 'fLaC') return null;
  let front = false;
  for (let at = 4, last = false, blocks = 0; !last; blocks++) {
    if (blocks === MAX_BLOCKS) throw new Hostile();
    const header = await read(at, at + 4);
    if (header.length < 4) throw new Unhandled();
    last = Boolean(header[0] & 0x80);
    const type = header[0] & 0x7f;
    const length = uint24be(header, 1);
    const body = at + 4;
    if (body + length > size || type === INVALID) throw new Unhandled();
    if (type === STREAMINFO) {
      const info = streamInfo(await read(body, body + 18), 0);
      if (info) {
        found.duration = info.samples / info.sampleRate;
      }
    } else if (type === VORBIS_COMMENT) {
      if (length > MAX_COMMENT_BYTES) throw new Hostile();
      readComments(await read(body, body + length), 0, found);
    } else if (type === PICTURE) {
      found.hasCover = true;
      if (!front) {
        // The picture's header first; its data is read only by readCover.
        const head = await read(body, Math.min(body + length, body + 4096));
        const picture = pictureBlock(head, length);
        if (picture && (!found.picture || picture.front)) {
          front = picture.front;
          const start = await read(body + picture.dataAt, body + picture.dataAt + 16);
          found.picture = { offset: body + picture.dataAt, length: picture.length, type: imageType(start, picture.mime) };
        }
      }
    }
    at = body + length;
  }
  return found;
}
