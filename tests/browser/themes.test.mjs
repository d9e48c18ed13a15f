// The 20 colour themes: each set of 14 colours on the body, the defaults for
// names that are no theme, and what the decorated themes change on the page,
// with the skin layer's stylesheet in place.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, newPage, blockMirror, screenshotPixels } from './harness.mjs';

const PROPERTIES = ['--bg', '--panel', '--panel2', '--line', '--txt', '--mut', '--a', '--b', '--acc', '--ok',
  '--glow1', '--glow2', '--canvas', '--soft'];

// In the order of the theme list.
const THEMES = [
  ['github-dark',      ['#0d1117', '#161b22', '#21262d', '#30363d', '#e6edf3', '#9da7b3', '#58a6ff', '#f778ba', '#bc8cff', '#3fb950', 'rgba(31,111,235,.35)', 'rgba(188,140,255,.28)', '#010409', 'rgba(13,17,23,.55)']],
  ['one-dark',         ['#282c34', '#21252b', '#2c313a', '#3e4451', '#d7dae0', '#9da5b4', '#61afef', '#e06c75', '#c678dd', '#98c379', 'rgba(97,175,239,.30)', 'rgba(198,120,221,.25)', '#1e2127', 'rgba(33,37,43,.55)']],
  ['dracula',          ['#282a36', '#343746', '#3d4054', '#6272a4', '#f8f8f2', '#b8c0e0', '#8be9fd', '#ff79c6', '#bd93f9', '#50fa7b', 'rgba(139,233,253,.28)', 'rgba(255,121,198,.25)', '#21222c', 'rgba(52,55,70,.55)']],
  ['monokai',          ['#272822', '#33342c', '#3e3f36', '#75715e', '#f8f8f2', '#cfcaba', '#66d9ef', '#f92672', '#a6e22e', '#a6e22e', 'rgba(102,217,239,.28)', 'rgba(249,38,114,.25)', '#1e1f1a', 'rgba(51,52,44,.55)']],
  ['tokyo-night',      ['#1a1b26', '#24283b', '#2f354d', '#414868', '#c0caf5', '#9aa5ce', '#7aa2f7', '#f7768e', '#bb9af7', '#9ece6a', 'rgba(122,162,247,.32)', 'rgba(247,118,142,.25)', '#16161e', 'rgba(36,40,59,.55)']],
  ['catppuccin-mocha', ['#1e1e2e', '#313244', '#45475a', '#585b70', '#cdd6f4', '#a6adc8', '#89b4fa', '#f38ba8', '#cba6f7', '#a6e3a1', 'rgba(137,180,250,.30)', 'rgba(243,139,168,.25)', '#181825', 'rgba(49,50,68,.55)']],
  ['nord',             ['#2e3440', '#3b4252', '#434c5e', '#4c566a', '#eceff4', '#b8c2d4', '#88c0d0', '#ebcb8b', '#81a1c1', '#a3be8c', 'rgba(136,192,208,.30)', 'rgba(235,203,139,.22)', '#242933', 'rgba(59,66,82,.55)']],
  ['solarized-dark',   ['#002b36', '#073642', '#0a4453', '#586e75', '#eee8d5', '#a8b8b8', '#2aa7e0', '#e05a9b', '#8b90d8', '#9bb300', 'rgba(38,139,210,.35)', 'rgba(211,54,130,.25)', '#00212b', 'rgba(7,54,66,.55)']],
  ['gruvbox-dark',     ['#282828', '#3c3836', '#504945', '#665c54', '#ebdbb2', '#c9b896', '#83a598', '#fb4934', '#d3869b', '#b8bb26', 'rgba(250,189,47,.25)', 'rgba(251,73,52,.22)', '#1d2021', 'rgba(60,56,54,.55)']],
  ['github-light',     ['#f6f8fa', '#ffffff', '#eaeef2', '#d0d7de', '#1f2328', '#59636e', '#0969da', '#bf3989', '#8250df', '#1a7f37', 'rgba(9,105,218,.18)', 'rgba(130,80,223,.16)', '#eef2f6', '#ffffff']],
  ['catppuccin-latte', ['#eff1f5', '#e6e9ef', '#dce0e8', '#bcc0cc', '#4c4f69', '#5c5f77', '#1e66f5', '#d20f39', '#8839ef', '#2e7d32', 'rgba(30,102,245,.16)', 'rgba(234,118,203,.20)', '#e6e9ef', '#ffffff']],
  ['solarized-light',  ['#fdf6e3', '#eee8d5', '#f5edd6', '#b8ad8f', '#073642', '#4d6470', '#0b6fa4', '#b51f6e', '#5558b8', '#5f7300', 'rgba(38,139,210,.18)', 'rgba(211,54,130,.16)', '#eee8d5', '#fffdf4']],
  ['flower',           ['#fff0f6', '#fffafc', '#ffe4ef', '#f9a8c9', '#571c3a', '#8a4a68', '#c2185b', '#e65100', '#2e7d32', '#2e7d32', 'rgba(236,72,153,.28)', 'rgba(74,222,128,.30)', '#fff7fa', '#ffffff']],
  ['toy',              ['#fff3b0', '#ffffff', '#e0f2fe', '#f59e0b', '#172554', '#475569', '#1d4ed8', '#dc2626', '#b45309', '#15803d', 'rgba(37,99,235,.22)', 'rgba(220,38,38,.20)', '#fefce8', '#ffffff']],
  ['hot-pink',         ['#ffe0f0', '#fff5fa', '#ffd1e8', '#ff6eb4', '#4a0e2e', '#8a2a5a', '#c4006e', '#d6006d', '#a21caf', '#15803d', 'rgba(255,20,147,.35)', 'rgba(255,110,180,.30)', '#fff0f7', '#ffffff']],
  ['boy-blue',         ['#dbeafe', '#eff6ff', '#bfdbfe', '#60a5fa', '#0b2a4a', '#335d7e', '#0369a1', '#1d4ed8', '#0e7490', '#15803d', 'rgba(2,132,199,.28)', 'rgba(37,99,235,.22)', '#e0f2fe', '#ffffff']],
  ['muscle-car',       ['#0c0c0d', '#1a1a1c', '#26262a', '#52525b', '#fafafa', '#c4c4cc', '#fb923c', '#f87171', '#facc15', '#4ade80', 'rgba(249,115,22,.35)', 'rgba(239,68,68,.28)', '#111113', 'rgba(26,26,28,.65)']],
  ['candy',            ['#fdf4ff', '#ffffff', '#fae8ff', '#e879f9', '#4a044e', '#86198f', '#a21caf', '#c2185b', '#0e7490', '#15803d', 'rgba(217,70,239,.25)', 'rgba(34,211,238,.22)', '#fdf4ff', '#ffffff']],
  ['rainbow',          ['#fff7ed', '#ffffff', '#ffedd5', '#fb923c', '#431407', '#7c2d12', '#1d4ed8', '#dc2626', '#7e22ce', '#15803d', 'rgba(249,115,22,.28)', 'rgba(59,130,246,.25)', '#fffbeb', '#ffffff']],
  ['vintage-radio',    ['#2b1a10', '#4a2e1b', '#5d3a21', '#b08d57', '#fff3d6', '#e8cfa0', '#ffb347', '#ff9e57', '#ffd27d', '#b7c97e', 'rgba(255,170,60,.32)', 'rgba(180,90,30,.30)', '#3a2413', 'rgba(43,26,16,.55)']],
];
const GITHUB_DARK = THEMES[0][1];

