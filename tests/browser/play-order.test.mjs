// The play order and the player's states around it: repeat, shuffle, ⏮'s restart,
// and the two mends (a refused start and the end of the playlist leave the player
// paused, so one press plays).

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, useBrowser, blockMirror, attributeOf } from './harness.mjs';
import {
  playerPage, openPlayer, closeChecked, toneLibrary, until, transport, playsEntry, startEntry, seekTo, reaches, PLAYLIST,
  PLAYING, PAUSED,
} from './player-support.mjs';

// Six tones of 20 s: long enough that nothing ends unless a test moves to the end.
const SECONDS = 20;
const LAST = PLAYLIST.length - 1;

const run = useVelloran({ library: toneLibrary(SECONDS) }, { autoplayPolicy: 'no-user-gesture-required' });
const refusing = useBrowser({ autoplayPolicy: 'document-user-activation-required' });
let page;
// Also called at the end of each case of a table, so every page is checked.
const finish = () => closeChecked(page);
afterEach(finish);

const open = async () => (page = await openPlayer(run));

const entry = (index) => `.playlist li:nth-child(${index + 1})`;
const stepButton = (glyph) => (glyph === '⏮' ? '#prev' : '#next');

// Moves the position to a second before the end of what plays, so that it ends soon.
async function nearEnd() {
  await seekTo(page, SECONDS - 1);
  await until(page, (s) => audio.currentTime >= s, SECONDS - 1.1, 'near the end');
}
// Waits until the marked entry is index and plays from near its beginning.
const followedBy = (index) => until(page, (i) => document.querySelectorAll('.playlist li')[i].classList.contains('on') &&
  !audio.paused && audio.currentTime > 0.05 && audio.currentTime < 5, index, `entry ${index} plays from its beginning`);

test('repeat cycles off, all, one and off, and decides what follows an ended entry', async (t) => {
  await open();
  const modes = [];
  for (let i = 0; i < 4; i++) {
    modes.push(await page.$eval('#repeat', (b) => [b.dataset.mode, b.getAttribute('aria-label'), b.textContent]));
    await page.click('#repeat');
  }
  assert.deepEqual(modes, [['off', 'Repeat off', '🔁'], ['all', 'Repeat all', '🔁'], ['one', 'Repeat one', '🔂'],
    ['off', 'Repeat off', '🔁']]);
  await finish();

  const cases = [
    // presses of #repeat, entry that ends, entry that follows
    [0, 2, 3],
    [1, 2, 3],
    [1, LAST, 0],
    [2, 2, 2],
    [2, LAST, LAST],
  ];
  for (const [presses, ended, next] of cases) {
    await t.test(`${presses} presses, entry ${ended} ends`, async () => {
      await open();
      for (let i = 0; i < presses; i++) await page.click('#repeat');
      await startEntry(page, ended);
      // The entry ends, or, repeating, starts over (a looping source never ends).
      await page.evaluate(() => {
        const ends = () => { window.endedOnce = true; };
        audio.addEventListener('ended', ends, { once: true });
        let nearItsEnd = false;
        audio.addEventListener('timeupdate', () => {
          if (audio.currentTime > audio.duration - 1.5) nearItsEnd = true;
          else if (nearItsEnd && audio.currentTime < 1) ends();
        });
      });
      await nearEnd();
      await until(page, () => window.endedOnce, undefined, 'the entry ends');
      await followedBy(next);
      const state = await transport(page);
      assert.deepEqual([state.on, state.playing, state.button], [next, true, PLAYING]);
      assert.ok(state.time < 5, `from its beginning: ${state.time}`);
      await finish();
    });
  }
});

// The marked entry after each of count presses of ⏭, the first press of play included.
async function shuffledOrder(count) {
  const order = [await page.evaluate(() => [...document.querySelectorAll('.playlist li')]
    .findIndex((li) => li.classList.contains('on')))];
  for (let i = 1; i < count; i++) {
    await page.click(stepButton('⏭'));
    order.push((await transport(page)).on);
  }
  return order;
}
const sorted = (list) => [...list].sort((a, b) => a - b);
const ALL = PLAYLIST.map((_, i) => i);

