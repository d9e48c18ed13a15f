// The player page's visualiser, binaural beats and demo mode, read from the
// canvas pixels, the audio nodes the page creates and the progress line.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, useBrowser, blockMirror, textOf, setInputFiles, slide } from './harness.mjs';
import {
  playerPage, openPlayer, closeChecked, toneMp3, until, transport, playsEntry, PLAYLIST, PLAYING, PAUSED,
} from './player-support.mjs';

// The first entry is a 3 kHz tone, so its bars stand around bin 17 of 172 Hz each.
const TONE_HZ = 3000;
const LENGTHS = [3, 1, 2, 2, 2, 1];
const library = {};
PLAYLIST.forEach((name, i) => { library[name] = toneMp3(i === 0 ? TONE_HZ : 500 + 300 * i, LENGTHS[i]); });

const DEMO_START = '/?demo&theme=nord&skin=wood-01';
const LINE_STYLE = 'font:600 15px system-ui;margin:6px 0;color:var(--ok,#3fb950)';
// The demo line's start for the entry of that index, playing or paused.
const lineText = (index, paused = false) => `${paused ? '⏸ PAUSED' : '▶ PLAYING'} ${PLAYLIST[index]} · `;

const run = useVelloran({ library }, { autoplayPolicy: 'no-user-gesture-required' });
const refusing = useBrowser({ autoplayPolicy: 'document-user-activation-required' });
let page;
const finish = () => closeChecked(page);
afterEach(finish);

const open = async (path) => (page = await openPlayer(run, path));

// One frame as drawn: for each bar the height of the column at its middle, and
// the colours at the bottom and the top of bar 0; also t and the theme colours,
// read in the animation frame right after the page's own draw.
const frame = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => {
  const canvas = document.querySelector('#viz');
  const W = canvas.width;
  const H = canvas.height;
  const pixels = canvas.getContext('2d').getImageData(0, 0, W, H).data;
  const at = (x, y) => [...pixels.slice((y * W + x) * 4, (y * W + x) * 4 + 4)];
  const heights = [];
  for (let i = 0; i < 64; i++) {
    const x = Math.floor(i * W / 64 + W / 128);
    let y = 0;
    while (y < H && at(x, y)[3] < 128) y++;
    heights.push(H - y);
  }
  const gaps = [];
  for (let i = 1; i < 64; i++) gaps.push(at(Math.floor(i * W / 64), H - 1)[3]);
  const rgb = (colour) => {
    const probe = document.createElement('canvas').getContext('2d');
    probe.fillStyle = colour;
    probe.fillRect(0, 0, 1, 1);
    return [...probe.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  };
  const style = getComputedStyle(document.body);
  const x0 = Math.floor(W / 128);
  // The idle frame as the plain drawing makes it: each bar filled with the gradient.
  const plain = document.createElement('canvas');
  [plain.width, plain.height] = [W, H];
  const p = plain.getContext('2d');
  p.fillStyle = p.createLinearGradient(0, H, 0, 0);
  p.fillStyle.addColorStop(0, style.getPropertyValue('--a').trim());
  p.fillStyle.addColorStop(1, style.getPropertyValue('--b').trim());
  for (let i = 0; i < 64; i++) {
    const h = (0.25 + 0.65 * Math.abs(Math.sin(2 * t + 0.35 * i)) * Math.abs(Math.sin(0.7 * t + 0.11 * i))) * H;
    p.fillRect(i * W / 64 + 1, H - h, W / 64 - 2, h);
  }
  const expected = p.getImageData(0, 0, W, H).data;
  // Compared as shown (premultiplied): a faint pixel's own colour is coarse, and the
  // gradient's dither differs on a bar's top row.
  let fromPlain = 0;
  for (let k = 0; k < expected.length; k += 4) {
    fromPlain = Math.max(fromPlain, Math.abs(expected[k + 3] - pixels[k + 3]));
    for (let c = 0; c < 3; c++) {
      const shown = (data) => (data[k + c] * data[k + 3]) / 255;
      fromPlain = Math.max(fromPlain, Math.abs(shown(expected) - shown(pixels)));
    }
  }
  fromPlain = Math.round(fromPlain);
  done({
    W, H, t, heights, gaps, fromPlain,
    bottom: at(x0, H - 1).slice(0, 3),
    top: at(x0, H - heights[0]).slice(0, 3),
    a: rgb(style.getPropertyValue('--a')),
    b: rgb(style.getPropertyValue('--b')),
  });
})));

