// The page document as the server sends it: its bytes, its structure and static
// content, its layout, and that it needs nothing from outside its own origin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  useVelloran, newPage, closePage, textOf, valueOf, blockMirror, recordRequests, saveScreenshot, MIRROR_HOST,
} from './harness.mjs';

const run = useVelloran(); // no skin files, no tracks

// The document before any of its scripts runs.
async function bareDocument({ path = '/', viewport } = {}) {
  const page = await newPage(run.browser, { javaScriptEnabled: false, ...(viewport ? { viewport } : {}) });
  await blockMirror(page);
  await page.goto(run.server.url(path));
  return page;
}

// An outline of an element's content, one line per node: elements as their tag
// and attributes (sorted by name), text as a JSON string, two spaces per level.
// Line breaks between elements are not content and are left out.
function outlineOf(page, selector) {
  return page.$eval(selector, (root) => {
    const lines = [];
    const walk = (node, depth) => {
      for (const child of node.childNodes) {
        const indent = '  '.repeat(depth);
        if (child.nodeType === Node.TEXT_NODE) {
          if (!/^\n*$/.test(child.data)) lines.push(indent + JSON.stringify(child.data));
        } else if (child.nodeType === Node.ELEMENT_NODE) {
          const attributes = [...child.attributes].map((a) => `${a.name}=${a.value}`).sort();
          lines.push(indent + [child.tagName, ...attributes].join(' '));
          walk(child, depth + 1);
        }
      }
    };
    walk(root, 0);
    return lines;
  });
}

const BANDS = ['31', '62', '125', '250', '500', '1k', '2k', '4k', '8k', '16k'];
const PADS = ['Pages', 'Hush', 'Focus', 'Chapter', 'Reading', 'Lamp', 'Quiet', 'Bookmark'];
const FEATURES = [
  ['Page-turn ambience', 30, 'fx-ambience-label'],
  ['Reading focus timer', 45, 'fx-timer-label'],
  ['Hushed-hall reverb', 60, 'fx-reverb-label'],
  ['Chapter bookmark marks', 75, 'fx-marks-label'],
];
const TRACKS = [
  ['Reading Room — The Quiet Stacks', 'reading-room-the-quiet-stacks.mp3'],
  ['Page Turner — Library Avenue', 'page-turner-library-avenue.mp3'],
  ['Lamp Light — Evening Chapters', 'lamp-light-evening-chapters.mp3'],
  ['Bookmark — Between the Lines', 'bookmark-between-the-lines.mp3'],
  ['Hushed Hall — Marble and Oak', 'hushed-hall-marble-and-oak.mp3'],
  ['Last Chapter — Closing Bell', 'last-chapter-closing-bell.mp3'],
];

const HEADER = [
  'H1',
  '  "📚 Library"',
  '  SMALL',
  '    "Velloran · Page turns, hushed halls and reading-room focus · by ORVALE"',
  'LABEL',
  '  "Theme "',
  '  SELECT id=theme',
];

// The transport's own controls, after the specified ones in its row.
const TRANSPORT_CONTROLS = [
  '  BUTTON aria-label=Shuffle aria-pressed=false class=btn id=shuffle',
  '    "🔀"',
  '  BUTTON aria-label=Repeat off class=btn data-mode=off id=repeat',
  '    "🔁"',
  '  DIV class=timeline',
  '    INPUT aria-label=Position id=seek max=0 min=0 step=1 type=range value=0',
  '    SPAN id=time',
  '      "00:00 / 00:00"',
  '  DIV class=loudness',
  '    BUTTON aria-label=Mute aria-pressed=false class=btn id=mute',
  '      "🔊"',
  '    INPUT aria-label=Volume id=volume max=100 min=0 step=1 type=range value=100',
  '  DIV class=up-next hidden=',
  '    SPAN id=up-next-title',
  '      "Up next"',
  '    OL aria-labelledby=up-next-title id=up-next',
];

