// The player script's start-up, its address rewrite, its readouts and the audio
// graph it builds, in headless chromium against the real program.

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, textOf, setInputFiles } from './harness.mjs';
import { openPlayer, closeChecked, toneLibrary, toneMp3, until, slide, playsEntry, PLAYING } from './player-support.mjs';

const THEME_LIST = 'github-dark one-dark dracula monokai tokyo-night catppuccin-mocha nord solarized-dark ' +
  'gruvbox-dark github-light catppuccin-latte solarized-light flower toy hot-pink boy-blue muscle-car candy ' +
  'rainbow vintage-radio';

const run = useVelloran({ library: toneLibrary(4) }, { autoplayPolicy: 'no-user-gesture-required' });
let page;
// Also called at the end of each case of a table, so every page is checked.
const finishPage = () => closeChecked(page);
afterEach(finishPage);

const open = async (path) => (page = await openPlayer(run, path));

const themeState = () => page.evaluate(() => ({
  search: location.search,
  path: location.pathname,
  hash: location.hash,
  dataTheme: document.body.dataset.theme,
  selected: document.querySelector('#theme').value,
}));

test('the theme selector lists the theme names in order, each option without a value attribute', async () => {
  await open('/');
  const options = await page.$$eval('#theme option', (all) => all.map((o) => [o.textContent, o.hasAttribute('value')]));
  assert.deepEqual(options, THEME_LIST.split(' ').map((name) => [name, false]));
});

test('start-up takes the theme and demo from the address and keeps only them', async (t) => {
  const cases = [
    // start address, rewritten query, body's data-theme, selector value
    ['/?demo&theme=nord&skin=wood-01', '?theme=nord&demo', 'nord', 'nord'],
    ['/?demo=1&theme=dracula', '?theme=dracula&demo', 'dracula', 'dracula'],
    ['/', '?theme=github-light', 'github-light', 'github-light'],
    ['/?theme=', '?theme=github-light', 'github-light', 'github-light'],
    ['/?skin=wood-01&theme=toy&theme=nord#top', '?theme=toy', 'toy', 'toy'],
    // a name outside the list stays in the body and the address; the selector shows nothing
    ['/?theme=Nord', '?theme=Nord', 'Nord', ''],
    // the name is written back as it is, not percent-encoded
    ['/?theme=x%2Fy', '?theme=x/y', 'x/y', ''],
  ];
  for (const [start, search, dataTheme, selected] of cases) {
    await t.test(start, async () => {
      await open(start);
      assert.deepEqual(await themeState(), { search, path: '/', hash: '', dataTheme, selected });
      await finishPage();
    });
  }
});

test('the path stays when the address is rewritten', async () => {
  await open('/shelf/player?theme=candy&skin=wood-01');
  const state = await themeState();
  assert.equal(state.path, '/shelf/player');
  assert.equal(state.search, '?theme=candy');
});

test('choosing a theme writes the address and the body at once, and a reload keeps both', async (t) => {
  for (const [start, chosen, search, demo] of [
    ['/?theme=nord', 'dracula', '?theme=dracula', false],
    ['/?demo&theme=nord&skin=wood-01', 'toy', '?theme=toy&demo', true],
  ]) {
    await t.test(start, async () => {
      await open(start);
      const entries = await page.evaluate(() => history.length);
      await page.select('#theme', chosen);
      const expected = { search, path: '/', hash: '', dataTheme: chosen, selected: chosen };
      assert.deepEqual(await themeState(), expected);
      assert.equal(await page.evaluate(() => history.length), entries, 'no history entry is added');
      await page.reload();
      assert.deepEqual(await themeState(), expected);
      // demo mode comes back with the reload only when the first address had it
      if (demo) await until(page, () => document.querySelector('#mp3prog'), undefined, 'demo line after reload');
      else assert.equal(await page.evaluate(() => q.has('demo')), false);
      await finishPage();
    });
  }
});

test('each control has its one handler property; the fallback handler comes with the first entry started', async () => {
  await open('/');
  const handlers = () => page.evaluate(() => {
    const kind = (element, property) => typeof element[property];
    const all = (selector, property) => [...new Set([...document.querySelectorAll(selector)].map((e) => kind(e, property)))];
    return {
      theme: kind($('#theme'), 'onchange'),
      play: kind($('#play'), 'onclick'),
      file: kind($('#file'), 'onchange'),
      speed: kind($('#speed'), 'oninput'),
      bands: all('.eq input', 'oninput'),
      features: all('.fx', 'oninput'),
      entries: all('.playlist li', 'onclick'),
      binaural: kind($('#binBtn'), 'onclick'),
      pads: all('.pad', 'onclick'),
      error: kind(audio, 'onerror'),
    };
  });
  const bound = { theme: 'function', play: 'function', file: 'function', speed: 'function', bands: ['function'],
    features: ['function'], entries: ['function'], binaural: 'function', pads: ['object'] };
  assert.deepEqual(await handlers(), { ...bound, error: 'object' });
  await page.click('.playlist li:nth-child(2)');
  assert.deepEqual(await handlers(), { ...bound, error: 'function' });
});

