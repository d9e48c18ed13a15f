// Large folders of the listener's own music: the rows appear at once and the page
// keeps drawing while they are made and their tags read; the list scrolls through
// every row, filtered or not, though only those near its view (and the focused
// one) are displayed.
// The figures are printed; the bounds are wide, for a busy machine: what they
// catch is a page that stops drawing, or work that grows with the square of the rows.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran } from './harness.mjs';
import { openPlayer, closeChecked, toneMp3 } from './player-support.mjs';

const TAGGED = toneMp3(440, 1, ['--id3v2-only', '--tt', 'Northern Lights', '--ta', 'Åsa & The Quartet']);

const run = useVelloran({}, {});
let page;
afterEach(() => closeChecked(page));

// Adds `count` copies of the tagged file, named "track N.mp3", through the file
// chooser; gives the time until every row is there and the longest frame gap
// meanwhile, and, with tags, the time until every row has its title and length.
function addMany(count, { tags }) {
  return page.evaluate(async (base64, count, tags) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    for (let i = 0; i < count; i++) transfer.items.add(new File([bytes], `track ${i}.mp3`));
    let last = performance.now();
    let longestGap = 0;
    let drawing = true;
    const frame = (now) => {
      longestGap = Math.max(longestGap, now - last);
      last = now;
      if (drawing) requestAnimationFrame(frame);
    };
    const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    await nextFrame();
    last = performance.now();
    requestAnimationFrame(frame);
    const input = document.querySelector('#add-files');
    const start = performance.now();
    input.files = transfer.files;
    input.dispatchEvent(new Event('change'));
    const rows = document.querySelector('.playlist').getElementsByClassName('mine');
    while (rows.length < count && performance.now() - start < 30_000) await nextFrame();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    const figures = { rows: rows.length, shown: performance.now() - start, gapWhileShown: longestGap };
    if (tags) {
      const read = () => [...rows].every((li) => li.dataset.artist && li.querySelector('.time').textContent);
      while (!read() && performance.now() - start < 90_000) await new Promise((resolve) => setTimeout(resolve, 100));
      Object.assign(figures, { allRead: performance.now() - start, gap: longestGap,
        titled: [...rows].filter((li) => li.querySelector('.name').textContent ===
          'Northern Lights — Åsa & The Quartet' && li.querySelector('.time').textContent === '0:01').length });
    }
    drawing = false;
    return figures;
  }, TAGGED.toString('base64'), count, tags);
}

// What the list shows after scrolling it to `at` (a share of its height): its
// geometry, which added row stands at the middle of its view, and how many added
// rows are displayed at all.
function scrolledTo(at) {
  return page.evaluate(async (at) => {
    const list = document.querySelector('.playlist');
    list.scrollIntoView({ block: 'center' });
    list.scrollTop = at * (list.scrollHeight - list.clientHeight);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const box = list.getBoundingClientRect();
    const mine = [...list.querySelectorAll('li.mine')].filter((li) => !li.hidden);
    const middle = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)?.closest('li.mine');
    const tracks = [...list.querySelectorAll('li:not(.mine)')].filter((li) => !li.hidden);
    return {
      scrollTop: list.scrollTop, scrollHeight: list.scrollHeight, clientHeight: list.clientHeight,
      tracksHeight: tracks.reduce((sum, li) => sum + li.getBoundingClientRect().height, 0),
      rows: mine.length, middle: mine.indexOf(middle), middleName: middle?.querySelector('.name').textContent,
      displayed: mine.filter((li) => li.getClientRects().length).length,
    };
  }, at);
}

const filter = (text) => page.$eval('#filter', (field, value) => {
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
}, text);

