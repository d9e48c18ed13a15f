// The served collection in the page, against a stand-in for the program's
// collection addresses (/api/tracks, /api/status, /api/events and the audio
// and cover addresses the listing names), answered here: its tracks listed
// after the six in the listing's order with its titles, played with their
// covers and ReplayGain, followed live through the events, the scan's status
// line, a page served no collection, and a collection of 100,000 tracks.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { blockMirror, routeRequests, setInputFiles } from './harness.mjs';
import { useVelloran } from './harness.mjs';
import { playerPage, closeChecked, toneLibrary, toneMp3, until } from './player-support.mjs';

const run = useVelloran({ library: toneLibrary(1) }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

const SONG = toneMp3(440, 4);
const COVER = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=16x16', '-frames:v', '1',
  '-f', 'image2pipe', '-vcodec', 'png', '-'], { timeout: 30_000 });

function track(id, title, { album = 'Blue Album', artist = 'The Band', number = 1, gain = null, cover = true } = {}) {
  return {
    id, title, artist, album, albumArtist: artist, disc: 1, track: number, year: 2001, genre: 'Rock', length: 4,
    url: `/api/audio/${id}`, cover: cover ? `/api/covers/${id}` : null, path: `/music/${album}/${number} ${title}.mp3`,
    replayGain: gain === null ? null : { trackGain: gain, trackPeak: 0.25, albumGain: null, albumPeak: null },
  };
}

// The stand-in: its tracks, version (the ETag) and status, and the events
// still to send. The listing comes whole or in pages (offset, limit; a later
// page asked If-Match a version it no longer has is a 412); served.onPage,
// when set, is told of every page asked for. The event stream answers with
// what is queued and asks to be reconnected soon, as a server that closed it
// would be.
function standIn({ tracks = [], status = { scanning: false, filesSeen: 0, filesRead: 0, filesToRead: 0, version: 1 } } = {}) {
  const served = { tracks, status, version: 1, events: [], requests: [], denied: false };
  const answer = (request) => {
    const { pathname, searchParams } = new URL(request.url());
    served.requests.push({ path: pathname, query: searchParams.toString(), headers: request.headers() });
    if (served.denied) return request.respond({ status: 403, contentType: 'text/plain', body: 'Forbidden' });
    const json = (value, headers = {}) =>
      request.respond({ status: 200, contentType: 'application/json', headers, body: JSON.stringify(value) });
    if (pathname === '/api/tracks') {
      served.onPage?.(Number(searchParams.get('offset') ?? 0));
      const etag = `"${served.version}"`;
      const headers = request.headers();
      if (headers['if-none-match'] === etag) return request.respond({ status: 304, headers: { ETag: etag }, body: '' });
      if (headers['if-match'] && headers['if-match'] !== etag) return request.respond({ status: 412, body: '' });
      const offset = Number(searchParams.get('offset') ?? 0);
      const limit = Number(searchParams.get('limit') ?? Infinity);
      return json(served.tracks.slice(offset, offset + limit), { ETag: etag });
    }
    if (pathname === '/api/status') return json(served.status);
    if (pathname === '/api/events') {
      const body = 'retry: 100\n\n' + served.events.map(({ type, data }) => `event: ${type}\ndata: ${data}\n\n`).join('');
      served.events = [];
      return request.respond({ status: 200, contentType: 'text/event-stream', body });
    }
    if (pathname.startsWith('/api/audio/')) return request.respond({ status: 200, contentType: 'audio/mpeg', body: SONG });
    if (pathname.startsWith('/api/covers/')) return request.respond({ status: 200, contentType: 'image/png', body: COVER });
    return request.respond({ status: 404, contentType: 'text/plain', body: 'Not found' });
  };
  served.route = (onPage) => routeRequests(onPage, (url) => new URL(url).pathname.startsWith('/api/'), answer);
  served.change = (next) => {
    served.tracks = next;
    served.version++;
    served.events.push({ type: 'change', data: String(served.version) });
  };
  served.progress = (status) => {
    served.status = status;
    served.events.push({ type: 'progress', data: JSON.stringify(status) });
  };
  return served;
}

