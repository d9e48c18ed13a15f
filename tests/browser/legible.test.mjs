// Glyphs and text that read in every theme: the play glyph, the footer's text
// and links, a hovered row and a pressed pad, measured against the pixels drawn
// behind them. (The step and pause glyphs as text: glyphs.test.mjs.)
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, skinnedPage, themeNames, useTheme, closePage, screenshotPixels, contrast } from './harness.mjs';

const run = useVelloran();
let themes;
before(async () => { themes = await themeNames(run); });

// For each selector, the lowest contrast between its element's computed text
// colour and the pixels drawn behind its first text, sampled in one screenshot
// with those texts made transparent.
async function lowestContrasts(page, selectors) {
  const { clip, samples } = await page.evaluate((list) => {
    const found = list.map((selector) => {
      const el = document.querySelector(selector);
      const text = [...el.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.data.trim());
      const range = document.createRange();
      range.selectNodeContents(text);
      const { left, top, right, bottom } = range.getBoundingClientRect();
      const box = { left: Math.ceil(left), top: Math.ceil(top), right: Math.floor(right), bottom: Math.floor(bottom) };
      return { el, colour: getComputedStyle(el).color, box };
    });
    for (const { el } of found) el.style.setProperty('color', 'transparent', 'important');
    const x = Math.min(...found.map((f) => f.box.left));
    const y = Math.min(...found.map((f) => f.box.top));
    const width = Math.max(...found.map((f) => f.box.right)) - x;
    const height = Math.max(...found.map((f) => f.box.bottom)) - y;
    return { clip: { x, y, width, height }, samples: found.map(({ colour, box }) => ({ colour, box })) };
  }, selectors);
  const pixels = await screenshotPixels(page, clip);
  await page.evaluate((list) => {
    for (const selector of list) document.querySelector(selector).style.removeProperty('color');
  }, selectors);
  return samples.map(({ colour, box }) => {
    const rgb = colour.match(/[\d.]+/g).slice(0, 3).map(Number);
    let lowest = Infinity;
    for (let row = box.top - clip.y; row < box.bottom - clip.y; row += 1) {
      for (let column = box.left - clip.x; column < box.right - clip.x; column += 1) {
        lowest = Math.min(lowest, contrast(rgb, pixels[row * clip.width + column]));
      }
    }
    return lowest;
  });
}

// Holds the mouse button down on the first pad.
async function pressPad(page) {
  const box = await page.$eval('.pad', (pad) => pad.getBoundingClientRect().toJSON());
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
}

test('the play glyph, the footer text and links, a hovered row and a pressed pad read in every theme', async () => {
  // A window as tall as the page, so every sample is in view without scrolling.
  const probe = await skinnedPage(run, 1280, 900);
  const height = await probe.evaluate(() => document.documentElement.scrollHeight);
  await closePage(probe);
  const page = await skinnedPage(run, 1280, height);
  // [what, selector, lowest contrast allowed], in groups sampled together; the
  // group's set-up runs first, its tear-down after.
  const GROUPS = [
    // The pause glyph takes the same colour on the same button.
    [() => {}, [['play glyph', '#play', 3]]],
    [() => {}, [['footer text', 'footer', 4.5],
      ['first footer link', 'footer a:nth-of-type(1)', 4.5], ['second footer link', 'footer a:nth-of-type(2)', 4.5]]],
    [() => page.hover('.playlist li:nth-child(3)'), [['hovered row', '.playlist li:nth-child(3)', 4.5]]],
    [() => pressPad(page), [['pressed pad', '.pad', 4.5]], () => page.mouse.up()],
  ];
  const low = [];
  for (const theme of themes) {
    await useTheme(page, theme);
    for (const [setUp, samples, tearDown] of GROUPS) {
      await setUp();
      const found = await lowestContrasts(page, samples.map(([, selector]) => selector));
      await tearDown?.();
      samples.forEach(([what, , least], i) => {
        if (found[i] < least) low.push(`${theme} ${what}: ${found[i].toFixed(2)}`);
      });
    }
  }
  assert.deepEqual(low, []);
  await closePage(page);
});
