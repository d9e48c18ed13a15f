// The transport's controls: the position slider and time, volume and mute,
// focusable rows and named buttons, the remembered settings, the flat equalizer
// and the system's media controls (the keys: keys.test.mjs).

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, attributeOf, pause } from './harness.mjs';
import {
  openPlayer, closeChecked, toneLibrary, until, transport, playsEntry, slide, startEntry, seekTo, reaches, PLAYLIST,
} from './player-support.mjs';

// Six tones of 20 s: long enough that nothing ends unless a test moves to the end.
const SECONDS = 20;

const run = useVelloran({ library: toneLibrary(SECONDS) }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
// Also called at the end of each case of a table, so every page is checked.
const finish = () => closeChecked(page);
afterEach(finish);

const open = async ({ initScript } = {}) => (page = await openPlayer(run, '/?theme=nord', { initScript }));

const entry = (index) => `.playlist li:nth-child(${index + 1})`;

const controls = () => page.evaluate(() => ({
  seek: [Number(document.querySelector('#seek').value), Number(document.querySelector('#seek').max)],
  time: document.querySelector('#time').textContent,
  volume: audio.volume,
  muted: audio.muted,
  mutePressed: document.querySelector('#mute').getAttribute('aria-pressed'),
  slider: document.querySelector('#volume').value,
}));

test('the position slider follows playback, moves it when set, and #time shows both times', async () => {
  await open();
  assert.deepEqual((await controls()).seek, [0, 0]);
  assert.equal((await controls()).time, '00:00 / 00:00');
  await startEntry(page, 2);
  const playingAt = await controls();
  assert.ok(Math.abs(playingAt.seek[1] - SECONDS) < 0.2, `max ${playingAt.seek[1]}`);
  assert.match(playingAt.time, /^00:0\d \/ 00:20$/);
  await seekTo(page, 12);
  await reaches(page, 12);
  await until(page, () => /^00:1[23] \/ 00:20$/.test(document.querySelector('#time').textContent) &&
    Number(document.querySelector('#seek').value) >= 12, undefined, 'the slider and time follow');
  assert.equal((await transport(page)).on, 2, 'the same entry plays on');
  // a new source starts the slider over
  await page.click(entry(3));
  await until(page, () => Number(document.querySelector('#seek').value) < 2, undefined, 'back at the start');
});

test('the volume slider sets the volume, the mute button toggles muting, moving the volume unmutes', async () => {
  await open();
  assert.deepEqual(await controls().then((c) => [c.volume, c.muted, c.mutePressed, c.slider]), [1, false, 'false', '100']);
  await slide(page, '#volume', 40);
  assert.equal((await controls()).volume, 0.4);
  await page.click('#mute');
  assert.deepEqual(await controls().then((c) => [c.volume, c.muted, c.mutePressed]), [0.4, true, 'true']);
  await page.click('#mute');
  assert.deepEqual(await controls().then((c) => [c.muted, c.mutePressed]), [false, 'false']);
  await page.click('#mute');
  await slide(page, '#volume', 70);
  assert.deepEqual(await controls().then((c) => [c.volume, c.muted, c.mutePressed]), [0.7, false, 'false']);
});

test('rows are reached with Tab and played with Enter or Space; glyph buttons have names', async () => {
  await open();
  assert.deepEqual(await page.$$eval('.playlist li', (rows) => rows.map((li) => li.getAttribute('tabindex'))),
    PLAYLIST.map(() => '0'));
  await page.focus(entry(3));
  await page.keyboard.press('Enter');
  await playsEntry(page, 3);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.file), PLAYLIST[4]);
  const scrolled = await page.evaluate(() => scrollY);
  await page.keyboard.press(' ');
  await playsEntry(page, 4);
  assert.equal(await page.evaluate(() => scrollY), scrolled, 'Space on a row does not scroll the page');
  const names = await page.$$eval('button', (buttons) => buttons
    .filter((b) => !/[A-Za-z]/.test(b.textContent))
    .map((b) => [b.textContent, b.getAttribute('aria-label')]));
  assert.deepEqual(names, [['⏮', 'Previous'], ['⏸', 'Pause'], ['⏭', 'Next'], ['🔀', 'Shuffle'],
    ['🔁', 'Repeat off'], ['🔊', 'Mute']]);
  await page.click('#play');
  assert.equal(await attributeOf(page, '#play', 'aria-label'), 'Play');
});

const settingsShown = () => page.evaluate(() => ({
  volume: [document.querySelector('#volume').value, audio.volume],
  muted: [document.querySelector('#mute').getAttribute('aria-pressed'), audio.muted],
  eq: [...document.querySelectorAll('.eq input')].map((s) => Number(s.value)),
  speed: [document.querySelector('#speed').value, document.querySelector('#speedVal').textContent],
  shuffle: [document.querySelector('#shuffle').getAttribute('aria-pressed'), velloran.store.get().shuffle],
  repeat: [document.querySelector('#repeat').dataset.mode, velloran.store.get().repeat],
}));
const DEFAULTS = {
  volume: ['100', 1], muted: ['false', false], eq: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], speed: ['1', '1.00×'], shuffle: ['false', false],
  repeat: ['off', 'off'],
};

