// The library view's albums grid over a large served collection (10,000
// albums, as an index of 100,000 tracks holds), in Chromium and Firefox: how
// soon its first covers show, the longest gap between frames while the grid
// is scrolled from top to bottom, how many cells the page holds meanwhile, and
// what one thumbnail costs the page to make, and how soon the search shows
// what the index found after the last key. Two cases side by side:
//   full covers   each album's cover a 600 by 600 JPEG, made into a thumbnail by the page
//   small covers  each cover already 192 by 192, as a thumbnail made by the server would be
//
//   node bench/library-grid.mjs          (after a build; BENCH_ALBUMS, default 10000)
//
// The page is the built program's own document, served with a stand-in of
// the collection's /api/ by a local server here (same origin, no request
// interception in the way); a third case is the real program indexing a music
// folder of 10,000 album folders of 10 tracks each and a 600 px cover.jpg
// (hard links to one small untagged MP3 and one cover, so each folder is an
// album; BENCH_REAL=0 leaves it out), whose every track the playlist lists
// too: for it, also how soon the playlist's first served rows show, the
// longest gap between frames from the page's start until all its rows are
// listed, and the search typed from the first rows on, while the rest are
// listed. Two last cases, the floors: the program's page with no collection
// at rest, as it is and with the spectrum's canvas hidden ("page at rest",
// "page, no bars"), and a bare page with nothing but a requestAnimationFrame
// loop, at rest and while a tall block scrolls ("bare page"), the harness
// itself. BENCH_CASES picks cases by name (comma-separated). It prints a
// table and asserts nothing.

import { createServer } from 'node:http';
import { readFileSync, mkdirSync, linkSync, writeFileSync, copyFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startVelloran, newPage, closePage, makeTempDir, pause } from '../tests/browser/harness.mjs';

const ALBUMS = Number(process.env.BENCH_ALBUMS || 10000);
const SCROLL_FRAMES = 1000; // the grid is scrolled from top to bottom in this many frames (about 17 s)
const FIRST_COVERS = 6;

function jpeg(size, colour) {
  const path = join(makeTempDir('velloran-bench-cover-'), 'cover.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=s=${size}x${size}`, '-vf', `drawbox=c=${colour}:t=20`,
    '-frames:v', '1', '-q:v', '3', path]);
  return readFileSync(path);
}

const albums = Array.from({ length: ALBUMS }, (_, i) => ({
  id: i + 1, title: `Album ${i + 1}`, artist: `Artist ${String(Math.floor(i / 10)).padStart(4, '0')}`,
  year: 1960 + (i % 60), tracks: 10, cover: `/api/covers/${i + 1}`, added: i, length: 2400,
}));

async function serveCollection(pageHtml, cover) {
  const list = JSON.stringify(albums);
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://x').pathname;
    if (path === '/api/albums') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      return response.end(list);
    }
    if (path === '/api/search') {
      const words = new URL(request.url, 'http://x').searchParams.get('q').toLowerCase();
      const found = albums.filter((a) => a.title.toLowerCase().startsWith(words)).slice(0, 24);
      response.writeHead(200, { 'Content-Type': 'application/json' });
      return response.end(JSON.stringify({ albums: found, artists: [], tracks: [] }));
    }
    if (path.startsWith('/api/covers/')) {
      response.writeHead(200, { 'Content-Type': 'image/jpeg', 'Content-Length': cover.length });
      return response.end(cover);
    }
    if (path.startsWith('/api/')) {
      response.writeHead(404);
      return response.end();
    }
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    return response.end(pageHtml);
  });
  await new Promise((ready) => server.listen(0, '127.0.0.1', ready));
  return server;
}

// Runs in a page, as window.frameGaps (installFrameGaps): the longest gap
// and the mean time between count animation frames, each() run at every one.
function frameGaps(count, each) {
  return new Promise((done) => {
    let last = performance.now();
    const began = last;
    let most = 0;
    let n = 0;
    const frame = (now) => {
      most = Math.max(most, now - last);
      last = now;
      each?.();
      if (++n < count) requestAnimationFrame(frame);
      else done({ most, mean: (now - began) / n });
    };
    requestAnimationFrame(frame);
  });
}
const installFrameGaps = (page) => page.evaluate(`window.frameGaps = ${frameGaps}`);

