// The page at every width from 360px and in every theme: nothing wider than
// the window, a skin picker that covers nothing, and the equalizer's band texts
// in line under their sliders. (What reads against what: legible.test.mjs.)
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { useVelloran, skinnedPage, themeNames, closePage, saveScreenshot, setInputFiles } from './harness.mjs';
import { toneMp3 } from './player-support.mjs';

// Phones upright, a small tablet, both sides of the one-column step, laptops, and
// wide screens on both sides of the width from which the picker floats.
const VIEWPORTS = [
  [360, 740], [390, 844], [480, 860], [600, 900], [768, 1024], [900, 900], [901, 900], [1024, 768],
  [1280, 900], [1440, 900], [1680, 1050], [1920, 1080],
];

// Everything a listener can reach, whoever added it to the page, and the rows and
// texts the picker must leave uncovered. The picker's own parts are left out.
const CONTROLS = 'button, input, select, textarea, a[href], canvas, label, [tabindex], #track, .playlist li';

const run = useVelloran();
let themes;
before(async () => { themes = await themeNames(run); });

// Runs in the page: for each theme in turn (in one call, so the page is not
// painted in between), the content wider than the window or sticking out of
// its panel, and what the picker covers at the top, the middle and the end of
// the page.
function findFaults({ controls, themes: names }) {
  const root = document.documentElement;
  const picker = document.getElementById('skin-picker');
  const name = (el) => el.tagName.toLowerCase() + (el.id ? `#${el.id}` : '') + (el.className ? `.${el.className}` : '');
  // A box that scrolls sideways by itself may hold wider content; it must fit itself.
  const scrolls = (el) => ['auto', 'scroll'].includes(getComputedStyle(el).overflowX);
  const overlap = (p, r) => Math.min(p.right, r.right) - Math.max(p.left, r.left) > 0.5
    && Math.min(p.bottom, r.bottom) - Math.max(p.top, r.top) > 0.5;

  function tooWide() {
    const found = [];
    if (root.scrollWidth > root.clientWidth) found.push(`page is ${root.scrollWidth}px wide in ${root.clientWidth}px`);
    const scrollers = [...document.querySelectorAll('body *')].filter(scrolls);
    for (const el of [...document.querySelectorAll(controls), ...scrollers]) {
      const box = el.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue; // not shown
      let frame = el.parentElement;
      while (frame && !frame.matches('.panel, header, footer, #skin-picker') && !scrolls(frame)) frame = frame.parentElement;
      if (frame && scrolls(frame)) continue;
      const limit = frame ? frame.getBoundingClientRect() : { left: 0, right: root.clientWidth };
      const left = Math.max(limit.left, 0);
      const right = Math.min(limit.right, root.clientWidth);
      if (box.left < left - 0.5 || box.right > right + 0.5) {
        const spans = (a, b) => `${Math.round(a)}..${Math.round(b)}`;
        found.push(`${name(el)} spans ${spans(box.left, box.right)} in ${spans(left, right)}`);
      }
    }
    return found;
  }

  function coveredByPicker() {
    const found = [];
    const end = root.scrollHeight - innerHeight;
    const targets = [...document.querySelectorAll(`header, main, footer, ${controls}`)].filter((el) => !picker.contains(el));
    for (const y of [0, Math.round(end / 2), end]) {
      scrollTo(0, y);
      const p = picker.getBoundingClientRect();
      for (const el of targets) {
        if (!overlap(p, el.getBoundingClientRect())) continue;
        found.push(`covers ${name(el)} "${el.textContent.trim().slice(0, 20)}" at scroll ${y}`);
      }
    }
    scrollTo(0, 0);
    return found;
  }

  return names.map((theme) => {
    document.body.dataset.theme = theme;
    return { wide: tooWide(), covered: coveredByPicker() };
  });
}

// Two files of the listener's own join the playlist, one named without a space
// to break at, so their rows and buttons are laid out too.
let tone;
async function addOwnFiles(page) {
  tone ??= toneMp3(440, 1);
  await setInputFiles(page, '#add-files', [
    { name: 'an-own-recording-whose-name-runs-on-without-a-single-space-to-break-at.mp3', buffer: tone },
    { name: 'Short one.mp3', buffer: tone },
  ]);
  await page.waitForFunction(() => document.querySelectorAll('.playlist li.mine').length === 2);
}