const NOW_PLAYING = [
  'H2',
  '  "Now playing"',
  'DIV aria-hidden=true class=art',
  '  "📚"',
  'H3 id=track',
  '  "Reading Room — The Quiet Stacks"',
  'CANVAS aria-label=Spectrum height=170 id=viz role=img width=760',
  'DIV class=transport',
  '  BUTTON class=btn id=prev',
  '    "⏮"',
  '  BUTTON id=play',
  '    "▶"',
  '  BUTTON class=btn id=next',
  '    "⏭"',
  '  LABEL',
  '    "Speed "',
  '    INPUT aria-label=Speed id=speed max=2 min=0.5 step=0.05 type=range value=1',
  '    " "',
  '    B id=speedVal',
  '      "1.00×"',
  ...TRANSPORT_CONTROLS,
  'DIV class=row',
  '  INPUT accept=audio/* aria-labelledby=file-hint id=file type=file',
  '  SPAN id=file-hint',
  '    "Load your MP3, or click any playlist track — every track is a real MP3 file"',
  'H2 id=eq-title style=margin-top:20px',
  '  "10-band equalizer"',
  'DIV aria-labelledby=eq-title class=eq role=group',
  ...BANDS.flatMap((band) => ['  LABEL', '    INPUT max=12 min=-12 type=range value=0', `    "${band}"`]),
  'BUTTON class=btn id=eq-flat',
  '  "Flat"',
  // Levelling and the crossfade, and the live region, after the specified elements.
  'DIV class=sound-options',
  '  BUTTON aria-pressed=true class=btn id=levelling title=Play every added track at one loudness',
  '    "Levelling"',
  '  LABEL',
  '    "Crossfade "',
  '    INPUT aria-valuetext=0 s id=crossfade max=12 min=0 step=1 type=range value=0',
  '    " "',
  '    B id=crossfadeVal',
  '      "0 s"',
  'P aria-atomic=true aria-live=polite class=visually-hidden id=announcer role=status',
];

const FEATURES_PANEL = [
  'H2',
  '  "Library features"',
  'DIV class=pads',
  ...PADS.flatMap((pad) => ['  BUTTON class=pad', `    "${pad}"`]),
  ...FEATURES.flatMap(([name, value, id]) => [
    'DIV class=feat',
    `  LABEL id=${id}`,
    `    "${name}"`,
    `  INPUT aria-labelledby=${id} class=fx data-name=${name} max=100 min=0 type=range value=${value}`,
    '  SPAN class=val',
    `    "${value}%"`,
  ]),
  'H2 style=margin-top:20px',
  '  "Binaural beats"',
  'DIV class=row',
  '  LABEL',
  '    "Carrier "',
  '    INPUT id=carrier max=500 min=60 type=range value=200',
  '  LABEL',
  '    "Beat "',
  '    INPUT id=beat max=40 min=1 type=range value=10',
  '  BUTTON class=btn id=binBtn',
  '    "Start binaural"',
  'H2 style=margin-top:20px',
  '  "Playlist"',
  'UL class=playlist',
  ...TRACKS.flatMap(([title, file], index) => [
    `  LI ${index === 0 ? 'class=on ' : ''}data-file=${file} data-src=../library/${file} title=Play ${title} — real MP3 file`,
    `    "▶ ${title}"`,
  ]),
  // The controls for the listener's own music and the play queue, after the specified elements.
  'DIV class=row id=my-music',
  '  BUTTON class=btn id=add-files-button type=button',
  '    "Add files"',
  '  INPUT accept=audio/*,.m3u,.m3u8 hidden= id=add-files multiple= type=file',
  '  BUTTON class=btn id=add-folder type=button',
  '    "Add folder"',
  '  BUTTON class=btn hidden= id=reconnect type=button',
  '    "Reconnect"',
  '  INPUT aria-label=Filter the playlist autocomplete=off id=filter placeholder=Filter type=search',
  '  BUTTON class=btn id=clear-mine type=button',
  '    "Clear added"',
  '  BUTTON aria-pressed=false class=btn id=hide-builtin type=button',
  '    "Hide built-in tracks"',
  '  BUTTON class=btn id=export-playlist title=Download the added entries as an M3U8 playlist type=button',
  '    "Export playlist"',
  '  INPUT hidden= id=add-folder-input multiple= type=file webkitdirectory=',
  'UL aria-label=Playlists hidden= id=playlists',
  'BUTTON class=btn hidden= id=playlist-undo type=button',
  '  "Undo playlist"',
  'H2 id=queue-title style=margin-top:20px',
  '  "Queue"',
  'OL aria-labelledby=queue-title id=queue',
  'BUTTON class=btn disabled= id=clear-queue type=button',
  '  "Clear queue"',
];

