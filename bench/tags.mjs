// How fast the page's tag module reads many files in each browser, beside
// music-metadata's parseBlob straight on each File: seconds until every file's
// title and length are known, and how many came out right. Run by hand after
// `npm ci`:
//
//   node bench/tags.mjs [COUNT...]        # default 2000 20000
//
// BENCH_TAGS_RUNS=page,offPage,... runs only those (see readAll below).
// BENCH_TAGS_SET=mp3|page|mixed (default all three): 'mp3' is COUNT tagged
// MP3s with a cover and ReplayGain values; 'page' equal parts of the formats
// the page lists most (MP3 at a constant and at a variable bitrate, FLAC, Ogg
// Vorbis, Opus, M4A, WebM, WAV); 'mixed' cycles through a file of every format
// the fixtures make (MP3 with ID3v2.2-2.4, ID3v1 and APEv2, FLAC, Ogg Vorbis,
// Opus, M4A, WebM, ASF, WAV, AIFF). Beside each time, the longest gap between
// two frames the page drew while it read: what the listener sees as a freeze. The files are hard links to a few
// fixtures made by Debian's tools; each browser gets them through a file input,
// as the page's own file chooser does. A benchmark, not a test: it prints
// figures and judges nothing by its status.

import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, linkSync, rmSync, readdirSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const READ_AT_ONCE = [1, 4, 8]; // files whose tags readTags reads side by side
const STRAIGHT_AT_ONCE = 4; // parseBlob straight, as the page once would have
const SECONDS = 180;
const PAGE_SET = ['mp3-id3v24', 'mp3-id3v23', 'flac', 'ogg-vorbis', 'opus', 'm4a', 'webm', 'wav'];

if (process.argv[2] === '--browser') await runInBrowser(process.argv[3]);
else await main();

