// The listener's own music: files and folders added, dropped and remembered,
// titles from their tags, playing them through the player's graph, removing,
// clearing and filtering (large folders: scale.test.mjs).

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  useVelloran, recordRequests, saveScreenshot, makeTempDir, setInputFiles, pause, chromiumOnly, MIRROR_HOST,
} from './harness.mjs';
import { playerPage, openPlayer, closeChecked, toneMp3, until, PLAYLIST, recordReleases, writePrivateFiles } from './player-support.mjs';

// An MP3 tone made with lame; extra are lame's options (tags, for instance).
function mp3(seconds, frequency, extra = []) {
  const dir = makeTempDir('velloran-mine-');
  const wav = join(dir, 'tone.wav');
  const out = join(dir, 'tone.mp3');
  execFileSync('sox', ['-n', '-r', '44100', '-c', '1', '-b', '16', wav, 'synth', String(seconds), 'sine',
    String(frequency)], { timeout: 30_000 });
  execFileSync('lame', ['--quiet', '-b', '32', ...extra, wav, out], { timeout: 60_000 });
  return readFileSync(out);
}

const TAGGED = mp3(1, 440, ['--id3v2-only', '--tt', 'Northern Lights', '--ta', 'Åsa & The Quartet']);
const TAGGED_TOO = mp3(2, 660, ['--id3v2-only', '--tt', 'Second Song', '--ta', 'Other Band']);
// 65 s: longer than the 256 KiB read at the start, so its version 1 tag is in the separate tail read.
const LONG_V1 = mp3(65, 330, ['--id3v1-only', '--tt', 'Old Song', '--ta', 'Old Band']);
// No tags and no Xing header (-t): the length comes from the bitrate.
const PLAIN = mp3(2, 550, ['-t']);
const BROKEN = Buffer.from('this is not audio\n'.repeat(300));

const file = (name, bytes) => ({ name, base64: bytes.toString('base64') });

// The six playlist tracks, the last one short, so that its end reaches the added entries.
const library = {};
PLAYLIST.forEach((name, i) => { library[name] = toneMp3(300 + 100 * i, i === 5 ? 1 : 3); });

