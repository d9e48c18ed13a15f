// How much memory the gapless player takes to decode one file: the largest
// resident size any one of the browser's processes reaches while the player
// opens the file and plays it to where it is decoded whole (or refuses it), and
// what that process keeps 3 s later. Files: a 19-minute FLAC tone, two hours of
// FLAC silence (80 KB) as it is and with a header that claims one second, each
// on a bare page of the player alone; and the same tone in the player page,
// added as the listener's own file and clicked, where levelling (on, as it is
// by default) measures its loudness from the same decode: until it is decoded
// whole and measured. Each case in a browser of its own, one after the other,
// in the browser that VELLORAN_BROWSER names (chromium by default). It prints
// a table and asserts nothing.
//
//   node bench/decode-memory.mjs
//   VELLORAN_BROWSER=firefox node bench/decode-memory.mjs

import { residentTree } from '../tests/support/process-memory.mjs';
import { launchBrowser, BROWSER_NAME, setInputFiles, startVelloran } from '../tests/browser/harness.mjs';
import { openPlayer, until, loudnessKept, PLAYLIST } from '../tests/browser/player-support.mjs';
import { tone, startRig, rigPage } from '../tests/browser/gapless-support.mjs';
import { silentFlac } from '../tests/support/audio-bombs.mjs';
import { LOUDNESS_DB } from '../assets/page/storage.js';

const SAMPLE_MS = 50;

const largest = (sizes) => Math.max(0, ...sizes.values());
const mb = (bytes) => (bytes / 2 ** 20).toFixed(0);

async function measure(rig, name) {
  const browser = await launchBrowser({ autoplayPolicy: 'no-user-gesture-required' });
  const root = browser.process().pid;
  const page = await rigPage(browser, rig);
  const before = largest(residentTree(root));
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, largest(residentTree(root))); }, SAMPLE_MS);
  const started = performance.now();
  const outcome = await page.evaluate(async (url) => {
    const player = window.rig.player;
    const done = new Promise((resolve) => {
      player.addEventListener('canplaythrough', () => resolve('decoded'), { once: true });
      player.addEventListener('error', () => resolve(player.error.tooLong ? 'refused: too long' : `error ${player.error.code}`), { once: true });
    });
    player.open(url);
    await player.play();
    return done;
  }, `/media/${name}`);
  const seconds = (performance.now() - started) / 1000;
  await new Promise((resolve) => setTimeout(resolve, 3000));
  clearInterval(sampler);
  const after = largest(residentTree(root));
  await browser.close();
  return { name, outcome, seconds, before, peak, after };
}

async function measureInPage(bytes) {
  const server = await startVelloran({ library: {} });
  const browser = await launchBrowser({ autoplayPolicy: 'no-user-gesture-required' });
  const root = browser.process().pid;
  const page = await openPlayer({ server, browser });
  await setInputFiles(page, '#add-files', [{ name: 'long.flac', buffer: bytes }]);
  await until(page, () => document.querySelector('.playlist li.mine .time')?.textContent, undefined, 'the row');
  const before = largest(residentTree(root));
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, largest(residentTree(root))); }, SAMPLE_MS);
  const started = performance.now();
  await page.click(`.playlist li:nth-child(${PLAYLIST.length + 1})`);
  await until(page, () => velloran.sound.current?.frames > 0, undefined, 'decoded whole', 120_000);
  const measured = await until(page, loudnessKept, LOUDNESS_DB, 'measured', 120_000).catch(() => false);
  const seconds = (performance.now() - started) / 1000;
  await new Promise((resolve) => setTimeout(resolve, 3000));
  clearInterval(sampler);
  const after = largest(residentTree(root));
  await browser.close();
  await server.stop();
  return { name: '19 min, page', outcome: measured ? 'decoded, measured' : 'decoded, unmeasured', seconds, before, peak, after };
}

async function main() {
  console.log('making the files (a 19-minute tone takes a while)...');
  const files = {
    '19-minutes.flac': tone('flac', 440, 19 * 60),
    'hours.flac': silentFlac(7200),
    'lying.flac': silentFlac(7200, { claimSeconds: 1 }),
  };
  const rig = await startRig(files);
  const rows = [];
  for (const name of Object.keys(files)) rows.push(await measure(rig, name));
  await rig.stop();
  rows.push(await measureInPage(files['19-minutes.flac']));
  console.log(`\n${BROWSER_NAME}: the largest process's resident MB before opening, its peak, and 3 s after\n`);
  console.log(['file'.padEnd(18), 'outcome'.padEnd(19), 'seconds', 'before', '  peak', ' after'].join('  '));
  for (const row of rows) {
    console.log([row.name.padEnd(18), row.outcome.padEnd(19), row.seconds.toFixed(1).padStart(7),
      mb(row.before).padStart(6), mb(row.peak).padStart(6), mb(row.after).padStart(6)].join('  '));
  }
  process.exit(0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