// The list's geometry is that of all its rows, each 44 px, and the row at the
// middle of its view is the one at that height.
function assertScrolled(view, count) {
  assert.equal(view.rows, count);
  assert.ok(Math.abs(view.scrollHeight - (view.tracksHeight + count * 44)) <= 2, JSON.stringify(view));
  const expected = Math.floor((view.scrollTop + view.clientHeight / 2 - view.tracksHeight) / 44);
  assert.ok(Math.abs(view.middle - expected) <= 1, `row ${view.middle} at the middle, not ${expected}`);
  assert.ok(view.displayed < 80, `${view.displayed} rows displayed`);
}

test('2,000 files show their rows within a second and every title and length within a few', async (t) => {
  page = await openPlayer(run);
  const figures = await addMany(2000, { tags: true });
  t.diagnostic(`2,000 files: rows after ${Math.round(figures.shown)} ms, every title and length after ` +
    `${Math.round(figures.allRead)} ms, longest frame gap ${Math.round(figures.gap)} ms`);
  assert.deepEqual([figures.rows, figures.titled], [2000, 2000]);
  assert.ok(figures.shown < 3000, `rows shown after ${figures.shown} ms`);
  assert.ok(figures.allRead < 30_000, `every tag read after ${figures.allRead} ms`);
  assert.ok(figures.gap < 1000, `a frame gap of ${figures.gap} ms`);

  for (const at of [1, 0.5, 0]) assertScrolled(await scrolledTo(at), 2000);
  // The list holds the rows whose path holds "19" alone.
  await filter('19');
  const filtered = await scrolledTo(1);
  assertScrolled(filtered, Array.from({ length: 2000 }, (_, i) => String(i)).filter((n) => n.includes('19')).length);
  assert.equal(filtered.middleName, 'Northern Lights — Åsa & The Quartet');
  await filter('');
  assertScrolled(await scrolledTo(0.25), 2000);

  // Tab walks the rows (a row's ✕ is no stop of its own) past the rows first
  // displayed, and back; the arrows and End reach rows that were away.
  await scrolledTo(0);
  await page.$eval('.playlist li.mine', (li) => li.focus());
  const focusedRow = () => page.evaluate(() =>
    [...document.querySelectorAll('.playlist li.mine')].indexOf(document.activeElement.closest('li.mine')));
  for (let i = 0; i < 40; i++) await page.keyboard.press('Tab');
  assert.equal(await focusedRow(), 40);
  await page.keyboard.down('Shift');
  for (let i = 0; i < 20; i++) await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  assert.equal(await focusedRow(), 20);
  for (let i = 0; i < 60; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await focusedRow(), 80);
  await page.keyboard.press('End');
  assert.equal(await focusedRow(), 1999);
  await page.keyboard.press('ArrowUp');
  assert.equal(await focusedRow(), 1998);
  assert.ok(await page.evaluate(() => {
    const box = document.activeElement.getBoundingClientRect();
    const list = document.querySelector('.playlist').getBoundingClientRect();
    return box.height > 0 && box.top >= list.top - 1 && box.bottom <= list.bottom + 1;
  }), 'the focused row is displayed inside the list\'s view');
});

test('20,000 files show their rows within a few seconds, the page drawing all the while', async (t) => {
  page = await openPlayer(run);
  const figures = await addMany(20_000, { tags: false });
  t.diagnostic(`20,000 files: rows after ${Math.round(figures.shown)} ms, ` +
    `longest frame gap ${Math.round(figures.gapWhileShown)} ms`);
  assert.equal(figures.rows, 20_000);
  assert.ok(figures.shown < 10_000, `rows shown after ${figures.shown} ms`);
  assert.ok(figures.gapWhileShown < 1000, `a frame gap of ${figures.gapWhileShown} ms`);
  // The row that holds the focus stays displayed wherever the list is scrolled,
  // without moving the rest.
  await page.$eval('.playlist li.mine', (li) => li.focus());
  assertScrolled(await scrolledTo(0.7), 20_000);
  assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('.playlist li.mine') &&
    document.activeElement.getClientRects().length === 1), true, 'the focused row is displayed');
  assertScrolled(await scrolledTo(0.1), 20_000);
});
