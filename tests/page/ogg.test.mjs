// Ogg pages built byte by byte: the header packets across pages and among
// another stream's, the length from the last page of the stream, and the
// budgets on pages before the comments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { oggLength, oggPackets, oggStream, readOggComments } from '../../assets/page/formats/ogg.js';
import { Hostile, Unhandled } from '../../assets/page/formats/bytes.js';

// One page of serial holding body, laced as the segments given (default:
// one packet that ends on the page), at granule position.
function page(body, { serial = 1, granule = 0n, segments } = {}) {
  const lacing = segments ?? [...Array(Math.floor(body.length / 255)).fill(255), body.length % 255];
  const header = Buffer.alloc(27);
  header.write('OggS', 0, 'latin1');
  header.writeBigInt64LE(granule, 6);
  header.writeUInt32LE(serial, 14);
  header[26] = lacing.length;
  return Buffer.concat([header, Buffer.from(lacing), body]);
}
const opusHead = (preSkip = 312) => {
  const b = Buffer.alloc(19);
  b.write('OpusHead', 0, 'latin1');
  b[8] = 1;
  b[9] = 2;
  b.writeUInt16LE(preSkip, 10);
  b.writeUInt32LE(48000, 12);
  return b;
};
const comments = (prefix, list) => {
  const vendor = Buffer.from('test');
  const parts = [prefix, Buffer.from([vendor.length, 0, 0, 0]), vendor, Buffer.alloc(4)];
  parts[3].writeUInt32LE(list.length);
  for (const comment of list) {
    const bytes = Buffer.from(comment);
    const length = Buffer.alloc(4);
    length.writeUInt32LE(bytes.length);
    parts.push(length, bytes);
  }
  return Buffer.concat(parts);
};
const opusTags = (list) => comments(Buffer.from('OpusTags'), list);
const readerOf = (bytes) => async (start, end) => new Uint8Array(bytes.subarray(Math.max(0, start), Math.min(bytes.length, end)));

// A comment packet of 600 bytes split over two pages: 255, 255 on the first (no end), 90 on the second.
const longTags = opusTags(['TITLE=' + 'a'.repeat(560)]);
const split = [page(longTags.subarray(0, 510), { segments: [255, 255] }), page(longTags.subarray(510), { segments: [longTags.length - 510] })];

const PACKET_CASES = [
  // what, file, the title found (an Error class: throws it)
  ['a packet over two pages', Buffer.concat([page(opusHead()), ...split]), 'a'.repeat(560)],
  ['another stream\'s pages between', Buffer.concat([page(opusHead()), page(Buffer.from('other'), { serial: 9 }),
    page(opusTags(['TITLE=Mine']))]), 'Mine'],
  ['cut after the first page', page(opusHead()), Unhandled],
  ['a page that is no page', Buffer.concat([page(opusHead()), Buffer.from('junk'.repeat(20))]), Unhandled],
  ['two thousand pages before the comments', Buffer.concat([page(opusHead()),
    ...Array.from({ length: 2000 }, () => page(Buffer.alloc(0), { serial: 9 })), page(opusTags(['TITLE=Late']))]), Hostile],
];

test('the header packets of an Ogg stream, and the budget on its pages', async (t) => {
  for (const [what, bytes, expected] of PACKET_CASES) {
    await t.test(what, async () => {
      const reading = readOggComments(readerOf(bytes), bytes.length);
      if (typeof expected === 'function') return assert.rejects(reading, expected);
      const found = await reading;
      assert.equal(found.codec, 'opus');
      assert.equal(found.title, expected);
    });
  }
});

const LENGTH_CASES = [
  // what, file, seconds
  ['the last page, less the pre-skip', Buffer.concat([page(opusHead(480)), page(opusTags([])), page(Buffer.alloc(50), { granule: 48480n })]), 1],
  ['a last page of another stream', Buffer.concat([page(opusHead(0)), page(opusTags([])), page(Buffer.alloc(50), { granule: 96000n }),
    page(Buffer.alloc(50), { serial: 9, granule: 960000n })]), 2],
  ['a last page on which no packet ends', Buffer.concat([page(opusHead(0)), page(opusTags([])), page(Buffer.alloc(50), { granule: 48000n }),
    page(Buffer.alloc(255), { granule: -1n, segments: [255] })]), 1],
  ['no page with a position', Buffer.concat([page(opusHead(0)), page(opusTags([]), { granule: -1n })]), 0],
];

test('an Ogg stream\'s length from its last page', async (t) => {
  for (const [what, bytes, seconds] of LENGTH_CASES) {
    await t.test(what, async () => assert.equal(await oggLength(readerOf(bytes), bytes.length), seconds));
  }
});

test('the codec of the stream that starts the file', () => {
  const vorbisHead = Buffer.concat([Buffer.from([1]), Buffer.from('vorbis'), Buffer.alloc(4), Buffer.from([1]), Buffer.from([0x44, 0xac, 0, 0]), Buffer.alloc(13)]);
  const cases = [
    [page(opusHead(312)), { codec: 'opus', sampleRate: 48000, preSkip: 312 }],
    [page(vorbisHead), { codec: 'vorbis', sampleRate: 44100, preSkip: 0 }],
    [page(Buffer.from('Speex   0123456789')), { codec: '', sampleRate: 0, preSkip: 0 }],
  ];
  for (const [bytes, expected] of cases) {
    const { serial, ...stream } = oggStream(new Uint8Array(bytes));
    assert.deepEqual(stream, expected);
  }
  assert.equal(oggStream(new Uint8Array(Buffer.from('OggS\0\x02'))), null);
});

test('the first packets: as many as asked, whole', async () => {
  const bytes = Buffer.concat([page(opusHead()), ...split]);
  const [head, tags] = await oggPackets(readerOf(bytes), bytes.length, 2);
  assert.deepEqual([Buffer.from(head), Buffer.from(tags)], [opusHead(), longTags]);
});
