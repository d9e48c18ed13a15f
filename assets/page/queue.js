// What plays next, owned here alone: the marked entry (the store's `current`,
// written by no other module), the play queue (the store's `queue`, kept for
// the next visit), the shuffle round, the place the play order stands at, and
// whether the source repeats (repeat one, or demo mode's first entry), and
// the last visit's entry waiting to be resumed (the store's `resumeAt`). The
// decisions themselves are play-order.js's pure functions; this module holds
// their state and plans again whenever anything they depend on changes: the
// play order's members (entries added or removed, the six put away or back, a
// playlist chosen) or order, the queue, the mark, shuffle or repeat.
//
// For the library view and the keys:
//   playNext(ids)        ids play next, before what is queued, in their order
//   addToQueue(ids)      ids join the end of the queue
//   removeFromQueue(index), moveInQueue(from, to), clearQueue()
//   upNext(count)        the next count ids that will play: the queue first,
//                        then the play order (shuffle's draws included, made
//                        once, so that they are what plays); repeat one's
//                        replay of the source is not counted
//   playEntries(ids, startIndex)  ids[startIndex] starts now and the ids after
//                        it play next in order, in place of what the previous
//                        playEntries still had queued (an album from one track)
// For the player:
//   take(id, { next })   id starts now (next: because upNext(1) named it)
//   firstUp()            what ▶ starts when nothing has played yet
//   resumeWith(id, position, duration)  the last visit's entry, marked, to be resumed
//   previous()           what ⏮ goes back to
//   neighbours(id)       the entries before and after id as they will play,
//                        for levelling's album gains
//   loops()              whether the source repeats; holdRepeat() repeats the
//                        one just started until another starts (demo mode)
//   onPlan(fn)           fn() whenever what comes next may have changed
import { store } from './store.js';
import { entryById, ids, sameIds } from './library/entries.js';
import { moveEntry } from './library/reorder.js';
import { readQueue, writeQueue } from './storage.js';
import { setLoop } from './sound/source.js';
import {
  EMPTY_ROUND, firstInOrder, previousWithQueue, queueEnd, queueForList, queueFront, queueKept, queueStarted,
  queueWithout, syncRound, upcoming,
} from './play-order.js';

const LOOK_AHEAD = 5; // ids planned at once: what Up next shows

// The shuffle round: the ids started in it, then those drawn ahead (upNext);
// played holds the ids of it that have started, so that a click keeps the
// round's history but not its draws.
let round = EMPTY_ROUND;
let played = new Set();
let orderAt = null; // the entry the play order goes on from (null: the marked one)
let planned = null; // upcoming()'s answer for the state as it is, until something changes
let listed = []; // the ids the last playEntries queued, while they are queued
let holding = false;
let restoring = null; // the stored queue's keys, until their entries are here or the queue is edited
let starter = () => {};
const planListeners = new Set();

// An entry's key that lasts from visit to visit: an added file's path, else its id.
export const lastingKey = (record) => (record.kind === 'file' ? 'path:' + record.path : record.id);

const playable = (id) => {
  const record = entryById(id);
  return Boolean(record) && !record.missing;
};

function orderState() {
  const { queue, current, repeat, shuffle } = store.get();
  return { order: ids(), queue, orderAt: orderAt ?? current, current, repeat, shuffle, round };
}

function plan(count = LOOK_AHEAD) {
  if (!planned || planned.ids.length < count && planned.count < count) {
    const answer = upcoming(orderState(), Math.max(count, LOOK_AHEAD));
    round = answer.round; // shuffle's draws, kept
    planned = { ...answer, count: Math.max(count, LOOK_AHEAD) };
  }
  return planned;
}

export const upNext = (count = 1) => plan(count).ids.slice(0, count);

function replan() {
  planned = null;
  for (const fn of [...planListeners]) fn();
}

export function onPlan(fn) {
  planListeners.add(fn);
  return () => planListeners.delete(fn);
}

// ---- The queue's actions ----

function editQueue(queue) {
  restoring = null;
  listed = listed.filter((id) => queue.includes(id));
  store.set({ queue });
}

const present = (list) => (Array.isArray(list) ? list.filter(playable) : []);

export function playNext(list) {
  const added = present(list);
  if (added.length) editQueue(queueFront(store.get().queue, added));
}

export function addToQueue(list) {
  const added = present(list);
  if (added.length) editQueue(queueEnd(store.get().queue, added));
}

export function removeFromQueue(index) {
  editQueue(queueWithout(store.get().queue, index));
}

export function moveInQueue(from, to) {
  editQueue(moveEntry(store.get().queue, from, to));
}

export function clearQueue() {
  listed = [];
  editQueue([]);
}

export function playEntries(list, startIndex = 0) {
  const chosen = Array.isArray(list) ? list : [];
  const first = chosen[startIndex];
  if (!playable(first)) return;
  const made = queueForList(store.get().queue, listed, [first, ...chosen.slice(startIndex + 1).filter(playable)], 0);
  editQueue(made.queue);
  listed = made.listed;
  starter(first);
}

// ---- For the player ----

