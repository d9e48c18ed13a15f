// The page at rest: the audio context sleeps a few seconds after the last sound
// stops and wakes before the next start, the idle animation keeps moving, less
// often when the listener asks for reduced motion, and bars that have settled,
// or that are scrolled out of view, are not drawn again.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, pause, chromiumOnly } from './harness.mjs';
import { openPlayer, closeChecked, toneMp3, until, playsEntry, PLAYLIST } from './player-support.mjs';

// The first entry is a 3 kHz tone, long enough to pause and play again.
const TONE_HZ = 3000;
const library = Object.fromEntries(PLAYLIST.map((name, i) => [name, toneMp3(i === 0 ? TONE_HZ : 600, 30)]));

const run = useVelloran({ library }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

// Records the context's state whenever the element starts sounding.
function recordStarts() {
  window.addEventListener('DOMContentLoaded', () => {
    window.startStates = [];
    audio.addEventListener('playing', () => window.startStates.push(ctx.state));
  });
}

const contextState = () => page.evaluate(() => ctx.state);
const sleeps = () => until(page, () => ctx.state === 'suspended', undefined, 'the context sleeps', 15_000);

// The tallest bar of the next frame stands at the tone's bin.
async function assertToneBars() {
  const { peak, bin, height } = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => {
    const canvas = document.querySelector('#viz');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const heights = [];
    for (let i = 0; i < 64; i++) {
      const x = Math.floor(i * canvas.width / 64 + canvas.width / 128);
      let y = 0;
      while (y < canvas.height && pixels[(y * canvas.width + x) * 4 + 3] < 128) y++;
      heights.push(canvas.height - y);
    }
    const tallest = Math.max(...heights);
    done({ peak: heights.indexOf(tallest), bin: ctx.sampleRate / analyser.fftSize, height: tallest / canvas.height });
  })));
  assert.ok(Math.abs(peak - TONE_HZ / bin) <= 1.5, `tallest bar ${peak}`);
  assert.ok(height > 0.5, `the tone's bar is ${height} of the canvas high`);
}

test('paused, the context sleeps after a few seconds; the next start wakes it before the element sounds', async () => {
  page = await openPlayer(run, '/?theme=nord', { initScript: recordStarts });
  await page.click('#play');
  await playsEntry(page, 0, 0.5);
  await page.click('#play');
  await pause(1000);
  assert.equal(await contextState(), 'running', 'a short pause keeps it awake');
  await sleeps();

  const at = await page.evaluate(() => audio.currentTime);
  await page.click('#play');
  await until(page, (from) => !audio.paused && audio.currentTime > from + 0.5, at, 'it plays on');
  assert.equal(await contextState(), 'running');
  const starts = await page.evaluate(() => startStates);
  assert.equal(starts.length, 2);
  assert.equal(starts[1], 'running', 'after the sleep the element sounded only with the context running');
  await assertToneBars();
});

// Counts the runs of the page's repeating timers.
function countIntervals() {
  window.intervalRuns = 0;
  const original = window.setInterval;
  window.setInterval = function (callback, ...rest) {
    return original.call(this, function () { window.intervalRuns++; return callback.apply(this, arguments); }, ...rest);
  };
}

test('in demo mode, paused: once the context sleeps no timer of the page repeats, and no sound fault is shown', async () => {
  page = await openPlayer(run, '/?demo&theme=nord', { initScript: countIntervals });
  await playsEntry(page, 0, 0.5);
  await page.click('#play');
  await sleeps();
  const runs = await page.evaluate(() => intervalRuns);
  assert.ok(runs > 0, 'the progress line ticked while the track played');
  // Past the check that sound started, which a sleeping context must not fail.
  await pause(await page.evaluate(() => SOUND_START_MS));
  assert.equal(await page.evaluate(() => intervalRuns), runs);
  assert.equal(await page.$('#sound-note'), null);
  assert.match(await page.evaluate(() => document.querySelector('#mp3prog').textContent), /· 00:0\d \/ 00:30$/,
    'the line still shows where it stopped');
});

