// The play order over the playlist's entry ids: what follows and what came
// before, with repeat ("off", "all", "one") and shuffle. Pure: data in, data out.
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
