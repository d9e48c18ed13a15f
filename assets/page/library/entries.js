// The playlist's records, held in the store: the six built-in tracks from the
// markup and the files the listener adds, and the background work that fills
// the added ones in (tags from the tag cache, else a few files at a time, then
// lengths the tags lacked), the order of each add once its tags are known, and
// moves of added entries.
//
// The rows come first: an add's records join the store at once, and only then
// are their files opened, a small batch at a time with a pause for the page
// between batches. In Chromium every question to a File (its size, its time, a
// slice) waits for the browser process, so thousands asked at once held the
// page for seconds; each file is asked its size and time once, by the read
// that uses them, and those are the key its tags are kept under.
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
//   hasCover, picture   whether the file holds a picture and where (readCover)
//   unreadable  true once the file proved beyond every tag reader
//   gainFromLame  true where replayGain holds only LAME's header's gain
//   tagged    true once an added file's tags have been read
//   duration  seconds, 0 while unknown; bad  true once it proved unplayable
//   missing   true for a playlist's entry that is not among the added files
//             (no file, never played)
// The six come first, then the served entries, then the added files.
import { store } from '../store.js';
import { TAG_READER_VERSION, plausibleLength } from '../formats/tags.js';
import { readTagsOffPage } from '../formats/off-page.js';
import { fresh, openTagCache } from './library-cache.js';
import { albumOrder } from './album-order.js';
import { applyOrder, moveEntry } from './reorder.js';
import { isAudioName } from './folders.js';
import { probeAddress } from '../sound/source.js';

const TAG_READERS = 8; // files whose tags are read at once
const DURATION_PROBES = 3; // files whose length is asked of the browser at once
const PROBE_TIMEOUT_MS = 15000;
const FLUSH_MS = 40; // tag results are written to the store in batches this often
// Files opened and checked against the tag cache in one batch, and how many
// opened files may wait for a reader: a batch takes a few ms, and the page
// draws between batches.
const CHECK_BATCH = 32;
const OPENED_AHEAD = 64;

let addedCount = 0;
let byId = new Map();
let indexed = null; // the entries array byId was built from
const checkQueue = []; // { id, cached, shown }: files to open and check against their cache record
const tagQueue = []; // { id, file, key }: files whose tags are to be read (file and key null until opened)
const durationQueue = [];
let checking = false;
let openedWaiting = 0; // files of tagQueue opened by a check (each holds its File)
let tagReaders = 0;
let durationProbes = 0;
const pending = new Map(); // id → patch waiting for the next batch
let flushTimer = null;
let tagCache = null; // opened on the first add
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

