// Levelling: the gain each added entry plays at, so that tracks reach the
// speakers at one loudness. An album played in order (same album and album
// artist, or, untagged, the same folder; shuffle plays track by track) plays at
// one gain: its ReplayGain album gain, else one measurement over all its
// tracks. Otherwise the track gain of the tags, else the file's loudness
// measured (EBU R128) in the background once and kept per file, which also
// outranks the gain in LAME's header; never above what the peak allows. A file
// starts at its gain: where that is still being measured, the start waits for
// it a moment (MEASURE_WAIT_MS), else starts at its album's known gain or a
// cautious one, and a gain known only later may lower it but never raises it
// while it plays. The setting is the store's `levelling`; the six built-in
// tracks play at their own level; served entries bring the index's ReplayGain.
import { store } from '../store.js';
import { albumLoudness, chooseGain, playsWithinAlbum, sameAlbum } from './loudness.js';
import { backgroundMeter, measureFile, pushBuffer } from './loudness-worker.js';
import { createLoudnessCache, indexedDbStore, mapStore } from './loudness-cache.js';
import { fileOf } from '../library/entries.js';
import { MAX_BYTES, MAX_SECONDS, PART_BYTES, PIECE_FRAMES } from './gapless-player.js';

export const MEASURE_WAIT_MS = 1500;
// Where nothing is known yet: about where a loud modern master lands (-8 LUFS).
export const CAUTIOUS_GAIN = 10 ** (-10 / 20);

const measured = new Map(); // entry id → { loudness, peak }
const measuring = new Map(); // entry id → the promise of its measurement
const taps = new Map(); // entry id → the promise of what the gapless player's decode measures
let cache = null;
let queue = Promise.resolve(); // one file decoded and measured at a time

// A file the gapless player decodes is measured from that decode (tapFor); any
// other is decoded for the measurement alone.
function loudnessCache() {
  if (!cache) {
    const kept = globalThis.indexedDB ? indexedDbStore() : mapStore();
    cache = createLoudnessCache(kept, ({ file, id }) => {
      const tapped = taps.get(id);
      if (!tapped) return measureFile(file, { maxSeconds: MAX_SECONDS, partBytes: PART_BYTES, pieceFrames: PIECE_FRAMES });
      taps.delete(id);
      return tapped;
    });
  }
  return cache;
}

// What the gapless player is given while it decodes entry's file, so that the
// file is not decoded a second time to be measured (two decodes at once held
// twice the memory): each decoded buffer goes to a background meter, and add()
// resolves once the buffer is measured (it never rejects: a failure shows in
// the result), so that the player decodes no further ahead of the meter than
// it chooses. null where no measurement is wanted.
export function tapFor(entry) {
  if (!wantsMeasuring(entry) || taps.has(entry.id)) return null;
  const meter = backgroundMeter();
  let started = false;
  let chain = Promise.resolve();
  let settle;
  const result = new Promise((resolve, reject) => { settle = { resolve, reject }; });
  result.catch(() => {});
  // Kept until the measurement takes it (loudnessCache), which may be after the decode ended.
  taps.set(entry.id, result);
  return {
    add(buffer) {
      chain = chain.then(async () => {
        if (!started) await meter.start(buffer.sampleRate, buffer.numberOfChannels);
        started = true;
        await pushBuffer(buffer, meter);
      });
      return chain.then(() => {}, () => {});
    },
    done(ok) {
      chain.then(async () => {
        if (!ok || !started) throw new Error('not decoded');
        settle.resolve(await meter.end());
      }).catch((error) => settle.reject(error)).finally(() => meter.close());
    },
  };
}

const finite = (value) => typeof value === 'number' && Number.isFinite(value);
const tagGain = (entry) => !entry.gainFromLame && Boolean(entry.replayGain) &&
  (finite(entry.replayGain.trackGain) || finite(entry.replayGain.albumGain));
// What levelling plays at one loudness: the listener's own files and the served collection's.
const isFile = (entry) => Boolean(entry) && entry.kind !== 'track' && !entry.missing;

// The added entries of entry's album, entry among them.
function albumOf(entry) {
  return store.get().entries.filter((other) => isFile(other) && (other.id === entry.id || sameAlbum(entry, other)));
}

const withinAlbum = (entry, previous, next) => !store.get().shuffle && playsWithinAlbum(previous, entry, next);

// One measurement over the album, once each of its tracks is measured.
function albumMeasurement(entry) {
  const tracks = albumOf(entry).map((track) => ({ ...measured.get(track.id), seconds: track.duration }));
  return tracks.every((track) => track.loudness !== undefined) ? albumLoudness(tracks) : undefined;
}

