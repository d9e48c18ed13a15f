// Keyboard focus shows in every theme: the ring around each kind of control, on
// each kind of ground, stands out from what was there before it had the focus.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, themeNames, useTheme, screenshotPixels } from './harness.mjs';
import { toneLibrary } from './player-support.mjs';
import { SECONDS, playerWithAdded, closeClean } from './a11y-support.mjs';

const run = useVelloran({ library: toneLibrary(SECONDS) });
let themes;
before(async () => { themes = await themeNames(run); });

// WCAG contrast of two [r, g, b] colours.
function contrast(one, two) {
  const luminance = (rgb) => rgb.map((c) => c / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
    .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
  const [a, b] = [luminance(one), luminance(two)];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

// A control of each kind on each kind of ground: the play button's own gradient, an
// upright slider, a playlist row in its scrolling list, the field under the playlist,
// the footer's light or dark band and the skin picker's select.
const FOCUSED = ['#play', '.eq input', '.playlist li', '#filter', 'footer a', '#skin-select'];
const RING = 8; // px around the control where a ring drawn outside it is looked for

// The pixels of several parts of the whole page, from one screenshot, each as
// [r, g, b] triples row by row; clips are in the document's coordinates.
async function clipsPixels(page, clips) {
  const png = await page.screenshot({ fullPage: true, encoding: 'base64' });
  const parts = await page.evaluate(async (base64, list) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    return list.map(({ x, y, width, height }) => {
      const bytes = context.getImageData(x, y, width, height).data;
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    });
  }, png, clips);
  return parts.map((rgba) => {
    const data = Buffer.from(rgba, 'base64');
    const pixels = [];
    for (let i = 0; i < data.length; i += 4) pixels.push([data[i], data[i + 1], data[i + 2]]);
    return pixels;
  });
}

// Gives selector the focus from the keyboard: Tab from the control before it
// (Shift+Tab from the one after it, for the first).
async function focusWithTab(page, selector) {
  const first = await page.evaluate((s) => {
    const all = [...document.querySelectorAll('a[href], button, input, select, [tabindex]')]
      .filter((e) => !e.hidden && e.tabIndex >= 0 && e.getClientRects().length);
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
  // A window as tall as the page, so that the whole-page shot neither resizes it nor drops a
  // scroll bar, and the controls stay where the shots of each one take them.
  await page.setViewport({ width: 1280, height: await page.evaluate(() => document.documentElement.scrollHeight) });
  const weak = [];
  for (const theme of themes) {
    await useTheme(page, theme);
    // Where the controls stand in this theme (some themes' borders and fonts move them).
    const boxes = await page.evaluate((list, ring) => list.map((selector) => {
      const box = document.querySelector(selector).getBoundingClientRect();
      return { perimeter: 2 * (box.width + box.height), clip: { x: Math.floor(box.x + scrollX) - ring,
        y: Math.floor(box.y + scrollY) - ring, width: Math.ceil(box.width) + 2 * ring, height: Math.ceil(box.height) + 2 * ring } };
    }), FOCUSED, RING);
    const before = await clipsPixels(page, boxes.map((b) => b.clip));
    for (const [i, selector] of FOCUSED.entries()) {
      await focusWithTab(page, selector);
      const after = await screenshotPixels(page, boxes[i].clip);
      await page.$eval(selector, (el) => el.blur());
      // WCAG's focus appearance: the pixels that changed by 3:1 or more cover at least
      // a 2 px thick line around the control.
      const changed = before[i].filter((pixel, at) => contrast(pixel, after[at]) >= 3).length;
      const needed = Math.round(2 * boxes[i].perimeter);
      if (changed < needed) weak.push(`${theme} ${selector}: ${changed} px changed, ${needed} needed`);
    }
  }
  await closeClean(page);
  assert.deepEqual(weak, [], 'a focus ring that does not stand out');
});
