// A FLAC file cut into pieces that decode on their own, so that no decode ever
// holds more than one piece: FLAC frames depend on nothing before them, so a
// piece is the stream's header followed by whole frames, and the pieces'
// samples, one after the other, are the file's samples exactly. The frames'
// own headers give their sample counts, which are what a decoder produces: the
// length so found cannot lie the way STREAMINFO's total can (a header may claim
// one second over two hours of frames). Pure: bytes in, numbers and bytes out.

// The CRC-8 of a frame header (polynomial x^8 + x^2 + x + 1).
const CRC8 = new Uint8Array(256);
for (let i = 0; i < 256; i++) {
  let c = i;
  for (let k = 0; k < 8; k++) c = c & 0x80 ? ((c << 1) ^ 0x07) & 0xff : (c << 1) & 0xff;
  CRC8[i] = c;
}

// The frame header at `at`: { samples, number, variable, length } or null where
// none is there (a sync code inside a frame's data fails the checks and the CRC).
export function flacFrameHeader(bytes, at) {
  if (at + 6 > bytes.length || bytes[at] !== 0xff || (bytes[at + 1] & 0xfe) !== 0xf8) return null;
  const variable = (bytes[at + 1] & 1) === 1;
  const sizeCode = bytes[at + 2] >> 4;
  const rateCode = bytes[at + 2] & 0x0f;
  const channels = bytes[at + 3] >> 4;
  const depth = (bytes[at + 3] >> 1) & 7;
  if (sizeCode === 0 || rateCode === 15 || channels > 10 || depth === 3 || depth === 7 || (bytes[at + 3] & 1)) return null;
  // The frame (or, with variable blocks, sample) number, coded as UTF-8 is.
  let p = at + 4;
  const lead = bytes[p++];
  let extra = 0;
  let number = lead;
  if (lead >= 0x80) {
    while (extra < 7 && lead & (0x40 >> extra)) extra++;
    if (extra === 0 || extra > 6) return null;
    number = lead & (0x3f >> extra);
    for (let k = 0; k < extra; k++) {
      const b = bytes[p++];
      if ((b & 0xc0) !== 0x80) return null;
      number = number * 64 + (b & 0x3f);
    }
  }
  let samples;
  if (sizeCode === 1) samples = 192;
  else if (sizeCode <= 5) samples = 576 << (sizeCode - 2);
  else if (sizeCode === 6) samples = bytes[p++] + 1;
  else if (sizeCode === 7) { samples = (bytes[p] << 8 | bytes[p + 1]) + 1; p += 2; }
  else samples = 256 << (sizeCode - 8);
  if (rateCode === 12) p += 1;
  else if (rateCode === 13 || rateCode === 14) p += 2;
  if (p >= bytes.length) return null;
  let crc = 0;
  for (let k = at; k < p; k++) crc = CRC8[crc ^ bytes[k]];
  if (crc !== bytes[p]) return null;
  return { samples, number, variable, length: p + 1 - at };
}

// How much of the file is looked through at once for frames.
const SCAN_BYTES = 4 * 1024 * 1024;
// More than the longest frame header, read past each window's end.
const HEADER_REACH = 32;

const isFlac = (b) => b.length >= 4 && b[0] === 0x66 && b[1] === 0x4c && b[2] === 0x61 && b[3] === 0x43; // fLaC

// The stream's layout: { sampleRate, channels, samples, header, frames, end }
// where header is a stream header for the pieces (the marker and STREAMINFO
// alone, its total and checksum cleared, since a piece holds only part of it)
// and frames the offsets and sample counts of every frame, in order; end is the
// file's size. null where the bytes are not FLAC or hold no frame. A frame is
// taken only where its number follows the one before, so a sync code and CRC
// met by chance in a frame's data are passed over. read(from, to) gives the
// file's bytes [from, to) (a promise of a Uint8Array), so that the file is
// looked through a window at a time and never held whole.
export async function readFlacLayout(read, size) {
  if (size < 42 || !isFlac(await read(0, 4))) return null;
  let at = 4;
  let info = null;
  for (;;) {
    if (at + 4 > size) return null;
    const block = await read(at, at + 4);
    const last = block[0] & 0x80;
    const type = block[0] & 0x7f;
    const length = (block[1] << 16) | (block[2] << 8) | block[3];
    if (type === 0 && length === 34 && at + 38 <= size) info = await read(at + 4, at + 38);
    at += 4 + length;
    if (last) break;
  }
  if (!info || at > size) return null;
  const sampleRate = (info[10] << 12) | (info[11] << 4) | (info[12] >> 4);
  const channels = ((info[12] >> 1) & 7) + 1;
  if (!sampleRate) return null;
  const header = new Uint8Array(42);
  header.set([0x66, 0x4c, 0x61, 0x43, 0x80, 0, 0, 34]);
  header.set(info, 8);
  header[8 + 13] &= 0xf0; // the total's 36 bits and the MD5: unknown
  header.fill(0, 8 + 14, 42);
  const offsets = [];
  const counts = [];
  let expected = null; // the number the next frame carries; the first may carry any
  let samples = 0;
  let next = at; // where the look for the next frame goes on
  for (let base = at; base < size; base += SCAN_BYTES) {
    const window = await read(base, Math.min(size, base + SCAN_BYTES + HEADER_REACH));
    const limit = Math.min(window.length, SCAN_BYTES);
    let p = next - base;
    while (p < limit) {
      p = window.indexOf(0xff, p);
      if (p < 0 || p >= limit) break;
      const frame = flacFrameHeader(window, p);
      if (frame && (expected === null || frame.number === expected)) {
        offsets.push(base + p);
        counts.push(frame.samples);
        samples += frame.samples;
        expected = frame.variable ? frame.number + frame.samples : frame.number + 1;
        p += frame.length;
      } else {
        p += 1;
      }
    }
    next = base + Math.max(p < 0 ? limit : p, limit);
  }
  if (!offsets.length) return null;
  return { sampleRate, channels, samples, header, frames: { offsets, counts }, end: size };
}

// The same over bytes in memory.
export const flacLayout = (bytes) => readFlacLayout(async (from, to) => bytes.subarray(from, to), bytes.length);

// read(from, to) over a Blob or File.
export const blobReader = (blob) => async (from, to) => new Uint8Array(await blob.slice(from, to).arrayBuffer());

// The pieces of about `target` samples each (whole frames; the last takes the
// rest): [{ from, to, samples }] as byte offsets into the file.
export function flacPieces(layout, target) {
  const { offsets, counts } = layout.frames;
  const pieces = [];
  let start = 0;
  let samples = 0;
  for (let i = 0; i < offsets.length; i++) {
    samples += counts[i];
    const last = i + 1 === offsets.length;
    if (samples >= target || last) {
      pieces.push({ from: offsets[start], to: last ? layout.end : offsets[i + 1], samples });
      start = i + 1;
      samples = 0;
    }
  }
  return pieces;
}

// A piece as a file of its own: the stream header and its frames.
export async function pieceBytes(read, layout, piece) {
  const out = new Uint8Array(layout.header.length + piece.to - piece.from);
  out.set(layout.header, 0);
  out.set(await read(piece.from, piece.to), layout.header.length);
  return out.buffer;
}