// Looks files up in the tag cache before they join the list, so that their
// rows are made with their titles: the cache opens at once (while the folders
// are still walked), and tagged(found) reads it for all the found files in one
// transaction, by path alone. It resolves with the found items, each audio
// file with a record in the cache carrying that record (cached), the others
// marked as looked up (so they are read without asking the cache again). The files'
// sizes and times are not waited for: asking every file for them takes longer
// than all the rest, so addFound shows the cached tags at once and checks them
// after (pumpChecks). forgetGone(roots, found) then drops what the cache
// keeps of files gone from the folders listed whole.
export function cacheLookup() {
  const cache = openCache();
  async function tagged(found) {
    const audio = found.filter((item) => !item.playlist && !item.missing && isAudioName(item.path));
    const records = await (await cache).lookUp(audio.map((item) => item.path));
    const asked = (await cache).stored;
    return found.map((item) => {
      if (item.playlist || item.missing || !isAudioName(item.path)) return item;
      const cached = records.get(item.path);
      return cached ? { ...item, cached } : asked ? { ...item, lookedUp: true } : item;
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

const whenIdle = () => new Promise((done) => (globalThis.requestIdleCallback ?? setTimeout)(done));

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
  const add = { ids: new Set(records.map((record) => record.id)), waiting: new Set(toRead.map((record) => record.id)),
    keepUntagged: order === 'chosen' };
  const byAlbum = order === 'album' || order === 'chosen';
  if (byAlbum && !add.waiting.size) entries = inAlbumOrder(entries, add);
  else if (byAlbum) ordering.push(add);
  store.set({ entries });
  if (byAlbum && !add.waiting.size) onOrdered();
  // Files whose cached tags are shown are checked (a changed one is read
  // again); files the cache was not asked about are looked up by path; the
  // others are read, asked their size and time only by the read.
  const unasked = [];
  records.forEach((record, i) => {
    if (found[i].cached) checkQueue.push({ id: record.id, cached: found[i].cached, shown: true });
    else if (record.missing) return;
    else if (found[i].lookedUp) tagQueue.push({ id: record.id, file: null, key: null });
    else unasked.push(record);
  });
  pumpChecks();
  pumpTags();
  if (unasked.length) lookUpThenRead(unasked);
}

// Records the cache was not asked about: by path, all in one transaction;
// those it holds are checked against their files, the others read.
async function lookUpThenRead(unasked) {
  const cached = await (await openCache()).lookUp(unasked.map((record) => record.path));
  for (const { id, path } of unasked) {
    if (cached.has(path)) checkQueue.push({ id, cached: cached.get(path), shown: false });
    else tagQueue.push({ id, file: null, key: null });
  }
  pumpChecks();
  pumpTags();
}

// Opens the files with a cache record a batch at a time, each asked its size
// and time once: a file whose record is fresh is done (its tags shown, or
// shown now); the rest wait, opened, for a reader. A file that cannot be
// opened is tried again by its read, which marks it bad if that fails too.
// The batches go while the opened files waiting for a reader are few, with a
// pause for the page between them.
const pauseForPage = () => new Promise((done) => setTimeout(done, 0));

async function pumpChecks() {
  if (checking) return;
  checking = true;
  try {
    while (checkQueue.length && openedWaiting < OPENED_AHEAD) {
      const batch = checkQueue.splice(0, CHECK_BATCH).filter((item) => entryById(item.id));
      await checkBatch(batch);
      pumpTags();
      await pauseForPage();
    }
  } finally {
    checking = false;
  }
}

async function checkBatch(batch) {
  const opened = await Promise.all(batch.map(async (item) => {
    const record = entryById(item.id);
    try {
      const file = await fileOf(record);
      return { ...item, file, key: { path: record.path, size: file.size, lastModified: file.lastModified } };
    } catch {
      return { ...item, file: null, key: null };
    }
  }));
  for (const item of opened) {
    if (!(item.key && fresh(item.cached, item.key))) {
      tagQueue.push(item);
      if (item.file) openedWaiting++;
    } else if (!item.shown) {
      later(item.id, item.cached.data);
      tagsDone(item.id);
    }
  }
}

function cacheTags(key, patch) {
  if (key) openCache().then((cache) => cache.write(key, patch));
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

// Found files already in the list keep their entries: an added file (not a
// playlist's missing entry) of the same path, that is the same name within the
// same added folder's name, and where both came as file system handles
// (Chromium) the same file by isSameEntry. Such an entry keeps its id and its
// place and takes the new file or handle (and cover); its tags are checked
// again by the file's size and time, read anew when it changed. Resolves with
// the found items that are new to the list.
export async function refreshKnown(found) {
  const byPath = new Map();
  for (const record of store.get().entries) {
    if (record.kind !== 'file' || record.missing) continue;
    if (!byPath.has(record.path)) byPath.set(record.path, []);
    byPath.get(record.path).push(record);
  }
  if (!byPath.size) return found;
  const taken = new Set();
  const matches = new Map(); // found item → the id of its record
  await Promise.all(found.filter((item) => !item.missing && byPath.has(item.path)).map(async (item) => {
    for (const record of byPath.get(item.path)) {
      if (taken.has(record.id)) continue;
      taken.add(record.id); // held while asked, so that no other item takes it
      if (await sameFile(record, item)) {
        if (entryById(record.id)) matches.set(item, record.id); // else removed meanwhile: new again
        return;
      }
      taken.delete(record.id);
    }
  }));
  if (!matches.size) return found;
  const refreshed = new Map([...matches].map(([item, id]) => [id, item])); // id → the found item that refreshes it
  const records = [];
  store.set({
    entries: store.get().entries.map((record) => {
      const item = refreshed.get(record.id);
      if (!item) return record;
      const next = Object.freeze({ ...record, file: item.file ?? null, handle: item.handle ?? null,
        cover: item.cover ?? null, bad: false });
      records.push(next);
      return next;
    }),
  });
  lookUpThenRead(records);
  return found.filter((item) => !matches.has(item));
}

// Whether a found file is the file of a record of its path: where both are
// file system handles they tell; anything else of one path is the same file.
async function sameFile(record, item) {
  const [held, given] = [record.handle, item.handle];
  if (!held?.isSameEntry || !given?.isSameEntry) return true;
  try {
    return await held.isSameEntry(given);
  } catch {
    return false;
  }
}

export function removeEntries(gone) {
  const set = new Set(gone);
  for (const id of set) pending.delete(id);
  store.set({ entries: store.get().entries.filter((record) => !set.has(record.id)) });
}

// Puts records taken out before back at the end of the list as they were (a
// playlist's choice undone); those whose tags were still to come are read.
export function restoreEntries(records) {
  if (!records.length) return;
  store.set({ entries: [...store.get().entries, ...records] });
  const untagged = records.filter((record) => !record.tagged && !record.missing);
  if (untagged.length) lookUpThenRead(untagged);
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
    const item = queue.shift();
    if (item.file) openedWaiting--;
    const id = typeof item === 'string' ? item : item.id;
    if (entryById(id)) return typeof item === 'string' ? entryById(id) : item;
  }
  return null;
}

function pumpTags() {
  let item;
  while (tagReaders < TAG_READERS && (item = nextPresent(tagQueue))) {
    tagReaders++;
    const { id } = item;
    readEntryTags(item).finally(() => {
      tagReaders--;
      tagsDone(id);
      pumpTags();
      pumpChecks();
    });
  }
}

// The tags of a file ({ id, file, key }; file opened here where null),
// kept in the cache under the key its own size and time make, which the read
// tells: what is cached is what was read. A file that proved unreadable is
// kept at once, so that it costs one read, not one a visit; one whose length
// the tags lack waits for the browser's.
async function readEntryTags({ id, file, key }) {
  const record = entryById(id);
  if (!file) {
    try {
      file = await fileOf(record).catch(() => fileOf(record)); // a second try: a busy disk may refuse once
    } catch {
      later(id, { bad: true }); // the file went away or cannot be read
      return;
    }
  }
  const { tags, size, lastModified } = await readTagsOffPage(file);
  key ??= { path: record.path, size, lastModified };
  const patch = {
    album: tags.album, albumArtist: tags.albumArtist, track: tags.track, disc: tags.disc, year: tags.year,
    replayGain: tags.replayGain, gainFromLame: Boolean(tags.gainFromLame), hasCover: tags.hasCover, picture: tags.picture, tagged: true,
  };
  if (tags.title) patch.title = tags.title;
  if (tags.artist) patch.artist = tags.artist;
  if (tags.unreadable) patch.unreadable = true;
  if (tags.duration > 0) {
    patch.duration = tags.duration;
    cacheTags(key, patch);
  } else {
    // The browser is asked all the same: it marks a file it cannot play bad.
    if (tags.unreadable) cacheTags(key, patch);
    tagsWithoutLength.set(id, { patch, key, size });
    durationQueue.push(id);
    pumpDurations();
  }
  later(id, patch);
}

// Tags whose length the browser is still to find ({ patch, key, size }):
// cached together with it, or without one where it finds none.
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
    const { url, release } = probeAddress(file);
    // Once the browser answered (not on a time-out), what it found is kept,
    // a length or none.
    const finish = (seconds, failed, answered = true) => {
      clearTimeout(timer);
      probe.onloadedmetadata = probe.onerror = null;
      probe.removeAttribute('src');
      probe.load();
      release();
      const waiting = tagsWithoutLength.get(record.id);
      tagsWithoutLength.delete(record.id);
      // A length the file's size cannot hold (a header claiming days) is unknown, not true.
      const known = plausibleLength(seconds, waiting?.size ?? file.size);
      if (known) later(record.id, { duration: seconds });
      if (waiting && answered) cacheTags(waiting.key, known ? { ...waiting.patch, duration: seconds } : waiting.patch);
      if (failed) later(record.id, { bad: true });
      done();
    };
    const timer = setTimeout(() => finish(0, false, false), PROBE_TIMEOUT_MS);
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
  checkQueue.length = 0;
  tagQueue.length = 0;
  openedWaiting = 0;
  durationQueue.length = 0;
  pending.clear();
  tagsWithoutLength.clear();
  ordering = [];
}