test('the served document is UTF-8 with LF line ends and only the listed non-ASCII characters', async () => {
  const bytes = Buffer.from(await (await fetch(run.server.url('/'))).arrayBuffer());
  assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], 'no byte-order mark');
  const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  assert.ok(text.startsWith('<!doctype html>\n<html lang="en">\n'), text.slice(0, 40));
  assert.ok(text.endsWith('</html>'), 'nothing after the closing html tag');
  assert.ok(!text.includes('\r'), 'LF line ends only');
  assert.ok(!/[\uFE00-\uFE0F]/u.test(text), 'no variation selector');
  // The markup and the stylesheets (everything before the first script) use exactly these.
  const markup = text.slice(0, text.indexOf('<script'));
  const nonAscii = [...new Set(markup.match(/[^\x00-\x7f]/gu))].sort();
  // (the last three are the transport's shuffle, repeat and volume glyphs)
  assert.deepEqual(nonAscii, ['·', '×', '—', '⏭', '⏮', '▶', '📚', '🔀', '🔁', '🔊'].sort());
});

test('the head holds the metas, the title naming the mirror and the two style elements', async () => {
  const page = await bareDocument();
  assert.equal(await page.evaluate(() => document.doctype.name), 'html');
  assert.deepEqual(await outlineOf(page, 'head').then((lines) => lines.filter((line) => !line.startsWith(' '))), [
    'META charset=utf-8',
    'META content=width=device-width,initial-scale=1 name=viewport',
    'TITLE',
    'STYLE',
    'STYLE id=mp3-skin-css',
  ]);
  assert.equal(await page.title(), `ORVALE Library — ${MIRROR_HOST}`);
  await closePage(page);
});

test('the body holds header, main, footer and the inline scripts, in this order', async () => {
  const page = await bareDocument();
  const top = await page.$eval('body', (body) => ({
    theme: body.getAttribute('data-theme'),
    children: [...body.children].map((el) => el.tagName + (el.id ? '#' + el.id : '') + (el.src ? ' src' : '')),
    sections: [...document.querySelectorAll('main > *')].map((el) => `${el.tagName}.${el.className}`),
  }));
  assert.deepEqual(top, {
    theme: 'github-light',
    children: ['HEADER', 'MAIN', 'FOOTER', 'SCRIPT', 'SCRIPT#mp3-skin-js'],
    sections: ['SECTION.panel', 'SECTION.panel'],
  });
  await closePage(page);
});

test('header, panels and footer carry every text, id, class and attribute as listed', async () => {
  const page = await bareDocument();
  const cases = [
    ['header', HEADER],
    ['main > section:nth-of-type(1)', NOW_PLAYING],
    ['main > section:nth-of-type(2)', FEATURES_PANEL],
    ['footer', [
      '"ORVALE · hello@velloran.example · "',
      'A href=../', '  "All 60 players"', '" · "',
      'A href=article.html', '  "Article"',
    ]],
  ];
  // The library view follows the specified elements of the features panel (library-view.test.mjs).
  const libraryView = (line) => line.startsWith('DIV ') && line.includes(' id=library ');
  for (const [selector, expected] of cases) {
    const outline = await outlineOf(page, selector);
    const end = outline.findIndex(libraryView);
    assert.deepEqual(end < 0 ? outline : outline.slice(0, end), expected, selector);
  }
  await closePage(page);
});

test('both footer links lead back to the player page', async () => {
  const cases = [
    ['All 60 players', '/'],
    ['Article', '/article.html'],
  ];
  for (const [link, path] of cases) {
    const page = await bareDocument();
    await Promise.all([page.waitForNavigation(), page.click(`footer a::-p-text(${link})`)]);
    assert.equal(page.url(), run.server.url(path), link);
    assert.equal(await page.title(), `ORVALE Library — ${MIRROR_HOST}`, link);
    assert.equal(await textOf(page, '#track'), TRACKS[0][0], link);
    await closePage(page);
  }
});

