// The library's storage in the browser's own IndexedDB: the tag cache over a
// reload (found, stale, another reader's version, many files at once, files
// gone from a folder forgotten), the
// remembered handles and order beside the folders earlier pages stored, and a
// page that goes on when storage is missing, refused or blocked.
// The module runs alone, bundled as the page's build bundles it, on a tiny page
// served from 127.0.0.1.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { useBrowser, newPage, closePage, chromiumOnly } from './harness.mjs';

const BUNDLE = execFileSync('node_modules/.bin/esbuild', [
  'assets/page/library/library-cache.js', '--bundle', '--format=iife', '--global-name=LibraryCache',
], { timeout: 60_000 });
const PAGE = '<!doctype html><meta charset="utf-8"><title>library cache</title><script src="/library-cache.js"></script>';

let server;
let origin;
before(async () => {
  server = createServer((request, response) => {
    const script = request.url === '/library-cache.js';
    response.writeHead(200, { 'content-type': script ? 'text/javascript' : 'text/html; charset=utf-8' });
    response.end(script ? BUNDLE : PAGE);
  });
  await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
  origin = `http://127.0.0.1:${server.address().port}`;
});
after(() => new Promise((closed) => server.close(closed)));

const run = useBrowser({ sound: false });
const openPage = async () => {
  const page = await newPage(run.browser);
  await page.goto(origin + '/');
  return page;
};
const reload = (page) => page.reload({ waitUntil: 'load' });

const FILES = 20_000;

test('the tag cache over a reload: many files in one read, stale files and another reader version not found', async (t) => {
  const page = await openPage();
  try {
    await page.evaluate(async (count) => {
      const cache = await LibraryCache.openTagCache({ version: 3 });
      // one value that cannot be stored costs only its own file, not its batch
      cache.write({ path: 'Music/odd.mp3', size: 1, lastModified: 1 }, { notData: () => 1 });
      for (let i = 0; i < count; i++) {
        const path = `Music/Album ${i % 100}/${i} Song.mp3`;
        cache.write({ path, size: 1000 + i, lastModified: 1700000000000 + i }, { title: `Song ${i}`, track: i % 20, duration: 180.5 });
      }
      // gathered but not yet stored: found all the same
      const early = await cache.read([{ path: 'Music/Album 7/7 Song.mp3', size: 1007, lastModified: 1700000000007 }]);
      if (early.get('Music/Album 7/7 Song.mp3')?.title !== 'Song 7') throw new Error('a gathered write is not read');
      await cache.close();
    }, FILES);
    await reload(page);

    const found = await page.evaluate(async (count) => {
      const files = [];
      for (let i = 0; i < count; i++) {
        files.push({ path: `Music/Album ${i % 100}/${i} Song.mp3`, size: 1000 + i, lastModified: 1700000000000 + i });
      }
      files[1].size += 1; // changed since
      files[2].lastModified += 1;
      files.push({ path: 'Music/new.mp3', size: 1, lastModified: 1 }, { path: 'Music/odd.mp3', size: 1, lastModified: 1 });
      const cache = await LibraryCache.openTagCache({ version: 3 });
      const started = performance.now();
      const all = await cache.read(files);
      const ms = performance.now() - started;
      const few = await cache.read(files.slice(0, 5));
      const newer = await (await LibraryCache.openTagCache({ version: 4 })).read(files.slice(0, 500));
      return {
        size: all.size, ms, first: all.get(files[0].path), stale: [all.has(files[1].path), all.has(files[2].path)],
        brandNew: all.has('Music/new.mp3'), odd: all.has('Music/odd.mp3'), last: all.get(files[count - 1].path)?.title,
        few: [...few.keys()], newer: newer.size,
      };
    }, FILES);
    t.diagnostic(`${FILES} cached files read in ${Math.round(found.ms)} ms`);
    assert.equal(found.size, FILES - 2);
    assert.deepEqual(found.first, { title: 'Song 0', track: 0, duration: 180.5 });
    assert.equal(found.last, `Song ${FILES - 1}`);
    assert.deepEqual(found.stale, [false, false], 'a file whose size or time changed is read again');
    assert.deepEqual([found.brandNew, found.odd], [false, false]);
    assert.deepEqual(found.few, ['Music/Album 0/0 Song.mp3', 'Music/Album 3/3 Song.mp3', 'Music/Album 4/4 Song.mp3']);
    assert.equal(found.newer, 0, 'another tag reader version finds nothing');
  } finally {
    await closePage(page);
  }
});

