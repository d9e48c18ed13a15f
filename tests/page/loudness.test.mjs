// Loudness levelling's pure modules: the measurement against ffmpeg's EBU R128
// meter on tones and noise made by sox at test time, the gain choice as a
// table, the background meters and the cache of measurements.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import vm from 'node:vm';
import { build } from 'esbuild';

import {
  REFERENCE_LOUDNESS,
  kWeighting,
  createLoudnessMeter,
  measureLoudness,
  sameAlbum,
  playsWithinAlbum,
  chooseGain,
  albumLoudness,
} from '../../assets/page/sound/loudness.js';
import { workerSource, workerMeter, pageMeter, measureBuffer, CHUNK_FRAMES } from '../../assets/page/sound/loudness-worker.js';
import { createLoudnessCache, mapStore, cacheKey } from '../../assets/page/sound/loudness-cache.js';

let dir;
before(() => {
  dir = mkdtempSync(join(tmpdir(), 'velloran-loudness-'));
});
after(() => rmSync(dir, { recursive: true, force: true }));

// A WAV of 32-bit float samples made by sox from parts played one after the
// other, each part a list of sox synth arguments; -R makes the noise the same
// on every run.
function soxFixture(name, { rate, channels, parts }) {
  const partFiles = parts.map((effects, i) => {
    const file = join(dir, `${name}-${i}.wav`);
    execFileSync('sox', ['-R', '-n', '-r', String(rate), '-c', String(channels), '-e', 'floating-point', '-b', '32', file, ...effects]);
    return file;
  });
  const wav = join(dir, `${name}.wav`);
  if (partFiles.length === 1) execFileSync('cp', [partFiles[0], wav]);
  else execFileSync('sox', [...partFiles, wav]);
  return wav;
}

// The file's channels as sox decodes them, one Float32Array each.
function decode(wav, channels) {
  const raw = join(dir, 'decoded.f32');
  execFileSync('sox', [wav, '-t', 'f32', raw]);
  const bytes = readFileSync(raw);
  const interleaved = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  const frames = interleaved.length / channels;
  return Array.from({ length: channels }, (_, c) => Float32Array.from({ length: frames }, (_, i) => interleaved[i * channels + c]));
}

// ffmpeg's integrated loudness of a file, from the summary -af ebur128 writes
// to stderr.
function ffmpegLoudness(wav) {
  const run = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-i', wav, '-af', 'ebur128', '-f', 'null', '-'], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const match = /Integrated loudness:\s*I:\s*(-?[\d.]+) LUFS/.exec(run.stderr);
  assert.ok(match, `no integrated loudness in ffmpeg's output:\n${run.stderr}`);
  return Number(match[1]);
}

// sox's own maximum absolute sample of a file.
function soxPeak(wav) {
  const run = spawnSync('sox', [wav, '-n', 'stats'], { encoding: 'utf8' });
  const level = (name) => Math.abs(Number(new RegExp(`${name} level\\s+(-?[\\d.]+)`).exec(run.stderr)[1]));
  return Math.max(level('Min'), level('Max'));
}

// Pushes the channels in chunks of an odd length, so blocks and filter state
// run across chunk boundaries.
function measureInChunks(channels, rate, frames = 4099) {
  const meter = createLoudnessMeter(rate, channels.length);
  for (let at = 0; at < channels[0].length; at += frames) meter.push(channels.map((c) => c.subarray(at, at + frames)));
  return meter.result();
}

const tone = (seconds, hz, volume) => ['synth', String(seconds), 'sine', String(hz), 'vol', String(volume)];
const pink = (seconds, volume) => ['synth', String(seconds), 'pinknoise', 'vol', String(volume)];
const silence = (seconds) => ['trim', '0', String(seconds)];

