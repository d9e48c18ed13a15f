// The gapless player, heard: the rig page plays tone files through it, parec
// records the null sink's monitor, and the recording is measured. Two halves of
// one tone meet without silence and without a lost sample in every format, also
// at another speed, whose pitch stays; a crossfade overlaps two tones for its
// length at an even loudness; each track's gain holds from its first sample. The
// transport's view of it (events, position, errors) is read from the page.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, closePage } from './harness.mjs';
import { FORMATS, toneHalves, tone, startRig, rigPage, recordWhile } from './gapless-support.mjs';
import { RATE, toneSpan, longestSilence, rmsDb, overlapMs, soundingMs, sineMisfit, dbfs } from '../support/sound-recording.mjs';
import { silentFlac } from '../support/audio-bombs.mjs';
import { PIECE_FRAMES } from '../../assets/page/sound/gapless-player.js';

const MAX_GAP_MS = 2;
const files = {};
for (const format of FORMATS) {
  const { first, second } = toneHalves(format, { seconds: 4, cut: 2 });
  Object.assign(files, { [`first.${format}`]: first, [`second.${format}`]: second });
}
Object.assign(files, {
  'low.flac': tone('flac', 440, 4),
  'high.flac': tone('flac', 660, 4),
  'loud.flac': tone('flac', 440, 2, 0.5),
  'quiet.flac': tone('flac', 440, 2, 0.05),
  'long.mp3': tone('mp3', 440, 300),
  // Pieces of FLAC (about 3 s each at 44.1 kHz).
  'long.flac': tone('flac', 440, 50),
  // Two hours of silence in 80 KB, once as it is and once with a header that claims one second.
  'hours.flac': silentFlac(7200),
  'lying.flac': silentFlac(7200, { claimSeconds: 1 }),
  'noise.flac': Buffer.from('not a sound file at all'.repeat(100)),
});

const browserRun = useBrowser({ autoplayPolicy: 'no-user-gesture-required' });
let rig;
let page;
before(async () => { rig = await startRig(files); });
after(() => rig?.stop());
afterEach(async () => {
  const errors = page?.errors ?? [];
  await closePage(page);
  page = null;
  assert.deepEqual(errors, []);
});

const open = async () => { page = await rigPage(browserRun.browser, rig); };
const playAll = (names, options = {}) => recordWhile(() => page.evaluate(
  (urls, opts) => window.rig.playAll(urls, opts), names.map((name) => `/media/${name}`), options));
const msOf = (span) => ((span.to - span.from) * 1000) / RATE;
// The 100 ms about frame at, where something happens: the measure of a gap
// there, not of a drop-out elsewhere that a busy machine may cause.
const around = (at) => ({ from: Math.round(at - RATE / 20), to: Math.round(at + RATE / 20) });

// Upward zero crossings per second over samples[from, to): the pitch of a sine.
function pitch(samples, from, to) {
  let crossings = 0;
  for (let i = from + 1; i < to; i++) if (samples[i - 1] < 0 && samples[i] >= 0) crossings++;
  return (crossings * RATE) / (to - from);
}

// How far the 40 ms about the junction may be from one steady sine: each codec's
// own error at a file's edges (measured: MP3 0.2 %, FLAC 0, Vorbis 1 %, Opus 3.4 %)
// below what one lost or inserted sample adds (3 % more).
const MISFIT = { mp3: 0.015, flac: 0.015, ogg: 0.02, opus: 0.05 };
for (const format of FORMATS) {
  test(`${format}: two halves of one tone meet with no silence between them and no sample lost`, async () => {
    await open();
    const samples = await playAll([`first.${format}`, `second.${format}`]);
    const span = toneSpan(samples);
    const junction = span.from + 2 * RATE;
    const gap = longestSilence(samples, around(junction));
    assert.ok(gap.ms <= MAX_GAP_MS, `${gap.ms.toFixed(2)} ms of silence ${gap.atMs.toFixed(0)} ms in`);
    const misfit = sineMisfit(samples, junction - RATE / 50, junction + RATE / 50, 440);
    assert.ok(misfit < MISFIT[format], `the tone's phase jumps where the halves meet: misfit ${misfit.toFixed(4)}`);
  });
}

