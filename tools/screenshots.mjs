// Retakes the README's pictures of the player: the page at 1280 by 900 and at
// phone width (390 by 844), in its default theme and skin, playing the first
// generated track in demo mode, in headless Chromium; and the library view
// over a few albums of tones tagged and given covers here.
//
//   cmake --build build && node tools/screenshots.mjs
//
// Uses the built program and the photos and tracks the build generates in
// build/media; writes screenshot.png, screenshot-phone.png and
// screenshot-library.png at the top of the repository.
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { existsSync } from 'node:fs';
import { startVelloran, launchBrowser, newPage, closePage, pause, setInputFiles } from '../tests/browser/harness.mjs';
import { coverJpeg, taggedFlac } from '../tests/browser/library-support.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const MEDIA = join(REPO, 'build', 'media');
const SHOTS = [
  ['screenshot.png', { width: 1280, height: 900 }],
  ['screenshot-phone.png', { width: 390, height: 844 }],
];

// The library view's picture: six albums by four album artists, each with a
// cover of its own colour, the grid sorted by album artist and year.
const ALBUMS = [
  ['Harbour Lights', 'Ada Brook', 2019, 'teal'], ['Early Hours', 'Ada Brook', 2012, 'darkorange'],
  ['Zephyr Park', 'Bram Cole', 2015, 'slateblue'], ['Copper Roofs', 'Cleo Marsh', 2021, 'firebrick'],
  ['Night Ferry', 'Dov Lind', 2009, 'midnightblue'], ['Salt and Pine', 'Cleo Marsh', 2017, 'seagreen'],
];

async function libraryShot() {
  const files = ALBUMS.flatMap(([album, artist, year, colour], a) => {
    const cover = coverJpeg(colour);
    return [1, 2, 3].map((track) => ({
      name: `${a}-${track}.flac`,
      buffer: taggedFlac(220 + a * 40 + track * 10, { TITLE: `${album} ${['Intro', 'Middle', 'Coda'][track - 1]}`, ARTIST: artist,
        ALBUMARTIST: artist, ALBUM: album, DATE: String(year), TRACKNUMBER: String(track) }, cover),
    }));
  });
  const page = await newPage(browser, { viewport: { width: 1280, height: 900 } });
  await page.goto(server.url('/?theme=github-light&skin=granite-02'));
  await page.waitForFunction(() => document.body.getAttribute('data-skin') === 'granite-02');
  await setInputFiles(page, '#add-files', files);
  await page.waitForFunction((n) => document.querySelectorAll('#album-grid .vcell:not([hidden]) .album-thumb.with-cover').length === n,
    { timeout: 20_000 }, ALBUMS.length);
  await page.evaluate(() => document.querySelector('#library').scrollIntoView({ block: 'center' }));
  await pause(500);
  const box = await page.$eval('#library', (el) => { const r = el.getBoundingClientRect(); return { x: r.x + scrollX, y: r.y + scrollY, width: r.width, height: r.height }; });
  await page.screenshot({ path: join(REPO, 'screenshot-library.png'),
    clip: { x: box.x - 24, y: box.y - 24, width: box.width + 48, height: Math.min(box.height + 48, 900) } });
  console.log('screenshots: screenshot-library.png');
  await closePage(page);
}

if (!existsSync(join(MEDIA, 'library'))) throw new Error(`no generated media in ${MEDIA}: build first`);
const server = await startVelloran({
  env: { MP3_SKINS_DIR: join(MEDIA, 'skins'), MP3_LIBRARY_DIR: join(MEDIA, 'library') },
});
const browser = await launchBrowser({ autoplayPolicy: 'no-user-gesture-required' });
try {
  for (const [name, viewport] of SHOTS) {
    const page = await newPage(browser, { viewport });
    await page.goto(server.url('/?demo&theme=github-light&skin=granite-02'));
    await page.waitForFunction(() => document.body.getAttribute('data-skin') === 'granite-02');
    // Demo mode starts the first track after a moment; let the spectrum fill.
    await page.waitForFunction(() => document.querySelector('#play').textContent === '⏸', { timeout: 10_000 });
    await pause(2500);
    await page.screenshot({ path: join(REPO, name) });
    console.log(`screenshots: ${name}`);
    await closePage(page);
  }
  await libraryShot();
} finally {
  await browser.close();
  await server.stop();
}