describe('integrated loudness, against ffmpeg -af ebur128 within 0.5 LU', () => {
  const cases = [
    { name: 'mono 1 kHz tone at -20 dBFS, 44.1 kHz', rate: 44100, channels: 1, parts: [tone(6, 1000, 0.1)] },
    { name: 'stereo pink noise, 48 kHz', rate: 48000, channels: 2, parts: [pink(8, 0.3)] },
    { name: 'stereo pink noise, 44.1 kHz', rate: 44100, channels: 2, parts: [pink(8, 0.05)] },
    { name: 'mono 60 Hz tone (the high-pass), 48 kHz', rate: 48000, channels: 1, parts: [tone(5, 60, 0.5)] },
    { name: 'stereo 8 kHz tone (the shelf), 96 kHz', rate: 96000, channels: 2, parts: [tone(4, 8000, 0.2)] },
    // The absolute gate: the silent half must not pull the loudness down 3 LU.
    { name: 'stereo noise with a silent half, 48 kHz', rate: 48000, channels: 2, parts: [pink(4, 0.3), silence(4)], gated: true },
    { name: 'mono tone with a silent half, 44.1 kHz', rate: 44100, channels: 1, parts: [tone(4, 440, 0.25), silence(4)], gated: true },
    // The relative gate: a part 30 dB down (above -70 LUFS) is left out too.
    { name: 'mono tone, then the same 30 dB down, 48 kHz', rate: 48000, channels: 1, parts: [tone(4, 440, 0.5), tone(4, 440, 0.0158)], gated: true },
  ];
  for (const c of cases) {
    test(c.name, (t) => {
      const wav = soxFixture(c.name.replace(/\W+/g, '-'), c);
      const channels = decode(wav, c.channels);
      const reference = ffmpegLoudness(wav);
      const whole = measureLoudness(channels, c.rate);
      t.diagnostic(`measured ${whole.loudness.toFixed(2)} LUFS, ffmpeg ${reference} LUFS`);
      assert.ok(Math.abs(whole.loudness - reference) <= 0.5, `measured ${whole.loudness} LUFS, ffmpeg ${reference}`);
      const chunked = measureInChunks(channels, c.rate);
      assert.ok(Math.abs(chunked.loudness - whole.loudness) < 1e-6, `in chunks ${chunked.loudness}, whole ${whole.loudness}`);
      assert.equal(chunked.peak, whole.peak);
      assert.ok(Math.abs(whole.peak - soxPeak(wav)) < 1e-5, `peak ${whole.peak}, sox ${soxPeak(wav)}`);
      if (c.gated) {
        // Only the loud first part's loudness counts.
        const first = decode(soxFixture(`${c.name.replace(/\W+/g, '-')}-first`, { ...c, parts: [c.parts[0]] }), c.channels);
        assert.ok(Math.abs(whole.loudness - measureLoudness(first, c.rate).loudness) < 0.2);
      }
    });
  }

  test('a full-scale 997 Hz sine reads -3.01 LUFS, and its 48 kHz filter is the standard\'s', () => {
    const rate = 48000;
    const sine = Float32Array.from({ length: rate * 5 }, (_, i) => Math.sin((2 * Math.PI * 997 * i) / rate));
    assert.ok(Math.abs(measureLoudness([sine], rate).loudness + 3.01) < 0.01);
    const { shelf, highPass } = kWeighting(rate);
    const expected = [
      [shelf.b, [1.53512485958697, -2.69169618940638, 1.19839281085285]],
      [shelf.a, [1, -1.69065929318241, 0.73248077421585]],
      [highPass.b, [1, -2, 1]],
      [highPass.a, [1, -1.99004745483398, 0.99007225036621]],
    ];
    for (const [got, want] of expected) got.forEach((value, i) => assert.ok(Math.abs(value - want[i]) < 1e-10, `${got} vs ${want}`));
  });

  test('silence, audio under the absolute gate or one block, and a lone LFE channel measure -Infinity', () => {
    const rate = 44100;
    const loud = Float32Array.from({ length: rate * 2 }, (_, i) => 0.5 * Math.sin(i / 10));
    const quiet = new Float32Array(rate * 2);
    const cases = [
      { name: 'silence', channels: [quiet, quiet], peak: 0 },
      { name: '399 ms of a tone', channels: [loud.subarray(0, Math.floor(rate * 0.399))] },
      { name: 'a tone at -80 dBFS (about -83 LUFS)', channels: [loud.map((x) => x / 5000)] },
      { name: 'only the LFE of 5.1', channels: [quiet, quiet, quiet, loud, quiet, quiet] },
    ];
    for (const c of cases) {
      const { loudness, peak } = measureLoudness(c.channels, rate);
      assert.equal(loudness, -Infinity, c.name);
      if (c.peak !== undefined) assert.equal(peak, c.peak, c.name);
    }
  });

  test('a chunk with the wrong channels is refused', () => {
    const meter = createLoudnessMeter(48000, 2);
    assert.throws(() => meter.push([new Float32Array(10)]), RangeError);
    assert.throws(() => meter.push([new Float32Array(10), new Float32Array(9)]), RangeError);
    assert.throws(() => createLoudnessMeter(0, 2), RangeError);
  });
});

