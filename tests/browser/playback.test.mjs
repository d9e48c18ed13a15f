// The listener's added files as the speakers hear them through the player page:
// files added with "Add files" play one after the other while parec records the
// null sink's monitor. Two halves of one tone meet without silence in every
// format, also at another speed, whose pitch stays; a loud and a quiet take
// reach one loudness, tagged or measured, and stay apart with levelling off; a
// crossfade overlaps them. The transport (pause, seek, ⏮/⏭, repeat one, the
// automatic advance) works on them, levelling and the crossfade are kept, and a
// file too long to decode whole plays with the audio element.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { useVelloran, setInputFiles, makeTempDir, slide, attributeOf, textOf } from './harness.mjs';
import { openPlayer, closeChecked, until, transport, toneMp3, PLAYLIST, PAUSED, PLAYING, answerPickers, writePrivateFiles } from './player-support.mjs';
import { FORMATS, toneHalves, tone, recordWhile } from './gapless-support.mjs';
import { RATE, toneSpan, longestSilence, overlapMs, integratedLoudness, toneLevels } from '../support/sound-recording.mjs';
import { SETTINGS_KEY } from '../../assets/page/storage.js';

const MAX_GAP_MS = 2;
const SIX = PLAYLIST.length;

// A quiet and a loud take of one 440 Hz tone, 20 dB apart, as FLAC: tagged
// track by track by metaflac, or as they come from the encoder.
function takes(seconds) {
  const dir = makeTempDir('velloran-takes-');
  const made = { tagged: [], untagged: [] };
  for (const [name, volume] of [['loud', 0.316], ['quiet', 0.0316]]) {
    const wav = join(dir, `${name}.wav`);
    execFileSync('sox', ['-n', '-r', String(RATE), '-c', '2', '-b', '16', wav, 'synth', String(seconds), 'sine', '440',
      'vol', String(volume)]);
    const flac = join(dir, `${name}.flac`);
    execFileSync('flac', ['--silent', '--force', '-o', flac, wav]);
    made.untagged.push({ name: `${name}.flac`, buffer: readFileSync(flac) });
    execFileSync('metaflac', ['--add-replay-gain', flac]);
    made.tagged.push({ name: `${name} tagged.flac`, buffer: readFileSync(flac) });
  }
  return made;
}

const TAKE_SECONDS = 4;
const TAKES = takes(TAKE_SECONDS);
const halves = (format) => {
  const { first, second } = toneHalves(format, { seconds: 4, cut: 2 });
  return [{ name: `first.${format}`, buffer: first }, { name: `second.${format}`, buffer: second }];
};
const TONES = [
  { name: 'low.flac', buffer: tone('flac', 440, 6) },
  { name: 'high.flac', buffer: tone('flac', 660, 6) },
  { name: 'third.flac', buffer: tone('flac', 550, 6) },
];

