// What plays next with a queue in front of the play order: the look ahead that
// ⏭, the automatic advance, the gapless player's next and Up next share, ⏮ from
// a queued entry, and the queue's own edits.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  EMPTY_ROUND, nextInOrder, previousWithQueue, queueEnd, queueForList, queueFront, queueKept, queueStarted,
  queueWithout, syncRound, upcoming,
} from '../../assets/page/play-order.js';

const ORDER = ['a', 'b', 'c', 'd'];

test('the look ahead: the queue first, then the play order from where it stands', () => {
  const cases = [
    // what, state, count, expected ids
    ['nothing queued', { orderAt: 'b' }, 3, ['c', 'd']],
    ['repeat all wraps', { orderAt: 'c', repeat: 'all' }, 3, ['d', 'a', 'b']],
    ['repeat one: the order as it goes on from ⏭', { orderAt: 'c', repeat: 'one' }, 2, ['d']],
    ['queued first, then the order after orderAt', { orderAt: 'b', queue: ['d', 'a'] }, 4, ['d', 'a', 'c', 'd']],
    ['the count cuts the queue', { orderAt: 'a', queue: ['d', 'c', 'b'] }, 2, ['d', 'c']],
    // The fault this guards: the six put away while the last entry plays with
    // repeat all. The order's members decide, so a hidden id is never next.
    ['members only, queued or not', { order: ['c', 'd'], orderAt: 'd', repeat: 'all', queue: ['a', 'd'] }, 3,
      ['d', 'c', 'd']],
    ['a gone orderAt starts the order again', { order: ['c', 'd'], orderAt: 'a' }, 2, ['c', 'd']],
    ['nothing started yet', { orderAt: null }, 2, ['a', 'b']],
    ['an empty order', { order: [], queue: ['a'], repeat: 'all' }, 3, []],
  ];
  for (const [what, state, count, expected] of cases) {
    assert.deepEqual(upcoming({ order: ORDER, ...state }, count).ids, expected, what);
  }
});

test('the first of the look ahead says where it comes from and the round to keep', () => {
  assert.deepEqual(upcoming({ order: ORDER, orderAt: 'a', queue: ['c'] }, 2).first,
    { fromQueue: true, round: EMPTY_ROUND });
  assert.equal(upcoming({ order: ORDER, orderAt: 'a' }, 2).first.fromQueue, false);
  assert.equal(upcoming({ order: ORDER, orderAt: 'd' }, 2).first, null, 'the end of the order');
});

// A random source that hands out the given fractions in turn, then 0.
const fixed = (...values) => () => (values.length ? values.shift() : 0);

test('shuffle: the draws looked ahead are kept in the round, so that they are what plays', () => {
  const round = { ids: ['b'], at: 0 };
  const ahead = upcoming({ order: ORDER, orderAt: 'b', shuffle: true, round, queue: ['b'] }, 4, fixed(0.99, 0.99, 0));
  assert.equal(ahead.ids[0], 'b', 'shuffle never draws from the queue: the queued id comes first');
  assert.deepEqual(ahead.ids.slice(1), ['d', 'c', 'a'], 'then every id once');
  assert.deepEqual(ahead.round, { ids: ['b', 'd', 'c', 'a'], at: 0 }, 'the draws wait in the round');
  // Looking again, with any random source, and stepping on, follow the kept draws.
  const again = upcoming({ order: ORDER, orderAt: 'b', shuffle: true, round: ahead.round }, 3, () => 0.5);
  assert.deepEqual(again.ids, ['d', 'c', 'a']);
  assert.deepEqual(nextInOrder(ORDER, 'b', { shuffle: true, round: again.round }).id, 'd');
  // Once the first starts, the rest of what was looked ahead still comes, in its order.
  const started = upcoming({ order: ORDER, orderAt: 'b', shuffle: true, round }, 4, fixed(0.99, 0.99, 0));
  assert.deepEqual(upcoming({ order: ORDER, orderAt: started.ids[0], shuffle: true, round: started.first.round }, 3,
    () => 0).ids, started.ids.slice(1));
  // An id that leaves the order leaves the kept draws, and its place is drawn again.
  const without = upcoming({ order: ['a', 'b', 'c'], orderAt: 'b', shuffle: true, round: ahead.round }, 3);
  assert.deepEqual(without.ids, ['c', 'a']);
});

test('shuffle with repeat all: a new round is drawn only as the very next, never looked ahead past', () => {
  const round = { ids: ['c', 'a', 'd', 'b'], at: 2 };
  const ahead = upcoming({ order: ORDER, orderAt: 'd', shuffle: true, repeat: 'all', round }, 3, fixed(0));
  assert.deepEqual(ahead.ids, ['b'], 'the round ends with b; what follows it is not known yet');
  const next = upcoming({ order: ORDER, orderAt: 'b', shuffle: true, repeat: 'all', round: { ...round, at: 3 } }, 3,
    fixed(0));
  assert.deepEqual(next.ids, ['a']);
  assert.deepEqual(next.first.round, { ids: ['a'], at: 0 }, 'the new round, kept once it starts');
});

test('⏮: from a queued entry back to where the order stands, else the one before', () => {
  const cases = [
    // current, orderAt, repeat, expected
    ['x', 'b', 'off', 'b'],
    ['b', 'b', 'off', 'a'],
    ['a', 'a', 'off', 'a'],
    ['a', 'a', 'all', 'd'],
    ['x', 'gone', 'off', 'x'],
  ];
  for (const [current, orderAt, repeat, expected] of cases) {
    assert.equal(previousWithQueue({ order: ORDER, current, orderAt, repeat }).id, expected,
      `⏮ from ${current} at ${orderAt}`);
  }
  const round = syncRound({ ids: ['c', 'a'], at: 1 }, ORDER, 'a');
  assert.equal(previousWithQueue({ order: ORDER, current: 'a', orderAt: 'a', shuffle: true, round }).id, 'c');
});

test('the queue\'s edits', () => {
  const q = ['a', 'b', 'a', 'c'];
  const cases = [
    ['play next', queueFront(q, ['x', 'y']), ['x', 'y', 'a', 'b', 'a', 'c']],
    ['add to queue', queueEnd(q, ['x']), ['a', 'b', 'a', 'c', 'x']],
    ['remove an index', queueWithout(q, 2), ['a', 'b', 'c']],
    ['remove out of range', queueWithout(q, 4), q],
    ['remove a non-index', queueWithout(q, '1'), q],
    ['a start takes the first occurrence', queueStarted(q, 'a'), ['b', 'a', 'c']],
    ['a start of an unqueued id', queueStarted(q, 'z'), q],
    ['gone entries dropped', queueKept(q, new Set(['a', 'c'])), ['a', 'a', 'c']],
  ];
  for (const [what, got, expected] of cases) assert.deepEqual(got, expected, what);
  assert.deepEqual(q, ['a', 'b', 'a', 'c'], 'never changed in place');
});

test('a played list queues what follows the chosen one, in place of the list before', () => {
  const first = queueForList(['q'], [], ['t1', 't2', 't3', 't4'], 1);
  assert.deepEqual(first, { queue: ['t3', 't4', 'q'], listed: ['t3', 't4'] });
  // The next list replaces what is left of the first, and keeps what was queued by hand.
  const second = queueForList(['t4', 'q', 't3'], ['t4'], ['u1', 'u2'], 0);
  assert.deepEqual(second, { queue: ['u2', 'q', 't3'], listed: ['u2'] });
  assert.deepEqual(queueForList([], [], ['only'], 0), { queue: [], listed: [] }, 'the last of a list: nothing queued');
});
