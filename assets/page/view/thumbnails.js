// Small album covers for the library's grid: each made once from its cover
// (decoded straight to thumbnail size, drawn on a small canvas and kept as a
// JPEG blob) and kept by the key it is asked for by (where its picture comes
// from), so that scrolling back shows it at once. Only the covers asked for are made, a few at a time, newest asks
// first: the grid asks for those near its view. The cache holds the most
// recently used ones; an address it drops is released.
import { fileOf } from '../library/entries.js';
import { readCover } from '../formats/tags.js';
import { withinBudget } from './cover.js';

export const THUMB_SIZE = 192; // pixels a side: the grid's cells at twice their size
const AT_ONCE = 4;
const KEEP = 3000;

const made = new Map(); // key → object address, or null for an album without a cover; in use order
const waiting = new Map(); // key → { load, listeners }, the latest asked last
let working = 0;

// The cover's picture as a blob: an address (served), or an entry of the
// listener's (its folder's cover image, else its embedded picture).
async function coverBlob(cover) {
  if (!cover) return null;
  if (typeof cover === 'string') {
    const response = await fetch(cover);
    return response.ok ? response.blob() : null;
  }
  if (cover.cover) {
    try {
      return await fileOf(cover.cover);
    } catch (e) {
      // gone: try the file's own picture
    }
  }
  if (cover.kind !== 'file') return null;
  return readCover(await fileOf(cover), cover.tagged ? cover : undefined);
}

export async function thumbnailOf(blob) {
  const bitmap = await createImageBitmap(blob, { resizeWidth: THUMB_SIZE, resizeHeight: THUMB_SIZE, resizeQuality: 'medium' });
  const canvas = new OffscreenCanvas(THUMB_SIZE, THUMB_SIZE);
  canvas.getContext('2d').drawImage(bitmap, 0, 0);
  bitmap.close();
  return canvas.convertToBlob({ type: 'image/jpeg', quality: 0.82 });
}

function remember(key, url) {
  made.set(key, url);
  while (made.size > KEEP) {
    const [oldest, address] = made.entries().next().value;
    made.delete(oldest);
    if (address) URL.revokeObjectURL(address);
  }
}

// The thumbnail's address if made (null: the album has none), else undefined.
export function madeThumbnail(key) {
  if (!made.has(key)) return undefined;
  const url = made.get(key);
  made.delete(key); // used now: last to go
  made.set(key, url);
  return url;
}

// Asks for the album's thumbnail; listener(address or null) hears once it is
// made. Asking again for a key still waiting moves it to the front.
export function askThumbnail(key, cover, listener) {
  const known = madeThumbnail(key);
  if (known !== undefined) return listener(known);
  const ask = waiting.get(key) ?? { cover, listeners: new Set() };
  ask.listeners.add(listener);
  waiting.delete(key);
  waiting.set(key, ask);
  pump();
}

// The grid no longer shows the album: its listener goes, and the making too
// unless another asked.
export function dropAsk(key, listener) {
  const ask = waiting.get(key);
  if (!ask) return;
  ask.listeners.delete(listener);
  if (!ask.listeners.size) waiting.delete(key);
}

function pump() {
  while (working < AT_ONCE && waiting.size) {
    const key = [...waiting.keys()].at(-1);
    const ask = waiting.get(key);
    waiting.delete(key);
    working++;
    // A picture too large to decode (by its header, as the art box judges) gets no thumbnail.
    const making = coverBlob(ask.cover).then(async (blob) => (blob && (await withinBudget(blob)) ? thumbnailOf(blob) : null));
    making.catch(() => null).then((thumb) => {
      working--;
      const url = thumb ? URL.createObjectURL(thumb) : null;
      remember(key, url);
      for (const listener of ask.listeners) listener(url);
      const later = waiting.get(key); // asked again while made
      if (later) {
        waiting.delete(key);
        for (const listener of later.listeners) listener(url);
      }
      pump();
    });
  }
}
