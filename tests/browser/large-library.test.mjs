// A large remembered folder listed again from the tag cache. Its own file: its
// first listing reads 20,000 files, which a busy machine may take minutes for.
// runner-timeout-seconds: 420

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, chromiumOnly, pause } from './harness.mjs';
import {
  openCleanPlayer, closeChecked, taggedSong, answerPickers, until, toneLibrary, writePrivateFiles,
} from './player-support.mjs';

const run = useVelloran({ library: toneLibrary(3) }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

// A remembered folder of many copies of one tagged file, one of them changed
// and one removed between the visits; the second visit must list every title
// from the cache, reading no byte of the files but the changed one's, whose new
// title follows, and the removed file's record leaves the cache.
const MANY = 20_000;
function countReads() {
  window.reads = 0;
  for (const name of ['slice', 'arrayBuffer', 'stream', 'text']) {
    const own = Blob.prototype[name];
    Blob.prototype[name] = function (...args) {
      window.reads++;
      return own.apply(this, args);
    };
  }
}

test('a large remembered folder is listed again from the tag cache, reading no file; a removed file\'s record goes',
  { ...chromiumOnly('stored folder handles'), timeout: 400_000 }, async (t) => {
    page = await openCleanPlayer(run, '/?theme=nord', answerPickers);
    const bytes = taggedSong('Same Song', { artist: 'Cache Band' });
    // Written in calls of 1,000 files: one call for all would outlast the browser protocol's timeout on a busy machine.
    for (let first = 0; first < MANY; first += 1000) {
      await page.evaluate(async ({ base64, first, count }) => {
        const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const root = await navigator.storage.getDirectory();
        const music = await root.getDirectoryHandle('Music', { create: true });
        for (let i = first; i < first + count; i += 200) {
          await Promise.all(Array.from({ length: Math.min(200, first + count - i) }, async (_, j) => {
            const handle = await music.getFileHandle(`track ${i + j}.mp3`, { create: true });
            const writable = await handle.createWritable();
            await writable.write(data);
            await writable.close();
          }));
        }
      }, { base64: bytes, first, count: Math.min(1000, MANY - first) });
    }
    // Polled from here in short calls: one long wait would outlast the browser protocol's timeout.
    const titled = async (n) => {
      const deadline = Date.now() + 300_000;
      for (;;) {
        const count = await page.evaluate(() =>
          document.querySelectorAll('.playlist li.mine[data-artist="Cache Band"]').length);
        if (count === n) return;
        if (Date.now() > deadline) assert.fail(`${count} of ${n} rows titled from their tags`);
        await pause(250);
      }
    };
    // The first listing, whose speed is not measured here, with its rows undrawn.
    await page.addStyleTag({ content: '.playlist li.mine { display: none !important; }' });
    await page.click('#add-folder');
    await titled(MANY);
    // Every file's record is stored before the page goes (a reload would end a batch still being written).
    const stored = () => page.evaluate(() => new Promise((done) => {
      const opening = indexedDB.open('velloran-tag-cache');
      opening.onsuccess = () => {
        const count = opening.result.transaction('files').objectStore('files').count();
        count.onsuccess = () => { done(count.result); opening.result.close(); };
      };
    }));
    for (const deadline = Date.now() + 30_000; (await stored()) < MANY && Date.now() < deadline;) await pause(250);
    assert.equal(await stored(), MANY, 'every file\'s tags are kept');
    await writePrivateFiles(page, [{ path: 'Music/track 7.mp3', base64: taggedSong('Changed Song', { artist: 'Cache Band' }) }]);
    await page.evaluate(async () => (await (await navigator.storage.getDirectory()).getDirectoryHandle('Music'))
      .removeEntry('track 9.mp3'));

    await page.evaluateOnNewDocument(countReads);
    await page.reload();
    const began = Date.now();
    await titled(MANY - 1);
    const seconds = (Date.now() - began) / 1000;
    const timing = await page.evaluate(() => performance.now());
    t.diagnostic(`${MANY} remembered files listed with their titles ${seconds.toFixed(2)} s after the reload ` +
      `(${(timing / 1000).toFixed(2)} s after the page began)`);
    await until(page, () => document.querySelector('.playlist li.mine[data-title="Changed Song"]'), undefined,
      'the changed file is read again');
    // Its head and its tail, and a little more where a tag is longer: not the other files.
    assert.ok(await page.evaluate(() => window.reads) <= 4, 'only the changed file was read');
    // The removed file's record leaves the cache once the page is idle; the others stay.
    const cached = () => page.evaluate(() => new Promise((done) => {
      const opening = indexedDB.open('velloran-tag-cache');
      opening.onsuccess = () => {
        const store = opening.result.transaction('files').objectStore('files');
        const count = store.count();
        const gone = store.get('Music/track 9.mp3');
        gone.onsuccess = () => { done({ count: count.result, gone: gone.result === undefined }); opening.result.close(); };
      };
    }));
    const deadline = Date.now() + 30_000;
    while (!(await cached()).gone && Date.now() < deadline) await pause(250);
    assert.deepEqual(await cached(), { count: MANY - 1, gone: true });
    // A wide bound for a busy machine; the figure above is the measure.
    assert.ok(timing < 30_000, `listed after ${timing} ms`);
  });
