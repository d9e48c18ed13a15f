// Keyboard focus shows in every theme: the ring around each kind of control, on
// each kind of ground, stands out from what was there before it had the focus.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, themeNames, useTheme, screenshotPixels, contrast } from './harness.mjs';
import { toneLibrary } from './player-support.mjs';
import { SECONDS, playerWithAdded, closeClean } from './a11y-support.mjs';

const run = useVelloran({ library: toneLibrary(SECONDS) });
let themes;
before(async () => { themes = await themeNames(run); });

// A control of each kind on each kind of ground. The theme paints the grounds of the
// first three (the play button's gradient, a playlist row inside its scrolling list,
// the footer's band), so they are looked at in every theme; the others' rings fall on
// the photo's veil or the skin picker's own box, alike in every theme but for the
// controls' own borders, so every fourth theme is enough for them (and keeps the
// file within the runner's time in Firefox, where each shot takes about 0.3 s).
const FOCUSED = [
  ['#play', 1], ['.playlist li', 1], ['footer a', 1],
  ['.eq input', 4], ['#filter', 4], ['#skin-select', 4],
];
const RING = 8; // px around the control where a ring drawn outside it is looked for

// Gives selector the focus from the keyboard: Tab from the control before it
// (Shift+Tab from the one after it, for the first).
async function focusWithTab(page, selector) {
  const first = await page.evaluate((s) => {
    const all = [...document.querySelectorAll('a[href], button, input, select, [tabindex]')]
      .filter((e) => !e.hidden && !e.disabled && e.tabIndex >= 0 && e.getClientRects().length);
    const at = all.indexOf(document.querySelector(s));
    all[at > 0 ? at - 1 : at + 1].focus();
    return at === 0;
  }, selector);
  if (first) await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  if (first) await page.keyboard.up('Shift');
  assert.ok(await page.$eval(selector, (el) => el === document.activeElement), `Tab reaches ${selector}`);
}

test('focus shows in every theme: a ring of 2 px or more around each kind of control, 3:1 against what was there', async () => {
  const page = await playerWithAdded(run, 1280, 900);
  const weak = [];
  for (const [t, theme] of themes.entries()) {
    await useTheme(page, theme);
    for (const [selector, every] of FOCUSED) {
      if (t % every) continue;
      // Where the control stands in this theme (some themes' borders and fonts move it),
      // in the document's coordinates, as the screenshot takes them.
      const { clip, perimeter } = await page.$eval(selector, (el, ring) => {
        const box = el.getBoundingClientRect();
        return { perimeter: 2 * (box.width + box.height), clip: { x: Math.floor(box.x + scrollX) - ring,
          y: Math.floor(box.y + scrollY) - ring, width: Math.ceil(box.width) + 2 * ring, height: Math.ceil(box.height) + 2 * ring } };
      }, RING);
      const before = await screenshotPixels(page, clip);
      await focusWithTab(page, selector);
      const after = await screenshotPixels(page, clip);
      await page.$eval(selector, (el) => el.blur());
      // WCAG's focus appearance: the pixels that changed by 3:1 or more cover at least
      // a 2 px thick line around the control.
      const changed = before.filter((pixel, at) => contrast(pixel, after[at]) >= 3).length;
      const needed = Math.round(2 * perimeter);
      if (changed < needed) weak.push(`${theme} ${selector}: ${changed} px changed, ${needed} needed`);
    }
  }
  await closeClean(page);
  assert.deepEqual(weak, [], 'a focus ring that does not stand out');
});
