// Which skin the page shows and where its photo comes from: the start-up
// choice (address, storage, default), the picker, mp3ApplySkin, probes that
// settle out of order, the photo folder per page path and the mirror fallback.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import {
  startVelloran, launchBrowser, newPage, closePage, recordPageErrors, routeRequests, startMirror, screenshotPixels, velloranBinary, MIRROR_HOST,
} from './harness.mjs';

const fixture = (name) => readFileSync(new URL(`fixtures/skins/${name}`, import.meta.url));

// The page must offer exactly the program's skin list, which "--skin" prints.
const ALL_SKINS = execFileSync(velloranBinary(), ['--skin'], { encoding: 'utf8', timeout: 10_000 }).trim().split(' ');

const local = (folder, name) => `url('${folder}${name}.jpg')`;
const mirrored = (name) => `url('https://${MIRROR_HOST}/skins/${name}.jpg')`;

// On disk: three photos and slate-01, which is text and no decodable image.
// bark-01 and bark-02 are missing, so the server redirects them to the mirror.
const SKIN_FILES = {
  'wood-03.jpg': fixture('wood-03.jpg'),
  'cement-01.jpg': fixture('cement-01.jpg'),
  'rust-01.jpg': fixture('rust-01.jpg'),
  'slate-01.jpg': fixture('slate-01.jpg'),
};
// The mirror holds bark-01 and slate-01, not bark-02.
const MIRROR_FILES = { '/skins/bark-01.jpg': fixture('mirror.jpg'), '/skins/slate-01.jpg': fixture('mirror.jpg') };

// Records every image probe and how it settled. The listener is added after
// the page's own handlers, so once a probe is listed here the page has seen it.
function recordProbes() {
  const source = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  Object.defineProperty(HTMLImageElement.prototype, 'src', {
    ...source,
    set(value) {
      const settled = (outcome) => window.__probes.push({ src: value, outcome });
      this.addEventListener('load', () => settled('load'), { once: true });
      this.addEventListener('error', () => settled('error'), { once: true });
      source.set.call(this, value);
    },
  });
  window.__probes = [];
}

async function openPage(inBrowser, { storage } = {}) {
  const page = await newPage(inBrowser);
  page.errors = await recordPageErrors(page);
  await page.evaluateOnNewDocument(recordProbes);
  if (storage) await page.evaluateOnNewDocument(storage);
  return page;
}

// Writes local storage for the server's origin from a blank stand-in page,
// so that no skin script runs and stores anything of its own first.
async function seedStorage(page, server, entries) {
  const blank = server.url('/__seed');
  const unroute = await routeRequests(page, (url) => url === blank,
    (request) => request.respond({ contentType: 'text/html', body: '<!doctype html><title>seed</title>' }));
  await page.goto(blank);
  await page.evaluate((pairs) => { for (const [key, value] of pairs) localStorage.setItem(key, value); },
    Object.entries(entries));
  unroute();
}

function skinState(page) {
  return page.evaluate(() => {
    let stored;
    try { stored = localStorage.getItem('mp3-skin:' + location.pathname); } catch { stored = 'unreadable'; }
    return {
      img: document.documentElement.style.getPropertyValue('--skin-img'),
      skin: document.body.getAttribute('data-skin'),
      picker: document.getElementById('skin-select')?.value,
      stored,
    };
  });
}

// Waits until the probe of `name` has settled and the page shows `name`.
async function waitForSkin(page, name) {
  await page.waitForFunction((wanted) => document.body.getAttribute('data-skin') === wanted
    && document.documentElement.style.getPropertyValue('--skin-img') !== '', {}, name);
  return skinState(page);
}

function probesOf(page) {
  return page.evaluate(() => window.__probes);
}

