// The transport of the player page: play and pause, playlist entries, automatic
// advance, local files, the step buttons and the one remote attempt per entry.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  useVelloran, blockMirror, answerMirror, routeRequests, setInputFiles, pause, MIRROR_HOST,
} from './harness.mjs';
import {
  openPlayer, closeChecked, toneMp3, until, transport, playsEntry, PLAYLIST, FIRST_TITLE, PLAYING, PAUSED,
} from './player-support.mjs';

// Entries 1 to 3 last four seconds, 5 and 6 one second; entry 4 is missing, so
// the server sends it to the mirror.
const MISSING = 3;
const LONG = 4;
const SHORT = 1;
const library = {};
PLAYLIST.forEach((name, i) => {
  if (i !== MISSING) library[name] = toneMp3(440 + 220 * i, i < MISSING ? LONG : SHORT);
});
const shortFile = { name: 'my short tone.mp3', mimeType: 'audio/mpeg', buffer: toneMp3(330, SHORT) };
const longFile = { name: 'my long tone.mp3', mimeType: 'audio/mpeg', buffer: toneMp3(550, LONG) };

const run = useVelloran({ library }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
// Also called at the end of each case of a table, so every page is checked.
const finish = () => closeChecked(page);
afterEach(finish);

const open = async () => (page = await openPlayer(run, '/?theme=nord', { mirrorBlocked: false }));

const entry = (index) => `.playlist li:nth-child(${index + 1})`;
const titleOf = (index) => page.$eval(entry(index), (li) => li.dataset.file + ' — ' + li.textContent.slice(2));

test('play on a fresh page starts the first entry at its local address', async () => {
  await open();
  assert.deepEqual(await page.evaluate(() => [audio.src, playing, document.querySelector('#play').textContent]),
    ['', false, PAUSED]);
  // Chromium's driver adds the headers the network layer sets (sec-fetch-*) only
  // later, so they are read once the response is in.
  const response = page.waitForResponse((r) => r.url().includes('/library/'));
  await page.click('#play');
  const request = (await response).request();
  assert.equal(request.url(), run.server.url('/library/' + PLAYLIST[0]));
  // anonymous cross-origin mode, so that a track from the mirror can reach the graph
  assert.equal(request.headers()['sec-fetch-mode'], 'cors');
  await playsEntry(page, 0, 0.3);
  const state = await transport(page);
  assert.equal(state.title, FIRST_TITLE);
  assert.equal(state.button, PLAYING);
  assert.equal(state.on, 0);
  assert.equal(state.loop, false);
  assert.equal(await page.evaluate(() => navigator.mediaSession.metadata.title), 'Reading Room — The Quiet Stacks');
});

test('pause keeps the position and play resumes from it', async () => {
  await open();
  await page.click('#play');
  await playsEntry(page, 0, 0.5);
  await page.click('#play');
  const paused = await transport(page);
  assert.equal(paused.button, PAUSED);
  assert.equal(paused.playing, false);
  assert.equal(paused.paused, true);
  await page.click('#play');
  const resumed = await transport(page);
  assert.equal(resumed.button, PLAYING);
  assert.ok(resumed.time >= paused.time, `resumed at ${resumed.time}, paused at ${paused.time}`);
  await until(page, (from) => !audio.paused && audio.currentTime > from + 0.2, paused.time, 'position advances');
  assert.equal(await page.evaluate(() => audio.src), run.server.url('/library/' + PLAYLIST[0]));
});

test('clicking an entry moves the mark and starts it from its beginning, also when it is playing', async () => {
  await open();
  await page.click(entry(2));
  await playsEntry(page, 2, 1);
  const first = await transport(page);
  assert.equal(first.on, 2);
  assert.equal(first.title, await titleOf(2));
  assert.deepEqual(await page.$$eval('.playlist li.on', (all) => all.length), 1);
  await page.click(entry(2));
  assert.ok((await transport(page)).time < first.time, 'restarted');
  await playsEntry(page, 2, 0.2);
});

test('an entry that ends starts the next one; after the last nothing starts and the player stops', async () => {
  await open();
  await page.click(entry(4));
  await playsEntry(page, 4);
  await playsEntry(page, 5);
  assert.equal((await transport(page)).title, await titleOf(5));
  await until(page, () => audio.ended, undefined, 'the last entry ends');
  const finished = await transport(page);
  // stopped, showing "▶" (transport.test.mjs: one press then plays the last entry again)
  assert.deepEqual([finished.button, finished.playing, finished.on, finished.src],
    [PAUSED, false, 5, run.server.url('/library/' + PLAYLIST[5])]);
  await pause(300);
  assert.equal((await transport(page)).on, 5, 'the first entry does not start');
});

test('a local file chosen while idle plays; when it ends the entry after the marked one starts', async () => {
  await open();
  await setInputFiles(page, '#file', shortFile);
  const state = await transport(page);
  assert.equal(state.title, shortFile.name);
  assert.equal(state.button, PLAYING);
  assert.match(state.src, /^blob:/);
  await until(page, () => !audio.paused && audio.currentTime > 0.1, undefined, 'the file plays');
  assert.equal((await transport(page)).on, 0, 'the mark stays');
  await playsEntry(page, 1);
  assert.equal((await transport(page)).title, await titleOf(1));
});

test('a local file chosen while playing stays paused at its beginning until the next press', async () => {
  await open();
  await page.click(entry(1));
  await playsEntry(page, 1, 0.3);
  await setInputFiles(page, '#file', longFile);
  const state = await transport(page);
  assert.deepEqual([state.title, state.button, state.playing, state.paused, state.time, state.on],
    [longFile.name, PAUSED, false, true, 0, 1]);
  await page.click('#play');
  await until(page, () => !audio.paused && audio.currentTime > 0.2 && audio.src.startsWith('blob:'),
    undefined, 'the file plays');
});

test('the address of a local file is released when another source replaces it', async (t) => {
  const opened = (url) => page.evaluate((u) => fetch(u).then(() => 'open', () => 'released'), url);
  for (const [what, replace] of [
    ['another file', () => setInputFiles(page, '#file', longFile)],
    ['a playlist entry', () => page.click(entry(2))],
  ]) {
    await t.test(what, async () => {
      await open();
      await setInputFiles(page, '#file', shortFile);
      const first = (await transport(page)).src;
      assert.equal(await opened(first), 'open');
      await replace();
      assert.equal(await opened(first), 'released');
      await finish();
    });
  }
});

test('the step buttons start the entry before or after the marked one', async (t) => {
  const cases = [
    // entry started first (none: fresh page), button, entry playing afterwards
    [null, '#next', 1],
    [2, '#next', 3],
    [2, '#prev', 1],
    [0, '#prev', 0],
  ];
  for (const [start, button, expected] of cases) {
    await t.test(`${start} ${button}`, async () => {
      await open();
      if (start !== null) {
        await page.click(entry(start));
        await playsEntry(page, start, 0.5);
      }
      await page.click(button);
      const state = await transport(page);
      assert.equal(state.on, expected);
      assert.ok(state.time < 0.5, 'from its beginning');
      assert.equal(state.button, PLAYING);
      await finish();
    });
  }
  await t.test('after the last entry nothing starts', async () => {
    await open();
    await page.click(entry(5));
    await until(page, () => audio.ended, undefined, 'the last entry ends');
    await page.click('#next');
    const state = await transport(page);
    assert.deepEqual([state.on, state.ended, state.src], [5, true, run.server.url('/library/' + PLAYLIST[5])]);
    await finish();
  });
});

const fallbackAddress = `https://${MIRROR_HOST}/library/${PLAYLIST[MISSING]}`;

// Counts the page's own requests for the missing track's mirror address.
async function routeMirror(respond) {
  const hits = [];
  const handler = (request) => {
    hits.push(request.url());
    return respond ? request.respond(respond) : request.abort('internetdisconnected');
  };
  if (respond) await answerMirror(page, handler);
  else await blockMirror(page).then(() => routeRequests(page, (url) => url === fallbackAddress, handler));
  return hits;
}

const failedForGood = () => audio.dataset.fb === '1' && audio.error !== null &&
  audio.networkState === HTMLMediaElement.NETWORK_NO_SOURCE;

test('a missing track with the mirror failing is tried there once, and once more per click', async () => {
  await open();
  const hits = await routeMirror();
  await page.click(entry(MISSING));
  await until(page, failedForGood, undefined, 'the remote attempt fails');
  // A retry loop would ask again right away; give it time to show.
  await pause(500);
  assert.deepEqual(hits, [fallbackAddress]);
  const state = await transport(page);
  assert.deepEqual([state.button, state.playing, state.on], [PLAYING, true, MISSING], 'stays Playing');
  assert.equal(state.src, fallbackAddress);

  await page.click(entry(MISSING));
  await until(page, failedForGood, undefined, 'the second remote attempt fails');
  await pause(500);
  assert.deepEqual(hits, [fallbackAddress, fallbackAddress]);
});

test('a missing track plays from the mirror when it allows anonymous reads', async () => {
  await open();
  const hits = await routeMirror({ status: 200, contentType: 'audio/mpeg',
    headers: { 'Access-Control-Allow-Origin': '*' }, body: toneMp3(1000, 2) });
  await page.click(entry(MISSING));
  await until(page, (src) => audio.src === src && !audio.paused && audio.currentTime > 0.2,
    fallbackAddress, 'the mirror track plays');
  assert.ok(hits.length >= 1 && hits.every((url) => url === fallbackAddress), hits.join());
  assert.equal((await transport(page)).button, PLAYING);
});

test('a local file that cannot be played tries nothing else', async () => {
  await open();
  const hits = await routeMirror();
  await page.click(entry(1));
  await playsEntry(page, 1);
  await setInputFiles(page, '#file', { name: 'broken.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('not a track') });
  await until(page, () => audio.error !== null, undefined, 'the file fails');
  await pause(300);
  const state = await transport(page);
  assert.match(state.src, /^blob:/);
  assert.deepEqual([hits.length, state.title, state.button], [0, 'broken.mp3', PAUSED]);
});
