// The generated media in the browser, with no network: every skin chosen in
// the picker shows its photo from the local server, and every playlist entry
// plays its track from it. Nothing is asked of the mirror.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startVelloran, launchBrowser, newPage, closePage, blockMirror, recordRequests, velloranBinary, MIRROR_HOST }
  from './harness.mjs';
import { PLAYLIST, until, playsEntry } from './player-support.mjs';

// The build tree's media folder, beside the program (the `media` target).
const MEDIA = process.env.VELLORAN_MEDIA_DIR || join(dirname(velloranBinary()), 'media');

let server;
let browser;
let page;
let requests;
const responses = [];

before(async () => {
  assert.ok(existsSync(join(MEDIA, 'skins')) && existsSync(join(MEDIA, 'library')),
    `generated media not found in ${MEDIA}`);
  server = await startVelloran({ env: { MP3_SKINS_DIR: join(MEDIA, 'skins'), MP3_LIBRARY_DIR: join(MEDIA, 'library') } });
  browser = await launchBrowser({ autoplayPolicy: 'no-user-gesture-required' });
  page = await newPage(browser);
  await blockMirror(page);
  requests = recordRequests(page);
  page.on('response', (response) => responses.push({ url: response.url(), status: response.status() }));
  await page.goto(server.url('/'));
});
after(async () => {
  await closePage(page);
  await browser?.close();
  await server?.stop();
});

const toMirror = () => requests.filter((url) => new URL(url).hostname === MIRROR_HOST);

test('every skin chosen in the picker shows its generated photo from the local server', async () => {
  const skins = await page.$$eval('#skin-select option', (options) => options.map((o) => o.value));
  assert.equal(skins.length, 100);
  const naturalSize = (name) => page.evaluate((skin) => new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve([image.naturalWidth, image.naturalHeight]);
    image.onerror = () => resolve(null);
    image.src = `skins/${skin}.jpg`;
  }), name);
  // The built-in photo is sharp on a common screen, and every other is its size.
  const builtIn = await naturalSize('granite-02');
  assert.ok(builtIn && builtIn[0] >= 1600 && builtIn[1] >= 1000, `built-in photo ${builtIn}`);
  for (const skin of skins.filter((name) => name !== 'granite-02')) {
    await page.select('#skin-select', skin);
    const shown = await until(page, (name) => document.body.getAttribute('data-skin') === name &&
      document.documentElement.style.getPropertyValue('--skin-img'), skin, `${skin} shown`);
    assert.equal(shown, `url('skins/${skin}.jpg')`, skin);
    // The browser decodes the photo it was sent at its full size.
    assert.deepEqual(await naturalSize(skin), builtIn, skin);
  }
  const photos = responses.filter(({ url }) => new URL(url).pathname.startsWith('/skins/'));
  assert.ok(photos.length >= 99);
  assert.deepEqual(photos.filter(({ status }) => status !== 200), [], 'every photo answered 200');
  assert.deepEqual(toMirror(), [], 'no request to the mirror');
});

test('every playlist entry plays its generated track from the local server', async () => {
  for (let index = 0; index < PLAYLIST.length; index++) {
    await page.click(`.playlist li:nth-child(${index + 1})`);
    await playsEntry(page, index, 0.5);
    const track = await page.evaluate(() => ({ src: audio.src, duration: audio.duration }));
    assert.equal(track.src, server.url('/library/' + PLAYLIST[index]));
    assert.ok(track.duration >= 120 && track.duration <= 240, `${PLAYLIST[index]} lasts ${track.duration} s`);
  }
  const tracks = responses.filter(({ url }) => new URL(url).pathname.startsWith('/library/'));
  assert.deepEqual(tracks.filter(({ status }) => status !== 200), [], 'every track answered 200');
  assert.deepEqual(toMirror(), [], 'no request to the mirror');
});
