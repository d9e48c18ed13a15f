// Shared pieces of the player page's browser tests: tone tracks made with sox and
// lame, a page that records the audio nodes it creates and its uncaught errors,
// and bounded polling of page state.
//
// A test file of the player page holds its one page in a variable of its own:
//
//   const run = useVelloran({ library: toneLibrary(20) }, { autoplayPolicy: 'no-user-gesture-required' });
//   let page;
//   afterEach(() => closeChecked(page));
//   const open = async (path) => (page = await openPlayer(run, path));
//
// - openPlayer(run, path, { initScript, mirrorBlocked }) opens path (default
//   '/?theme=nord') on a playerPage of run.browser, after initScript (run in the page
//   before its own scripts) and with the mirror blocked unless mirrorBlocked is false.
// - closeChecked(page) closes it and checks it raised no uncaught error; a page it
//   has closed already is left alone, so a case of a table may close its page itself
//   and the afterEach still follows.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTempDir, newPage, closePage, recordPageErrors, blockMirror, slide } from './harness.mjs';

export { slide } from './harness.mjs';

// The playlist's file names, in the order of the page's entries.
export const PLAYLIST = [
  'reading-room-the-quiet-stacks.mp3',
  'page-turner-library-avenue.mp3',
  'lamp-light-evening-chapters.mp3',
  'bookmark-between-the-lines.mp3',
  'hushed-hall-marble-and-oak.mp3',
  'last-chapter-closing-bell.mp3',
];

export const FIRST_TITLE = 'reading-room-the-quiet-stacks.mp3 — Reading Room — The Quiet Stacks';
export const PLAYING = '⏸';
export const PAUSED = '▶';

// An MP3 of a sine tone: frequency in Hz, length in seconds; lameOptions for tags.
export function toneMp3(frequency, seconds, lameOptions = []) {
  const dir = makeTempDir('velloran-tone-');
  const wav = join(dir, 'tone.wav');
  const mp3 = join(dir, 'tone.mp3');
  execFileSync('sox', ['-n', '-r', '44100', '-c', '1', '-b', '16', wav, 'synth', String(seconds), 'sine',
    String(frequency)], { timeout: 30_000 });
  execFileSync('lame', ['--quiet', '-b', '64', ...lameOptions, wav, mp3], { timeout: 30_000 });
  return readFileSync(mp3);
}

// A 1 s tone as base64, tagged by lame: title, artist, album, track, and any ID3 frames.
export const taggedSong = (title, { artist = '', album = '', track = '', frames = [] } = {}, hz = 440) =>
  toneMp3(hz, 1, [
    '--id3v2-only', '--tt', title, ...(artist ? ['--ta', artist] : []), ...(album ? ['--tl', album] : []),
    ...(track ? ['--tn', track] : []), ...frames.flatMap((frame) => ['--tv', frame]),
  ]).toString('base64');

// A library folder of the six playlist tracks, tones of distinct frequencies.
export function toneLibrary(seconds, names = PLAYLIST) {
  const library = {};
  names.forEach((name, i) => { library[name] = toneMp3(440 + 220 * i, seconds); });
  return library;
}

// Runs in the page before its own scripts: remembers every node connection and
// every stopped oscillator, so that tests can read the graph the page built.
function recordAudioGraph() {
  const nodes = [];
  const links = [];
  const idOf = (node) => {
    if (!nodes.includes(node)) nodes.push(node);
    return nodes.indexOf(node);
  };
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, output = 0, input = 0) {
    if (target instanceof AudioNode) links.push({ from: idOf(this), to: idOf(target), output, input });
    return connect.apply(this, arguments);
  };
  const stop = OscillatorNode.prototype.stop;
  OscillatorNode.prototype.stop = function () {
    this.stopped = true;
    return stop.apply(this, arguments);
  };
  // The links with each node described, for page.evaluate to return.
  window.graphLinks = () => links.map((link) => ({ ...link, fromNode: describe(nodes[link.from]),
    toNode: describe(nodes[link.to]) }));
  function describe(node) {
    const kind = node.constructor.name;
    if (kind === 'BiquadFilterNode') return { kind, type: node.type, frequency: node.frequency.value, gain: node.gain.value };
    if (kind === 'OscillatorNode') return { kind, type: node.type, frequency: node.frequency.value };
    if (kind === 'GainNode') return { kind, gain: node.gain.value };
    if (kind === 'AnalyserNode') return { kind, fftSize: node.fftSize };
    if (kind === 'ChannelMergerNode') return { kind, inputs: node.numberOfInputs };
    return { kind };
  }
}

// A fresh page that records its audio graph and collects uncaught errors
// (unhandled promise rejections among them) in page.errors.
export async function playerPage(browser) {
  const page = await newPage(browser);
  page.errors = await recordPageErrors(page);
  await page.evaluateOnNewDocument(recordAudioGraph);
  return page;
}

// Opens path on a fresh playerPage, the mirror blocked unless asked otherwise.
export async function openPlayer(run, path = '/?theme=nord', { initScript, mirrorBlocked = true } = {}) {
  const page = await playerPage(run.browser);
  if (initScript) await page.evaluateOnNewDocument(initScript);
  if (mirrorBlocked) await blockMirror(page);
  await page.goto(run.server.url(path));
  return page;
}