const run = useVelloran({ library }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

const open = async (initScript) => (page = await openPlayer(run, '/?theme=nord', { initScript, mirrorBlocked: false }));

// Files made in the page from their bytes, as the file chooser would hand them over.
function chooseFiles(selector, files) {
  return page.evaluate(({ selector, files }) => {
    const transfer = new DataTransfer();
    for (const { name, base64 } of files) {
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    }
    const input = document.querySelector(selector);
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, { selector, files });
}
const addFiles = (files) => chooseFiles('#add-files', files);

// The added rows as the listener sees them.
const mine = () => page.$$eval('.playlist li.mine', (rows) => rows.map((li) => ({
  name: li.querySelector('.name').textContent,
  time: li.querySelector('.time').textContent,
  title: li.dataset.title,
  artist: li.dataset.artist,
  bad: li.classList.contains('bad'),
  hidden: li.hidden,
})));
const mineNames = async () => (await mine()).map((row) => row.name);
const row = (index) => `.playlist li.mine:nth-child(${PLAYLIST.length + index + 1})`;
const untilTimed = (count) => until(page, (n) => [...document.querySelectorAll('.playlist li.mine')]
  .filter((li) => li.querySelector('.time').textContent || li.classList.contains('bad')).length === n,
count, `${count} added rows have their length or are bad`);
// Waits until the added row plays from its own file, past the given second.
const playsMine = (index, at = 0.1) => until(page, ([i, seconds]) => {
  const li = document.querySelectorAll('.playlist li')[i];
  const sound = window.velloran.sound;
  return li.classList.contains('on') && sound.src.startsWith('blob:') && !sound.paused && sound.currentTime > seconds;
}, [PLAYLIST.length + index, at], `added row ${index} plays past ${at} s`);

test('added files join after the six in the order chosen, titled from their tags or names, with lengths', async () => {
  await open();
  const six = await page.$$eval('.playlist li', (rows) => rows.map((li) => li.outerHTML));
  await setInputFiles(page, '#add-files', [
    { name: 'b-side.mp3', buffer: TAGGED },
    { name: 'notes.txt', buffer: Buffer.from('not music') },
    { name: 'Old Song.MP3', buffer: LONG_V1 },
    { name: 'cover.jpg', buffer: TAGGED },
    { name: '03 A plain name.mp3', buffer: PLAIN },
  ]);
  await untilTimed(3);
  assert.deepEqual(await mine(), [
    { name: 'Northern Lights — Åsa & The Quartet', time: '0:01', title: 'Northern Lights', artist: 'Åsa & The Quartet',
      bad: false, hidden: false },
    { name: 'Old Song — Old Band', time: '1:05', title: 'Old Song', artist: 'Old Band', bad: false, hidden: false },
    { name: '03 A plain name', time: '0:02', title: '03 A plain name', artist: '', bad: false, hidden: false },
  ]);
  assert.deepEqual(await page.$$eval('.playlist li:not(.mine)', (rows) => rows.map((li) => li.outerHTML)), six);
  assert.equal(await page.$eval('.playlist li:nth-child(7)', (li) => li.textContent.slice(0, 2)), '▶ ');
});

test('an added entry plays from its file through the graph; the end and the step buttons move on', async () => {
  await open();
  const requests = recordRequests(page);
  await addFiles([file('one.mp3', TAGGED), file('two.mp3', TAGGED_TOO)]);
  await untilTimed(2);
  await page.click(row(0));
  await playsMine(0, 0.2);
  const state = await page.evaluate(() => ({
    track: document.querySelector('#track').textContent,
    button: document.querySelector('#play').textContent,
    marked: [...document.querySelectorAll('.playlist li.on')].map((li) => li.dataset.title),
    throughGraph: srcNode.mediaElement === audio,
  }));
  assert.deepEqual(state, { track: 'Northern Lights — Åsa & The Quartet', button: '⏸', marked: ['Northern Lights'],
    throughGraph: true });
  // The analyser, at the head of the graph, hears it.
  await until(page, () => {
    const levels = new Uint8Array(analyser.frequencyBinCount);
    analyser.getByteFrequencyData(levels);
    return levels.some((level) => level > 0);
  }, undefined, 'the analyser hears the file');
  // One second long: its end starts the next added entry.
  await playsMine(1, 0.2);
  assert.equal(await page.$eval('#track', (h) => h.textContent), 'Second Song — Other Band');
  await page.click('#prev');
  await playsMine(0);
  // The end of the sixth playlist track also reaches the added entries.
  await page.click(`.playlist li:nth-child(${PLAYLIST.length})`);
  await playsMine(0);
  const remote = requests.filter((url) => url.includes(MIRROR_HOST) || url.includes('/library/') && !url.includes(PLAYLIST[5]));
  assert.deepEqual(remote, [], 'an added entry is never fetched from a server');
});

test('a file that cannot be played is marked bad and playback moves on, once', async () => {
  await open();
  await addFiles([file('first broken.mp3', BROKEN), file('good.mp3', TAGGED), file('last broken.mp3', BROKEN),
    file('also broken.ogg', BROKEN)]);
  await page.evaluate(() => {
    window.starts = 0;
    window.velloran.onSound('loadstart', () => { window.starts++; });
  });
  await page.click(row(0));
  await playsMine(1);
  assert.deepEqual((await mine()).slice(0, 2).map((r) => r.bad), [true, false]);
  // The last two fail in a row at the end of the list: each is tried once, then nothing.
  await until(page, () => document.querySelector('.playlist li.on.bad:last-child'), undefined,
    'the last entry was tried');
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(await page.evaluate(() => window.starts), 4, 'one load per entry, no retry');
  assert.equal(await page.evaluate(() => document.querySelector('.playlist li.on').dataset.title), 'also broken');
});

test('remove, clear and filter; the addresses of removed entries are released', async () => {
  await open(recordReleases);
  await addFiles([file('one.mp3', TAGGED), file('two.mp3', TAGGED_TOO), file('three.mp3', PLAIN),
    file('four.mp3', TAGGED_TOO)]);
  await untilTimed(4);
  await page.click(row(0));
  await playsMine(0);
  const playingAddress = await page.evaluate(() => window.velloran.sound.src);
  // Removing the entry that plays moves on to the next one and releases its address.
  await page.click(`${row(0)} .remove`);
  await playsMine(0);
  assert.deepEqual(await mineNames(), ['Second Song — Other Band', 'three', 'Second Song — Other Band']);
  assert.ok((await page.evaluate(() => window.released)).includes(playingAddress), 'released');
  await page.click(`${row(2)} .remove`);
  assert.deepEqual(await mineNames(), ['Second Song — Other Band', 'three']);

  const filtered = async (text) => {
    await page.$eval('#filter', (field, value) => {
      field.value = value;
      field.dispatchEvent(new Event('input', { bubbles: true }));
    }, text);
    return page.$$eval('.playlist li', (rows) => rows.filter((li) => !li.hidden).map((li) =>
      (li.querySelector('.name') || li).textContent));
  };
  assert.deepEqual(await filtered('band SECOND'), ['Second Song — Other Band']);
  assert.deepEqual(await filtered('  quiet   reading '), ['▶ Reading Room — The Quiet Stacks']);
  assert.deepEqual(await filtered('song band nowhere'), []);
  assert.equal((await filtered('')).length, PLAYLIST.length + 2);

  const current = await page.evaluate(() => window.velloran.sound.src);
  await page.click('#clear-mine');
  const cleared = await page.evaluate(() => ({
    rows: document.querySelectorAll('.playlist li').length,
    marked: [...document.querySelectorAll('.playlist li.on')].map((li) => li.dataset.file),
    playing,
    button: document.querySelector('#play').textContent,
    source: audio.getAttribute('src'),
    released: window.released,
  }));
  assert.deepEqual({ ...cleared, released: cleared.released.includes(current) },
    { rows: PLAYLIST.length, marked: [PLAYLIST[0]], playing: false, button: '▶', source: null, released: true });
  // Play starts the first entry again, as on a fresh page.
  await page.click('#play');
  await until(page, (name) => audio.src.endsWith('/library/' + name) && !audio.paused, PLAYLIST[0], 'first entry');
});

// Files made in the page from their bytes, dropped on the page.
function dropFiles(files) {
  return page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const { name, base64 } of list) {
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    }
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, files);
}
const addedState = () => page.evaluate(() => ({
  ids: velloran.store.get().entries.filter((record) => record.kind === 'file').map((record) => record.id),
  current: velloran.store.get().current,
  queue: velloran.store.get().queue,
}));

