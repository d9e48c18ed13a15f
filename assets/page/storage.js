// Everything the page keeps in the browser, and every key and database it
// keeps it under. In local storage: the settings (settings.js says which),
// whether the six built-in tracks are put away, the play queue, the last entry
// and its position (resume.js) and the skin.
// In IndexedDB, three databases opened by the one opener here (openDatabase:
// a time limit, a blocked open or a newer page's upgrade give way): the
// remembered library (folders' and files' handles, the list's order) and the
// tag cache, whose records library/library-cache.js keeps, and the measured
// loudness, sound/loudness-cache.js's. Storage may be missing, disabled or
// full: then the page simply forgets, and nothing here throws.
import { loadLibrary, saveLibrary } from './library/library-cache.js';

export const SETTINGS_KEY = 'velloran-transport';
export const BUILTIN_HIDDEN_KEY = 'velloran-builtin-hidden';
export const QUEUE_KEY = 'velloran-queue';
export const RESUME_KEY = 'velloran-resume';
export const skinKey = (path) => 'mp3-skin:' + path;

// ---- IndexedDB: every database and the one opener ----

// The remembered library: one object store of values under fixed keys. Version
// 1 and its "folders" store and key are those earlier pages wrote; the files'
// handles and the order live beside them in the same store, so no upgrade is
// needed and a page of either age reads what the other wrote.
export const LIBRARY_DB = Object.freeze({ name: 'velloran-library', version: 1, store: 'folders' });

// The tag cache is a database of its own: it can be large, and is worth
// nothing beyond speed, so it never stands in the way of the library's data.
// One record per path: { path, size, lastModified, version, data }.
export const CACHE_DB = Object.freeze({ name: 'velloran-tag-cache', version: 1, store: 'files' });

// The measured loudness of each file (sound/loudness-cache.js): key → { loudness, peak }.
export const LOUDNESS_DB = Object.freeze({ name: 'velloran-loudness', version: 1, store: 'measured' });

const OPEN_TIMEOUT_MS = 3000; // past this the page goes on without storage

export function idbFactory(given) {
  if (given !== undefined) return given;
  try {
    return globalThis.indexedDB ?? null; // reading it may itself throw where storage is refused
  } catch {
    return null;
  }
}

// Opens a database, creating its store on first use; null when storage is
// missing, refused, blocked or does not answer in time.
export function openDatabase(factory, { name, version, store }, storeOptions) {
  if (!factory) return Promise.resolve(null);
  return new Promise((resolve) => {
    let settled = false;
    const settle = (db) => {
      if (settled) {
        db?.close();
        return;
      }
      settled = true;
      clearTimeout(timer);
      if (db) db.onversionchange = () => db.close(); // never block a newer page's upgrade
      resolve(db);
    };
    const timer = setTimeout(() => settle(null), OPEN_TIMEOUT_MS);
    let opening;
    try {
      opening = factory.open(name, version);
    } catch {
      settle(null);
      return;
    }
    opening.onupgradeneeded = () => {
      const db = opening.result;
      if (!db.objectStoreNames.contains(store)) db.createObjectStore(store, storeOptions);
    };
    opening.onsuccess = () => settle(opening.result);
    opening.onerror = (event) => {
      event.preventDefault?.(); // handled here: Firefox would report it as uncaught
      settle(null);
    };
    opening.onblocked = () => settle(null); // a late success is closed by settle
  });
}

// Runs action(store) in one transaction; resolves with what it returns once the
// transaction completes, or with fallback when anything goes wrong.
export function inTransaction(db, storeName, mode, action, fallback) {
  if (!db) return Promise.resolve(fallback);
  return new Promise((resolve) => {
    let tx;
    let result;
    try {
      tx = db.transaction(storeName, mode);
      result = action(tx.objectStore(storeName));
    } catch {
      // Closed by a newer page, the store gone, or a value that cannot be
      // cloned: nothing of this transaction is kept.
      try { tx?.abort(); } catch { /* not started, or already over */ }
      resolve(fallback);
      return;
    }
    tx.oncomplete = () => resolve(typeof result === 'function' ? result() : result);
    tx.onerror = (event) => event.preventDefault?.();
    tx.onabort = () => resolve(fallback);
  });
}

// ---- Local storage ----