async function main() {
  const counts = process.argv.slice(2).map(Number).filter((n) => n > 0);
  const sets = process.env.BENCH_TAGS_SET ? [process.env.BENCH_TAGS_SET] : ['mp3', 'page', 'mixed'];
  const { makeAudioFixtures } = await import('../tests/support/audio-fixtures.mjs');
  // Three minutes each, so that a file holds far more than what is read of it.
  const fixtures = makeAudioFixtures({ seconds: SECONDS }).filter((f) => !f.name.startsWith('broken-') && !f.name.includes('no-xing'));
  const work = mkdtempSync(join(tmpdir(), 'velloran-bench-tags-'));
  const bundle = join(work, 'bench-tags.js');
  // The module as the page gets it: bundled for the browser by esbuild.
  const entry = join(work, 'entry.js');
  writeFileSync(entry, `export { readTags } from ${JSON.stringify(join(REPO, 'assets/page/formats/tags.js'))};\n` +
    `export { parseBlob } from 'music-metadata';\n` +
    `export { blockReader } from ${JSON.stringify(join(REPO, 'assets/page/formats/block-reader.js'))};\n` +
    `export { addFound } from ${JSON.stringify(join(REPO, 'assets/page/library/entries.js'))};\n` +
    `export { store } from ${JSON.stringify(join(REPO, 'assets/page/store.js'))};\n` +
    `export { readTagsOffPage, useTagWorker } from ${JSON.stringify(join(REPO, 'assets/page/formats/off-page.js'))};\n`);
  execFileSync(join(REPO, 'node_modules/.bin/esbuild'), [entry, '--bundle', '--minify', '--format=iife', '--global-name=benchTags',
    '--platform=browser', `--outfile=${bundle}`, '--log-level=warning'], { cwd: REPO, stdio: 'inherit', env: { ...process.env, NODE_PATH: join(REPO, 'node_modules') } });
  // The tag readers' Worker, as the page's build bundles it.
  execFileSync(join(REPO, 'node_modules/.bin/esbuild'), [join(REPO, 'assets/page/formats/tag-worker.js'), '--bundle', '--minify',
    '--format=iife', '--platform=browser', `--outfile=${bundle}.worker`, '--log-level=warning'], { cwd: REPO, stdio: 'inherit' });
  try {
    for (const set of sets) {
      const kinds = set === 'mp3' ? fixtures.filter((f) => f.name === 'mp3-id3v24')
        : set === 'page' ? fixtures.filter((f) => PAGE_SET.includes(f.name)) : fixtures;
      for (const count of counts.length ? counts : [2000, 20000]) {
        const dir = join(work, `${set}-${count}`);
        mkdirSync(dir);
        const expected = {};
        for (let i = 0; i < count; i++) {
          const kind = kinds[i % kinds.length];
          const name = `${String(i).padStart(5, '0')}-${kind.name}${extname(kind.path)}`;
          linkSync(kind.path, join(dir, name));
          expected[name] = { title: kind.expected.title, duration: kind.expected.duration };
        }
        writeFileSync(join(dir, '..', `${set}-${count}.json`), JSON.stringify({ dir, bundle, expected }));
        console.log(`\n${count} files, ${set === 'mp3' ? 'tagged MP3s' : `${kinds.length} formats in turn (${set})`}`);
        for (const browser of (process.env.BENCH_TAGS_BROWSERS ?? 'chromium firefox').split(' ')) {
          const child = spawnSync(process.execPath, [fileURLToPath(import.meta.url), '--browser', join(work, `${set}-${count}.json`)], {
            cwd: REPO, env: { ...process.env, VELLORAN_BROWSER: browser }, stdio: ['ignore', 'pipe', 'inherit'], timeout: 30 * 60_000,
          });
          const lines = child.stdout.toString().trim();
          console.log(lines || `  ${browser}: no result (status ${child.status})`);
        }
        rmSync(dir, { recursive: true, force: true });
      }
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

async function runInBrowser(jobFile) {
  const { launchBrowser, newPage, setInputFiles, BROWSER_NAME } = await import('../tests/browser/harness.mjs');
  const { dir, bundle, expected } = JSON.parse(readFileSync(jobFile, 'utf8'));
  const browser = await launchBrowser({ sound: false });
  try {
    const page = await newPage(browser);
    page.setDefaultTimeout(20 * 60_000);
    await page.setContent('<!doctype html><input type="file" id="files" multiple>');
    await page.addScriptTag({ content: readFileSync(bundle, 'utf8') });
    await page.addScriptTag({ content: `window.readAll = ${readAll.toString()};` });
    await page.evaluate((source) => window.benchTags.useTagWorker(source), readFileSync(`${bundle}.worker`, 'utf8'));
    const names = readdirSync(dir).sort();
    const started = performance.now();
    await setInputFiles(page, '#files', names.map((name) => join(dir, name)));
    console.error(`  ${BROWSER_NAME}: ${names.length} files given to the input in ${((performance.now() - started) / 1000).toFixed(1)} s`);
    const runs = [
      ['page', 8],
      ['offPage', 8],
      ...READ_AT_ONCE.map((atOnce) => ['readTags', atOnce]),
      ['reads', 8], ['memory', 1],
      ['parseBlob', STRAIGHT_AT_ONCE],
    ];
    const only = process.env.BENCH_TAGS_RUNS?.split(',');
    for (const [how, atOnce] of runs.filter(([how]) => !only || only.includes(how))) {
      // parseBlob straight on 20,000 files takes many minutes; at 2,000 it tells enough.
      if ((how === 'parseBlob' || how === 'memory') && names.length > 2000) continue;
      const label = `  ${BROWSER_NAME.padEnd(8)} ${how.padEnd(9)} ${String(atOnce).padStart(2)} at once:`;
      try {
        await page.evaluate((...args) => { window.readAll(...args).then((result) => { window.benchResult = result; }); },
          how, atOnce, expected);
        // Polled, not awaited: one long call would outlast the driver's time limit.
        await page.waitForFunction(() => window.benchResult, { timeout: 20 * 60_000, polling: 1000 });
        const result = await page.evaluate(() => { const r = window.benchResult; window.benchResult = null; return r; });
        console.log(`${label} ${result.seconds.toFixed(2).padStart(6)} s, ` +
          `${result.titled} titles and ${result.timed} lengths right of ${result.files}, ` +
          `longest frame gap ${Math.round(result.gap)} ms`);
      } catch (error) {
        // A page that stops answering the driver for minutes ends this browser's runs.
        console.log(`${label} no answer (${error.message.split('\n')[0]})`);
        break;
      }
    }
  } finally {
    await browser.close();
  }
}

// In the page: reads every file of the input, `atOnce` side by side, and counts
// the titles and lengths (within 1 s of the decoded length) that came out right.
//   page: the files added to the list as the page adds them (entries.js: rows
//   first, then opened and read in batches, eight read at once in Workers; on this blank
//   page without a tag cache), until every entry has its tags and length;
//   offPage: the readers in the page's Workers (off-page.js) on each File;
//   readTags: the module on each File, on the page; parseBlob: music-metadata straight on
//   each File; reads: only the module's reads of each file's head and tail (what
//   the browser's file access costs); memory: the module on each file's bytes
//   already in memory (what parsing costs).
async function readAll(how, atOnce, expected) {
  const { readTags, parseBlob, blockReader, addFound, store, readTagsOffPage } = window.benchTags;
  let files = [...document.getElementById('files').files];
  if (how === 'memory') {
    // Each file's first and last 512 KiB in this page's own memory, which is
    // all the module reads of these files: no read leaves the page.
    const KEEP = 512 * 1024;
    const inMemory = async (file) => {
      const head = new Uint8Array(await file.slice(0, KEEP).arrayBuffer());
      const tailStart = Math.max(0, file.size - KEEP);
      const tail = new Uint8Array(await file.slice(tailStart).arrayBuffer());
      const slice = (start, end) => ({
        arrayBuffer: async () => (end <= KEEP ? head.slice(start, end)
          : start >= tailStart ? tail.slice(start - tailStart, end - tailStart)
          : new Uint8Array(await file.slice(start, end).arrayBuffer())).buffer,
      });
      return { name: file.name, size: file.size, type: file.type, slice };
    };
    files = await Promise.all(files.map(inMemory));
  }
  const readsOnly = async (file) => {
    const reader = blockReader(file);
    reader.prefetch();
    await reader.read(0, 1);
    await reader.read(file.size - 1, file.size);
    return expected[file.name];
  };
  const straight = async (file) => {
    try {
      const { common, format } = await parseBlob(file);
      return { title: common.title ?? '', duration: format.duration ?? 0 };
    } catch {
      return { title: '', duration: 0 };
    }
  };
  const results = new Array(files.length);
  let next = 0;
  // The longest time between two frames while the files are read.
  let gap = 0;
  let drawing = true;
  let lastFrame = performance.now();
  const frame = (now) => {
    gap = Math.max(gap, now - lastFrame);
    lastFrame = now;
    if (drawing) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const started = performance.now();
  async function worker() {
    while (next < files.length) {
      const i = next++;
      results[i] = await (how === 'parseBlob' ? straight : how === 'reads' ? readsOnly : how === 'offPage' ? (file) => readTagsOffPage(file).then((read) => read.tags) : readTags)(files[i]);
    }
  }
  if (how === 'page') {
    const names = new Set(files.map((file) => file.name));
    const added = () => store.get().entries.filter((entry) => names.has(entry.path));
    const done = () => added().every((entry) => entry.bad || (entry.tagged && entry.duration > 0));
    await new Promise((finished) => {
      const unsubscribe = store.subscribe(() => {
        if (!done()) return;
        unsubscribe();
        finished();
      });
      addFound(files.map((file) => ({ path: file.name, file })), 'given');
    });
    const index = new Map(files.map((file, i) => [file.name, i]));
    added().forEach((entry) => { results[index.get(entry.path)] = entry; });
  } else await Promise.all(Array.from({ length: atOnce }, worker));
  const seconds = (performance.now() - started) / 1000;
  drawing = false;
  gap = Math.max(gap, performance.now() - lastFrame);
  let titled = 0;
  let timed = 0;
  files.forEach((file, i) => {
    const want = expected[file.name];
    if (results[i].title === want.title) titled++;
    if (Math.abs(results[i].duration - want.duration) < 1) timed++;
  });
  return { seconds, titled, timed, files: files.length, gap };
}