// id starts now. Named by upNext(1) (next), it comes as planned: from the
// queue, the play order staying where it stood, or as the order's next, with
// the round that drew it. Any other start (a click, ⏮, a playlist) puts the
// play order there. Either way it leaves the queue, and it is marked.
export function take(id, { next = false } = {}) {
  const planNow = next ? plan(1) : null;
  const fromQueue = Boolean(planNow && planNow.ids[0] === id && planNow.first.fromQueue);
  if (!fromQueue) {
    if (planNow && planNow.ids[0] === id) {
      round = planNow.first.round;
      played = new Set(round.ids.filter((drawn, i) => i <= round.at || played.has(drawn)));
    } else if (store.get().shuffle) {
      round = syncRound({ ids: round.ids.filter((drawn) => played.has(drawn)), at: -1 }, ids(), id);
      played = new Set(round.ids);
    }
    orderAt = id;
  }
  holding = false;
  const { queue } = store.get();
  const after = queueStarted(queue, id);
  if (after !== queue) {
    restoring = null;
    listed = queueStarted(listed, id);
  }
  planned = null;
  store.set({ current: id, queue: after, resumeAt: null });
  setLoop(loops());
  replan();
}

// The entry of the last visit comes back marked, at position (seconds) of
// duration, before anything has played; ▶ plays it from there (firstUp).
export function resumeWith(id, position, duration) {
  if (store.get().source || !ids().includes(id)) return;
  orderAt = id;
  store.set({ current: id, resumeAt: { id, position, duration } });
}

// What ▶ starts on a page where nothing has played: the entry brought back
// from the last visit, the queue's first, else the play order's first
// (shuffle's draw, the first of a new round: nothing of the round drawn ahead
// so far has played).
export function firstUp() {
  const { queue, shuffle, resumeAt } = store.get();
  if (resumeAt && ids().includes(resumeAt.id)) return resumeAt.id;
  const order = ids();
  const members = new Set(order);
  const queued = queue.find((id) => members.has(id));
  if (queued) return queued;
  const first = firstInOrder(order, { shuffle, round: EMPTY_ROUND });
  round = EMPTY_ROUND;
  played = new Set();
  return first.id;
}

export function previous() {
  const found = previousWithQueue(orderState());
  round = found.round;
  return found.id;
}

// The entries before and after id, for levelling: the marked one's neighbours
// are what played before it and what plays next; the next one's, the marked
// one and the one after it.
export function neighbours(id) {
  const { current } = store.get();
  const [next, afterNext] = upNext(2);
  if (id === current) {
    const before = previousWithQueue(orderState()).id;
    return [before === id ? null : entryById(before), next ? entryById(next) : null];
  }
  if (id === next) return [entryById(current), afterNext ? entryById(afterNext) : null];
  return [null, null];
}

export const loops = () => store.get().repeat === 'one' || holding;

export function holdRepeat() {
  holding = true;
  setLoop(true);
}

// ---- Keeping it right as the page changes ----

// A mark on an entry that is gone, or put away while it does not play, moves
// to the first entry of the play order (none when the order is empty).
function keepMarked(state) {
  const marked = entryById(state.current);
  const away = marked && marked.kind === 'track' && state.builtinHidden && state.source?.id !== state.current;
  if (marked && !away) return;
  const first = ids()[0] ?? null;
  if (first === state.current) return;
  orderAt = null;
  store.set({ current: first });
}

// The stored queue comes back as its entries arrive (the remembered folders
// are listed after start-up); gone entries are dropped.
function restoreQueue() {
  const { entries } = store.get();
  const byKey = new Map();
  for (const record of entries) if (!record.missing) byKey.set(lastingKey(record), record.id);
  const queue = restoring.map((key) => byKey.get(key)).filter(Boolean);
  if (queue.length === restoring.length) restoring = null; // every one is back
  if (queue.join('\n') !== store.get().queue.join('\n')) store.set({ queue });
}

function saveQueue(queue) {
  writeQueue(queue.map((id) => entryById(id)).filter(Boolean).map(lastingKey));
}

// start(id) plays an entry (the player's); the library view's playEntries uses it.
export function bindQueue({ start }) {
  starter = start;
  restoring = readQueue();
  if (!restoring.length) restoring = null;
  let members = ids();
  keepMarked(store.get());
  if (restoring) restoreQueue();
  store.subscribe((state, before) => {
    let changed = state.queue !== before.queue || state.current !== before.current ||
      state.repeat !== before.repeat || state.shuffle !== before.shuffle;
    if (state.shuffle !== before.shuffle) { // a new round begins with what plays
      round = EMPTY_ROUND;
      played = new Set();
    }
    if (state.entries !== before.entries || state.builtinHidden !== before.builtinHidden) {
      const now = ids(); // compared, not joined: it counts at 100,000 entries
      if (!sameIds(now, members)) changed = true;
      members = now;
      keepMarked(state);
      if (state.entries !== before.entries) {
        if (restoring) restoreQueue();
        else if (state.queue.length) {
          const kept = queueKept(state.queue, { has: playable });
          if (kept.length !== state.queue.length) editQueue(kept);
        }
      }
    }
    if (state.repeat !== before.repeat) setLoop(loops());
    if (state.queue !== before.queue && !restoring) saveQueue(state.queue);
    if (changed) replan();
  });
}
