// The playlist's view: one row (li) per entry of the store, in its order, the
// marked one with class "on", the filtered-out ones (and the six built-in ones
// while put away) hidden, a playlist's missing entries with class "missing".
// The six built-in rows are the markup's own; rows of added entries are made in batches of up to 40 ms a
// frame, so a large folder never holds up the drawing.
//
// Every added entry has its whole row in the list, but only the rows in and
// near the list's view (and the one with the focus) are displayed: the others
// carry class "away" (display: none), and each displayed row takes as margins
// the height of the rows away next to it, so the list scrolls as if all were
// there. Added rows have one fixed height (--mine-row in library.css). So the
// browser lays out and paints a screenful of rows, whatever the list's length:
// with every row displayed, each frame laid out the whole list (28 ms a frame
// at 10,000 rows in Chromium), and 20,000 rows took 7 s to appear. A served
// entry has a row only while it is displayed: it is made as it comes into the
// window and dropped as it leaves (making a row for each of 100,000 served
// entries kept the page busy for 1.8 s in Chromium, for rows nobody saw).
import { $, $$ } from '../dom.js';
import { store } from '../store.js';
import { entryById, trackRecord } from '../library/entries.js';
import { matches } from '../library/filter.js';
import { rowClock } from '../clock.js';
import { writeTitle } from './now-playing.js';
import { start } from '../player.js';

const MIN_ROWS_PER_FRAME = 50;
const ROWS_MS_PER_FRAME = 40; // rows made per frame: at least, and for how long (they are not laid out yet)
// A change of the entries that took this long makes its first rows in the next frame.
const SYNC_THEN_ROWS_MS = 10;
const ROWS_BEYOND_VIEW = 8; // rows displayed above and below the view, for the keyboard and a quick scroll

const liById = new Map();
const idByLi = new WeakMap();
const drawn = new Map(); // id → the record its row shows
let toMake = []; // ids whose rows wait for a frame
let nextToMake = 0; // toMake's first id still waiting
const waiting = new Set();
let making = false;
let unplaced = false; // the order changed while rows were still to be made
let playlist = null;

// The window: listed holds the ids of the added entries whose rows are made
// and of the served entries, those that pass the filter, in the list's order;
// shown the rows of them displayed now.
let listed = [];
let shown = [];
let relisting = false; // a row's filter result changed; listed is stale
let placing = false; // a placement waits for the next frame
let rowHeight = 0;

export const idOf = (li) => idByLi.get(li) ?? null;
export const rowOf = (id) => liById.get(id) ?? null;

// A playlist row (an li of .playlist), started as a click on it would.
export function playTrack(li) {
  const id = idOf(li);
  if (id) start(id);
}

// The six tracks' records, from the markup that lists them (read once, here).
export function adoptTrackRows() {
  playlist = $('.playlist');
  return $$('.playlist li').map((li) => {
    const record = trackRecord({
      fileName: li.dataset.file, src: li.dataset.src, title: li.textContent.replace(/^▶ /, ''),
    });
    liById.set(record.id, li);
    idByLi.set(li, record.id);
    drawn.set(record.id, record);
    li.setAttribute('tabindex', '0');
    li.onclick = () => playTrack(li);
    return record;
  });
}

// An added entry's row, as made, copied for each new one: one deep copy costs
// less than building the row's parts one by one, which counts at 20,000 rows.
let blankRow = null;

function blank() {
  const li = document.createElement('li');
  li.className = 'mine';
  li.setAttribute('tabindex', '0');
  const name = document.createElement('span');
  name.className = 'name';
  const time = document.createElement('span');
  time.className = 'time';
  const remove = document.createElement('button');
  remove.className = 'remove';
  remove.type = 'button';
  remove.textContent = '✕';
  remove.setAttribute('aria-label', 'Remove');
  remove.tabIndex = -1; // the row is the one Tab stop; Delete removes it from the keyboard
  li.append('▶ ', name, time, remove);
  li.classList.add('away'); // until the window takes it in
  li.draggable = true; // reorder-view.js moves it
  return li;
}