// Every read of a file's bytes in the page (the tag reader's way in).
function countReads() {
  window.reads = 0;
  for (const name of ['slice', 'arrayBuffer']) {
    const own = Blob.prototype[name];
    Blob.prototype[name] = function (...args) {
      window.reads++;
      return own.apply(this, args);
    };
  }
}

async function openServed(served, initScript = countReads) {
  page = await playerPage(run.browser);
  await page.evaluateOnNewDocument(initScript);
  await blockMirror(page);
  await served.route(page);
  await page.goto(run.server.url('/?theme=nord'));
  return page;
}

const rows = () => page.evaluate(() => [...document.querySelectorAll('.playlist li')].map((li) => ({
  served: li.classList.contains('served'),
  name: li.classList.contains('mine') ? li.querySelector('.name').textContent : li.textContent.replace(/^▶ /, ''),
  remove: Boolean(li.querySelector('.remove')), draggable: li.draggable, on: li.classList.contains('on'),
})));
const servedCount = (n) => until(page, (count) => document.querySelectorAll('.playlist li.served').length === count, n,
  `${n} served rows`);

test('the served tracks follow the six in the listing\'s order with its titles, reading no file; added files follow them',
  async () => {
    const served = standIn({ tracks: [track(3, 'Alpha', { album: 'A Album' }), track(1, 'Beta', { album: 'A Album', number: 2 }),
      track(2, 'Gamma', { album: 'B Album', artist: 'Other' })] });
    await openServed(served);
    await servedCount(3);
    const list = await rows();
    assert.deepEqual(list.map((row) => row.served), [false, false, false, false, false, false, true, true, true]);
    assert.deepEqual(list.slice(6).map((row) => row.name), ['Alpha — The Band', 'Beta — The Band', 'Gamma — Other']);
    assert.ok(list.slice(6).every((row) => !row.remove && !row.draggable), 'no ✕ and no dragging on served rows');
    assert.deepEqual(await page.evaluate(() => window.velloran.store.get().entries.slice(6).map((r) => [r.id, r.kind, r.tagged])),
      [['served:3', 'served', true], ['served:1', 'served', true], ['served:2', 'served', true]]);
    assert.equal(await page.evaluate(() => window.reads), 0, 'no file was read for its tags');
    assert.ok(!served.requests.some((r) => r.path.startsWith('/api/audio/')), 'no audio fetched before playing');
    assert.equal(await page.$eval('#collection-status', (line) => line.hidden), true, 'no scan, no status line');

    // A file added in the page joins after them, and stays after them when the collection grows.
    await setInputFiles(page, '#add-files', { name: 'mine.mp3', buffer: toneMp3(660, 1, ['--tt', 'Mine']) });
    await until(page, () => [...document.querySelectorAll('.playlist li.mine')].some((li) => li.dataset.title === 'Mine'));
    served.change([...served.tracks, track(4, 'Delta', { album: 'B Album', artist: 'Other', number: 2 })]);
    await servedCount(4);
    assert.deepEqual((await rows()).slice(6).map((row) => [row.served, row.name]), [
      [true, 'Alpha — The Band'], [true, 'Beta — The Band'], [true, 'Gamma — Other'], [true, 'Delta — Other'], [false, 'Mine'],
    ]);

    // The filter finds them like the rest.
    await page.type('#filter', 'other');
    await until(page, () => [...document.querySelectorAll('.playlist li.mine')].filter((li) => !li.hidden).length === 2);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.playlist li.mine')].filter((li) => !li.hidden)
      .map((li) => li.dataset.title)), ['Gamma', 'Delta']);
  });

