// The playlist's records, held in the store: the six built-in tracks from the
// markup and the files the listener adds, and the background work that fills
// the added ones in (tags from the tag cache, else a few files at a time, then
// lengths the tags lacked), the order of each add once its tags are known, and
// moves of added entries.
//
// A record (replaced whole on every change):
//   id        "track:" + file name for the six, "file:" + a number for added
//             ones, "served:" + the index's id for the served collection's
//   kind      "track" (played from the server), "served" (the collection the
//             program serves, collection.js) or "file" (from the listener's disk)
//   fileName  the file's name; src the address of a track; url a served
//             entry's audio, cover its picture's address (or null)
//   path      an added file's path from the folder it came with (its name alone otherwise)
//   file | handle   the added file itself, or something whose getFile() opens it
//   cover     the folder's cover image ({ file } or { handle }), or null
//   title, artist, album, albumArtist, track, disc, year, replayGain   from the tags
//   tagged    true once an added file's tags have been read
//   duration  seconds, 0 while unknown; bad  true once it proved unplayable
//   missing   true for a playlist's entry that is not among the added files
//             (no file, never played)
// The six come first, then the served entries, then the added files.
import { store } from '../store.js';
import { TAG_READER_VERSION, readTags } from '../formats/tags.js';
import { fresh, openTagCache } from './library-cache.js';
import { albumOrder } from './album-order.js';
import { applyOrder, moveEntry } from './reorder.js';
import { isAudioName } from './folders.js';

const TAG_READERS = 4; // files whose tags are read at once
const DURATION_PROBES = 3; // files whose length is asked of the browser at once
const PROBE_TIMEOUT_MS = 15000;
const FLUSH_MS = 40; // tag results are written to the store in batches this often

let addedCount = 0;
let byId = new Map();
let indexed = null; // the entries array byId was built from
const tagQueue = [];
const durationQueue = [];
let tagReaders = 0;
let durationProbes = 0;
const pending = new Map(); // id → patch waiting for the next batch
let flushTimer = null;
let tagCache = null; // opened on the first add
const cacheKeys = new Map(); // id → { path, size, lastModified } of a file whose tags are not yet cached
// Adds whose order waits for their tags: { ids, waiting (ids of the reads to come), keepUntagged }.
let ordering = [];
let onOrdered = () => {};

export const fileName = (path) => path.slice(path.lastIndexOf('/') + 1);
const withoutExtension = (name) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
};

// byId holds each id's place in the entries it was built from; a place that
// still holds that id holds its record, so changes that replace records in
// their places (tag results, a served collection's new titles) cost no
// rebuild, which with 100,000 entries took 16 ms a change.
export function entryById(id) {
  const { entries } = store.get();
  const at = byId.get(id);
  if (at !== undefined && entries[at]?.id === id) return entries[at];
  if (indexed === entries) return null;
  byId = new Map(entries.map((record, i) => [record.id, i]));
  indexed = entries;
  const found = byId.get(id);
  return found === undefined ? null : entries[found];
}

// The ids of the play order: every entry but missing ones, and the six
// built-in tracks only while they are not put away. Worked out once for each
// list (callers do not change it).
let order = { entries: null, builtinHidden: null, ids: [] };
export function ids() {
  const { entries, builtinHidden } = store.get();
  if (order.builtinHidden === builtinHidden && samePlaces(entries, order.entries)) {
    order = { ...order, entries };
  } else if (order.entries !== entries || order.builtinHidden !== builtinHidden) {
    const list = entries.filter((record) => !record.missing && !(builtinHidden && record.kind === 'track'))
      .map((record) => record.id);
    order = { entries, builtinHidden, ids: list };
  }
  return order.ids;
}

// Whether a new list holds the same entries in their places, none newly missing.
function samePlaces(entries, old) {
  if (!old || entries.length !== old.length) return false;
  for (let i = 0; i < entries.length; i++) {
    const [now, was] = [entries[i], old[i]];
    if (now !== was && (now.id !== was.id || now.missing !== was.missing)) return false;
  }
  return true;
}

