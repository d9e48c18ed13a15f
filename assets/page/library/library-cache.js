// What the page keeps in IndexedDB between visits for the listener's library:
// - the tags and lengths read from each file, so that a remembered folder is
//   listed with its titles at once instead of reading every file again;
// - the handles of the remembered folders and of the files added one by one
//   (FileSystemHandles are stored as they are: IndexedDB clones them), and the
//   list's order after the listener moved entries.
// Storage may be missing, refused or blocked (private windows, a full disk, an
// old tab holding the database): then nothing is kept and nothing fails; reads
// find nothing and writes are dropped.

// The databases' names, versions and stores, and the one opener with its time
// limit and its handling of a blocked or changed version, are storage.js's.
// The remembered library is one object store of values under fixed keys: the
// folders' handles (the key earlier pages wrote), the files' handles, the
// order and the paths removed from remembered folders (excluded) live side by
// side, so no upgrade is needed and a page of either age reads what the other
// wrote.
import { CACHE_DB, LIBRARY_DB, idbFactory, inTransaction, openDatabase } from '../storage.js';

export { CACHE_DB, LIBRARY_DB };
export const LIBRARY_KEYS = Object.freeze({ folders: 'folders', files: 'files', order: 'order', excluded: 'excluded' });

const BATCH_SIZE = 500; // records written in one transaction
const WRITE_DELAY_MS = 1000; // how long a smaller batch waits for more
// Beyond this many files one read takes the whole range of their paths with
// getAll instead of one get each: one request instead of thousands.
const RANGE_READ_FROM = 200;

// ---- The tag cache ----

// version: the tag reader's version. Records written by another version are
// not found, and are replaced as their files are read again.
// Resolves with { read(files), write(file, data), flush(), close(), stored }:
// - read([{ path, size, lastModified }]) resolves with a Map from path to the
//   data stored for that path, for the files whose size, modification time and
//   version all match; all of them in one transaction.
// - lookUp([path]) resolves with a Map from path to { size, lastModified,
//   data } of this version, to be matched by fresh() once the files' sizes and
//   times are known: the read need not wait for them.
// - write({ path, size, lastModified }, data) keeps data (any structured-
//   cloneable value: tags and length) for the file; writes are gathered and
//   stored in batches.
// - flush() stores what is gathered now; resolves true once stored, false when
//   dropped. A batch whose transaction fails is gathered again, once, for the
//   next flush; the page going away flushes too. close() flushes and lets the
//   database go.
// - forgetGone(roots, kept) drops the records under the folders named roots
//   whose paths are not in the Set kept.
// - stored: whether records are being kept at all (false without storage).
// One record per path, not per path, size and time: a changed file replaces its
// old record instead of leaving it behind.
export async function openTagCache({ version, indexedDB } = {}) {
  let db = await openDatabase(idbFactory(indexedDB), CACHE_DB, { keyPath: 'path' });
  let pending = new Map(); // path → record, not yet stored
  let timer = null;
  const retried = new WeakSet(); // records whose batch failed once already
  const inFlight = new Set(); // the batches' transactions not yet over
  globalThis.addEventListener?.('pagehide', () => flush());

  async function lookUp(paths) {
    const found = new Map();
    const ours = (record) => record?.version === version;
    const wanted = paths.filter((path) => {
      const record = pending.get(path);
      if (ours(record)) found.set(path, record);
      return !found.has(path);
    });
    if (!wanted.length || !db) return found;
    const stored = await inTransaction(db, CACHE_DB.store, 'readonly', (store) => readRecords(store, wanted), null);
    for (const path of wanted) {
      const record = stored?.get(path);
      if (ours(record)) found.set(path, record);
    }
    return found;
  }

  async function read(files) {
    const records = await lookUp(files.map((file) => file.path));
    const found = new Map();
    for (const file of files) {
      const record = records.get(file.path);
      if (fresh(record, file)) found.set(file.path, record.data);
    }
    return found;
  }

  function write(file, data) {
    pending.set(file.path, {
      path: file.path, size: file.size, lastModified: file.lastModified, version, data,
    });
    if (pending.size >= BATCH_SIZE) flush();
    else timer ??= setTimeout(flush, WRITE_DELAY_MS);
  }

  function flush() {
    clearTimeout(timer);
    timer = null;
    const batch = [...pending.values()];
    pending = new Map();
    if (!batch.length || !db) return Promise.resolve(false);
    const storing = inTransaction(db, CACHE_DB.store, 'readwrite', (store) => {
      for (const record of batch) {
        try {
          store.put(record);
        } catch {
          // data that cannot be cloned: that file is simply read again next time
        }
      }
      return true;
    }, false).then((stored) => {
      inFlight.delete(storing);
      if (!stored) regather(batch);
      return stored;
    });
    inFlight.add(storing);
    return storing;
  }

  // A failed batch's records wait for the next flush, but for those written
  // anew meanwhile and those that failed before.
  function regather(batch) {
    let again = 0;
    for (const record of batch) {
      if (retried.has(record) || pending.has(record.path)) continue;
      retried.add(record);
      pending.set(record.path, record);
      again++;
    }
    if (again && db) timer ??= setTimeout(flush, WRITE_DELAY_MS);
  }

  // Forgets the records under each folder name of roots ("Music" holds
  // "Music/...") whose paths kept (a Set) lacks: files gone from a folder
  // listed whole, which would otherwise stay in the cache for ever. Resolves
  // with how many were forgotten.
  async function forgetGone(roots, kept) {
    await flush();
    if (!db || !roots.length) return 0;
    let gone = 0;
    return inTransaction(db, CACHE_DB.store, 'readwrite', (store) => {
      for (const root of roots) {
        // '0' follows '/': the range holds exactly the paths that begin with root + '/'.
        store.getAllKeys(IDBKeyRange.bound(root + '/', root + '0', false, true)).onsuccess = (event) => {
          for (const path of event.target.result) {
            if (kept.has(path)) continue;
            store.delete(path);
            gone++;
          }
        };
      }
      return () => gone;
    }, 0);
  }

  // Waits for every batch on its way too, not only the last one gathered: one
  // that the timer sent off is still being stored, and a page that goes away
  // right after close() would lose it.
  async function close() {
    do {
      await flush();
      while (inFlight.size) await Promise.all(inFlight);
    } while (pending.size && db); // a batch that failed is gathered again, once
    db?.close();
    db = null;
  }

  return { read, lookUp, write, flush, forgetGone, close, get stored() { return Boolean(db); } };
}