// Polls a condition of the test process itself, with a deadline.
async function waitFor(condition, what, ms = 10_000) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`no ${what} within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

let server;
let mirror;
let browser; // the mirror host resolves to the stand-in
let offline; // the mirror host does not resolve

before(async () => {
  server = await startVelloran({ skins: SKIN_FILES });
  mirror = await startMirror({ files: MIRROR_FILES });
  browser = await launchBrowser({ mirror });
  offline = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await offline?.close();
  await mirror?.stop();
  await server?.stop();
});

describe('start-up choice', () => {
  // stored: what "mp3-skin:/" holds before the page opens.
  const cases = [
    { name: 'the address names a skin on disk', path: '/?skin=wood-03', stored: 'cement-01', want: 'wood-03' },
    { name: 'the launcher\'s address, rewritten by the player script', path: '/?demo&theme=toy&skin=wood-03',
      stored: 'cement-01', want: 'wood-03' },
    { name: 'no query, nothing stored: the embedded default', path: '/', want: 'granite-02' },
    { name: 'no query: the stored choice', path: '/', stored: 'cement-01', want: 'cement-01' },
    { name: 'an empty skin parameter: the stored choice', path: '/?theme=dracula&skin=', stored: 'rust-01',
      want: 'rust-01' },
    { name: 'a name in other letter case ignores storage', path: '/?skin=WOOD-03', stored: 'cement-01',
      want: 'granite-02' },
    { name: 'a name of no skin ignores storage', path: '/?skin=granite', stored: 'cement-01', want: 'granite-02' },
    { name: 'a stored name of no skin', path: '/', stored: 'granite-2', want: 'granite-02' },
  ];
  for (const { name, path, stored, want } of cases) {
    test(name, async () => {
      const page = await openPage(browser);
      if (stored) await seedStorage(page, server, { 'mp3-skin:/': stored });
      await page.goto(server.url(path));
      assert.deepEqual(await waitForSkin(page, want),
        { img: local('skins/', want), skin: want, picker: want, stored: want });
      assert.deepEqual(page.errors, []);
      await closePage(page);
    });
  }

  test('the default photo is the one built into the program', async () => {
    const page = await openPage(offline);
    await page.goto(server.url('/'));
    await waitForSkin(page, 'granite-02');
    const probes = await probesOf(page);
    assert.deepEqual(probes, [{ src: 'skins/granite-02.jpg', outcome: 'load' }]);
    // The mirror is unreachable and no skin folder holds granite-02.jpg: what
    // the probe loaded are the bytes of the photo built into the program.
    const digest = await page.evaluate(async () => {
      const bytes = await (await fetch('skins/granite-02.jpg')).arrayBuffer();
      return [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))].map((b) => b.toString(16).padStart(2, '0')).join('');
    });
    const asset = readFileSync(new URL('../../assets/granite-02.jpg', import.meta.url));
    assert.equal(digest, createHash('sha256').update(asset).digest('hex'));
    await closePage(page);
  });

  // Storage that cannot be used is ignored: the skin still comes from the
  // address or the default, and nothing is thrown.
  const brokenStorage = [
    { name: 'missing', script: () => Object.defineProperty(window, 'localStorage', { value: undefined }) },
    { name: 'disabled', script: () => Object.defineProperty(window, 'localStorage', {
      get() { throw new DOMException('storage is disabled', 'SecurityError'); },
    }) },
    { name: 'full', script: () => { Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); }; } },
  ];
  for (const { name, script } of brokenStorage) {
    test(`storage ${name}`, async () => {
      const page = await openPage(browser, { storage: script });
      for (const [path, want] of [['/?skin=wood-03', 'wood-03'], ['/', 'granite-02']]) {
        await page.goto(server.url(path));
        const state = await waitForSkin(page, want);
        assert.equal(state.img, local('skins/', want));
        assert.equal(state.picker, want);
      }
      await page.evaluate(() => window.mp3ApplySkin('cement-01'));
      await waitForSkin(page, 'cement-01');
      assert.deepEqual(page.errors, []);
      await closePage(page);
    });
  }
});

describe('picker and mp3ApplySkin', () => {
  test('the picker lists the 100 skins in order, as the body\'s last element', async () => {
    assert.equal(ALL_SKINS.length, 100);
    const page = await openPage(browser);
    await page.goto(server.url('/'));
    await waitForSkin(page, 'granite-02');
    const picker = await page.evaluate(() => {
      const box = document.getElementById('skin-picker');
      const label = box.querySelector('label');
      const select = box.querySelector('select');
      return {
        last: document.body.lastElementChild === box,
        children: [...box.children].map((child) => child.tagName),
        label: label.textContent,
        labelFor: label.htmlFor,
        id: select.id,
        ariaLabel: select.getAttribute('aria-label'),
        values: [...select.options].map((option) => option.value),
        texts: [...select.options].map((option) => option.text),
        globals: window.MP3_SKINS,
        applyType: typeof window.mp3ApplySkin,
        returnsNothing: window.mp3ApplySkin('granite-02') === undefined,
      };
    });
    assert.deepEqual(picker, {
      last: true,
      children: ['LABEL', 'SELECT'],
      label: '\u{1F3A8} Skin (100 real photos)',
      labelFor: 'skin-select',
      id: 'skin-select',
      ariaLabel: 'Real-photo skin',
      values: ALL_SKINS,
      texts: ALL_SKINS,
      globals: ALL_SKINS,
      applyType: 'function',
      returnsNothing: true,
    });
    await closePage(page);
  });

  test('choosing a skin changes the photo without a reload and survives one', async () => {
    const page = await openPage(browser);
    await page.goto(server.url('/'));
    await waitForSkin(page, 'granite-02');
    await page.evaluate(() => { window.__sameDocument = true; });
    await page.select('#skin-select', 'cement-01');
    assert.deepEqual(await waitForSkin(page, 'cement-01'),
      { img: local('skins/', 'cement-01'), skin: 'cement-01', picker: 'cement-01', stored: 'cement-01' });
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    // The header's background is the probed photo under the veil.
    const background = await page.$eval('header', (header) => getComputedStyle(header).backgroundImage);
    assert.ok(background.endsWith(`url("${server.url('/skins/cement-01.jpg')}")`), background);

    await page.reload();
    assert.deepEqual(await waitForSkin(page, 'cement-01'),
      { img: local('skins/', 'cement-01'), skin: 'cement-01', picker: 'cement-01', stored: 'cement-01' });
    await closePage(page);
  });

  test('mp3ApplySkin', async (t) => {
    const page = await openPage(browser);
    await page.goto(server.url('/?skin=wood-03'));
    await waitForSkin(page, 'wood-03');
    const cases = [
      // The probe fails on a file that is no photo: the mirror photo shows, the picker stays.
      { name: 'a photo that does not decode', arg: 'slate-01', want: 'slate-01', img: mirrored('slate-01'),
        picker: 'wood-03', fromMirror: '/skins/slate-01.jpg' },
      { name: 'a name of no skin', arg: 'Cement-01', want: 'granite-02', img: local('skins/', 'granite-02'),
        picker: 'granite-02' },
      { name: 'a name that is no text', arg: null, want: 'granite-02', img: local('skins/', 'granite-02'),
        picker: 'granite-02' },
      { name: 'a skin on disk', arg: 'rust-01', want: 'rust-01', img: local('skins/', 'rust-01'), picker: 'rust-01' },
    ];
    for (const { name, arg, want, img, picker, fromMirror } of cases) {
      await t.test(name, async () => {
        await page.evaluate(() => { document.body.removeAttribute('data-skin'); });
        await page.evaluate((skin) => window.mp3ApplySkin(skin), arg);
        assert.deepEqual(await waitForSkin(page, want), { img, skin: want, picker, stored: want });
        // The header's background fetches the mirror photo.
        if (fromMirror) await waitFor(() => mirror.requests.some((request) => request.path === fromMirror), fromMirror);
      });
    }
    // The mirror address is used as it is, never probed.
    assert.ok((await probesOf(page)).every((probe) => !probe.src.startsWith('https:')));
    assert.deepEqual(page.errors, []);
    await closePage(page);
  });

  // The earlier probe is held back at the server and let go only after the
  // later one has been shown; whatever it brings, the later skin stays.
  for (const release of ['load', 'fail']) {
    test(`an earlier probe that settles last (${release}) leaves the later skin`, async () => {
      const page = await openPage(browser);
      await page.goto(server.url('/?skin=wood-03'));
      await waitForSkin(page, 'wood-03');
      let letGo;
      const held = new Promise((resolve) => { letGo = resolve; });
      await routeRequests(page, /\/skins\/rust-01\.jpg$/, async (request) => {
        await held;
        await (release === 'load' ? request.continue() : request.abort('failed'));
      });
      await page.evaluate(() => { window.mp3ApplySkin('rust-01'); window.mp3ApplySkin('cement-01'); });
      await waitForSkin(page, 'cement-01');
      letGo();
      await page.waitForFunction(() => window.__probes.some((probe) => probe.src === 'skins/rust-01.jpg'));
      assert.deepEqual(await skinState(page),
        { img: local('skins/', 'cement-01'), skin: 'cement-01', picker: 'cement-01', stored: 'cement-01' });
      await closePage(page);
    });
  }
});

describe('photo folder per page path', () => {
  // request: where the probe lands on the server; an address outside
  // "/skins/" gets the page document, so the probe fails and the mirror shows.
  const cases = [
    { path: '/article.html', folder: '../skins/', request: '/skins/wood-03.jpg', img: local('../skins/', 'wood-03') },
    { path: '/player-07/', folder: '../skins/', request: '/skins/wood-03.jpg', img: local('../skins/', 'wood-03') },
    { path: '/a/b/', folder: 'skins/', request: '/a/b/skins/wood-03.jpg', img: mirrored('wood-03') },
  ];
  for (const { path, folder, request, img } of cases) {
    test(path, async () => {
      const page = await openPage(browser);
      const requested = [];
      page.on('request', (r) => { if (r.url().endsWith('.jpg')) requested.push(new URL(r.url()).pathname); });
      await page.goto(server.url(`${path}?skin=wood-03`));
      assert.deepEqual(await waitForSkin(page, 'wood-03'),
        { img, skin: 'wood-03', picker: 'wood-03', stored: 'wood-03' });
      assert.deepEqual((await probesOf(page)).map((probe) => probe.src), [`${folder}wood-03.jpg`]);
      assert.equal(requested[0], request);
      await closePage(page);
    });
  }

  test('each page path remembers its own skin', async () => {
    const page = await openPage(browser);
    await page.goto(server.url('/article.html?skin=wood-03'));
    await waitForSkin(page, 'wood-03');
    await page.goto(server.url('/'));
    assert.equal((await waitForSkin(page, 'granite-02')).stored, 'granite-02');
    await page.goto(server.url('/article.html'));
    assert.equal((await waitForSkin(page, 'wood-03')).stored, 'wood-03');
    await closePage(page);
  });
});

describe('a photo missing on disk', () => {
  // A strip of main's padding beside the panels, where only the photo under
  // the veil is drawn. The veil alone over the #101216 page stays near black.
  async function columnStrip(page) {
    const clip = await page.$eval('main', (main) => {
      const { left, top } = main.getBoundingClientRect();
      return { x: left + 6, y: top + 60, width: 16, height: 200 };
    });
    return screenshotPixels(page, clip);
  }
  const bareVeil = (pixels) => pixels.every((pixel) => pixel.every((channel) => channel < 24));

  test('with the mirror answering, the local address follows the redirect', async () => {
    const page = await openPage(browser);
    await page.goto(server.url('/?skin=bark-01'));
    assert.deepEqual(await waitForSkin(page, 'bark-01'),
      { img: local('skins/', 'bark-01'), skin: 'bark-01', picker: 'bark-01', stored: 'bark-01' });
    assert.ok(mirror.requests.some((request) => request.path === '/skins/bark-01.jpg'));
    // The photo is drawn once decoded: poll the screen until it shows.
    const deadline = Date.now() + 10_000;
    while (bareVeil(await columnStrip(page))) assert.ok(Date.now() < deadline, 'the mirror photo is never drawn');
    await closePage(page);
  });

  // Unreachable, or reachable without the photo: only the veil shows.
  const failing = [
    { name: 'unreachable', pick: () => offline, skin: 'bark-01' },
    { name: 'without the photo', pick: () => browser, skin: 'bark-02' },
  ];
  for (const { name, pick, skin } of failing) {
    test(`with the mirror ${name}, the mirror address is named`, async () => {
      const page = await openPage(pick());
      const failed = [];
      page.on('requestfailed', (r) => failed.push(r.url()));
      page.on('requestfinished', (r) => { if (r.response()?.status() === 404) failed.push(r.url()); });
      await page.goto(server.url(`/?skin=${skin}`));
      assert.deepEqual(await waitForSkin(page, skin),
        { img: mirrored(skin), skin, picker: skin, stored: skin });
      const photo = `https://${MIRROR_HOST}/skins/${skin}.jpg`;
      await waitFor(() => failed.includes(photo), `failed request of ${photo}`);
      assert.ok(bareVeil(await columnStrip(page)), 'something besides the veil is drawn');
      await closePage(page);
    });
  }
});
