// Shared pieces of the accessibility tests: the player as they look at it, with
// two of the listener's own files added below the six.
//
//   const run = useVelloran({ library: toneLibrary(SECONDS) }, { autoplayPolicy: 'no-user-gesture-required' });
//   const page = await playerWithAdded(run, 1280, 900);
//   ...
//   await closeClean(page);

import assert from 'node:assert/strict';
import { newPage, closePage, blockMirror, setInputFiles, recordPageErrors } from './harness.mjs';
import { toneMp3, until } from './player-support.mjs';

export const SECONDS = 20;
export const ADDED = [
  { name: 'walk.mp3', buffer: toneMp3(880, SECONDS, ['--id3v2-only', '--tt', 'Morning Walk', '--ta', 'The Quiet Band']) },
  { name: 'evening tone.mp3', buffer: toneMp3(990, SECONDS) },
];

// The player at width by height on its default skin, with the two files added and
// their lengths read; initScript runs in the page before its own scripts.
export async function playerWithAdded(run, width, height, initScript) {
  const page = await newPage(run.browser, { viewport: { width, height } });
  page.errors = await recordPageErrors(page);
  if (initScript) await page.evaluateOnNewDocument(initScript);
  await blockMirror(page);
  await page.goto(run.server.url('/'));
  await page.waitForFunction(() => document.body.getAttribute('data-skin') === 'granite-02');
  await setInputFiles(page, '#add-files', ADDED);
  await until(page, (count) => [...document.querySelectorAll('.playlist li.mine .time')]
    .filter((t) => t.textContent).length === count, ADDED.length, 'the added rows have their lengths');
  return page;
}

// Closes the page and checks that it raised no uncaught error.
export async function closeClean(page) {
  await closePage(page);
  assert.deepEqual(page.errors, [], 'no uncaught page error');
}