export function readLocal(key) {
  try {
    return localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

export function writeLocal(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (e) {
    // not remembered
  }
}

export function readSettings() {
  try {
    const settings = JSON.parse(readLocal(SETTINGS_KEY));
    return settings && typeof settings === 'object' ? settings : {};
  } catch (e) {
    return {};
  }
}

export function writeSettings(settings) {
  writeLocal(SETTINGS_KEY, JSON.stringify(settings));
}

// The play queue, as its entries' lasting keys (an entry's id lasts one visit
// only): a list of strings, anything else read as none.
export function readQueue() {
  try {
    const keys = JSON.parse(readLocal(QUEUE_KEY));
    return Array.isArray(keys) ? keys.filter((key) => typeof key === 'string') : [];
  } catch (e) {
    return [];
  }
}

export function writeQueue(keys) {
  writeLocal(QUEUE_KEY, JSON.stringify(keys));
}

// The last entry and where it stood: { key, position, duration }, or null.
export function readResume() {
  try {
    const kept = JSON.parse(readLocal(RESUME_KEY));
    const number = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0);
    if (!kept || typeof kept.key !== 'string') return null;
    return { key: kept.key, position: number(kept.position), duration: number(kept.duration) };
  } catch (e) {
    return null;
  }
}

export function writeResume(kept) {
  writeLocal(RESUME_KEY, JSON.stringify(kept));
}

export function storedLibrary() {
  return loadLibrary();
}

// Each change reads what is stored and writes it back, so changes wait for
// each other: two at once would lose one.
let changing = Promise.resolve();
function change(action) {
  changing = changing.then(action, action);
  return changing;
}

// Adds handles to a remembered list (field "folders" or "files"), each once.
function rememberHandles(field, handles) {
  return change(async () => {
    try {
      const list = (await loadLibrary())[field];
      for (const handle of handles) {
        let known = false;
        for (const held of list) if (await held.isSameEntry(handle)) known = true;
        if (!known) list.push(handle);
      }
      await saveLibrary({ [field]: list });
    } catch (e) {
      // storage refused: they are simply not remembered
    }
  });
}

// A folder chosen anew is listed whole again: what was removed from it comes back.
export function rememberFolder(handle) {
  change(async () => {
    try {
      const { excluded } = await loadLibrary();
      const kept = excluded.filter((path) => !path.startsWith(handle.name + '/'));
      if (kept.length < excluded.length) await saveLibrary({ excluded: kept });
    } catch (e) {
      // storage refused
    }
  });
  return rememberHandles('folders', [handle]);
}
export const rememberFiles = (handles) => rememberHandles('files', handles);

// A file picked on its own, removed from the list: no longer listed next time.
export function forgetFile(handle) {
  return change(async () => {
    try {
      const { files } = await loadLibrary();
      const kept = [];
      for (const held of files) if (!(await held.isSameEntry(handle))) kept.push(held);
      if (kept.length < files.length) await saveLibrary({ files: kept });
    } catch (e) {
      // storage refused: it comes back next time
    }
  });
}

// A file of a remembered folder removed from the list (path: the folder's
// name, then the file's path in it): kept out of the folder when it is listed
// again, until the folder is chosen anew or the library cleared. Paths of
// folders not remembered are not kept.
export function excludeFromFolder(path) {
  const slash = path.indexOf('/');
  if (slash <= 0) return Promise.resolve(); // a file added on its own
  const folder = path.slice(0, slash);
  return change(async () => {
    try {
      const { folders, excluded } = await loadLibrary();
      if (!folders.some((held) => held.name === folder) || excluded.includes(path)) return;
      await saveLibrary({ excluded: [...excluded, path] });
    } catch (e) {
      // storage refused: it comes back next time
    }
  });
}

// The added entries' paths in the list's order. Paths remembered before and
// absent now (a folder still waiting for its permission) keep their places
// after the present ones, so that a partial list does not wipe them out.
export function rememberOrder(paths) {
  return change(async () => {
    const { order } = await loadLibrary();
    const present = new Set(paths);
    await saveLibrary({ order: [...paths, ...order.filter((path) => !present.has(path))] });
  });
}

export function forgetLibrary() {
  return change(() => saveLibrary({ folders: null, files: null, order: null, excluded: null }));
}
