// A long list or grid of equal cells in a scrolling box, of which only the
// cells in and near the box's view exist in the page: each placed at its row
// and column, the box's content as tall as all rows, so it scrolls as if all
// were there. Cells leaving the view are drawn again for those entering it.
// One cell is the grid's tab stop (roving tabindex); arrow keys, Home, End,
// Page Up and Page Down move it, and it stays in the page while it has the
// focus, wherever the box is scrolled.
//
//   const grid = createVirtualGrid(box, { label, cellWidth, cellHeight, gap, make, draw, clear });
//   grid.setItems(items)   grid.refresh()   grid.focusIndex(i)   grid.itemOf(element)
//
// make() gives a new cell's content (the tab stop is its element of class
// vfocus, else the content itself); draw(content, item, index) fills it, and
// clear(content, item) hears that it shows the item no more.

const ROWS_BEYOND_VIEW = 3;

export function createVirtualGrid(box, { label, cellWidth, cellHeight, gap = 0, make, draw, clear = () => {} }) {
  const list = document.createElement('div');
  list.className = 'vgrid';
  list.setAttribute('role', 'list');
  list.setAttribute('aria-label', label);
  box.append(list);
  let items = [];
  let columns = 1;
  let width = 0;
  let active = 0; // the index of the tab stop
  const shown = new Map(); // index → cell
  const spare = [];
  let drawing = false;

  function newCell() {
    const cell = document.createElement('div');
    cell.setAttribute('role', 'listitem');
    cell.className = 'vcell';
    cell.append(make());
    return cell;
  }

  // The cell's tab stop: its element marked vfocus, else the element make() gave.
  const focusable = (cell) => cell.querySelector('.vfocus') ?? cell.firstChild;
  const rowHeight = () => cellHeight + gap;

  function measure() {
    const inner = box.clientWidth;
    if (!inner) return false; // not displayed
    columns = Math.max(1, Math.floor((inner + gap) / (cellWidth + gap)));
    width = (inner - gap * (columns - 1)) / columns;
    const rows = Math.ceil(items.length / columns);
    list.style.height = Math.max(0, rows * rowHeight() - gap) + 'px';
    return true;
  }

  function place(cell, index) {
    const row = Math.floor(index / columns);
    const column = index % columns;
    cell.style.transform = `translate(${column * (width + gap)}px,${row * rowHeight()}px)`;
    cell.style.width = width + 'px';
    cell.style.height = cellHeight + 'px';
  }

  function render() {
    drawing = false;
    if (!measure()) return;
    const first = Math.max(0, Math.floor(box.scrollTop / rowHeight()) - ROWS_BEYOND_VIEW);
    const last = Math.ceil((box.scrollTop + box.clientHeight) / rowHeight()) + ROWS_BEYOND_VIEW;
    const wanted = new Set();
    for (let i = first * columns; i < Math.min(items.length, last * columns); i++) wanted.add(i);
    const focused = list.contains(document.activeElement) ? indexOf(document.activeElement) : -1;
    if (focused >= 0 && focused < items.length) wanted.add(focused);
    if (active < items.length) wanted.add(active);
    for (const [index, cell] of shown) {
      if (wanted.has(index)) continue;
      shown.delete(index);
      clear(cell.firstChild, cell.item);
      cell.item = undefined;
      cell.hidden = true;
      spare.push(cell);
    }
    for (const index of wanted) {
      let cell = shown.get(index);
      const item = items[index];
      if (!cell) {
        cell = spare.pop() ?? list.appendChild(newCell());
        cell.hidden = false;
        shown.set(index, cell);
      }
      if (cell.item !== item || cell.index !== index) {
        if (cell.item !== undefined && cell.item !== item) clear(cell.firstChild, cell.item);
        cell.item = item;
        cell.index = index;
        cell.setAttribute('aria-posinset', String(index + 1));
        cell.setAttribute('aria-setsize', String(items.length));
        draw(cell.firstChild, item, index);
      }
      focusable(cell).tabIndex = index === active ? 0 : -1;
      place(cell, index);
    }
  }

  function soon() {
    if (drawing) return;
    drawing = true;
    requestAnimationFrame(render);
  }

  function indexOf(element) {
    const cell = element?.closest?.('.vcell');
    return cell && cell.parentElement === list && cell.item !== undefined ? cell.index : -1;
  }

  // The cell of that index scrolled into the box's view and focused.
  function focusIndex(index) {
    if (!items.length) return;
    active = Math.max(0, Math.min(items.length - 1, index));
    measure();
    const top = Math.floor(active / columns) * rowHeight();
    if (top < box.scrollTop) box.scrollTop = top;
    else if (top + cellHeight > box.scrollTop + box.clientHeight) box.scrollTop = top + cellHeight - box.clientHeight;
    render();
    const cell = shown.get(active);
    if (cell) focusable(cell).focus({ preventScroll: true });
  }

  const pageRows = () => Math.max(1, Math.floor(box.clientHeight / rowHeight()));
  const MOVES = {
    ArrowRight: (i) => i + 1,
    ArrowLeft: (i) => i - 1,
    ArrowDown: (i) => i + columns,
    ArrowUp: (i) => i - columns,
    PageDown: (i) => i + columns * pageRows(),
    PageUp: (i) => i - columns * pageRows(),
    Home: () => 0,
    End: () => items.length - 1,
  };

  list.addEventListener('keydown', (event) => {
    const move = MOVES[event.key];
    const at = indexOf(event.target);
    if (!move || at < 0 || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();
    const to = move(at);
    if (to >= 0 && to < items.length) focusIndex(to);
  });
  // A click or the focus on a cell makes it the tab stop.
  list.addEventListener('focusin', (event) => {
    const at = indexOf(event.target);
    if (at >= 0 && at !== active) {
      if (shown.get(active)) focusable(shown.get(active)).tabIndex = -1;
      active = at;
      event.target.tabIndex = 0;
    }
  });
  box.addEventListener('scroll', soon, { passive: true });
  new ResizeObserver(soon).observe(box);

  return {
    setItems(next, { keepPlace = false } = {}) {
      items = next;
      if (!keepPlace) {
        active = 0;
        box.scrollTop = 0;
      } else if (active >= items.length) active = Math.max(0, items.length - 1);
      for (const cell of shown.values()) {
        if (cell.item !== undefined) clear(cell.firstChild, cell.item);
        cell.item = undefined; // drawn again
      }
      render();
    },
    refresh: render,
    focusIndex,
    itemOf: (element) => {
      const at = indexOf(element);
      return at < 0 ? undefined : items[at];
    },
    get items() {
      return items;
    },
    get columns() {
      return columns;
    },
    shownCount: () => shown.size,
  };
}