test('files added again refresh their entries in place: one row each, the playing one plays on, changed tags read again',
  async () => {
    await open();
    await addFiles([file('one.mp3', TAGGED), file('three.mp3', PLAIN)]);
    await untilTimed(2);
    await page.click(row(1));
    await playsMine(1);
    const before = await addedState();
    // one.mp3 has changed since (other bytes, so another size and time); four.mp3 is new.
    await addFiles([file('one.mp3', TAGGED_TOO), file('three.mp3', PLAIN), file('four.mp3', TAGGED)]);
    await until(page, (list) => JSON.stringify([...document.querySelectorAll('.playlist li.mine .name')]
      .map((name) => name.textContent)) === JSON.stringify(list),
    ['Second Song — Other Band', 'three', 'Northern Lights — Åsa & The Quartet'], 'the changed file read again');
    const after = await addedState();
    assert.deepEqual(after.ids.slice(0, 2), before.ids, 'the same entries in their places');
    assert.equal(after.current, before.current);
    await playsMine(1); // still marked and playing, never restarted
    await dropFiles([file('three.mp3', PLAIN), file('five.mp3', PLAIN)]);
    await untilTimed(4);
    assert.deepEqual(await mineNames(), ['Second Song — Other Band', 'three', 'Northern Lights — Åsa & The Quartet',
      'five']);

    // A removed entry leaves the queue.
    const four = after.ids[2];
    await page.evaluate((id) => velloran.queue.addToQueue([id]), four);
    assert.deepEqual((await addedState()).queue, [four]);
    await page.click(`${row(2)} .remove`);
    assert.deepEqual((await addedState()).queue, []);
  });

