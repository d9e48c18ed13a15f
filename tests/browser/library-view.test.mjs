// The library view over the listener's own files (tagged at test time, see
// library-support.mjs) and over a served collection: the albums grid in both
// sorts, an artist's albums, an album's tracks in disc and track order with
// its length, the search (Enter plays the first track found, Escape clears),
// Play next and Add to queue by button, menu and keys, in the queue's order,
// and the keys of the tabs and the search.
//
// A served collection is answered in the page's place, as the program's
// /api/ answers it (albums, an album's tracks, the search, a late answer, and
// 10,000 albums), and the real program indexes a music folder of the same
// tagged files for the last test.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { useVelloran, startVelloran, makeTempDir, routeRequests, blockMirror, pause } from './harness.mjs';
import { openPlayer, playerPage, closeChecked, servingMusic, until } from './player-support.mjs';
import { addOwnCollection, cardsOf, coverJpeg, ownCollection, rowsOf } from './library-support.mjs';

const run = useVelloran({}, { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

async function openOwn() {
  page = await openPlayer(run, '/');
  await addOwnCollection(page);
  return page;
}

// The titles of the entries in the store's queue, in order.
const queued = () => page.evaluate(() => {
  const { store } = window.velloran;
  return (store.get().queue ?? []).map((id) => store.get().entries.find((e) => e.id === id)?.title ?? id);
});
const playingTitle = () => page.evaluate(() => {
  const { store } = window.velloran;
  return store.get().entries.find((e) => e.id === store.get().current)?.title;
});
const focusedText = () => page.evaluate(() => document.activeElement.textContent.replace(/\s+/g, ' ').trim());
// Focuses the first row or card whose text holds text.
const focusOn = (selector, text) => page.$$eval(selector, (els, wanted) => {
  const found = els.find((el) => el.textContent.includes(wanted));
  if (!found) throw new Error(`no ${wanted}`);
  found.focus();
}, text);
const clickOn = (selector, text) => page.$$eval(selector, (els, wanted) => {
  const found = els.find((el) => el.textContent.includes(wanted) && !el.closest('[hidden]'));
  if (!found) throw new Error(`no ${wanted}`);
  found.click();
}, text);

test('albums by album artist and year or recently added; an artist\'s albums; an album\'s tracks in order with its length', async () => {
  await openOwn();
  assert.deepEqual(await cardsOf(page), [
    'Early Hours | Ada Brook · 2012', 'Harbour Lights | Ada Brook · 2019', 'Zephyr Park | Bram Cole · 2015',
    'Loose files | Unknown artist',
  ]);
  await page.select('#library-sort', 'added');
  assert.deepEqual((await cardsOf(page)).map((card) => card.split(' | ')[0]),
    ['Loose files', 'Harbour Lights', 'Zephyr Park', 'Early Hours']);
  // The FLAC album's embedded cover is made into its thumbnail; the others have none.
  await until(page, () => [...document.querySelectorAll('#album-grid .album-thumb.with-cover')].length === 1,
    undefined, 'one album has a cover');
  assert.match(await page.$eval('#album-grid .album-thumb.with-cover', (el) => el.closest('.album-card').textContent),
    /^Zephyr Park/);

  await page.click('#library-tab-artists');
  assert.deepEqual(await page.$$eval('#artist-list .artist-row', (rows) => rows.filter((r) => !r.closest('[hidden]'))
    .map((r) => r.textContent)), ['Ada Brook2 albums', 'Bram Cole1 album', 'Unknown artist1 album']);
  await clickOn('#artist-list .artist-row', 'Ada Brook');
  assert.equal(await page.$eval('#artist-name', (el) => el.textContent), 'Ada Brook · 2 albums');
  assert.deepEqual(await cardsOf(page, '#artist-albums'), ['Early Hours | Ada Brook · 2012', 'Harbour Lights | Ada Brook · 2019']);

  await clickOn('#artist-albums .album-card', 'Harbour Lights');
  await until(page, () => document.querySelectorAll('#album-tracks .track-play').length === 3, undefined, 'the album\'s tracks');
  assert.deepEqual(await page.$$eval('#album-view h3, #album-view p', (els) => els.map((el) => el.textContent)),
    ['Harbour Lights', 'Ada Brook · 2019', '3 tracks · 0:15']);
  assert.deepEqual(await rowsOf(page, '#album-tracks'),
    ['1-1 Quay — Ada Brook 0:05', '1-2 Lantern — Ada Brook 0:05', '2-1 Tide — Ada Brook 0:05']);
  assert.equal(await focusedText(), 'Harbour Lights', 'the album\'s title has the focus');
  // One press plays the album from that track: the rest of the album is queued after it.
  await clickOn('#album-tracks .track-play', 'Lantern');
  await until(page, () => window.velloran.store.get().playing, undefined, 'it plays');
  assert.deepEqual([await playingTitle(), await queued()], ['Lantern', ['Tide']]);
  assert.equal(await page.$eval('.art', (art) => art.dataset.album), 'Harbour Lights', 'the art box names the album');
  await until(page, () => document.querySelector('#album-tracks .track-play[aria-current=true]')?.textContent.includes('Lantern'),
    undefined, 'the playing track is marked');
  // Back returns to the artist's albums, the card that opened the album focused.
  await page.click('#album-back');
  assert.equal(await page.$eval('#album-view', (el) => el.hidden), true);
  assert.match(await focusedText(), /^Harbour Lights/);
  await page.click('#artist-back');
  assert.match(await focusedText(), /^Ada Brook/);

  await page.click('#library-tab-tracks');
  assert.deepEqual(await rowsOf(page, '#track-list'), [
    'Dawn — Ada Brook 0:05', 'Quay — Ada Brook 0:05', 'Lantern — Ada Brook 0:05', 'Tide — Ada Brook 0:05',
    'Arrival — Bram Cole 0:05', 'Benches — Bram Cole 0:05', 'field recording 0:05',
  ]);
});

test('search: albums, artists and tracks as typed; Enter plays the first track found; Escape clears', async () => {
  await openOwn();
  await page.evaluate(() => {
    const shown = (selector) => [...document.querySelectorAll(selector)].filter((el) => !el.closest('[hidden]'))
      .map((el) => el.textContent.replace(/\s+/g, ' ').trim());
    window.searchResults = () => ({ albums: shown('#results-albums .album-name'), artists: shown('#results-artists .artist-name'),
      tracks: shown('#results-tracks .track-name'), none: !document.querySelector('#results-none').hidden });
  });
  const CASES = [
    ['harbour', { albums: ['Harbour Lights'], artists: [], tracks: ['Quay — Ada Brook', 'Lantern — Ada Brook', 'Tide — Ada Brook'], none: false }],
    ['ADA', { albums: ['Early Hours', 'Harbour Lights'], artists: ['Ada Brook'],
      tracks: ['Dawn — Ada Brook', 'Quay — Ada Brook', 'Lantern — Ada Brook', 'Tide — Ada Brook'], none: false }],
    ['bram arr', { albums: [], artists: [], tracks: ['Arrival — Bram Cole'], none: false }],
    ['nowhere at all', { albums: [], artists: [], tracks: [], none: true }],
  ];
  await page.click('#library-search');
  for (const [words, expected] of CASES) {
    await page.$eval('#library-search', (el) => { el.value = ''; });
    await page.keyboard.type(words);
    await until(page, (wanted) => JSON.stringify(window.searchResults()) === wanted, JSON.stringify(expected),
      `results for ${words}: ${JSON.stringify(expected)}`).catch(async (error) => {
      assert.deepEqual(await page.evaluate(() => window.searchResults()), expected, words);
      throw error;
    });
    assert.equal(await page.$eval('.library-tabs', (el) => el.hidden), true, 'the tabs give way to the results');
  }
  await page.$eval('#library-search', (el) => { el.value = ''; });
  await page.keyboard.type('tide');
  await page.keyboard.press('Enter'); // at once: the words typed last count
  await until(page, () => window.velloran.store.get().playing, undefined, 'Enter plays');
  assert.equal(await playingTitle(), 'Tide');
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#library-search').value,
    document.querySelector('#library-results').hidden, document.querySelector('.library-tabs').hidden,
    document.querySelector('#library-albums').hidden]), ['', true, false, false]);
});

