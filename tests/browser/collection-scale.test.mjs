// A served collection of 100,000 tracks: its first rows show soon after the
// page opens, and the list scrolls through it without long frame gaps, while
// its rows are still made and after. The listing is answered in the page
// itself (its fetch of /api/tracks), so what is measured is the page's own
// work, not the test's transport. The figures are printed; the bounds are
// wide, for a busy machine: what they catch is a page that stops drawing, or
// work that grows with the collection on every frame.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran } from './harness.mjs';
import { playerPage, closeChecked, until } from './player-support.mjs';

const run = useVelloran({}, {});
let page;
afterEach(() => closeChecked(page));

const MANY = 100_000;

// Runs before the page's scripts: GET /api/tracks answers with MANY tracks,
// 10 an album; the first served row's display is timed from the page's start.
function largeCollection(count) {
  const tracks = [];
  for (let i = 0; i < count; i++) {
    const album = Math.floor(i / 10);
    tracks.push({
      id: i + 1, title: `Song ${i + 1}`, artist: `Artist ${album % 997}`, album: `Album ${album}`,
      albumArtist: `Artist ${album % 997}`, disc: 1, track: (i % 10) + 1, year: 1990 + (album % 30), genre: 'Pop',
      length: 180 + (i % 120), url: `/api/tracks/${i + 1}/audio`, cover: `/api/covers/${album}`,
      path: `/home/someone/Music/Artist ${album % 997}/Album ${album}/${(i % 10) + 1} Song ${i + 1}.flac`,
      replayGain: { trackGain: -6.5, trackPeak: 0.98, albumGain: -6.1, albumPeak: 0.99 },
    });
  }
  const body = JSON.stringify(tracks);
  const own = window.fetch;
  window.fetch = function (input, options) {
    if (String(input) === '/api/tracks') {
      window.askedAt ??= performance.now();
      return Promise.resolve(new Response(body, { headers: { 'Content-Type': 'application/json', ETag: '"1"' } }));
    }
    return own.call(this, input, options);
  };
  window.firstServedRow = new Promise((done) => {
    const look = () => {
      const row = document.querySelector('.playlist li.served:not(.away)');
      if (row && row.getClientRects().length) done(performance.now());
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
}

// Scrolls the list a step every frame for ms milliseconds; gives the longest
// gap between frames meanwhile and the rows displayed at the end.
function scrollFor(ms) {
  return page.evaluate(async (ms) => {
    const list = document.querySelector('.playlist');
    list.scrollIntoView({ block: 'center' });
    let last = performance.now();
    const began = last;
    let longest = 0;
    await new Promise((done) => {
      const frame = (now) => {
        longest = Math.max(longest, now - last);
        last = now;
        list.scrollTop += 600;
        if (now - began < ms) requestAnimationFrame(frame);
        else done();
      };
      requestAnimationFrame(frame);
    });
    const rows = list.querySelectorAll('li.served');
    const displayed = [...rows].filter((li) => li.getClientRects().length);
    return { longest, displayed: displayed.length, inDocument: rows.length, scrollTop: list.scrollTop };
  }, ms);
}

test(`a collection of ${MANY.toLocaleString('en-US')} tracks shows its first rows at once and scrolls without long gaps`,
  { timeout: 180_000 }, async (t) => {
    page = await playerPage(run.browser);
    await page.evaluateOnNewDocument(largeCollection, MANY);
    await page.goto(run.server.url('/?theme=nord'));
    const [first, asked] = await page.evaluate(async () => [await window.firstServedRow, window.askedAt]);
    const whileMade = await scrollFor(2000);
    // The last row shows at the list's end once every row is made.
    await until(page, (n) => {
      const list = document.querySelector('.playlist');
      list.scrollTop = list.scrollHeight;
      return [...list.querySelectorAll('li.served')].at(-1)?.dataset.title === `Song ${n}`;
    }, MANY, 'every row made', 120_000);
    const made = await page.evaluate(() => performance.now());
    await page.evaluate(() => { document.querySelector('.playlist').scrollTop = 0; });
    const after = await scrollFor(3000);
    const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? 0);
    // The keyboard reaches a row out of the document: End on the first served row focuses the last.
    await page.focus('.playlist li.served');
    await page.keyboard.press('End');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.title), `Song ${MANY}`);
    t.diagnostic(`first served row displayed ${first.toFixed(0)} ms after the page began, ` +
      `${(first - asked).toFixed(0)} ms after it asked for the listing; every row made after ` +
      `${(made / 1000).toFixed(1)} s; longest frame gap scrolling while rows were made ${whileMade.longest.toFixed(0)} ms, ` +
      `after ${after.longest.toFixed(0)} ms; ${after.displayed} rows displayed` +
      (heap ? `; JS heap ${(heap / 1e6).toFixed(0)} MB` : ''));
    assert.ok(after.displayed > 0 && after.displayed < 100, `${after.displayed} rows displayed`);
    assert.equal(after.inDocument, after.displayed, 'the served rows away are out of the document');
    assert.ok(after.scrollTop > 0);
    // Wide bounds: the figures above are the measure.
    assert.ok(first < 10_000, `first row after ${first} ms`);
    assert.ok(after.longest < 1000, `a gap of ${after.longest} ms`);
  });
