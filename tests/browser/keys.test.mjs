// The transport's keys: Space, the arrows, M, N and P, and none of them while a
// text field, a select or a slider has the focus.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran } from './harness.mjs';
import { openPlayer, closeChecked, toneLibrary, until, slide, startEntry, seekTo } from './player-support.mjs';

// Six tones of 20 s: long enough that nothing ends while a case runs.
const SECONDS = 20;

const run = useVelloran({ library: toneLibrary(SECONDS) }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
// Also called at the end of each case of a table, so every page is checked.
const finish = () => closeChecked(page);
afterEach(finish);

const open = async () => (page = await openPlayer(run));

const keyState = () => page.evaluate(() => ({
  playing,
  paused: audio.paused,
  time: audio.currentTime,
  volume: Math.round(audio.volume * 100),
  muted: audio.muted,
  on: [...document.querySelectorAll('.playlist li')].findIndex((li) => li.classList.contains('on')),
}));

test('keys act on the transport, and not while a field, a select or a slider has the focus', async (t) => {
  const cases = [
    // key, position before, focused element (none: the page), what differs afterwards
    [' ', 10, null, { playing: true, paused: false }],
    ['ArrowRight', 10, null, { time: 15 }],
    ['ArrowLeft', 10, null, { time: 5 }],
    ['ArrowLeft', 2, null, { time: 0 }],
    ['ArrowUp', 10, null, { volume: 55 }],
    ['ArrowDown', 10, null, { volume: 45 }],
    ['m', 10, null, { muted: true }],
    ['M', 10, null, { muted: true }],
    ['n', 10, null, { on: 3, playing: true, paused: false, time: 0 }],
    ['p', 10, null, { playing: true, paused: false, time: 0 }], // more than 3 s played: restart
    ['p', 1, null, { on: 1, playing: true, paused: false, time: 0 }],
    ['n', 10, '#theme', {}],
    [' ', 10, '#theme', {}],
    ['ArrowUp', 10, '#speed', {}],
    ['ArrowLeft', 10, '#seek', { time: 'moved by the slider' }],
    ['n', 10, '#filter', {}],
  ];
  for (const [key, position, focus, changes] of cases) {
    await t.test(`${key === ' ' ? 'Space' : key} ${focus ?? ''} at ${position} s`, async () => {
      await open();
      await startEntry(page, 2);
      await slide(page, '#volume', 50);
      await page.click('#play'); // paused, so that positions stay put
      await seekTo(page, position);
      await until(page, (seconds) => Math.abs(audio.currentTime - seconds) < 0.01, position, 'the position is set');
      if (focus) await page.focus(focus);
      else await page.evaluate(() => document.activeElement.blur());
      const before = await keyState();
      await page.keyboard.press(key);
      const after = await keyState();
      const expected = { ...before, ...changes };
      if (changes.time === 'moved by the slider') {
        assert.notEqual(after.time, before.time);
        expected.time = after.time;
      }
      // Time goes on where playback resumed; it counts from the position expected.
      if (after.playing) assert.ok(after.time - expected.time >= -0.05 && after.time - expected.time < 1,
        `time ${after.time}, expected about ${expected.time}`);
      else assert.ok(Math.abs(after.time - expected.time) < 0.05, `time ${after.time}, expected ${expected.time}`);
      assert.deepEqual({ ...after, time: 0 }, { ...expected, time: 0 });
      await finish();
    });
  }
});
