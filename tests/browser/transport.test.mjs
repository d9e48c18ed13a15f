// The transport's controls: the position slider and time, volume and mute, the
// keys, focusable rows and named buttons, the remembered settings, the flat
// equalizer and the system's media controls.

import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startVelloran, launchBrowser, blockMirror } from './harness.mjs';
import {
  playerPage, closeChecked, toneLibrary, until, transport, playsEntry, slide, startEntry, seekTo, reaches, PLAYLIST,
} from './player-support.mjs';

// Six tones of 20 s: long enough that nothing ends unless a test moves to the end.
const SECONDS = 20;

let server, browser, page;
before(async () => {
  server = await startVelloran({ library: toneLibrary(SECONDS) });
  browser = await launchBrowser({ autoplayPolicy: 'no-user-gesture-required' });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});
// Also called at the end of each case of a table, so every page is checked.
async function finish() {
  const done = page;
  page = undefined;
  await closeChecked(done);
}
afterEach(finish);

async function open({ initScript } = {}) {
  page = await playerPage(browser);
  if (initScript) await page.addInitScript(initScript);
  await blockMirror(page);
  await page.goto(server.url('/?theme=nord'));
  return page;
}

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

const keyState = () => page.evaluate(() => ({
  playing,
  paused: audio.paused,
  time: audio.currentTime,
  volume: Math.round(audio.volume * 100),
  muted: audio.muted,
  on: [...document.querySelectorAll('.playlist li')].findIndex((li) => li.classList.contains('on')),
}));

test('keys act on the transport, and not while a field, a select or a slider has the focus', async (t) => {
  const cases = [
    // key, position before, focused element (none: the page), what differs afterwards
    ['Space', 10, null, { playing: true, paused: false }],
    ['ArrowRight', 10, null, { time: 15 }],
    ['ArrowLeft', 10, null, { time: 5 }],
    ['ArrowLeft', 2, null, { time: 0 }],
    ['ArrowUp', 10, null, { volume: 55 }],
    ['ArrowDown', 10, null, { volume: 45 }],
    ['m', 10, null, { muted: true }],
    ['M', 10, null, { muted: true }],
    ['n', 10, null, { on: 3, playing: true, paused: false, time: 0 }],
    ['p', 10, null, { playing: true, paused: false, time: 0 }], // more than 3 s played: restart
    ['p', 1, null, { on: 1, playing: true, paused: false, time: 0 }],
    ['n', 10, '#theme', {}],
    ['Space', 10, '#theme', {}],
    ['ArrowUp', 10, '#speed', {}],
    ['ArrowLeft', 10, '#seek', { time: 'moved by the slider' }],
    ['n', 10, 'input[type=text]', {}],
  ];
  for (const [key, position, focus, changes] of cases) {
    await t.test(`${key} ${focus ?? ''} at ${position} s`, async () => {
      await open();
      // A text field, as any the page may gain.
      await page.evaluate(() => document.querySelector('header').append(Object.assign(document.createElement('input'),
        { type: 'text' })));
      await startEntry(page, 2);
      await slide(page, '#volume', 50);
      await page.click('#play'); // paused, so that positions stay put
      await seekTo(page, position);
      await until(page, (seconds) => Math.abs(audio.currentTime - seconds) < 0.01, position, 'the position is set');
      if (focus) await page.focus(focus);
      else await page.evaluate(() => document.activeElement.blur());
      const before = await keyState();
      await page.keyboard.press(key);
      const after = await keyState();
      const expected = { ...before, ...changes };
      if (changes.time === 'moved by the slider') {
        assert.notEqual(after.time, before.time);
        expected.time = after.time;
      }
      // Time goes on where playback resumed; it counts from the position expected.
      if (after.playing) assert.ok(after.time - expected.time >= -0.05 && after.time - expected.time < 1,
        `time ${after.time}, expected about ${expected.time}`);
      else assert.ok(Math.abs(after.time - expected.time) < 0.05, `time ${after.time}, expected ${expected.time}`);
      assert.deepEqual({ ...after, time: 0 }, { ...expected, time: 0 });
      await finish();
    });
  }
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
  await page.keyboard.press('Space');
  await playsEntry(page, 4);
  assert.equal(await page.evaluate(() => scrollY), scrolled, 'Space on a row does not scroll the page');
  const names = await page.$$eval('button', (buttons) => buttons
    .filter((b) => !/[A-Za-z]/.test(b.textContent))
    .map((b) => [b.textContent, b.getAttribute('aria-label')]));
  assert.deepEqual(names, [['⏮', 'Previous'], ['⏸', 'Pause'], ['⏭', 'Next'], ['🔀', 'Shuffle'],
    ['🔁', 'Repeat off'], ['🔊', 'Mute']]);
  await page.click('#play');
  assert.equal(await page.getAttribute('#play', 'aria-label'), 'Play');
});

const settingsShown = () => page.evaluate(() => ({
  volume: [document.querySelector('#volume').value, audio.volume],
  eq: [...document.querySelectorAll('.eq input')].map((s) => Number(s.value)),
  speed: [document.querySelector('#speed').value, document.querySelector('#speedVal').textContent],
  shuffle: [document.querySelector('#shuffle').getAttribute('aria-pressed'), shuffleOn],
  repeat: [document.querySelector('#repeat').dataset.mode, repeatMode],
}));
const DEFAULTS = {
  volume: ['100', 1], eq: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0], speed: ['1', '1.00×'], shuffle: ['false', false],
  repeat: ['off', 'off'],
};

test('volume, the ten gains, the speed, shuffle and repeat are restored after a reload', async () => {
  await open();
  assert.deepEqual(await settingsShown(), DEFAULTS);
  await slide(page, '#volume', 35);
  await page.$$eval('.eq input', (sliders) => sliders.forEach((s, i) => {
    s.value = String(i - 5);
    s.dispatchEvent(new Event('input'));
  }));
  await slide(page, '#speed', 1.5);
  await page.click('#shuffle');
  await page.click('#repeat');
  await page.click('#repeat');
  const chosen = {
    volume: ['35', 0.35], eq: [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4], speed: ['1.5', '1.50×'], shuffle: ['true', true],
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
  await page.waitForTimeout(600);
  assert.equal(await page.evaluate(() => positionStates.length), count, 'no position while paused');
  await act('play');
  assert.equal((await transport(page)).playing, true);
  await act('nexttrack');
  await playsEntry(page, 3);
  assert.equal(await page.evaluate(() => navigator.mediaSession.metadata.title), 'Bookmark — Between the Lines');
  await act('previoustrack');
  await playsEntry(page, 2);
});