describe('the gain choice', () => {
  const db = (gain) => 20 * Math.log10(gain);
  const tags = { trackGain: -6, trackPeak: 0.5, albumGain: -4, albumPeak: 0.6 };
  const cases = [
    { name: 'tagged, alone: track gain', replayGain: tags, db: -6, source: 'track' },
    { name: 'tagged, within its album: album gain', replayGain: tags, withinAlbum: true, db: -4, source: 'album' },
    { name: 'within an album whose gain is missing: track gain', replayGain: { trackGain: -3 }, withinAlbum: true, db: -3, source: 'track' },
    { name: 'only an album gain, alone: the album gain', replayGain: { albumGain: -5 }, db: -5, source: 'album' },
    { name: 'tags win over a measurement', replayGain: tags, measured: { loudness: -30, peak: 0.1 }, db: -6, source: 'track' },
    { name: 'untagged, measured -10 LUFS: 8 dB down', measured: { loudness: -10, peak: 1 }, db: -8, source: 'measured' },
    { name: 'untagged, measured -24 LUFS: 6 dB up', measured: { loudness: -24, peak: 0.25 }, db: 6, source: 'measured' },
    { name: 'tag values that are not numbers are no tags', replayGain: { trackGain: NaN, albumGain: null }, measured: { loudness: -12, peak: 0.3 }, db: -6, source: 'measured' },
    { name: 'untagged, not measured yet: unchanged', replayGain: {}, db: 0, source: 'none' },
    { name: 'silent file (-Infinity): unchanged', measured: { loudness: -Infinity, peak: 0 }, db: 0, source: 'none' },
    { name: 'setting off: unchanged', replayGain: tags, measured: { loudness: -30, peak: 0.1 }, enabled: false, db: 0, source: 'off' },
    // Never clip: peak × gain ≤ 1.
    { name: 'track gain limited by the track peak', replayGain: { trackGain: 10, trackPeak: 0.5 }, db: db(2), source: 'track' },
    { name: 'album gain limited by the album peak', replayGain: { trackGain: 2, trackPeak: 0.4, albumGain: 9, albumPeak: 0.8 }, withinAlbum: true, db: db(1.25), source: 'album' },
    { name: 'album gain without album peak limited by the track peak', replayGain: { albumGain: 9, trackPeak: 0.5 }, withinAlbum: true, db: db(2), source: 'album' },
    { name: 'measured gain limited by the measured peak', measured: { loudness: -40, peak: 0.1 }, db: 20, source: 'measured' },
    { name: 'a cut is never limited', replayGain: { trackGain: -3, trackPeak: 1.4 }, db: -3, source: 'track' },
    // An album without ReplayGain plays at its one measurement; a measurement outranks LAME's header.
    { name: 'within an untagged album: the album\'s measurement', measured: { loudness: -12, peak: 0.3 },
      albumMeasured: { loudness: -14, peak: 0.5 }, withinAlbum: true, db: -4, source: 'album-measured' },
    { name: 'the album\'s ReplayGain outranks its measurement', replayGain: tags, albumMeasured: { loudness: -14, peak: 0.5 },
      withinAlbum: true, db: -4, source: 'album' },
    { name: 'alone, the album\'s measurement is not used', measured: { loudness: -12, peak: 0.3 },
      albumMeasured: { loudness: -14, peak: 0.5 }, db: -6, source: 'measured' },
    { name: 'LAME\'s gain, measured too: the measurement', replayGain: { trackGain: -5, trackPeak: 0.5 }, gainFromLame: true,
      measured: { loudness: -16, peak: 0.5 }, db: -2, source: 'measured' },
    { name: 'LAME\'s gain, not measured yet: LAME\'s', replayGain: { trackGain: -5, trackPeak: 0.5 }, gainFromLame: true,
      db: -5, source: 'lame' },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const { gain, source } = chooseGain(c);
      assert.equal(source, c.source);
      assert.ok(Math.abs(db(gain) - c.db) < 1e-9, `${db(gain)} dB, expected ${c.db}`);
    });
  }

  test('an album\'s loudness: its tracks\' energies weighed by their lengths, silence adding none', () => {
    const near = (actual, expected) => assert.ok(Math.abs(actual - expected) < 1e-9, `${actual} against ${expected}`);
    near(albumLoudness([{ loudness: -20, peak: 0.2, seconds: 60 }, { loudness: -20, peak: 0.7, seconds: 10 }]).loudness, -20);
    // Two equal lengths 10 LU apart: 10·log10((1 + 0.1) / 2) above the quieter one's energy.
    near(albumLoudness([{ loudness: -10, peak: 1, seconds: 5 }, { loudness: -20, peak: 0.1, seconds: 5 }]).loudness,
      -10 + 10 * Math.log10(1.1 / 2));
    const withSilence = albumLoudness([{ loudness: -15, peak: 0.4, seconds: 3 }, { loudness: -Infinity, peak: 0, seconds: 30 }]);
    near(withSilence.loudness, -15);
    assert.equal(withSilence.peak, 0.4);
    assert.equal(albumLoudness([{ loudness: NaN, peak: NaN, seconds: 3 }]), undefined);
    assert.equal(albumLoudness([]), undefined);
  });

  test('the reference is ReplayGain 2\'s -18 LUFS', () => {
    assert.equal(REFERENCE_LOUDNESS, -18);
    assert.equal(chooseGain({ measured: { loudness: -18, peak: 0.5 } }).gain, 1);
  });

  test('entries share an album by name and album artist, the artist standing in for a missing one', () => {
    const cases = [
      [{ album: 'Blue', albumArtist: 'A' }, { album: 'Blue', albumArtist: 'A', artist: 'Guest' }, true],
      [{ album: 'Blue', artist: 'A' }, { album: 'Blue', artist: 'A' }, true],
      [{ album: 'Hits', artist: 'A' }, { album: 'Hits', artist: 'B' }, false],
      [{ album: 'Hits', albumArtist: 'V' }, { album: 'Hits', albumArtist: 'W' }, false],
      [{ album: 'Blue' }, { album: 'Green' }, false],
      [{ album: '' }, { album: '' }, false],
      [{ album: '  ' }, { album: ' ' }, false],
      [{}, {}, false],
      [{ album: 'Blue' }, null, false],
    ];
    // Untagged, the folder decides; a file added alone has none.
    cases.push(
      [{ path: 'Music/Live/1.flac' }, { path: 'Music/Live/2.flac' }, true],
      [{ path: 'Music/Live/1.flac' }, { path: 'Music/Live/CD2/1.flac' }, false],
      [{ path: '1.flac' }, { path: '2.flac' }, false],
      [{ album: 'Blue', path: 'Music/Live/1.flac' }, { path: 'Music/Live/2.flac' }, false],
    );
    for (const [a, b, same] of cases) assert.equal(sameAlbum(a, b), same, JSON.stringify([a, b]));
    const blue = { album: 'Blue', albumArtist: 'A' };
    const other = { album: 'Other', albumArtist: 'A' };
    assert.equal(playsWithinAlbum(null, blue, blue), true);
    assert.equal(playsWithinAlbum(blue, blue, undefined), true);
    assert.equal(playsWithinAlbum(other, blue, other), false);
  });
});