const idleLevel = (t, i) => 0.25 + 0.65 * Math.abs(Math.sin(2 * t + 0.35 * i)) * Math.abs(Math.sin(0.7 * t + 0.11 * i));
const near = (actual, expected, tolerance, what) => actual.forEach((value, i) =>
  assert.ok(Math.abs(value - expected[i]) <= tolerance, `${what}: ${actual} against ${expected}`));

test('before playback the canvas shows the idle animation, 64 bars between a quarter and nine tenths', async () => {
  await open();
  const first = await frame();
  assert.deepEqual([first.W, first.H], [760, 170]);
  first.heights.forEach((h, i) => {
    assert.ok(h >= 0.25 * first.H - 1 && h <= 0.9 * first.H + 1, `bar ${i} is ${h} high`);
    assert.ok(Math.abs(h - idleLevel(first.t, i) * first.H) <= 1.5, `bar ${i} at t=${first.t}: ${h}`);
  });
  assert.ok(first.gaps.every((alpha) => alpha < 128), 'bars stand apart');
  assert.ok(first.fromPlain <= 3, `pixels within ${first.fromPlain} levels of plain gradient bars`);
  const later = await frame();
  assert.notDeepEqual(later.heights, first.heights);
  const step = await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => {
    const before = t;
    requestAnimationFrame(() => done(t - before));
  })));
  assert.ok(Math.abs(step - 0.03) < 1e-9, `the phase moves by ${step} a frame`);
});

test('the bars follow the theme colours at the next frame, from --a at the bottom to --b at the top', async () => {
  await open();
  const bottoms = [];
  for (const theme of ['nord', 'toy']) {
    await page.select('#theme', theme);
    const drawn = await frame();
    bottoms.push(drawn.bottom);
    near(drawn.bottom, drawn.a, 6, `${theme} bottom`);
    const share = (drawn.heights[0] - 0.5) / drawn.H;
    near(drawn.top, drawn.a.map((a, c) => a + (drawn.b[c] - a) * share), 8, `${theme} top`);
  }
  assert.notDeepEqual(bottoms[0], bottoms[1], 'the two themes differ');
});

// The first entry's tone as the bars show it: tallest at its bin, nothing up high.
async function assertToneBars() {
  const binWidth = await page.evaluate(() => ctx.sampleRate / analyser.fftSize);
  const { heights, H } = await frame();
  const peak = heights.indexOf(Math.max(...heights));
  assert.ok(Math.abs(peak - TONE_HZ / binWidth) <= 1.5, `tallest bar ${peak}: ${heights}`);
  assert.ok(heights[peak] > 0.5 * H);
  assert.ok(heights.slice(40).every((h) => h < 0.1 * H), `no idle bars up high: ${heights}`);
}

test('while a tone plays the bars come from the analyser; after the last entry the idle animation returns', async () => {
  await open();
  await page.click('#play');
  await playsEntry(page, 0, 0.8);
  await assertToneBars();

  await page.click('.playlist li:nth-child(6)');
  await until(page, () => audio.ended, undefined, 'the last entry ends');
  assert.equal((await transport(page)).button, PAUSED);
  assert.ok((await frame()).heights.every((h) => h >= 0.25 * 170 - 1), 'idle bars');
});

