// The play order over entry ids: what follows and what came before, with
// repeat and shuffle, and the shuffle round that ⏮ and ⏭ walk.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EMPTY_ROUND, firstInOrder, nextInOrder, previousInOrder, syncRound } from '../../assets/page/play-order.js';

const IDS = ['a', 'b', 'c', 'd'];

test('in list order, with repeat off, all and one', () => {
  const cases = [
    // direction, current, repeat, expected
    ['next', 'a', 'off', 'b'],
    ['next', 'd', 'off', null],
    ['next', 'd', 'all', 'a'],
    ['next', 'd', 'one', null], // repeat one replays the source itself; the order ends here
    ['next', null, 'off', 'a'],
    ['next', 'gone', 'off', 'a'], // the marked entry has left the list
    ['previous', 'c', 'off', 'b'],
    ['previous', 'a', 'off', 'a'],
    ['previous', 'a', 'all', 'd'],
    ['previous', null, 'off', 'a'],
  ];
  for (const [direction, current, repeat, expected] of cases) {
    const step = direction === 'next' ? nextInOrder : previousInOrder;
    assert.equal(step(IDS, current, { repeat }).id, expected, `${direction} of ${current}, repeat ${repeat}`);
  }
  assert.equal(nextInOrder([], null, { repeat: 'all' }).id, null, 'an empty list');
});

// A random source that hands out the given fractions in turn.
const fixed = (...values) => () => values.shift();

test('shuffle plays every id once a round, and ⏮ ⏭ walk back and forth through it', () => {
  let round = EMPTY_ROUND;
  let current = null;
  const seen = [];
  const random = () => 0.99; // always the last id not yet played
  for (let i = 0; i < IDS.length; i++) {
    ({ id: current, round } = nextInOrder(IDS, current, { shuffle: true, round, random }));
    seen.push(current);
  }
  assert.deepEqual([...seen].sort(), IDS, `one round: ${seen}`);
  assert.equal(nextInOrder(IDS, current, { shuffle: true, round, random }).id, null, 'repeat off: the round ends');

  const back = previousInOrder(IDS, current, { shuffle: true, round });
  assert.equal(back.id, seen[2]);
  const again = nextInOrder(IDS, back.id, { shuffle: true, round: back.round, random: () => 0 });
  assert.equal(again.id, seen[3], '⏭ after ⏮ goes forward through the round, not to a new draw');
  assert.equal(previousInOrder(IDS, seen[0], { shuffle: true, round: { ids: seen, at: 0 } }).id, seen[0],
    'at the round\'s start ⏮ stays');
});

test('a new shuffle round with repeat all never begins with the id that ended the old one', () => {
  const round = { ids: ['c', 'a', 'd', 'b'], at: 3 };
  for (const fraction of [0, 0.5, 0.99]) {
    const next = nextInOrder(IDS, 'b', { shuffle: true, repeat: 'all', round, random: fixed(fraction) });
    assert.notEqual(next.id, 'b');
    assert.deepEqual(next.round, { ids: [next.id], at: 0 });
  }
  assert.equal(nextInOrder(['only'], 'only', { shuffle: true, repeat: 'all', round: { ids: ['only'], at: 0 } }).id,
    'only', 'a list of one plays it again');
});

test('the round keeps up with the list: ids that left are dropped, a clicked one joins', () => {
  assert.deepEqual(syncRound({ ids: ['a', 'x', 'b'], at: 2 }, IDS, 'b'), { ids: ['a', 'b'], at: 1 });
  assert.deepEqual(syncRound({ ids: ['a'], at: 0 }, IDS, 'c'), { ids: ['a', 'c'], at: 1 });
  assert.deepEqual(syncRound(EMPTY_ROUND, IDS, null), { ids: [], at: -1 });
});

test('the first start: the list\'s first id, or a drawn one with shuffle', () => {
  assert.equal(firstInOrder(IDS).id, 'a');
  assert.equal(firstInOrder(IDS, { shuffle: true, random: fixed(0.6) }).id, 'c');
  assert.equal(firstInOrder([]).id, null);
});
