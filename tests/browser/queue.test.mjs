// What plays next, as the listener sees and hears it: the play order's members
// decide (the six put away while the last added entry plays with repeat all:
// the first added one follows, not a hidden track), "Play next" and "Add to
// queue" come before the rest of the order across the gapless player's joins,
// Up next shows it, and the queue's view edits it and survives a reload.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, setInputFiles, slide } from './harness.mjs';
import { openPlayer, closeChecked, until, toneLibrary, PLAYLIST } from './player-support.mjs';
import { tone } from './gapless-support.mjs';
import { QUEUE_KEY } from '../../assets/page/storage.js';

const SIX = PLAYLIST.length;
const run = useVelloran({ library: toneLibrary(20) }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

const row = (index) => `.playlist li:nth-child(${index + 1})`;
const addedIds = () => page.evaluate(() => velloran.store.get().entries.filter((r) => r.kind === 'file').map((r) => r.id));
const current = () => page.evaluate(() => velloran.store.get().current);
const texts = (selector) => page.$$eval(selector, (items) => items.map((item) => item.textContent));

// The player with tone files added (name → seconds), their rows filled in.
async function withAdded(files) {
  page = await openPlayer(run, '/');
  const list = Object.entries(files).map(([name, seconds], i) => ({ name, buffer: tone('flac', 330 + 110 * i, seconds) }));
  await setInputFiles(page, '#add-files', list);
  await until(page, (count) => [...document.querySelectorAll('.playlist li.mine .time')]
    .filter((time) => time.textContent).length === count, list.length, 'the added rows have their lengths');
  return addedIds();
}

// Every id that becomes the marked one, and the gapless player's own joins, in the page.
const recordMarks = () => page.evaluate(() => {
  window.marks = [];
  window.joins = 0;
  velloran.store.subscribe((state, before) => {
    if (state.current !== before.current) window.marks.push(state.current);
  });
  velloran.onSound('advance', () => { window.joins++; });
});

async function pressOnRow(selector, key, shift = false) {
  await page.focus(selector);
  if (shift) await page.keyboard.down('Shift');
  await page.keyboard.press(key);
  if (shift) await page.keyboard.up('Shift');
}

test('with repeat all, the six put away while the last added entry plays: the first added one follows it', async () => {
  const [first, last] = await withAdded({ 'a.flac': 3, 'z.flac': 3 });
  await page.click('#repeat'); // all
  await page.click(row(SIX + 1));
  await until(page, (id) => velloran.store.get().source?.id === id && !velloran.sound.paused &&
    velloran.sound.currentTime > 0.2, last, 'the last added entry plays');
  await page.click('#hide-builtin');
  assert.equal(await current(), last, 'the playing entry keeps its mark');
  await until(page, (id) => velloran.store.get().current !== id, last, 'the last added entry ends', 15_000);
  const after = await page.evaluate(() => ({ current: velloran.store.get().current, source: velloran.store.get().source,
    element: audio.getAttribute('src'), shown: [...document.querySelectorAll('.playlist li.on')].map((li) => li.hidden) }));
  assert.deepEqual(after, { current: first, source: { id: first }, element: null, shown: [false] });
});

test('play next and add to queue come before the order, across gapless joins, and leave the queue as they start',
  async () => {
    const [a, b, c, d] = await withAdded({ 'a.flac': 2, 'b.flac': 2, 'c.flac': 2, 'd.flac': 2 });
    await recordMarks();
    await page.click(row(SIX));
    await until(page, () => !velloran.sound.paused && velloran.sound.currentTime > 0.1, undefined, 'a plays');
    await pressOnRow(row(SIX + 3), 'q'); // d joins the queue
    await pressOnRow(row(SIX + 2), 'Enter', true); // c plays next
    assert.deepEqual(await page.evaluate(() => velloran.store.get().queue), [c, d]);
    assert.deepEqual(await texts('#queue .name'), ['c', 'd']);
    assert.deepEqual(await page.evaluate(() => velloran.queue.upNext(5)), [c, d, b, c, d],
      'the queue, then the order on from a');
    assert.deepEqual(await texts('#up-next li'), ['c', 'd', 'b', 'c']);
    await until(page, () => !window.playing, undefined, 'the list has played', 30_000);
    const heard = await page.evaluate(() => ({ marks: window.marks, joins: window.joins, queue: velloran.store.get().queue }));
    assert.deepEqual(heard.marks, [a, c, d, b, c, d]);
    assert.equal(heard.joins, 5, 'each one joined the one before on the gapless player');
    assert.deepEqual(heard.queue, []);
    assert.deepEqual(await texts('#queue li'), []);
  });

test('the queue\'s view: remove, move by keys, clear; a played list; kept over a reload without gone entries',
  async () => {
    page = await openPlayer(run, '/', {
      initScript: `if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem(${JSON.stringify(QUEUE_KEY)}, JSON.stringify(['track:${PLAYLIST[4]}', 'track:gone.mp3']));
      }`,
    });
    const title = (i) => PLAYLIST[i] && page.$eval(row(i), (li) => li.textContent.replace(/^▶ /, ''));
    const titles = await Promise.all(PLAYLIST.map((_, i) => title(i)));
    assert.deepEqual(await texts('#queue .name'), [titles[4]], 'the stored queue, without the entry that is gone');
    assert.equal(await page.$eval('#clear-queue', (button) => button.disabled), false);
    await pressOnRow(row(1), 'q');
    await pressOnRow(row(2), 'Q');
    assert.deepEqual(await texts('#queue .name'), [titles[4], titles[1], titles[2]]);
    // Alt+↓ moves the focused row down; the focus follows it.
    await page.focus('#queue li:nth-child(1)');
    await page.keyboard.down('Alt');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.up('Alt');
    assert.deepEqual(await texts('#queue .name'), [titles[1], titles[4], titles[2]]);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), titles[4] + '✕');
    await page.click('#queue li:nth-child(3) .remove');
    assert.deepEqual(await texts('#queue .name'), [titles[1], titles[4]]);
    await page.reload();
    await until(page, (n) => document.querySelectorAll('#queue li').length === n, 2, 'the queue after the reload');
    assert.deepEqual(await texts('#queue .name'), [titles[1], titles[4]]);

    // A list played from its second entry: that one starts, the rest of the list plays next.
    const ids = PLAYLIST.map((name) => 'track:' + name);
    await page.evaluate((list) => velloran.queue.playEntries(list, 1), ids.slice(0, 4));
    await until(page, (name) => audio.src.endsWith('/library/' + name) && !audio.paused, PLAYLIST[1], 'the chosen one plays');
    assert.deepEqual(await page.evaluate(() => velloran.store.get().queue), [ids[2], ids[3], ids[4]],
      'the list\'s rest before what was queued; the one that started left the queue');
    await page.evaluate((list) => velloran.queue.playEntries(list, 0), [ids[5], ids[0]]);
    assert.deepEqual(await page.evaluate(() => velloran.store.get().queue), [ids[0], ids[4]],
      'a new list replaces what is left of the one before');
    await page.click('#clear-queue');
    assert.deepEqual(await texts('#queue li'), []);
    assert.equal(await page.$eval('#clear-queue', (button) => button.disabled), true);
    await page.reload();
    await until(page, () => document.querySelector('#queue'), undefined, 'the page');
    assert.deepEqual(await page.evaluate(() => velloran.store.get().queue), []);
  });

