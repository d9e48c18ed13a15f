// The playlist's view: one row per entry of the store, in its order, the
// marked one with class "on", the filtered-out ones (and the six built-in
// ones while put away) hidden, a playlist's missing entries with class
// "missing". The six built-in rows are the markup's own; rows of added
// entries are made a few milliseconds per frame, so a large folder never
// holds up the drawing.
import { $, $$ } from './dom.js';
import { store } from './store.js';
import { entryById, trackRecord } from './entries.js';
import { matches } from './filter.js';
import { writeTitle } from './now-playing.js';

const MIN_ROWS_PER_FRAME = 50;
const ROWS_MS_PER_FRAME = 8; // rows made per frame: at least, and for how long

const liById = new Map();
const idByLi = new WeakMap();
const drawn = new Map(); // id → the record its row shows
let toMake = []; // ids whose rows wait for a frame
const waiting = new Set();
let making = false;
let unplaced = false; // the order changed while rows were still to be made
let playlist = null;

export const idOf = (li) => idByLi.get(li) ?? null;
export const rowOf = (id) => liById.get(id) ?? null;

function minutes(seconds) {
  const s = Math.round(seconds);
  return Math.floor(s / 60) + ':' + (s % 60 < 10 ? '0' : '') + (s % 60);
}

// The six tracks' records, from the markup that lists them (read once, here).
export function adoptTrackRows(onClick) {
  playlist = $('.playlist');
  return $$('.playlist li').map((li) => {
    const record = trackRecord({
      fileName: li.dataset.file, src: li.dataset.src, title: li.textContent.replace(/^▶ /, ''),
    });
    liById.set(record.id, li);
    idByLi.set(li, record.id);
    drawn.set(record.id, record);
    li.setAttribute('tabindex', '0');
    li.onclick = () => onClick(li);
    return record;
  });
}

function makeRow(record) {
  const li = document.createElement('li');
  li.className = 'mine';
  li.setAttribute('tabindex', '0');
  li.draggable = true; // reorder-view.js moves it
  const name = document.createElement('span');
  name.className = 'name';
  const time = document.createElement('span');
  time.className = 'time';
  const remove = document.createElement('button');
  remove.className = 'remove';
  remove.type = 'button';
  remove.textContent = '✕';
  remove.setAttribute('aria-label', 'Remove');
  li.append('▶ ', name, time, remove);
  liById.set(record.id, li);
  idByLi.set(li, record.id);
  return li;
}

// Whether an entry's row shows: it matches the filter, and is not one of the
// six while they are put away.
function shows(record, state) {
  return matches(record, state.filter) && !(state.builtinHidden && record.kind === 'track');
}

function drawRow(li, record, state) {
  drawn.set(record.id, record);
  li.hidden = !shows(record, state);
  if (record.kind === 'track') return;
  li.dataset.title = record.title;
  li.dataset.artist = record.artist;
  writeTitle(li.querySelector('.name'), record.title, record.artist);
  li.querySelector('.time').textContent = record.duration > 0 ? minutes(record.duration) : '';
  li.classList.toggle('bad', record.bad);
  li.classList.toggle('missing', record.missing);
  li.title = record.missing ? 'Missing: ' + record.path : record.bad ? 'Cannot be played: ' + record.path
    : 'Play ' + record.title + (record.artist ? ' — ' + record.artist : '') + ' — ' + record.path;
  li.classList.toggle('on', record.id === state.current);
}

// Records that changed are drawn again; new ones wait for a frame. Rows of
// entries that left go only when the list has changed its length: a batch of
// tag results replaces records, never adds or removes them.
function syncRows(state, before) {
  for (const record of state.entries) {
    const li = liById.get(record.id);
    if (li) {
      if (drawn.get(record.id) !== record) drawRow(li, record, state);
    } else if (!waiting.has(record.id)) {
      waiting.add(record.id);
      toMake.push(record.id);
    }
  }
  if (state.entries.length !== before.entries.length) {
    const present = new Set(state.entries.map((record) => record.id));
    for (const [id, li] of liById) {
      if (present.has(id)) continue;
      li.remove();
      liById.delete(id);
      drawn.delete(id);
    }
    playlist.classList.toggle('with-mine', state.entries.some((record) => record.kind === 'file'));
  }
  if (state.entries.length === before.entries.length && movedAny(state.entries, before.entries)) placeRows(state);
  if (toMake.length && !making) makeSomeRows();
}

// Whether some entry changed its place: a move or an add's album order
// changes the order, never the length.
function movedAny(entries, old) {
  for (let i = 0; i < entries.length; i++) if (entries[i].id !== old[i].id) return true;
  return false;
}

// The rows made so far put in the entries' order, moving only those out of
// place; rows still to be made are made in that order too.
function placeRows(state) {
  const at = new Map(state.entries.map((record, i) => [record.id, i]));
  toMake.sort((a, b) => at.get(a) - at.get(b));
  unplaced = toMake.length > 0; // they are appended at the end: placed again once made
  let cursor = playlist.firstElementChild;
  for (const record of state.entries) {
    const li = liById.get(record.id);
    if (!li) continue;
    if (li === cursor) cursor = cursor.nextElementSibling;
    else playlist.insertBefore(li, cursor);
  }
}

function makeSomeRows() {
  making = false;
  const state = store.get();
  const rows = document.createDocumentFragment();
  const began = performance.now();
  let made = 0;
  while (toMake.length && (made < MIN_ROWS_PER_FRAME || performance.now() - began < ROWS_MS_PER_FRAME)) {
    const id = toMake.shift();
    waiting.delete(id);
    const record = entryById(id);
    if (!record) continue;
    const li = makeRow(record);
    drawRow(li, record, state);
    rows.appendChild(li);
    made++;
  }
  playlist.appendChild(rows);
  if (toMake.length) {
    making = true;
    requestAnimationFrame(makeSomeRows);
  } else if (unplaced) {
    placeRows(state);
  }
}

function mark(state, before) {
  const old = liById.get(before.current);
  if (old) old.classList.remove('on');
  const now = liById.get(state.current);
  if (now) now.classList.add('on');
}

function refilter(state) {
  for (const record of state.entries) {
    const li = liById.get(record.id);
    if (li) li.hidden = !shows(record, state);
  }
}

export function bindRows() {
  store.subscribe((state, before) => {
    if (state.entries !== before.entries) syncRows(state, before);
    if (state.current !== before.current) mark(state, before);
    if (state.filter !== before.filter || state.builtinHidden !== before.builtinHidden) refilter(state);
  });
}
