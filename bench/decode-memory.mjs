// How much memory the gapless player takes to decode one file: the largest
// resident size any one of the browser's processes reaches while the player
// opens the file and plays it to where it is decoded whole (or refuses it), and
// what that process keeps 3 s later. Files: a 19-minute FLAC tone, two hours of
// FLAC silence (80 KB) as it is and with a header that claims one second.
// Each file in a browser of its own, one after the other, in the browser that
// VELLORAN_BROWSER names (chromium by default). It prints a table and asserts
// nothing.
//
//   node bench/decode-memory.mjs
//   VELLORAN_BROWSER=firefox node bench/decode-memory.mjs

import { residentTree } from '../tests/support/process-memory.mjs';
import { launchBrowser, BROWSER_NAME } from '../tests/browser/harness.mjs';
import { tone, startRig, rigPage } from '../tests/browser/gapless-support.mjs';
import { silentFlac } from '../tests/support/audio-bombs.mjs';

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
  console.log(`\n${BROWSER_NAME}: the largest process's resident MB before opening, its peak, and 3 s after\n`);
  console.log(['file'.padEnd(18), 'outcome'.padEnd(18), 'seconds', 'before', '  peak', ' after'].join('  '));
  for (const row of rows) {
    console.log([row.name.padEnd(18), row.outcome.padEnd(18), row.seconds.toFixed(1).padStart(7),
      mb(row.before).padStart(6), mb(row.peak).padStart(6), mb(row.after).padStart(6)].join('  '));
  }
  process.exit(0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
