// The page in a browser that finds no sound server. Firefox then cannot start
// the audio context, and the page must say so and stop showing a playing state;
// Chromium plays into a silent output of its own, and the page carries on.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, textOf, IN_FIREFOX } from './harness.mjs';
import { openPlayer, closeChecked, toneMp3, until, transport, playsEntry, PLAYLIST, PLAYING, PAUSED } from './player-support.mjs';

const NOTE = 'No sound: this browser could not start its audio output. ' +
  'Check that a sound server (PulseAudio or PipeWire) is running, then press ▶ again.';
// The page waits 6 s for the context to start.
const NOTE_WITHIN_MS = 15_000;

const run = useVelloran({ library: { [PLAYLIST[0]]: toneMp3(440, 30) } }, { sound: false });
let page;
afterEach(() => closeChecked(page));

const open = async () => { page = await openPlayer(run, '/'); };

const noteShown = () => document.querySelector('#sound-note')?.textContent ?? null;

test('play with no sound output: the note says so and the player pauses, or plays where the browser has its own output', async () => {
  await open();
  await page.click('#play');
  await playsEntry(page, 0);
  if (IN_FIREFOX) {
    assert.equal(await until(page, noteShown, undefined, 'the note', NOTE_WITHIN_MS), NOTE);
    const state = await transport(page);
    assert.deepEqual([state.button, state.playing, state.paused], [PAUSED, false, true]);
    assert.equal(await page.evaluate(() => ctx.state), 'suspended');
    assert.deepEqual(await page.$eval('#sound-note', (note) => [note.previousElementSibling.className,
      note.getAttribute('role')]), ['transport', 'alert']);
    // Asked again, it tries again and says so again, with one note.
    await page.click('#play');
    await playsEntry(page, 0);
    await until(page, () => !playing, undefined, 'paused again', NOTE_WITHIN_MS);
    assert.equal(await page.$$eval('#sound-note', (notes) => notes.length), 1);
  } else {
    await until(page, () => audio.currentTime > 7, undefined, 'plays past the wait', NOTE_WITHIN_MS);
    assert.deepEqual([await page.evaluate(() => ctx.state), await page.evaluate(noteShown)], ['running', null]);
    assert.equal((await transport(page)).button, PLAYING);
  }
});

test('binaural beats with no sound output stop with the note, or keep going where the browser has its own output', async () => {
  await open();
  await page.click('#binBtn');
  if (IN_FIREFOX) {
    assert.equal(await until(page, noteShown, undefined, 'the note', NOTE_WITHIN_MS), NOTE);
    assert.equal(await textOf(page, '#binBtn'), 'Start binaural');
    assert.equal(await page.evaluate(() => bin), null);
  } else {
    await until(page, () => ctx.currentTime > 7, undefined, 'runs past the wait', NOTE_WITHIN_MS);
    assert.deepEqual([await textOf(page, '#binBtn'), await page.evaluate(noteShown)], ['Stop binaural 10Hz', null]);
  }
});