test('a served entry plays on the gapless player from its address, levelled by the index\'s ReplayGain, its cover shown',
  async () => {
    const served = standIn({ tracks: [track(7, 'Loud One', { gain: -6 }), track(8, 'Plain', { cover: false })] });
    await openServed(served);
    await servedCount(2);
    await page.click('.playlist li.served');
    await until(page, () => window.velloran.sound.currentTime > 0.3 && !window.velloran.sound.paused, undefined,
      'its position moves');
    const playing = await page.evaluate(() => ({
      gapless: window.velloran.sound !== window.audio, gain: window.velloran.sound.gain,
      title: document.querySelector('#track').textContent,
      session: navigator.mediaSession.metadata && [navigator.mediaSession.metadata.title, navigator.mediaSession.metadata.album],
    }));
    assert.equal(playing.gapless, true, 'the gapless player sounds');
    assert.ok(Math.abs(20 * Math.log10(playing.gain) - -6) < 0.01, `played at ${20 * Math.log10(playing.gain)} dB`);
    assert.equal(playing.title, 'Loud One — The Band');
    assert.deepEqual(playing.session, ['Loud One', 'Blue Album']);
    assert.ok(served.requests.some((r) => r.path === '/api/audio/7'), 'its bytes came from its address');
    await until(page, () => document.querySelector('.art img')?.naturalWidth === 16, undefined, 'the cover shows');
    assert.equal(await page.evaluate(() => navigator.mediaSession.metadata.artwork.length), 1);

    // The next one, without a cover, leaves the box as the markup has it.
    await page.click('.playlist li.served:nth-of-type(8)');
    await until(page, () => !document.querySelector('.art img'), undefined, 'the cover goes');
  });

test('a change of the index reaches the page in place: new, changed and gone tracks, the playing one kept', async () => {
  const served = standIn({ tracks: [track(1, 'One'), track(2, 'Two', { number: 2 }), track(3, 'Three', { number: 3 })] });
  await openServed(served);
  await servedCount(3);
  await page.click('.playlist li.served:nth-of-type(8)'); // Two
  await until(page, () => window.velloran.sound.currentTime > 0.1);
  await page.evaluate(() => { window.keptRow = document.querySelector('.playlist li.served:nth-of-type(8)'); });

  served.change([track(2, 'Two', { number: 2 }), track(3, 'Three (live)', { number: 3 }), track(5, 'Five', { number: 5 })]);
  await until(page, () => [...document.querySelectorAll('.playlist li.served')].map((li) => li.dataset.title).join() ===
    'Two,Three (live),Five', undefined, 'the listing follows the change');
  const state = await page.evaluate(() => ({
    current: window.velloran.store.get().current, source: window.velloran.store.get().source?.id,
    same: window.keptRow === document.querySelector('.playlist li.served:nth-of-type(7)'),
    marked: document.querySelector('.playlist li.on')?.dataset.title,
  }));
  assert.deepEqual(state, { current: 'served:2', source: 'served:2', same: true, marked: 'Two' });
  const tracksAsks = served.requests.filter((r) => r.path === '/api/tracks');
  assert.equal(tracksAsks.at(-1).headers['if-none-match'], '"1"', 'asked again with the version it had');

  // The playing one gone: the next one plays, as when it is removed.
  served.change([track(3, 'Three (live)', { number: 3 }), track(5, 'Five', { number: 5 })]);
  await until(page, () => window.velloran.store.get().source?.id === 'served:3', undefined, 'the next one plays');
});

// The last served entry in the store and the rows' titles at the list's end.
const servedTail = () => page.evaluate(() => {
  const list = document.querySelector('.playlist');
  list.scrollTop = list.scrollHeight;
  const entries = window.velloran.store.get().entries.filter((record) => record.kind === 'served');
  return { count: entries.length, last: [...list.querySelectorAll('li.served')].at(-1)?.dataset.title };
});