// A served entry's row (class served) comes from the music folder: it has no
// ✕ and is not moved.
function makeRow(record) {
  blankRow ??= blank();
  const li = blankRow.cloneNode(true);
  if (record.kind === 'served') {
    li.classList.add('served');
    li.draggable = false;
    li.lastChild.remove();
  }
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
  const hidden = !shows(record, state);
  if (li.hidden !== hidden) {
    li.hidden = hidden;
    if (record.kind !== 'track') relisting = true;
  }
  if (record.kind === 'track') return;
  li.dataset.title = record.title;
  li.dataset.artist = record.artist;
  writeTitle(li.querySelector('.name'), record.title, record.artist);
  li.querySelector('.time').textContent = record.duration > 0 ? rowClock(record.duration) : '';
  li.classList.toggle('bad', record.bad);
  li.classList.toggle('missing', record.missing);
  // Each piece of tag text and the path in its own isolate (U+2068 … U+2069), so that
  // a direction mark inside one cannot reorder the tooltip around it.
  const own = (text) => '\u2068' + text + '\u2069';
  li.title = record.missing ? 'Missing: ' + own(record.path) : record.bad ? 'Cannot be played: ' + own(record.path)
    : 'Play ' + own(record.title) + (record.artist ? ' — ' + own(record.artist) : '') + ' — ' + own(record.path);
  markCurrent(li, record.id === state.current);
}

// The playing entry's row: class on for the eye, aria-current for a screen reader.
function markCurrent(li, current) {
  li.classList.toggle('on', current);
  if (current) li.setAttribute('aria-current', 'true');
  else li.removeAttribute('aria-current');
}

// Records that changed are drawn again; new ones wait for a frame. Rows of
// entries that left go (a batch of tag results replaces records, never adds
// or removes them; a change of the served collection may do both at once).
function syncRows(state, before) {
  const began = performance.now();
  if (redrawInPlace(state, before)) {
    if (relisting) placeWindow();
    return;
  }
  let kept = 0; // entries that have their rows already
  const fresh = new Set(); // ids that had neither a row nor one on its way
  for (const record of state.entries) {
    const li = liById.get(record.id);
    if (li) {
      kept++;
      if (drawn.get(record.id) !== record) drawRow(li, record, state);
    } else if (record.kind !== 'served' && !waiting.has(record.id)) {
      waiting.add(record.id);
      toMake.push(record.id);
      fresh.add(record.id);
    }
  }
  if (kept < liById.size || state.entries.length !== before.entries.length) {
    // Looked up in the entries' own index, which the rows made next use too:
    // a set of 100,000 ids of its own cost 10 ms a change.
    const present = (id) => entryById(id) !== null;
    if (kept < liById.size) {
      for (const [id, li] of liById) {
        if (present(id)) continue;
        li.remove();
        forgetRow(id, li);
      }
    }
    playlist.classList.toggle('with-mine', state.entries.some((record) => record.kind !== 'track'));
    relisting = true;
    if (placedOtherwise(state.entries, before.entries, present, fresh)) placeRows(state);
  } else if (movedAny(state.entries, before.entries)) placeRows(state);
  // A long change (a list of 100,000 entries) leaves the rows to the next
  // frame, so that the two together never hold up the drawing.
  if (nextToMake < toMake.length && !making) {
    if (performance.now() - began < SYNC_THEN_ROWS_MS) makeSomeRows();
    else {
      making = true;
      requestAnimationFrame(makeSomeRows);
    }
  } else if (relisting) placeWindow();
}

// A change that only replaced records in their places (tag results, new
// titles) draws the changed rows and is done: the records left as they were
// cost no lookup, which counts at 100,000 entries. false when an entry came,
// went or moved.
function redrawInPlace(state, before) {
  const { entries } = state;
  const old = before.entries;
  if (entries.length !== old.length) return false;
  for (let i = 0; i < entries.length; i++) if (entries[i] !== old[i] && entries[i].id !== old[i].id) return false;
  for (let i = 0; i < entries.length; i++) {
    const record = entries[i];
    if (record === old[i]) continue;
    const li = liById.get(record.id);
    if (li && drawn.get(record.id) !== record) drawRow(li, record, state);
    else if (!li && record.kind === 'served' && shows(record, state) !== shows(old[i], state)) relisting = true;
  }
  return true;
}

// Whether, in a list that changed its length, the entries kept from before
// changed their order or new ones (fresh, or without a row before: an id
// taken for new only costs a placement) came before kept ones: else the new
// rows only join at the end. Served rows are left out: the window puts those
// displayed in their places.
function placedOtherwise(entries, old, present, fresh) {
  let next = 0; // the place in old of the next kept entry
  let sawNew = false;
  for (const record of entries) {
    if (record.kind === 'served') continue;
    if (fresh.has(record.id)) {
      sawNew = true;
      continue;
    }
    if (sawNew) return true;
    while (next < old.length && (old[next].kind === 'served' || !present(old[next].id))) next++;
    if (old[next]?.id !== record.id) return true;
    next++;
  }
  return false;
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
  toMake = toMake.slice(nextToMake).sort((a, b) => at.get(a) - at.get(b));
  nextToMake = 0;
  unplaced = toMake.length > 0; // they are appended at the end: placed again once made
  let cursor = playlist.firstElementChild;
  for (const record of state.entries) {
    const li = liById.get(record.id);
    if (!li || (record.kind === 'served' && !li.isConnected)) continue;
    if (li === cursor) cursor = cursor.nextElementSibling;
    else playlist.insertBefore(li, cursor);
  }
  relisting = true;
}

