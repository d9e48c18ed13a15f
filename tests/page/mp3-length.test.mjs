// MP3 and ADTS lengths where the frames must be walked: within the frame
// scan's budget, however big the file, and nothing from a file of no frames.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mp3Length } from '../../assets/page/formats/mp3-length.js';
import { adtsLength } from '../../assets/page/formats/adts-length.js';
import { MAX_SCAN_BYTES } from '../../assets/page/formats/frame-scan.js';
import { blockReader } from '../../assets/page/formats/block-reader.js';

// A Blob of size bytes whose content repeats period (a Uint8Array), made as it is read.
function repeating(period, size) {
  const blob = { size, type: '', bytesRead: 0 };
  blob.slice = (start, end) => ({
    arrayBuffer: async () => {
      blob.bytesRead += end - start;
      return Uint8Array.from({ length: end - start }, (_, i) => period[(start + i) % period.length]).buffer;
    },
  });
  return blob;
}

// Two MPEG-1 layer 3 frames at 44.1 kHz, 128 and 160 kbit/s (417 and 522
// bytes): a variable bitrate without a Xing frame, so every frame is counted.
const FRAMES = new Uint8Array(417 + 522);
FRAMES.set([0xff, 0xfb, 0x90, 0x00], 0);
FRAMES.set([0xff, 0xfb, 0xa0, 0x00], 417);
const SECONDS_A_PERIOD = (2 * 1152) / 44100;

const CASES = [
  // what, the file, its length in seconds (null: no length), bytes it may read
  ['a short variable bitrate: every frame counted', repeating(FRAMES, FRAMES.length * 1000), 1000 * SECONDS_A_PERIOD, Infinity],
  ['a long one: counted within the budget, the rest reckoned', repeating(FRAMES, FRAMES.length * 200_000),
    200_000 * SECONDS_A_PERIOD, MAX_SCAN_BYTES + 4 * 1024 * 1024],
  ['500 MB of zeros', repeating(new Uint8Array(1), 500 * 1024 * 1024), null, 1024 * 1024],
];

test('the frame walk of an MP3: its length, and the bytes it reads', async (t) => {
  for (const [what, blob, seconds, mostBytes] of CASES) {
    await t.test(what, async () => {
      const reader = blockReader(blob);
      reader.prefetch();
      const length = await mp3Length(reader.read, reader.size);
      if (seconds === null) assert.equal(length, null);
      else {
        assert.equal(length.method, 'count');
        assert.ok(Math.abs(length.duration - seconds) / seconds < 0.001, `${length.duration} s, not ${seconds} s`);
      }
      assert.ok(blob.bytesRead <= mostBytes, `${blob.bytesRead} bytes read`);
    });
  }
});

// An ADTS frame of 400 bytes at 44.1 kHz: one block of 1024 samples.
const ADTS = new Uint8Array(400);
ADTS.set([0xff, 0xf1, 0x50, 0x80 | (400 >> 11), (400 >> 3) & 0xff, ((400 & 7) << 5) | 0x1f, 0xfc]);

test('the frame walk of a raw AAC file: its length within the budget, the rest reckoned', async (t) => {
  for (const frames of [1000, 400_000]) {
    await t.test(`${frames} frames`, async () => {
      const blob = repeating(ADTS, ADTS.length * frames);
      const reader = blockReader(blob);
      const { duration } = await adtsLength(reader.read, reader.size);
      const seconds = (frames * 1024) / 44100;
      assert.ok(Math.abs(duration - seconds) / seconds < 0.001, `${duration} s, not ${seconds} s`);
      assert.ok(blob.bytesRead <= MAX_SCAN_BYTES + 4 * 1024 * 1024, `${blob.bytesRead} bytes read`);
    });
  }
});
