// Where the listener left off, after a reload: the entry that sounded last comes
// back marked and paused, its place shown, and one press of ▶ plays on from
// there, for each kind of entry that plays on the gapless player: a file of a
// remembered folder, a file of a folder added again in a browser that keeps no
// folders, and an entry of the program's indexed music folder. The files are
// long enough that the gapless player starts from their first part while the
// whole decodes, and the place lies past that part.

import { test, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromiumOnly, makeTempDir, pause, routeRequests, slide, useVelloran } from './harness.mjs';
import {
  answerPickers, closeChecked, openCleanPlayer, servingMusic, toneMp3, until, untilIndexed, writePrivateFiles, PAUSED,
} from './player-support.mjs';
import { clock } from '../../assets/page/clock.js';

const SECONDS = 60; // the gapless player starts a file of 40 s or more from its first 20 s
const AT = 45; // where each case leaves its entry: past the first part

const work = makeTempDir('velloran-resume-');
const music = join(work, 'Music');
const home = join(work, 'home');
const album = join(music, 'Served Band', 'Served Album');
mkdirSync(album, { recursive: true });
mkdirSync(home, { recursive: true });
const wav = join(work, 'tone.wav');
execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', String(SECONDS), 'sine', '440']);
for (const [number, title] of [[1, 'Served One'], [2, 'Served Two']]) {
  execFileSync('lame', ['--quiet', '-b', '96', '--tt', title, '--ta', 'Served Band', '--tl', 'Served Album',
    '--tn', String(number), wav, join(album, `${number}.mp3`)]);
}
// The listener's own files, by the titles in their tags.
const OWN = ['Own One', 'Own Two'].map((title, i) => ({
  name: `${i + 1} ${title.toLowerCase()}.mp3`,
  base64: toneMp3(550 + 110 * i, SECONDS, ['--id3v2-only', '--tt', title]).toString('base64'),
}));

const run = useVelloran(servingMusic(music, home), { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

// The index has read the music folder before any case looks for it.
before(async () => {
  await run.ready();
  await untilIndexed(run.server, 2);
});

const rowTitled = (title) => `.playlist li[data-title="${title}"]`;
const listed = (title) => until(page, (selector) => document.querySelector(selector), rowTitled(title), `${title} is listed`);

// The files given to the folder chooser, as a folder of them would be.
const chooseFolder = (files) => page.evaluate((list) => {
  const transfer = new DataTransfer();
  for (const { name, base64 } of list) transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
  const input = document.querySelector('#add-folder-input');
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
}, files);

// Plays the entry of that title from AT seconds, and reloads the page while it
// plays: the position it stood at before the reload.
async function playThenReload(title) {
  await listed(title);
  // Levelling off: a start waits for no measurement, so the place is applied
  // while the whole still decodes.
  await page.click('#levelling');
  await page.click(rowTitled(title));
  // Once its length is on the slider, the listener can move it.
  await until(page, (at) => !window.velloran.sound.paused && Number(document.querySelector('#seek').max) > at, AT,
    `${title} plays, its length shown`);
  await slide(page, '#seek', AT);
  await until(page, (at) => window.velloran.sound.currentTime >= at && !window.velloran.sound.paused, AT, `at ${AT} s`);
  const left = await page.evaluate(() => window.velloran.sound.currentTime);
  await page.reload();
  return left;
}

// After the reload: the entry of that title marked, paused, the place it was
// left at shown; one press of ▶ plays it on from there.
async function resumes(title, left) {
  await listed(title);
  const shown = `${clock(left)} / ${clock(SECONDS)}`;
  await until(page, (text) => document.querySelector('#time').textContent === text, shown, `"${shown}" is shown`);
  const id = await page.$eval(rowTitled(title), (li) => window.velloran.store.get().entries
    .find((record) => record.title === li.dataset.title).id);
  assert.deepEqual(await page.evaluate(() => ({
    marked: document.querySelector('.playlist li.on')?.dataset.title, current: window.velloran.store.get().current,
    button: document.querySelector('#play').textContent, playing, paused: window.velloran.sound.paused,
    seek: Math.floor(Number(document.querySelector('#seek').value)),
  })), { marked: title, current: id, button: PAUSED, playing: false, paused: true, seek: Math.floor(left) });
  // Every time shown while it starts, not only the last.
  await page.evaluate(() => {
    const time = document.querySelector('#time');
    window.shownTimes = [];
    new MutationObserver(() => window.shownTimes.push(time.textContent))
      .observe(time, { childList: true, characterData: true, subtree: true });
  });
  await page.click('#play');
  await until(page, (wanted) => window.velloran.store.get().source?.id === wanted && !window.velloran.sound.paused &&
    window.velloran.sound.currentTime > 0, id, `${title} plays again`);
  const from = await page.evaluate(() => window.velloran.sound.currentTime);
  assert.ok(from > Math.floor(left) - 0.5 && from < left + 3, `plays on from ${from} s, left at ${left} s`);
  const times = await page.evaluate(() => window.shownTimes);
  // "mm:ss / mm:ss" compares as text: none before the place, none without the length.
  assert.ok(times.every((text) => text >= shown), `shown while it starts: ${times.join(', ')}`);
}

test('a file of a remembered folder comes back, paused at its place', chromiumOnly('stored folder handles'), async () => {
  page = await openCleanPlayer(run, '/?theme=nord', answerPickers);
  await writePrivateFiles(page, OWN.map(({ name, base64 }) => ({ path: `Music/${name}`, base64 })));
  await page.click('#add-folder');
  const left = await playThenReload('Own Two');
  await resumes('Own Two', left);
});

// Chromium made to keep no folders, as Firefox keeps none: the folder chooser
// for the session only.
const keepNoFolders = () => {
  delete window.showDirectoryPicker;
  delete window.showOpenFilePicker;
};

test('a file of an added folder comes back once the folder is added again, paused at its place', async () => {
  page = await openCleanPlayer(run, '/?theme=nord', keepNoFolders);
  await chooseFolder(OWN);
  const left = await playThenReload('Own Two');
  await chooseFolder(OWN);
  await resumes('Own Two', left);

  // Once something else has started, the folder added again leaves the mark where it is.
  await page.reload();
  await listed('Served One');
  await page.click(rowTitled('Served One'));
  await until(page, () => !window.velloran.sound.paused && window.velloran.sound.currentTime > 0, undefined, 'Served One plays');
  await chooseFolder(OWN);
  await listed('Own Two');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.playlist li.on')?.dataset.title, playing]),
    ['Served One', true]);
});

test('an entry of the served collection comes back, paused at its place, also after a reload while ▶ starts it',
  async () => {
    page = await openCleanPlayer(run, '/?theme=nord');
    const left = await playThenReload('Served Two');
    // ▶ pressed, and the page reloaded while its file is still on its way: the place stays.
    await listed('Served Two');
    let held;
    const unroute = await routeRequests(page, /\/api\/tracks\/\d+\/audio/, (request) => { held = request; });
    await page.click('#play');
    await until(page, () => window.velloran.sound.src && !window.velloran.sound.paused, undefined, 'the start is on its way');
    for (let waited = 0; !held && waited < 10_000; waited += 50) await pause(50);
    assert.ok(held, 'the file is asked for');
    await pause(600); // the player's time updates meanwhile
    unroute();
    await page.reload();
    held.abort().catch(() => {});
    await resumes('Served Two', left);
  });