test('Play next and Add to queue by button, menu, Shift+Enter and Q, in the queue\'s order', async () => {
  await openOwn();
  await clickOn('#album-grid .album-card', 'Zephyr Park');
  await until(page, () => document.querySelectorAll('#album-tracks .track-play').length === 2, undefined, 'its tracks');
  await page.click('#album-queue');
  await until(page, () => (window.velloran.store.get().queue ?? []).length === 2, undefined, 'the album is queued');
  assert.deepEqual(await queued(), ['Arrival', 'Benches']);
  assert.equal(await page.$eval('#library-status', (el) => el.textContent), 'Added to the queue: Zephyr Park');

  await page.click('#library-tab-tracks');
  await focusOn('#track-list .track-play', 'Tide');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Shift');
  await focusOn('#track-list .track-play', 'Quay');
  await page.keyboard.press('q');
  await until(page, () => (window.velloran.store.get().queue ?? []).length === 4, undefined, 'two more');
  assert.deepEqual(await queued(), ['Tide', 'Arrival', 'Benches', 'Quay']);
  assert.equal(await page.evaluate(() => window.velloran.store.get().playing), false, 'queueing plays nothing');

  // The menu at the pointer, and from the keyboard (Shift+F10) beside the focused card.
  const dawn = await page.evaluateHandle(() => [...document.querySelectorAll('#track-list .track-play')]
    .find((el) => el.textContent.includes('Dawn')));
  await dawn.click({ button: 'right' });
  assert.deepEqual(await page.evaluate(() => [!document.querySelector('#library-menu').hidden,
    document.activeElement.textContent]), [true, 'Play']);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.click('#library-tab-albums');
  await focusOn('#album-grid .album-card', 'Early Hours');
  await page.keyboard.down('Shift');
  await page.keyboard.press('F10');
  await page.keyboard.up('Shift');
  await page.keyboard.press('End');
  assert.equal(await focusedText(), 'Add to queue');
  await page.keyboard.press('Enter');
  await until(page, () => (window.velloran.store.get().queue ?? []).length === 6, undefined, 'the menu\'s two');
  assert.deepEqual(await queued(), ['Dawn', 'Tide', 'Arrival', 'Benches', 'Quay', 'Dawn']);
  assert.equal(await page.$eval('#library-menu', (el) => el.hidden), true);
  assert.match(await focusedText(), /^Early Hours/, 'the focus is back on the card');
  // Escape closes the menu and changes nothing.
  await page.keyboard.down('Shift');
  await page.keyboard.press('F10');
  await page.keyboard.up('Shift');
  assert.equal(await page.$eval('#library-menu', (el) => el.hidden), false);
  await page.keyboard.press('Escape');
  assert.deepEqual([await page.$eval('#library-menu', (el) => el.hidden), (await queued()).length], [true, 6]);
});

