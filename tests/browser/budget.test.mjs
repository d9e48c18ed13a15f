// Files that are small on disk and huge once decoded keep to the page's budget:
// two hours of FLAC silence (an honest header and one that claims a second) and
// a song whose cover is a 20,000 × 20,000 PNG, each played from the list. No
// process of the browser passes 1.5 GB, no animation frame waits 250 ms, the
// long files play from the audio element instead of being struck out, and the
// giant cover is not shown. A cover that fits is shown whole over a blurred copy
// of itself, and opens large.

import { test, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { largestProcess } from '../support/process-memory.mjs';
import { useVelloran, setInputFiles, screenshotPixels } from './harness.mjs';
import { openPlayer, closeChecked, until, toneMp3, PLAYLIST, loudnessKept } from './player-support.mjs';
import { writeId3v2, id3Text, id3Picture } from '../support/audio-fixtures.mjs';
import { silentFlac, giantPng, png } from '../support/audio-bombs.mjs';
import { tone } from './gapless-support.mjs';
import { LOUDNESS_DB } from '../../assets/page/storage.js';

const MAX_PROCESS_BYTES = 1.5 * 2 ** 30;
const MAX_FRAME_GAP_MS = 250;

const song = (title, cover) => Buffer.concat([
  writeId3v2([['TIT2', id3Text(title)], ...(cover ? [['APIC', id3Picture(cover, 'image/png')]] : [])]),
  toneMp3(440, 3),
]);

const run = useVelloran({ library: {} }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
let files;
before(async () => {
  files = [
    { name: 'hours.flac', buffer: silentFlac(7200) },
    { name: 'lying.flac', buffer: silentFlac(7200, { claimSeconds: 1 }) },
    { name: 'giant cover.mp3', buffer: song('giant cover', await giantPng(20000, 20000)) },
  ];
});
afterEach(() => closeChecked(page));

const row = (index) => `.playlist li:nth-child(${PLAYLIST.length + index + 1})`;

test('hours of FLAC and a giant cover play within the memory budget, without a long frame', async () => {
  page = await openPlayer(run);
  await setInputFiles(page, '#add-files', files);
  await until(page, (count) => document.querySelectorAll('.playlist li.mine').length === count, files.length, 'the rows');
  let peak = 0;
  const root = run.browser.process().pid;
  const sampler = setInterval(() => { peak = Math.max(peak, largestProcess(root)); }, 100);
  // The audio context and its graph are made at the first sound, whatever
  // plays, in one task of some 50 ms in Chromium (five times that on a loaded
  // machine): made first, so that the frames measured are the files' own.
  await page.evaluate(() => ensureCtx());
  try {
    for (let i = 0; i < files.length; i++) {
      // The longest wait between two animation frames from the click on.
      await page.evaluate(() => {
        window.frameGap = 0;
        let last = performance.now();
        const tick = (now) => {
          window.frameGap = Math.max(window.frameGap, now - last);
          last = now;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      await page.click(row(i));
      await until(page, () => !velloran.sound.paused && velloran.sound.currentTime > 1, undefined,
        `${files[i].name} plays`, 20_000);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const state = await page.evaluate((selector) => ({
        bad: document.querySelector(selector).classList.contains('bad'),
        onElement: velloran.sound === audio,
        cover: Boolean(document.querySelector('.art img')),
        gap: window.frameGap,
      }), row(i));
      assert.equal(state.bad, false, `${files[i].name} is not struck out`);
      assert.ok(state.gap < MAX_FRAME_GAP_MS, `${files[i].name}: a frame waited ${state.gap.toFixed(0)} ms`);
      if (files[i].name.endsWith('.flac')) assert.equal(state.onElement, true, `${files[i].name} plays on the element`);
      else assert.equal(state.cover, false, 'the giant cover is not shown');
    }
  } finally {
    clearInterval(sampler);
  }
  assert.ok(peak < MAX_PROCESS_BYTES, `a process took ${(peak / 2 ** 20).toFixed(0)} MB`);
});

// A stereo minute at 44.1 kHz as the gapless player keeps it: 16-bit samples.
const COPY_BYTES_A_MINUTE = 60 * 44100 * 2 * 2;

// Levelling is on and measures the file from the same decode. The bound tells
// the pieces from a whole decode (2.6 to 3.9 times the copy), and from a meter
// that falls behind the decode and holds the decoded pieces (Firefox reached 2.1
// to 2.3 times so); the pieces take about 1.3 to 1.5 (bench/decode-memory.mjs).
test('a 19-minute FLAC is decoded and measured in pieces: the page grows by less than twice its 16-bit copy', async (t) => {
  const minutes = 19;
  page = await openPlayer(run);
  await setInputFiles(page, '#add-files', [{ name: 'long.flac', buffer: tone('flac', 440, minutes * 60, 0.3) }]);
  await until(page, () => document.querySelector('.playlist li.mine .time')?.textContent, undefined, 'the row');
  const root = run.browser.process().pid;
  const before = largestProcess(root);
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, largestProcess(root)); }, 50);
  try {
    await page.click(row(0));
    await until(page, () => velloran.sound.current?.frames > 0, undefined, 'decoded whole', 60_000);
    await until(page, loudnessKept, LOUDNESS_DB, 'measured', 60_000);
  } finally {
    clearInterval(sampler);
  }
  const copy = minutes * COPY_BYTES_A_MINUTE;
  t.diagnostic(`grew by ${((peak - before) / copy).toFixed(2)} times the copy`);
  assert.ok(peak - before < 2 * copy, `grew by ${((peak - before) / 2 ** 20).toFixed(0)} MB for a copy of ${(copy / 2 ** 20).toFixed(0)} MB`);
  assert.equal(await page.evaluate(() => velloran.sound.duration), minutes * 60);
});

// A square picture: red with a green band across its top tenth, so that a box
// showing only the middle of it (as a crop to fill would) shows no green.
function squareCover() {
  const size = 300;
  const pixels = Buffer.alloc(size * (1 + 3 * size));
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) pixels.set(y < size / 10 ? [0, 200, 0] : [220, 0, 0], y * (1 + 3 * size) + 1 + 3 * x);
  }
  return png(size, size, pixels);
}

