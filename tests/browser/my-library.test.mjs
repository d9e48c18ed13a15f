// The listener's library kept: albums in their order, files and folders of the
// pickers remembered with their order, playlists found among them and played,
// the list exported and moved, the six built-in tracks put away (a large
// remembered folder: large-library.test.mjs). The pickers are answered with the
// origin-private file system, whose handles are real and storable.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, chromiumOnly, pause } from './harness.mjs';
import {
  openCleanPlayer, closeChecked, toneMp3, taggedSong as song, answerPickers, until, PLAYLIST, writePrivateFiles,
} from './player-support.mjs';

const untagged = (hz) => toneMp3(hz, 1, ['-t']).toString('base64');

const BLUE = { artist: 'Mira Vale', album: 'Blue Hours' };
// File names out of track order; one album artist tag speaks for the album.
const ALBUM_FILES = [
  { name: 'zz.mp3', base64: untagged(300) },
  { name: 'a.mp3', base64: song('Closing', { ...BLUE, track: '3/3' }, 350) },
  { name: 'd.mp3', base64: song('Encore', { ...BLUE, track: '1', frames: ['TPOS=2'] }, 400) },
  { name: 'b-side.mp3', base64: untagged(450) },
  { name: 'c.mp3', base64: song('Opening', { ...BLUE, track: '1/3', frames: ['TPE2=Mira Vale'] }, 500) },
  { name: 'amber.mp3', base64: song('First Light', { artist: 'Anna Berg', album: 'Amber', track: '1' }, 550) },
  { name: 'b.mp3', base64: song('Middle', { ...BLUE, track: '2/3' }, 600) },
];
// Albums by album artist, disc and track; the files without an album after
// them, as chosen.
const ALBUM_ORDER = ['First Light — Anna Berg', 'Opening — Mira Vale', 'Middle — Mira Vale', 'Closing — Mira Vale',
  'Encore — Mira Vale', 'zz', 'b-side'];

const library = {};
PLAYLIST.forEach((name, i) => { library[name] = toneMp3(300 + 100 * i, 3); });
const run = useVelloran({ library }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

// A page of the player on a clean slate.
const open = async (path = '/?theme=nord', initScript) => (page = await openCleanPlayer(run, path, initScript));

// Files made in the page, handed to the file chooser.
function chooseFiles(files) {
  return page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const { name, base64 } of list) {
      transfer.items.add(new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
    }
    const input = document.querySelector('#add-files');
    input.files = transfer.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, files);
}

const names = () => page.$$eval('.playlist li.mine', (rows) => rows.map((li) => li.querySelector('.name').textContent));
const allTimed = (count) => until(page, (n) => {
  const rows = [...document.querySelectorAll('.playlist li.mine:not(.missing)')];
  return rows.length === n && rows.every((li) => li.querySelector('.time').textContent);
}, count, `${count} added rows with their lengths`);
const untilNames = (expected, what) => until(page, (list) => {
  const shown = [...document.querySelectorAll('.playlist li.mine')].map((li) => li.querySelector('.name').textContent);
  return JSON.stringify(shown) === JSON.stringify(list);
}, expected, what ?? `rows ${expected.join(', ')}`);
const mineRow = (index) => `.playlist li.mine:nth-child(${PLAYLIST.length + index + 1})`;
const playsTitle = (title) => until(page, (t) => document.querySelector('#track').textContent === t &&
  !window.velloran.sound.paused && window.velloran.sound.currentTime > 0.05, title, `${title} plays`);

// Init script: permission to read stored handles must be asked for again, with a click.
function askAgain() {
  FileSystemHandle.prototype.queryPermission = async () => 'prompt';
  FileSystemHandle.prototype.requestPermission = async () => {
    if (!navigator.userActivation.isActive) throw new DOMException('needs a click', 'SecurityError');
    return 'granted';
  };
}

test('an add is put in album order once its tags are read; untagged files keep the order chosen', async () => {
  await open();
  await chooseFiles(ALBUM_FILES);
  await allTimed(ALBUM_FILES.length);
  await untilNames(ALBUM_ORDER);
});

// What the export button downloads: the link's name and the Blob's text, read
// before the page releases its address.
function catchDownloads() {
  window.downloads = [];
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    if (!this.download) return click.call(this);
    const entry = { name: this.download, type: '', text: null };
    window.downloads.push(entry);
    fetch(this.href).then((reply) => reply.blob()).then(async (blob) => {
      entry.type = blob.type;
      entry.text = await blob.text();
    });
  };
}

