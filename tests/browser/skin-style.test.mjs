// What the skin stylesheet forces over the theme and base rules, and what it
// leaves to the theme: computed styles under a few themes, the layout of the
// framed column and the picker, the page before the first probe settles, and a
// screenshot of the start-up defaults.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  useVelloran, newPage, closePage, attributeOf, routeRequests, saveScreenshot, screenshotsDir, IN_FIREFOX, VIEWPORT,
} from './harness.mjs';

const FORCED_TEXT = 'rgb(244, 247, 251)';
const CURRENT_ROW_TEXT = 'rgb(23, 32, 43)';
// The themes whose --panel2, behind the current row, is light enough for its dark text.
const LIGHT_ROW_THEMES = new Set(['github-light', 'catppuccin-latte', 'solarized-light', 'flower', 'toy',
  'hot-pink', 'boy-blue', 'candy', 'rainbow']);
const FRAME = '3px solid rgba(255, 255, 255, 0.38)';
const DARK_PANEL = 'rgba(10, 12, 16, 0.6)';

const run = useVelloran();

async function openPage(path, options) {
  const page = await newPage(run.browser, options);
  await page.goto(run.server.url(path));
  await page.waitForFunction(() => document.body.getAttribute('data-skin') === 'granite-02');
  return page;
}

// The computed value of a property for every element a selector matches.
function styleOf(page, selector, property) {
  return page.$$eval(selector, (elements, name) => elements.map((element) => getComputedStyle(element)[name]), property);
}

// A theme colour as the browser computes it, from an element outside header and main.
function themeColour(page, property) {
  return page.evaluate((name) => {
    const swatch = document.createElement('i');
    swatch.style.color = `var(${name})`;
    document.body.insertBefore(swatch, document.querySelector('footer'));
    const colour = getComputedStyle(swatch).color;
    swatch.remove();
    return colour;
  }, property);
}

// To a hundredth of a pixel: Firefox lays out in sixtieths of a pixel and reports
// them as single-precision numbers (1268.0000305 for 1268).
function rectOf(page, selector) {
  return page.$eval(selector, (element) => {
    const { left, right, top, bottom, width } = element.getBoundingClientRect();
    const near = (value) => Math.round(value * 100) / 100;
    return { left: near(left), right: near(right), top: near(top), bottom: near(bottom), width: near(width) };
  });
}