test('the speed label shows two decimals and the speed holds for later tracks', async () => {
  await open('/');
  for (const [value, label] of [[0.5, '0.50×'], [1.25, '1.25×'], [2, '2.00×'], [1.5, '1.50×']]) {
    await slide(page, '#speed', value);
    assert.equal(await textOf(page, '#speedVal'), label);
    assert.equal(await page.evaluate(() => audio.playbackRate), value);
  }
  await page.click('.playlist li:nth-child(2)');
  await playsEntry(page, 1);
  await page.click('.playlist li:nth-child(3)');
  await playsEntry(page, 2);
  assert.equal(await page.evaluate(() => audio.playbackRate), 1.5);
});

test('a feature slider changes only its own label', async () => {
  await open('/');
  await slide(page, '.fx', 7, 2);
  const labels = await page.$$eval('.fx + .val', (all) => all.map((label) => label.textContent));
  assert.deepEqual(labels, ['30%', '45%', '7%', '75%']);
  // neither the sliders nor the pads start anything
  await page.click('.pad');
  assert.equal(await page.evaluate(() => [ctx, audio.src, playing].join()), ',,false');
});

const BANDS = [
  ['lowshelf', 31], ['peaking', 62], ['peaking', 125], ['peaking', 250], ['peaking', 500],
  ['peaking', 1000], ['peaking', 2000], ['peaking', 4000], ['peaking', 8000], ['highshelf', 16000],
];

test('the graph runs source, analyser, the ten bands in order, destination; bands set early apply; the gapless player joins with the first added file', async () => {
  await open('/');
  await slide(page, '.eq input', -12, 0);
  await slide(page, '.eq input', 5, 6);
  assert.equal(await page.evaluate(() => [ctx, window.eqNodes].join()), ',', 'no graph before anything plays');
  await page.click('#play');
  await playsEntry(page, 0);

  const links = await page.evaluate(() => graphLinks());
  const chain = [];
  let link = links.find((l) => l.fromNode.kind === 'MediaElementAudioSourceNode');
  chain.push(link.fromNode);
  for (; link; link = links.find((l) => l.from === link.to)) chain.push(link.toNode);
  const gains = BANDS.map((_, i) => (i === 0 ? -12 : i === 6 ? 5 : 0));
  assert.deepEqual(chain, [
    { kind: 'MediaElementAudioSourceNode' },
    { kind: 'AnalyserNode', fftSize: 256 },
    ...BANDS.map(([type, frequency], i) => ({ kind: 'BiquadFilterNode', type, frequency, gain: gains[i] })),
    { kind: 'AudioDestinationNode' },
  ]);
  // While only the built-in tracks have played, nothing else is connected.
  assert.equal(links.length, chain.length - 1, 'nothing else is connected');
  const defaults = await page.evaluate(() => [analyser.smoothingTimeConstant, analyser.minDecibels,
    analyser.maxDecibels, ...eqNodes.map((f) => f.Q.value), srcNode.mediaElement === audio]);
  assert.deepEqual(defaults, [0.8, -100, -30, ...BANDS.map(() => 1), true]);

  // The first added file brings the gapless player, which alone joins the
  // analyser beside the element: its worklet through its volume's gain.
  await setInputFiles(page, '#add-files', [{ name: 'added.mp3', buffer: toneMp3(700, 2) }]);
  await page.click('.playlist li.mine');
  await until(page, () => !window.velloran.sound.paused && window.velloran.sound.currentTime > 0.05, undefined,
    'the added file plays');
  const withAdded = await page.evaluate(() => graphLinks());
  const gapless = withAdded.filter((l) => l.fromNode.kind === 'AudioWorkletNode' ||
    (l.fromNode.kind === 'GainNode' && l.toNode.kind === 'AnalyserNode'));
  assert.deepEqual(gapless.map((l) => `${l.fromNode.kind} → ${l.toNode.kind}`).sort(),
    ['AudioWorkletNode → GainNode', 'GainNode → AnalyserNode']);
  assert.equal(withAdded.length, chain.length - 1 + gapless.length, 'nothing else is connected');
});

test('a band moved while playing changes its filter at once, and the graph is built only once', async () => {
  await open('/');
  await page.click('#play');
  await playsEntry(page, 0);
  await slide(page, '.eq input', -7, 9);
  await slide(page, '.eq input', 11, 3);
  assert.deepEqual(await page.evaluate(() => eqNodes.map((f) => f.gain.value)), [0, 0, 0, 11, 0, 0, 0, 0, 0, -7]);
  await page.evaluate(() => { window.built = { ctx, eqNodes, srcNode, links: graphLinks().length }; });
  await page.click('#play');
  await page.click('#play');
  await page.click('.playlist li:nth-child(2)');
  await playsEntry(page, 1);
  assert.equal(await page.evaluate(() => built.ctx === ctx && built.eqNodes === eqNodes &&
    built.srcNode === srcNode && built.links === graphLinks().length), true);
  assert.equal(await textOf(page, '#play'), PLAYING);
});
