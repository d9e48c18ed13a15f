// Everything the page keeps in the browser, and every key it keeps it under:
// the transport's settings and the skin in local storage, the remembered
// folders' handles in IndexedDB. Storage may be missing, disabled or full:
// then the page simply forgets, and nothing here throws.

export const SETTINGS_KEY = 'velloran-transport';
export const skinKey = (path) => 'mp3-skin:' + path;
const DB_NAME = 'velloran-library';
const DB_STORE = 'folders';
const FOLDERS_KEY = 'folders';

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

function withStore(mode, action) {
  return new Promise((resolve, reject) => {
    const opening = indexedDB.open(DB_NAME, 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore(DB_STORE);
    opening.onerror = () => reject(opening.error);
    opening.onsuccess = () => {
      const db = opening.result;
      const tx = db.transaction(DB_STORE, mode);
      const request = action(tx.objectStore(DB_STORE));
      tx.oncomplete = () => {
        db.close();
        resolve(request.result);
      };
      tx.onerror = tx.onabort = () => {
        db.close();
        reject(tx.error);
      };
    };
  });
}

export async function storedFolders() {
  return (await withStore('readonly', (store) => store.get(FOLDERS_KEY))) || [];
}

export async function rememberFolder(handle) {
  try {
    const list = await storedFolders();
    for (const known of list) if (await known.isSameEntry(handle)) return;
    list.push(handle);
    await withStore('readwrite', (store) => store.put(list, FOLDERS_KEY));
  } catch (e) {
    // storage refused: the folder is simply not remembered
  }
}

export function forgetFolders() {
  if (!window.indexedDB) return;
  withStore('readwrite', (store) => store.delete(FOLDERS_KEY)).catch(() => {});
}
