// FLAC metadata blocks built byte by byte, with the Vorbis comments in them:
// the stream header's length, the comment fields and gains, where the front
// cover lies, and the budgets; and a header claiming more samples than the
// file can hold, whose length is unknown.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFlac, streamInfo } from '../../assets/page/formats/flac.js';
import { Hostile, Unhandled } from '../../assets/page/formats/bytes.js';
import { readTags } from '../../assets/page/formats/tags.js';

const block = (type, body, last = false) => Buffer.concat([Buffer.from([(last ? 0x80 : 0) | type, body.length >> 16, (body.length >> 8) & 255, body.length & 255]), body]);
// STREAMINFO of rate Hz, channels and samples (36 bits).
function info(rate, samples, channels = 2) {
  const b = Buffer.alloc(34);
  b[10] = rate >> 12;
  b[11] = (rate >> 4) & 255;
  b[12] = ((rate & 15) << 4) | ((channels - 1) << 1);
  b[13] = Math.floor(samples / 2 ** 32) & 15;
  b.writeUInt32BE(samples % 2 ** 32, 14);
  return block(0, b);
}
function comments(list) {
  const parts = [Buffer.from([4, 0, 0, 0]), Buffer.from('test'), Buffer.alloc(4)];
  parts[2].writeUInt32LE(list.length);
  for (const comment of list) {
    const bytes = Buffer.from(comment);
    const length = Buffer.alloc(4);
    length.writeUInt32LE(bytes.length);
    parts.push(length, bytes);
  }
  return block(4, Buffer.concat(parts));
}
function picture(kind, mime, data) {
  const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; };
  return block(6, Buffer.concat([u32(kind), u32(mime.length), Buffer.from(mime), u32(0), Buffer.alloc(16), u32(data.length), data]));
}
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 1]);
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 2, 2]);
const flac = (...blocks) => {
  blocks[blocks.length - 1][0] |= 0x80; // the last block says so
  return Buffer.concat([Buffer.from('fLaC'), ...blocks]);
};
const readerOf = (bytes) => async (start, end) => new Uint8Array(bytes.subarray(Math.max(0, start), Math.min(bytes.length, end)));

const CASES = [
  // what, file, fields expected (cover: the bytes the picture's place holds), or an Error class
  ['the length from STREAMINFO', flac(info(44100, 441000)), { duration: 10 }],
  ['comments, any case, the first of each', flac(info(48000, 48000), comments(['title=First', 'TITLE=Second', 'Artist=Band',
    'REPLAYGAIN_TRACK_GAIN=-1.00 dB', 'not a comment'])), { title: 'First', artist: 'Band', duration: 1, gain: '-1.00 dB' }],
  ['a back cover, then the front one', flac(info(8000, 8000), picture(4, 'image/jpeg', JPEG), picture(3, 'image/png', PNG)),
    { hasCover: true, cover: PNG }],
  ['a back cover alone', flac(info(8000, 8000), picture(4, 'image/jpeg', JPEG)), { hasCover: true, cover: JPEG }],
  ['a block longer than the file', Buffer.concat([Buffer.from('fLaC'), Buffer.from([0x84, 0, 1, 0]), Buffer.alloc(10)]), Unhandled],
  ['a comment longer than its block', flac(info(8000, 8000), block(4, Buffer.from([0, 0, 0, 0, 1, 0, 0, 0, 200, 0, 0, 0, 65]))), Unhandled],
  ['five thousand padding blocks', flac(info(8000, 8000), ...Array.from({ length: 5000 }, () => block(1, Buffer.alloc(0)))), Hostile],
  ['a million comments claimed', flac(info(8000, 8000), block(4, Buffer.from([0, 0, 0, 0, 0x40, 0x42, 0x0f, 0]))), Hostile],
];

test('FLAC blocks: length, comments, the front cover\'s place, and what is past the reader or its budgets', async (t) => {
  for (const [what, bytes, expected] of CASES) {
    await t.test(what, async () => {
      const reading = readFlac(readerOf(bytes), bytes.length);
      if (typeof expected === 'function') return assert.rejects(reading, expected);
      const found = await reading;
      const { cover, gain, ...fields } = expected;
      for (const [key, value] of Object.entries(fields)) assert.equal(found[key], value, key);
      if (gain) assert.equal(found.gains.REPLAYGAIN_TRACK_GAIN, gain);
      if (cover) {
        assert.deepEqual(bytes.subarray(found.picture.offset, found.picture.offset + found.picture.length), cover);
        assert.equal(found.picture.type, cover[0] === 0x89 ? 'image/png' : 'image/jpeg');
      }
    });
  }
});

test('the stream header\'s fields; a header without a rate is none', () => {
  const body = (bytes) => new Uint8Array(bytes.subarray(4));
  assert.deepEqual(streamInfo(body(info(96000, 2 ** 36 - 1, 6)), 0), { sampleRate: 96000, samples: 2 ** 36 - 1 });
  assert.equal(streamInfo(body(info(0, 100)), 0), null);
  assert.equal(streamInfo(body(info(44100, 100)).subarray(0, 17), 0), null);
});

test('a header claiming 2^36-1 samples gives an unknown length, not 18 days', async () => {
  const tags = await readTags(new Blob([flac(info(44100, 2 ** 36 - 1), comments(['TITLE=Huge']), block(1, Buffer.alloc(4000)))]));
  assert.deepEqual([tags.title, tags.duration, tags.unreadable], ['Huge', 0, false]);
});
