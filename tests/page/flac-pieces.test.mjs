// FLAC cut into pieces that decode on their own: the pieces, each decoded by
// Debian's flac, give the whole file's samples exactly; the length comes from
// the frames, whatever STREAMINFO claims; and levelling's measurement refuses
// what is too long before it decodes anything.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { flacLayout, flacPieces, pieceBytes } from '../../assets/page/sound/flac-pieces.js';
import { measureFile } from '../../assets/page/sound/loudness-worker.js';
import { silentFlac } from '../support/audio-bombs.mjs';

const dir = mkdtempSync(join(tmpdir(), 'velloran-flac-pieces-'));
const run = (command, args, input) => execFileSync(command, args, { input, maxBuffer: 256 * 1024 * 1024 });

// White noise, so that the frames' data holds many a sync code by chance; with
// a cover, so that the metadata before the frames is long.
function noiseFlac(seconds, encoderArgs = []) {
  const wav = join(dir, `noise-${seconds}.wav`);
  const flac = wav.replace('.wav', `${encoderArgs.join('')}.flac`);
  run('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', String(seconds), 'whitenoise', 'vol', '0.5']);
  run('flac', ['--silent', '-f', ...encoderArgs, '-o', flac, wav]);
  const picture = join(dir, 'cover.png');
  writeFileSync(picture, Buffer.alloc(64 * 1024, 7));
  run('metaflac', [`--import-picture-from=3|image/png||64x64x24|${picture}`, flac]);
  return readFileSync(flac);
}

const pcm = (flacBytes) => run('flac', ['--silent', '-d', '-c', '--force-raw-format', '--endian=little', '--sign=signed', '-'], flacBytes);

const CASES = [
  // Over 4 MB: looked through for frames in two windows.
  { name: 'fixed blocks of 4096', bytes: noiseFlac(50), seconds: 50 },
  { name: 'blocks of 1152 (-b 1152)', bytes: noiseFlac(7, ['-b', '1152']), seconds: 7 },
];

test('the pieces, each decoded alone, are the whole file\'s samples, and the frames give its length', async () => {
  for (const { name, bytes, seconds } of CASES) {
    const all = new Uint8Array(bytes);
    const layout = await flacLayout(all);
    assert.deepEqual([layout.sampleRate, layout.channels, layout.samples], [44100, 2, seconds * 44100], name);
    const pieces = flacPieces(layout, 100_000);
    assert.ok(pieces.length > 3, `${name}: ${pieces.length} pieces`);
    assert.equal(pieces.reduce((sum, piece) => sum + piece.samples, 0), layout.samples);
    const read = async (from, to) => all.subarray(from, to);
    const joined = Buffer.concat(await Promise.all(pieces.map(async (piece) => pcm(Buffer.from(await pieceBytes(read, layout, piece))))));
    assert.ok(joined.equals(pcm(bytes)), `${name}: the pieces decode to the whole's samples`);
  }
});

test('the length is the frames\', whatever the header claims; what is not FLAC has no layout', async () => {
  for (const [name, bytes, samples] of [
    ['two hours of silence', silentFlac(7200), 7200 * 44100],
    ['the same, its header claiming one second', silentFlac(7200, { claimSeconds: 1 }), 7200 * 44100],
    ['a header claiming two hours over one second', silentFlac(1, { claimSeconds: 7200 }), 44100],
  ]) assert.equal((await flacLayout(new Uint8Array(bytes))).samples, samples, name);
  assert.equal(await flacLayout(new Uint8Array(Buffer.from('fLaC and then nothing of the kind'))), null);
  assert.equal(await flacLayout(new Uint8Array(1000)), null);
});

// A decode that counts what it is given, for a meter that takes anything.
function spyDecode() {
  const sizes = [];
  const decode = async (bytes, sampleRate = 48000) => {
    sizes.push(bytes.byteLength);
    const length = 4410;
    return { sampleRate, numberOfChannels: 1, length, duration: length / sampleRate, copyFromChannel: () => {} };
  };
  return { sizes, decode };
}
const meter = { start: async () => {}, push: async () => {}, end: async () => ({ loudness: -20, peak: 0.5 }), close() {} };
const blob = (bytes) => new Blob([bytes]);

test('levelling measures FLAC piece by piece and refuses, before decoding, what is longer than allowed', async () => {
  for (const claimSeconds of [undefined, 1]) {
    const { sizes, decode } = spyDecode();
    await assert.rejects(measureFile(blob(silentFlac(7200, { claimSeconds })), { decode, meter, maxSeconds: 1200 }),
      (error) => error.tooLong === true);
    assert.deepEqual(sizes, [], 'nothing decoded');
  }
  const { sizes, decode } = spyDecode();
  const bytes = CASES[0].bytes;
  assert.deepEqual(await measureFile(blob(bytes), { decode, meter, maxSeconds: 1200, pieceFrames: 2 ** 16 }),
    { loudness: -20, peak: 0.5 });
  assert.ok(sizes.length >= 13 && sizes.every((size) => size < bytes.length / 10), `pieces of ${sizes}`);
});

test('another format whose first part scales to more than allowed is refused before its whole is decoded', async () => {
  const { sizes, decode } = spyDecode(); // every part "decodes" to 0.1 s at 44.1 kHz
  const bytes = new Uint8Array(4 * 1024 * 1024);
  await assert.rejects(measureFile(blob(bytes), { decode, meter, maxSeconds: 0.5, partBytes: 512 * 1024 }),
    (error) => error.tooLong === true);
  assert.deepEqual(sizes, [512 * 1024]);
  assert.deepEqual(await measureFile(blob(bytes), { decode, meter, maxSeconds: 1200, partBytes: 512 * 1024 }),
    { loudness: -20, peak: 0.5 });
});