const run = useVelloran();
let page;
before(async () => {
  await run.ready();
  page = await newPage(run.browser);
  await blockMirror(page);
  await page.goto(run.server.url('/'));
});

// Sets the body's data-theme directly (null removes it), as the theme chooser does.
async function useTheme(name) {
  await page.mouse.move(0, 0); // nothing hovered
  await page.evaluate((value) => {
    if (value === null) document.body.removeAttribute('data-theme');
    else document.body.setAttribute('data-theme', value);
  }, name);
}

const colours = () => page.evaluate((names) => {
  const style = getComputedStyle(document.body);
  return names.map((name) => style.getPropertyValue(name).trim());
}, PROPERTIES);

// The computed look of the elements that themes and decorations reach.
const LOOK_TARGETS = ['body', 'header', 'h1', 'h1 small', '.panel', '.art', '#play', '.btn', '.pad', '#theme', '#file',
  '#viz', '.eq input', '.fx', '.val', '.playlist li.on', '.playlist li:not(.on)', 'footer'];
const LOOK_PROPERTIES = ['color', 'background-color', 'background-image', 'border-top', 'border-right', 'border-bottom',
  'border-left', 'border-radius', 'border-image-source', 'box-shadow', 'text-shadow', 'font-family', 'font-weight',
  'font-style', 'text-transform', 'letter-spacing', 'accent-color'];
