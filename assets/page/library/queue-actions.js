// What the library view asks of the play queue: play these next, add these
// to the queue, play these from one of them. The queue itself (the store's
// "queue" slice and what plays after the current entry) is queue.js's; this
// module only forwards to it, so the view names one place.
//
// Until the queue module joins, a stand-in keeps the same names: the ids are
// put in the store's queue slice in the order the queue would hold them, and
// playEntries starts the chosen entry.
import { store } from '../store.js';
import { start } from '../player.js';

const queued = () => store.get().queue ?? [];

export function playNext(ids) {
  store.set({ queue: [...ids, ...queued()] });
}

export function addToQueue(ids) {
  store.set({ queue: [...queued(), ...ids] });
}

export function playEntries(ids, startIndex = 0) {
  if (ids[startIndex]) start(ids[startIndex]);
}
