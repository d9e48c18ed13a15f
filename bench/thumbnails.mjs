// Album thumbnails made by the page against those made by the index's
// workers: a music folder of ALBUMS albums, each a folder with one track and
// a 1000 by 1000 JPEG cover (ffmpeg, a test picture with noise, so its size
// is a photo's), served by the real program. In headless Chromium, on the
// program's origin, each way shows the grid's thumbnails as <img>s:
//
//   page    fetch the whole cover, createImageBitmap resized to 192 px, drawn
//           on an OffscreenCanvas and kept as a JPEG blob, AT_ONCE at a time:
//           what the library view's thumbnails.js does today
//   page-24 the same with all of the first screen at once
//   server  the <img> loads the listing's "thumb" address
//
// For each it prints the time until the first 24 are shown (decoded, and a
// frame drawn), until all are, the bytes fetched, and the longest gap between
// animation frames meanwhile. Each way runs ROUNDS times in fresh contexts
// (no cache), interleaved; medians are printed. It asserts nothing.
//
//   node bench/thumbnails.mjs       (after a build; BENCH_ALBUMS, BENCH_ROUNDS)

import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { startVelloran, launchBrowser, newPage, closePage, makeTempDir, pause } from '../tests/browser/harness.mjs';

const ALBUMS = Number(process.env.BENCH_ALBUMS || 200);
const ROUNDS = Number(process.env.BENCH_ROUNDS || 3);
const FIRST_SCREEN = 24;
const AT_ONCE = 4; // thumbnails.js's
const THUMB_SIZE = 192;

function makeMusic() {
  const dir = makeTempDir('velloran-thumbs-');
  const music = join(dir, 'music');
  const covers = join(dir, 'covers');
  mkdirSync(covers);
  // One process makes every cover: distinct frames of a moving test picture.
  execFileSync('ffmpeg', ['-nostdin', '-y', '-loglevel', 'error', '-f', 'lavfi', '-i',
    'testsrc2=size=1000x1000:rate=25', '-vf', 'noise=alls=24:allf=t', '-frames:v', String(ALBUMS),
    '-q:v', '3', join(covers, '%04d.jpg')]);
  const track = join(dir, 'track.mp3');
  execFileSync('ffmpeg', ['-nostdin', '-y', '-loglevel', 'error', '-f', 'lavfi', '-i',
    'sine=frequency=440:duration=1', '-c:a', 'libmp3lame', '-b:a', '64k', track]);
  // Untagged files: each folder is an album of its own, its cover.jpg the cover.
  for (let i = 1; i <= ALBUMS; ++i) {
    const album = join(music, `Album ${String(i).padStart(4, '0')}`);
    mkdirSync(album, { recursive: true });
    copyFileSync(track, join(album, 'track.mp3'));
    renameSync(join(covers, `${String(i).padStart(4, '0')}.jpg`), join(album, 'cover.jpg'));
  }
  return music;
}

async function json(server, path) {
  const response = await fetch(server.url(path));
  return response.json();
}

// Until every album is listed with its thumbnail; the seconds it took.
async function waitForThumbnails(server) {
  const started = performance.now();
  for (;;) {
    const status = await json(server, '/api/status');
    const albums = await json(server, '/api/albums');
    if (!status.scanning && albums.length === ALBUMS && albums.every((album) => album.thumb)) {
      return { albums, seconds: (performance.now() - started) / 1000 };
    }
    if (performance.now() - started > 300_000) throw new Error('thumbnails not made in 5 minutes');
    await pause(100);
  }
}