const run = useVelloran({ library: {} }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

// The player with the transport's remembered settings, and files added and their
// rows filled in from their tags and lengths.
async function withAdded(files, settings = {}) {
  // Once per page: a reload keeps what the page itself has stored since.
  page = await openPlayer(run, '/', {
    initScript: `if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      localStorage.setItem(${JSON.stringify(SETTINGS_KEY)}, ${JSON.stringify(JSON.stringify(settings))});
    }`,
  });
  await setInputFiles(page, '#add-files', files);
  await until(page, (count) => [...document.querySelectorAll('.playlist li.mine .time')]
    .filter((time) => time.textContent).length === count, files.length, 'the added rows have their lengths');
}

const row = (index) => `.playlist li:nth-child(${SIX + index + 1})`;
const marked = () => page.evaluate(() => [...document.querySelectorAll('.playlist li')].findIndex((li) =>
  li.classList.contains('on')) - document.querySelectorAll('.playlist li:not(.mine)').length);

// What the sink played from a click on the first added row until the list ended.
function playAll(timeout = 30_000) {
  return recordWhile(async () => {
    await page.click(row(0));
    await until(page, () => playing && window.velloran.sound.currentTime > 0, undefined, 'the first plays');
    await until(page, () => !playing, undefined, 'the list has played', timeout);
  });
}

// The 100 ms about frame at, where two entries meet.
const around = (at) => ({ from: Math.round(at - RATE / 20), to: Math.round(at + RATE / 20) });

// Upward zero crossings per second over samples[from, to): the pitch of a sine.
function pitch(samples, from, to) {
  let crossings = 0;
  for (let i = from + 1; i < to; i++) if (samples[i - 1] < 0 && samples[i] >= 0) crossings++;
  return (crossings * RATE) / (to - from);
}

for (const format of FORMATS) {
  test(`${format}: two halves of one tone added as files meet with at most ${MAX_GAP_MS} ms of silence`, async (t) => {
    await withAdded(halves(format), { levelling: false });
    const samples = await playAll();
    const span = toneSpan(samples);
    const gap = longestSilence(samples, around(span.from + 2 * RATE));
    t.diagnostic(`${gap.ms.toFixed(2)} ms of silence where the halves meet`);
    assert.ok(gap.ms <= MAX_GAP_MS, `${gap.ms.toFixed(2)} ms of silence ${gap.atMs.toFixed(0)} ms in`);
    assert.ok(Math.abs((span.to - span.from) / RATE - 4) < 0.05, `sound for ${(span.to - span.from) / RATE} s`);
  });
}

test('at 1.5 times the speed the added halves still meet without a gap and the tone keeps its pitch', async () => {
  await withAdded(halves('flac'), { levelling: false, speed: 1.5 });
  assert.equal(await textOf(page, '#speedVal'), '1.50×');
  const samples = await playAll();
  const span = toneSpan(samples);
  assert.ok(longestSilence(samples, around(span.from + (2 / 1.5) * RATE)).ms <= MAX_GAP_MS);
  const seconds = (span.to - span.from) / RATE;
  assert.ok(Math.abs(seconds - 4 / 1.5) < 0.06, `sound for ${seconds.toFixed(3)} s`);
  const heard = pitch(samples, span.from + RATE / 5, span.to - RATE / 5);
  assert.ok(Math.abs(heard - 440) < 5, `${heard.toFixed(1)} Hz`);
});

// The loudness of each take over its second half: a measured take's gain may
// come a moment after it starts, on a short ramp.
const LEVELS = [
  { name: 'tagged by metaflac, within 1 dB', files: TAKES.tagged, levelling: true, within: 1 },
  { name: 'untagged and so measured in the page, within 1.5 dB', files: TAKES.untagged, levelling: true, within: 1.5 },
  { name: 'levelling off: 20 dB apart', files: TAKES.tagged, levelling: false, apart: 20 },
];
for (const { name, files, levelling, within, apart } of LEVELS) {
  test(`a loud and a quiet take, ${name}`, async (t) => {
    await withAdded(files, { levelling });
    const samples = await playAll();
    const span = toneSpan(samples, -70);
    const take = (i) => integratedLoudness(samples, Math.round(span.from + (i + 0.5) * TAKE_SECONDS * RATE),
      Math.round(span.from + (i + 0.95) * TAKE_SECONDS * RATE));
    const [loud, quiet] = [take(0), take(1)];
    const difference = loud - quiet;
    const levels = `loud ${loud} LUFS, quiet ${quiet} LUFS`;
    t.diagnostic(levels);
    if (within !== undefined) assert.ok(Math.abs(difference) <= within, levels);
    else assert.ok(Math.abs(difference - apart) <= 1, levels);
  });
}

// A 440 Hz tone of 9 s cut into three untagged FLAC files of one folder: an
// album by its folder, played in order at one gain (its one measurement).
function tonePartsInFolder() {
  const dir = makeTempDir('velloran-parts-');
  const whole = join(dir, 'whole.wav');
  execFileSync('sox', ['-n', '-r', String(RATE), '-c', '2', '-b', '16', whole, 'synth', '9', 'sine', '440', 'vol', '0.3']);
  return [0, 1, 2].map((i) => {
    const wav = join(dir, `${i + 1}.wav`);
    execFileSync('sox', [whole, wav, 'trim', String(3 * i), '3']);
    execFileSync('flac', ['--silent', '--force', '-o', wav.replace('.wav', '.flac'), wav]);
    return { path: `Music/Live/${i + 1} part.flac`, base64: readFileSync(wav.replace('.wav', '.flac')).toString('base64') };
  });
}

test('a tone cut into untagged parts of one folder plays at one level from its first sample, measured to -18 LUFS',
  async (t) => {
    page = await openPlayer(run, '/', { initScript: answerPickers });
    await writePrivateFiles(page, tonePartsInFolder());
    await page.click('#add-folder');
    await until(page, () => [...document.querySelectorAll('.playlist li.mine .time')].filter((time) => time.textContent)
      .length === 3, undefined, 'the three parts are listed');
    const samples = await playAll();
    const span = toneSpan(samples, -70);
    assert.ok(Math.abs((span.to - span.from) / RATE - 9) < 0.1, `sound for ${(span.to - span.from) / RATE} s`);
    // Every 40 ms from the first to the last: one level, with no swell at the start and no step where parts meet.
    const levels = toneLevels(samples.subarray(span.from, span.to), 440).slice(1, -1);
    const [low, high] = [Math.min(...levels), Math.max(...levels)];
    t.diagnostic(`from ${low.toFixed(2)} to ${high.toFixed(2)} dB`);
    assert.ok(high - low < 1, `the level moves from ${low.toFixed(2)} to ${high.toFixed(2)} dB`);
    // One channel of the stereo sound is recorded: 3 dB under what both channels measure.
    const loudness = integratedLoudness(samples, span.from, span.to);
    assert.ok(Math.abs(loudness - (-18 - 3)) < 1, `${loudness} LUFS`);
  });

// The same tone as an MP3 with only LAME's header gain, and as a FLAC with none:
// both measured, so both reach the same loudness.
test('an MP3 whose only gain is LAME\'s header plays at its measured level, as the same tone in FLAC does', async (t) => {
  const mp3 = { name: 'lame.mp3', buffer: tone('mp3', 440, TAKE_SECONDS, 0.6) };
  const flac = { name: 'plain.flac', buffer: tone('flac', 440, TAKE_SECONDS, 0.3) };
  await withAdded([mp3, flac]);
  assert.equal(await page.evaluate(() => velloran.store.get().entries.find((e) => e.fileName === 'lame.mp3').gainFromLame),
    true, 'LAME wrote its gain');
  const samples = await playAll();
  const span = toneSpan(samples, -70);
  const take = (i) => integratedLoudness(samples, Math.round(span.from + (i + 0.3) * TAKE_SECONDS * RATE),
    Math.round(span.from + (i + 0.95) * TAKE_SECONDS * RATE));
  const levels = `MP3 ${take(0).toFixed(2)} LUFS, FLAC ${take(1).toFixed(2)} LUFS`;
  t.diagnostic(levels);
  assert.ok(Math.abs(take(0) - take(1)) < 1, levels);
});

// Two tracks of album A (440 and 550 Hz), then one of album B (660 Hz), tagged.
function twoAlbums() {
  const dir = makeTempDir('velloran-albums-');
  return [['A', 1, 440], ['A', 2, 550], ['B', 1, 660]].map(([album, number, frequency]) => {
    const wav = join(dir, `${album}${number}.wav`);
    execFileSync('sox', ['-n', '-r', String(RATE), '-c', '2', '-b', '16', wav, 'synth', '6', 'sine', String(frequency), 'vol', '0.3']);
    const flac = wav.replace('.wav', '.flac');
    execFileSync('flac', ['--silent', '--force', `--tag=ALBUM=${album}`, '--tag=ARTIST=Band', `--tag=TRACKNUMBER=${number}`,
      `--tag=TITLE=${album}${number}`, '-o', flac, wav]);
    return { name: `${album}${number}.flac`, buffer: readFileSync(flac) };
  });
}

test('with a crossfade of 3 s one album\'s tracks still meet gaplessly, and the next album fades in', async (t) => {
  await withAdded(twoAlbums(), { levelling: false, crossfade: 3 });
  const samples = await playAll();
  // Where two tones meet without a fade, the step spreads to every frequency for a
  // window or two: -30 dBFS (the tones play at -10.5) lies above that; a fade's
  // tails are measured further down.
  const within = overlapMs(samples, 440, 550, { db: -30 });
  const between = overlapMs(samples, 550, 660, { db: -40 });
  t.diagnostic(`within the album together for ${within} ms, between the albums for ${between} ms`);
  assert.ok(within <= 80, `within the album together for ${within} ms`);
  assert.ok(between >= 2700 && between <= 3300, `between the albums together for ${between} ms`);
  const span = toneSpan(samples);
  const junction = span.from + 6 * RATE;
  assert.ok(longestSilence(samples, around(junction)).ms <= MAX_GAP_MS, 'no gap within the album');
});

test('a crossfade of 3 s sounds the two entries together for about 3 s', async (t) => {
  await withAdded(TONES.slice(0, 2), { levelling: false, crossfade: 3 });
  assert.deepEqual([await textOf(page, '#crossfadeVal'), await attributeOf(page, '#crossfade', 'aria-valuetext')],
    ['3 s', '3 s']);
  const samples = await playAll();
  const together = overlapMs(samples, 440, 660, { db: -30 });
  t.diagnostic(`together for ${together} ms`);
  assert.ok(together >= 2700 && together <= 3300, `together for ${together} ms`);
  const span = toneSpan(samples);
  assert.ok(Math.abs((span.to - span.from) / RATE - 9) < 0.1, `sound for ${(span.to - span.from) / RATE} s`);
});

test('levelling and the crossfade are remembered, levelling on and no crossfade by default', async () => {
  await withAdded(TONES.slice(0, 1));
  assert.deepEqual([await attributeOf(page, '#levelling', 'aria-pressed'), await page.$eval('#crossfade', (s) => s.value),
    await textOf(page, '#crossfadeVal')], ['true', '0', '0 s']);
  await page.click('#levelling');
  await slide(page, '#crossfade', 5);
  const kept = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), SETTINGS_KEY);
  assert.deepEqual([kept.levelling, kept.crossfade], [false, 5]);
  await page.reload();
  assert.deepEqual([await attributeOf(page, '#levelling', 'aria-pressed'), await page.$eval('#crossfade', (s) => s.value),
    await textOf(page, '#crossfadeVal'), await attributeOf(page, '#crossfade', 'aria-valuetext')], ['false', '5', '5 s', '5 s']);
});