test('files dropped on the page join the playlist; other drops are left alone', async () => {
  await open();
  const dropped = await page.evaluate(({ a, b }) => {
    const bytes = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes(a)], 'dropped one.mp3'));
    transfer.items.add(new File(['x'], 'readme.txt'));
    transfer.items.add(new File([bytes(b)], 'dropped two.flac'));
    const over = new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true });
    document.querySelector('h1').dispatchEvent(over);
    const drop = new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true });
    document.querySelector('.art').dispatchEvent(drop);
    const text = new DataTransfer();
    text.setData('text/plain', 'hello');
    const textDrop = new DragEvent('drop', { dataTransfer: text, bubbles: true, cancelable: true });
    document.querySelector('.art').dispatchEvent(textDrop);
    return [over.defaultPrevented, drop.defaultPrevented, textDrop.defaultPrevented];
  }, { a: TAGGED.toString('base64'), b: TAGGED_TOO.toString('base64') });
  assert.deepEqual(dropped, [true, true, false]);
  await untilTimed(2);
  assert.deepEqual(await mineNames(), ['Northern Lights — Åsa & The Quartet', 'Second Song — Other Band']);
});

test('a dropped folder is walked through the entries API, every batch of it, in natural path order', async () => {
  await open();
  await page.evaluate((base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    // Entries as the browser gives them for a dropped folder; a reader hands out
    // two children per call, the way real readers stop after a batch.
    const fileEntry = (path) => ({ isFile: true, isDirectory: false, name: path.split('/').at(-1), fullPath: '/' + path,
      file: (done) => setTimeout(() => done(new File([bytes], path.split('/').at(-1)))) });
    const folderEntry = (path, children) => ({ isFile: false, isDirectory: true, name: path.split('/').at(-1),
      fullPath: '/' + path, createReader: () => {
        let at = 0;
        return { readEntries: (done) => setTimeout(() => { done(children.slice(at, at + 2)); at += 2; }) };
      } });
    const album = folderEntry('Album', [fileEntry('Album/10 b.mp3'), fileEntry('Album/notes.txt'),
      fileEntry('Album/.hidden.mp3'), folderEntry('Album/CD 1', [fileEntry('Album/CD 1/1 x.ogg')]),
      fileEntry('Album/2 a.mp3')]);
    DataTransferItem.prototype.webkitGetAsEntry = function () {
      return this.getAsFile().name === 'Album' ? album : null;
    };
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'single.mp3'));
    transfer.items.add(new File([], 'Album'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, PLAIN.toString('base64'));
  await untilTimed(4);
  assert.deepEqual(await mineNames(), ['single', '2 a', '10 b', '1 x']);
});

// The folder picker is answered with a folder of the origin-private file system,
// whose handles are real and can be stored.
function answerPicker() {
  window.showDirectoryPicker = async () => (await navigator.storage.getDirectory()).getDirectoryHandle('Music');
}
// As after a restart of the browser: the folder's permission must be asked for again.
function askAgain() {
  const granted = [];
  window.grantedByClick = granted;
  FileSystemHandle.prototype.queryPermission = async function () { return granted.includes(this.name) ? 'granted' : 'prompt'; };
  FileSystemHandle.prototype.requestPermission = async function () {
    if (!navigator.userActivation.isActive) throw new DOMException('needs a click', 'SecurityError');
    granted.push(this.name);
    return 'granted';
  };
}

test('a chosen folder lists its audio in natural path order and comes back after a reload',
  chromiumOnly('the folder picker and stored folder handles'), async () => {
  await open(answerPicker);
  await writePrivateFiles(page, [
    { path: 'Music/10 ten.mp3', base64: TAGGED.toString('base64') },
    { path: 'Music/2 two.mp3', base64: PLAIN.toString('base64') },
    { path: 'Music/cover.jpg', base64: TAGGED.toString('base64') },
    { path: 'Music/Album 2/1 one.mp3', base64: TAGGED_TOO.toString('base64') },
    { path: 'Music/album 10/1 one.mp3', base64: PLAIN.toString('base64') },
  ]);
  const expected = ['2 two', 'Northern Lights — Åsa & The Quartet', 'Second Song — Other Band', '1 one'];
  await page.click('#add-folder');
  await untilTimed(4);
  assert.deepEqual(await mineNames(), expected);
  await page.click(row(1));
  await playsMine(1);

  await page.reload();
  await untilTimed(4);
  assert.deepEqual(await mineNames(), expected, 'listed again after a reload');
  assert.equal(await page.$eval('#reconnect', (b) => b.hidden), true);

  await page.evaluateOnNewDocument(askAgain);
  await page.reload();
  await until(page, () => !document.querySelector('#reconnect').hidden, undefined, 'Reconnect is offered');
  assert.deepEqual([await mineNames(), await page.$eval('#reconnect', (b) => b.textContent)], [[], 'Reconnect']);
  await page.click('#reconnect');
  await untilTimed(4);
  assert.deepEqual(await mineNames(), expected, 'one click restores it');
  assert.equal(await page.$eval('#reconnect', (b) => b.hidden), true);

  // Clearing the added entries also forgets the folder.
  await page.click('#clear-mine');
  await until(page, () => new Promise((resolve) => {
    const opening = indexedDB.open('velloran-library');
    opening.onsuccess = () => {
      const read = opening.result.transaction('folders').objectStore('folders').getAllKeys();
      read.onsuccess = () => { opening.result.close(); resolve(read.result.length === 0); };
    };
  }), undefined, 'the stored folder is deleted');
  await page.reload();
  await pause(500);
  assert.deepEqual([await mineNames(), await page.$eval('#reconnect', (b) => b.hidden)], [[], true]);
});

// What the remembered library keeps under each key.
const storedLibrary = () => page.evaluate(() => new Promise((resolve) => {
  const opening = indexedDB.open('velloran-library');
  opening.onsuccess = () => {
    const store = opening.result.transaction('folders').objectStore('folders');
    const [keys, values] = [store.getAllKeys(), store.getAll()];
    values.onsuccess = () => {
      opening.result.close();
      resolve(Object.fromEntries(keys.result.map((key, i) => [key, key === 'folders' ? values.result[i].length :
        values.result[i]])));
    };
  };
}));
async function untilStored(check, what) {
  for (let tries = 0; tries < 100; tries++) {
    if (check(await storedLibrary())) return;
    await pause(50);
  }
  assert.fail(`${what}: ${JSON.stringify(await storedLibrary())}`);
}

test('a folder added twice lists each file once; a removal from it lasts until the folder is chosen anew or cleared',
  chromiumOnly('the folder picker and stored folder handles'), async () => {
  await open(answerPicker);
  await writePrivateFiles(page, [
    { path: 'Music/1 a.mp3', base64: PLAIN.toString('base64') },
    { path: 'Music/2 b.mp3', base64: TAGGED.toString('base64') },
    { path: 'Music/3 c.mp3', base64: TAGGED_TOO.toString('base64') },
  ]);
  const three = ['1 a', 'Northern Lights — Åsa & The Quartet', 'Second Song — Other Band'];
  await page.click('#add-folder');
  await untilTimed(3);
  assert.deepEqual(await mineNames(), three);
  await page.click(row(1));
  await playsMine(1);
  const before = await addedState();
  await writePrivateFiles(page, [{ path: 'Music/4 d.mp3', base64: PLAIN.toString('base64') }]);
  await page.click('#add-folder');
  await untilTimed(4);
  const four = [...three, '4 d'];
  assert.deepEqual(await mineNames(), four);
  const after = await addedState();
  assert.deepEqual([after.ids.slice(0, 3), after.current], [before.ids, before.current]);
  await playsMine(1);
  await untilStored((kept) => kept.folders === 1, 'the folder remembered once');

  await page.click(`${row(0)} .remove`);
  await untilStored((kept) => kept.excluded?.join() === 'Music/1 a.mp3', 'the removal kept');
  await page.reload();
  await untilTimed(3);
  assert.deepEqual(await mineNames(), four.slice(1), 'still removed after a reload');

  // Chosen anew, the folder is listed whole again, and stays so.
  await page.click('#add-folder');
  await untilTimed(4);
  assert.deepEqual(await mineNames(), [...four.slice(1), '1 a']);
  // Its order and the end of its removal are stored a moment later: a reload before that would list what was.
  await untilStored((kept) => !kept.excluded?.length && kept.order?.at(-1) === 'Music/1 a.mp3', 'the folder kept whole, in its order');
  await page.reload();
  await untilTimed(4);
  assert.equal((await mineNames()).length, 4);

  // Clear added forgets what was removed with the folder.
  await page.click(`${row(3)} .remove`);
  await untilStored((kept) => kept.excluded?.join() === 'Music/1 a.mp3', 'the removal kept');
  await page.click('#clear-mine');
  await untilStored((kept) => Object.keys(kept).length === 0, 'nothing of the library kept');
});

test('another folder of the same name is not the same folder: its files are listed beside the first one\'s',
  chromiumOnly('the folder picker'), async () => {
  await open(answerPicker);
  await writePrivateFiles(page, [
    { path: 'Music/1 a.mp3', base64: PLAIN.toString('base64') },
    { path: 'Elsewhere/Music/1 a.mp3', base64: TAGGED.toString('base64') },
  ]);
  await page.click('#add-folder');
  await untilTimed(1);
  await page.evaluate(() => {
    window.showDirectoryPicker = async () => (await (await navigator.storage.getDirectory())
      .getDirectoryHandle('Elsewhere')).getDirectoryHandle('Music');
  });
  await page.click('#add-folder');
  await untilTimed(2);
  // Its file shows the first one's cached tags (the same path) until its own size and time are checked.
  const names = ['1 a', 'Northern Lights — Åsa & The Quartet'];
  await until(page, (want) => [...document.querySelectorAll('.playlist li.mine .name')].map((name) => name.textContent).join('\n') === want,
    names.join('\n'), 'the second folder\'s file read anew');
  assert.deepEqual(await mineNames(), names);
});

test('without the folder picker, Add folder opens a folder chooser for the session', async () => {
  await open(() => { delete window.showDirectoryPicker; });
  const chooser = await page.evaluate(() => {
    const input = document.querySelector('#add-folder-input');
    let opened = false;
    input.addEventListener('click', (event) => { opened = true; event.preventDefault(); });
    document.querySelector('#add-folder').click();
    return { opened, folder: input.webkitdirectory, type: input.type };
  });
  assert.deepEqual(chooser, { opened: true, folder: true, type: 'file' });
  await chooseFiles('#add-folder-input', [file('10 b.mp3', PLAIN), file('2 a.mp3', PLAIN), file('x.txt', PLAIN)]);
  await untilTimed(2);
  assert.deepEqual(await mineNames(), ['2 a', '10 b']);
});

test('the README screenshot: a playlist of added files', async () => {
  await open();
  await addFiles([
    file('01 Northern Lights.mp3', TAGGED),
    file('02 Second Song.mp3', TAGGED_TOO),
    file('03 Old Song.mp3', LONG_V1),
    file('04 A plain name.mp3', PLAIN),
    file('05 Broken download.mp3', BROKEN),
  ]);
  await untilTimed(5);
  await page.click(row(1));
  await playsMine(1);
  await page.mouse.move(0, 0);
  await page.evaluate(() => document.querySelector('#my-music').scrollIntoView({ block: 'end' }));
  await saveScreenshot(page, 'my-music');
});

// A 16 by 16 picture, as a folder's cover.png.
function coverPng() {
  const dir = makeTempDir('velloran-cover-');
  const out = join(dir, 'cover.png');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=16x16', '-frames:v', '1', out],
    { timeout: 30_000 });
  return readFileSync(out);
}

