// The play order over the playlist's entry ids: what follows and what came
// before, with repeat ("off", "all", "one") and shuffle, and with the play
// queue in front of it (upcoming, and the queue's own edits). The decisions
// queue.js holds the state of. Pure: data in, data out.
//
// A shuffle round is the list of ids started since it began, in order, and at
// is where the player stands in it: ⏮ walks back through it and ⏭ forward
// again before a new id is drawn. Every id plays once in a round; a new round
// begins only with repeat all, and never with the id that ended the old one.

export const EMPTY_ROUND = Object.freeze({ ids: [], at: -1 });

// The round brought up to date with the playlist (ids that left it are dropped)
// and with the current id (a click may have started one outside the round).
export function syncRound(round, ids, current) {
  const present = new Set(ids);
  const kept = round.ids.filter((id) => present.has(id));
  let at = current === null ? -1 : kept.indexOf(current);
  if (current !== null && at < 0) at = kept.push(current) - 1;
  return { ids: kept, at };
}

// A random id not yet in the round; when all are, a new round when wrap allows.
export function drawShuffled(round, ids, current, wrap, random = Math.random) {
  const played = new Set(round.ids);
  let fresh = ids.filter((id) => !played.has(id));
  let kept = round.ids;
  if (!fresh.length) {
    if (!wrap) return { id: null, round };
    kept = [];
    fresh = ids.filter((id) => id !== current);
    if (!fresh.length) fresh = ids; // a playlist of one entry
  }
  if (!fresh.length) return { id: null, round };
  const id = fresh[Math.floor(random() * fresh.length)];
  const next = [...kept, id];
  return { id, round: { ids: next, at: next.length - 1 } };
}

// The id after current in the play order, or null at its end.
export function nextInOrder(ids, current, { repeat = 'off', shuffle = false, round = EMPTY_ROUND, random } = {}) {
  if (shuffle) {
    const synced = syncRound(round, ids, current);
    if (synced.at >= 0 && synced.at + 1 < synced.ids.length) {
      return { id: synced.ids[synced.at + 1], round: { ids: synced.ids, at: synced.at + 1 } };
    }
    return drawShuffled(synced, ids, current, repeat === 'all', random);
  }
  const at = ids.indexOf(current);
  if (at + 1 < ids.length) return { id: ids[at + 1], round };
  return { id: repeat === 'all' && ids.length ? ids[0] : null, round };
}

// The id before current; at the start of the order it is current itself.
export function previousInOrder(ids, current, { repeat = 'off', shuffle = false, round = EMPTY_ROUND } = {}) {
  if (shuffle) {
    const synced = syncRound(round, ids, current);
    if (synced.at > 0) return { id: synced.ids[synced.at - 1], round: { ids: synced.ids, at: synced.at - 1 } };
    return { id: current ?? null, round: synced };
  }
  const at = ids.indexOf(current);
  if (at > 0) return { id: ids[at - 1], round };
  if (repeat === 'all' && at === 0) return { id: ids[ids.length - 1], round };
  return { id: current ?? ids[0] ?? null, round };
}

// What the play button starts when nothing has played yet.
export function firstInOrder(ids, { shuffle = false, round = EMPTY_ROUND, random } = {}) {
  if (shuffle) {
    const drawn = drawShuffled(round, ids, null, false, random);
    if (drawn.id !== null) return drawn;
  }
  return { id: ids[0] ?? null, round };
}

// ---- With a queue ----
//
// The queue is a list of ids that play before the rest of the play order, in
// its order; an id leaves it when it starts. Shuffle never draws from it. The
// play order goes on from orderAt: the last entry that the order itself (or a
// click) started, not one the queue gave.

// The next count ids that will play: the queue's members first, then the play
// order after orderAt. In shuffle the round's draws are made here and kept in
// the round returned (round), so that what is shown is what plays; a draw that
// would begin a new round is made only when nothing else comes first, and ends
// the look ahead. first says how the first id comes: { fromQueue, round }, the
// round being the one to keep once it starts.
export function upcoming({ order, queue = [], orderAt = null, repeat = 'off', shuffle = false, round = EMPTY_ROUND },
  count, random = Math.random) {
  const members = new Set(order);
  const ids = queue.filter((id) => members.has(id)).slice(0, count);
  let first = ids.length ? { fromQueue: true, round } : null;
  let kept = shuffle ? syncRound(round, order, orderAt) : round;
  let walk = kept;
  let at = orderAt;
  let firstAt = null; // where the order's first stands in the kept round
  while (ids.length < count) {
    const found = nextInOrder(order, at, { repeat, shuffle, round: walk, random });
    if (found.id === null) break;
    const drewNewRound = shuffle && found.round.ids.length <= walk.ids.length && found.round.at <= walk.at;
    if (drewNewRound && ids.length) break;
    ids.push(found.id);
    if (!first) {
      first = { fromQueue: false, round: found.round };
      if (!drewNewRound) firstAt = found.round.at;
    }
    if (drewNewRound) break;
    walk = found.round;
    if (shuffle) kept = { ids: walk.ids, at: kept.at };
    at = found.id;
  }
  // The draws made after the first stay in the round it leaves, so that they still come.
  if (shuffle && firstAt !== null) first = { fromQueue: false, round: { ids: kept.ids, at: firstAt } };
  return { ids, first, round: kept };
}

// The id that ⏮ goes back to: from an entry the queue gave, the one the play
// order stands at; else the one before in the order (previousInOrder).
export function previousWithQueue({ order, current, orderAt, repeat = 'off', shuffle = false, round = EMPTY_ROUND }) {
  if (current !== null && orderAt !== null && current !== orderAt && order.includes(orderAt)) {
    return { id: orderAt, round };
  }
  return previousInOrder(order, order.includes(orderAt) ? orderAt : current, { repeat, shuffle, round });
}

// ---- The queue's own edits; each returns a new list ----

// ids put at the queue's front, in their order.
export const queueFront = (queue, ids) => [...ids, ...queue];
// ids put at the queue's end, in their order.
export const queueEnd = (queue, ids) => [...queue, ...ids];
// The queue without the item at index (out of range: unchanged).
export const queueWithout = (queue, index) =>
  (Number.isInteger(index) && index >= 0 && index < queue.length ? queue.filter((_, i) => i !== index) : queue.slice());
// The queue without the first occurrence of id: an entry leaves it when it starts.
export function queueStarted(queue, id) {
  const at = queue.indexOf(id);
  return at < 0 ? queue : queueWithout(queue, at);
}
// The queue with only the ids that still name an entry (present: a Set).
export const queueKept = (queue, present) => queue.filter((id) => present.has(id));

// playEntries(ids, startIndex): ids[startIndex] starts and the ids after it
// play next, in their order, in place of what the previous such list still
// had queued (earlier, its ids that are still queued, each once).
export function queueForList(queue, earlier, ids, startIndex) {
  const left = earlier.slice();
  const kept = queue.filter((id) => {
    const at = left.indexOf(id);
    if (at < 0) return true;
    left.splice(at, 1);
    return false;
  });
  const rest = ids.slice(startIndex + 1);
  return { queue: [...rest, ...kept], listed: rest };
}