// Runs in the page: waits for the grid, times its first covers from the
// page's start, then scrolls it to the end a step a frame.
async function measureGrid({ firstCovers, frames: steps }) {
  const grid = document.querySelector('#album-grid');
  const shown = () => grid.querySelectorAll('.vcell:not([hidden]) .album-thumb.with-cover').length;
  while (shown() < firstCovers) await new Promise((r) => setTimeout(r, 5));
  const firstCoversMs = performance.now();
  document.querySelector('#library').scrollIntoView();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  // The floor: the same page's frames while nothing scrolls.
  const { most: idleGapMs, mean: idleMeanMs } = await window.frameGaps(200);
  const step = Math.ceil((grid.scrollHeight - grid.clientHeight) / steps);
  let longest = 0;
  let mostCells = 0;
  let frames = 0;
  let scrollBegan = 0;
  await new Promise((done) => {
    let last = performance.now();
    scrollBegan = last;
    const frame = (now) => {
      longest = Math.max(longest, now - last);
      if (now - last > 50) (window.slowFrames ??= []).push([frames, Math.round(now - last)]);
      last = now;
      frames++;
      mostCells = Math.max(mostCells, grid.querySelectorAll('.vcell').length);
      if (grid.scrollTop + grid.clientHeight >= grid.scrollHeight - 1) return done();
      grid.scrollTop += step;
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  const meanMs = (performance.now() - scrollBegan) / frames;
  // The last row's covers, once scrolling stops.
  const settle = performance.now();
  while (shown() < 3 && performance.now() - settle < 10_000) await new Promise((r) => setTimeout(r, 5));
  if (window.slowFrames) console.log('slow frames', JSON.stringify(window.slowFrames));
  return { idleGapMs, idleMeanMs, meanMs, firstCoversMs, longestGapMs: longest, frames, step, mostCells, lastCoversMs: performance.now() - settle };
}

// Runs in the page from its start: the gaps between frames, when the
// playlist's first served row shows, and when it lists all of tracks (its
// scrolled height holds them all); the longest gap before the first rows (the
// page's start) and from them until all are listed.
function recordListing({ tracks, firstCovers }) {
  const log = (window.__listing = { startGapMs: 0, longestMs: 0, firstRowsMs: null, listedMs: null, coversMs: null, slow: [] });
  let last = null;
  const frame = (now) => {
    if (last !== null && log.firstRowsMs === null) log.startGapMs = Math.max(log.startGapMs, now - last);
    else if (last !== null && now - last > log.longestMs) log.longestMs = now - last;
    if (last !== null && now - last > 50) log.slow.push([Math.round(now), Math.round(now - last)]);
    last = now;
    if (log.listedMs === null) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  // Looked at apart from the frames, so that the looking costs them no layout.
  const look = setInterval(() => {
    const playlist = document.querySelector('.playlist');
    if (!playlist) return;
    if (log.firstRowsMs === null && playlist.querySelector('li.served:not(.away)')) log.firstRowsMs = performance.now();
    if (log.coversMs === null &&
        document.querySelectorAll('#album-grid .vcell:not([hidden]) .album-thumb.with-cover').length >= firstCovers) {
      log.coversMs = performance.now();
    }
    const row = parseFloat(getComputedStyle(playlist).getPropertyValue('--mine-row')) || 44;
    if (log.listedMs === null && log.firstRowsMs !== null && playlist.scrollHeight >= tracks * row) {
      log.listedMs = performance.now();
    }
    if (log.listedMs !== null && log.coversMs !== null) clearInterval(look);
  }, 20);
}

async function listingDone() {
  const settle = performance.now();
  while (window.__listing.listedMs === null && performance.now() - settle < 60_000) await new Promise((r) => setTimeout(r, 50));
  const log = window.__listing;
  if (log.slow.length) console.log('slow frames while listing', JSON.stringify(log.slow));
  return { firstCoversMs: log.coversMs, firstRowsMs: log.firstRowsMs, listedMs: log.listedMs, startGapMs: log.startGapMs, listingGapMs: log.longestMs };
}

// Runs in the bare page: its frames at rest, then while a tall block is
// scrolled a step a frame, as measureGrid scrolls the grid.
async function measureBare({ frames: steps }) {
  const box = document.querySelector('#box');
  const idle = await window.frameGaps(200);
  const step = Math.ceil((box.scrollHeight - box.clientHeight) / steps);
  const scrolled = await window.frameGaps(steps, () => { box.scrollTop += step; });
  return { idleGapMs: idle.most, idleMeanMs: idle.mean, longestGapMs: scrolled.most, meanMs: scrolled.mean, frames: steps };
}

// Runs in the program's page: its frames at rest, once the page has settled.
async function measureRest({ hideBars }) {
  if (hideBars) document.querySelector('#viz').style.visibility = 'hidden';
  await new Promise((r) => setTimeout(r, 1500));
  const { most, mean } = await window.frameGaps(200);
  return { idleGapMs: most, idleMeanMs: mean };
}

const BARE_PAGE = '<!doctype html><meta charset="utf-8"><title>bare</title>' +
  '<div id="box" style="height:600px;overflow:auto"><div style="height:200000px;background:linear-gradient(#036,#963)"></div></div>';

// Runs in the page: the page's thumbnail steps (as thumbnails.js takes them) on
// one cover, n times, and a plain decode of the same cover for comparison.
async function thumbnailCost({ address, n }) {
  address ??= (await (await fetch('/api/albums')).json()).find((album) => album.cover).cover;
  const blob = await (await fetch(address)).blob();
  let began = performance.now();
  for (let i = 0; i < n; i++) {
    const bitmap = await createImageBitmap(blob, { resizeWidth: 192, resizeHeight: 192, resizeQuality: 'medium' });
    const canvas = new OffscreenCanvas(192, 192);
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close();
    await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.82 });
  }
  const makeMs = (performance.now() - began) / n;
  began = performance.now();
  for (let i = 0; i < n; i++) (await createImageBitmap(blob)).close();
  return { makeMs, decodeMs: (performance.now() - began) / n, bytes: blob.size };
}

// Runs in the page: types the words a key at a time, as a listener would (a
// key every 80 ms), and times from the last key until the search's albums show.
async function searchLatency({ words, shows }) {
  const field = document.querySelector('#library-search');
  field.focus();
  for (let i = 1; i <= words.length; i++) {
    field.value = words.slice(0, i);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    if (i < words.length) await new Promise((r) => setTimeout(r, 80));
  }
  const lastKey = performance.now();
  // The words before the last key find more; the last key leaves the one album.
  const done = () => {
    const names = [...document.querySelectorAll('#results-albums .album-name')].map((el) => el.textContent);
    return names.length === 1 && names[0] === shows;
  };
  while (!done()) await new Promise((r) => requestAnimationFrame(r));
  return { searchMs: performance.now() - lastKey };
}

// The real program over a music folder of ALBUMS folders; its address once the index is complete.
async function indexedProgram(cover) {
  const home = makeTempDir('velloran-bench-home-');
  const one = join(home, 'one.mp3');
  execFileSync('sh', ['-c', `head -c 17640 /dev/zero | lame --quiet -r -s 44.1 --bitwidth 16 -m m - '${one}'`]);
  const coverFile = join(home, 'cover.jpg');
  writeFileSync(coverFile, cover);
  // A file takes at most 65,000 links: each 1,000 albums link copies of their own.
  let track = one;
  let picture = coverFile;
  for (let a = 0; a < ALBUMS; a++) {
    if (a % 1000 === 0) {
      track = join(home, `one-${a}.mp3`);
      picture = join(home, `cover-${a}.jpg`);
      copyFileSync(one, track);
      copyFileSync(coverFile, picture);
    }
    const folder = join(home, 'music', `Album ${String(a).padStart(5, '0')}`);
    mkdirSync(folder, { recursive: true });
    for (let t = 1; t <= 10; t++) linkSync(track, join(folder, `${t}.mp3`));
    linkSync(picture, join(folder, 'cover.jpg'));
  }
  const server = await startVelloran({ args: ['--music', join(home, 'music')],
    env: { HOME: home, XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config') } });
  const began = Date.now();
  for (;;) {
    await pause(500);
    const status = await (await fetch(server.url('/api/status'))).json();
    if (!status.scanning && !status.filesToRead) break;
  }
  console.log(`the real program indexed ${ALBUMS * 10} tracks in ${((Date.now() - began) / 1000).toFixed(1)} s`);
  return server;
}

const velloran = await startVelloran({});
const pageHtml = Buffer.from(await (await fetch(velloran.url('/'))).arrayBuffer());
const chosen = (name) => !process.env.BENCH_CASES || process.env.BENCH_CASES.split(',').includes(name);
const red = jpeg(600, 'red');
const CASES = [['full covers', red], ['small covers', jpeg(192, 'blue')]].filter(([name]) => chosen(name));
const real = process.env.BENCH_REAL === '0' || !chosen('real program') ? null : await indexedProgram(red);
if (real) CASES.push(['real program', null]);
for (const name of ['page at rest', 'page, no bars', 'bare page']) if (chosen(name)) CASES.push([name, name]);
const rows = [];
try {
  for (const browserName of (process.env.BENCH_BROWSERS || 'chromium,firefox').split(',')) {
    process.env.VELLORAN_BROWSER = browserName;
    const { launchBrowser: launch } = await import(`../tests/browser/harness.mjs?${browserName}`);
    const browser = await launch({});
    try {
      for (const [name, cover] of CASES) {
        if (cover === 'page at rest' || cover === 'page, no bars') {
          const page = await newPage(browser);
          await page.goto(velloran.url('/'));
          await installFrameGaps(page);
          rows.push({ browser: browserName, case: name, ...await page.evaluate(measureRest, { hideBars: cover !== 'page at rest' }) });
          await closePage(page);
          continue;
        }
        if (cover === 'bare page') {
          const bare = await serveCollection(BARE_PAGE, red);
          const page = await newPage(browser);
          await page.goto(`http://127.0.0.1:${bare.address().port}/`);
          await installFrameGaps(page);
          rows.push({ browser: browserName, case: name, ...await page.evaluate(measureBare, { frames: SCROLL_FRAMES }) });
          await closePage(page);
          await new Promise((done) => bare.close(done));
          continue;
        }
        const server = cover ? await serveCollection(pageHtml, cover) : null;
        const page = await newPage(browser);
        if (process.env.BENCH_VERBOSE) page.on('console', (m) => console.log(browserName, name, m.text()));
        if (!server) await page.evaluateOnNewDocument(recordListing, { tracks: ALBUMS * 10, firstCovers: FIRST_COVERS });
        if (!server) await page.evaluateOnNewDocument(`window.__searchLatency = ${searchLatency}`);
        await page.goto(server ? `http://127.0.0.1:${server.address().port}/` : real.url('/'));
        await installFrameGaps(page);
        // Over the real index, a search typed from the first rows on, while the rest are listed.
        const early = server ? {} : await page.evaluate(async (words) => {
          while (window.__listing.firstRowsMs === null) await new Promise((r) => setTimeout(r, 5));
          const { searchMs } = await window.__searchLatency(words);
          const field = document.querySelector('#library-search');
          field.value = '';
          field.dispatchEvent(new Event('input', { bubbles: true }));
          return { listingSearchMs: searchMs };
        }, { words: 'album 04321', shows: 'Album 04321' });
        const grid = await page.evaluate(measureGrid, { firstCovers: FIRST_COVERS, frames: SCROLL_FRAMES });
        const listing = server ? {} : await page.evaluate(listingDone);
        const cost = await page.evaluate(thumbnailCost, { address: server ? '/api/covers/1' : null, n: 40 });
        const search = await page.evaluate(searchLatency, server ? { words: 'album 4321', shows: 'Album 4321' }
          : { words: 'album 04321', shows: 'Album 04321' });
        rows.push({ browser: browserName, case: name, ...grid, ...listing, ...early, ...cost, ...search });
        await closePage(page);
        if (server) await new Promise((done) => server.close(done));
        await pause(200);
      }
    } finally {
      await browser.close();
    }
  }
} finally {
  await velloran.stop();
  await real?.stop();
}

const f = (ms) => (ms == null ? '-' : `${ms.toFixed(1)} ms`);
const n = (value) => (value == null ? '-' : String(value));
console.log(`albums grid, ${ALBUMS} albums, scrolled top to bottom in ${SCROLL_FRAMES} frames (${rows[0]?.step} px a frame)`);
console.log('browser   case          first covers  frame gap: idle, scrolling  mean frame: idle, scrolling  most cells  last covers  thumbnail made  cover decoded  cover bytes    search  while listed  first rows      listed  frame gap: start, listing');
for (const r of rows) {
  console.log([r.browser.padEnd(9), r.case.padEnd(13), f(r.firstCoversMs).padStart(12),
    `${f(r.idleGapMs)}, ${f(r.longestGapMs)}`.padStart(25), `${f(r.idleMeanMs)}, ${f(r.meanMs)}`.padStart(27), n(r.mostCells).padStart(10), f(r.lastCoversMs).padStart(11),
    f(r.makeMs).padStart(14), f(r.decodeMs).padStart(13), n(r.bytes).padStart(11),
    f(r.searchMs).padStart(8), f(r.listingSearchMs).padStart(12), f(r.firstRowsMs).padStart(10), f(r.listedMs).padStart(10),
    `${f(r.startGapMs)}, ${f(r.listingGapMs)}`.padStart(24)].join('  '));
}