test('after a reload the last entry and its place come back, paused, and one press plays on from there', async () => {
  page = await openPlayer(run, '/');
  await page.click(row(2));
  await until(page, () => !audio.paused && audio.duration > 0, undefined, 'the third entry plays');
  await slide(page, '#seek', 12);
  await until(page, () => audio.currentTime >= 12 && !audio.paused, undefined, 'at 12 s');
  await page.reload();
  await until(page, () => document.querySelector('#time').textContent === '00:12 / 00:20', undefined,
    'the place is shown');
  const title = await page.$eval(row(2), (li) => li.textContent.replace(/^▶ /, ''));
  assert.deepEqual(await page.evaluate(() => ({ button: document.querySelector('#play').textContent, playing,
    source: audio.getAttribute('src'), on: [...document.querySelectorAll('.playlist li')].findIndex((li) =>
      li.classList.contains('on')), title: document.querySelector('#track').textContent })),
  { button: '▶', playing: false, source: null, on: 2, title });
  await page.click('#play');
  await until(page, (name) => audio.src.endsWith('/library/' + name) || audio.src.startsWith('blob:'), PLAYLIST[2],
    'the same entry');
  await until(page, () => !audio.paused && audio.currentTime > 12 && audio.currentTime < 15, undefined,
    'it plays on from 12 s');
  assert.equal(await page.evaluate(() => velloran.store.get().current), 'track:' + PLAYLIST[2]);
});