test('a square cover is shown whole over a blurred copy of itself, and a click opens it large until Escape', async () => {
  page = await openPlayer(run);
  await setInputFiles(page, '#add-files', [{ name: 'square.mp3', buffer: song('square', squareCover()) }]);
  await until(page, () => document.querySelector('.playlist li.mine'), undefined, 'the row');
  await page.click(row(0));
  await until(page, () => document.querySelector('.art img')?.complete && document.querySelector('.art img').naturalWidth === 300,
    undefined, 'the cover shows');
  await new Promise((resolve) => setTimeout(resolve, 300));
  const box = await page.evaluate(() => {
    const r = document.querySelector('.art').getBoundingClientRect();
    return { x: r.x + scrollX, y: r.y + scrollY, width: Math.floor(r.width), height: Math.floor(r.height) };
  });
  const shot = await screenshotPixels(page, box);
  const at = (x, y) => shot[Math.round(y) * box.width + Math.round(x)];
  const middle = box.width / 2;
  // The picture's top band shows at the top of the box's middle: the picture is whole.
  const top = at(middle, box.height * 0.04);
  assert.ok(top[1] > 120 && top[0] < 100, `green at the top middle: ${top}`);
  // Beside it, the blurred copy: reddish, neither the picture's edge nor the box's own gradient.
  const side = at(box.width * 0.05, box.height * 0.6);
  assert.ok(side[0] > 120 && side[1] < 90 && side[2] < 90, `the blurred copy beside it: ${side}`);

  await page.click('.art .cover-open');
  assert.deepEqual(await page.evaluate(() => {
    const dialog = document.querySelector('dialog.cover-large');
    return [dialog.open, dialog.querySelector('img').src === document.querySelector('.art img').src];
  }), [true, true]);
  await page.keyboard.press('Escape');
  await until(page, () => !document.querySelector('dialog.cover-large').open, undefined, 'Escape closes it');
});