test('the cover beside a playing entry fills the art box and the now-playing display, until a track without one plays',
  async () => {
    await open(recordReleases);
    await addFiles([file('one.mp3', TAGGED), file('cover.png', coverPng())]);
    await untilTimed(1);
    const art = () => page.evaluate(() => {
      const img = document.querySelector('.art img');
      const box = document.querySelector('.art').getBoundingClientRect();
      const artwork = navigator.mediaSession.metadata ? [...navigator.mediaSession.metadata.artwork] : [];
      return { src: img && img.src, width: img && img.naturalWidth, artwork: artwork.map((a) => a.src),
        box: [box.width, box.height], emoji: document.querySelector('.art').textContent };
    });
    const before = await art();
    await page.click(row(0));
    await playsMine(0);
    await until(page, () => document.querySelector('.art img')?.naturalWidth === 16, undefined, 'the cover shows');
    const shown = await art();
    assert.ok(shown.src.startsWith('blob:'), shown.src);
    assert.deepEqual(shown.artwork, [shown.src]);
    assert.deepEqual(shown.box, before.box, 'the box keeps its size');

    await page.click('.playlist li:nth-child(1)');
    await until(page, () => !document.querySelector('.art img'), undefined, 'the cover goes');
    const after = await art();
    assert.deepEqual([after.artwork, after.emoji, after.box], [[], '📚', before.box]);
    assert.ok((await page.evaluate(() => window.released)).includes(shown.src), 'its address is released');
  });