const sound = () => page.evaluate(() => ({ src: window.velloran.sound.src, time: window.velloran.sound.currentTime }));
const playsFrom = (index, what) => until(page, (i) => {
  const li = document.querySelectorAll('.playlist li')[i];
  return li.classList.contains('on') && playing && !window.velloran.sound.paused && window.velloran.sound.currentTime > 0.05;
}, SIX + index, what);

test('the transport on added entries: pause, seek, ⏭ and ⏮, repeat one, and the advance that marks the next one', async () => {
  await withAdded(TONES);
  await page.click(row(0));
  await playsFrom(0, 'the first added entry plays');
  // Pause holds the position; play goes on from it.
  await page.click('#play');
  const held = await transport(page);
  await new Promise((done) => setTimeout(done, 300));
  assert.deepEqual([held.button, held.paused, (await transport(page)).time], [PAUSED, true, held.time]);
  await page.click('#play');
  assert.equal((await transport(page)).button, PLAYING);
  // The position slider seeks within the decoded entry.
  await slide(page, '#seek', 4);
  await until(page, () => Math.abs(window.velloran.sound.currentTime - 4) < 0.3, undefined, 'at 4 s');
  assert.match(await textOf(page, '#time'), /^00:0[45] \/ 00:06$/);
  // ⏭ starts the next from its beginning, ⏮ early on goes back to the one before.
  await page.click('#next');
  await playsFrom(1, 'the second plays');
  assert.ok((await sound()).time < 1);
  await page.click('#prev');
  await playsFrom(0, 'the first again');
  // Repeat one plays the entry again, gaplessly, and keeps the mark.
  await page.click('#repeat');
  await page.click('#repeat');
  assert.equal(await attributeOf(page, '#repeat', 'aria-label'), 'Repeat one');
  const first = (await sound()).src;
  await slide(page, '#seek', 5.5);
  await until(page, () => window.velloran.sound.currentTime > 0.2 && window.velloran.sound.currentTime < 2, undefined,
    'played again from the beginning');
  assert.deepEqual([await marked(), (await sound()).src], [0, first]);
  // Off again: the end leads to the next entry, marked and titled, without a restart of anything else.
  await page.click('#repeat');
  await slide(page, '#seek', 5.5);
  await playsFrom(1, 'the second follows by itself');
  assert.notEqual((await sound()).src, first);
  assert.equal(await textOf(page, '#track'), 'high');
  assert.equal(await page.evaluate(() => navigator.mediaSession.metadata.title), 'high');
});

test('a file longer than the gapless player holds plays with the audio element, and the next added one gaplessly again', async () => {
  // 21 minutes at 8 kb/s: about 1.3 MB, its length known from LAME's header.
  const long = { name: 'long.mp3', buffer: toneMp3(440, 21 * 60, ['--resample', '8', '-b', '8', '-m', 'm']) };
  await withAdded([long, TONES[0]]);
  await page.click(row(0));
  await playsFrom(0, 'the long file plays');
  assert.deepEqual(await page.evaluate(() => [window.velloran.sound === audio, audio.src.startsWith('blob:'),
    audio.duration > 1200]), [true, true, true]);
  await page.click('#next');
  await playsFrom(1, 'the next one plays');
  assert.deepEqual(await page.evaluate(() => [window.velloran.sound === audio, audio.paused]), [false, true]);
});