test('binaural beats keep the context awake while the element is paused; it sleeps once they stop', async () => {
  page = await openPlayer(run);
  await page.click('#binBtn');
  await until(page, () => ctx.state === 'running', undefined, 'the context runs');
  await pause(await page.evaluate(() => SLEEP_AFTER_MS + 1500));
  assert.equal(await contextState(), 'running');

  await page.click('#binBtn');
  await sleeps();
  await page.click('#binBtn');
  await until(page, () => ctx.state === 'running', undefined, 'beats started again wake it');
});

test('with reduced motion the idle animation still moves, a step of its phase for each of fewer frames',
  chromiumOnly('emulated prefers-reduced-motion'), async () => {
  const counts = [];
  for (const motion of ['no-preference', 'reduce']) {
    page = await openPlayer(run);
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: motion }]);
    // The phase's steps and the browser's animation frames over one second.
    counts.push(await page.evaluate(() => new Promise((done) => {
      const from = t;
      let frames = 0;
      const count = () => { frames++; requestAnimationFrame(count); };
      requestAnimationFrame(count);
      setTimeout(() => done({ steps: Math.round((t - from) / 0.03), frames }), 1000);
    })));
    await closeChecked(page);
  }
  const [full, reduced] = counts;
  assert.ok(Math.abs(full.steps - full.frames) <= 2, `every frame: ${JSON.stringify(full)}`);
  assert.ok(reduced.steps >= 3 && reduced.steps <= reduced.frames / 3, `fewer frames: ${JSON.stringify(reduced)}`);
});

test('a playing source gone silent leaves the settled bars undrawn until the sound returns', async () => {
  page = await openPlayer(run);
  await page.click('#play');
  await playsEntry(page, 0, 0.5);
  await page.evaluate(() => {
    audio.muted = true;
    window.draws = 0;
    const g = document.querySelector('#viz').getContext('2d');
    // A drawn frame hands the canvas its changed pixels once.
    const put = g.putImageData;
    g.putImageData = function (...args) { window.draws++; return put.apply(this, args); };
  });
  await until(page, () => {
    const levels = new Uint8Array(64);
    analyser.getByteFrequencyData(levels);
    return levels.every((level) => level === 0);
  }, undefined, 'the levels settle at zero');
  const settled = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => {
    const from = draws;
    setTimeout(() => done({ draws: draws - from, playing, paused: audio.paused }), 500);
  })));
  assert.deepEqual(settled, { draws: 0, playing: true, paused: false });

  await page.evaluate(() => { audio.muted = false; });
  await until(page, () => draws > 0, undefined, 'the bars are drawn again');
  // The analyser's smoothing brings the levels back over a few frames.
  await until(page, () => {
    const levels = new Uint8Array(64);
    analyser.getByteFrequencyData(levels);
    return Math.max(...levels) > 150;
  }, undefined, 'the tone is back at its level');
  await assertToneBars();
});

test('a canvas scrolled out of view is not drawn while its phase moves on; back in view it is drawn at once', async () => {
  page = await openPlayer(run);
  await page.setViewport({ width: 1280, height: 400 });
  await page.evaluate(() => {
    window.draws = 0;
    const g = document.querySelector('#viz').getContext('2d');
    // A drawn frame hands the canvas its changed pixels once.
    const put = g.putImageData;
    g.putImageData = function (...args) { window.draws++; return put.apply(this, args); };
  });
  // Over half a second: the draws and the phase's steps, after the scroll has taken effect.
  const overHalfASecond = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      const [fromDraws, fromT] = [draws, t];
      setTimeout(() => done({ draws: draws - fromDraws, steps: Math.round((t - fromT) / 0.03) }), 500);
    }))));
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  const away = await overHalfASecond();
  assert.equal(away.draws, 0, 'nothing drawn out of view');
  assert.ok(away.steps >= 2, `the phase moves on: ${away.steps} steps`);

  await page.evaluate(() => document.querySelector('#viz').scrollIntoView());
  const back = await overHalfASecond();
  assert.ok(back.draws >= 2 && Math.abs(back.draws - back.steps) <= 2, `drawn at every frame again: ${JSON.stringify(back)}`);
});