test('keys: the arrows among the tabs and the cards, "/" to the search but not while typing', async () => {
  await openOwn();
  await page.focus('#library-tab-albums');
  const tabs = [];
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'End', 'Home', 'ArrowLeft']) {
    await page.keyboard.press(key);
    tabs.push(await page.evaluate(() => [document.activeElement.textContent,
      document.querySelector('[role=tab][aria-selected=true]').textContent,
      [...document.querySelectorAll('[role=tabpanel]')].filter((p) => !p.hidden).map((p) => p.id).join()]));
  }
  assert.deepEqual(tabs, [
    ['Artists', 'Artists', 'library-artists'], ['Tracks', 'Tracks', 'library-tracks'], ['Albums', 'Albums', 'library-albums'],
    ['Tracks', 'Tracks', 'library-tracks'], ['Albums', 'Albums', 'library-albums'], ['Tracks', 'Tracks', 'library-tracks'],
  ]);
  await page.click('#library-tab-albums');
  await focusOn('#album-grid .album-card', 'Early Hours');
  const before = await page.evaluate(() => window.velloran.sound.currentTime);
  const cards = [];
  for (const key of ['ArrowRight', 'ArrowDown', 'ArrowLeft', 'ArrowDown', 'Home', 'End']) {
    await page.keyboard.press(key);
    cards.push((await focusedText()).split(' ')[0]);
  }
  // Three cards a row at this width: the fourth stands under the first, nothing under the second.
  assert.deepEqual(cards, ['Harbour', 'Harbour', 'Early', 'Loose', 'Early', 'Loose']);
  assert.equal(await page.evaluate(() => window.velloran.sound.currentTime), before, 'the arrows did not seek');

  await page.focus('#play');
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'library-search');
  await page.focus('#filter');
  await page.keyboard.type('a/b');
  assert.deepEqual(await page.evaluate(() => [document.activeElement.id, document.querySelector('#filter').value]),
    ['filter', 'a/b']);
});

