// The playlist's records, held in the store: the six built-in tracks from the
// markup and the files the listener adds, and the background work that fills
// the added ones in (tags a few files at a time, then lengths the tags lacked).
//
// A record (replaced whole on every change):
//   id        "track:" + file name for the six, "file:" + a number for added ones
//   kind      "track" (played from the server) or "file" (from the listener's disk)
//   fileName  the file's name; src the address of a track
//   path      an added file's path from the folder it came with (its name alone otherwise)
//   file | handle   the added file itself, or something whose getFile() opens it
//   cover     the folder's cover image ({ file } or { handle }), or null
//   title, artist, album, albumArtist, track, disc, year, replayGain   from the tags
//   tagged    true once an added file's tags have been read
//   duration  seconds, 0 while unknown; bad  true once it proved unplayable
import { store } from './store.js';
import { readTags } from './tags.js';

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

export const fileName = (path) => path.slice(path.lastIndexOf('/') + 1);
const withoutExtension = (name) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
};

export function entryById(id) {
  const { entries } = store.get();
  if (indexed !== entries) {
    byId = new Map(entries.map((record) => [record.id, record]));
    indexed = entries;
  }
  return byId.get(id) ?? null;
}

export const ids = () => store.get().entries.map((record) => record.id);

const EMPTY = { album: '', albumArtist: '', track: null, disc: null, year: null, replayGain: null, duration: 0 };

// The six tracks, as the markup lists them: file name, address and title.
export function trackRecord({ fileName: name, src, title }) {
  return Object.freeze({ ...EMPTY, id: 'track:' + name, kind: 'track', fileName: name, src, path: name,
    title, artist: '', cover: null, bad: false });
}

function fileRecord(found) {
  const name = fileName(found.path);
  return Object.freeze({
    ...EMPTY, id: 'file:' + ++addedCount, kind: 'file', fileName: name, path: found.path,
    file: found.file ?? null, handle: found.handle ?? null, cover: found.cover ?? null,
    title: withoutExtension(name), artist: '', bad: false,
  });
}

// Found files (folders.js) join the playlist after every entry.
export function addFound(found) {
  if (!found.length) return;
  const records = found.map(fileRecord);
  store.set({ entries: [...store.get().entries, ...records] });
  for (const record of records) tagQueue.push(record.id);
  pumpTags();
}

export function removeEntries(gone) {
  const set = new Set(gone);
  for (const id of set) pending.delete(id);
  store.set({ entries: store.get().entries.filter((record) => !set.has(record.id)) });
}

export function addedIds() {
  return store.get().entries.filter((record) => record.kind === 'file').map((record) => record.id);
}

// Changes to one record, written now.
export function updateEntry(id, patch) {
  pending.delete(id);
  const { entries } = store.get();
  if (!entryById(id)) return;
  store.set({ entries: entries.map((record) => (record.id === id ? Object.freeze({ ...record, ...patch }) : record)) });
}

// Changes from the background work, gathered and written together, so that
// thousands of files cost a few passes over the list, not one each.
function later(id, patch) {
  pending.set(id, { ...pending.get(id), ...patch });
  if (!flushTimer) flushTimer = setTimeout(flush, FLUSH_MS);
}

function flush() {
  flushTimer = null;
  if (!pending.size) return;
  const patches = new Map(pending);
  pending.clear();
  store.set({
    entries: store.get().entries.map((record) => {
      const patch = patches.get(record.id);
      return patch ? Object.freeze({ ...record, ...patch }) : record;
    }),
  });
}

export function fileOf(record) {
  if (record.file) return Promise.resolve(record.file);
  return record.handle.getFile();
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
    readEntryTags(record).finally(() => {
      tagReaders--;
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
  if (tags.duration > 0 && isFinite(tags.duration)) patch.duration = tags.duration;
  else {
    durationQueue.push(record.id);
    pumpDurations();
  }
  later(record.id, patch);
}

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
      if (seconds > 0 && isFinite(seconds)) later(record.id, { duration: seconds });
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
}
