// The MP4 box reader on boxes built byte by byte: where it finds the fields,
// the length and the cover, what it leaves to music-metadata (null), and the
// structures past its budgets (Hostile), which no reader is to try.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readMp4 } from '../../assets/page/formats/mp4.js';
import { Hostile, MAX_TEXT_CHARS } from '../../assets/page/formats/bytes.js';
import { readTags } from '../../assets/page/formats/tags.js';

const box = (type, ...children) => {
  const body = Buffer.concat(children);
  const header = Buffer.alloc(8);
  header.writeUInt32BE(8 + body.length);
  header.write(type, 4, 'latin1');
  return Buffer.concat([header, body]);
};
// A 64-bit size: size field 1, then the size in eight bytes.
const bigBox = (type, ...children) => {
  const body = Buffer.concat(children);
  const header = Buffer.alloc(16);
  header.writeUInt32BE(1);
  header.write(type, 4, 'latin1');
  header.writeBigUInt64BE(BigInt(16 + body.length), 8);
  return Buffer.concat([header, body]);
};
const full = (bytes) => Buffer.concat([Buffer.alloc(4), bytes]); // version and flags
const data = (kind, value) => box('data', Buffer.from([0, 0, 0, kind, 0, 0, 0, 0]), Buffer.from(value));
const mdhd = (timescale, duration) => {
  const b = Buffer.alloc(24);
  b.writeUInt32BE(timescale, 12);
  b.writeUInt32BE(duration, 16);
  return box('mdhd', b);
};
const hdlr = (handler) => box('hdlr', Buffer.concat([Buffer.alloc(8), Buffer.from(handler), Buffer.alloc(12)]));
const soundTrak = (seconds = 2) => box('trak', box('mdia', mdhd(1000, seconds * 1000), hdlr('soun')));
const ilst = (...items) => box('udta', box('meta', full(hdlr('mdir')), box('ilst', ...items)));
const ftyp = box('ftyp', Buffer.from('M4A \0\0\0\0'));
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 9, 9]);
const file = (...boxes) => Buffer.concat([ftyp, ...boxes]);

// A reader over bytes.
const readerOf = (bytes) => async (start, end) => new Uint8Array(bytes.subarray(Math.max(0, start), Math.min(bytes.length, end)));
const read = (bytes) => readMp4(readerOf(bytes), bytes.length);

// Boxes nested depth deep: each holds the next.
function nested(type, depth) {
  const bytes = Buffer.alloc(depth * 8);
  for (let i = 0; i < depth; i++) {
    bytes.writeUInt32BE((depth - i) * 8, i * 8);
    bytes.write(type, i * 8 + 4, 'latin1');
  }
  return bytes;
}
function flood(count) {
  const bytes = Buffer.alloc(count * 8);
  for (let at = 0; at < bytes.length; at += 8) {
    bytes.writeUInt32BE(8, at);
    bytes.write('free', at + 4, 'latin1');
  }
  return bytes;
}

const CASES = [
  // what, file bytes, what readMp4 gives: fields found, null, or an Error class it throws
  ['items, a sound track and a cover', file(box('mdat', Buffer.alloc(100)), box('moov', soundTrak(3),
    ilst(box('\u00a9nam', data(1, 'Title')), box('trkn', data(0, [0, 0, 0, 4, 0, 9])), box('covr', data(13, JPEG))))),
  { title: 'Title', track: 4, duration: 3, hasCover: true, cover: JPEG }],
  ['a QuickTime meta, without version and flags', file(box('moov', soundTrak(),
    box('udta', box('meta', hdlr('mdir'), box('ilst', box('\u00a9ART', data(1, 'Band'))))))), { artist: 'Band', duration: 2 }],
  ['64-bit box sizes', file(bigBox('moov', soundTrak(), ilst(bigBox('\u00a9alb', data(1, 'Album'))))), { album: 'Album', duration: 2 }],
  ['a title of a million characters', file(box('moov', soundTrak(), ilst(box('\u00a9nam', data(1, 'x'.repeat(1 << 20)))))),
    { titleLength: MAX_TEXT_CHARS }],
  ['a ReplayGain item', file(box('moov', soundTrak(), ilst(box('----', box('mean', full(Buffer.from('com.apple.iTunes'))),
    box('name', full(Buffer.from('replaygain_track_gain'))), data(1, '-2.50 dB'))))), { gain: '-2.50 dB' }],
  ['no sound track: music-metadata may know more', file(box('moov', box('trak', box('mdia', mdhd(1000, 1000), hdlr('vide'))))), null],
  ['no moov', file(box('mdat', Buffer.alloc(64))), Hostile],
  ['five million boxes before the moov', file(flood(5_242_880), box('moov', soundTrak())), Hostile],
  ['two hundred thousand udta boxes nested in the moov', file(box('moov', soundTrak(), nested('udta', 200_000))), Hostile],
  ['thirty thousand boxes in the moov', file(box('moov', soundTrak(), box('udta', flood(30_000)))), Hostile],
];

test('MP4 boxes: fields, length and cover; what is left to music-metadata; what is past the budgets', async (t) => {
  for (const [what, bytes, expected] of CASES) {
    await t.test(what, async () => {
      if (typeof expected === 'function') return assert.rejects(read(bytes), expected);
      const found = await read(bytes);
      if (expected === null) return assert.equal(found, null);
      const { cover, titleLength, gain, ...fields } = expected;
      for (const [key, value] of Object.entries(fields)) assert.equal(found[key], value, key);
      if (cover) assert.deepEqual(bytes.subarray(found.picture.offset, found.picture.offset + found.picture.length), cover);
      if (cover) assert.equal(found.picture.type, 'image/jpeg');
      if (titleLength) assert.equal(found.title.length, titleLength);
      if (gain) assert.equal(found.gains.REPLAYGAIN_TRACK_GAIN, gain);
    });
  }
});

test('a hostile MP4 is unreadable: no tags, no length, not handed to music-metadata', async () => {
  const tags = await readTags(new Blob([file(box('moov', soundTrak(), nested('udta', 200_000)))]));
  assert.deepEqual([tags.unreadable, tags.duration, tags.title], [true, 0, '']);
});
