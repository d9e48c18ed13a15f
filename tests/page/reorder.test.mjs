// Moving entries in the list by drag and by keyboard, where the other entries'
// places go, and the remembered order applied to a new visit's entries.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { moveEntry, dropIndex, moveByOne, movedIndex, applyOrder } from '../../assets/page/library/reorder.js';

const LIST = ['a', 'b', 'c', 'd', 'e'];

test('a move puts the entry at its new index, and every other index follows it', () => {
  const cases = [
    // [from, to, list after]
    [0, 4, 'bcdea'],
    [4, 0, 'eabcd'],
    [1, 3, 'acdbe'],
    [3, 1, 'adbce'],
    [2, 2, 'abcde'],
    [-1, 2, 'abcde'], // out of range: nothing moves
    [1, 5, 'abcde'],
    [1.5, 2, 'abcde'],
  ];
  for (const [from, to, expected] of cases) {
    const before = LIST.slice();
    const after = moveEntry(before, from, to);
    assert.equal(after.join(''), expected, `${from} → ${to}`);
    assert.deepEqual(before, LIST, 'the list given is left as it was');
    if (after.join('') === LIST.join('')) continue;
    // movedIndex says where each entry went, as the player needs for an index it keeps.
    LIST.forEach((entry, i) => assert.equal(after[movedIndex(i, from, to)], entry, `${entry} after ${from} → ${to}`));
  }
});

test('a drop in a gap: the gaps before and after the entry itself leave it in place', () => {
  // gap k lies before the entry at k; gap 5 after the last
  const cases = [[1, 0, 'bacde'], [1, 1, 'abcde'], [1, 2, 'abcde'], [1, 3, 'acbde'], [1, 5, 'acdeb'], [4, 0, 'eabcd'], [4, 5, 'abcde']];
  for (const [from, gap, expected] of cases) {
    assert.equal(moveEntry(LIST, from, dropIndex(from, gap)).join(''), expected, `${from} into gap ${gap}`);
  }
});

test('the keyboard moves by one place and stops at the ends, the focus following', () => {
  const cases = [
    // [index, delta, list after, index after]
    [2, -1, 'acbde', 1],
    [2, +1, 'abdce', 3],
    [0, -1, 'abcde', 0],
    [4, +1, 'abcde', 4],
    [1, +3, 'acbde', 2], // only ever one place
  ];
  for (const [index, delta, expected, at] of cases) {
    const moved = moveByOne(LIST, index, delta);
    assert.deepEqual([moved.list.join(''), moved.index], [expected, at], `${index} by ${delta}`);
  }
  assert.deepEqual(moveByOne([], 0, 1), { list: [], index: 0 });
});

test('a remembered order: its entries first in its order, new ones after in theirs, gone ones passed over', () => {
  const entries = ['n1', 'x', 'y', 'n2', 'z'].map((path, id) => ({ id, path }));
  const order = ['z', 'gone', 'x', 'z', 'y'];
  assert.deepEqual(applyOrder(entries, order).map((e) => e.path), ['z', 'x', 'y', 'n1', 'n2']);
  assert.deepEqual(applyOrder(entries, [3, 0], (e) => e.id).map((e) => e.path), ['n2', 'n1', 'x', 'y', 'z']);
  assert.deepEqual(applyOrder(entries, []).map((e) => e.path), ['n1', 'x', 'y', 'n2', 'z']);
});