// Runs in the page: shows every album's thumbnail in a grid of <img>s.
async function showGrid({ albums, way, firstScreen, atOnce, size }) {
  const grid = document.createElement('div');
  grid.style.cssText = 'display:grid;grid-template-columns:repeat(8,96px);gap:4px';
  document.body.replaceChildren(grid);
  let longestGap = 0;
  let last = performance.now();
  let running = true;
  const frames = () => {
    const now = performance.now();
    longestGap = Math.max(longestGap, now - last);
    last = now;
    if (running) requestAnimationFrame(frames);
  };
  requestAnimationFrame(frames);

  async function pageMade(cover) {
    const blob = await (await fetch(cover)).blob();
    const bitmap = await createImageBitmap(blob, { resizeWidth: size, resizeHeight: size, resizeQuality: 'medium' });
    const canvas = new OffscreenCanvas(size, size);
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    bitmap.close();
    return URL.createObjectURL(await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.82 }));
  }
  async function show(album) {
    const img = document.createElement('img');
    img.width = img.height = 96;
    grid.append(img);
    img.src = way === 'server' ? album.thumb : await pageMade(album.cover);
    await img.decode();
  }
  // The first screen's thumbnails, at most `limit` in the making at once.
  async function showAll(list, limit) {
    let next = 0;
    const lane = async () => {
      while (next < list.length) await show(list[next++]);
    };
    await Promise.all(Array.from({ length: Math.min(limit, list.length) }, lane));
  }
  const limit = way === 'page' ? atOnce : firstScreen;
  const start = performance.now();
  await showAll(albums.slice(0, firstScreen), limit);
  await new Promise((shown) => requestAnimationFrame(() => requestAnimationFrame(shown)));
  const first = performance.now() - start;
  await showAll(albums.slice(firstScreen), limit);
  await new Promise((shown) => requestAnimationFrame(() => requestAnimationFrame(shown)));
  const all = performance.now() - start;
  running = false;
  const resources = performance.getEntriesByType('resource');
  const bytes = resources.reduce((sum, entry) => sum + entry.encodedBodySize, 0);
  return { first, all, bytes, longestGap, fetched: resources.length };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function main() {
  const music = makeMusic();
  const server = await startVelloran({ args: ['--music', music] });
  const browser = await launchBrowser({ sound: false });
  try {
    const { albums, seconds } = await waitForThumbnails(server);
    const thumbBytes = [];
    for (const album of albums.slice(0, 5)) thumbBytes.push((await (await fetch(server.url(album.thumb))).arrayBuffer()).byteLength);
    console.log(`${ALBUMS} albums of 1000x1000 JPEG covers: indexed with every thumbnail in ${seconds.toFixed(2)} s`);
    const ways = ['page', 'page-24', 'server'];
    const results = Object.fromEntries(ways.map((way) => [way, []]));
    for (let round = 0; round < ROUNDS; ++round) {
      for (const way of ways) {
        const page = await newPage(browser);
        // A document of the program's own origin, so the API answers it.
        await page.goto(server.url('/bench-blank'));
        results[way].push(await page.evaluate(showGrid, {
          albums, way: way === 'server' ? 'server' : 'page', firstScreen: FIRST_SCREEN,
          atOnce: way === 'page' ? AT_ONCE : FIRST_SCREEN, size: THUMB_SIZE,
        }));
        await closePage(page);
      }
    }
    console.log(`medians of ${ROUNDS} rounds, Chromium headless, ${ALBUMS} albums (first screen ${FIRST_SCREEN})`);
    console.log('way       first 24 shown   all shown   bytes fetched   per thumbnail   longest frame gap');
    for (const way of ways) {
      const r = results[way];
      const bytes = median(r.map((x) => x.bytes));
      const count = median(r.map((x) => x.fetched));
      console.log(`${way.padEnd(9)} ${median(r.map((x) => x.first)).toFixed(0).padStart(9)} ms ${median(r.map((x) => x.all)).toFixed(0).padStart(8)} ms `
        + `${(bytes / 1e6).toFixed(2).padStart(11)} MB ${(bytes / count / 1e3).toFixed(1).padStart(12)} kB ${median(r.map((x) => x.longestGap)).toFixed(0).padStart(14)} ms`);
    }
    console.log(`(server thumbnails: ${thumbBytes.map((b) => (b / 1e3).toFixed(1)).join(', ')} kB for the first five)`);
  } finally {
    await browser.close();
    await server.stop();
  }
}

await main();
