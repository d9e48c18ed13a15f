// ID3 titles and artists as writers really lay them out: versions 2.2 to 2.4,
// unsynchronisation, plain sizes where 2.4 wants syncsafe ones, and ID3v1.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readTags } from '../../assets/page/formats/tags.js';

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
