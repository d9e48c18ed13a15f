// A served collection of 100,000 tracks: its first rows show soon after the
// page opens, and the list scrolls through it without long frame gaps, while
// its rows are still made and after, and while a change of the index is
// fetched and applied. The listing is answered in the page itself (its
// fetch of /api/tracks, whole or in pages), so what is measured is the
// page's own work, not the test's transport. The figures are printed; the bounds are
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
// 10 an album, whole or a page of them (offset, limit, If-Match as the server
// does); the first served row's display is timed from the page's start. The
// event stream is a stand-in too: window.changeIndex(n) adds n tracks to the
// listing under a new ETag and tells the page.
function largeCollection(count) {
  const track = (i) => {
    const album = Math.floor(i / 10);
    return {
      id: i + 1, title: `Song ${i + 1}`, artist: `Artist ${album % 997}`, album: `Album ${album}`,
      albumArtist: `Artist ${album % 997}`, disc: 1, track: (i % 10) + 1, year: 1990 + (album % 30), genre: 'Pop',
      length: 180 + (i % 120), url: `/api/tracks/${i + 1}/audio`, cover: `/api/covers/${album}`,
      path: `/home/someone/Music/Artist ${album % 997}/Album ${album}/${(i % 10) + 1} Song ${i + 1}.flac`,
      replayGain: { trackGain: -6.5, trackPeak: 0.98, albumGain: -6.1, albumPeak: 0.99 },
    };
  };
  const listing = { tracks: [], etag: '"1"', bodies: new Map() };
  for (let i = 0; i < count; i++) listing.tracks.push(track(i));
  // Made before the page asks, as the server has them ready: pages as asked for, kept.
  const body = (offset, limit) => {
    const key = `${offset}:${limit}`;
    if (!listing.bodies.has(key)) listing.bodies.set(key, JSON.stringify(listing.tracks.slice(offset, offset + limit)));
    return listing.bodies.get(key);
  };
  for (let offset = 0; offset < count; offset += 5000) body(offset, 5000);
  const own = window.fetch;
  window.fetch = function (input, options) {
    const address = new URL(String(input), location.href);
    if (address.pathname !== '/api/tracks') return own.call(this, input, options);
    window.askedAt ??= performance.now();
    window.asked = (window.asked ?? 0) + 1;
    const headers = options?.headers ?? {};
    const reply = (status, text) => Promise.resolve(new Response(text, {
      status, headers: { 'Content-Type': 'application/json', ETag: listing.etag },
    }));
    if (headers['If-None-Match'] === listing.etag) return reply(304, null);
    if (headers['If-Match'] && headers['If-Match'] !== listing.etag) return reply(412, null);
    const offset = Number(address.searchParams.get('offset') ?? 0);
    const limit = Number(address.searchParams.get('limit') ?? Infinity);
    return reply(200, body(offset, Math.min(limit, listing.tracks.length)));
  };
  window.EventSource = class {
    constructor() {
      this.listeners = {};
      window.events = this;
      setTimeout(() => this.onopen?.(), 0);
    }
    addEventListener(name, listener) { this.listeners[name] = listener; }
    close() {}
  };
  window.changeIndex = (added) => {
    const from = listing.tracks.length;
    for (let i = from; i < from + added; i++) listing.tracks.push(track(i));
    listing.etag = `"${Number(listing.etag.slice(1, -1)) + 1}"`;
    listing.bodies.clear();
    window.events.listeners.change?.({ data: '{"version":2}' });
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

// Tells of a change of n tracks added and keeps the list at its end every
// frame until the last of them shows; gives the longest gap between frames
// meanwhile and how long it took.
function changeAndFollow(added) {
  return page.evaluate(async (added) => {
    const list = document.querySelector('.playlist');
    const last = `Song ${window.listingSize + added}`;
    const began = performance.now();
    let before = began;
    let longest = 0;
    window.changeIndex(added);
    await new Promise((done) => {
      const frame = (now) => {
        longest = Math.max(longest, now - before);
        before = now;
        list.scrollTop = list.scrollHeight;
        if ([...list.querySelectorAll('li.served')].at(-1)?.dataset.title === last) done();
        else requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    });
    return { longest, took: performance.now() - began };
  }, added);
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
    // The filter reaches an entry whose row was never made, and its end brings every row back.
    const filterFor = (text) => page.$eval('#filter', (field, value) => {
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }, text);
    const displayedTitles = () => [...document.querySelectorAll('.playlist li.served')]
      .filter((li) => li.getClientRects().length).map((li) => li.dataset.title).join();
    await filterFor('song 99990');
    await until(page, displayedTitles, undefined, 'the one row found');
    assert.equal(await page.evaluate(displayedTitles), 'Song 99990');
    await filterFor('');
    await until(page, (n) => document.querySelector('.playlist').scrollHeight >= n * 44, MANY, 'every row listed again');
    // A change of the index: fetched and applied while the list keeps drawing.
    await page.evaluate((n) => { window.listingSize = n; }, MANY);
    const change = await changeAndFollow(1000);
    t.diagnostic(`first served row displayed ${first.toFixed(0)} ms after the page began, ` +
      `${(first - asked).toFixed(0)} ms after it asked for the listing; every row made after ` +
      `${(made / 1000).toFixed(1)} s; longest frame gap scrolling while rows were made ${whileMade.longest.toFixed(0)} ms, ` +
      `after ${after.longest.toFixed(0)} ms; a change of 1,000 tracks shown after ${change.took.toFixed(0)} ms, ` +
      `its longest frame gap ${change.longest.toFixed(0)} ms; ${after.displayed} rows displayed` +
      (heap ? `; JS heap ${(heap / 1e6).toFixed(0)} MB` : ''));
    assert.ok(after.displayed > 0 && after.displayed < 100, `${after.displayed} rows displayed`);
    assert.equal(after.inDocument, after.displayed, 'the served rows away are out of the document');
    assert.ok(after.scrollTop > 0);
    // Wide bounds: the figures above are the measure.
    assert.ok(first < 10_000, `first row after ${first} ms`);
    assert.ok(after.longest < 1000, `a gap of ${after.longest} ms`);
    assert.ok(change.longest < 1000, `a gap of ${change.longest} ms while a change came`);
  });