// Tagged by ffmpeg (ID3v2.4, UTF-8): a title that begins with a right-to-left override.
function overriddenTitle() {
  const dir = makeTempDir('velloran-bidi-');
  const out = join(dir, 'tagged.mp3');
  execFileSync('ffmpeg', ['-v', 'error', '-i', '-', '-c', 'copy',
    '-metadata', 'title=\u202Eevil title', '-metadata', 'artist=Band', '-f', 'mp3', out], { input: TAGGED, timeout: 30_000 });
  return readFileSync(out);
}

test('a title\'s direction marks stay inside it, in its row and under Now playing', async () => {
  await open();
  await addFiles([file('evil.mp3', overriddenTitle())]);
  await untilTimed(1);
  await page.click(row(0));
  await playsMine(0);
  // Where the title and the artist are drawn: the artist stays right of the title.
  const placed = await page.evaluate(() => [document.querySelector('.playlist li.mine .name'),
    document.querySelector('#track')].map((element) => {
    const rect = (text) => {
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node; (node = walker.nextNode());) {
        const at = node.data.indexOf(text);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + text.length);
        return range.getBoundingClientRect();
      }
      return null;
    };
    const title = rect('evil title');
    const artist = rect('Band');
    return { text: element.textContent, inOrder: Boolean(title && artist && artist.left >= title.right - 1) };
  }));
  assert.deepEqual(placed, [
    { text: '\u202Eevil title — Band', inOrder: true },
    { text: '\u202Eevil title — Band', inOrder: true },
  ]);
});

