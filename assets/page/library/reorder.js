// Moving an entry to a new place in the list, by dragging or by the keyboard,
// and where the playing entry and the shuffle round stand afterwards. Pure:
// lists in, new lists out; the list given is never changed.
//
// What a move does not change: which entry is current (the player follows the
// entry, not its place), and the shuffle round (the entries still to come in it
// stay the same, in the same order; a move does not reshuffle or restart it).
// What it changes: the entries "next" and "previous" reach in list order, which
// are the current entry's new neighbours. A player that keeps places as indices
// maps each of them with movedIndex; one that keeps ids needs nothing.

// The list with the entry at index from moved so that it ends up at index to
// (both within the list; out of range, the list is returned unchanged, as a copy).
export function moveEntry(list, from, to) {
  const copy = list.slice();
  if (!isIndex(list, from) || !isIndex(list, to) || from === to) return copy;
  const [moved] = copy.splice(from, 1);
  copy.splice(to, 0, moved);
  return copy;
}

// A drop lands in a gap: gap k is before the entry now at index k, gap
// list.length after the last one. The index the moved entry ends up at is one
// less when the gap lies after its old place, since the entry leaves that place.
export function dropIndex(from, gap) {
  return gap > from ? gap - 1 : gap;
}

// The keyboard's move by one place (delta -1 up, +1 down): { list, index } with
// the entry's new index, for the focus to follow it. At either end it stays.
export function moveByOne(list, index, delta) {
  const to = Math.min(list.length - 1, Math.max(0, index + Math.sign(delta)));
  return { list: moveEntry(list, index, to), index: isIndex(list, index) ? to : index };
}

// Where the entry that was at index i stands after the move from → to.
export function movedIndex(i, from, to) {
  if (i === from) return to;
  if (from < i && i <= to) return i - 1;
  if (to <= i && i < from) return i + 1;
  return i;
}

function isIndex(list, i) {
  return Number.isInteger(i) && i >= 0 && i < list.length;
}

// The entries in a remembered order: order lists stable keys (keyOf(entry),
// a path, say; an entry's id lasts one visit only). The entries it names come
// in its order; the others (new since, such as files added to a remembered
// folder) follow in the order given. Keys of entries no longer present are
// passed over.
export function applyOrder(entries, order, keyOf = (entry) => entry.path) {
  const place = new Map();
  order.forEach((key, i) => { if (!place.has(key)) place.set(key, i); });
  const known = [];
  const unknown = [];
  for (const entry of entries) (place.has(keyOf(entry)) ? known : unknown).push(entry);
  known.sort((a, b) => place.get(keyOf(a)) - place.get(keyOf(b)));
  return [...known, ...unknown];
}
