// The byte toolkit every reader of this folder uses: integers of either byte
// order, ID3's syncsafe integers, the text encodings tags are written in (each
// cut to a length a title can sensibly have), a picture's type from its first
// bytes, and the two ways a reader gives up: Unhandled (the file is beyond this
// reader; music-metadata may read it) and Hostile (the file breaks a budget; no
// reader is to try it).

// No title, artist or album is longer than this; a text past it is cut, and
// only the bytes that can make it are decoded (a 1 MB title costs 4 KB).
export const MAX_TEXT_CHARS = 1000;
const MAX_TEXT_BYTES = 4 * MAX_TEXT_CHARS; // UTF-8 takes at most four bytes a character

// What every reader of this folder fills: raw texts (title, artist, album,
// albumArtist, track "3/12", disc, year "2001-05-04", releaseYear,
// originalYear), ReplayGain and R128 texts by key (gains), whether there is a
// picture, where the front cover's bytes lie in the file ({ offset, length,
// type }; null where they are not stored as they are, as in an
// unsynchronised tag), and the length in seconds where the reader knows it.
export function emptyFound() {
  return { gains: {}, hasCover: false, picture: null, duration: 0 };
}

export class Unhandled extends Error {}

// A structure no honest file has (a million boxes, boxes nested thousands
// deep, pages without end): reading stops, and the file is taken as
// unreadable, not handed to another reader.
export class Hostile extends Error {}

export function ascii(bytes, at, length) {
  return String.fromCharCode(...bytes.subarray(at, at + length));
}

export const uint16be = (b, at) => (b[at] << 8) | b[at + 1];
export const uint24be = (b, at) => (b[at] << 16) | (b[at + 1] << 8) | b[at + 2];
export const uint32be = (b, at) => ((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]) >>> 0;
export const uint16le = (b, at) => b[at] | (b[at + 1] << 8);
export const uint32le = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
// Exact below 2^53, which no size or sample count of a real file reaches.
export const uint64be = (b, at) => uint32be(b, at) * 2 ** 32 + uint32be(b, at + 4);
// Signed, as an Ogg granule position is (-1: no packet ends on the page).
export const int64le = (b, at) => (b[at + 7] << 24 | b[at + 6] << 16 | b[at + 5] << 8 | b[at + 4]) * 2 ** 32 + uint32le(b, at);

// ID3v2's sizes: 28 bits in four bytes whose top bit is always 0.
export const syncsafe = (b, at) =>
  ((b[at] & 0x7f) << 21) | ((b[at + 1] & 0x7f) << 14) | ((b[at + 2] & 0x7f) << 7) | (b[at + 3] & 0x7f);

// ISO-8859-1 byte for byte: TextDecoder's "latin1" is windows-1252, which
// turns 0x80-0x9F into other characters.
const latin1 = {
  decode(bytes) {
    let out = '';
    for (let i = 0; i < bytes.length; i += 4096) out += String.fromCharCode(...bytes.subarray(i, i + 4096));
    return out;
  },
};
const DECODERS = {
  latin1,
  utf8: new TextDecoder('utf-8'),
  utf16le: new TextDecoder('utf-16le'),
  utf16be: new TextDecoder('utf-16be'),
};

// The text of bytes in encoding ('latin1', 'utf8', 'utf16le', 'utf16be'),
// without a byte-order mark, cut at MAX_TEXT_CHARS. Only the first
// MAX_TEXT_BYTES are decoded; several NUL-separated values stay joined.
export function decodeText(bytes, encoding) {
  const text = DECODERS[encoding].decode(bytes.subarray(0, MAX_TEXT_BYTES));
  return cutText(text.replace(/^\ufeff/, ''));
}

export function cutText(text) {
  return text.length > MAX_TEXT_CHARS ? text.slice(0, MAX_TEXT_CHARS) : text;
}

// What a picture's first bytes say it is; the declared type ("image/png",
// "PNG", "jpg") where they say nothing.
const IMAGE_MAGIC = [
  ['image/jpeg', [0xff, 0xd8, 0xff]],
  ['image/png', [0x89, 0x50, 0x4e, 0x47]],
  ['image/gif', [0x47, 0x49, 0x46, 0x38]],
  ['image/bmp', [0x42, 0x4d]],
];

export function imageType(data, declared = '') {
  for (const [type, magic] of IMAGE_MAGIC) if (magic.every((byte, i) => data[i] === byte)) return type;
  if (data.length >= 12 && ascii(data, 8, 4) === 'WEBP') return 'image/webp';
  const type = String(declared).replace(/\0+$/, '').trim().toLowerCase();
  if (type.includes('/')) return type;
  return { jpg: 'image/jpeg', jpeg: 'image/jpeg', png: 'image/png', gif: 'image/gif' }[type] ?? 'application/octet-stream';
}