// ---- A served collection ----

const ALBUMS = [
  { id: 7, title: 'Northern Rooms', artist: 'Cleo Marsh', year: 2021, tracks: 2, cover: '/api/covers/7', added: 300, length: 400 },
  { id: 8, title: 'Atlas', artist: 'Cleo Marsh', year: 2018, tracks: 1, cover: null, added: 100, length: 200 },
  { id: 9, title: 'Brass Hours', artist: 'Abel Wright', year: 2020, tracks: 1, cover: '/api/covers/9', added: 200, length: 61 },
];
const TRACKS = {
  7: [{ id: 71, title: 'Hall', artist: 'Cleo Marsh', disc: 1, track: 1, length: 185, url: '/api/tracks/71' },
    { id: 72, title: 'Stair', artist: 'Cleo Marsh', disc: 1, track: 2, length: 215, url: '/api/tracks/72' }],
};

// Answers the page's /api/ requests; a search for a text in slow waits that long.
async function serveCollection(target, { slow = {} } = {}) {
  const cover = readFileSync(coverJpeg('maroon'));
  const asked = [];
  const json = (request, body) => request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  await routeRequests(target, /\/api\//, async (request) => {
    const url = new URL(request.url());
    asked.push(url.pathname + url.search);
    if (url.pathname === '/api/albums') return json(request, ALBUMS);
    if (url.pathname === '/api/tracks') {
      return json(request, TRACKS[7].map((t) => ({ ...t, album: 'Northern Rooms', albumArtist: 'Cleo Marsh', year: 2021,
        cover: '/api/covers/7', path: `Cleo Marsh/Northern Rooms/${t.track}.mp3` })));
    }
    const album = /^\/api\/albums\/(\d+)$/.exec(url.pathname);
    if (album) return json(request, { ...ALBUMS.find((a) => a.id === Number(album[1])), tracks: TRACKS[album[1]] ?? [] });
    if (url.pathname.startsWith('/api/covers/')) return request.respond({ status: 200, contentType: 'image/jpeg', body: cover });
    if (url.pathname === '/api/search') {
      const q = url.searchParams.get('q');
      if (slow[q]) await pause(slow[q]);
      const tracks = q.startsWith('sta') ? [{ ...TRACKS[7][1], album: 'Northern Rooms' }] : [];
      return json(request, { albums: q.startsWith('st') ? [] : [ALBUMS[0]], artists: [], tracks });
    }
    return request.respond({ status: 404, body: '' });
  });
  return asked;
}