test('a large listing comes in pages of one version; one changed on the way is begun again',
  async () => {
    const many = (count, tag = '') =>
      Array.from({ length: count }, (_, i) => track(i + 1, `Song ${i + 1}${tag}`, { album: `Album ${Math.floor(i / 10)}` }));
    const served = standIn({ tracks: many(12_000) });
    // The index changes while the second page of the first listing is asked for.
    served.onPage = (offset) => {
      if (offset !== 5000 || served.version !== 1) return;
      served.tracks = many(11_000, ' (new)');
      served.version++;
    };
    await openServed(served);
    await until(page, () => {
      const list = document.querySelector('.playlist');
      list.scrollTop = list.scrollHeight;
      return [...list.querySelectorAll('li.served')].at(-1)?.dataset.title === 'Song 11000 (new)';
    }, undefined, 'the listing of the new version', 60_000);
    assert.deepEqual(await servedTail(), { count: 11_000, last: 'Song 11000 (new)' });
    const asks = served.requests.filter((r) => r.path === '/api/tracks')
      .map((r) => [r.query, r.headers['if-match'] ?? null]);
    assert.deepEqual(asks, [
      ['offset=0&limit=5000', null], ['offset=5000&limit=5000', '"1"'], // 412: begun again
      ['offset=0&limit=5000', null], ['offset=5000&limit=5000', '"2"'], ['offset=10000&limit=5000', '"2"'],
    ]);
  });

test('a served entry too long for the gapless player plays on the element from its address', async () => {
  const served = standIn({ tracks: [track(9, 'Long', { gain: -3 })] });
  served.tracks[0].length = 3600;
  await openServed(served);
  await servedCount(1);
  await page.click('.playlist li.served');
  await until(page, () => window.audio.currentTime > 0.3 && !window.audio.paused, undefined, 'the element plays');
  const state = await page.evaluate(() => ({
    element: window.velloran.sound === window.audio, src: new URL(window.audio.src).pathname,
  }));
  assert.deepEqual(state, { element: true, src: '/api/audio/9' });
});

test('the status line says how far the scan is, and goes when it is done', async () => {
  const served = standIn({ status: { scanning: true, filesSeen: 5000, filesRead: 1234, filesToRead: 3766 } });
  await openServed(served);
  const line = () => page.$eval('#collection-status', (element) => ({
    text: element.textContent, hidden: element.hidden, role: element.getAttribute('role'),
    live: element.getAttribute('aria-live'), under: element.previousElementSibling.matches('.playlist'),
  }));
  await until(page, () => document.querySelector('#collection-status').textContent !== '');
  assert.deepEqual(await line(), { text: 'Indexing your music: 1,234 of 5,000 files', hidden: false, role: 'status',
    live: 'polite', under: true });
  served.progress({ scanning: true, filesSeen: 5000, filesRead: 4000, filesToRead: 1000, skipped: 2 });
  await until(page, () => document.querySelector('#collection-status').textContent.includes('4,000'));
  assert.equal((await line()).text, 'Indexing your music: 4,000 of 5,000 files (2 folders could not be read)');
  served.progress({ scanning: false, filesSeen: 5000, filesRead: 5000, filesToRead: 0 });
  served.change([track(1, 'One')]);
  await until(page, () => document.querySelector('#collection-status').hidden);
  await servedCount(1);
  assert.equal((await line()).text, '');
});

test('a page served no collection shows none of it, and works as before', async () => {
  const served = standIn({ tracks: [track(1, 'One')] });
  served.denied = true;
  await openServed(served);
  await page.waitForFunction(() => document.querySelector('#collection-status'));
  await until(page, () => performance.now() > 1500);
  // The listing and the library view's albums are asked for once and refused; no event stream is opened.
  assert.deepEqual(served.requests.map((r) => r.path).sort(), ['/api/albums', '/api/status', '/api/tracks'],
    'no events asked for');
  assert.equal(await page.$$eval('.playlist li.served', (list) => list.length), 0);
  assert.equal(await page.$eval('#collection-status', (line) => line.hidden), true);
  await page.click('#play');
  await until(page, () => !audio.paused && audio.currentTime > 0.05, undefined, 'the first track plays');
});
