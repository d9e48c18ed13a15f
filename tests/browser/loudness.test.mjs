// Levelling as the speakers hear it: a quiet and a loud take of one tone (20 dB
// apart) play through a small page that routes an audio element through a
// GainNode set by the loudness modules, while parec records the null sink's
// monitor (the shared recording rig); ffmpeg's EBU R128 meter then compares
// the two recordings. Tagged by metaflac, the takes must land within 1 dB;
// untagged, and so measured in the page's Worker, within 1.5 dB; with
// levelling off they stay 20 dB apart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { build } from 'esbuild';
import { useBrowser, newPage, closePage, makeTempDir, pause, soundServerEnv } from './harness.mjs';
import { RATE, startRecording, integratedLoudness } from '../support/sound-recording.mjs';

const SECONDS = 3;
const dir = makeTempDir('velloran-levels-');

// The same 440 Hz tone, at -30 and -10 dBFS: as FLAC tagged track by track by
// metaflac, and as untagged MP3.
function takes() {
  const files = {};
  for (const [name, volume] of [['quiet', 0.0316], ['loud', 0.316]]) {
    const wav = join(dir, `${name}.wav`);
    execFileSync('sox', ['-n', '-r', String(RATE), '-c', '2', '-b', '16', wav, 'synth', String(SECONDS), 'sine', '440', 'vol', String(volume), 'fade', '0.05', '-0', '0.05']);
    const flac = join(dir, `${name}.flac`);
    execFileSync('flac', ['--silent', '--force', '-o', flac, wav]);
    execFileSync('metaflac', ['--add-replay-gain', flac]);
    const tag = (field) => Number.parseFloat(execFileSync('metaflac', [`--show-tag=${field}`, flac], { encoding: 'utf8' }).split('=')[1]);
    files[`${name}.flac`] = { bytes: readFileSync(flac), replayGain: { trackGain: tag('REPLAYGAIN_TRACK_GAIN'), trackPeak: tag('REPLAYGAIN_TRACK_PEAK') } };
    const mp3 = join(dir, `${name}.mp3`);
    execFileSync('lame', ['--quiet', '-V2', wav, mp3]);
    files[`${name}.mp3`] = { bytes: readFileSync(mp3) };
  }
  return files;
}

// The page: playLevelled(file, replayGain, enabled) plays one file through
// the gain the modules choose, measuring it first where it has no tags.
const PAGE = `<!doctype html><meta charset="utf-8"><title>levels</title><audio></audio>
<script src="/levelling.js"></script><script>
const audio = document.querySelector('audio');
let context, gain;
async function playLevelled(file, replayGain, enabled) {
  if (!context) {
    context = new AudioContext();
    gain = context.createGain();
    context.createMediaElementSource(audio).connect(gain).connect(context.destination);
  }
  await context.resume();
  let measured;
  if (!replayGain && enabled) measured = await levelling.measureFile(await (await fetch(file)).blob());
  const choice = levelling.chooseGain({ replayGain, measured, enabled });
  gain.gain.value = choice.gain;
  audio.src = file;
  const ended = new Promise((done) => audio.addEventListener('ended', done, { once: true }));
  await audio.play();
  await ended;
  return { ...choice, measured };
}
</script>`;