// Whether a record looked up (lookUp) was made from the file as it is now.
export function fresh(record, file) {
  return Boolean(record) && record.size === file.size && record.lastModified === file.lastModified;
}

// Issues the requests; returns a function that gives the Map of records (by
// path) once the transaction is complete.
function readRecords(store, paths) {
  const records = new Map();
  if (paths.length < RANGE_READ_FROM) {
    for (const path of paths) {
      store.get(path).onsuccess = (event) => {
        if (event.target.result) records.set(path, event.target.result);
      };
    }
    return () => records;
  }
  // IndexedDB orders string keys by their code units, as < does.
  let low = paths[0];
  let high = low;
  for (const path of paths) {
    if (path < low) low = path;
    if (path > high) high = path;
  }
  const wanted = new Set(paths);
  store.getAll(IDBKeyRange.bound(low, high)).onsuccess = (event) => {
    for (const record of event.target.result) if (wanted.has(record.path)) records.set(record.path, record);
  };
  return () => records;
}

// ---- The remembered library ----

// Resolves with { folders, files, order, excluded }: the folders' handles, the
// handles of the files added one by one, in the order they were added, the
// list's remembered order (the entries' stable keys, see applyOrder in
// reorder.js) and the paths of the files removed from remembered folders;
// empty lists when nothing is stored or storage is unavailable.
export async function loadLibrary({ indexedDB } = {}) {
  const db = await openDatabase(idbFactory(indexedDB), LIBRARY_DB);
  const values = {};
  const empty = { folders: [], files: [], order: [], excluded: [] };
  const ok = await inTransaction(db, LIBRARY_DB.store, 'readonly', (store) => {
    for (const [field, key] of Object.entries(LIBRARY_KEYS)) {
      store.get(key).onsuccess = (event) => { values[field] = event.target.result; };
    }
    return true;
  }, false);
  db?.close();
  if (!ok) return empty;
  for (const field of Object.keys(empty)) {
    if (Array.isArray(values[field])) empty[field] = values[field];
  }
  return empty;
}

// Stores the fields given ({ folders?, files?, order?, excluded? }, each a list) in one
// transaction; a field set to null is forgotten, one left out is kept as it
// is. Resolves true once stored, false when storage refused it.
export async function saveLibrary(changes, { indexedDB } = {}) {
  const db = await openDatabase(idbFactory(indexedDB), LIBRARY_DB);
  const ok = await inTransaction(db, LIBRARY_DB.store, 'readwrite', (store) => {
    for (const [field, key] of Object.entries(LIBRARY_KEYS)) {
      if (!(field in changes)) continue;
      if (changes[field] === null) store.delete(key);
      else store.put(changes[field], key);
    }
    return true;
  }, false);
  db?.close();
  return ok;
}
