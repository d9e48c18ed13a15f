// What the speakers would have heard: records the test sound server's null sink
// through its monitor with parec while a page plays, and measures the recording
// (silent gaps inside a tone, levels in dBFS, how long two tones overlap).
//
//   import { startSoundServer } from '../browser/harness.mjs';
//   const recording = await startRecording((await startSoundServer()).env);
//   ... the page plays ...
//   const samples = await recording.stop();      // Float32Array, mono, RATE Hz
//   longestSilence(samples, toneSpan(samples))   // in ms
//   integratedLoudness(samples)                  // LUFS, by ffmpeg's EBU R128 meter
//
// The recording is mono at the sink's own rate (44.1 kHz, s16le), so nothing is
// resampled between the browser and the measurement; the two channels are
// mixed down by the sound server. Recordings are kept in memory: a test records
// seconds, not minutes.

import { spawn, spawnSync } from 'node:child_process';

export const RATE = 44100;
export const SINK_MONITOR = 'velloran_null.monitor';
// Below this a sample counts as silence: -60 dBFS.
export const SILENCE_DB = -60;
const RECORD_LIMIT_MS = 120_000;

export const dbfs = (amplitude) => (amplitude > 0 ? 20 * Math.log10(amplitude) : -Infinity);

// Starts parec on the monitor with the sound server's environment (PULSE_SERVER).
// Resolves once parec runs; stop() ends it by its process id and gives the samples.
export async function startRecording(soundEnv, { device = SINK_MONITOR } = {}) {
  const child = spawn('parec', ['-d', device, '--raw', '--format=s16le', `--rate=${RATE}`, '--channels=1',
    '--latency-msec=10'], { env: { ...process.env, ...soundEnv }, stdio: ['ignore', 'pipe', 'pipe'] });
  const chunks = [];
  let errors = '';
  child.stdout.on('data', (chunk) => chunks.push(chunk));
  child.stderr.on('data', (chunk) => { errors += chunk; });
  const exited = new Promise((done) => child.on('close', (code, signal) => done({ code, signal })));
  const limit = setTimeout(() => child.kill('SIGKILL'), RECORD_LIMIT_MS);
  await new Promise((ready, fail) => {
    child.once('spawn', ready);
    child.once('error', (error) => fail(new Error(`parec did not start (install pulseaudio-utils): ${error.message}`)));
  });
  return {
    async stop() {
      clearTimeout(limit);
      if (child.exitCode === null && child.signalCode === null) process.kill(child.pid, 'SIGTERM');
      const { code, signal } = await exited;
      const bytes = Buffer.concat(chunks);
      if (!bytes.length) throw new Error(`parec recorded nothing (status ${code}, signal ${signal}): ${errors}`);
      return toFloat(bytes);
    },
  };
}

function toFloat(bytes) {
  const count = bytes.length >> 1;
  const samples = new Float32Array(count);
  for (let i = 0; i < count; i++) samples[i] = bytes.readInt16LE(2 * i) / 32768;
  return samples;
}

const threshold = (db) => 10 ** (db / 20);
const ms = (frames) => (1000 * frames) / RATE;

// From the first to the last sample above the silence threshold: where sound is.
export function toneSpan(samples, db = SILENCE_DB) {
  const level = threshold(db);
  let first = -1;
  let last = -1;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]) >= level) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return first < 0 ? null : { from: first, to: last + 1 };
}

// The longest run of silent samples inside span, in ms. A sine's zero crossings
// last far less than a sample at these levels, so any run of two or more
// samples is a real gap.
export function longestSilence(samples, span, db = SILENCE_DB) {
  if (!span) throw new Error('nothing was heard');
  const level = threshold(db);
  let longest = 0;
  let run = 0;
  let at = span.from;
  for (let i = span.from; i < span.to; i++) {
    if (Math.abs(samples[i]) < level) {
      run++;
      if (run > longest) {
        longest = run;
        at = i + 1 - run;
      }
    } else {
      run = 0;
    }
  }
  return { ms: ms(longest), atMs: ms(at - span.from) };
}

// The RMS level of samples[from, to) in dBFS.
export function rmsDb(samples, from = 0, to = samples.length) {
  let sum = 0;
  for (let i = from; i < to; i++) sum += samples[i] * samples[i];
  return dbfs(Math.sqrt(sum / Math.max(1, to - from)));
}