describe('under each theme', () => {
  // Light, dark, and two themes whose decorations touch what the layer forces.
  for (const theme of ['github-light', 'dracula', 'toy', 'vintage-radio']) {
    test(theme, async () => {
      const page = await openPage(`/?theme=${theme}`);
      assert.equal(await attributeOf(page, 'body', 'data-theme'), theme);

      assert.deepEqual(await styleOf(page, 'body', 'backgroundColor'), ['rgb(16, 18, 22)']);
      assert.deepEqual(await styleOf(page, 'body', 'backgroundImage'), ['none']);
      assert.deepEqual(await styleOf(page, 'body', 'padding'), ['20px 16px 76px']);
      for (const selector of ['section', '.eq', '.playlist']) {
        assert.deepEqual(new Set(await styleOf(page, selector, 'backgroundColor')), new Set([DARK_PANEL]), selector);
        assert.deepEqual(new Set(await styleOf(page, selector, 'backgroundImage')), new Set(['none']), selector);
      }

      // Every text inside the header and the sections, the current row apart.
      const texts = 'header h1, header h1 small, header label, section h2, #track, .transport label, #speedVal,'
        + ' .row span, .row label, .eq label, .feat label, .val, .playlist li:not(.on)';
      assert.deepEqual(new Set(await styleOf(page, texts, 'color')), new Set([FORCED_TEXT]));
      const rowText = LIGHT_ROW_THEMES.has(theme) ? CURRENT_ROW_TEXT : FORCED_TEXT;
      assert.deepEqual(await styleOf(page, 'main li.on, main li.on *', 'color'), [rowText]);
      assert.deepEqual(await styleOf(page, 'main li.on', 'textShadow'), ['none']);

      // The controls and the footer keep the theme's colours.
      const txt = theme === 'vintage-radio' ? 'rgb(59, 36, 21)' : await themeColour(page, '--txt');
      assert.notEqual(txt, FORCED_TEXT);
      assert.deepEqual(new Set(await styleOf(page, '#theme, .btn, .pad, #file', 'color')), new Set([txt]));
      // The play glyph is white on the light themes' dark accents, and the page colour on the
      // dark themes' light ones.
      const glyph = LIGHT_ROW_THEMES.has(theme) ? 'rgb(255, 255, 255)' : await themeColour(page, '--bg');
      assert.deepEqual(await styleOf(page, '#play', 'color'), [glyph]);
      assert.deepEqual(await styleOf(page, 'footer', 'color'), [await themeColour(page, '--mut')]);

      // The picker's select keeps its own look over the theme's select rules.
      const pickerSelect = await page.$eval('#skin-select', (select) => {
        const style = getComputedStyle(select);
        return [style.backgroundColor, style.backgroundImage, style.color, style.border, style.borderRadius];
      });
      assert.deepEqual(pickerSelect, ['rgb(22, 27, 34)', 'none', 'rgb(255, 255, 255)', '1px solid rgb(85, 85, 85)', '6px']);
      await closePage(page);
    });
  }

  // The current row must stay readable whatever the theme: its text against its
  // own background laid over the dark section panel (WCAG contrast of 4.5 or more).
  test('the current row is readable under every theme and an unknown name', async () => {
    const page = await openPage('/');
    const themes = [...await page.$$eval('#theme option', (options) => options.map((o) => o.value)), 'no-such'];
    assert.equal(themes.length, 21);
    const low = [];
    for (const theme of themes) {
      const contrast = await page.evaluate((name) => {
        document.body.setAttribute('data-theme', name);
        const row = document.querySelector('main li.on') || document.querySelector('.playlist li');
        row.classList.add('on');
        const channels = (colour) => colour.match(/[\d.]+/g).map(Number);
        const [r, g, b, a = 1] = channels(getComputedStyle(row).backgroundColor);
        const under = [10, 12, 16];  // the veiled photo under the section panel, at its darkest
        const background = [r, g, b].map((c, i) => c * a + under[i] * (1 - a));
        const luminance = (rgb) => rgb.map((c) => c / 255)
          .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
          .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
        const text = luminance(channels(getComputedStyle(row).color).slice(0, 3));
        const back = luminance(background);
        return (Math.max(text, back) + 0.05) / (Math.min(text, back) + 0.05);
      }, theme);
      if (contrast < 4.5) low.push(`${theme}: ${contrast.toFixed(2)}`);
    }
    assert.deepEqual(low, []);
    await closePage(page);
  });

  // The normal declarations give way to a theme rule of higher specificity.
  test('the shadows give way to the theme', async () => {
    const page = await openPage('/?theme=vintage-radio');
    const [h1Shadow] = await styleOf(page, 'h1', 'textShadow');
    const [smallShadow] = await styleOf(page, 'h1 small', 'textShadow');
    const [headerShadow] = await styleOf(page, 'header', 'boxShadow');
    const [mainShadow] = await styleOf(page, 'main', 'boxShadow');
    assert.match(h1Shadow, /rgba\(255, 220, 160, 0\.35\)/);
    assert.equal(smallShadow, 'rgba(0, 0, 0, 0.8) 0px 1px 3px');
    assert.match(headerShadow, /inset/);
    assert.equal(mainShadow, 'rgba(0, 0, 0, 0.65) 0px 18px 50px 0px');
    await closePage(page);
  });
});

