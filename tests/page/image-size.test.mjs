// A picture's size from its header alone, for the cover's pixel budget: each
// format ffmpeg writes, a JPEG whose frame header follows a large segment, an
// extended WebP, and bytes that are no picture.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { imageSize } from '../../assets/page/view/image-size.js';
import { giantPng } from '../support/audio-bombs.mjs';

const dir = mkdtempSync(join(tmpdir(), 'velloran-image-size-'));
function picture(name, args = []) {
  const out = join(dir, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=320x122', '-frames:v', '1', ...args, out]);
  return readFileSync(out);
}

// A JPEG with a 60 KB comment segment before its frame header.
function jpegAfterComment() {
  const jpeg = picture('plain.jpg');
  const comment = Buffer.alloc(4 + 60_000, 0x41);
  comment.set([0xff, 0xfe, (60_002 >> 8) & 0xff, 60_002 & 0xff]);
  return Buffer.concat([jpeg.subarray(0, 2), comment, jpeg.subarray(2)]);
}

// The same frame header under the progressive marker.
function asProgressive(jpeg) {
  const at = jpeg.indexOf(Buffer.from([0xff, 0xc0]));
  jpeg[at + 1] = 0xc2;
  return jpeg;
}

// The extended WebP header (VP8X) of a 5000 × 7000 canvas, as its first bytes.
function webpExtended() {
  const b = Buffer.alloc(30);
  b.write('RIFF', 0);
  b.write('WEBPVP8X', 8);
  b.writeUIntLE(5000 - 1, 24, 3);
  b.writeUIntLE(7000 - 1, 27, 3);
  return b;
}

test('the size of a picture, read from its header', async () => {
  const CASES = [
    ['PNG', picture('a.png'), { width: 320, height: 122 }],
    ['JPEG', picture('a.jpg'), { width: 320, height: 122 }],
    ['JPEG marked progressive (SOF2)', asProgressive(picture('p.jpg')), { width: 320, height: 122 }],
    ['JPEG with a long segment first', jpegAfterComment(), { width: 320, height: 122 }],
    ['GIF', picture('a.gif'), { width: 320, height: 122 }],
    ['WebP', picture('a.webp'), { width: 320, height: 122 }],
    ['lossless WebP', picture('l.webp', ['-c:v', 'libwebp', '-lossless', '1']), { width: 320, height: 122 }],
    ['extended WebP', webpExtended(), { width: 5000, height: 7000 }],
    ['20,000 × 20,000 PNG of a megabyte', await giantPng(20000, 20000), { width: 20000, height: 20000 }],
    ['no picture', Buffer.from('just some text, longer than any header'), null],
    ['a JPEG cut before its frame header', picture('cut.jpg').subarray(0, 20), null],
  ];
  for (const [name, bytes, size] of CASES) assert.deepEqual(imageSize(new Uint8Array(bytes)), size, name);
});