const look = () => page.evaluate(([targets, properties]) => Object.fromEntries(targets.map((selector) => {
  const style = getComputedStyle(document.querySelector(selector));
  return [selector, Object.fromEntries(properties.map((p) => [p, style.getPropertyValue(p)]))];
})), [LOOK_TARGETS, LOOK_PROPERTIES]);

test('the stylesheet opens with the defaults and one block per theme in list order, each with the 14 colours in order', async () => {
  const blocks = await page.evaluate(() => [...document.styleSheets[0].cssRules].slice(0, 21).map((rule) => [
    rule.selectorText, [...rule.style].filter((name) => name.startsWith('--')),
  ]));
  assert.deepEqual(blocks, [
    [':root', PROPERTIES],
    ...THEMES.map(([name]) => [`body[data-theme="${name}"]`, PROPERTIES]),
  ]);
});

test('every theme gives the body its 14 colours', async () => {
  const seen = {};
  for (const [name] of THEMES) {
    await useTheme(name);
    seen[name] = await colours();
  }
  assert.deepEqual(seen, Object.fromEntries(THEMES));
  const rootDefaults = await page.evaluate((names) => names.map(
    (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim()), PROPERTIES);
  assert.deepEqual(rootDefaults, GITHUB_DARK, 'the root keeps the github-dark defaults');
});

test('a name that is no theme, in other letter case, or no attribute at all looks exactly like github-dark', async () => {
  await useTheme('github-dark');
  const githubDark = await look();
  await useTheme('github-light');
  assert.notDeepEqual(await look(), githubDark, 'the look differs between themes');
  for (const name of ['no-such-theme', 'Muscle-Car', 'VINTAGE-RADIO', 'Candy', '', null]) {
    await useTheme(name);
    assert.deepEqual(await colours(), GITHUB_DARK, `${name}: colours`);
    assert.deepEqual(await look(), githubDark, `${name}: no decoration`);
  }
});

test('nothing of a decorated theme stays after a switch to another', async () => {
  for (const next of ['nord', 'toy', 'candy', 'github-light']) {
    await useTheme(next);
    const fresh = await look();
    for (const decorated of ['vintage-radio', 'muscle-car', 'rainbow', 'flower']) {
      await useTheme(decorated);
      await useTheme(next);
      assert.deepEqual(await look(), fresh, `${decorated} then ${next}`);
    }
  }
});

// [theme, selector, computed property, expected value]
const DECORATIONS = [
  ['flower', '.art', 'border-radius', '50%'],
  ['flower', '.art', 'border-top', '4px solid rgb(249, 168, 201)'],
  ['toy', '.pad', 'font-weight', '700'],
  ['toy', '.btn', 'border-top', '2px solid rgb(245, 158, 11)'],
  ['toy', '.btn', 'border-radius', '14px'],
  ['toy', '#theme', 'border-bottom', '2px solid rgb(245, 158, 11)'],
  ['toy', '#play', 'border-top-width', '0px'],
  ['toy', '#play', 'border-radius', '50%'],
  ['toy', '#play', 'font-weight', '700'],
  ['toy', '.art', 'box-shadow', 'rgba(23, 37, 84, 0.2) 0px 5px 0px 0px'],
  ['toy', '.art', 'border-bottom', '3px solid rgb(255, 255, 255)'],
  ['boy-blue', '.art', 'border-left', '3px solid rgb(147, 197, 253)'],
  ['muscle-car', 'header', 'border-bottom', '4px solid rgb(249, 115, 22)'],
  ...['h1', 'h1 small'].flatMap((target) => [
    ['muscle-car', target, 'font-style', 'italic'],
    ['muscle-car', target, 'text-transform', 'uppercase'],
    ['muscle-car', target, 'letter-spacing', '1px'],
  ]),
  ['vintage-radio', 'body', 'font-family', 'Georgia, "Times New Roman", serif'],
  ['vintage-radio', '#track', 'font-family', 'Georgia, "Times New Roman", serif'],
  ...['.btn', '.pad', '#theme', '#file', '#play'].flatMap((target) => [
    ['vintage-radio', target, 'font-family', 'Georgia, serif'],
    ['vintage-radio', target, 'font-weight', '700'],
  ]),
  ...['.btn', '.pad', '#theme', '#file'].flatMap((target) => [
    ['vintage-radio', target, 'color', 'rgb(59, 36, 21)'],
    ['vintage-radio', target, 'border-top', '2px solid rgb(138, 106, 47)'],
    ['vintage-radio', target, 'background-image', 'linear-gradient(rgb(255, 243, 214), rgb(227, 200, 150))'],
  ]),
  ['vintage-radio', '#play', 'background-image', 'linear-gradient(145deg, rgb(255, 179, 71), rgb(255, 210, 125))'],
  ['vintage-radio', '#play', 'color', 'rgb(43, 26, 16)'], // its page colour, dark on the amber accents
  ['vintage-radio', '#play', 'border-top-width', '0px'],
  ['vintage-radio', 'header', 'background-color', 'rgba(0, 0, 0, 0)'],
  ['vintage-radio', 'header', 'border-bottom', '4px solid rgb(176, 141, 87)'],
  ['vintage-radio', 'header', 'box-shadow', 'rgba(255, 220, 160, 0.45) 0px 1px 0px 0px inset, rgba(0, 0, 0, 0.5) 0px 6px 18px 0px'],
  ['vintage-radio', 'h1', 'text-shadow', 'rgba(255, 220, 160, 0.35) 0px 1px 0px, rgba(0, 0, 0, 0.7) 0px -1px 1px'],
  ['vintage-radio', 'h1 small', 'letter-spacing', '2px'],
  ['vintage-radio', 'h1 small', 'text-shadow', 'rgba(0, 0, 0, 0.8) 0px 1px 3px'],
  ['vintage-radio', '#skin-picker label', 'font-family', 'system-ui, sans-serif'],
  ['vintage-radio', '.art', 'background-image',
    'repeating-radial-gradient(circle, rgb(36, 20, 7) 0px, rgb(36, 20, 7) 3px, rgb(93, 58, 33) 3px, rgb(93, 58, 33) 7px), '
    + 'radial-gradient(circle, rgb(107, 68, 35), rgb(51, 32, 15))'],
  ['vintage-radio', '.art', 'border-radius', '50%'],
  ['vintage-radio', '.art', 'border-right', '3px solid rgb(201, 162, 77)'],
  ['vintage-radio', '.art', 'box-shadow', 'rgb(0, 0, 0) 0px 0px 18px 0px inset'],
  // The skin picker's select keeps its own frame and colours and takes only the type.
  ...['toy', 'vintage-radio'].flatMap((theme) => [
    [theme, '#skin-select', 'font-weight', '700'],
    [theme, '#skin-select', 'border-top', '1px solid rgb(85, 85, 85)'],
    [theme, '#skin-select', 'border-radius', '6px'],
  ]),
  ['vintage-radio', '#skin-select', 'font-family', 'Georgia, serif'],
  ['vintage-radio', '#skin-select', 'background-color', 'rgb(22, 27, 34)'],
  ['vintage-radio', '#skin-select', 'background-image', 'none'],
  ['vintage-radio', '#skin-select', 'color', 'rgb(255, 255, 255)'],
];

test('decorated themes change their targets as listed', async () => {
  for (const [theme, selector, property, expected] of DECORATIONS) {
    await useTheme(theme);
    const actual = await page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), property);
    assert.equal(actual, expected, `${theme} ${selector} ${property}`);
  }
});

