// The transport's step and pause glyphs are drawn as text in their button's
// colour, not as colour emoji, in every theme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startVelloran, launchBrowser, newPage, closePage, blockMirror, screenshotPixels } from './harness.mjs';

let server;
let browser;
let themes;
before(async () => {
  server = await startVelloran();
  browser = await launchBrowser();
  const page = await openPage(1280, 900);
  themes = await page.$$eval('#theme option', (options) => options.map((o) => o.value));
  assert.equal(themes.length, 20);
  await closePage(page);
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openPage(width, height) {
  const page = await newPage(browser, { viewport: { width, height } });
  await blockMirror(page);
  await page.goto(server.url('/'));
  await page.waitForFunction(() => document.body.getAttribute('data-skin') === 'granite-02');
  return page;
}

// Switches the theme as the chooser does, with nothing hovered.
async function useTheme(page, name) {
  await page.mouse.move(0, 0);
  await page.evaluate((value) => { document.body.dataset.theme = value; }, name);
}

test('the step, play and pause glyphs are drawn as text in the button\'s colour in every theme', async () => {
  const page = await openPage(1280, 900);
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