test('a served collection: its albums and covers, an album\'s tracks from the server, its search, stale answers dropped', async () => {
  page = await playerPage(run.browser);
  await blockMirror(page);
  const asked = await serveCollection(page, { slow: { st: 600 } });
  await page.goto(run.server.url('/'));
  await until(page, () => document.querySelector('#albums-count').textContent === '3 albums', undefined, 'served albums');
  assert.deepEqual(await cardsOf(page), ['Brass Hours | Abel Wright · 2020', 'Atlas | Cleo Marsh · 2018',
    'Northern Rooms | Cleo Marsh · 2021']);
  await until(page, () => document.querySelectorAll('#album-grid .album-thumb.with-cover').length === 2, undefined,
    'the two covers');
  await page.select('#library-sort', 'added');
  assert.deepEqual((await cardsOf(page)).map((card) => card.split(' | ')[0]), ['Northern Rooms', 'Brass Hours', 'Atlas']);

  // A change of the served entries (the server's collection changed) lists the albums again.
  await until(page, () => window.velloran.store.get().entries.some((e) => e.id === 'served:72'), undefined, 'served entries');
  const listings = () => asked.filter((path) => path === '/api/albums').length;
  const deadline = Date.now() + 10_000;
  while (listings() < 2 && Date.now() < deadline) await pause(50);
  assert.equal(listings(), 2, 'the albums asked for again');
  await clickOn('#album-grid .album-card', 'Northern Rooms');
  await until(page, () => document.querySelectorAll('#album-tracks .track-play').length === 2, undefined, 'its tracks');
  assert.deepEqual(await rowsOf(page, '#album-tracks'), ['1 Hall — Cleo Marsh 3:05', '2 Stair — Cleo Marsh 3:35']);
  assert.equal(await page.$eval('#album-total', (el) => el.textContent), '2 tracks · 6:40');
  await page.click('#album-queue');
  await until(page, () => (window.velloran.store.get().queue ?? []).length === 2, undefined, 'queued');
  assert.deepEqual(await page.evaluate(() => window.velloran.store.get().queue), ['served:71', 'served:72']);
  assert.ok(asked.includes('/api/albums/7'));

  // "st" is answered late, after "sta": its answer must not replace the later one.
  await page.click('#library-search');
  await page.keyboard.type('st');
  await pause(120);
  await page.keyboard.type('a');
  await until(page, () => document.querySelector('#results-tracks .track-name')?.textContent === 'Stair — Cleo Marsh',
    undefined, 'the served track found');
  await pause(800); // the late answer has come and gone
  assert.equal(await page.$eval('#results-tracks', (el) => el.textContent.includes('Stair')), true);
  // "st" and then "sta" were asked (a machine slow between two keys may ask "s" first, after the pause).
  const searches = asked.filter((path) => path.startsWith('/api/search'));
  assert.deepEqual(searches.slice(-2), ['/api/search?q=st', '/api/search?q=sta']);
  assert.ok(searches.slice(0, -2).every((path) => path === '/api/search?q=s'), searches.join(' '));
});

test('10,000 served albums: the grid holds only the cells near its view, from the first row to the last', async () => {
  page = await playerPage(run.browser);
  await blockMirror(page);
  // Albums named so that the sort by album artist is their number's order.
  const albums = Array.from({ length: 10000 }, (_, i) => ({ id: i + 1, title: `Album ${i + 1}`,
    artist: `Artist ${String(i).padStart(5, '0')}`, year: 2000, tracks: 10, cover: null, added: i, length: 2400 }));
  await routeRequests(page, /\/api\//, (request) => (new URL(request.url()).pathname === '/api/albums'
    ? request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(albums) })
    : request.respond({ status: 404, body: '' })));
  await page.goto(run.server.url('/'));
  await until(page, () => document.querySelector('#albums-count').textContent === '10000 albums', undefined, 'listed');
  const cells = () => page.$$eval('#album-grid .vcell', (all) => all.length);
  const first = await cardsOf(page);
  assert.deepEqual([first[0], first.length < 100, await cells() < 100], ['Album 1 | Artist 00000 · 2000', true, true]);
  await page.$eval('#album-grid', (grid) => { grid.scrollTop = grid.scrollHeight; });
  await until(page, () => [...document.querySelectorAll('#album-grid .album-name')].some((el) => el.textContent === 'Album 10000'),
    undefined, 'the last album at the end');
  assert.ok(await cells() < 100, `${await cells()} cells`);
  // The keyboard reaches both ends, the grid scrolled to the card.
  await page.$$eval('#album-grid .vcell:not([hidden]) .album-card', (cards) => cards[0].focus());
  await page.keyboard.press('Home');
  assert.match(await focusedText(), /^Album 1(?!\d)/);
  await page.keyboard.press('End');
  assert.match(await focusedText(), /^Album 10000(?!\d)/);
});

