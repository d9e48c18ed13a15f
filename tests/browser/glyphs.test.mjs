// The transport's step and pause glyphs are drawn as text in their button's
// colour, not as colour emoji, in every theme.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, skinnedPage, themeNames, useTheme, closePage, screenshotPixels } from './harness.mjs';

const run = useVelloran();
let themes;
before(async () => { themes = await themeNames(run); });

test('the step, play and pause glyphs are drawn as text in the button\'s colour in every theme', async () => {
  const page = await skinnedPage(run, 1280, 900);
  // The transport's three glyphs, drawn in the given colour: for each its pixels
  // inside its button.
  const drawn = async (colour) => {
    const { clip, boxes } = await page.evaluate((c) => {
      const buttons = [...document.querySelectorAll('.transport .btn, #play')];
      buttons.forEach((button) => button.style.setProperty('color', c, 'important'));
      const inner = buttons.map((button) => {
        const box = button.getBoundingClientRect();
        return {
          left: Math.ceil(box.left) + 4, top: Math.ceil(box.top) + 4, right: Math.floor(box.right) - 4, bottom: Math.floor(box.bottom) - 4,
        };
      });
      const x = Math.min(...inner.map((b) => b.left));
      const y = Math.min(...inner.map((b) => b.top));
      const width = Math.max(...inner.map((b) => b.right)) - x;
      const height = Math.max(...inner.map((b) => b.bottom)) - y;
      return { clip: { x, y, width, height }, boxes: inner };
    }, colour);
    const pixels = await screenshotPixels(page, clip);
    return boxes.map((box) => pixels.filter((_, i) => {
      const column = clip.x + (i % clip.width);
      const row = clip.y + Math.floor(i / clip.width);
      return column >= box.left && column < box.right && row >= box.top && row < box.bottom;
    }));
  };
  // A colour emoji keeps its own colours; a text glyph drawn in pure red shows red pixels.
  const red = (pixel) => pixel[0] >= 215 && pixel[1] <= 40 && pixel[2] <= 40;
  const faults = [];
  await page.$eval('#play', (el) => { el.textContent = '⏸'; });
  for (const theme of themes) {
    await useTheme(page, theme);
    // In document order: ⏮, ⏸ (the play button while playing), ⏭.
    const pixels = await drawn('rgb(255, 0, 0)');
    ['⏮', '⏸', '⏭'].forEach((glyph, i) => {
      if (!pixels[i].some(red)) faults.push(`${theme} ${glyph} does not take the button's colour`);
    });
  }
  assert.deepEqual(faults, []);
  await closePage(page);
});

