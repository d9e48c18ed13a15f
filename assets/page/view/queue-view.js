// The play queue's view (#queue under the playlist: a row per queued entry
// with its title and a remove button, moved by dragging or with Alt+↑ and
// Alt+↓, and "Clear queue") and Up next under the transport (#up-next: the
// next few entries that will play). What is queued and what comes next are
// queue.js's; this module only draws them and hands the listener's edits on.
import { $ } from '../dom.js';
import { store } from '../store.js';
import { entryById } from '../library/entries.js';
import { dropIndex } from '../library/reorder.js';
import { clearQueue, moveInQueue, onPlan, removeFromQueue, upNext } from '../queue.js';
import { writeTitle } from './now-playing.js';

const UP_NEXT_SHOWN = 4;
const KEY_DELTA = { ArrowUp: -1, ArrowDown: 1 };

let list = null;
let dragged = null; // the index of the row being dragged
let marked = null;
let focusAt = null; // the index whose row takes the focus once drawn (after a move by keys)

const titleOf = (record) => [record.title, record.kind === 'track' ? '' : record.artist];

function queueRow(record, index) {
  const li = document.createElement('li');
  li.tabIndex = 0;
  li.draggable = true;
  li.dataset.index = String(index);
  const name = document.createElement('span');
  name.className = 'name';
  writeTitle(name, ...titleOf(record));
  const remove = document.createElement('button');
  remove.type = 'button';
  remove.className = 'btn remove';
  remove.textContent = '✕';
  remove.setAttribute('aria-label', 'Remove from queue');
  li.append(name, remove);
  return li;
}

let drawnQueue = null;
let drawnRecords = [];
function drawQueue({ queue }) {
  const records = queue.map(entryById);
  if (queue === drawnQueue && records.every((record, i) => record === drawnRecords[i])) return;
  drawnQueue = queue;
  drawnRecords = records;
  list.replaceChildren(...records.flatMap((record, i) => (record ? [queueRow(record, i)] : [])));
  $('#clear-queue').disabled = queue.length === 0;
  if (focusAt !== null) list.children[focusAt]?.focus();
  focusAt = null;
}

let drawnNext = '';
function drawUpNext() {
  const records = upNext(UP_NEXT_SHOWN).map(entryById).filter(Boolean);
  const key = records.map((record) => record.id + '\n' + record.title + '\n' + record.artist).join('\n\n');
  if (key === drawnNext) return;
  drawnNext = key;
  const box = $('#up-next');
  box.replaceChildren(...records.map((record) => {
    const li = document.createElement('li');
    writeTitle(li, ...titleOf(record));
    return li;
  }));
  box.parentElement.hidden = records.length === 0;
}

// Several changes in one task draw once.
let drawing = false;
function drawSoon() {
  if (drawing) return;
  drawing = true;
  queueMicrotask(() => {
    drawing = false;
    drawQueue(store.get());
    drawUpNext();
  });
}

const indexOf = (li) => Number(li.dataset.index);

function onClick(event) {
  const li = event.target.closest('#queue li');
  if (!li || !event.target.closest('.remove')) return;
  if (li.contains(document.activeElement)) focusAt = indexOf(li); // the focus goes on to the row after
  removeFromQueue(indexOf(li));
}

function onKey(event) {
  const delta = KEY_DELTA[event.key];
  const li = event.target;
  if (!delta || !event.altKey || event.ctrlKey || event.metaKey || !li.matches('#queue li')) return;
  event.preventDefault();
  const from = indexOf(li);
  const to = Math.min(store.get().queue.length - 1, Math.max(0, from + delta));
  focusAt = to;
  moveInQueue(from, to);
  drawQueue(store.get());
}

function clearMark() {
  marked?.classList.remove('drop-before', 'drop-after');
  marked = null;
}

// The gap a drop lands in: before the row under the pointer when over its
// upper half, after it otherwise; after the last row below them.
function gapAt(event) {
  const li = event.target.closest && event.target.closest('#queue li');
  if (!li) return { gap: store.get().queue.length, li: list.lastElementChild, after: true };
  const box = li.getBoundingClientRect();
  const after = event.clientY > box.top + box.height / 2;
  return { gap: indexOf(li) + (after ? 1 : 0), li, after };
}

function onDragStart(event) {
  const li = event.target.closest && event.target.closest('#queue li');
  if (!li) return;
  dragged = indexOf(li);
  event.dataTransfer.effectAllowed = 'move';
  event.dataTransfer.setData('text/plain', li.textContent); // Firefox starts no drag without data
  li.classList.add('dragging');
}

function onDragOver(event) {
  if (dragged === null) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'move';
  const { li, after } = gapAt(event);
  if (li !== marked) clearMark();
  marked = li;
  marked?.classList.toggle('drop-after', after);
  marked?.classList.toggle('drop-before', !after);
}

function onDrop(event) {
  if (dragged === null) return;
  event.preventDefault();
  moveInQueue(dragged, dropIndex(dragged, gapAt(event).gap));
  onDragEnd();
}

function onDragEnd() {
  list.querySelector('.dragging')?.classList.remove('dragging');
  dragged = null;
  clearMark();
}

export function bindQueueView() {
  list = $('#queue');
  list.addEventListener('click', onClick);
  list.addEventListener('keydown', onKey);
  list.addEventListener('dragstart', onDragStart);
  list.addEventListener('dragover', onDragOver);
  list.addEventListener('drop', onDrop);
  list.addEventListener('dragend', onDragEnd);
  $('#clear-queue').addEventListener('click', clearQueue);
  store.subscribe((state, before) => {
    if (state.queue !== before.queue || state.entries !== before.entries) drawSoon();
  });
  onPlan(drawSoon);
  drawSoon();
}
