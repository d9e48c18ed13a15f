// Small files that are large once decoded, made at test time: hours of FLAC
// silence in a hundred kilobytes, optionally with a header that claims a length
// it does not have, and a PNG of many pixels of one colour (zlib). For the tests
// that check that decoding keeps to its budget.
//
//   silentFlac(7200)                          two hours, 44.1 kHz stereo, in about 80 KB
//   silentFlac(7200, { claimSeconds: 1 })     the same, STREAMINFO saying one second
//   await giantPng(20000, 20000)              about 1 MB
//   png(width, height, rows)                  a small RGB PNG of raw filtered rows

import { createDeflate, deflateSync } from 'node:zlib';

// FLAC as the encoder writes digital silence with the largest blocks it allows
// (flac --lax -b 65535): each frame two constant subframes, 16 bytes for 1.5 s.
// Written here byte by byte, since encoding hours of silence takes the tools
// long.
const crcTable = (poly, bits) => Array.from({ length: 256 }, (_, i) => {
  let c = i << (bits - 8);
  const top = 1 << (bits - 1);
  const mask = (1 << bits) - 1;
  for (let k = 0; k < 8; k++) c = c & top ? ((c << 1) ^ poly) & mask : (c << 1) & mask;
  return c;
});
const CRC8 = crcTable(0x07, 8);
const CRC16 = crcTable(0x8005, 16);
const crc8 = (bytes) => bytes.reduce((c, b) => CRC8[c ^ b], 0);
const crc16 = (bytes) => bytes.reduce((c, b) => ((c << 8) & 0xffff) ^ CRC16[(c >> 8) ^ b], 0);

// PNG's CRC-32 (the reflected 0xEDB88320 one, as zlib's), written here since
// Node's zlib offers it only from version 20.15 on.
const PNG_CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function pngCrc(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = PNG_CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// The frame number as FLAC codes it, the way UTF-8 codes a character.
function codedNumber(n) {
  if (n < 0x80) return [n];
  if (n < 0x800) return [0xc0 | (n >> 6), 0x80 | (n & 0x3f)];
  return [0xe0 | (n >> 12), 0x80 | ((n >> 6) & 0x3f), 0x80 | (n & 0x3f)];
}

export function silentFlac(seconds, { claimSeconds, rate = 44100, block = 65535 } = {}) {
  const total = Math.round(seconds * rate);
  const claimed = claimSeconds === undefined ? total : Math.round(claimSeconds * rate);
  const info = Buffer.alloc(34);
  info.writeUInt16BE(block, 0);
  info.writeUInt16BE(block, 2);
  // Sample rate (20 bits), channels - 1 (3), bits - 1 (5), total samples (36).
  info[10] = rate >> 12;
  info[11] = (rate >> 4) & 0xff;
  info[12] = ((rate & 0xf) << 4) | (1 << 1) | (15 >> 4);
  info[13] = ((15 & 0xf) << 4) | Math.floor(claimed / 2 ** 32);
  info.writeUInt32BE(claimed % 2 ** 32, 14);
  const parts = [Buffer.from('fLaC'), Buffer.from([0x80, 0, 0, 34]), info];
  for (let frame = 0, done = 0; done < total; frame++) {
    const samples = Math.min(block, total - done);
    const head = [0xff, 0xf8, 0x79, 0x18, ...codedNumber(frame), (samples - 1) >> 8, (samples - 1) & 0xff];
    head.push(crc8(head));
    const body = [...head, 0, 0, 0, 0, 0, 0]; // two constant subframes of value 0
    const crc = crc16(body);
    parts.push(Buffer.from([...body, crc >> 8, crc & 0xff]));
    done += samples;
  }
  return Buffer.concat(parts);
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(pngCrc(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function pngOf(width, height, compressed) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, deflate, no filter, no interlace
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', compressed),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// rows: for each row a filter byte (0) and its RGB pixels.
export const png = (width, height, rows) => pngOf(width, height, deflateSync(rows));

// An RGB PNG of width × height pixels of one colour, with a band of another
// across its middle; its rows are compressed as they are made, never held whole.
export async function giantPng(width, height, [r, g, b] = [40, 120, 200]) {
  const row = Buffer.alloc(1 + 3 * width);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + 3 * x);
  const band = Buffer.from(row);
  for (let x = 0; x < width; x++) band.set([250, 240, 20], 1 + 3 * x);
  const deflate = createDeflate({ level: 9 });
  const parts = [];
  deflate.on('data', (part) => parts.push(part));
  const done = new Promise((resolve, reject) => { deflate.on('end', resolve); deflate.on('error', reject); });
  for (let y = 0; y < height; y++) {
    if (!deflate.write(Math.abs(y - height / 2) < height / 10 ? band : row)) {
      await new Promise((resolve) => deflate.once('drain', resolve));
    }
  }
  deflate.end();
  await done;
  return pngOf(width, height, Buffer.concat(parts));
}