function makeSomeRows() {
  making = false;
  const state = store.get();
  const rows = document.createDocumentFragment();
  const began = performance.now();
  // Rows made in the list's order after the rest join the window's list as
  // they are: listing every row again each frame cost 5 ms at 100,000.
  const appending = !relisting && !unplaced;
  const madeRows = [];
  while (nextToMake < toMake.length &&
      (madeRows.length < MIN_ROWS_PER_FRAME || performance.now() - began < ROWS_MS_PER_FRAME)) {
    const id = toMake[nextToMake++];
    waiting.delete(id);
    const record = entryById(id);
    if (!record) continue;
    const li = makeRow(record);
    drawRow(li, record, state);
    rows.appendChild(li);
    madeRows.push(li);
  }
  playlist.appendChild(rows);
  if (nextToMake < toMake.length) {
    making = true;
    requestAnimationFrame(makeSomeRows);
  } else {
    toMake = [];
    nextToMake = 0;
    if (unplaced) placeRows(state);
  }
  if (appending && !unplaced) {
    relisting = false;
    for (const li of madeRows) if (!li.hidden) listed.push(idOf(li));
  } else {
    relisting = true;
  }
  placeWindow();
}

// ---- The window of displayed rows ----

function relist(state) {
  relisting = false;
  listed = [];
  for (const record of state.entries) {
    if (record.kind === 'track') continue;
    if (record.kind === 'served') {
      if (shows(record, state)) listed.push(record.id);
      continue;
    }
    const li = liById.get(record.id);
    if (li && !li.hidden) listed.push(record.id);
  }
}

// The row of a listed id: a served entry's is made as it is displayed.
function rowFor(id) {
  const li = liById.get(id);
  if (li) return li;
  const record = entryById(id);
  const made = makeRow(record);
  drawRow(made, record, store.get());
  return made;
}

function forgetRow(id, li) {
  if (liById.get(id) === li) liById.delete(id);
  drawn.delete(id);
}

// Where the added rows begin in the list's scrolled content: below the last
// built-in row that the filter leaves.
function addedRowsTop() {
  let last = null;
  for (const li of playlist.children) {
    if (li.classList.contains('mine')) break;
    if (!li.hidden) last = li;
  }
  if (!last) return 0;
  return last.getBoundingClientRect().bottom - playlist.getBoundingClientRect().top - playlist.clientTop +
    playlist.scrollTop;
}

// Which rows of listed to display: those in and near the view, and the row
// that holds the focus wherever it is, so that the keyboard keeps its place.
function rowsToDisplay() {
  const count = listed.length;
  const top = playlist.scrollTop - addedRowsTop();
  const inView = Math.ceil(playlist.clientHeight / rowHeight) + 1;
  // Near the end the window holds the last rows, also while the list is
  // scrolled past an end that a filter has just brought nearer.
  const from = Math.min(Math.max(0, Math.floor(top / rowHeight) - ROWS_BEYOND_VIEW),
    Math.max(0, count - inView - ROWS_BEYOND_VIEW));
  const to = Math.min(count, from + inView + 2 * ROWS_BEYOND_VIEW);
  const indexes = [];
  for (let i = from; i < to; i++) indexes.push(i);
  const focused = idOf(document.activeElement?.closest('.playlist li.mine'));
  if (focused && !indexes.some((i) => listed[i] === focused)) {
    const at = listed.indexOf(focused);
    if (at >= 0) indexes.splice(at < from ? 0 : indexes.length, 0, at);
  }
  return indexes;
}

// Displays the rows near the view and sends the rest away; each displayed row
// takes as its top margin the height of the rows away just above it, and the
// last one the height of those below it.
function placeWindow() {
  placing = false;
  if (relisting) relist(store.get());
  if (!rowHeight) rowHeight = parseFloat(getComputedStyle(playlist).getPropertyValue('--mine-row')) || 44;
  const indexes = rowsToDisplay();
  const next = indexes.map((i) => rowFor(listed[i]));
  const keep = new Set(next);
  for (const li of shown) {
    li.style.marginTop = li.style.marginBottom = '';
    if (keep.has(li)) continue;
    li.classList.add('away');
    if (li.classList.contains('served')) {
      li.remove();
      forgetRow(idOf(li), li);
    }
  }
  let previous = -1;
  for (let k = 0; k < indexes.length; k++) {
    const i = indexes[k];
    const li = next[k];
    li.classList.remove('away');
    if (i > previous + 1) li.style.marginTop = (i - previous - 1) * rowHeight + 'px';
    previous = i;
  }
  placeServedRows(next);
  if (next.length && previous < listed.length - 1) {
    next[next.length - 1].style.marginBottom = (listed.length - 1 - previous) * rowHeight + 'px';
  }
  shown = next;
}

