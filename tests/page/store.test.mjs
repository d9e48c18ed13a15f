// The page's store: every listener hears every change once, in order, with the
// state before it, also when a listener itself changes the store.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStore } from '../../assets/page/store.js';

test('a change made by a listener is told after the one it answers, to every listener', () => {
  const store = createStore({ n: 0, echo: 0 });
  const heard = [];
  store.subscribe((state, before) => {
    heard.push(['first', before.n, state.n, state.echo]);
    if (state.n !== state.echo) store.set({ echo: state.n });
  });
  const stop = store.subscribe((state, before) => heard.push(['second', before.n, state.n, state.echo]));
  store.set({ n: 1 });
  assert.deepEqual(heard, [
    ['first', 0, 1, 0], ['second', 0, 1, 0],
    ['first', 1, 1, 1], ['second', 1, 1, 1],
  ]);
  assert.deepEqual(store.get(), { n: 1, echo: 1 });
  stop();
  heard.length = 0;
  store.set({ n: 2 });
  assert.deepEqual(heard.map(([who]) => who), ['first', 'first'], 'the unsubscribed listener hears nothing more');
  assert.throws(() => { store.get().n = 5; }, TypeError, 'the state is frozen');
});
