// The reading of added files' tags as the page does it (entries.js with the
// tag cache), on hostile files among good ones: an MP4 of millions of boxes,
// one of boxes nested hundreds of thousands deep, a tag with a 1 MB title, a
// big file of zeros named .mp3, a FLAC header claiming 2^36-1 samples. The
// page must keep drawing, the good files keep their tags, each hostile file
// be read once and kept in the cache as unreadable, and no length a file
// cannot hold be shown or kept. Also a file whose first opening fails: its
// tags are kept all the same. The modules run bundled, the tag readers in
// their Worker as on the page, on a tiny page served from 127.0.0.1.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { buildSync } from 'esbuild';
import { useBrowser, newPage, closePage } from './harness.mjs';
import { makeAudioFixtures } from '../support/audio-fixtures.mjs';

const BUNDLE = buildSync({
  stdin: {
    contents: "export { addFound, cacheLookup, entryById } from './assets/page/library/entries.js';\n" +
      "export { store } from './assets/page/store.js';\n" +
      "export { useTagWorker } from './assets/page/formats/off-page.js';\n",
    resolveDir: process.cwd(),
  },
  bundle: true, format: 'iife', globalName: 'Reading', write: false, logLevel: 'warning',
}).outputFiles[0].text;
// The tag readers' Worker, as the page's build bundles it.
const WORKER = buildSync({
  entryPoints: ['assets/page/formats/tag-worker.js'], bundle: true, format: 'iife', write: false, logLevel: 'warning',
}).outputFiles[0].text;
const PAGE = '<!doctype html><meta charset="utf-8"><title>tag reading</title><script src="/reading.js"></script>';

// Good files, each with what its row must show.
const GOOD = ['mp3-id3v24', 'flac', 'ogg-vorbis', 'm4a', 'opus'];
const fixtures = makeAudioFixtures();
const good = GOOD.map((name) => {
  const fixture = fixtures.find((f) => f.name === name);
  const extension = fixture.path.slice(fixture.path.lastIndexOf('.'));
  return { path: `Music/${name}${extension}`, base64: readFileSync(fixture.path).toString('base64'),
    title: fixture.expected.title, duration: fixture.expected.duration };
});
// The FLAC with its total samples (36 bits from byte 13 of STREAMINFO) all ones.
const flac = readFileSync(fixtures.find((f) => f.name === 'flac').path);
flac[8 + 13] |= 0x0f;
flac.fill(0xff, 8 + 14, 8 + 18);
const sound = readFileSync(fixtures.find((f) => f.name === 'mp3-id3v1').path);

let server;
let origin;
before(async () => {
  server = createServer((request, response) => {
    const script = { '/reading.js': BUNDLE, '/tag-worker.js': WORKER }[request.url];
    response.writeHead(200, { 'content-type': script ? 'text/javascript' : 'text/html; charset=utf-8' });
    response.end(script ?? PAGE);
  });
  await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
  origin = `http://127.0.0.1:${server.address().port}`;
});
after(() => new Promise((closed) => server.close(closed)));

const run = useBrowser({ sound: false });

