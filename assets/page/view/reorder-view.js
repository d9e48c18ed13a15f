// Moving added entries in the playlist: a row dragged to a new place (the
// place it would land marked by a line above or below a row), or the focused
// row moved one place with Alt+↑ and Alt+↓. The six built-in rows stay first,
// and the served ones after them.
// Where entries go is reorder.js's and entries.js's; this is the view.
import { $ } from '../dom.js';
import { addedIds, moveAdded } from '../library/entries.js';
import { dropIndex, moveByOne } from '../library/reorder.js';
import { idOf, rowOf } from './rows.js';

const KEY_DELTA = { ArrowUp: -1, ArrowDown: 1 };

let dragged = null; // the id of the row being dragged
let marked = null; // the row showing the drop place
let onMoved = () => {};

function moveTo(id, to) {
  moveAdded(id, to);
  onMoved();
}

function clearMark() {
  marked?.classList.remove('drop-before', 'drop-after');
  marked = null;
}

// The gap a drop at event lands in, among the added entries: before the row
// under the pointer when over its upper half, after it otherwise; after the
// last one below the rows.
function gapAt(event) {
  const li = event.target.closest && event.target.closest('li.mine:not(.served)');
  const list = addedIds();
  if (!li) return { gap: list.length, li: null, after: true };
  const box = li.getBoundingClientRect();
  const after = event.clientY > box.top + box.height / 2;
  return { gap: list.indexOf(idOf(li)) + (after ? 1 : 0), li, after };
}

function onDragStart(event) {
  const li = event.target.closest && event.target.closest('li.mine:not(.served)');
  const id = li && idOf(li);
  if (!id) return;
  dragged = id;
  event.dataTransfer.effectAllowed = 'move';
  event.dataTransfer.setData('text/plain', li.dataset.title || ''); // Firefox starts no drag without data
  li.classList.add('dragging');
}

function onDragOver(event) {
  if (!dragged) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'move';
  const { li, after } = gapAt(event);
  const target = li ?? rowOf(addedIds().at(-1));
  if (target !== marked) clearMark();
  marked = target;
  marked?.classList.toggle('drop-after', after);
  marked?.classList.toggle('drop-before', !after);
}

function onDrop(event) {
  if (!dragged) return;
  event.preventDefault();
  const from = addedIds().indexOf(dragged);
  const { gap } = gapAt(event);
  if (from >= 0) moveTo(dragged, dropIndex(from, gap));
  onDragEnd();
}

function onDragEnd() {
  if (dragged) rowOf(dragged)?.classList.remove('dragging');
  dragged = null;
  clearMark();
}

function onKey(event) {
  const delta = KEY_DELTA[event.key];
  if (!delta || !event.altKey || event.ctrlKey || event.metaKey) return;
  const li = event.target;
  const id = li.matches && li.matches('li.mine:not(.served)') ? idOf(li) : null;
  if (!id) return;
  event.preventDefault();
  const list = addedIds();
  const { index } = moveByOne(list, list.indexOf(id), delta);
  moveTo(id, index);
  rowOf(id)?.focus(); // a moved element loses the focus
}

// moved is told after every move (the library remembers the order).
export function bindReorder({ moved }) {
  onMoved = moved;
  const playlist = $('.playlist');
  playlist.addEventListener('dragstart', onDragStart);
  playlist.addEventListener('dragover', onDragOver);
  playlist.addEventListener('drop', onDrop);
  playlist.addEventListener('dragend', onDragEnd);
  playlist.addEventListener('keydown', onKey);
}
