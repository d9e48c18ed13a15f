// The measured loudness of the listener's files, kept so that a file is
// measured once: keyed by its path, size and time of last change, so an
// edited or replaced file is measured again. The store behind it is the
// page's IndexedDB (indexedDbStore, through storage.js's one opener) or, for
// a session or a test, a Map.
import { LOUDNESS_DB, idbFactory, openDatabase } from '../storage.js';

export const LOUDNESS_DATABASE = LOUDNESS_DB.name;
export const LOUDNESS_STORE = LOUDNESS_DB.store;

export function cacheKey({ path, size, lastModified }) {
  return JSON.stringify([String(path), Number(size), Number(lastModified)]);
}

const isMeasurement = (value) =>
  value != null && typeof value.loudness === 'number' && !Number.isNaN(value.loudness) &&
  typeof value.peak === 'number' && value.peak >= 0;

// store: { get(key) → value or undefined, set(key, value) }, either may be
// async. measure(file) → { loudness, peak }. loudnessOf(file) gives the
// stored value or measures, stores and gives it; two asks for one file while
// it is measured share the one measurement. A store that fails (private mode,
// quota) costs the caching, never the measurement.
export function createLoudnessCache(store, measure) {
  const pending = new Map();

  async function lookUp(key) {
    try {
      const value = await store.get(key);
      return isMeasurement(value) ? value : undefined;
    } catch {
      return undefined;
    }
  }

  async function measureAndKeep(file, key) {
    const stored = await lookUp(key);
    if (stored) return stored;
    const measured = await measure(file);
    const value = { loudness: measured.loudness, peak: measured.peak };
    try {
      await store.set(key, value);
    } catch {
      // Not kept: measured again next time.
    }
    return value;
  }

  function loudnessOf(file) {
    const key = cacheKey(file);
    if (!pending.has(key)) {
      const job = measureAndKeep(file, key).finally(() => pending.delete(key));
      pending.set(key, job);
    }
    return pending.get(key);
  }

  return { loudnessOf };
}

export function mapStore(map = new Map()) {
  return { get: (key) => map.get(key), set: (key, value) => void map.set(key, value) };
}

// The store in the browser's IndexedDB: one object store of key → { loudness, peak }.
// -Infinity (a silent file) survives IndexedDB's structured clone. Where the
// database cannot be opened (refused, blocked, no answer in time) nothing is
// kept: reads find nothing and writes fail, which the cache above forgives.
export function indexedDbStore(factory) {
  let opened = null;
  const database = () => (opened ||= openDatabase(idbFactory(factory), LOUDNESS_DB));
  const run = async (mode, act) => {
    const db = await database();
    if (!db) {
      if (mode === 'readonly') return undefined;
      throw new Error('not kept');
    }
    return new Promise((resolve, reject) => {
      const request = act(db.transaction(LOUDNESS_STORE, mode).objectStore(LOUDNESS_STORE));
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
    });
  };
  return {
    get: (key) => run('readonly', (store) => store.get(key)),
    set: (key, value) => run('readwrite', (store) => store.put(value, key)),
  };
}