function choice(entry, previous, next) {
  const within = withinAlbum(entry, previous, next);
  return chooseGain({
    replayGain: entry.replayGain,
    gainFromLame: entry.gainFromLame,
    measured: measured.get(entry.id),
    albumMeasured: within ? albumMeasurement(entry) : undefined,
    withinAlbum: within,
    enabled: store.get().levelling,
  });
}

// Whether what decides the entry's gain is still to be measured: its own file,
// or, within an album without ReplayGain, another of the album's.
export function waitsForMeasuring(entry, previous, next) {
  if (wantsMeasuring(entry)) return true;
  if (!withinAlbum(entry, previous, next) || !store.get().levelling) return false;
  if (tagGain(entry) && finite(entry.replayGain.albumGain)) return false;
  return albumOf(entry).some(wantsMeasuring);
}

// The linear gain of entry between previous and next in the play order. While
// it waits for a measurement: its album's gain so far, or a cautious one.
export function gainOf(entry, previous, next) {
  if (!entry || entry.kind === 'track') return 1;
  const chosen = choice(entry, previous, next);
  if (!waitsForMeasuring(entry, previous, next)) return chosen.gain;
  if (chosen.source !== 'none' && chosen.source !== 'measured') return chosen.gain;
  const known = albumOf(entry).filter((track) => measured.has(track.id) || tagGain(track))
    .map((track) => choice(track, null, null)).filter((c) => c.source !== 'none');
  return known.length ? Math.min(...known.map((c) => c.gain)) : CAUTIOUS_GAIN;
}

// The gain a playing entry moves to once more is known: lower at once (on the
// player's short ramp), never higher while it sounds; a change of the setting
// itself applies either way.
export const gainWhilePlaying = (now, chosen, settingChanged) => (settingChanged ? chosen : Math.min(now, chosen));

// Whether the entry's loudness must be measured before its gain is known: its
// tags are read and hold no gain (or only LAME's), and it has not been measured yet.
export const wantsMeasuring = (entry) =>
  isFile(entry) && entry.tagged === true && !tagGain(entry) && !measured.has(entry.id) && store.get().levelling;

// Measures the entry's file in the background, after any measurement before it;
// resolves true once its loudness is known, false where it will not be (the
// file is longer than a whole decode allows, or cannot be decoded). Within an
// album without ReplayGain, the album's other tracks are measured after it.
export function measure(entry, file, previous, next) {
  const album = previous !== undefined && withinAlbum(entry, previous, next) ? albumOf(entry) : [];
  const jobs = [measureOne(entry, file)];
  for (const track of album) if (track.id !== entry.id && wantsMeasuring(track)) jobs.push(measureOne(track));
  return Promise.all(jobs).then((known) => known.some(Boolean));
}

function measureOne(entry, file) {
  if (!wantsMeasuring(entry)) return Promise.resolve(measured.has(entry?.id));
  if (measuring.has(entry.id)) return measuring.get(entry.id);
  const job = queue.then(async () => {
    if (measured.has(entry.id)) return true;
    try {
      const opened = file ?? (await fileOf(entry));
      if (opened.size > MAX_BYTES || entry.duration > MAX_SECONDS) return false;
      // A served entry's is kept by its address, size and the index's version of it.
      const value = await loudnessCache().loudnessOf({ path: entry.url ?? entry.path, size: opened.size,
        lastModified: opened.lastModified, file: opened, id: entry.id });
      measured.set(entry.id, value);
      return true;
    } catch (e) {
      return false;
    }
  });
  queue = job;
  measuring.set(entry.id, job);
  job.then((known) => {
    // A file that cannot be measured is not tried again and again.
    if (!known) measured.set(entry.id, { loudness: NaN, peak: NaN });
    measuring.delete(entry.id);
  });
  return job;
}

// The gain entry starts at: at once where it is known, else once the
// measurements it waits for are done, or after MEASURE_WAIT_MS at what is
// known by then.
export function startingGain(entry, file, previous, next) {
  if (!waitsForMeasuring(entry, previous, next)) return Promise.resolve(gainOf(entry, previous, next));
  const jobs = [measure(entry, file, previous, next)];
  const waited = new Promise((resolve) => setTimeout(resolve, MEASURE_WAIT_MS));
  return Promise.race([Promise.all(jobs), waited]).then(() => gainOf(entry, previous, next));
}
