// Levelling: the gain each added entry plays at, so that tracks reach the
// speakers at one loudness. The tags' ReplayGain (album gain while the entry
// plays among its album, track gain otherwise), else the file's loudness
// measured in the background once and kept per file; never above what its
// peak allows. The setting is the store's `levelling`; the six built-in tracks
// play at their own level. Served entries bring the index's ReplayGain.
import { store } from '../store.js';
import { chooseGain, playsWithinAlbum } from './loudness.js';
import { measureFile } from './loudness-worker.js';
import { createLoudnessCache, indexedDbStore, mapStore } from './loudness-cache.js';
import { MAX_BYTES, MAX_SECONDS } from './gapless-player.js';

const measured = new Map(); // entry id → { loudness, peak }
const measuring = new Map(); // entry id → the promise of its measurement
let cache = null;
let queue = Promise.resolve(); // one file decoded and measured at a time

function loudnessCache() {
  if (!cache) {
    const kept = globalThis.indexedDB ? indexedDbStore() : mapStore();
    cache = createLoudnessCache(kept, ({ file }) => measureFile(file));
  }
  return cache;
}

const finite = (value) => typeof value === 'number' && Number.isFinite(value);
const hasTagGain = (replayGain) => Boolean(replayGain) && (finite(replayGain.trackGain) || finite(replayGain.albumGain));

// The linear gain of entry between previous and next in the play order.
export function gainOf(entry, previous, next) {
  if (!entry || entry.kind === 'track') return 1;
  return chooseGain({
    replayGain: entry.replayGain,
    measured: measured.get(entry.id),
    withinAlbum: playsWithinAlbum(previous, entry, next),
    enabled: store.get().levelling,
  }).gain;
}

// Whether the entry's loudness must be measured before its gain is known: its
// tags are read and hold no gain, and it has not been measured yet.
export const wantsMeasuring = (entry) =>
  Boolean(entry) && entry.kind !== 'track' && entry.tagged === true && !hasTagGain(entry.replayGain) &&
  !measured.has(entry.id) && store.get().levelling;

// Measures the entry's file in the background, after any measurement before it;
// resolves true once its loudness is known, false where it will not be (the
// file is longer than a whole decode allows, or cannot be decoded).
export function measure(entry, file) {
  if (!wantsMeasuring(entry)) return Promise.resolve(measured.has(entry?.id));
  if (file.size > MAX_BYTES || entry.duration > MAX_SECONDS) return Promise.resolve(false);
  if (measuring.has(entry.id)) return measuring.get(entry.id);
  const job = queue.then(async () => {
    if (measured.has(entry.id)) return true;
    try {
      // A served entry's is kept by its address, size and the index's version of it.
      const key = { path: entry.url ?? entry.path, size: file.size, lastModified: file.lastModified };
      const value = await loudnessCache().loudnessOf({ ...key, file });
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