test('wide viewports show the panels side by side at 1.25 to 1, 900px and narrower one column', async () => {
  const cases = [
    [1280, 'side by side'],
    [1200, 'side by side'],
    [901, 'side by side'],
    [900, 'one column'],
    [600, 'one column'],
  ];
  for (const [width, layout] of cases) {
    const page = await bareDocument({ viewport: { width, height: 900 } });
    const [left, right] = await page.$$eval('main > section', (sections) =>
      sections.map((s) => s.getBoundingClientRect().toJSON()));
    if (layout === 'side by side') {
      assert.equal(left.top, right.top, `${width}px: same row`);
      assert.ok(right.left > left.right, `${width}px: features panel to the right`);
      assert.ok(Math.abs(left.width / right.width - 1.25) < 0.01, `${width}px: ratio ${left.width / right.width}`);
    } else {
      assert.ok(right.top >= left.bottom, `${width}px: features panel below`);
      assert.equal(left.width, right.width, `${width}px: one column`);
    }
    await closePage(page);
  }
});

test('the equalizer sliders stand upright, 130px tall, with the minimum at the bottom', async () => {
  const page = await bareDocument();
  const sliders = await page.$$('.eq input');
  assert.equal(sliders.length, 10);
  for (let i = 0; i < 10; i += 1) {
    const box = await sliders[i].boundingBox();
    assert.equal(box.height, 130, `band ${BANDS[i]} height`);
    assert.ok(box.width < box.height / 3, `band ${BANDS[i]} is upright (${box.width}x${box.height})`);
  }
  // Clicking the ends of a track moves the thumb there (in view: WebDriver clicks
  // only inside the viewport).
  await sliders[0].scrollIntoView();
  const first = await sliders[0].boundingBox();
  const x = first.x + first.width / 2;
  await page.mouse.click(x, first.y + first.height - 1);
  assert.equal(await valueOf(page, '.eq input'), '-12', 'bottom end');
  await page.mouse.click(x, first.y + 1);
  assert.equal(await valueOf(page, '.eq input'), '12', 'top end');
  await closePage(page);
});

test('the visualiser keeps its 760 by 170 buffer whatever width its box gets', async () => {
  for (const width of [1280, 700]) {
    // With scripting off a canvas shows its fallback content, so this page runs its scripts.
    const page = await newPage(run.browser, { viewport: { width, height: 900 } });
    await blockMirror(page);
    await page.goto(run.server.url('/'));
    const canvas = await page.$eval('#viz', (c) => ({ buffer: [c.width, c.height], box: c.getBoundingClientRect().toJSON() }));
    assert.deepEqual(canvas.buffer, [760, 170], `${width}px`);
    // Height follows the buffer's aspect; the 1px border is inside the box.
    assert.ok(Math.abs((canvas.box.height - 2) / (canvas.box.width - 2) - 170 / 760) < 0.01, `${width}px aspect`);
    await closePage(page);
  }
});

test('with no skins, no tracks and no network the page renders from itself alone', async () => {
  const page = await newPage(run.browser);
  await blockMirror(page);
  const requests = recordRequests(page);
  await page.goto(run.server.url('/?theme=github-light&skin=granite-02'), { waitUntil: 'networkidle0' });
  const outside = requests.filter((url) => !url.startsWith(run.server.origin + '/'));
  assert.deepEqual(outside, [], 'requests outside the page\'s origin during load');
  const rendered = await page.evaluate(() => ({
    external: document.querySelectorAll('link, img, iframe, object, embed, script[src]').length,
    mainDisplay: getComputedStyle(document.querySelector('main')).display,
    artBackground: getComputedStyle(document.querySelector('.art')).backgroundImage.startsWith('conic-gradient'),
    panelsVisible: [...document.querySelectorAll('.panel')].every((p) => p.getBoundingClientRect().height > 300),
  }));
  assert.deepEqual(rendered, { external: 0, mainDisplay: 'grid', artBackground: true, panelsVisible: true });
  await saveScreenshot(page, 'player');
  await closePage(page);
});