// A Worker stand-in that runs the Worker's source in a fresh context with
// nothing but a `self`, as a Blob URL worker would, and delivers messages
// asynchronously with structured cloning.
class SandboxWorker {
  constructor(source) {
    const scope = { postMessage: (data) => setImmediate(() => this.onmessage?.({ data: structuredClone(data) })) };
    vm.runInNewContext(source, { self: scope });
    this.scope = scope;
    this.terminated = false;
  }
  postMessage(data, transfer) {
    const copy = structuredClone(data, { transfer });
    setImmediate(() => this.scope.onmessage({ data: copy }));
  }
  terminate() {
    this.terminated = true;
  }
}

// An AudioBuffer stand-in over decoded channels.
const audioBuffer = (channels, sampleRate) => ({
  sampleRate,
  numberOfChannels: channels.length,
  length: channels[0].length,
  copyFromChannel: (target, c, offset) => target.set(channels[c].subarray(offset, offset + target.length)),
});

describe('measuring in the background', () => {
  const rate = 44100;
  const noise = () => decode(soxFixture('background', { rate, channels: 2, parts: [pink(3.3, 0.2)] }), 2);

  test('the Worker (its source alone) and the page meter measure as the meter does', async () => {
    const channels = noise();
    assert.ok(channels[0].length % CHUNK_FRAMES !== 0, 'the fixture ends in a partial chunk');
    const expected = measureLoudness(channels, rate);
    let made;
    const inWorker = workerMeter((url) => {
      assert.match(url, /^blob:/);
      made = new SandboxWorker(workerSource);
      return made;
    });
    for (const meter of [inWorker, pageMeter()]) {
      // Twice in a row: a second file on the same meter starts afresh.
      for (let round = 0; round < 2; round += 1) {
        const got = await measureBuffer(audioBuffer(channels, rate), meter);
        assert.deepEqual(got, expected);
      }
      meter.close();
    }
    assert.equal(made.terminated, true);
  });

  test('the Worker\'s source, taken from a minified bundle, still stands alone', async () => {
    const bundle = join(dir, 'bundle.mjs');
    await build({ entryPoints: ['assets/page/sound/loudness-worker.js'], bundle: true, minify: true, format: 'esm', outfile: bundle, logLevel: 'silent' });
    const bundled = await import(pathToFileURL(bundle).href);
    const channels = noise();
    const meter = workerMeter(() => new SandboxWorker(bundled.workerSource));
    assert.deepEqual(await measureBuffer(audioBuffer(channels, rate), meter), measureLoudness(channels, rate));
    meter.close();
  });

  test('a failure in the Worker rejects the measurement', async () => {
    const meter = workerMeter(() => new SandboxWorker(workerSource));
    // Started for two channels, then sent a chunk of one.
    await meter.start(rate, 2);
    await assert.rejects(meter.push([new Float32Array(5)]), /expected 2 channels/);
    meter.close();
  });
});