test('shuffle plays every entry once in a random order; ⏭, the end of an entry and ⏮ follow it', async () => {
  await open();
  await page.click('#shuffle');
  assert.equal(await attributeOf(page, '#shuffle', 'aria-pressed'), 'true');
  await page.click('#play');
  const order = await shuffledOrder(3);
  // the end of an entry goes on with the same round
  await until(page, () => audio.duration > 0, undefined, 'the length is known');
  await nearEnd();
  await until(page, (played) => !played.includes([...document.querySelectorAll('.playlist li')]
    .findIndex((li) => li.classList.contains('on'))), order, 'an entry not yet played starts');
  order.push(...(await shuffledOrder(3)));
  assert.deepEqual(sorted(order), ALL, `each entry once: ${order}`);
  // with repeat off the round ends there
  await page.click(stepButton('⏭'));
  assert.equal((await transport(page)).on, order[LAST]);
  // ⏮ walks back through the round, ⏭ forward again
  await page.click(stepButton('⏮'));
  await page.click(stepButton('⏮'));
  assert.equal((await transport(page)).on, order[LAST - 2]);
  await page.click(stepButton('⏭'));
  assert.equal((await transport(page)).on, order[LAST - 1]);
});

test('shuffle with repeat all begins a new round when every entry has played', async () => {
  await open();
  await page.click('#shuffle');
  await page.click('#repeat');
  await page.click(entry(4)); // a click starts the round with that entry
  const order = await shuffledOrder(2 * PLAYLIST.length);
  assert.equal(order[0], 4);
  assert.deepEqual(sorted(order.slice(0, 6)), ALL, `first round ${order}`);
  assert.deepEqual(sorted(order.slice(6)), ALL, `second round ${order}`);
  assert.notEqual(order[6], order[5], 'no entry twice in a row');
  // Document order, round and round, has a chance of one in millions from a real shuffle.
  assert.notDeepEqual(order, [4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3], 'not the playlist order');
});

test('⏮ restarts the entry after more than 3 s of it, else starts the one before', async () => {
  await open();
  await startEntry(page, 2);
  await seekTo(page, 5);
  await reaches(page, 5);
  await page.click(stepButton('⏮'));
  let state = await transport(page);
  assert.deepEqual([state.on, state.playing], [2, true]);
  assert.ok(state.time < 1, `restarted at ${state.time}`);
  await page.click(stepButton('⏮'));
  state = await transport(page);
  assert.deepEqual([state.on, state.playing], [1, true]);
  // paused past 3 s: ⏮ restarts and plays
  await playsEntry(page, 1);
  await page.click('#play');
  await seekTo(page, 7);
  await reaches(page, 7);
  await page.click(stepButton('⏮'));
  await until(page, () => !audio.paused && audio.currentTime < 1, undefined, 'restarted and playing');
  state = await transport(page);
  assert.deepEqual([state.on, state.playing, state.button], [1, true, PLAYING]);
});

test('a start the browser refuses leaves the player paused at 00:00, and one press plays', async () => {
  // Nothing may be evaluated in the page before demo mode starts: an evaluation
  // counts as a user action and would let the start through.
  page = await playerPage(refusing.browser);
  await blockMirror(page);
  const started = page.waitForRequest((r) => r.url().includes('/library/'));
  await page.goto(run.server.url('/?demo&theme=nord'));
  await started;
  await until(page, () => audio.duration > 0 && !playing, undefined, 'the start is refused');
  const refused = await transport(page);
  assert.deepEqual([refused.button, refused.playing, refused.paused, refused.on, refused.time],
    [PAUSED, false, true, 0, 0]);
  await until(page, () => document.querySelector('#mp3prog').textContent.endsWith(' · 00:00 / 00:20'), undefined,
    'the demo line at 00:00');
  await page.click('#play');
  await playsEntry(page, 0, 0.5);
  assert.deepEqual([(await transport(page)).button, (await transport(page)).playing], [PLAYING, true]);
});

test('after the last entry ends the player shows "▶", and one press plays it again from its beginning', async () => {
  await open();
  await startEntry(page, LAST);
  await nearEnd();
  await until(page, () => audio.ended, undefined, 'the last entry ends');
  const finished = await transport(page);
  assert.deepEqual([finished.button, finished.playing, finished.on], [PAUSED, false, LAST]);
  await page.click('#play');
  await until(page, () => !audio.paused && audio.currentTime > 0.1 && audio.currentTime < 2, undefined,
    'the last entry plays again from its beginning');
  const again = await transport(page);
  assert.deepEqual([again.button, again.playing, again.on], [PLAYING, true, LAST]);
});
