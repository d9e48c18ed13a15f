// Playlists: the M3U and M3U8 files among the added ones, offered by name in
// #playlists; choosing one puts its entries in place of the added entries, in
// its order, and plays the first that is there; #playlist-undo then brings the
// list before back. #export-playlist downloads the added entries as an M3U8.
// Reading and writing the format, and matching another machine's paths, is
// m3u.js's.
import { $ } from '../dom.js';
import { store } from '../store.js';
import { addFound, addedIds, dropQueues, entryById, fileName, fileOf, removeEntries, restoreEntries } from './entries.js';
import { KIND, formatPlaylist, readPlaylist, tailMatcher } from './m3u.js';
import { start, stop } from '../player.js';

const EXPORT_NAME = 'velloran.m3u8';
const RELEASE_MS = 10_000; // the download's object address lives this long

const pool = new Map(); // path → a found audio file of any add, for playlists to name
const poolByCase = new Map(); // the same by lower-case path, for playlists written on Windows
const offered = new Map(); // path → the found playlist file
let list = null;
let undo = null;
let before = null; // the added entries' records before the last playlist was chosen
let onChosen = () => {};

// The found items of an add (folders.js): its audio files join the pool and
// its playlists are offered.
export function offer(found) {
  let more = false;
  for (const item of found) {
    if (item.playlist) {
      if (!offered.has(item.path)) more = true;
      offered.set(item.path, item);
    } else {
      pool.set(item.path, item);
      poolByCase.set(item.path.toLowerCase(), item);
    }
  }
  if (more) drawList();
}

export function forgetPlaylists() {
  pool.clear();
  poolByCase.clear();
  offered.clear();
  forgetUndo();
  drawList();
}

function forgetUndo() {
  before = null;
  if (undo) undo.hidden = true;
}

function drawList() {
  list.replaceChildren();
  for (const item of offered.values()) {
    const li = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'btn';
    button.textContent = fileName(item.path);
    button.title = item.path;
    button.setAttribute('aria-label', 'Play the playlist ' + item.path);
    button.onclick = () => choose(item);
    li.appendChild(button);
    list.appendChild(li);
  }
  list.hidden = offered.size === 0;
}

// A playlist's entries as found items: the added file of its path, else a
// missing entry, each with its #EXTINF title and length for the time being.
// A location not found as written (an absolute path, a file: address, a
// relative path from another folder, percent escapes) is matched by the
// longest common tail of its path among the added files (m3u.js).
function resolveEntries(entries) {
  let matcher = null;
  return entries.map((entry) => {
    let known = entry.kind === KIND.RELATIVE
      ? pool.get(entry.path) ?? poolByCase.get(entry.path.toLowerCase()) : null;
    if (!known && entry.kind !== KIND.URL) {
      matcher ??= tailMatcher([...pool.keys()]);
      const path = matcher(entry.path);
      known = path ? pool.get(path) : null;
    }
    const info = { title: entry.title, artist: entry.artist, duration: entry.duration };
    return known ? { ...known, ...info } : { path: entry.path, missing: true, ...info };
  });
}

async function choose(item) {
  let entries;
  try {
    entries = readPlaylist(new Uint8Array(await (await fileOf(item)).arrayBuffer()), item.path);
  } catch (e) {
    return; // the playlist file went away
  }
  const added = addedIds();
  const previous = added.map(entryById);
  if (added.includes(store.get().source?.id)) stop();
  dropQueues();
  removeEntries(added);
  addFound(resolveEntries(entries), 'given');
  before = previous;
  undo.textContent = 'Undo ' + fileName(item.path);
  undo.setAttribute('aria-label', 'Undo the playlist ' + item.path + ': bring the list before it back');
  undo.hidden = false;
  const first = addedIds().find((id) => !entryById(id).missing);
  if (first) start(first); // else queue.js marks the play order's first
  onChosen();
}

// The added entries as they were before the last playlist was chosen, in
// their order; what plays from the playlist stops.
function undoChoice() {
  if (!before) return;
  const added = addedIds();
  if (added.includes(store.get().source?.id)) stop();
  dropQueues();
  removeEntries(added);
  restoreEntries(before);
  forgetUndo();
  onChosen();
}

function exportPlaylist() {
  const records = addedIds().map(entryById).filter((record) => !record.missing);
  const text = formatPlaylist(records.map((record) => ({
    path: record.path, title: record.title, artist: record.artist,
    duration: record.duration > 0 ? record.duration : undefined,
  })));
  const url = URL.createObjectURL(new Blob([text], { type: 'audio/x-mpegurl;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = EXPORT_NAME;
  link.hidden = true;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), RELEASE_MS);
}

// chosen is told after a playlist replaced the added entries (the library
// remembers their order).
export function bindPlaylists({ chosen }) {
  onChosen = chosen;
  $('#export-playlist').onclick = exportPlaylist;
  list = $('#playlists');
  undo = $('#playlist-undo');
  undo.onclick = undoChoice;
}