// The binaural nodes: the links into the merger and from it, as the page made them.
const binauralLinks = () => page.evaluate(() => graphLinks().filter((l) =>
  l.toNode.kind === 'ChannelMergerNode' || l.fromNode.kind === 'ChannelMergerNode' ||
  l.fromNode.kind === 'OscillatorNode'));

test('binaural beats: two sine tones of carrier and carrier plus beat, one per ear, past the equalizer', async () => {
  await open();
  await page.click('#binBtn');
  assert.equal(await textOf(page, '#binBtn'), 'Stop binaural 10Hz');
  const links = await binauralLinks();
  const oscillator = (frequency) => ({ kind: 'OscillatorNode', type: 'sine', frequency });
  const gain = { kind: 'GainNode', gain: Math.fround(0.06) };
  const merger = { kind: 'ChannelMergerNode', inputs: 2 };
  assert.deepEqual(links.map((l) => [l.fromNode, l.toNode, l.input]), [
    [oscillator(200), gain, 0],
    [gain, merger, 0],
    [oscillator(210), gain, 0],
    [gain, merger, 1],
    [merger, { kind: 'AudioDestinationNode' }, 0],
  ]);
  assert.deepEqual(await page.evaluate(() => bin.map((o) => o.frequency.value)), [200, 210]);
  // Neither the transport nor the idle animation notice the tones.
  const state = await transport(page);
  assert.deepEqual([state.playing, state.button, state.src], [false, PAUSED, '']);
  assert.ok((await frame()).heights.every((h) => h >= 0.25 * 170 - 1), 'idle bars');

  await slide(page, '#carrier', 300);
  await slide(page, '#beat', 25);
  assert.equal(await textOf(page, '#binBtn'), 'Stop binaural 10Hz', 'sliders count only at the next start');
  await page.click('#binBtn');
  assert.equal(await textOf(page, '#binBtn'), 'Start binaural');
  assert.deepEqual(await page.evaluate(() => [bin, graphLinks().filter((l) => l.fromNode.kind === 'OscillatorNode')
    .length]), [null, 2]);
  await page.click('#binBtn');
  assert.equal(await textOf(page, '#binBtn'), 'Stop binaural 25Hz');
  assert.deepEqual(await page.evaluate(() => bin.map((o) => o.frequency.value)), [300, 325]);
});

test('binaural beats stop only by their button, whatever the transport does', async () => {
  await open();
  await page.click('#binBtn');
  await page.evaluate(() => { window.firstBeats = bin; });
  await page.click('#play');
  await playsEntry(page, 0);
  await page.click('#play');
  await page.click('.playlist li:nth-child(2)');
  await setInputFiles(page, '#file', { name: 'tone.mp3', mimeType: 'audio/mpeg', buffer: library[PLAYLIST[2]] });
  assert.deepEqual(await page.evaluate(() => [bin === firstBeats, bin.some((o) => o.stopped)]), [true, false]);
  assert.equal(await textOf(page, '#binBtn'), 'Stop binaural 10Hz');
  await page.click('#binBtn');
  assert.deepEqual(await page.evaluate(() => firstBeats.map((o) => o.stopped)), [true, true]);
  assert.equal((await transport(page)).title, 'tone.mp3', 'the button left the transport alone');
});

const progressLine = () => page.evaluate(() => {
  const line = document.querySelector('#mp3prog');
  return line && {
    text: line.textContent,
    tag: line.tagName,
    style: line.getAttribute('style'),
    before: line.previousElementSibling.id,
    after: line.nextElementSibling.id,
    lines: document.querySelectorAll('#mp3prog').length,
  };
});

