// The listener's files of every format the page lists (MP3 with every kind of
// tag, FLAC, Ogg Vorbis, Opus, M4A, WebM, WAV), tagged by Debian's tools: each
// row's title and artist from its tags, its length within a second of the decoded
// one, the filter finding them by artist and album, and the embedded front cover
// in the art box and the now-playing display while the file plays.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { basename } from 'node:path';
import { useVelloran, setInputFiles, pause } from './harness.mjs';
import { openPlayer, closeChecked, until, PLAYLIST, recordReleases } from './player-support.mjs';
import { makeAudioFixtures } from '../support/audio-fixtures.mjs';
import { isAudioName } from '../../assets/page/library/folders.js';

// Every fixture whose name the page takes as audio (not WMA or AIFF), made
// before the program starts: the tools run synchronously.
const fixtures = makeAudioFixtures().filter((fixture) => isAudioName(basename(fixture.path)));

const run = useVelloran({}, { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

const withoutExtension = (path) => basename(path).replace(/\.[^.]+$/, '');
const titleOf = ({ expected, path }) =>
  (expected.title ? expected.title + (expected.artist ? ' — ' + expected.artist : '') : withoutExtension(path));

// Adds the fixtures through the file chooser and waits until every row has its length.
async function addFixtures(list) {
  await setInputFiles(page, '#add-files', list.map((fixture) => fixture.path));
  await until(page, (count) => {
    const rows = [...document.querySelectorAll('.playlist li.mine')];
    return rows.length === count && rows.every((li) => li.querySelector('.time').textContent || li.classList.contains('bad'));
  }, list.length, `${list.length} rows have their lengths`, 30_000);
}

// The added rows as shown, by file name (an add is put in album order once its
// tags are read), with each entry's length in seconds from the store.
const rows = async () => new Map(await page.evaluate(() => {
  const added = velloran.store.get().entries.filter((entry) => entry.kind === 'file');
  return [...document.querySelectorAll('.playlist li.mine')].map((li, i) => [added[i].fileName, {
    name: li.querySelector('.name').textContent, bad: li.classList.contains('bad'), duration: added[i].duration,
  }]);
}));

const filtered = async (text) => {
  await page.$eval('#filter', (field, value) => {
    field.value = value;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  }, text);
  return page.$$eval('.playlist li', (list) => list.filter((li) => !li.hidden).length);
};

test('each format\'s row is titled from its tags, with its decoded length, and the filter finds it by artist and album',
  async () => {
    page = await openPlayer(run);
    await addFixtures(fixtures);
    const shown = await rows();
    fixtures.forEach((fixture) => {
      const row = shown.get(basename(fixture.path));
      // A damaged file's tag may keep what it can; its length must still be right.
      if (!fixture.name.startsWith('broken-')) assert.equal(row.name, titleOf(fixture), fixture.name);
      assert.equal(row.bad, false, fixture.name);
      assert.ok(Math.abs(row.duration - fixture.expected.duration) < 1,
        `${fixture.name}: ${row.duration} s, decoded ${fixture.expected.duration} s`);
    });
    const tagged = (test) => fixtures.filter(({ expected }) => test(expected)).length;
    assert.equal(await filtered('the artist'), tagged((e) => e.artist === 'The Artist'));
    assert.equal(await filtered('an album'), tagged((e) => e.album === 'An Album'));
    assert.ok(tagged((e) => e.album === 'An Album') >= 8, 'MP3, FLAC, Ogg, Opus, M4A and WebM carry the album');
    assert.equal(await filtered('plain album'), 1);
    assert.equal(await filtered(''), PLAYLIST.length + fixtures.length);
  });

// The art box's picture: its address, size and the colour of its middle pixel.
const art = () => page.evaluate(() => {
  const img = document.querySelector('.art img');
  const artwork = navigator.mediaSession.metadata ? [...navigator.mediaSession.metadata.artwork].map((a) => a.src) : [];
  if (!img || !img.complete || !img.naturalWidth) return { src: null, artwork };
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(img, 0, 0);
  const [r, g, b] = context.getImageData(8, 8, 1, 1).data;
  return { src: img.src, width: img.naturalWidth, colour: r > 200 && g < 60 && b < 60 ? 'red' : b > 200 && r < 60 ? 'blue' : `${r},${g},${b}`,
    artwork };
});

test('the embedded front cover fills the art box while its entry plays; each one\'s address is released after',
  async () => {
    page = await openPlayer(run, '/?theme=nord', { initScript: recordReleases });
    // The FLAC holds a blue back cover before its red front one; the Opus file a blue front cover.
    const list = ['flac', 'opus'].map((name) => fixtures.find((fixture) => fixture.name === name));
    await addFixtures(list);
    const showsCover = async (colour) => {
      for (let tries = 0; tries < 100; tries++) {
        const shown = await art();
        if (shown.colour === colour) return shown;
        await pause(100);
      }
      assert.fail(`no ${colour} cover shown`);
    };

    await page.click(`.playlist li:nth-child(${PLAYLIST.length + 1})`);
    const front = await showsCover('red');
    assert.deepEqual([front.width, front.colour, front.artwork], [16, 'red', [front.src]]);

    await page.click(`.playlist li:nth-child(${PLAYLIST.length + 2})`);
    const next = await showsCover('blue');
    assert.deepEqual([next.colour, next.artwork], ['blue', [next.src]]);
    assert.ok((await page.evaluate(() => window.released)).includes(front.src), 'the first cover\'s address is released');

    await page.click('.playlist li:nth-child(1)');
    await until(page, () => !document.querySelector('.art img'), undefined, 'the cover goes');
    assert.deepEqual(await art(), { src: null, artwork: [] });
    assert.ok((await page.evaluate(() => window.released)).includes(next.src), 'the second cover\'s address is released');
  });
