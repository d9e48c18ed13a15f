// Accessibility: axe-core finds nothing on the page in any theme at a wide and a
// phone width with added files listed and the library view's grid, album page,
// menu and search results shown; the player works from the keyboard alone,
// in the page's own Tab order; the live region names the track that starts and a
// file that cannot be played; sliders say their value with its unit; with reduced
// motion asked for, nothing on the page moves by transition or animation. (The
// focus ring in every theme: focus.test.mjs.)

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import {
  useVelloran, newPage, blockMirror, themeNames, useTheme, setInputFiles, recordPageErrors, slide, chromiumOnly,
} from './harness.mjs';
import { toneLibrary, until, playsEntry, PLAYLIST } from './player-support.mjs';
import { SECONDS, ADDED, playerWithAdded, closeClean } from './a11y-support.mjs';
import { addOwnCollection } from './library-support.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const WIDTHS = [[1280, 900], [390, 844]];

const run = useVelloran({ library: toneLibrary(SECONDS) }, { autoplayPolicy: 'no-user-gesture-required' });
let themes;
before(async () => { themes = await themeNames(run); });

// axe-core's violations of the page as it stands: [{ rule, impact, targets }].
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE });
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, { resultTypes: ['violations'] });
    return violations.map((v) => ({ rule: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')) }));
  });
}

// The library view as the sweep looks at it, each state drawn in every theme:
// the albums grid, an album's page with the actions menu open over it, and search results.
const LIBRARY_STATES = {
  'albums grid': async () => {},
  'album page and menu': async (page) => {
    await page.$$eval('#album-grid .album-card', (cards) => cards.find((c) => c.textContent.startsWith('Harbour')).click());
    await until(page, () => document.querySelectorAll('#album-tracks .track-play').length === 3, undefined, 'the album page');
    await page.$eval('#album-tracks .track-more', (button) => button.click());
    await until(page, () => !document.querySelector('#library-menu').hidden, undefined, 'the menu');
  },
  'search results': async (page) => {
    await page.keyboard.press('Escape'); // the menu closes
    await page.click('#album-back');
    await page.click('#library-search');
    await page.keyboard.type('a');
    await until(page, () => !document.querySelector('#results-tracks').hidden, undefined, 'results');
  },
};

test('axe-core finds no violation in any theme, wide or narrow, with added files listed and the library view in use', async () => {
  const found = new Map(); // rule -> { impact, views, nodes, targets }
  let views = 0;
  for (const [width, height] of WIDTHS) {
    const page = await playerWithAdded(run, width, height);
    await addOwnCollection(page);
    for (const [state, reach] of Object.entries(LIBRARY_STATES)) {
      await reach(page);
      for (const theme of themes) {
        await useTheme(page, theme);
        views += 1;
        for (const { rule, impact, targets } of await axeViolations(page)) {
          const entry = found.get(rule) ?? { impact, views: [], nodes: 0, targets: new Set() };
          entry.views.push(`${theme}@${width} ${state}`);
          entry.nodes += targets.length;
          targets.forEach((t) => entry.targets.add(t));
          found.set(rule, entry);
        }
      }
    }
    await closeClean(page);
  }
  const report = [...found].map(([rule, { impact, views: seen, nodes, targets }]) =>
    `${rule} (${impact}): ${nodes} nodes in ${seen.length} of ${views} views (${seen.slice(0, 3).join(', ')}…); ` +
    `${[...targets].join(', ')}`);
  console.log(report.length ? `axe-core found:\n${report.join('\n')}` : 'axe-core found nothing');
  assert.deepEqual(report, []);
});