test('vintage-radio gives every slider its amber and every playlist row, hovered and current too, one background', async () => {
  await useTheme('vintage-radio');
  const accents = await page.$$eval('input[type=range]', (sliders) =>
    sliders.map((slider) => getComputedStyle(slider).accentColor));
  // the 17 of the page, the transport's position and volume, and the crossfade
  assert.deepEqual(accents, Array(20).fill('rgb(255, 179, 71)'));
  await page.hover('.playlist li:nth-child(3)');
  const rows = await page.$$eval('.playlist li', (items) => items.map((li) => getComputedStyle(li).backgroundColor));
  assert.deepEqual(rows, Array(6).fill('rgba(255, 243, 214, 0.12)'));
  const rules = await page.$$eval('.playlist li', (items) => items.map((li) => getComputedStyle(li).borderBottomColor));
  assert.deepEqual(rules, Array(6).fill('rgb(176, 141, 87)'));
});

// On a dark theme's light accent the pressed pad's text takes the theme's page colour.
test('a pressed pad shows the accent with readable text and a hovered step button the accent border, decorated or not', async () => {
  for (const [theme, accent, text] of [['github-light', 'rgb(9, 105, 218)', 'rgb(255, 255, 255)'],
    ['toy', 'rgb(29, 78, 216)', 'rgb(255, 255, 255)'], ['vintage-radio', 'rgb(255, 179, 71)', 'rgb(43, 26, 16)']]) {
    await useTheme(theme);
    const pad = await page.$('.pad');
    const box = await pad.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    const pressed = await pad.evaluate((el) => {
      const style = getComputedStyle(el);
      return [style.backgroundColor, style.backgroundImage, style.color];
    });
    await page.mouse.up();
    await pad.dispose();
    assert.deepEqual(pressed, [accent, 'none', text], `${theme} pressed pad`);
    await page.hover('.btn');
    assert.equal(await page.$eval('.btn', (el) => getComputedStyle(el).borderTopColor), accent, `${theme} hovered .btn`);
  }
});