test('volume, mute, the ten gains, the speed, shuffle and repeat are restored after a reload', async () => {
  await open();
  assert.deepEqual(await settingsShown(), DEFAULTS);
  await slide(page, '#volume', 35);
  await page.click('#mute');
  await page.$$eval('.eq input', (sliders) => sliders.forEach((s, i) => {
    s.value = String(i - 5);
    s.dispatchEvent(new Event('input'));
  }));
  await slide(page, '#speed', 1.5);
  await page.click('#shuffle');
  await page.click('#repeat');
  await page.click('#repeat');
  const chosen = {
    volume: ['35', 0.35], muted: ['true', true], eq: [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4], speed: ['1.5', '1.50×'], shuffle: ['true', true],
    repeat: ['one', 'one'],
  };
  assert.deepEqual(await settingsShown(), chosen);
  await page.reload();
  assert.deepEqual(await settingsShown(), chosen);
  // the restored values reach the sound: gains of the graph built later, the rate of the next source
  await startEntry(page, 1);
  assert.deepEqual(await page.evaluate(() => [eqNodes.map((f) => f.gain.value), audio.playbackRate]),
    [chosen.eq, 1.5]);

  // Unreadable settings leave the defaults.
  await page.evaluate(() => localStorage.setItem('velloran-transport', '{"volume":"loud","eq":7,"repeat":"twice"'));
  await page.reload();
  assert.deepEqual(await settingsShown(), DEFAULTS);
});

test('without storage the controls work and nothing is remembered', async () => {
  // Storage that refuses every use, as a browser with site data blocked does.
  await open({ initScript: () => Object.defineProperty(window, 'localStorage', {
    get() { throw new DOMException('blocked', 'SecurityError'); },
  }) });
  assert.deepEqual(await settingsShown(), DEFAULTS);
  await slide(page, '#volume', 35);
  await page.click('#repeat');
  assert.deepEqual(await settingsShown().then((s) => [s.volume, s.repeat]), [['35', 0.35], ['all', 'all']]);
  await page.reload();
  assert.deepEqual(await settingsShown(), DEFAULTS);
});

test('#eq-flat sets all ten bands to 0, in the sliders, the filters and the remembered settings', async () => {
  await open();
  await startEntry(page, 0);
  await page.$$eval('.eq input', (sliders) => sliders.forEach((s) => {
    s.value = '9';
    s.dispatchEvent(new Event('input'));
  }));
  assert.ok(await page.evaluate(() => eqNodes.every((f) => f.gain.value === 9)));
  await page.click('#eq-flat');
  assert.deepEqual(await page.evaluate(() => [
    [...document.querySelectorAll('.eq input')].map((s) => Number(s.value)),
    eqNodes.map((f) => f.gain.value),
    JSON.parse(localStorage.getItem('velloran-transport')).eq,
  ]), [DEFAULTS.eq, DEFAULTS.eq, DEFAULTS.eq]);
});

// Runs before the page's scripts: keeps the action handlers the page sets, and the
// position states and metadata it reports.
function recordMediaSession() {
  window.mediaActions = {};
  window.positionStates = [];
  const session = navigator.mediaSession;
  const setActionHandler = session.setActionHandler.bind(session);
  session.setActionHandler = (name, handler) => {
    window.mediaActions[name] = handler;
    return setActionHandler(name, handler);
  };
  const setPositionState = session.setPositionState.bind(session);
  session.setPositionState = (state) => {
    window.positionStates.push({ ...state, playing });
    return setPositionState(state);
  };
}

test('the media session gets seek actions, the position while playing and the title', async () => {
  await open({ initScript: recordMediaSession });
  assert.deepEqual(await page.evaluate(() => Object.keys(mediaActions).sort()),
    ['nexttrack', 'pause', 'play', 'previoustrack', 'seekbackward', 'seekforward', 'seekto']);
  assert.deepEqual(await page.evaluate(() => positionStates), [], 'nothing while idle');
  await startEntry(page, 2);
  await until(page, () => positionStates.length > 1, undefined, 'positions are reported');
  const states = await page.evaluate(() => positionStates);
  assert.ok(states.every((s) => s.playing && Math.abs(s.duration - 20) < 0.2 && s.playbackRate === 1 &&
    s.position >= 0 && s.position <= s.duration), JSON.stringify(states));
  assert.deepEqual(await page.evaluate(() => [navigator.mediaSession.metadata.title,
    navigator.mediaSession.metadata.artist]), ['Lamp Light — Evening Chapters', '']);

  const act = (name, details = {}) => page.evaluate(([n, d]) => mediaActions[n]({ action: n, ...d }), [name, details]);
  await act('seekto', { seekTime: 8 });
  await reaches(page, 8);
  await act('seekforward');
  await reaches(page, 13);
  await act('seekbackward', { seekOffset: 2 });
  await reaches(page, 11);
  await act('pause');
  assert.deepEqual([(await transport(page)).playing, await page.evaluate(() => navigator.mediaSession.playbackState)],
    [false, 'paused']);
  const count = await page.evaluate(() => positionStates.length);
  await pause(600);
  assert.equal(await page.evaluate(() => positionStates.length), count, 'no position while paused');
  await act('play');
  assert.equal((await transport(page)).playing, true);
  await act('nexttrack');
  await playsEntry(page, 3);
  assert.equal(await page.evaluate(() => navigator.mediaSession.metadata.title), 'Bookmark — Between the Lines');
  await act('previoustrack');
  await playsEntry(page, 2);
});