// Presses Tab (shift: Shift+Tab) until the focus is on an element matching
// selector; every step must move the focus on in the page's order.
async function tabTo(page, selector, { shift = false, most = 60 } = {}) {
  for (let step = 0; step < most; step += 1) {
    if (shift) await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    if (shift) await page.keyboard.up('Shift');
    const { matches, inOrder, at } = await page.evaluate((s, backwards) => {
      const el = document.activeElement;
      const previous = window.lastFocused;
      window.lastFocused = el;
      const following = previous && (previous.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
      return { matches: el.matches(s), inOrder: !previous || Boolean(following) !== backwards,
        at: el.id || el.className || el.tagName };
    }, selector, shift);
    assert.ok(inOrder, `Tab moved the focus against the page's order, to ${at}`);
    if (matches) return;
  }
  assert.fail(`${selector} not reached with ${most} presses of Tab`);
}

// Instead of opening the system's file chooser (which a headless browser cannot
// show), a click on a file input is recorded, and so is Chromium's file picker,
// which Add files opens where there is one (closed without a choice); the test
// then gives the input files.
function recordChooser() {
  HTMLInputElement.prototype.click = function () {
    if (this.type === 'file') window.chooserOpened = this.id;
  };
  if (window.showOpenFilePicker) {
    window.showOpenFilePicker = async () => {
      window.chooserOpened = 'add-files';
      throw new DOMException('closed', 'AbortError');
    };
  }
}

// A focused row keeps the arrow keys: they walk the list (the volume stayed put
// and the focus with it before), and its ✕ is no Tab stop of its own.
test('keys on the list: ↑/↓, Home and End walk the rows, Delete removes an added one, ✕ is no Tab stop', async () => {
  const page = await playerWithAdded(run, 1280, 900);
  const focused = () => page.evaluate(() => {
    const rows = [...document.querySelectorAll('.playlist li')];
    return { at: rows.indexOf(document.activeElement), tag: document.activeElement.tagName,
      volume: Math.round(audio.volume * 100), rows: rows.length };
  });
  const six = PLAYLIST.length;
  await page.focus('.playlist li');
  const start = await focused();
  assert.deepEqual(start, { at: 0, tag: 'LI', volume: start.volume, rows: six + 2 });
  const walk = [
    // [key, the row focused after it]
    ['ArrowDown', 1], ['ArrowUp', 0], ['ArrowUp', 0], ['End', six + 1], ['ArrowDown', six + 1],
    ['ArrowUp', six], ['Home', 0],
  ];
  for (const [key, at] of walk) {
    await page.keyboard.press(key);
    assert.deepEqual(await focused(), { ...start, at }, `after ${key}`);
  }
  await page.focus('.playlist li.mine');
  await page.keyboard.press('Tab');
  assert.deepEqual(await focused(), { ...start, at: six + 1 }, 'Tab from an added row passes its ✕ by');
  await page.focus('.playlist li.mine');
  await page.keyboard.press('Delete');
  assert.deepEqual(await focused(), { ...start, at: six, rows: six + 1 }, 'Delete removed the row; the next one has the focus');
  await page.focus('.playlist li');
  await page.keyboard.press('Delete');
  assert.equal((await focused()).rows, six + 1, 'a built-in row stays');
  await closeClean(page);
});

test('keyboard alone: play, seek, volume, add files and play an added row', async () => {
  const page = await newPage(run.browser);
  page.errors = await recordPageErrors(page);
  await page.evaluateOnNewDocument(recordChooser);
  await blockMirror(page);
  await page.goto(run.server.url('/'));
  await until(page, () => document.querySelector('#add-files-button'), undefined, 'the page is ready');

  await tabTo(page, '#play');
  await page.keyboard.press('Enter');
  await playsEntry(page, 0);
  await until(page, () => audio.duration > 0, undefined, 'the length is known');

  await tabTo(page, '#seek');
  await page.keyboard.press('End');
  await until(page, (first) => audio.ended || audio.currentTime > audio.duration - 2 ||
    !audio.src.endsWith(`/library/${first}`), PLAYLIST[0], 'End seeks to the end');

  await tabTo(page, '#volume');
  for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowDown');
  await until(page, () => audio.volume < 1 && audio.volume > 0.9, undefined, 'the volume is lowered a little');

  await tabTo(page, '#add-files-button');
  await page.keyboard.press('Enter');
  await until(page, () => window.chooserOpened === 'add-files', undefined, 'Enter opens the file chooser');
  await setInputFiles(page, '#add-files', ADDED);
  await until(page, (n) => document.querySelectorAll('.playlist li.mine').length === n, ADDED.length, 'files added');

  await tabTo(page, '.playlist li.mine', { shift: true });
  await page.keyboard.press('Enter');
  await until(page, (six) => document.querySelectorAll('.playlist li')[six + 1].classList.contains('on') &&
    !window.velloran.sound.paused && window.velloran.sound.currentTime > 0.05, PLAYLIST.length, 'the last added row plays');
  // The playing row, and only it, is the current one for a screen reader: the built-in row that played before is no more.
  assert.deepEqual(await page.$$eval('.playlist li', (rows) => rows.flatMap((li, i) => (li.hasAttribute('aria-current')
    ? [[i, li.getAttribute('aria-current')]] : []))), [[PLAYLIST.length + 1, 'true']]);
  await closeClean(page);
});

// Every text the live region is given, in order, from the page's first script on.
function recordAnnouncements() {
  window.announced = [];
  // Each batch of changes that reaches the region counts, even one that writes the same text again.
  new MutationObserver((changes) => {
    const region = document.querySelector('#announcer');
    if (region && region.textContent && changes.some((c) => region.contains(c.target))) {
      window.announced.push(region.textContent);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

test('the live region names the track that starts, once, and the files that cannot be played', async () => {
  const page = await playerWithAdded(run, 1280, 900, recordAnnouncements);
  assert.deepEqual(await page.$eval('#announcer', (el) => [el.closest('.panel') === document.querySelector('.panel'),
    el.getAttribute('role'), el.getAttribute('aria-live'), el.getAttribute('aria-atomic'), el.className]),
  [true, 'status', 'polite', 'true', 'visually-hidden']);
  await page.click('.playlist li:nth-child(2)');
  await playsEntry(page, 1);
  // A pause and a resume, a seek (which in Chromium loads a copy of the same
  // track), and the same track again under repeat one are no new start.
  await page.click('#play');
  await page.click('#play');
  await page.click('#repeat');
  await page.click('#repeat');
  await until(page, () => audio.duration > 0, undefined, 'the length is known');
  await slide(page, '#seek', SECONDS - 2);
  await until(page, () => audio.currentTime > audio.duration - 2.5, undefined, 'sought near the end');
  await until(page, () => audio.currentTime > 0.2 && audio.currentTime < 3 && !audio.paused, undefined,
    'repeat one plays it again');
  // The tagged file: its title and artist from its tags.
  await page.click('.playlist li.mine:nth-last-child(2)');
  await until(page, () => window.announced.at(-1).startsWith('Playing Morning'), undefined, 'the added row is announced');
  await setInputFiles(page, '#add-files', [{ name: 'broken.mp3', buffer: Buffer.from('not a sound at all') }]);
  await until(page, () => document.querySelector('.playlist li.bad'), undefined, 'the broken file is struck out');
  await setInputFiles(page, '#file', [{ name: 'noise.mp3', buffer: Buffer.from('not a sound either') }]);
  await until(page, () => window.announced.at(-1).endsWith('noise.mp3'), undefined, 'the chosen file fails');
  assert.deepEqual(await page.evaluate(() => window.announced), ['Playing Page Turner — Library Avenue',
    'Playing Morning Walk — The Quiet Band', 'Cannot be played: broken', 'Cannot be played: noise.mp3']);
  await closeClean(page);
});

// [selector, index among its matches, what is said]
const said = (page, cases) => Promise.all(cases.map(async ([selector, index]) =>
  [selector, index, await page.$$eval(selector, (els, i) => els[i].getAttribute('aria-valuetext'), index)]));

test('sliders say their value with its unit, at start, as they move and after a reload', async () => {
  const page = await playerWithAdded(run, 1280, 900);
  const AT_START = [
    ['.eq input', 3, '0 dB'], ['#speed', 0, '1.00×'], ['.fx', 0, '30 %'], ['#volume', 0, '100 %'],
    ['#carrier', 0, '200 Hz'], ['#beat', 0, '10 Hz'], ['#seek', 0, '00:00 of 00:00'],
  ];
  assert.deepEqual(await said(page, AT_START), AT_START);
  await page.click('.playlist li:nth-child(1)');
  await playsEntry(page, 0);
  await until(page, () => audio.duration > 0, undefined, 'the length is known');
  await page.click('#play'); // paused, so that the position stays where it is sought
  // [selector, index, value set, what is said]
  const MOVED = [
    ['.eq input', 0, -3, '\u22123 dB'],
    ['.eq input', 9, 4, '+4 dB'],
    ['#speed', 0, 1.25, '1.25\u00d7'],
    ['.fx', 0, 45, '45 %'],
    ['#beat', 0, 7, '7 Hz'],
    ['#seek', 0, 12, '00:12 of 00:20'],
  ];
  for (const [selector, index, value] of MOVED) await slide(page, selector, value, index);
  await until(page, () => Math.abs(audio.currentTime - 12) < 0.5, undefined, 'sought to 12 s');
  // The volume moves by the page's own keys, which set it without an input
  // event; Flat sets the bands back with events of the page's own.
  await page.$eval('#volume', (el) => el.blur());
  await page.keyboard.press('ArrowDown');
  await page.click('#eq-flat');
  // The bands (the first two cases) are flat again; the rest keep their texts.
  const AFTER = [...MOVED.map(([selector, index, , text]) => [selector, index, text]).slice(2),
    ['#volume', 0, '95 %'], ['.eq input', 0, '0 dB'], ['.eq input', 9, '0 dB']];
  assert.deepEqual(await said(page, AFTER), AFTER);
  // Remembered values come back with their texts; the others start from the markup's.
  await page.reload();
  await until(page, () => document.querySelector('#add-files-button'), undefined, 'the page is ready');
  const RELOADED = [['#speed', 0, '1.25×'], ['#volume', 0, '95 %'], ['.fx', 0, '30 %'], ['#beat', 0, '10 Hz']];
  assert.deepEqual(await said(page, RELOADED), RELOADED);
  await closeClean(page);
});

test('with reduced motion asked for, nothing on the page has a transition or animation that lasts',
  chromiumOnly('emulated media features'), async () => {
    const page = await playerWithAdded(run, 1280, 900);
    await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
    // Any element with a transition or an animation of its own, as later rules may give one.
    await page.evaluate(() => {
      const probe = document.createElement('style');
      probe.textContent = '.playlist li, button, #skin-picker { transition: opacity 400ms, color 1s; }' +
        ' #play { animation: 2s infinite alternate probe-pulse; } @keyframes probe-pulse { to { opacity: .5; } }';
      document.head.append(probe);
    });
    const moving = await page.evaluate(() => [...document.querySelectorAll('body *')].flatMap((el) => {
      const style = getComputedStyle(el);
      const longest = (list) => Math.max(...list.split(',').map((d) => parseFloat(d) * (d.trim().endsWith('ms') ? 1 : 1000)));
      const lasts = longest(style.transitionDuration) > 1 ||
        (style.animationName !== 'none' && longest(style.animationDuration) * Number(style.animationIterationCount.replace('infinite', '1e9')) > 1);
      return lasts ? [el.id || el.className || el.tagName] : [];
    }));
    assert.deepEqual(moving, []);
    await closeClean(page);
  });