let sweep;
function sweepOnce() {
  sweep ??= (async () => {
    const faults = { wide: [], covered: [] };
    for (const [width, height] of VIEWPORTS) {
      const page = await skinnedPage(run, width, height);
      await addOwnFiles(page);
      await page.mouse.move(0, 0); // nothing hovered
      const found = await page.evaluate(findFaults, { controls: CONTROLS, themes });
      found.forEach(({ wide, covered }, i) => {
        faults.wide.push(...wide.map((f) => `${width}x${height} ${themes[i]}: ${f}`));
        faults.covered.push(...covered.map((f) => `${width}x${height} ${themes[i]}: ${f}`));
      });
      await closePage(page);
    }
    return faults;
  })();
  return sweep;
}

test('no width from 360px up scrolls sideways, and every control lies inside its panel and the window', async () => {
  assert.deepEqual((await sweepOnce()).wide, []);
});

test('the skin picker covers no control, row or part of the page at the top, middle and end of the page', async () => {
  assert.deepEqual((await sweepOnce()).covered, []);
});

// Where the window has room beside the column the picker floats in its corner
// (skin-style.test.mjs); elsewhere it takes its place after the footer.
test('below the width from which it floats, the picker follows the footer', async () => {
  for (const [width, height] of [[1280, 900], [390, 844]]) {
    const page = await skinnedPage(run, width, height);
    const seen = await page.evaluate(() => ({
      position: getComputedStyle(document.getElementById('skin-picker')).position,
      top: document.getElementById('skin-picker').getBoundingClientRect().top,
      footerBottom: document.querySelector('footer').getBoundingClientRect().bottom,
    }));
    assert.notEqual(seen.position, 'fixed', `${width}px`);
    assert.ok(seen.top >= seen.footerBottom, `${width}px: below the footer`);
    await closePage(page);
  }
});

// Runs in the page: for each theme, with the band texts as they are and with
// the last one lengthened, where a text is not centred under its slider or not
// in line with the texts of the sliders beside it.
function misalignedBands(names) {
  const labels = [...document.querySelectorAll('.eq label')];
  const texts = labels.map((label) => label.lastChild);
  const measure = () => labels.map((label, i) => {
    const range = document.createRange();
    range.selectNodeContents(texts[i]);
    const slider = label.querySelector('input').getBoundingClientRect();
    return { name: texts[i].data, slider, text: range.getBoundingClientRect() };
  });
  const found = [];
  for (const theme of names) {
    document.body.dataset.theme = theme;
    for (const lengthen of [false, true]) {
      const last = texts[9].data;
      if (lengthen) texts[9].data = '16 kHz band';
      const bands = measure();
      texts[9].data = last;
      for (const band of bands) {
        const where = `${theme} ${band.name}`;
        const offCentre = (band.text.left + band.text.right) / 2 - (band.slider.left + band.slider.right) / 2;
        if (Math.abs(offCentre) > 1) found.push(`${where}: ${offCentre}px off its slider's centre`);
        if (band.text.top < band.slider.bottom) found.push(`${where}: not under its slider`);
        // The bands whose sliders stand at the same height form a line (two where the grid wraps).
        const line = bands.filter((other) => Math.abs(other.slider.top - band.slider.top) < 1);
        if (line.some((other) => Math.abs(other.text.top - band.text.top) > 0.5)) found.push(`${where}: out of line`);
      }
    }
  }
  return found;
}

test('the ten band texts stand in one line under their sliders, whatever their length', async () => {
  const faults = [];
  for (const [width, height] of [[1280, 900], [900, 900], [390, 844], [360, 740]]) {
    const page = await skinnedPage(run, width, height);
    faults.push(...(await page.evaluate(misalignedBands, themes)).map((fault) => `${width}px ${fault}`));
    await closePage(page);
  }
  assert.deepEqual(faults, []);
});

test('screenshot at phone width', async () => {
  const page = await skinnedPage(run, 390, 844);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.ok((await saveScreenshot(page, 'phone')).endsWith('phone.png'));
  await closePage(page);
});