let server;
let files;
before(async () => {
  files = takes();
  const bundle = await build({
    stdin: {
      contents: "export { chooseGain } from './loudness.js'; export { measureFile } from './loudness-worker.js'; " +
        "export { createLoudnessCache, indexedDbStore } from './loudness-cache.js';",
      resolveDir: 'assets/page/sound',
    },
    bundle: true, format: 'iife', globalName: 'levelling', write: false, logLevel: 'silent',
  });
  const routes = { '/': ['text/html', PAGE], '/levelling.js': ['text/javascript', bundle.outputFiles[0].text] };
  for (const [name, file] of Object.entries(files)) routes[`/${name}`] = [name.endsWith('.mp3') ? 'audio/mpeg' : 'audio/flac', file.bytes];
  server = createServer((request, response) => {
    const route = routes[request.url];
    response.writeHead(route ? 200 : 404, { 'Content-Type': route ? route[0] : 'text/plain' });
    response.end(route ? route[1] : 'not found');
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
});
after(() => server?.close());

const run = useBrowser({ autoplayPolicy: 'no-user-gesture-required' });

// Records the null sink's monitor while play() runs; gives the integrated
// loudness of the recording in LUFS.
async function recordLoudness(env, name, play) {
  const recording = await startRecording(env);
  let samples;
  try {
    await pause(300);
    await play();
    await pause(500);
  } finally {
    samples = await recording.stop();
  }
  const peak = samples.reduce((most, x) => Math.max(most, Math.abs(x)), 0);
  assert.ok(peak > 0.001, `the recording ${name} is silent (${samples.length} samples, peak ${peak})`);
  return integratedLoudness(samples);
}

const cases = [
  { name: 'tagged by metaflac', quiet: 'quiet.flac', loud: 'loud.flac', tagged: true, enabled: true, within: 1 },
  { name: 'untagged, measured in the page', quiet: 'quiet.mp3', loud: 'loud.mp3', tagged: false, enabled: true, within: 1.5 },
  { name: 'levelling off', quiet: 'quiet.flac', loud: 'loud.flac', tagged: true, enabled: false, apart: 20 },
];

for (const c of cases) {
  test(`a quiet and a loud take, ${c.name}`, async (t) => {
    const page = await newPage(run.browser);
    try {
      await page.goto(`http://127.0.0.1:${server.address().port}/`);
      const env = await soundServerEnv();
      const levels = {};
      for (const take of ['quiet', 'loud']) {
        const file = c[take];
        const replayGain = c.tagged ? files[file].replayGain : null;
        let choice;
        levels[take] = await recordLoudness(env, `${c.name}-${take}`.replace(/\W+/g, '-'), async () => {
          choice = await page.evaluate((f, rg, on) => playLevelled(`/${f}`, rg, on), file, replayGain, c.enabled);
        });
        t.diagnostic(`${file}: ${choice.source} gain ${(20 * Math.log10(choice.gain)).toFixed(2)} dB` +
          `${choice.measured ? `, measured ${choice.measured.loudness.toFixed(2)} LUFS` : ''}; recorded ${levels[take]} LUFS`);
      }
      const difference = Math.abs(levels.loud - levels.quiet);
      if (c.within !== undefined) assert.ok(difference <= c.within, `${difference.toFixed(2)} dB apart: ${JSON.stringify(levels)}`);
      else assert.ok(Math.abs(difference - c.apart) <= 1, `${difference.toFixed(2)} dB apart, expected about ${c.apart}`);
    } finally {
      await closePage(page);
    }
  });
}

test('measurements kept in IndexedDB outlast the cache that kept them, silence included', async () => {
  const page = await newPage(run.browser);
  try {
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const got = await page.evaluate(async () => {
      let measured = 0;
      const measure = async (file) => {
        measured += 1;
        return file.path === 'silent.flac' ? { loudness: -Infinity, peak: 0 } : { loudness: -11.5, peak: 0.8 };
      };
      const files = [{ path: 'a.flac', size: 10, lastModified: 1 }, { path: 'silent.flac', size: 10, lastModified: 1 }];
      const first = await Promise.all(files.map((f) => levelling.createLoudnessCache(levelling.indexedDbStore(), measure).loudnessOf(f)));
      const again = await Promise.all(files.map((f) => levelling.createLoudnessCache(levelling.indexedDbStore(), measure).loudnessOf(f)));
      return { first, again, measured, silent: again[1].loudness === -Infinity };
    });
    assert.deepEqual(got.again, got.first);
    assert.equal(got.measured, 2);
    assert.equal(got.silent, true);
    assert.deepEqual(got.first[0], { loudness: -11.5, peak: 0.8 });
  } finally {
    await closePage(page);
  }
});
