// Accessibility: axe-core finds nothing on the page in any theme at a wide and a
// phone width with added files listed; the player works from the keyboard alone,
// in the page's own Tab order; with reduced motion asked for, nothing on the page
// moves by transition or animation. (The focus ring in every theme: focus.test.mjs.)

import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { useVelloran, newPage, blockMirror, themeNames, useTheme, setInputFiles, recordPageErrors, chromiumOnly } from './harness.mjs';
import { toneLibrary, until, playsEntry, PLAYLIST } from './player-support.mjs';
import { SECONDS, ADDED, playerWithAdded, closeClean } from './a11y-support.mjs';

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

test('axe-core finds no violation in any theme, wide or narrow, with added files listed', async () => {
  const found = new Map(); // rule -> { impact, views, nodes, targets }
  for (const [width, height] of WIDTHS) {
    const page = await playerWithAdded(run, width, height);
    for (const theme of themes) {
      await useTheme(page, theme);
      for (const { rule, impact, targets } of await axeViolations(page)) {
        const entry = found.get(rule) ?? { impact, views: [], nodes: 0, targets: new Set() };
        entry.views.push(`${theme}@${width}`);
        entry.nodes += targets.length;
        targets.forEach((t) => entry.targets.add(t));
        found.set(rule, entry);
      }
    }
    await closeClean(page);
  }
  const report = [...found].map(([rule, { impact, views, nodes, targets }]) =>
    `${rule} (${impact}): ${nodes} nodes in ${views.length} of ${themes.length * WIDTHS.length} views; ` +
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
// show), a click on a file input is recorded; the test then gives it files.
function recordChooser() {
  HTMLInputElement.prototype.click = function () {
    if (this.type === 'file') window.chooserOpened = this.id;
  };
}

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
