// Which first bytes of a long file the gapless player decodes first, so that it
// sounds before the whole is decoded: by the duration when known, and for FLAC
// only up to where a frame begins (Firefox refuses a FLAC cut inside a frame).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { partLength, PART_BYTES, PART_SECONDS } from '../../assets/page/sound/gapless-player.js';

const MB = 1024 * 1024;
// A FLAC-like file: the magic, then a frame sync code at each of syncs.
function flacBytes(size, syncs) {
  const bytes = new Uint8Array(size);
  bytes.set([0x66, 0x4c, 0x61, 0x43]);
  for (const at of syncs) bytes.set([0xff, 0xf9], at);
  return bytes.buffer;
}

const CASES = [
  { name: 'without a duration, the fixed part', bytes: new ArrayBuffer(4 * MB), duration: undefined, part: PART_BYTES },
  { name: 'with one, its first seconds', bytes: new ArrayBuffer(3 * MB), duration: 300, part: Math.round((3 * MB * PART_SECONDS) / 300) },
  { name: 'a file under twice the part, none', bytes: new ArrayBuffer(PART_BYTES + 1), duration: undefined, part: 0 },
  { name: 'a short track by its duration, none', bytes: new ArrayBuffer(4 * MB), duration: 30, part: 0 },
  { name: 'FLAC, back to the frame before the cut', bytes: flacBytes(4 * MB, [1000, PART_BYTES - 4000, PART_BYTES + 10]), duration: undefined, part: PART_BYTES - 4000 },
  { name: 'FLAC without a frame before the cut, none', bytes: flacBytes(4 * MB, []), duration: undefined, part: 0 },
];

test('the part decoded first', () => {
  for (const { name, bytes, duration, part } of CASES) assert.equal(partLength(bytes, duration), part, name);
});