test('demo mode starts the first entry by itself, repeats it and shows its progress', async () => {
  await open(DEMO_START);
  await playsEntry(page, 0, 0.2);
  await page.evaluate(() => audio.addEventListener('seeked', () => { window.cameRound = true; }, { once: true }));
  const state = await transport(page);
  assert.deepEqual([state.on, state.loop, state.button], [0, true, PLAYING]);
  await until(page, () => /· 00:01 \//.test(document.querySelector('#mp3prog').textContent), undefined,
    'the line counts the seconds');
  assert.deepEqual(await progressLine(),
    { text: lineText(0) + '00:01 / 00:03', tag: 'DIV', style: LINE_STYLE, before: 'track', after: 'viz', lines: 1 });
  // The track comes round again instead of advancing.
  await until(page, () => window.cameRound && audio.currentTime < 1 && !audio.paused, undefined, 'the track repeats');
  assert.equal((await transport(page)).on, 0);
  await playsEntry(page, 0, 0.8);
  await assertToneBars();
  // Paused, the line says so, and stands still.
  await page.click('#play');
  await until(page, (start) => document.querySelector('#mp3prog').textContent.startsWith(start), lineText(0, true),
    'the line says paused');
  const paused = (await progressLine()).text;
  await new Promise((resolve) => setTimeout(resolve, 600));
  assert.equal((await progressLine()).text, paused);
});

test('the progress line shows whole minutes and seconds of whatever plays', async () => {
  await open(DEMO_START);
  await playsEntry(page, 0);
  await page.click('.playlist li:nth-child(3)');
  await playsEntry(page, 2);
  for (const [position, duration, times] of [
    // position and duration of the element, times shown
    [65.4, 185, '01:05 / 03:05'],
    [6000, Infinity, '100:00 / 00:00'],
    [NaN, NaN, '00:00 / 00:00'],
    [0, 59.99, '00:00 / 00:59'],
    [600.9, 3599.5, '10:00 / 59:59'],
  ]) {
    await page.evaluate(([p, d]) => {
      Object.defineProperty(audio, 'currentTime', { configurable: true, get: () => p });
      Object.defineProperty(audio, 'duration', { configurable: true, get: () => d });
    }, [position, duration]);
    await until(page, (text) => document.querySelector('#mp3prog').textContent === text, lineText(2) + times,
      `the line shows ${times}`);
  }
});

test('in demo mode a clicked entry plays once and the playlist advances as usual', async () => {
  await open(DEMO_START);
  await playsEntry(page, 0);
  await page.click('.playlist li:nth-child(2)');
  assert.equal((await transport(page)).loop, false);
  await playsEntry(page, 2, 0.3);
  // the line names what plays now, with its times
  await until(page, (text) => document.querySelector('#mp3prog').textContent === text, lineText(2) + '00:00 / 00:02',
    'the times of the third entry');
});

test('demo mode with autoplay refused: "▶" at 00:00 over the idle animation, and one press plays', async () => {
  page = await playerPage(refusing.browser);
  await blockMirror(page);
  // Nothing may be evaluated in the page before demo mode starts: an evaluation
  // counts as a user action and would let the start through.
  const started = page.waitForRequest((r) => r.url().includes('/library/'));
  await page.goto(run.server.url(DEMO_START));
  await started;
  await until(page, () => audio.duration > 0, undefined, 'the track is known');
  await until(page, () => !playing, undefined, 'the refused start leaves the player paused');
  const refused = await transport(page);
  assert.deepEqual([refused.button, refused.playing, refused.paused, refused.on, refused.loop],
    [PAUSED, false, true, 0, true]);
  await until(page, (text) => document.querySelector('#mp3prog').textContent === text, lineText(0, true) + '00:00 / 00:03',
    'paused at 00:00');
  assert.ok((await frame()).heights.every((h) => h >= 0.25 * 170 - 1), 'idle bars');

  await page.click('#play');
  await playsEntry(page, 0, 1);
  await assertToneBars();
  assert.equal((await transport(page)).button, PLAYING);
  await until(page, () => /· 00:01 \//.test(document.querySelector('#mp3prog').textContent), undefined,
    'the line counts');
});
