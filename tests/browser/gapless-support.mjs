// Shared pieces of the gapless player's browser tests and benchmark: tone files cut
// in two and encoded by Debian's tools, a bare page that joins the gapless player
// to a graph like the player page's, served from 127.0.0.1 with the engine's
// modules straight from assets/page/, and a recording of what it plays.
//
//   const rig = await startRig({ 'a.flac': bytes, ... });   // rig.url('/'), rig.stop()
//   const page = await rigPage(browser, rig);             // window.rig is ready
//   const samples = await recordWhile(() => page.evaluate(...));

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeTempDir, newPage, recordPageErrors, startSoundServer } from './harness.mjs';
import { startRecording } from '../support/sound-recording.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const RIG_PAGE = join(REPO, 'tests', 'browser', 'fixtures', 'gapless-rig.html');

// How each format is made from a WAV: the command and the file's extension.
export const ENCODERS = {
  mp3: (wav, out) => ['lame', ['--quiet', '-V2', wav, out]],
  flac: (wav, out) => ['flac', ['--silent', '-f', '-o', out, wav]],
  ogg: (wav, out) => ['oggenc', ['--quiet', '-q', '4', '-o', out, wav]],
  opus: (wav, out) => ['opusenc', ['--quiet', wav, out]],
};
export const FORMATS = Object.keys(ENCODERS);

const CONTENT_TYPES = { mp3: 'audio/mpeg', flac: 'audio/flac', ogg: 'audio/ogg', opus: 'audio/ogg',
  wav: 'audio/wav', js: 'text/javascript', html: 'text/html; charset=utf-8' };

function sox(args) {
  execFileSync('sox', args, { timeout: 30_000 });
}

function encode(format, wav) {
  const out = wav.replace(/\.wav$/, `.${format}`);
  const [command, args] = ENCODERS[format](wav, out);
  execFileSync(command, args, { timeout: 60_000 });
  return readFileSync(out);
}

// One sine of seconds at frequency Hz (half of full scale, stereo, 44.1 kHz), cut
// at cut seconds into two files of the format: { first, second } bytes.
export function toneHalves(format, { frequency = 440, seconds = 8, cut = 4 } = {}) {
  const dir = makeTempDir('velloran-gapless-');
  const whole = join(dir, 'whole.wav');
  sox(['-n', '-r', '44100', '-c', '2', '-b', '16', whole, 'synth', String(seconds), 'sine', String(frequency), 'vol', '0.5']);
  sox([whole, join(dir, 'first.wav'), 'trim', '0', String(cut)]);
  sox([whole, join(dir, 'second.wav'), 'trim', String(cut)]);
  return { first: encode(format, join(dir, 'first.wav')), second: encode(format, join(dir, 'second.wav')) };
}

// A tone of its own: frequency Hz for seconds, at amplitude (of full scale).
export function tone(format, frequency, seconds, amplitude = 0.5) {
  const dir = makeTempDir('velloran-gapless-');
  const wav = join(dir, 'tone.wav');
  sox(['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', String(seconds), 'sine', String(frequency), 'vol', String(amplitude)]);
  return encode(format, wav);
}

// Serves the rig page at '/', the page's modules under /assets/page/ and files
// (name to bytes) under /media/, on 127.0.0.1 only.
export async function startRig(files = {}) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://rig').pathname);
    let body;
    let type;
    if (path === '/') {
      body = readFileSync(RIG_PAGE);
      type = CONTENT_TYPES.html;
    } else if (/^\/assets\/page\/([a-z]+\/)?[a-z-]+\.js$/.test(path)) {
      try { body = readFileSync(join(REPO, path)); } catch { body = undefined; }
      type = CONTENT_TYPES.js;
    } else if (path.startsWith('/media/') && files[path.slice(7)]) {
      body = files[path.slice(7)];
      type = CONTENT_TYPES[path.split('.').pop()] ?? 'application/octet-stream';
    }
    if (body === undefined) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      return response.end('not found');
    }
    response.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length, 'Cache-Control': 'no-store' });
    return response.end(body);
  });
  await new Promise((ready, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', ready);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    url: (path = '/') => origin + path,
    stop: () => new Promise((done) => {
      server.closeAllConnections();
      server.close(() => done());
    }),
  };
}

// A page of the rig with the player made (window.rig), its uncaught errors in
// page.errors.
export async function rigPage(browser, rig) {
  const page = await newPage(browser);
  page.errors = await recordPageErrors(page);
  await page.goto(rig.url('/'));
  await page.waitForFunction(() => window.rig && window.rig.ready, { timeout: 15_000 });
  return page;
}

// The samples the sink played while action ran (and settle ms after it).
export async function recordWhile(action, settle = 300) {
  const recording = await startRecording((await startSoundServer()).env);
  let failed = null;
  try {
    await new Promise((done) => setTimeout(done, 200));
    await action();
    await new Promise((done) => setTimeout(done, settle));
  } catch (error) {
    failed = error;
  }
  const samples = await recording.stop();
  if (failed) throw failed;
  return samples;
}
