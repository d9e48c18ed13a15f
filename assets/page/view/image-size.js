// A picture's size in pixels, read from its header before anything decodes it:
// PNG (IHDR), JPEG (the start-of-frame segment), GIF (the logical screen) and
// WebP (VP8, VP8L or VP8X). A cover's decoded pixels cost four bytes each, and
// a picture of a megabyte can hold hundreds of millions of them. Pure: bytes in,
// { width, height } or null where the header is none of these.

const u16be = (b, at) => (b[at] << 8) | b[at + 1];
const u16le = (b, at) => b[at] | (b[at + 1] << 8);
const u24le = (b, at) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
const u32be = (b, at) => ((b[at] << 24) >>> 0) + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
const text = (b, at, length) => String.fromCharCode(...b.subarray(at, at + length));

function pngSize(b) {
  if (b.length < 24 || b[0] !== 0x89 || text(b, 1, 3) !== 'PNG' || text(b, 12, 4) !== 'IHDR') return null;
  return { width: u32be(b, 16), height: u32be(b, 20) };
}

function gifSize(b) {
  if (b.length < 10 || !/^GIF8[79]a$/.test(text(b, 0, 6))) return null;
  return { width: u16le(b, 6), height: u16le(b, 8) };
}

function webpSize(b) {
  if (b.length < 30 || text(b, 0, 4) !== 'RIFF' || text(b, 8, 4) !== 'WEBP') return null;
  const kind = text(b, 12, 4);
  if (kind === 'VP8 ') return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
  if (kind === 'VP8L') {
    const bits = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  if (kind === 'VP8X') return { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
  return null;
}

// The frame header of any of the start-of-frame markers (C0 to CF but C4, C8
// and CC, which are tables and an extension).
function jpegSize(b) {
  if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < b.length) {
    if (b[at] !== 0xff) return null;
    const marker = b[at + 1];
    if (marker === 0xff) { at += 1; continue; }
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { at += 2; continue; }
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { width: u16be(b, at + 7), height: u16be(b, at + 5) };
    }
    if (marker === 0xd9 || marker === 0xda) return null; // the picture's data begins before any frame header
    at += 2 + u16be(b, at + 2);
  }
  return null;
}

export function imageSize(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return pngSize(b) || jpegSize(b) || gifSize(b) || webpSize(b);
}