// The served rows displayed, in the document in their order after the six
// and before the added files' rows; the rest are out of the document. With
// every row in it, even undisplayed, each frame that displayed another walked
// all of them (at 100,000 served rows, 35 ms a frame in Chromium and 70 in Firefox).
function placeServedRows(displayed) {
  let cursor = playlist.firstElementChild;
  while (cursor && !cursor.classList.contains('mine')) cursor = cursor.nextElementSibling;
  for (const li of displayed) {
    if (!li.classList.contains('served')) continue;
    if (li === cursor) cursor = cursor.nextElementSibling;
    else playlist.insertBefore(li, cursor);
  }
}

function placeSoon() {
  if (placing) return;
  placing = true;
  requestAnimationFrame(placeWindow);
}

function mark(state, before) {
  const old = liById.get(before.current);
  if (old) markCurrent(old, false);
  const now = liById.get(state.current);
  if (now) markCurrent(now, true);
}

function refilter(state) {
  for (const record of state.entries) {
    const li = liById.get(record.id);
    if (li) li.hidden = !shows(record, state);
  }
  relist(state);
  placeWindow();
}

// ---- Keys on a focused row ----

// The rows the keyboard walks, in the list's order: the shown built-in rows,
// then the added ones that pass the filter (displayed or away).
function walkable() {
  if (relisting) relist(store.get());
  const builtin = [];
  for (const li of playlist.children) {
    if (li.classList.contains('mine')) break;
    if (!li.hidden) builtin.push(li);
  }
  return { builtin, count: builtin.length + listed.length };
}

// Focuses the row at place i of the walk, scrolling the list so that it shows:
// an added row away from the view is displayed first, with the window around it.
function focusAt(walk, i) {
  if (i < walk.builtin.length) {
    walk.builtin[i].focus();
    return;
  }
  const at = i - walk.builtin.length;
  const top = addedRowsTop() + at * rowHeight;
  if (top < playlist.scrollTop) playlist.scrollTop = top;
  else if (top + rowHeight > playlist.scrollTop + playlist.clientHeight) {
    playlist.scrollTop = top + rowHeight - playlist.clientHeight;
  }
  placeWindow(); // the rows around the place scrolled to, the one at i among them
  const li = rowFor(listed[at]);
  li.classList.remove('away');
  li.focus();
}

const ROW_MOVES = {
  ArrowUp: (i) => i - 1,
  ArrowDown: (i) => i + 1,
  Home: () => 0,
  End: (i, count) => count - 1,
};

// A key pressed on a focused row: ↑/↓ move the focus to the row before or
// after, Home/End to the first or last, Enter or Space plays it, Delete
// removes an added one. True when the key was the row's.
export function rowKey(event, row) {
  if (event.key === 'Enter' || event.key === ' ') {
    if (!event.repeat) row.click();
    return true;
  }
  if (event.key === 'Delete') {
    const remove = row.querySelector('.remove');
    if (!remove || event.repeat) return true;
    const walk = walkable();
    const at = walk.builtin.includes(row) ? walk.builtin.indexOf(row) : walk.builtin.length + listed.indexOf(idOf(row));
    remove.click();
    const after = walkable();
    if (after.count) focusAt(after, Math.min(at, after.count - 1));
    return true;
  }
  const move = ROW_MOVES[event.key];
  if (!move) return false;
  const walk = walkable();
  const at = walk.builtin.includes(row) ? walk.builtin.indexOf(row) : walk.builtin.length + listed.indexOf(idOf(row));
  const to = Math.min(walk.count - 1, Math.max(0, move(at, walk.count)));
  if (to !== at && to >= 0) focusAt(walk, to);
  return true;
}

export function bindRows() {
  store.subscribe((state, before) => {
    if (state.entries !== before.entries) syncRows(state, before);
    if (state.current !== before.current) mark(state, before);
    if (state.filter !== before.filter || state.builtinHidden !== before.builtinHidden) refilter(state);
  });
  playlist.addEventListener('scroll', placeSoon, { passive: true });
  // Focus brings its row into view at once: the rows around it are displayed
  // before the next key, however late the next frame comes.
  playlist.addEventListener('focusin', placeWindow);
  window.addEventListener('resize', placeSoon);
  // What the store holds by now (the mark, the six put away) from the start.
  const state = store.get();
  for (const [id, li] of liById) markCurrent(li, id === state.current);
  refilter(state);
}