// Another player's playlist names its files as that machine saw them; each
// form was struck out, and choosing a playlist could not be taken back.
test('a playlist from another player finds its files by their paths\' tails, and choosing it can be undone', async () => {
  await open();
  const foreign = ['#EXTM3U',
    '/home/ann/Music/Other%20Band/My Second.mp3', // absolute; a name of its own
    'file:///home/ann/Music/Northern%20Lights.mp3', // a file: address, escaped
    'C:\\Users\\Ann\\Music\\one%20more.mp3', // a Windows path with an escape
    '/home/ann/Music/gone.mp3', // not among the added files
    ''].join('\n');
  await addFiles([file('Northern Lights.mp3', TAGGED), file('My Second.mp3', TAGGED_TOO), file('one more.mp3', PLAIN),
    file('foreign.m3u', Buffer.from(foreign))]);
  await until(page, () => [...document.querySelectorAll('.playlist li.mine .name')].filter((n) => n.textContent.includes(' — '))
    .length === 2, undefined, 'the added files\' tags are read');
  const before = await mineNames();
  await page.click('#playlists button');
  const listed = [['Second Song — Other Band', false], ['Northern Lights — Åsa & The Quartet', false],
    ['one more', false], ['gone', true]];
  await until(page, (expected) => JSON.stringify([...document.querySelectorAll('.playlist li.mine')].map((li) =>
    [li.querySelector('.name').textContent, li.classList.contains('missing')])) === JSON.stringify(expected),
  listed, 'the playlist is listed with its files\' tags');
  assert.equal(await page.$eval('#playlist-undo', (b) => !b.hidden && b.textContent), 'Undo foreign.m3u');
  await page.click('#playlist-undo');
  await until(page, (n) => document.querySelectorAll('.playlist li.mine').length === n, before.length, 'the list before');
  assert.deepEqual(await mineNames(), before);
  assert.equal(await page.$eval('#playlist-undo', (b) => b.hidden), true);
});