test('Alt+arrows move the focused row; the export is an M3U8 of the added entries in the list\'s order', async () => {
  await open('/?theme=nord', catchDownloads);
  await chooseFiles(ALBUM_FILES.slice(0, 4));
  await allTimed(4);
  await untilNames(['Closing — Mira Vale', 'Encore — Mira Vale', 'zz', 'b-side']);
  await page.focus(mineRow(2));
  await page.keyboard.down('Alt');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp'); // already first among the added: stays, above the six it never goes
  await page.keyboard.up('Alt');
  assert.deepEqual(await names(), ['zz', 'Closing — Mira Vale', 'Encore — Mira Vale', 'b-side']);
  assert.equal(await page.evaluate(() => document.activeElement.querySelector('.name')?.textContent), 'zz',
    'the focus follows the row');
  assert.equal(await page.$$eval('.playlist li:not(.mine)', (rows) => rows.length), PLAYLIST.length);
  await page.click('#export-playlist');
  await until(page, () => window.downloads[0]?.text !== null && window.downloads.length === 1, undefined, 'downloaded');
  const [download] = await page.evaluate(() => window.downloads);
  assert.deepEqual(download, {
    name: 'velloran.m3u8',
    type: 'audio/x-mpegurl;charset=utf-8',
    text: '#EXTM3U\n#EXTINF:1,zz\nzz.mp3\n#EXTINF:1,Mira Vale - Closing\na.mp3\n' +
      '#EXTINF:1,Mira Vale - Encore\nd.mp3\n#EXTINF:1,b-side\nb-side.mp3\n',
  });
});

test('the six put away: hidden in the document, out of the play order, remembered, and out of demo mode too',
  async () => {
    await open();
    const toggle = () => page.$eval('#hide-builtin', (b) => ({ pressed: b.getAttribute('aria-pressed'),
      text: b.textContent, hidden: [...document.querySelectorAll('.playlist li:not(.mine)')].map((li) => li.hidden) }));
    assert.deepEqual(await toggle(), { pressed: 'false', text: 'Hide built-in tracks', hidden: Array(6).fill(false) });
    await page.click('#hide-builtin');
    assert.deepEqual(await toggle(), { pressed: 'true', text: 'Show built-in tracks', hidden: Array(6).fill(true) });
    // Nothing to play: ▶ stays ▶ and nothing sounds.
    await page.click('#play');
    await pause(300);
    assert.deepEqual(await page.evaluate(() => [document.querySelector('#play').textContent, audio.paused,
      audio.getAttribute('src')]), ['▶', true, null]);

    await chooseFiles(ALBUM_FILES.slice(0, 2));
    await allTimed(2);
    await page.click('#play');
    await playsTitle('Closing — Mira Vale');
    // ⏮ at the first added entry, ⏭ past the last with repeat all: never a built-in track.
    await page.click('#prev');
    await playsTitle('Closing — Mira Vale');
    await page.click('#repeat'); // all
    await page.click('#next');
    await playsTitle('zz');
    await page.click('#next');
    await playsTitle('Closing — Mira Vale');
    // Shuffle draws from the added entries only.
    const drawn = await page.evaluate(async () => {
      document.querySelector('#shuffle').click();
      const seen = new Set();
      for (let i = 0; i < 12; i++) {
        document.querySelector('#next').click();
        await new Promise((resolve) => setTimeout(resolve, 30));
        seen.add(velloran.store.get().current);
      }
      document.querySelector('#shuffle').click();
      return [...seen].map((id) => id.split(':')[0]);
    });
    assert.deepEqual([...new Set(drawn)], ['file']);

    await page.reload();
    await until(page, () => document.querySelector('#hide-builtin')?.getAttribute('aria-pressed') === 'true',
      undefined, 'still put away after a reload');
    assert.deepEqual((await toggle()).hidden, Array(6).fill(true));
    await page.click('#hide-builtin');
    assert.deepEqual(await toggle(), { pressed: 'false', text: 'Hide built-in tracks', hidden: Array(6).fill(false) });
    await page.click('#hide-builtin');

    // Demo mode plays the play order's first entry: with the six put away and
    // nothing added, nothing, and no hidden track is named.
    await page.goto(run.server.url('/?demo'));
    await until(page, () => document.querySelector('#mp3prog'), undefined, 'demo mode has started');
    assert.deepEqual(await page.evaluate(() => [audio.getAttribute('src'), velloran.store.get().current,
      document.querySelector('#track').textContent, document.querySelector('.playlist li').hidden]), [null, null, '', true]);
    await page.click('#hide-builtin');
    await page.goto(run.server.url('/?demo'));
    await until(page, (name) => audio.src.endsWith('/library/' + name) && !audio.paused, PLAYLIST[0],
      'with the six back, demo mode plays the first built-in track');
  });

