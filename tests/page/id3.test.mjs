// ID3 titles and artists as writers really lay them out: versions 2.2 to 2.4,
// unsynchronisation, plain sizes where 2.4 wants syncsafe ones, and ID3v1;
// where the front cover lies; the framer's budgets; APEv2 and ID3v1 at the end.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readTags } from '../../assets/page/formats/tags.js';
import { Hostile, MAX_TEXT_CHARS, emptyFound } from '../../assets/page/formats/bytes.js';
import { apeTag, id3v2Length, readApe, readId3v2, trailerLength } from '../../assets/page/formats/id3.js';
import { writeApev2, writeId3v2, id3Picture, id3Text } from '../support/audio-fixtures.mjs';

// A one-second tone, tagged by lame as lame writes its ID3v2.3 tag, or untagged.
function lameTone(tagOptions) {
  const dir = mkdtempSync(join(tmpdir(), 'velloran-id3-'));
  try {
    execFileSync('sox', ['-n', '-r', '44100', '-c', '1', '-b', '16', join(dir, 'tone.wav'), 'synth', '1', 'sine', '440'],
      { timeout: 30_000 });
    execFileSync('lame', ['--quiet', '-b', '32', ...tagOptions, join(dir, 'tone.wav'), join(dir, 'tone.mp3')],
      { timeout: 60_000 });
    return readFileSync(join(dir, 'tone.mp3'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
const TAGGED = lameTone(['--id3v2-only', '--tt', 'Northern Lights', '--ta', 'Åsa & The Quartet']);
// The sound that follows each tag below, so that every case is an MP3 file.
const SOUND = lameTone([]);

const syncsafe = (n) => [(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127];
const be32 = (n) => [(n >>> 24) & 255, (n >> 16) & 255, (n >> 8) & 255, n & 255];
const latin1 = (text) => [0, ...Buffer.from(text, 'latin1')];
const utf16 = (text) => [1, 0xff, 0xfe, ...Buffer.from(text, 'utf16le')];
const utf8 = (text) => [3, ...Buffer.from(text, 'utf8')];
function frame(version, id, body, size = version === 4 ? syncsafe : be32) {
  return [...Buffer.from(id), ...size(body.length), 0, 0, ...body];
}
function tag(version, frames, { flags = 0, padding = 16 } = {}) {
  const body = [...frames.flat(), ...new Array(padding).fill(0)];
  return [...Buffer.from('ID3'), version, 0, flags, ...syncsafe(body.length), ...body];
}
function v1(title, artist) {
  const field = (text) => [...Buffer.from(text.padEnd(30, '\0'), 'latin1')];
  return [...Buffer.from('TAG'), ...field(title), ...field(artist), ...new Array(128 - 63).fill(0)];
}
// Unsynchronisation: a 0 after every 255.
const unsync = (bytes) => bytes.flatMap((b) => (b === 0xff ? [0xff, 0] : [b]));

const TAG_CASES = [
  // what, head bytes, tail bytes, expected title and artist
  ['version 2.3, Latin-1', tag(3, [frame(3, 'TIT2', latin1('Café')), frame(3, 'TPE1', latin1('Zoë'))]), [],
    ['Café', 'Zoë']],
  ['version 2.3 as lame writes it', [...TAGGED], [], ['Northern Lights', 'Åsa & The Quartet']],
  // a frame over 127 bytes first: its size must be read as syncsafe
  ['version 2.4, UTF-16 title after a long frame', tag(4, [frame(4, 'PRIV', new Array(300).fill(7)),
    frame(4, 'TIT2', utf16('夜の歌 ♪')), frame(4, 'TPE1', utf8('Ёлка'))]), [], ['夜の歌 ♪', 'Ёлка']],
  ['version 2.4 with plain sizes, as some writers make them', tag(4, [frame(4, 'PRIV', new Array(300).fill(7), be32),
    frame(4, 'TIT2', latin1('Plain'), be32)]), [], ['Plain', '']],
  ['version 2.4, two values', tag(4, [frame(4, 'TPE1', utf8('One\0Two'))]), [], ['', 'One, Two']],
  ['version 2.3 unsynchronised', [...Buffer.from('ID3'), 3, 0, 0x80, ...syncsafe(60),
    ...unsync(frame(3, 'TIT2', [1, 0xff, 0xfe, ...Buffer.from('ÿes', 'utf16le')])), ...new Array(40).fill(0)], [],
  ['ÿes', '']],
  ['version 2.2', [...Buffer.from('ID3'), 2, 0, 0, ...syncsafe(30), ...Buffer.from('TT2'), 0, 0, 5,
    ...latin1('Tiny'), ...new Array(18).fill(0)], [], ['Tiny', '']],
  ['version 1 only', [], v1('Old Song', 'Old Band'), ['Old Song', 'Old Band']],
  ['version 2 title, version 1 artist', tag(3, [frame(3, 'TIT2', latin1('New'))]), v1('Old', 'Artist'),
    ['New', 'Artist']],
  ['a frame that is no frame after the title', tag(3, [frame(3, 'TIT2', latin1('Kept')), [1, 2, ...Buffer.from('junk')]]),
    [], ['Kept', '']],
  ['none', [], [], ['', '']],
];

test('titles and artists of ID3 tags; a file without them gives empty texts', async (t) => {
  for (const [what, head, tail, [title, artist]] of TAG_CASES) {
    await t.test(what, async () => {
      // The file: its ID3v2 tag, the sound, then its ID3v1 tag (the last 128 bytes).
      const tags = await readTags(new Blob([new Uint8Array(head), SOUND, new Uint8Array(tail)]));
      assert.deepEqual([tags.title, tags.artist], [title, artist]);
    });
  }
});

// The framer itself: where the front cover lies, the budgets, the tags at the end.

const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 4]);
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 5, 6, 7, 8]);
// An APIC body of picture type kind (3: the front cover).
const apic = (data, kind, mime = 'image/jpeg') => {
  const body = id3Picture(data, mime);
  body[1 + mime.length + 1] = kind;
  return body;
};
const pictureAt = (tag, found) => Buffer.from(tag.subarray(found.picture.offset, found.picture.offset + found.picture.length));

const PICTURE_CASES = [
  // what, tag bytes, the picture expected (null: none can be sliced), hasCover
  ['one front cover', writeId3v2([['TIT2', id3Text('x')], ['APIC', apic(JPEG, 3)]]), JPEG, true],
  ['a back cover, then the front one', writeId3v2([['APIC', apic(JPEG, 4)], ['APIC', apic(PNG, 3, 'image/png')]]), PNG, true],
  ['a back cover alone', writeId3v2([['APIC', apic(PNG, 4, 'image/png')]]), PNG, true],
  ['version 2.2', writeId3v2([['PIC', id3Picture(JPEG, 'image/jpeg', 2)]], 2), JPEG, true],
  ['version 2.4', writeId3v2([['APIC', apic(PNG, 3, 'image/png')]], 4), PNG, true],
  // FF D8 FF gains a 00 after each FF: the bytes in the file are not the picture's.
  ['an unsynchronised tag', (() => {
    const tag = writeId3v2([['APIC', apic(Buffer.from([0x10, 0x20]), 3)]]);
    tag[5] = 0x80;
    return tag;
  })(), null, true],
  ['none', writeId3v2([['TIT2', id3Text('x')]]), null, false],
];

test('an ID3v2 tag says where its front cover lies, with its type', async (t) => {
  for (const [what, tag, picture, hasCover] of PICTURE_CASES) {
    await t.test(what, () => {
      const found = emptyFound();
      readId3v2(tag, found);
      assert.equal(found.hasCover, hasCover);
      if (!picture) return assert.equal(found.picture, null);
      assert.deepEqual(pictureAt(tag, found), picture);
      assert.equal(found.picture.type, picture[0] === 0x89 ? 'image/png' : 'image/jpeg');
    });
  }
});

const tagOf = (count, frameOf) => writeId3v2(Array.from({ length: count }, (_, i) => frameOf(i)));

const BUDGET_CASES = [
  // what, a call on hostile bytes, what it gives (an Error class: throws it)
  ['a title of a million characters is cut', () => {
    const found = emptyFound();
    readId3v2(writeId3v2([['TIT2', Buffer.concat([Buffer.from([0]), Buffer.alloc(1 << 20, 0x41)])]]), found);
    return found.title.length;
  }, MAX_TEXT_CHARS],
  ['twenty thousand frames', () => readId3v2(tagOf(20_000, () => ['TXXX', Buffer.from([0, 0x41, 0, 0x42])]), emptyFound()), Hostile],
  ['a hundred tags in a row', () => id3v2Length(Buffer.concat(Array.from({ length: 100 }, () => writeId3v2([])))), Hostile],
  ['an APEv2 footer claiming 2 GB', () => {
    const ape = writeApev2({ Title: 'x' });
    ape.writeUInt32LE(0x7fffffff, ape.length - 32 + 12);
    return apeTag(ape);
  }, Hostile],
];

test('the framer\'s budgets: text lengths, frames, tags in a row, an APEv2 tag\'s size', async (t) => {
  for (const [what, call, expected] of BUDGET_CASES) {
    await t.test(what, () => {
      if (typeof expected === 'function') assert.throws(call, expected);
      else assert.equal(call(), expected);
    });
  }
});

test('APEv2 and ID3v1 at the end: the fields, the cover\'s place, the bytes the sound ends before', () => {
  const ape = writeApev2({ Title: 'Ape Title', ARTIST: 'Ape Band', Track: '4/9', REPLAYGAIN_TRACK_GAIN: '-3.00 dB',
    'Cover Art (Back)': Buffer.concat([Buffer.from('b.png\0'), PNG]), 'Cover Art (Front)': Buffer.concat([Buffer.from('f.jpg\0'), JPEG]) });
  const id3v1 = Buffer.alloc(128);
  id3v1.write('TAG');
  const sound = Buffer.alloc(1000, 0x55);
  for (const [what, tail] of [['APEv2 last', Buffer.concat([sound, ape])], ['APEv2 before ID3v1', Buffer.concat([sound, ape, id3v1])]]) {
    const found = emptyFound();
    const tag = apeTag(tail);
    readApe(tail.subarray(tag.start, tag.end), tag.count, tag.start, found);
    assert.deepEqual([found.title, found.artist, found.track, found.gains.REPLAYGAIN_TRACK_GAIN], ['Ape Title', 'Ape Band', '4/9', '-3.00 dB'], what);
    assert.deepEqual(pictureAt(tail, found), JPEG, what);
    assert.equal(trailerLength(tail), tail.length - sound.length, what);
  }
  assert.equal(trailerLength(Buffer.concat([sound, id3v1])), 128);
  assert.equal(trailerLength(sound), 0);
});
