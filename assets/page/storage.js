// Everything the page keeps in the browser, and every key it keeps it under:
// the transport's settings, the skin, the play queue and whether the six
// built-in tracks are put away in local storage; the remembered library (folders' and files'
// handles, the list's order) in IndexedDB, through library-cache.js, which
// names its database and keys. Storage may be missing, disabled or full:
// then the page simply forgets, and nothing here throws.
import { loadLibrary, saveLibrary } from './library/library-cache.js';

export const SETTINGS_KEY = 'velloran-transport';
export const BUILTIN_HIDDEN_KEY = 'velloran-builtin-hidden';
export const QUEUE_KEY = 'velloran-queue';
export const skinKey = (path) => 'mp3-skin:' + path;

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

export const rememberFolder = (handle) => rememberHandles('folders', [handle]);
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
  return change(() => saveLibrary({ folders: null, files: null, order: null }));
}
