// The tag module on files of every format made by Debian's own tools: what it
// reads of each, the length against what ffmpeg decodes, covers, and files it
// cannot read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { readTags, readCover, emptyTags, folderCoverName } from '../../assets/page/formats/tags.js';
import { makeAudioFixtures, UNREADABLE } from '../support/audio-fixtures.mjs';

const fixtures = makeAudioFixtures();
const LENGTH_TOLERANCE = 0.1; // seconds

// A Blob of the file that counts the slices read from it.
function countingBlob(bytes) {
  const blob = new Blob([bytes]);
  const counted = { size: blob.size, type: '', slices: 0 };
  counted.slice = (start, end) => { counted.slices++; return blob.slice(start, end); };
  counted.arrayBuffer = () => blob.arrayBuffer();
  return counted;
}

function assertShape(tags) {
  assert.deepEqual(Object.keys(tags).sort(), Object.keys(emptyTags()).sort());
  for (const key of ['title', 'artist', 'album', 'albumArtist']) assert.equal(typeof tags[key], 'string', key);
  for (const key of ['track', 'disc', 'year']) assert.ok(tags[key] === null || Number.isInteger(tags[key]), key);
  assert.ok(Number.isFinite(tags.duration) && tags.duration >= 0, 'duration');
  assert.deepEqual(Object.keys(tags.replayGain).sort(), ['albumGain', 'albumPeak', 'trackGain', 'trackPeak']);
}

test('every format: its tags, ReplayGain values and length', async (t) => {
  for (const { name, path, expected } of fixtures) {
    await t.test(name, async () => {
      const tags = await readTags(new Blob([readFileSync(path)]));
      assertShape(tags);
      const { duration, replayGain, ...fields } = expected;
      for (const [field, value] of Object.entries(fields)) assert.equal(tags[field], value, field);
      for (const [field, value] of Object.entries(replayGain ?? {})) {
        assert.ok(Math.abs(tags.replayGain[field] - value) < 1e-6, `${field}: ${tags.replayGain[field]}, not ${value}`);
      }
      assert.ok(Math.abs(tags.duration - duration) < LENGTH_TOLERANCE, `length ${tags.duration} s, decoded ${duration} s`);
    });
  }
});

test('a file is read in a few large slices, not in many small ones', async () => {
  for (const name of ['mp3-cover-first', 'flac', 'm4a', 'ogg-vorbis']) {
    const blob = countingBlob(readFileSync(fixtures.find((f) => f.name === name).path));
    const tags = await readTags(blob);
    assert.ok(tags.title, name);
    assert.ok(blob.slices <= 6, `${name}: ${blob.slices} slices`);
  }
});

test('the front cover, embedded in any format, with its type: from where the tags say it lies, or found anew', async (t) => {
  for (const { name, path, expected, cover } of fixtures.filter((f) => !f.name.startsWith('broken-'))) {
    await t.test(name, async () => {
      const file = new Blob([readFileSync(path)]);
      const tags = await readTags(file);
      for (const found of [await readCover(file, tags), await readCover(file)]) {
        if (!expected.hasCover) return assert.equal(found, null);
        assert.ok(cover, 'the fixture knows its cover');
        assert.deepEqual(Buffer.from(await found.arrayBuffer()), cover);
        assert.equal(found.type, cover[0] === 0x89 ? 'image/png' : 'image/jpeg');
      }
    });
  }
  await t.test('a cover in the readers\' formats is one slice of the file, read by no parser', async () => {
    for (const name of ['mp3-id3v24', 'mp3-id3v22', 'mp3-apev2', 'flac', 'm4a']) {
      const blob = countingBlob(readFileSync(fixtures.find((f) => f.name === name).path));
      const tags = await readTags(blob);
      blob.slices = 0;
      assert.ok(await readCover(blob, tags), name);
      assert.equal(blob.slices, 1, name);
    }
  });
});

test('a file with nothing readable gives empty fields and no cover, never an error', async (t) => {
  for (const [name, bytes] of UNREADABLE) {
    await t.test(name, async () => {
      const { unreadable, ...tags } = await readTags(new Blob([bytes]));
      const { unreadable: none, ...empty } = emptyTags();
      assert.deepEqual(tags, empty);
      assert.equal(typeof unreadable, 'boolean');
      assert.equal(await readCover(new Blob([bytes])), null);
    });
  }
  await t.test('a Blob whose reads fail', async () => {
    const failing = { size: 1 << 20, type: '', slice: () => ({ arrayBuffer: () => Promise.reject(new Error('gone')) }) };
    assert.deepEqual(await readTags(failing), { ...emptyTags(), unreadable: true });
    assert.equal(await readCover(failing), null);
  });
});

test('bytes of no format, however many, are unreadable at once: not handed to music-metadata', async () => {
  // 500 MB of zeros named .mp3, made as they are read.
  const zeros = { size: 500 * 1024 * 1024, type: '', slices: 0 };
  zeros.slice = (start, end) => { zeros.slices++; return new Blob([new Uint8Array(end - start)]); };
  assert.deepEqual(await readTags(zeros), { ...emptyTags(), unreadable: true });
  assert.ok(zeros.slices <= 2, `${zeros.slices} slices`);
});

test('the folder cover beside a file: cover before folder before front, any case', () => {
  const cases = [
    [['01 x.mp3', 'front.png', 'Folder.JPG', 'cover.jpeg'], 'cover.jpeg'],
    [['Folder.JPG', 'front.png'], 'Folder.JPG'],
    [['FRONT.webp'], 'FRONT.webp'],
    [['cover.txt', 'cover.jpg.bak', 'my cover.jpg', 'covers.png', 'back.jpg'], null],
    [[], null],
  ];
  for (const [names, expected] of cases) assert.equal(folderCoverName(names), expected, names.join(', '));
});

test('a file read by the fast paths gives what music-metadata gives', async (t) => {
  for (const { name, path } of fixtures) {
    await t.test(name, async () => {
      const blob = new Blob([readFileSync(path)]);
      // Where the picture lies only the readers say; music-metadata hands over its bytes.
      const { picture, ...fast } = await readTags(blob);
      const { picture: none, ...library } = await readTags(blob, { fast: false });
      assert.deepEqual(fast, library);
    });
  }
});