test('close() waits for a batch already on its way: the page may go at once after it', async () => {
  const page = await openPage();
  try {
    const paths = await page.evaluate(async () => {
      const cache = await LibraryCache.openTagCache({ version: 3 });
      // Another connection's write keeps the store busy for 2 s, so the batch
      // that the timer sends off (a batch too small to go at once) waits behind it.
      const { name, store } = LibraryCache.CACHE_DB;
      const other = await new Promise((opened) => { const request = indexedDB.open(name); request.onsuccess = () => opened(request.result); });
      const busyUntil = performance.now() + 2000;
      const busy = other.transaction(store, 'readwrite').objectStore(store);
      const keepBusy = () => { if (performance.now() < busyUntil) busy.get('none').onsuccess = keepBusy; };
      keepBusy();
      const paths = Array.from({ length: 50 }, (_, i) => `Slow/${i}.mp3`);
      for (const path of paths) cache.write({ path, size: 1, lastModified: 1 }, { title: path });
      await new Promise((sent) => setTimeout(sent, 1200));
      await cache.close();
      location.reload(); // no later turn for the batch to finish in
      return paths;
    });
    await page.waitForFunction(() => document.readyState === 'complete' && window.LibraryCache);
    const kept = await page.evaluate(async (paths) => {
      const cache = await LibraryCache.openTagCache({ version: 3 });
      return (await cache.read(paths.map((path) => ({ path, size: 1, lastModified: 1 })))).size;
    }, paths);
    assert.equal(kept, paths.length);
  } finally {
    await closePage(page);
  }
});

test('files gone from a folder listed whole leave the cache; other folders, like-named ones and single files stay', async () => {
  const page = await openPage();
  try {
    const left = await page.evaluate(async () => {
      const cache = await LibraryCache.openTagCache({ version: 3 });
      const paths = ['Music/a.mp3', 'Music/gone.mp3', 'Music/Sub/gone too.mp3', 'Music/Sub/b.mp3', 'Musical/c.mp3',
        'Music.mp3', 'Other/gone.mp3', 'single.mp3'];
      for (const path of paths) cache.write({ path, size: 1, lastModified: 1 }, { title: path });
      // Written but not yet stored: forgotten all the same.
      const forgotten = await cache.forgetGone(['Music'], new Set(['Music/a.mp3', 'Music/Sub/b.mp3', 'Music/new.mp3']));
      const found = await cache.read(paths.map((path) => ({ path, size: 1, lastModified: 1 })));
      return { forgotten, kept: [...found.keys()].sort() };
    });
    assert.deepEqual(left, {
      forgotten: 2, kept: ['Music.mp3', 'Music/Sub/b.mp3', 'Music/a.mp3', 'Musical/c.mp3', 'Other/gone.mp3', 'single.mp3'],
    });
  } finally {
    await closePage(page);
  }
});

test('the remembered library: an earlier page\'s folders read, and stay readable to it, beside files and order', async () => {
  const page = await openPage();
  try {
    const written = await page.evaluate(async () => {
      // Stored as earlier pages did: one list under the key "folders" of database version 1.
      const { name, store } = LibraryCache.LIBRARY_DB;
      await new Promise((done, fail) => {
        const opening = indexedDB.open(name, 1);
        opening.onupgradeneeded = () => opening.result.createObjectStore(store);
        opening.onerror = () => fail(opening.error);
        opening.onsuccess = () => {
          const tx = opening.result.transaction(store, 'readwrite');
          tx.objectStore(store).put(['an old folder'], 'folders');
          tx.oncomplete = () => { opening.result.close(); done(); };
        };
      });
      const stored = await LibraryCache.saveLibrary({ files: ['one file', 'another'], order: ['b.mp3', 'a.mp3'] });
      // A value that cannot be stored: nothing of that save is kept.
      const refused = await LibraryCache.saveLibrary({ files: ['kept?'], order: [() => 'not cloneable'] });
      return [stored, refused];
    });
    assert.deepEqual(written, [true, false]);
    await reload(page);
    const read = await page.evaluate(async () => {
      const first = await LibraryCache.loadLibrary();
      await LibraryCache.saveLibrary({ order: null });
      const second = await LibraryCache.loadLibrary();
      // An earlier page's own reading: version 1, the list under "folders".
      const old = await new Promise((done, fail) => {
        const opening = indexedDB.open('velloran-library', 1);
        opening.onerror = () => fail(opening.error);
        opening.onsuccess = () => {
          const request = opening.result.transaction('folders').objectStore('folders').get('folders');
          request.onsuccess = () => { opening.result.close(); done(request.result); };
        };
      });
      return { first, second, old };
    });
    assert.deepEqual(read.first, { folders: ['an old folder'], files: ['one file', 'another'], order: ['b.mp3', 'a.mp3'],
      excluded: [] });
    assert.deepEqual(read.second, { folders: ['an old folder'], files: ['one file', 'another'], order: [], excluded: [] });
    assert.deepEqual(read.old, ['an old folder']);
  } finally {
    await closePage(page);
  }
});