// Closes a page from playerPage and checks that it raised no uncaught error; once
// per page, so that a second call for the same page does nothing.
export async function closeChecked(page) {
  if (!page || page.closedChecked) return;
  page.closedChecked = true;
  await closePage(page);
  assert.deepEqual(page.errors, [], 'no uncaught page error');
}

// In the page, with LOUDNESS_DB as its argument (until's): whether levelling
// has kept a measurement in its IndexedDB.
export const loudnessKept = ({ name, store }) => new Promise((resolve) => {
  const request = indexedDB.open(name);
  request.onerror = () => resolve(false);
  request.onsuccess = () => {
    const db = request.result;
    if (!db.objectStoreNames.contains(store)) return resolve(false);
    const count = db.transaction(store).objectStore(store).count();
    count.onsuccess = () => { db.close(); resolve(count.result > 0); };
    count.onerror = () => { db.close(); resolve(false); };
  };
});

// Polls fn in the page until it returns a truthy value; fails after the deadline.
export async function until(page, fn, arg, what = String(fn), timeout = 10_000) {
  try {
    const handle = await page.waitForFunction(fn, { timeout, polling: 50 }, arg);
    return handle.jsonValue();
  } catch (error) {
    throw new Error(`not reached within ${timeout} ms: ${what}\n${error.message}`);
  }
}

// The page's transport as the tests read it; src to time are of whichever
// source sounds (the element for the six, the gapless player for added files).
export function transport(page) {
  return page.evaluate(() => ({
    button: document.querySelector('#play').textContent,
    playing,
    title: document.querySelector('#track').textContent,
    on: [...document.querySelectorAll('.playlist li')].findIndex((li) => li.classList.contains('on')),
    src: window.velloran.sound.src,
    paused: window.velloran.sound.paused,
    ended: window.velloran.sound.ended,
    loop: window.velloran.sound.loop,
    time: window.velloran.sound.currentTime,
  }));
}

// Waits until audio plays the given playlist entry and its position has passed at.
export function playsEntry(page, index, at = 0.1) {
  return until(page, ([name, seconds]) => audio.src.endsWith('/library/' + name) && !audio.paused &&
    audio.currentTime > seconds, [PLAYLIST[index], at], `entry ${index} plays past ${at} s`);
}

// The transport's controls as a listener uses them.

// Starts the entry index with a click and waits until its length is known and it plays.
export async function startEntry(page, index) {
  await page.click(`.playlist li:nth-child(${index + 1})`);
  await playsEntry(page, index);
  await until(page, () => audio.duration > 0, undefined, 'the length is known');
}

// Moves the position with the position slider.
export const seekTo = (page, seconds) => slide(page, '#seek', seconds);

// Waits until the position is within 0.3 s of seconds.
export const reaches = (page, seconds) =>
  until(page, (s) => Math.abs(window.velloran.sound.currentTime - s) < 0.3, seconds, `position ${seconds} s`);

// Runs in the page before its own scripts: every object address the page
// releases is recorded in window.released.
export function recordReleases() {
  window.released = [];
  const revoke = URL.revokeObjectURL;
  URL.revokeObjectURL = function (url) {
    window.released.push(url);
    return revoke.call(URL, url);
  };
}

// openPlayer on a clean slate, mirror allowed: what earlier tests kept in the
// browser (settings, the remembered library, the tag cache, files) is gone.
export async function openCleanPlayer(run, path, initScript) {
  const page = await openPlayer(run, path, { initScript, mirrorBlocked: false });
  await page.evaluate(async () => {
    localStorage.clear();
    for (const name of ['velloran-library', 'velloran-tag-cache']) {
      await new Promise((done) => { const del = indexedDB.deleteDatabase(name); del.onsuccess = del.onerror = done; });
    }
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys()) await root.removeEntry(name, { recursive: true });
  });
  await page.reload();
  return page;
}

// Init script: the pickers answered from the origin-private file system, the
// folder picker with its folder Music, the file picker with the files that
// window.pickedFiles names.
export function answerPickers() {
  window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('Music');
  window.showOpenFilePicker = async () => {
    const root = await navigator.storage.getDirectory();
    return Promise.all(window.pickedFiles.map((name) => root.getFileHandle(name)));
  };
}

// Files written into the page's origin-private file system under their paths:
// [{ path, base64 }], the bytes as base64 text or as an array of numbers.
export function writePrivateFiles(page, files) {
  return page.evaluate(async (list) => {
    const root = await navigator.storage.getDirectory();
    for (const { path, base64 } of list) {
      const parts = path.split('/');
      let dir = root;
      for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part, { create: true });
      const handle = await dir.getFileHandle(parts.at(-1), { create: true });
      const writable = await handle.createWritable();
      await writable.write(typeof base64 === 'string' ? Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)) : base64);
      await writable.close();
    }
  }, files);
}

// The program's options for serving the music folder music, its index and
// settings kept under home: for useVelloran or startVelloran.
export const servingMusic = (music, home) => ({
  args: ['--music', music],
  env: { HOME: home, XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config') },
});

// Resolves once the program's first scan has ended with at least files seen,
// so that a test starts from a whole index.
export async function untilIndexed(server, files, ms = 30_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const status = await (await fetch(server.url('/api/status'))).json().catch(() => null);
    if (status && !status.scanning && status.filesSeen >= files) return;
    if (Date.now() > deadline) throw new Error(`the first scan did not end: ${JSON.stringify(status)}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}