// In the page: the hostile files, made there (tens of MB need not cross the
// protocol), and helpers to read the tag cache and wait for the store.
function pageTools() {
  const be32 = (bytes, at, n) => new DataView(bytes.buffer).setUint32(at, n);
  const text = (bytes, at, s) => { for (let i = 0; i < s.length; i++) bytes[at + i] = s.charCodeAt(i); };
  const ftyp = () => {
    const bytes = new Uint8Array(16);
    be32(bytes, 0, 16);
    text(bytes, 4, 'ftypM4A ');
    return bytes;
  };
  // ftyp, then count eight-byte free boxes.
  window.boxFlood = (count) => {
    const bytes = new Uint8Array(16 + count * 8);
    bytes.set(ftyp());
    for (let at = 16; at < bytes.length; at += 8) {
      be32(bytes, at, 8);
      text(bytes, at + 4, 'free');
    }
    return bytes;
  };
  // ftyp, then a moov holding udta boxes nested depth deep.
  window.nested = (depth) => {
    const bytes = new Uint8Array(16 + 8 + depth * 8);
    bytes.set(ftyp());
    be32(bytes, 16, 8 + depth * 8);
    text(bytes, 20, 'moov');
    for (let i = 0; i < depth; i++) {
      be32(bytes, 24 + i * 8, (depth - i) * 8);
      text(bytes, 28 + i * 8, 'udta');
    }
    return bytes;
  };
  // An ID3v2.3 tag of a title and an artist of length characters each.
  window.longTag = (length) => {
    const frame = (id) => {
      const bytes = new Uint8Array(10 + 1 + length).fill(0x41);
      text(bytes, 0, id);
      be32(bytes, 4, 1 + length);
      bytes[8] = bytes[9] = bytes[10] = 0;
      return bytes;
    };
    const body = [frame('TIT2'), frame('TPE1')];
    const size = body[0].length * 2;
    const head = new Uint8Array(10);
    text(head, 0, 'ID3');
    head[3] = 3;
    head.set([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127], 6);
    return [head, ...body];
  };
  window.fromBase64 = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  // Slices asked of each named file.
  window.slices = {};
  const slice = Blob.prototype.slice;
  Blob.prototype.slice = function (...args) {
    if (this.name) window.slices[this.name] = (window.slices[this.name] ?? 0) + 1;
    return slice.apply(this, args);
  };
  // The longest time between two frames while watching.
  window.watchFrames = () => {
    let last = performance.now();
    window.gap = 0;
    window.watching = true;
    const frame = (now) => {
      window.gap = Math.max(window.gap, now - last);
      last = now;
      if (window.watching) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  };
  window.cacheRecords = () => new Promise((done) => {
    const opening = indexedDB.open('velloran-tag-cache');
    opening.onsuccess = () => {
      const all = opening.result.transaction('files').objectStore('files').getAll();
      all.onsuccess = () => { opening.result.close(); done(all.result); };
    };
  });
  // Resolves once every added entry of the paths is tagged (or bad) and has
  // its length, but those of lengthless and unreadable ones.
  window.settled = (paths, lengthless = []) => new Promise((done) => {
    const check = () => {
      const entries = Reading.store.get().entries.filter((entry) => paths.includes(entry.path));
      const over = (entry) => entry.bad || (entry.tagged && (entry.duration || entry.unreadable || lengthless.includes(entry.path)));
      if (entries.length === paths.length && entries.every(over)) done();
      else setTimeout(check, 50);
    };
    check();
  });
}

const openPage = async () => {
  const page = await newPage(run.browser);
  await page.evaluateOnNewDocument(pageTools);
  await page.goto(origin + '/');
  await page.evaluate(async () => Reading.useTagWorker(await (await fetch('/tag-worker.js')).text()));
  return page;
};

test('hostile files among good ones: the page keeps drawing, each is read once and kept as unreadable, the good ones keep their tags',
  { timeout: 240_000 }, async (t) => {
    const page = await openPage();
    try {
      const first = await page.evaluate(async (good, flacBase64, soundBase64) => {
        const at = 1700000000000;
        const made = (path, parts) => ({ path, file: new File(parts, path.split('/').pop(), { lastModified: at }) });
        const items = [
          ...good.map(({ path, base64 }) => made(path, [fromBase64(base64)])),
          made('Music/flood.m4a', [boxFlood(5_242_880)]),
          made('Music/nested.m4a', [nested(200_000)]),
          made('Music/deep.m4a', [nested(2_000_000)]),
          made('Music/long-title.mp3', [...longTag(1 << 20), fromBase64(soundBase64)]),
          made('Music/zeros.mp3', Array.from({ length: 100 }, () => new Uint8Array(1 << 20))),
          made('Music/huge-length.flac', [fromBase64(flacBase64)]),
        ];
        window.items = items;
        watchFrames();
        const started = performance.now();
        Reading.addFound(await Reading.cacheLookup().tagged(items), 'given');
        await settled(items.map((item) => item.path), ['Music/huge-length.flac']);
        window.watching = false;
        const seconds = (performance.now() - started) / 1000;
        const entries = Object.fromEntries(Reading.store.get().entries.map((entry) => [entry.path, {
          title: entry.title, titleLength: entry.title.length, duration: entry.duration, unreadable: Boolean(entry.unreadable), bad: entry.bad,
        }]));
        return { entries, gap: window.gap, seconds, slices: { ...window.slices } };
      }, good, flac.toString('base64'), sound.toString('base64'));
      t.diagnostic(`read in ${first.seconds.toFixed(2)} s, longest frame gap ${Math.round(first.gap)} ms`);
      assert.ok(first.gap < 250, `a frame gap of ${Math.round(first.gap)} ms`);
      for (const { path, title, duration } of good) {
        assert.equal(first.entries[path].title, title, path);
        assert.ok(Math.abs(first.entries[path].duration - duration) < 0.5, `${path}: ${first.entries[path].duration} s`);
      }
      for (const name of ['flood', 'nested', 'deep', 'zeros']) {
        const path = `Music/${name}.${name === 'zeros' ? 'mp3' : 'm4a'}`;
        // Listed by its name; the browser, asked all the same, may strike it out.
        const { bad, ...entry } = first.entries[path];
        assert.deepEqual(entry, { title: name, titleLength: name.length, duration: 0, unreadable: true }, path);
      }
      assert.equal(first.entries['Music/long-title.mp3'].titleLength, 1000, 'the title is cut');
      assert.ok(Math.abs(first.entries['Music/long-title.mp3'].duration - fixtures.find((f) => f.name === 'mp3-id3v1').expected.duration) < 0.5);
      assert.equal(first.entries['Music/huge-length.flac'].duration, 0, 'a length the file cannot hold is unknown');
      // Each file read in a few slices: its head and tail, and the tag where it is longer.
      for (const [name, count] of Object.entries(first.slices)) assert.ok(count <= 4, `${name}: ${count} slices`);

      // Every file is kept once its batch is stored, the hostile ones as unreadable and none with a length it cannot hold.
      const paths = Object.keys(first.entries);
      let records = [];
      for (let tries = 0; tries < 100 && records.length < paths.length; tries++) {
        records = await page.evaluate(() => window.cacheRecords());
        if (records.length < paths.length) await new Promise((done) => setTimeout(done, 100));
      }
      assert.deepEqual(records.map((record) => record.path).sort(), paths.sort());
      for (const record of records) {
        assert.ok(!(record.data.duration > 24 * 3600), `${record.path} kept with ${record.data.duration} s`);
      }
      assert.deepEqual(records.filter((record) => record.data.unreadable).map((record) => record.path).sort(),
        ['Music/deep.m4a', 'Music/flood.m4a', 'Music/nested.m4a', 'Music/zeros.mp3']);

      // Listed again: every file from the cache, none read.
      const second = await page.evaluate(async () => {
        window.slices = {};
        const again = window.items.map(({ path, file }) => ({ path, file: new File([file], file.name, { lastModified: file.lastModified }) }));
        const found = await Reading.cacheLookup().tagged(again);
        Reading.addFound(found, 'given');
        await new Promise((done) => setTimeout(done, 1500));
        return { cached: found.filter((item) => item.cached).length, slices: window.slices };
      });
      assert.deepEqual(second, { cached: paths.length, slices: {} });
    } finally {
      await closePage(page);
    }
  });

test('a file whose first opening fails is read and kept in the cache all the same', async () => {
  const page = await openPage();
  try {
    const kept = await page.evaluate(async (base64) => {
      const file = new File([fromBase64(base64)], 'flaky.mp3', { lastModified: 1700000000000 });
      let openings = 0;
      const handle = { getFile: async () => { if (++openings === 1) throw new DOMException('busy', 'NotReadableError'); return file; } };
      Reading.addFound([{ path: 'Flaky/flaky.mp3', handle }], 'given');
      await settled(['Flaky/flaky.mp3']);
      const entry = Reading.store.get().entries.find((e) => e.path === 'Flaky/flaky.mp3');
      for (let tries = 0; tries < 50; tries++) {
        const record = (await cacheRecords()).find((r) => r.path === 'Flaky/flaky.mp3');
        if (record) return { title: entry.title, bad: entry.bad, cached: record.data.title, size: record.size };
        await new Promise((done) => setTimeout(done, 100));
      }
      return { title: entry.title, bad: entry.bad, cached: null };
    }, good[0].base64);
    assert.deepEqual(kept, { title: good[0].title, bad: false, cached: good[0].title, size: Buffer.from(good[0].base64, 'base64').length });
  } finally {
    await closePage(page);
  }
});