test('added files\' handles come back after a reload, in their order, and read', chromiumOnly('storable file handles'), async () => {
  const page = await openPage();
  try {
    await page.evaluate(async () => {
      const root = await navigator.storage.getDirectory();
      const handles = [];
      for (const name of ['zeta.mp3', 'alpha.mp3', 'mid.mp3']) {
        const handle = await root.getFileHandle(name, { create: true });
        const writable = await handle.createWritable();
        await writable.write(`bytes of ${name}`);
        await writable.close();
        handles.push(handle);
      }
      if (!await LibraryCache.saveLibrary({ files: handles })) throw new Error('the handles were not stored');
    });
    await reload(page);
    const back = await page.evaluate(async () => {
      const { files } = await LibraryCache.loadLibrary();
      return Promise.all(files.map(async (handle) => [handle.name, await (await handle.getFile()).text()]));
    });
    assert.deepEqual(back, [['zeta.mp3', 'bytes of zeta.mp3'], ['alpha.mp3', 'bytes of alpha.mp3'], ['mid.mp3', 'bytes of mid.mp3']]);
  } finally {
    await closePage(page);
  }
});

test('without working storage the page goes on: nothing found, nothing kept, nothing thrown', async () => {
  const page = await openPage();
  try {
    const outcomes = await page.evaluate(async () => {
      // Stand-ins for the ways IndexedDB fails: each open request answers so, or never.
      const answering = (how) => ({
        open() {
          const request = {};
          if (how === 'throws') throw new DOMException('refused', 'SecurityError');
          setTimeout(() => {
            if (how === 'blocked') request.onblocked?.({});
            if (how === 'error') request.onerror?.({ preventDefault() {} });
          }, 10);
          return request;
        },
      });
      const results = {};
      for (const how of ['missing', 'throws', 'blocked', 'error', 'silent']) {
        const indexedDB = how === 'missing' ? null : answering(how);
        const started = performance.now();
        const cache = await LibraryCache.openTagCache({ version: 1, indexedDB });
        const waitedLong = performance.now() - started > 5_000;
        const file = { path: 'a.mp3', size: 1, lastModified: 1 };
        cache.write(file, { title: 'A' });
        const stored = await cache.flush();
        const found = await cache.read([file]);
        const kept = cache.stored;
        await cache.close();
        results[how] = {
          stored, found: found.size, kept,
          library: await LibraryCache.loadLibrary({ indexedDB }),
          saved: await LibraryCache.saveLibrary({ order: ['a'] }, { indexedDB }),
          waitedLong,
        };
      }
      return results;
    });
    for (const [how, outcome] of Object.entries(outcomes)) {
      assert.deepEqual(outcome, {
        stored: false, found: 0, kept: false, library: { folders: [], files: [], order: [], excluded: [] }, saved: false,
        waitedLong: false,
      }, how);
    }
  } finally {
    await closePage(page);
  }
});

test('a newer page\'s upgrade of the cache is not blocked by this one', async () => {
  const page = await openPage();
  try {
    const upgraded = await page.evaluate(async () => {
      const cache = await LibraryCache.openTagCache({ version: 1 });
      const { name, version } = LibraryCache.CACHE_DB;
      return new Promise((done) => {
        const opening = indexedDB.open(name, version + 1);
        opening.onblocked = () => done('blocked');
        opening.onsuccess = () => { opening.result.close(); done(cache.stored ? 'upgraded' : 'no cache to begin with'); };
        opening.onerror = () => done(String(opening.error));
      });
    });
    assert.equal(upgraded, 'upgraded');
  } finally {
    await closePage(page);
  }
});