test('at 1.5 times the speed the halves still meet without a gap, the tone keeps its pitch and lasts 4 s / 1.5', async () => {
  await open();
  const samples = await playAll(['first.flac', 'second.flac'], { rate: 1.5 });
  const span = toneSpan(samples);
  const gap = longestSilence(samples, around(span.from + (2 / 1.5) * RATE));
  assert.ok(gap.ms <= MAX_GAP_MS, `${gap.ms.toFixed(2)} ms of silence ${gap.atMs.toFixed(0)} ms in`);
  assert.ok(Math.abs(msOf(span) - 4000 / 1.5) < 40, `the tone sounds ${msOf(span).toFixed(1)} ms`);
  const heard = pitch(samples, span.from + RATE * 0.2, span.to - RATE * 0.2);
  assert.ok(Math.abs(heard - 440) < 5, `${heard.toFixed(1)} Hz`);
});

// The crossfade's length, and with none the second tone starts as the first ends.
const FADES = [
  { crossfade: 0, overlap: [0, 80], total: 8000 },
  { crossfade: 2, overlap: [1750, 2100], total: 6000 },
];
for (const { crossfade, overlap, total } of FADES) {
  test(`crossfade ${crossfade} s: 440 Hz and 660 Hz sound together ${overlap[0]} to ${overlap[1]} ms, evenly loud`, async () => {
    await open();
    const samples = await playAll(['low.flac', 'high.flac'], { crossfade });
    // At -30 dBFS (the tones play at -6): a click spreads to every frequency,
    // but not that loud.
    const together = overlapMs(samples, 440, 660, { db: -30 });
    assert.ok(together >= overlap[0] && together <= overlap[1], `together for ${together} ms`);
    const span = toneSpan(samples);
    assert.ok(Math.abs(msOf(span) - total) < 60, `sound for ${msOf(span).toFixed(0)} ms`);
    assert.ok(longestSilence(samples, span).ms <= MAX_GAP_MS);
    // Equal power: two unrelated tones keep the loudness of one through the fade.
    const low = soundingMs(samples, 440);
    const steady = rmsDb(samples, span.from + RATE * 0.5, span.from + RATE * 1.5);
    const step = RATE / 10;
    const fadeEnd = (low.to / 1000) * RATE;
    for (let at = fadeEnd - crossfade * RATE; at + step < fadeEnd; at += step) {
      const level = rmsDb(samples, Math.round(at), Math.round(at + step));
      assert.ok(Math.abs(level - steady) < 1.5, `${level.toFixed(1)} dBFS in the fade, ${steady.toFixed(1)} before`);
    }
  });
}

test('each track\'s gain holds from its first sample: a loud and a quiet take levelled alike, the volume on top', async () => {
  await open();
  await page.evaluate(() => { window.rig.player.volume = 0.5; });
  const samples = await playAll(['loud.flac', 'quiet.flac'], { gains: [0.25, 2.5] });
  const span = toneSpan(samples);
  assert.ok(longestSilence(samples, span).ms <= MAX_GAP_MS);
  const middle = span.from + RATE * 2;
  const loud = rmsDb(samples, span.from + RATE * 0.2, middle - RATE * 0.2);
  const quiet = rmsDb(samples, middle + RATE * 0.2, span.to - RATE * 0.2);
  // 0.5 × 0.25 and 0.05 × 2.5 are both 0.125 of full scale, halved by the volume;
  // a sine's RMS is its amplitude over √2.
  const expected = dbfs(0.125 * 0.5 / Math.SQRT2);
  for (const [name, level] of [['loud', loud], ['quiet', quiet]]) {
    assert.ok(Math.abs(level - expected) < 0.5, `${name}: ${level.toFixed(2)} dBFS, ${expected.toFixed(2)} expected`);
  }
  // And the step between them happens at the boundary, not a block later.
  const around = rmsDb(samples, middle - 64, middle + 64);
  assert.ok(Math.abs(around - expected) < 1, `${around.toFixed(2)} dBFS where they meet`);
});