test('the program\'s own index of a music folder: its albums, an album\'s tracks, one played with its cover and the rest queued, and the search', async () => {
  const home = makeTempDir('velloran-home-');
  const music = join(home, 'Music');
  const FOLDERS = { 'dawn.mp3': 'Ada Brook/Early Hours', 'benches.flac': 'Bram Cole/Zephyr Park', 'arrival.flac': 'Bram Cole/Zephyr Park',
    'tide.mp3': 'Ada Brook/Harbour Lights', 'lantern.mp3': 'Ada Brook/Harbour Lights', 'quay.mp3': 'Ada Brook/Harbour Lights',
    'field recording.mp3': 'Field' };
  for (const { name, buffer } of ownCollection().flat()) {
    mkdirSync(join(music, FOLDERS[name]), { recursive: true });
    writeFileSync(join(music, FOLDERS[name], name), buffer);
  }
  const server = await startVelloran(servingMusic(music, home));
  try {
    const deadline = Date.now() + 30_000;
    let status;
    do {
      await pause(100);
      status = await (await fetch(server.url('/api/status'))).json();
    } while ((status.scanning || status.filesToRead > 0 || status.filesRead < 7) && Date.now() < deadline);
    page = await playerPage(run.browser);
    await blockMirror(page);
    await page.goto(server.url('/'));
    await until(page, () => document.querySelector('#albums-count').textContent === '4 albums', undefined, 'the index\'s albums');
    const cards = await cardsOf(page);
    assert.deepEqual(cards.slice(0, 3), ['Early Hours | Ada Brook · 2012', 'Harbour Lights | Ada Brook · 2019',
      'Zephyr Park | Bram Cole · 2015']);
    await until(page, () => document.querySelectorAll('#album-grid .album-thumb.with-cover').length === 1, undefined,
      'Zephyr Park\'s cover from the index');
    await clickOn('#album-grid .album-card', 'Harbour Lights');
    await until(page, () => document.querySelectorAll('#album-tracks .track-play').length === 3, undefined, 'its tracks');
    assert.deepEqual(await rowsOf(page, '#album-tracks'),
      ['1-1 Quay — Ada Brook 0:05', '1-2 Lantern — Ada Brook 0:05', '2-1 Tide — Ada Brook 0:05']);
    assert.equal(await page.$eval('#album-total', (el) => el.textContent), '3 tracks · 0:15');
    // Played from its album's page: the served entry plays, the rest of the album is queued,
    // and the art box shows the index's cover with the album's name.
    await page.click('#album-back');
    await clickOn('#album-grid .album-card', 'Zephyr Park');
    await until(page, () => document.querySelectorAll('#album-tracks .track-play').length === 2, undefined, 'its tracks');
    await clickOn('#album-tracks .track-play', 'Arrival');
    await until(page, () => window.velloran.store.get().playing && document.querySelector('.art img.cover'), undefined,
      'it plays with its cover');
    assert.deepEqual([await playingTitle(), await queued(), await page.$eval('.art', (art) => art.dataset.album)],
      ['Arrival', ['Benches'], 'Zephyr Park']);
    await page.click('#library-search');
    await page.keyboard.type('lant');
    await until(page, () => [...document.querySelectorAll('#results-tracks .track-name')].map((el) => el.textContent).join()
      === 'Lantern — Ada Brook', undefined, 'the index finds the track by the start of a word');
  } finally {
    await closeChecked(page);
    await server.stop();
  }
});