// Whether two lists hold the same ids in the same order.
export function sameIds(a, b) {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

const EMPTY = { album: '', albumArtist: '', track: null, disc: null, year: null, replayGain: null, duration: 0 };

// The six tracks, as the markup lists them: file name, address and title.
export function trackRecord({ fileName: name, src, title }) {
  return Object.freeze({ ...EMPTY, id: 'track:' + name, kind: 'track', fileName: name, src, path: name,
    title, artist: '', cover: null, bad: false });
}

// A playlist's entry may bring its title, artist and length (#EXTINF), shown
// until the tags are read; a file found in the tag cache (cacheLookup) brings
// its tags.
function fileRecord(found) {
  const name = fileName(found.path);
  return Object.freeze({
    ...EMPTY, id: 'file:' + ++addedCount, kind: 'file', fileName: name, path: found.path,
    file: found.file ?? null, handle: found.handle ?? null, cover: found.cover ?? null,
    title: found.title || withoutExtension(name), artist: found.artist || '', bad: false,
    duration: found.duration > 0 ? found.duration : 0, missing: Boolean(found.missing),
    ...found.cached?.data,
  });
}

const openCache = () => (tagCache ??= openTagCache({ version: TAG_READER_VERSION }));

// A file's key in the tag cache, or null when it cannot be opened.
const keyOf = (found) => fileOf(found).then(
  (file) => ({ path: found.path, size: file.size, lastModified: file.lastModified }), () => null);

// Looks files up in the tag cache before they join the list, so that their
// rows are made with their titles: the cache opens at once (while the folders
// are still walked), and tagged(found) reads it for all the found files in one
// transaction, by path alone. It resolves with the found items, each audio
// file with a record in the cache carrying that record (cached). The files'
// sizes and times are not waited for: asking every file for them takes longer
// than all the rest, so addFound shows the cached tags at once and checks them
// after (checkCached). forgetGone(roots, found) then drops what the cache
// keeps of files gone from the folders listed whole.
export function cacheLookup() {
  const cache = openCache();
  async function tagged(found) {
    const audio = found.filter((item) => !item.playlist && !item.missing && isAudioName(item.path));
    const records = await (await cache).lookUp(audio.map((item) => item.path));
    return found.map((item) => {
      const cached = !item.playlist && !item.missing && records.get(item.path);
      return cached ? { ...item, cached } : item;
    });
  }
  // Once the page is idle, the records under the folders named roots whose
  // files are not among found leave the cache.
  async function forgetGone(roots, found) {
    if (!roots.length) return 0;
    await whenIdle();
    return (await cache).forgetGone(roots, new Set(found.map((item) => item.path)));
  }
  return { tagged, forgetGone };
}

// Told the added entries' new order after an add's tags put it in album order.
export function whenOrdered(listener) {
  onOrdered = listener;
}

// Found files (folders.js) join the playlist after every entry. order says how:
//   "album"  by album once the tags are known, else by path (a folder, a drop)
//   "chosen" albums by their tags first, the rest as given (files chosen)
//   "given"  as given (a playlist's entries)
//   a list of paths: the added entries, old and new, take that remembered order
// Files looked up in the tag cache (cacheLookup) come with their tags, and
// only the others are read; when all came so, the add takes its album order
// before its rows are made.
export function addFound(found, order = 'album') {
  if (!found.length) return;
  const records = found.map(fileRecord);
  let entries = [...store.get().entries, ...records];
  if (Array.isArray(order)) {
    const before = entries.filter((record) => record.kind !== 'file');
    entries = [...before, ...applyOrder(entries.filter((record) => record.kind === 'file'), order)];
  }
  const toRead = records.filter((record, i) => !record.missing && !found[i].cached);
  const toCheck = records.flatMap((record, i) => (found[i].cached ? [[record, found[i].cached]] : []));
  const add = { ids: new Set(records.map((record) => record.id)), waiting: new Set(toRead.map((record) => record.id)),
    keepUntagged: order === 'chosen' };
  const byAlbum = order === 'album' || order === 'chosen';
  if (byAlbum && !add.waiting.size) entries = inAlbumOrder(entries, add);
  else if (byAlbum) ordering.push(add);
  store.set({ entries });
  if (byAlbum && !add.waiting.size) onOrdered();
  if (toRead.length) queueTags(toRead);
  if (toCheck.length) checkCached(toCheck);
}

// Tags shown from the cache before their files' sizes and times were known
// ([record, its cache record]): a file changed since is read again, and one
// that cannot be opened is marked bad by that read. The checks go a batch at a
// time while the page is idle: all at once, they slowed the making of the rows
// by half and held up the page for seconds after.
const CHECK_BATCH = 250;
const whenIdle = () => new Promise((done) => (globalThis.requestIdleCallback ?? setTimeout)(done));

async function checkCached(list) {
  for (let i = 0; i < list.length; i += CHECK_BATCH) {
    await whenIdle();
    await Promise.all(list.slice(i, i + CHECK_BATCH).map(async ([record, cached]) => {
      if (!entryById(record.id)) return; // removed meanwhile
      const key = await keyOf(record);
      if (key && fresh(cached, key)) return;
      if (key) cacheKeys.set(record.id, key);
      tagQueue.push(record.id);
      pumpTags();
    }));
  }
}

// The cached tags come in one transaction first; only files not in the cache,
// or changed since, are read.
async function queueTags(records) {
  const cache = await openCache();
  const keys = new Map();
  await Promise.all(records.map(async (record) => {
    const key = await keyOf(record);
    if (key) keys.set(record.id, key); // else read again below, where the failure marks it bad
  }));
  const cached = await cache.read([...keys.values()]);
  for (const record of records) {
    const key = keys.get(record.id);
    const data = key && cached.get(key.path);
    if (data) {
      later(record.id, data);
      tagsDone(record.id);
      continue;
    }
    if (key) cacheKeys.set(record.id, key);
    tagQueue.push(record.id);
  }
  pumpTags();
}

function cacheTags(id, patch) {
  const key = cacheKeys.get(id);
  if (!key) return;
  cacheKeys.delete(id);
  tagCache?.then((cache) => cache.write(key, patch));
}

// One more of an add's entries has its tags (or never will): once all have,
// the add takes its album order, after the batch that brings the last tags.
function tagsDone(id) {
  for (const add of ordering) add.waiting.delete(id);
  if (ordering.some((add) => !add.waiting.size) && !flushTimer) flushTimer = setTimeout(flush, FLUSH_MS);
}

function orderAdds() {
  const ready = ordering.filter((add) => !add.waiting.size);
  if (!ready.length) return;
  ordering = ordering.filter((add) => add.waiting.size);
  let { entries } = store.get();
  for (const add of ready) entries = inAlbumOrder(entries, add);
  store.set({ entries });
  onOrdered();
}

// The add's entries, put in album order in the places they hold in the list.
function inAlbumOrder(entries, add) {
  const places = [];
  const records = [];
  entries.forEach((record, i) => {
    if (add.ids.has(record.id)) {
      places.push(i);
      records.push(record);
    }
  });
  let ordered;
  if (add.keepUntagged) {
    const tagged = records.filter((record) => record.album);
    ordered = [...albumOrder(tagged, (record) => record), ...records.filter((record) => !record.album)];
  } else {
    ordered = albumOrder(records, (record) => record);
  }
  const next = entries.slice();
  places.forEach((place, i) => { next[place] = ordered[i]; });
  return next;
}

// The listener moves the added entry of that id to index to among the added
// entries; a move ends the album ordering still to come.
export function moveAdded(id, to) {
  const { entries } = store.get();
  const before = entries.filter((record) => record.kind !== 'file');
  const added = entries.filter((record) => record.kind === 'file');
  const from = added.findIndex((record) => record.id === id);
  if (from < 0) return;
  ordering = [];
  store.set({ entries: [...before, ...moveEntry(added, from, to)] });
}

export function removeEntries(gone) {
  const set = new Set(gone);
  for (const id of set) {
    pending.delete(id);
    cacheKeys.delete(id);
  }
  store.set({ entries: store.get().entries.filter((record) => !set.has(record.id)) });
}

// Puts records taken out before back at the end of the list as they were (a
// playlist's choice undone); those whose tags were still to come are read.
export function restoreEntries(records) {
  if (!records.length) return;
  store.set({ entries: [...store.get().entries, ...records] });
  const untagged = records.filter((record) => !record.tagged && !record.missing);
  if (untagged.length) queueTags(untagged);
}

export function addedIds() {
  return store.get().entries.filter((record) => record.kind === 'file').map((record) => record.id);
}

// Changes to one record, written now, with what waited for the next batch
// (its tags, say): dropping that would lose them for good.
export function updateEntry(id, patch) {
  const waiting = pending.get(id);
  pending.delete(id);
  const { entries } = store.get();
  if (!entryById(id)) return;
  const change = { ...waiting, ...patch };
  store.set({ entries: entries.map((record) => (record.id === id ? Object.freeze({ ...record, ...change }) : record)) });
}

// Changes from the background work, gathered and written together, so that
// thousands of files cost a few passes over the list, not one each.
function later(id, patch) {
  pending.set(id, { ...pending.get(id), ...patch });
  if (!flushTimer) flushTimer = setTimeout(flush, FLUSH_MS);
}

function flush() {
  flushTimer = null;
  if (pending.size) {
    const patches = new Map(pending);
    pending.clear();
    store.set({
      entries: store.get().entries.map((record) => {
        const patch = patches.get(record.id);
        return patch ? Object.freeze({ ...record, ...patch }) : record;
      }),
    });
  }
  orderAdds();
}

// The bytes of an entry's file: the added file, opened from its handle, or a
// served entry's fetched from its address (as a File whose time is the
// index's version of it, so that what is kept of it follows a change).
export function fileOf(record) {
  if (record.file) return Promise.resolve(record.file);
  if (record.url) return fetchFile(record);
  return record.handle.getFile();
}

async function fetchFile(record) {
  const response = await fetch(record.url);
  if (!response.ok) throw new Error(`${record.url}: ${response.status}`);
  const blob = await response.blob();
  return new File([blob], record.fileName || 'track', { type: blob.type, lastModified: record.version || 0 });
}

function nextPresent(queue) {
  while (queue.length) {
    const id = queue.shift();
    if (entryById(id)) return entryById(id);
  }
  return null;
}

function pumpTags() {
  let record;
  while (tagReaders < TAG_READERS && (record = nextPresent(tagQueue))) {
    tagReaders++;
    const { id } = record; // record is the next one's by the time this ends
    readEntryTags(record).finally(() => {
      tagReaders--;
      tagsDone(id);
      pumpTags();
    });
  }
}

async function readEntryTags(record) {
  let file;
  try {
    file = await fileOf(record);
  } catch (e) {
    later(record.id, { bad: true }); // the file went away or cannot be read
    return;
  }
  const tags = await readTags(file);
  const patch = {
    album: tags.album, albumArtist: tags.albumArtist, track: tags.track, disc: tags.disc, year: tags.year,
    replayGain: tags.replayGain, hasCover: tags.hasCover, tagged: true,
  };
  if (tags.title) patch.title = tags.title;
  if (tags.artist) patch.artist = tags.artist;
  if (tags.duration > 0 && isFinite(tags.duration)) {
    patch.duration = tags.duration;
    cacheTags(record.id, patch);
  } else {
    tagsWithoutLength.set(record.id, patch);
    durationQueue.push(record.id);
    pumpDurations();
  }
  later(record.id, patch);
}

// Tags whose length the browser is still to find: cached together with it.
const tagsWithoutLength = new Map();

function pumpDurations() {
  let record;
  while (durationProbes < DURATION_PROBES && (record = nextPresent(durationQueue))) {
    durationProbes++;
    probeDuration(record).catch(() => {}).then(() => {
      durationProbes--;
      pumpDurations();
    });
  }
}

// The browser's own reading of the file's length; a file it cannot read is bad.
async function probeDuration(record) {
  const file = await fileOf(record);
  await new Promise((done) => {
    const probe = new Audio();
    const url = URL.createObjectURL(file);
    const finish = (seconds, failed) => {
      clearTimeout(timer);
      probe.onloadedmetadata = probe.onerror = null;
      probe.removeAttribute('src');
      probe.load();
      URL.revokeObjectURL(url);
      const tags = tagsWithoutLength.get(record.id);
      tagsWithoutLength.delete(record.id);
      if (seconds > 0 && isFinite(seconds)) {
        later(record.id, { duration: seconds });
        if (tags) cacheTags(record.id, { ...tags, duration: seconds });
      }
      if (failed) later(record.id, { bad: true });
      done();
    };
    const timer = setTimeout(() => finish(0, false), PROBE_TIMEOUT_MS);
    probe.preload = 'metadata';
    probe.onloadedmetadata = () => finish(probe.duration, false);
    probe.onerror = () => finish(0, true);
    probe.src = url;
  });
}

// The length the player's own element found, when the record has none yet.
export function learnDuration(id, seconds) {
  const record = entryById(id);
  if (record && !record.duration && seconds > 0 && isFinite(seconds)) updateEntry(id, { duration: seconds });
}

export function dropQueues() {
  tagQueue.length = 0;
  durationQueue.length = 0;
  pending.clear();
  cacheKeys.clear();
  tagsWithoutLength.clear();
  ordering = [];
}