// The level of one frequency over time: Goertzel's power per window of windowMs,
// Hann-windowed so that a tone a few hundred Hz away does not leak in, as the
// amplitude of a sine of that frequency in dBFS, one value per window.
export function toneLevels(samples, frequency, windowMs = 40) {
  const size = Math.round((RATE * windowMs) / 1000);
  const coefficient = 2 * Math.cos((2 * Math.PI * frequency) / RATE);
  const hann = new Float32Array(size);
  for (let i = 0; i < size; i++) hann[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / size);
  const levels = [];
  for (let start = 0; start + size <= samples.length; start += size) {
    let s1 = 0;
    let s2 = 0;
    for (let i = 0; i < size; i++) {
      const s0 = hann[i] * samples[start + i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // The window's sum is size / 2, so a sine of amplitude a gives a · size / 4.
    levels.push(dbfs((4 * Math.sqrt(Math.max(0, power))) / size));
  }
  return levels;
}

// How long, in ms, two tones sound together, each above db: the crossfade's
// overlap, measured per window of windowMs.
export function overlapMs(samples, frequencyA, frequencyB, { db = -40, windowMs = 40 } = {}) {
  const a = toneLevels(samples, frequencyA, windowMs);
  const b = toneLevels(samples, frequencyB, windowMs);
  let together = 0;
  for (let i = 0; i < a.length; i++) if (a[i] > db && b[i] > db) together++;
  return together * windowMs;
}

// The windows where one frequency sounds above db, as { from, to } in ms, merged.
export function soundingMs(samples, frequency, { db = -40, windowMs = 40 } = {}) {
  const levels = toneLevels(samples, frequency, windowMs);
  const first = levels.findIndex((level) => level > db);
  if (first < 0) return null;
  const last = levels.findLastIndex((level) => level > db);
  return { from: first * windowMs, to: (last + 1) * windowMs };
}

// How far samples[from, to) are from one steady sine of frequency: the RMS of
// what a least-squares fit of a·sin + b·cos leaves, over the fit's RMS. A sample
// lost or inserted inside the span jumps the phase and shows here (one sample at
// 44.1 kHz leaves about 2 % on a 440 Hz tone, half the span either side).
export function sineMisfit(samples, from, to, frequency) {
  const w = (2 * Math.PI * frequency) / RATE;
  let ss = 0;
  let cc = 0;
  let sc = 0;
  let ys = 0;
  let yc = 0;
  for (let i = from; i < to; i++) {
    const s = Math.sin(w * i);
    const c = Math.cos(w * i);
    ss += s * s; cc += c * c; sc += s * c; ys += samples[i] * s; yc += samples[i] * c;
  }
  const det = ss * cc - sc * sc;
  const a = (ys * cc - yc * sc) / det;
  const b = (yc * ss - ys * sc) / det;
  let residual = 0;
  let fitted = 0;
  for (let i = from; i < to; i++) {
    const fit = a * Math.sin(w * i) + b * Math.cos(w * i);
    residual += (samples[i] - fit) ** 2;
    fitted += fit * fit;
  }
  return Math.sqrt(residual / fitted);
}

// The integrated loudness of samples[from, to) in LUFS, by ffmpeg's EBU R128
// meter: a meter other than the page's own. The recording is mono, so a tone
// that sounds alike on both channels reads 3 LU under its stereo loudness;
// differences between two takes are the same either way.
export function integratedLoudness(samples, from = 0, to = samples.length) {
  const part = samples.subarray(from, to);
  const meter = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-f', 'f32le', '-ar', String(RATE), '-ac', '1', '-i', 'pipe:0',
    '-af', 'ebur128', '-f', 'null', '-'], { input: Buffer.from(part.buffer, part.byteOffset, part.byteLength), encoding: 'utf8',
    timeout: 60_000 });
  const match = /Integrated loudness:\s*I:\s*(-?[\d.]+) LUFS/.exec(meter.stderr ?? '');
  if (!match) throw new Error(`no loudness from ffmpeg: ${(meter.stderr ?? '').slice(-400)}`);
  return Number(match[1]);
}