// Reads the player's state in the page after action(player) has run.
const transport = (action, ...args) => page.evaluate(async (source, rest) => {
  const player = window.rig.player;
  const events = [];
  for (const type of ['play', 'playing', 'pause', 'ended', 'advance', 'seeked', 'error', 'loadedmetadata', 'canplaythrough']) {
    player.addEventListener(type, () => events.push(type));
  }
  const until = (check, ms = 8000) => new Promise((done, fail) => {
    const started = performance.now();
    const poll = () => {
      if (check()) return done();
      if (performance.now() - started > ms) return fail(new Error(`waited ${ms} ms for ${check}`));
      return setTimeout(poll, 20);
    };
    poll();
  });
  // eslint-disable-next-line no-new-func
  const result = await new Function('player', 'until', 'args', `return (${source})(player, until, args);`)(player, until, rest);
  return { result, events };
}, action.toString(), args);

test('the transport: position, pause, seek, ended, play again from the start, and loop', async () => {
  await open();
  const { result, events } = await transport(async (player, until) => {
    player.open('/media/first.flac');
    await player.play();
    await until(() => player.currentTime > 0.3);
    player.pause();
    const paused = player.currentTime;
    await new Promise((done) => setTimeout(done, 300));
    const stillPaused = player.currentTime;
    player.currentTime = 1.7;
    await until(() => Math.abs(player.currentTime - 1.7) < 0.001);
    await player.play();
    await until(() => player.ended);
    const atEnd = [player.currentTime, player.paused];
    await player.play();
    const again = player.currentTime;
    player.loop = true;
    await until(() => player.currentTime > 1.5);
    await until(() => player.currentTime < 1);
    return { duration: player.duration, paused, stillPaused, atEnd, again, looped: !player.ended };
  });
  assert.equal(result.duration, 2);
  assert.equal(result.stillPaused, result.paused);
  assert.deepEqual(result.atEnd, [2, true]);
  assert.ok(result.again < 0.2, `played again from ${result.again}`);
  assert.equal(result.looped, true);
  assert.deepEqual(events, ['play', 'loadedmetadata', 'canplaythrough', 'playing', 'pause', 'seeked', 'play', 'playing',
    'pause', 'ended', 'seeked', 'play', 'playing']);
});

test('a prepared next source takes over with advance instead of ended, and opening it again reuses it', async () => {
  await open();
  const { result, events } = await transport(async (player, until) => {
    player.open('/media/first.flac');
    const prepared = player.setNext('/media/second.flac');
    await player.play();
    await prepared;
    player.currentTime = 1.8;
    await until(() => player.src.endsWith('second.flac'));
    const after = [player.currentTime, player.paused, player.ended];
    player.setNext('/media/first.flac');
    await new Promise((done) => setTimeout(done, 300));
    const fetches = performance.getEntriesByType('resource').filter((entry) => entry.name.endsWith('first.flac')).length;
    player.open('/media/first.flac');
    await until(() => player.duration === 2 && player.currentTime > 0);
    const refetched = performance.getEntriesByType('resource').filter((entry) => entry.name.endsWith('first.flac')).length;
    return { after, fetches, refetched };
  });
  assert.ok(result.after[0] < 0.5, `the next one is at ${result.after[0]} s`);
  assert.deepEqual(result.after.slice(1), [false, false]);
  assert.equal(result.refetched, result.fetches);
  assert.ok(events.includes('advance') && !events.includes('ended'), events.join(' '));
});

test('a long file sounds from its first part while the whole decodes, and the whole takes over without a gap', async () => {
  await open();
  let events;
  let splice;
  const samples = await recordWhile(async () => {
    ({ events, result: splice } = await transport(async (player, until) => {
      let at = null;
      player.addEventListener('canplaythrough', () => { at = player.currentTime; });
      player.open('/media/long.mp3');
      await player.play();
      await until(() => at !== null && player.currentTime > at + 0.5, 20_000);
      player.pause();
      return at;
    }));
  });
  assert.ok(events.indexOf('playing') < events.indexOf('canplaythrough'), events.join(' '));
  assert.ok(splice > 0, `the whole came ${splice} s in`);
  const span = toneSpan(samples);
  assert.ok(msOf(span) > 1000 * splice + 400, `sound for ${msOf(span).toFixed(0)} ms`);
  // Where the whole took over, give or take the position's report interval.
  // The window starts no earlier than the sound: a whole that came early would otherwise count the silence before it.
  const gap = longestSilence(samples, { from: Math.max(span.from, Math.round(span.from + (splice - 0.3) * RATE)),
    to: Math.round(span.from + (splice + 0.3) * RATE) });
  assert.ok(gap.ms <= MAX_GAP_MS, `${gap.ms.toFixed(2)} ms of silence ${gap.atMs.toFixed(0)} ms in`);
});

