// How playlists' tracks meet, in each browser: the gap where two halves of one
// tone (cut in two files) meet, recorded from the null sink, for three ways of
// joining them side by side:
//   - switched: one media element whose source changes on ended (the page's way);
//   - handed over: two media elements, the second loaded ahead and started on
//     the first's ended;
//   - gapless: the gapless player (decoded tracks joined in one AudioWorklet);
// for MP3 (each half encoded alone, and both by lame --nogap), FLAC, Ogg Vorbis
// and Opus; then how long decodeAudioData takes for a 5-minute FLAC and which
// types Media Source Extensions accept, and how soon the gapless player starts a
// 5-minute file in each format. Figures are printed, never judged.
//
//   node bench/gapless.mjs            # after a build; both browsers, one after the other

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, closePage, makeTempDir } from '../tests/browser/harness.mjs';
import { FORMATS, toneHalves, tone, startRig, rigPage, recordWhile } from '../tests/browser/gapless-support.mjs';
import { toneSpan, longestSilence } from '../tests/support/sound-recording.mjs';

const WAYS = { switched: 'playSwitched', 'handed over': 'playHandedOver', gapless: 'playAll' };
const MSE_TYPES = ['audio/mpeg', 'audio/flac', 'audio/ogg; codecs="vorbis"', 'audio/ogg; codecs="opus"',
  'audio/webm; codecs="opus"', 'audio/mp4; codecs="flac"', 'audio/mp4; codecs="mp4a.40.2"'];

// Both halves through one lame run with --nogap, which carries the encoder's
// state across the cut.
function nogapHalves() {
  const dir = makeTempDir('velloran-nogap-');
  const wav = (name) => join(dir, `${name}.wav`);
  execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav('whole'), 'synth', '4', 'sine', '440', 'vol', '0.5']);
  execFileSync('sox', [wav('whole'), wav('first'), 'trim', '0', '2']);
  execFileSync('sox', [wav('whole'), wav('second'), 'trim', '2']);
  execFileSync('lame', ['--quiet', '-V2', '--nogap', wav('first'), wav('second')], { cwd: dir });
  return { first: readFileSync(join(dir, 'first.mp3')), second: readFileSync(join(dir, 'second.mp3')) };
}

const variants = Object.fromEntries(FORMATS.map((format) => [format, toneHalves(format, { seconds: 4, cut: 2 })]));
variants['mp3 --nogap'] = nogapHalves();
const LONG = ['flac', 'mp3', 'ogg', 'opus'];
const files = Object.fromEntries(LONG.map((format) => [`long.${format}`, tone(format, 440, 300)]));
const names = {};
Object.entries(variants).forEach(([variant, halves], i) => {
  const ext = variant.split(' ')[0];
  names[variant] = [`v${i}-first.${ext}`, `v${i}-second.${ext}`];
  files[names[variant][0]] = halves.first;
  files[names[variant][1]] = halves.second;
});

const browserName = process.env.VELLORAN_BROWSER || 'chromium';
const rig = await startRig(files);
const browser = await launchBrowser({ autoplayPolicy: 'no-user-gesture-required' });
try {
  console.log(`${browserName}: longest silence where the halves meet, ms (the sound's length, ms)`);
  console.log(['', ...Object.keys(variants)].map((cell) => cell.padEnd(14)).join(''));
  for (const [way, method] of Object.entries(WAYS)) {
    const row = [way];
    for (const variant of Object.keys(variants)) {
      const page = await rigPage(browser, rig);
      const samples = await recordWhile(() => page.evaluate((m, urls) => window.rig[m](urls), method,
        names[variant].map((name) => `/media/${name}`)));
      const span = toneSpan(samples);
      row.push(`${longestSilence(samples, span).ms.toFixed(2)} (${((span.to - span.from) / 44.1).toFixed(0)})`);
      await closePage(page);
    }
    console.log(row.map((cell) => cell.padEnd(14)).join(''));
  }
  const page = await rigPage(browser, rig);
  const decodes = [];
  for (let i = 0; i < 3; i++) decodes.push(await page.evaluate(() => window.rig.timeDecode('/media/long.flac')));
  console.log(`decodeAudioData, 5-minute stereo FLAC (${(files['long.flac'].length / 1e6).toFixed(1)} MB): ` +
    `${decodes.map((d) => d.ms.toFixed(0)).join(', ')} ms, ${decodes[0].frames} frames`);
  const starts = [];
  for (const format of LONG) {
    starts.push(`${format} ${await page.evaluate(async (url) => {
      const { player } = window.rig;
      const started = performance.now();
      const playing = new Promise((done) => player.addEventListener('playing', done, { once: true }));
      const whole = new Promise((done) => player.addEventListener('canplaythrough', done, { once: true }));
      player.open(url, { duration: 300 }); // as the page knows it from the tags
      await player.play();
      await playing;
      const sounding = performance.now() - started;
      await whole;
      player.pause();
      return `${sounding.toFixed(0)} (whole ${(performance.now() - started).toFixed(0)})`;
    }, `/media/long.${format}`)}`);
  }
  console.log(`gapless player, 5-minute file, its duration given, ms from open() to playing: ${starts.join('; ')}`);
  const mse = await page.evaluate((types) => types.map((type) => `${type}: ${window.MediaSource?.isTypeSupported(type) ? 'yes' : 'no'}`), MSE_TYPES);
  console.log(`Media Source Extensions: ${mse.join('; ')}`);
  await closePage(page);
} finally {
  await browser.close();
  await rig.stop();
}