describe('the cache of measurements', () => {
  const file = { path: 'Music/a.flac', size: 1000, lastModified: 5 };

  test('a file is measured once; a changed or another file again; one measurement for two asks', async () => {
    const measured = [];
    const measure = async (f) => {
      measured.push(f.path);
      return { loudness: -14, peak: 0.9, extra: 'not kept' };
    };
    const map = new Map();
    const cache = createLoudnessCache(mapStore(map), measure);
    const [first, second] = await Promise.all([cache.loudnessOf(file), cache.loudnessOf({ ...file })]);
    assert.deepEqual(first, { loudness: -14, peak: 0.9 });
    assert.deepEqual(second, first);
    assert.equal(measured.length, 1);
    // A fresh cache over the same store (the next visit) measures nothing.
    assert.deepEqual(await createLoudnessCache(mapStore(map), measure).loudnessOf(file), first);
    assert.equal(measured.length, 1);
    for (const changed of [{ size: 1001 }, { lastModified: 6 }, { path: 'Music/b.flac' }]) {
      await cache.loudnessOf({ ...file, ...changed });
    }
    assert.equal(measured.length, 4);
    assert.equal(new Set([...map.keys()]).size, 4);
  });

  test('keys do not run into each other', () => {
    assert.notEqual(cacheKey({ path: 'a|1', size: 2, lastModified: 3 }), cacheKey({ path: 'a', size: 12, lastModified: 3 }));
  });

  test('a failing store or a stored value that is no measurement costs only the caching', async () => {
    let measures = 0;
    const measure = async () => {
      measures += 1;
      return { loudness: -9, peak: 0.7 };
    };
    const broken = { get: async () => { throw new Error('quota'); }, set: async () => { throw new Error('quota'); } };
    assert.deepEqual(await createLoudnessCache(broken, measure).loudnessOf(file), { loudness: -9, peak: 0.7 });
    const junk = new Map([[cacheKey(file), { loudness: 'loud' }]]);
    assert.deepEqual(await createLoudnessCache(mapStore(junk), measure).loudnessOf(file), { loudness: -9, peak: 0.7 });
    assert.equal(measures, 2);
  });

  test('a failed measurement is not kept and is tried again', async () => {
    let calls = 0;
    const cache = createLoudnessCache(mapStore(), async () => {
      calls += 1;
      if (calls === 1) throw new Error('undecodable');
      return { loudness: -20, peak: 0.5 };
    });
    await assert.rejects(cache.loudnessOf(file), /undecodable/);
    assert.deepEqual(await cache.loudnessOf(file), { loudness: -20, peak: 0.5 });
  });
});