// A rival stylesheet before the skin rules, each selector raised by an id's
// weight: the important declarations still win, the normal ones give way.
describe('over rules of any specificity', () => {
  const RED = 'rgb(255, 0, 0)';
  const rows = [
    // selector, rival declaration, computed property, expected value, who wins
    ['body', 'background-color: red', 'backgroundColor', 'rgb(16, 18, 22)', 'skin'],
    ['body', 'background-image: linear-gradient(red,red)', 'backgroundImage', 'none', 'skin'],
    ['body', 'padding: 1px', 'padding', '20px 16px 76px', 'skin'],
    ['header', 'max-width: 500px', 'maxWidth', '1180px', 'skin'],
    ['main', 'margin: 7px', 'marginLeft', '34px', 'skin'], // centred in the body's 1248px
    ['header', 'background-size: auto', 'backgroundSize', 'cover, cover', 'skin'],
    ['header', 'border-top: 9px dotted red', 'borderTop', FRAME, 'skin'],
    ['header', 'border-radius: 1px', 'borderRadius', '24px 24px 0px 0px', 'skin'],
    ['main', 'border-left: 9px dotted red', 'borderLeft', FRAME, 'skin'],
    ['main', 'border-bottom: 9px dotted red', 'borderBottom', FRAME, 'skin'],
    ['main', 'box-shadow: none', 'boxShadow', 'none', 'rival'],
    ['.panel', 'background-color: red', 'backgroundColor', DARK_PANEL, 'skin'],
    ['.playlist', 'background-image: linear-gradient(red,red)', 'backgroundImage', 'none', 'skin'],
    ['footer', 'max-width: 300px', 'maxWidth', '300px', 'rival'],
    ['footer', 'text-align: left', 'textAlign', 'left', 'rival'],
    ['main', 'color: red', 'color', FORCED_TEXT, 'skin'],
    ['section h2', 'color: red', 'color', FORCED_TEXT, 'skin'],
    ['h1 small', 'text-shadow: none', 'textShadow', 'none', 'rival'],
    ['li.on', 'color: red', 'color', CURRENT_ROW_TEXT, 'skin'],
    ['li.on', 'text-shadow: 1px 1px red', 'textShadow', `${RED} 1px 1px 0px`, 'rival'],
    ['#skin-picker', 'position: static', 'position', 'static', 'rival'],
    ['#skin-picker select', 'max-width: 50px', 'maxWidth', '50px', 'rival'],
  ];

  test('important declarations hold, normal ones yield', async () => {
    const page = await openPage('/');
    const rival = rows.map(([selector, declaration]) => `:is(#rival, html) ${selector} { ${declaration} }`).join('\n');
    const seen = await page.evaluate(({ css, checks }) => {
      const sheet = document.createElement('style');
      sheet.textContent = css;
      document.head.insertBefore(sheet, document.getElementById('mp3-skin-css'));
      return checks.map(([selector, property]) => getComputedStyle(document.querySelector(selector))[property]);
    }, { css: rival, checks: rows.map(([selector, , property]) => [selector, property]) });
    assert.deepEqual(
      rows.map(([selector, declaration, , , wins], i) => `${selector} { ${declaration} } -> ${wins}: ${seen[i]}`),
      rows.map(([selector, declaration, , value, wins]) => `${selector} { ${declaration} } -> ${wins}: ${value}`));
    await closePage(page);
  });
});

