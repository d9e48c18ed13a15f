// Retakes the README's pictures of the player: the page at 1280 by 900 and at
// phone width (390 by 844), in its default theme and skin, playing the first
// generated track in demo mode, in headless Chromium.
//
//   cmake --build build && node tools/screenshots.mjs
//
// Uses the built program and the photos and tracks the build generates in
// build/media; writes screenshot.png and screenshot-phone.png at the top of the
// repository.
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { existsSync } from 'node:fs';
import { startVelloran, launchBrowser, newPage, closePage, pause } from '../tests/browser/harness.mjs';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const MEDIA = join(REPO, 'build', 'media');
const SHOTS = [
  ['screenshot.png', { width: 1280, height: 900 }],
  ['screenshot-phone.png', { width: 390, height: 844 }],
];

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
} finally {
  await browser.close();
  await server.stop();
}