// The header's pixels along a line just inside one of its edges.
async function headerEdgePixels(edge) {
  const box = await page.$eval('header', (header) => header.getBoundingClientRect().toJSON());
  return screenshotPixels(page, edge === 'top'
    ? { x: box.x + 40, y: box.y + 1, width: box.width - 80, height: 1 }
    : { x: edge === 'left' ? box.x + 1 : box.x + box.width - 2, y: box.y + 30, width: 1, height: box.height - 40 });
}

const near = (pixel, [r, g, b]) => Math.abs(pixel[0] - r) + Math.abs(pixel[1] - g) + Math.abs(pixel[2] - b) <= 30;

test('candy and rainbow paint the header\'s top, left and right edges from the bottom edge\'s border image', async () => {
  const pink = [232, 121, 249];
  const white = [255, 255, 255];
  const cyan = [34, 211, 238];
  const red = [239, 68, 68];
  const purple = [168, 85, 247];
  const cases = [
    // theme, bottom width, colours the top edge shows, colours the left and the right edge may have
    ['candy', '6px', [pink, cyan, white], [pink], [pink, white, cyan]],
    ['rainbow', '7px', [red, [249, 115, 22], [250, 204, 21], [34, 197, 94], [59, 130, 246], purple], [red], [purple]],
  ];
  for (const [theme, bottom, topColours, leftColours, rightColours] of cases) {
    await useTheme(theme);
    const widths = await page.$eval('header', (el) => {
      const style = getComputedStyle(el);
      return [style.borderTopWidth, style.borderRightWidth, style.borderBottomWidth, style.borderLeftWidth];
    });
    assert.deepEqual(widths, ['3px', '3px', bottom, '3px'], `${theme} edge widths`);
    const top = await headerEdgePixels('top');
    for (const colour of topColours) assert.ok(top.some((p) => near(p, colour)), `${theme} top edge shows ${colour}`);
    // A side edge is one slice of the image stretched along it: one colour from end to end.
    for (const [edge, allowed] of [['left', leftColours], ['right', rightColours]]) {
      const pixels = await headerEdgePixels(edge);
      assert.ok(allowed.some((colour) => pixels.every((p) => near(p, colour))), `${theme} ${edge} edge: ${pixels[0]}`);
    }
  }
});