describe('layout with the defaults', () => {
  test('header and main form one framed, centred column of at most 1180px', async () => {
    const page = await openPage('/');
    const header = await rectOf(page, 'header');
    const main = await rectOf(page, 'main');
    const side = (VIEWPORT.width - 1180) / 2;
    assert.deepEqual([header.left, header.width, main.left, main.width], [side, 1180, side, 1180]);
    assert.equal(main.top, header.bottom);

    const frame = await page.evaluate(() => {
      const pick = (selector, names) => {
        const style = getComputedStyle(document.querySelector(selector));
        return Object.fromEntries(names.map((name) => [name, style[name]]));
      };
      return {
        header: pick('header', ['borderTop', 'borderLeft', 'borderRight', 'borderRadius', 'backgroundSize',
          'backgroundPosition', 'backgroundImage']),
        main: pick('main', ['borderBottom', 'borderLeft', 'borderRight', 'borderTopWidth', 'borderRadius',
          'backgroundImage']),
        footer: pick('footer', ['maxWidth', 'marginTop', 'textAlign']),
      };
    });
    // One centred position for both layers: Firefox gives the value as set, once.
    const centred = IN_FIREFOX ? '50% 50%' : '50% 50%, 50% 50%';
    const veiledPhoto = `linear-gradient(rgba(8, 10, 14, 0.52), rgba(8, 10, 14, 0.64)), url("${run.server.url('/skins/granite-02.jpg')}")`;
    assert.deepEqual(frame, {
      header: { borderTop: FRAME, borderLeft: FRAME, borderRight: FRAME, borderRadius: '24px 24px 0px 0px',
        backgroundSize: 'cover, cover', backgroundPosition: centred, backgroundImage: veiledPhoto },
      main: { borderBottom: FRAME, borderLeft: FRAME, borderRight: FRAME, borderTopWidth: '0px',
        borderRadius: '0px 0px 24px 24px', backgroundImage: veiledPhoto },
      footer: { maxWidth: '1180px', marginTop: '10px', textAlign: 'center' },
    });
    await closePage(page);
  });

  test('a narrow window keeps the column within the body padding', async () => {
    const page = await openPage('/', { viewport: { width: 800, height: 900 } });
    assert.deepEqual([(await rectOf(page, 'header')).left, (await rectOf(page, 'main')).width], [16, 800 - 32]);
    await closePage(page);
  });

  // Where the margin beside the column has room for it; elsewhere it follows the
  // footer (layout.test.mjs).
  test('on a wide screen the picker sits fixed in the bottom-right corner, above the page', async () => {
    const wide = { width: 1920, height: 1080 };
    const page = await openPage('/', { viewport: wide });
    const atTop = await rectOf(page, '#skin-picker');
    await page.mouse.wheel({ deltaY: 2000 });
    await page.waitForFunction(() => window.scrollY > 0);
    assert.deepEqual(await rectOf(page, '#skin-picker'), atTop);
    assert.deepEqual([atTop.right, atTop.bottom], [wide.width - 12, wide.height - 12]);
    const style = await page.$eval('#skin-picker', (box) => {
      const s = getComputedStyle(box);
      return [s.position, s.zIndex, s.display, s.flexDirection, s.fontSize, s.backgroundColor, s.color];
    });
    assert.deepEqual(style, ['fixed', '9999', 'flex', 'column', '13px', 'rgba(10, 12, 16, 0.88)', 'rgb(255, 255, 255)']);
    await closePage(page);
  });

  test('a line the script inserts into a section takes the forced colour over its own', async () => {
    const page = await openPage('/');
    const colour = await page.evaluate(() => {
      const line = document.createElement('div');
      line.style.color = 'red';
      line.textContent = 'inserted';
      document.getElementById('track').after(line);
      return getComputedStyle(line).color;
    });
    assert.equal(colour, FORCED_TEXT);
    await closePage(page);
  });

  // Until the first probe settles there is no photo and no veil, but the
  // text is already light.
  test('before the first probe settles', async () => {
    const page = await newPage(run.browser);
    let letGo;
    const held = new Promise((resolve) => { letGo = resolve; });
    await routeRequests(page, /\/skins\/granite-02\.jpg$/, async (request) => { await held; await request.continue(); });
    // The held probe delays the load event, so only the parsing is waited for.
    await page.goto(run.server.url('/'), { waitUntil: 'domcontentloaded' });
    const waiting = await page.evaluate(() => ({
      img: document.documentElement.style.getPropertyValue('--skin-img'),
      skin: document.body.getAttribute('data-skin'),
      background: getComputedStyle(document.querySelector('header')).backgroundImage,
      colour: getComputedStyle(document.querySelector('h1')).color,
      stored: localStorage.getItem('mp3-skin:/'),
    }));
    assert.deepEqual(waiting, { img: '', skin: null, background: 'none', colour: FORCED_TEXT, stored: 'granite-02' });
    letGo();
    await page.waitForFunction(() => document.body.getAttribute('data-skin') === 'granite-02');
    await closePage(page);
  });

  test('screenshot of the start-up defaults', async () => {
    const page = await newPage(run.browser);
    await page.goto(run.server.startAddress);
    await page.waitForFunction(() => document.body.getAttribute('data-skin') === 'granite-02');
    // The photo is drawn once the background has decoded it.
    await page.evaluate(() => new Promise((resolve) => {
      const photo = new Image();
      photo.onload = photo.onerror = resolve;
      photo.src = 'skins/granite-02.jpg';
    }));
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.ok((await saveScreenshot(page, 'skin-defaults')).endsWith('skin-defaults.png'));
    // The whole page as well, with the footer below the column.
    await page.screenshot({ path: join(screenshotsDir(), 'skin-defaults-full.png'), fullPage: true });
    await closePage(page);
  });
});
