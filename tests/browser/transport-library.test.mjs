// The transport on the listener's own files: added entries are focusable rows,
// follow the six in the play order (⏭, the end of an entry, repeat all, shuffle),
// can be sought in, and give the media session their tags' title and artist.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, setInputFiles } from './harness.mjs';
import {
  openPlayer, closeChecked, toneMp3, toneLibrary, until, transport, startEntry, seekTo, reaches, PLAYLIST,
} from './player-support.mjs';

const SECONDS = 20;
const SIX = PLAYLIST.length;
const TAGGED = toneMp3(880, SECONDS, ['--id3v2-only', '--tt', 'Morning Walk', '--ta', 'The Quiet Band', '--tl', 'Early Hours']);
const UNTAGGED = toneMp3(990, SECONDS);

const run = useVelloran({ library: toneLibrary(SECONDS) }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

// The page with two added files after the six, their tags read.
async function openWithMine() {
  page = await openPlayer(run);
  await setInputFiles(page, '#add-files', [{ name: 'walk.mp3', buffer: TAGGED }, { name: 'evening tone.mp3', buffer: UNTAGGED }]);
  await until(page, () => document.querySelectorAll('.playlist li.mine .time').length === 2 &&
    [...document.querySelectorAll('.playlist li.mine .time')].every((t) => t.textContent), undefined,
  'the added rows have their lengths');
  return page;
}

const row = (index) => `.playlist li:nth-child(${index + 1})`;
const next = () => page.click('.transport button[aria-label=Next]');
// Waits until the entry index is marked and plays.
const plays = (index) => until(page, (i) => document.querySelectorAll('.playlist li')[i].classList.contains('on') &&
  !window.velloran.sound.paused && window.velloran.sound.currentTime > 0.05, index, `entry ${index} plays`);
const metadata = () => page.evaluate(() => [navigator.mediaSession.metadata.title,
  navigator.mediaSession.metadata.artist, navigator.mediaSession.metadata.album]);

test('added entries follow the six, take Enter, seek, and name their title, artist and album to the media session', async () => {
  await openWithMine();
  assert.deepEqual(await page.$$eval('.playlist li.mine', (rows) => rows.map((li) => li.getAttribute('tabindex'))),
    ['0', '0']);
  await startEntry(page, SIX - 1);
  await next();
  await plays(SIX);
  assert.deepEqual(await metadata(), ['Morning Walk', 'The Quiet Band', 'Early Hours']);
  await seekTo(page, 12);
  await reaches(page, 12);
  assert.equal((await transport(page)).on, SIX, 'the same entry plays on');

  await page.focus(row(SIX + 1));
  await page.keyboard.press('Enter');
  await plays(SIX + 1);
  assert.deepEqual(await metadata(), ['evening tone', '', '']);
  // with repeat all, the end of the last added entry leads to the first of the six
  await page.click('#repeat');
  await seekTo(page, SECONDS - 1);
  await until(page, () => document.querySelector('.playlist li').classList.contains('on') && !window.velloran.sound.paused,
    undefined, 'the first entry follows');
});

test('shuffle plays the six and the added entries, each once', async () => {
  await openWithMine();
  await page.click('#shuffle');
  await page.click('#play');
  const order = [(await transport(page)).on];
  for (let i = 1; i < SIX + 2; i++) {
    await next();
    order.push((await transport(page)).on);
  }
  assert.deepEqual([...order].sort((a, b) => a - b), [0, 1, 2, 3, 4, 5, 6, 7], `each entry once: ${order}`);
  await plays(order[order.length - 1]);
});