test('a long FLAC plays piece by piece, and where two pieces meet no sample is lost or doubled', async () => {
  await open();
  for (const join of [1, 2].map((k) => (k * PIECE_FRAMES) / RATE)) {
    const samples = await recordWhile(() => transport(async (player, until, [at]) => {
      if (!player.src) player.open('/media/long.flac');
      await until(() => player.duration > 0);
      player.currentTime = at - 0.6;
      await player.play();
      await until(() => player.currentTime > at + 0.3, 20_000);
      player.pause();
    }, join));
    const span = toneSpan(samples);
    const junction = span.from + Math.round(0.6 * RATE);
    const gap = longestSilence(samples, around(junction));
    assert.ok(gap.ms <= MAX_GAP_MS, `join at ${join.toFixed(2)} s: ${gap.ms.toFixed(2)} ms of silence`);
    // The seek lands on the frame asked for, so the join is 0.6 s into the sound.
    const misfit = sineMisfit(samples, junction - RATE / 10, junction + RATE / 10, 440);
    assert.ok(misfit < MISFIT.flac, `join at ${join.toFixed(2)} s: misfit ${misfit.toFixed(4)}`);
  }
  const duration = await page.evaluate(() => window.rig.player.duration);
  assert.equal(duration, 50);
});

// A meter slower than the decode (Firefox's was, measuring a long file) must
// not make it hold every decoded piece: while the tap keeps the first, no more
// than one other waits, and once let go it is given every sample, in order.
test('a tap that falls behind holds the decode back, and is given every piece once it catches up', async () => {
  await open();
  const { result } = await transport(async (player, until) => {
    const waiting = [];
    const lengths = [];
    let done = null;
    const tap = {
      add(buffer) {
        lengths.push(buffer.length);
        return new Promise((release) => waiting.push(release));
      },
      done(ok) { done = ok; },
    };
    player.open('/media/long.flac', { tap });
    await until(() => lengths.length > 0);
    // Long enough for the whole 50 s to decode, were nothing holding it back.
    await new Promise((settle) => setTimeout(settle, 1000));
    const given = lengths.length;
    while (done === null) {
      waiting.splice(0).forEach((release) => release());
      await new Promise((settle) => setTimeout(settle, 10));
    }
    return { given, frames: lengths.reduce((sum, length) => sum + length, 0), pieces: lengths.length, done, duration: player.duration };
  });
  assert.ok(result.given <= 2, `the tap was given ${result.given} pieces while it held the first`);
  assert.deepEqual({ frames: result.frames, done: result.done, duration: result.duration },
    { frames: 50 * RATE, done: true, duration: 50 });
  assert.equal(result.pieces, Math.ceil((50 * RATE) / PIECE_FRAMES));
});

const FAILURES = [
  { name: 'a missing file', url: '/media/none.flac', options: {}, code: 2, tooLong: false },
  { name: 'bytes that are no sound', url: '/media/noise.flac', options: {}, code: 3, tooLong: false },
  { name: 'a source longer than the player keeps', url: '/media/first.flac', options: { duration: 3600 }, code: 4, tooLong: true },
  // Counted from the frames before any is decoded, whatever the header or the tags say.
  { name: 'two hours of FLAC in 80 KB', url: '/media/hours.flac', options: {}, code: 4, tooLong: true },
  { name: 'two hours of FLAC whose header claims one second', url: '/media/lying.flac', options: { duration: 1 }, code: 4, tooLong: true },
];
for (const { name, url, options, code, tooLong } of FAILURES) {
  test(`${name}: error ${code}, and the player holds no source`, async () => {
    await open();
    const { result, events } = await transport(async (player, until, [source, opts]) => {
      player.open(source, opts);
      await until(() => player.error);
      return { code: player.error.code, tooLong: player.error.tooLong, src: player.src, duration: Number.isNaN(player.duration) };
    }, url, options);
    assert.deepEqual(result, { code, tooLong, src: '', duration: true });
    assert.deepEqual(events, ['error']);
  });
}