test('a folder\'s M3U8 is offered and played in its order, missing entries struck out and passed over',
  chromiumOnly('the folder picker'), async () => {
    await open('/?theme=nord', answerPickers);
    await writePrivateFiles(page, [
      { path: 'Music/Blue Hours/a.mp3', base64: ALBUM_FILES[1].base64 },
      { path: 'Music/Blue Hours/c.mp3', base64: ALBUM_FILES[4].base64 },
      { path: 'Music/Blue Hours/b.mp3', base64: ALBUM_FILES[6].base64 },
      { path: 'Music/Loose/night.mp3', base64: untagged(700) },
      {
        path: 'Music/Lists/evening.m3u8',
        base64: Buffer.from('#EXTM3U\n#EXTINF:1,Mira Vale - Closing\n../Blue Hours/a.mp3\n' +
          '#EXTINF:200,Nobody - Gone Song\n../Blue Hours/gone.mp3\n' +
          '#EXTINF:1,Owl - Night Walk\n..\\Loose\\night.mp3\n../Blue Hours/c.mp3\n').toString('base64'),
      },
    ]);
    await page.click('#add-folder');
    await allTimed(4);
    // The folder in album order, the loose file after it.
    await untilNames(['Opening — Mira Vale', 'Middle — Mira Vale', 'Closing — Mira Vale', 'night']);
    assert.deepEqual(await page.$$eval('#playlists button', (buttons) => buttons.map((b) => [b.textContent,
      b.getAttribute('aria-label')])), [['evening.m3u8', 'Play the playlist Music/Lists/evening.m3u8']]);

    await page.setViewport({ width: 360, height: 740 });
    assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 360, 'no sideways scrolling at 360 px');
    await page.setViewport({ width: 1280, height: 900 });
    await page.click('#playlists button');
    await playsTitle('Closing — Mira Vale');
    // The #EXTINF title stays where the file has no tags of its own.
    const rows = await page.$$eval('.playlist li.mine', (list) => list.map((li) => [li.querySelector('.name').textContent,
      li.classList.contains('missing')]));
    assert.deepEqual(rows, [['Closing — Mira Vale', false], ['Gone Song — Nobody', true],
      ['Night Walk — Owl', false], ['Opening — Mira Vale', false]]);
    assert.equal(await page.$eval('.playlist li.missing .name', (n) => getComputedStyle(n).textDecorationLine),
      'line-through');
    await page.click('#next');
    await playsTitle('Night Walk — Owl');
    // A click on the missing entry plays nothing else.
    await page.click(mineRow(1));
    await pause(200);
    assert.equal(await page.$eval('#track', (h) => h.textContent), 'Night Walk — Owl');
  });

// Moves a row by the HTML drag events a mouse would fire: from row from, dropped
// on the upper half of row onto.
function drag(from, onto) {
  return page.evaluate(([a, b]) => {
    const rows = document.querySelectorAll('.playlist li.mine');
    const transfer = new DataTransfer();
    const fire = (type, target, y) => target.dispatchEvent(new DragEvent(type, {
      dataTransfer: transfer, bubbles: true, cancelable: true, clientY: y,
    }));
    const box = rows[b].getBoundingClientRect();
    fire('dragstart', rows[a], 0);
    fire('dragover', rows[b], box.top + 2);
    const marked = rows[b].classList.contains('drop-before');
    fire('drop', rows[b], box.top + 2);
    fire('dragend', rows[a], 0);
    return marked;
  }, [from, onto]);
}

test('files picked in Chromium come back after a reload in the order they were moved to, Reconnect when asked',
  chromiumOnly('the file picker and stored file handles'), async () => {
    await open('/?theme=nord', answerPickers);
    const files = ALBUM_FILES.slice(0, 4);
    await writePrivateFiles(page, files.map(({ name, base64 }) => ({ path: name, base64 })));
    await page.evaluate((list) => { window.pickedFiles = list; }, files.map((f) => f.name));
    await page.click('#add-files-button');
    await allTimed(4);
    await untilNames(['Closing — Mira Vale', 'Encore — Mira Vale', 'zz', 'b-side']);
    assert.equal(await drag(3, 0), true, 'the drop place is shown');
    const moved = ['b-side', 'Closing — Mira Vale', 'Encore — Mira Vale', 'zz'];
    assert.deepEqual(await names(), moved);

    await page.reload();
    await allTimed(4);
    await untilNames(moved, 'the files and their order come back');
    await page.click(mineRow(0));
    await playsTitle('b-side');

    await page.evaluateOnNewDocument(askAgain);
    await page.reload();
    await until(page, () => !document.querySelector('#reconnect').hidden, undefined, 'Reconnect is offered');
    assert.deepEqual(await names(), []);
    await page.click('#reconnect');
    await allTimed(4);
    await untilNames(moved, 'one click restores them');

    // A picked file removed stays removed.
    await page.click(`${mineRow(0)} .remove`);
    await untilNames(moved.slice(1));
    await pause(300);
    await page.reload();
    await page.click('#reconnect');
    await allTimed(3);
    await untilNames(moved.slice(1), 'the removed file does not come back');
  });
