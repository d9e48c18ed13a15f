// Browser test harness: the real velloran binary, a browser (Debian's chromium or
// Debian's firefox-esr) driven by puppeteer-core, a PulseAudio null sink for sound,
// and local stand-ins for the mirror site.
//
// Why puppeteer-core for both browsers: it drives a stock Firefox over WebDriver
// BiDi and Chromium over CDP with one page API, so every test is written once and
// means the same in both. (playwright-core can drive only its own patched Firefox,
// which is not available here; keeping it for Chromium beside puppeteer-core for
// Firefox would mean two page APIs in every test.)
//
// Which browser: each test file runs once per browser, as its own process; ctest
// registers browser.NAME.chromium and browser.NAME.firefox for tests/browser/NAME.test.mjs
// and sets VELLORAN_BROWSER. Run by hand, a file uses chromium unless
// VELLORAN_BROWSER=firefox. A test that needs a Chromium-only feature says so:
//
//   test('the folder handle survives a reload', chromiumOnly('origin-private folder handle'), async () => ...);
//
// and is reported as skipped, with that reason, in Firefox. BROWSER_NAME and
// IN_FIREFOX tell a test which browser runs it, for the few expectations that differ.
//
// Usage, in tests/browser/NAME.test.mjs:
//
//   import { test } from 'node:test';
//   import { useVelloran, newPage, closePage, blockMirror } from './harness.mjs';
//
//   // started before the first test, closed after the last
//   const run = useVelloran({ skins: { 'wood-03.jpg': jpegBytes }, library: { 'x.mp3': mp3Bytes } },
//     { autoplayPolicy: 'no-user-gesture-required' });
//
//   test('...', async () => {
//     const page = await newPage(run.browser);      // 1280x900, its own context, bounded timeouts
//     await blockMirror(page);                        // or answerMirror(page, handler)
//     await page.goto(run.server.url('/?theme=toy'));
//     assert.equal(await textOf(page, '#track'), '...');
//     await closePage(page);
//   });
//
// Pages are puppeteer Page objects (page.evaluate, page.click, page.$eval, page.select,
// page.waitForFunction(fn, options, ...args), page.on('request' | 'pageerror' | ...),
// page.evaluateOnNewDocument, page.screenshot); the helpers below cover the rest.
//
// - startVelloran(options) starts the binary (env VELLORAN_BIN, default build/velloran)
//   with --port 0 in a fresh temporary folder that holds its own skins/ and library/
//   fixture folders (MP3_SKINS_DIR and MP3_LIBRARY_DIR point at them; the working
//   directory is the temporary folder, so the relative search folders find nothing
//   else). BROWSER is a recorder script: server.opened() gives the addresses the
//   program asked to open. server.port, server.origin, server.startAddress (from the
//   banner), server.url(path), server.dir, server.stop().
// - launchBrowser({ autoplayPolicy, mirror, args }) launches the browser headless,
//   once per test file is the rule (Firefox takes seconds to start). autoplayPolicy
//   takes Chromium's names: 'no-user-gesture-required' (sound may start without a
//   click) or 'document-user-activation-required' (it may not); Firefox gets the
//   matching media.autoplay prefs. Leave it out for the browser's default policy.
//   Every host but 127.0.0.1 is unreachable, so nothing leaves the machine; with
//   mirror: a stand-in from startMirror(), the mirror host reaches it instead
//   (Chromium: host resolver rules; Firefox: a local proxy that refuses every other
//   host). args are extra Chromium switches or Firefox command-line arguments.
// - Sound: the first launch in a process starts a PulseAudio daemon with a null sink
//   in a private runtime folder, and both browsers play into it (Chromium unmuted,
//   which puppeteer would mute, so that tests can record what plays); it is stopped by its
//   process id when the test file ends. Without pulseaudio the launch fails, saying so.
// - routeRequests(page, match, handler) hands every request whose URL matches (a
//   RegExp, or a function of the URL and the request) to handler(request), which calls
//   request.respond({ status, contentType, body }), request.abort(reason) or
//   request.continue(); the latest route that matches wins, others continue. It
//   returns a function that removes the route. Routes see only the page's own
//   requests, not those that follow a redirect:
//   blockMirror(page) makes those to the mirror fail, answerMirror(page, handler)
//   answers them. A request that follows the server's 302 reaches the stand-in of
//   startMirror({ files: { '/skins/x.jpg': bytes } }), which records every request it
//   gets in mirror.requests and answers 404 for anything else.
// - newPage(browser, options) opens a page in a fresh browser context at 1280 by 900
//   (options.viewport); { javaScriptEnabled: false } gives the bare document (in
//   Firefox the local server's documents then come with a policy that blocks their
//   scripts). closePage(page) closes it with its context.
// - useVelloran(serverOptions, launchOptions) registers the test file's before and
//   after hooks that call startVelloran(serverOptions) and launchBrowser(launchOptions)
//   and close both at the end; it returns { server, browser, ready }, whose fields are
//   set once before has run. A file's own before hooks run side by side with that one,
//   so one that needs the program or the browser first awaits run.ready().
//   useBrowser(launchOptions) does the same for one more browser and returns { browser }.
// - skinnedPage(run, width, height) opens '/' on a new page of that size from
//   run.browser (run as from useVelloran), the mirror blocked, and waits until the
//   default skin granite-02 is on; themeNames(run), in a before hook, reads the 20
//   theme names from the theme chooser of such a page; useTheme(page, name) switches
//   the theme as the chooser does, with nothing hovered.
// - recordPageErrors(page), before the first goto, returns an array that collects
//   the page's uncaught errors and unhandled rejections as strings.
// - textOf(page, selector), attributeOf(page, selector, name), valueOf(page, selector)
//   read the first matching element; setInputFiles(page, selector, files) gives a file
//   input files, each a path or { name, buffer }; slide(page, selector, value, index)
//   moves a range input (the index-th match, default the first) the way a drag does
//   (value, then input and change events); pause(ms) waits.
// - recordRequests(page) returns an array that collects the URL of every request
//   the page and its frames make from then on.
// - saveScreenshot(page, name) writes NAME.png into the build tree's screenshots
//   folder (env VELLORAN_SCREENSHOTS, which ctest sets), Firefox's into its firefox/
//   folder; screenshotsDir() is that folder. document.test.mjs saves player.png there
//   on every run.
// - screenshotPixels(page, clip) gives the pixels of that part of the page as
//   drawn, as [r, g, b] triples row by row (decoded by the page's own canvas).
// - Each launch runs on a fresh temporary profile, removed when the browser closes,
//   and each page on its own browser context, so no test sees another's local
//   storage or cache.
// - MIRROR_HOST is the mirror's host name the binary was built with (env
//   VELLORAN_FALLBACK_HOST, which ctest sets; default media.velloran.org).
//
// Everything is bounded in time, and servers, browsers, the sound server and
// temporary folders are cleaned up when the test file ends, also when it fails.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync, accessSync, openSync, closeSync, constants } from 'node:fs';
import { createServer } from 'node:https';
import { createServer as createPlainServer } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve, dirname, delimiter } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { before, after } from 'node:test';
import assert from 'node:assert/strict';

const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

export const MIRROR_HOST = process.env.VELLORAN_FALLBACK_HOST || 'media.velloran.org';
export const VIEWPORT = { width: 1280, height: 900 };
const START_TIMEOUT_MS = 10_000;
const ACTION_TIMEOUT_MS = 15_000;

// Whatever a failing test leaves behind is removed when the process ends.
const liveProcesses = new Set();
const tempDirs = new Set();
function cleanUpNow() {
  for (const child of liveProcesses) {
    try { child.kill('SIGKILL'); } catch { /* already gone */ }
  }
  liveProcesses.clear();
  for (const dir of tempDirs) rmSync(dir, { recursive: true, force: true });
  tempDirs.clear();
}
process.on('exit', cleanUpNow);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => { cleanUpNow(); process.exit(128 + (signal === 'SIGINT' ? 2 : 15)); });
}

export function makeTempDir(prefix = 'velloran-test-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  tempDirs.add(dir);
  return dir;
}

function writeFiles(dir, files) {
  mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of Object.entries(files ?? {})) writeFileSync(join(dir, name), bytes);
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no result within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

export function velloranBinary() {
  return resolve(process.env.VELLORAN_BIN || join(REPO, 'build', 'velloran'));
}

// Starts the program on a free port. skins and library map file names to their
// bytes; args are extra command-line options; env adds or overrides variables
// (a value of undefined removes one, for instance MP3_SKINS_DIR).
export async function startVelloran({ skins = {}, library = {}, args = [], env = {} } = {}) {
  const binary = velloranBinary();
  if (!existsSync(binary)) throw new Error(`velloran binary not found at ${binary} (set VELLORAN_BIN)`);
  const dir = makeTempDir();
  const skinsDir = join(dir, 'skins');
  const libraryDir = join(dir, 'library');
  writeFiles(skinsDir, skins);
  writeFiles(libraryDir, library);
  const openedFile = join(dir, 'opened.txt');
  const recorder = join(dir, 'record-browser.sh');
  // The temporary path holds no quote, so it can stand in single quotes.
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFile}'\n`, { mode: 0o755 });

  // HOME and the XDG folders lie in the temporary folder, so the program indexes
  // none of the tester's music and writes nothing into their cache.
  const childEnv = {
    ...process.env, HOME: dir, XDG_CONFIG_HOME: join(dir, 'config'), XDG_CACHE_HOME: join(dir, 'cache'),
    MP3_SKINS_DIR: skinsDir, MP3_LIBRARY_DIR: libraryDir, BROWSER: recorder, ...env,
  };
  for (const [key, value] of Object.entries(childEnv)) if (value === undefined) delete childEnv[key];

  const child = spawn(binary, ['--port', '0', ...args], { cwd: dir, env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  liveProcesses.add(child);
  let stdout = '';
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolveExit) => child.on('exit', (code, signal) => {
    liveProcesses.delete(child);
    resolveExit({ code, signal });
  }));

  const banner = new Promise((resolveBanner, rejectBanner) => {
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = /playing at (http:\/\/127\.0\.0\.1:(\d+)\/\S*)/.exec(stdout);
      if (match) resolveBanner({ startAddress: match[1], port: Number(match[2]) });
    });
    child.on('error', rejectBanner);
    exited.then(({ code, signal }) => rejectBanner(
      new Error(`velloran ended before its banner (status ${code}, signal ${signal}): ${stderr}${stdout}`)));
  });

  let started;
  try {
    started = await withTimeout(banner, START_TIMEOUT_MS, 'velloran banner');
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  const origin = `http://127.0.0.1:${started.port}`;
  return {
    ...started,
    origin,
    dir,
    skinsDir,
    libraryDir,
    pid: child.pid,
    url: (path = '/') => origin + path,
    output: () => ({ stdout, stderr }),
    opened: () => (existsSync(openedFile) ? readFileSync(openedFile, 'utf8').split('\n').filter(Boolean) : []),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        process.kill(child.pid, 'SIGTERM');
        await withTimeout(exited, 5_000, 'velloran stop').catch(() => child.kill('SIGKILL'));
      }
      rmSync(dir, { recursive: true, force: true });
      tempDirs.delete(dir);
    },
  };
}

function onPath(name) {
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    const candidate = join(folder, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch { /* not here */ }
  }
  return null;
}

export const BROWSERS = ['chromium', 'firefox'];
export const BROWSER_NAME = process.env.VELLORAN_BROWSER || 'chromium';
if (!BROWSERS.includes(BROWSER_NAME)) throw new Error(`VELLORAN_BROWSER is ${BROWSER_NAME}: one of ${BROWSERS.join(', ')}`);
export const IN_FIREFOX = BROWSER_NAME === 'firefox';

// Test options for a test that needs a Chromium-only feature; why names it.
export function chromiumOnly(why) {
  return IN_FIREFOX ? { skip: `Chromium only: ${why}` } : {};
}

export function chromiumPath() {
  const path = process.env.CHROMIUM_PATH || onPath('chromium') || onPath('chromium-browser');
  if (!path) throw new Error('chromium not found: install Debian\'s chromium or set CHROMIUM_PATH');
  return path;
}

export function firefoxPath() {
  const path = process.env.FIREFOX_PATH || onPath('firefox-esr') || onPath('firefox');
  if (!path) throw new Error('firefox-esr not found: install Debian\'s firefox-esr or set FIREFOX_PATH');
  return path;
}

// The PulseAudio daemon of this process: a null sink under a private runtime
// folder, shared by every browser the process launches.
let soundServer;
export async function startSoundServer() {
  if (soundServer) return soundServer;
  const pulseaudio = onPath('pulseaudio');
  if (!pulseaudio) throw new Error('no sound server: pulseaudio is not installed (run tools/setup.sh)');
  const dir = makeTempDir('velloran-sound-');
  const runtime = join(dir, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const socket = join(runtime, 'pulse', 'native');
  const log = join(dir, 'pulseaudio.log');
  const logFd = openSync(log, 'w');
  // HOME and XDG_CONFIG_HOME point into the private folder too, so the daemon's
  // cookie and state never touch the user's. As root it warns that it is meant for
  // a user session, and runs all the same; --system would need a pulse user.
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_STATE_HOME: join(dir, 'state') };
  delete env.PULSE_SERVER;
  const child = spawn(pulseaudio, ['--daemonize=no', '-n', '--exit-idle-time=-1', '--use-pid-file=no',
    '--disable-shm=yes', '--log-target=stderr',
    '--load=module-native-protocol-unix auth-anonymous=1',
    `--load=module-null-sink sink_name=${SOUND_SINK} rate=44100`], { env, stdio: ['ignore', 'ignore', logFd] });
  closeSync(logFd);
  child.unref(); // the test process may end while it runs; cleanUpNow stops it
  liveProcesses.add(child);
  child.on('exit', () => liveProcesses.delete(child));
  const deadline = Date.now() + START_TIMEOUT_MS;
  while (!existsSync(socket)) {
    if (child.exitCode !== null || Date.now() > deadline) {
      child.kill('SIGKILL');
      throw new Error(`no sound server: pulseaudio did not start within ${START_TIMEOUT_MS} ms: ` +
        readFileSync(log, 'utf8').split('\n').filter((line) => line.startsWith('E:')).join(' '));
    }
    await new Promise((done) => setTimeout(done, 50));
  }
  soundServer = { pid: child.pid, env: { XDG_RUNTIME_DIR: runtime, PULSE_SERVER: `unix:${socket}` } };
  return soundServer;
}

// The environment that reaches this process's sound server (for parec or pactl),
// starting it if no browser has yet; its null sink is SOUND_SINK.
export const SOUND_SINK = 'velloran_null';
export async function soundServerEnv() {
  return { ...process.env, ...(await startSoundServer()).env };
}

// A private runtime folder with no sound server in it, and a server address
// where none listens, so the browser finds no sound output.
function noSoundServer() {
  const runtime = makeTempDir('velloran-silent-');
  return { XDG_RUNTIME_DIR: runtime, PULSE_SERVER: `unix:${join(runtime, 'no-server')}` };
}

// Firefox reaches the network only through this proxy: a tunnel to the mirror
// stand-in for the mirror host, a refusal for every other host.
async function startIsolatingProxy(mirror) {
  const proxy = createPlainServer((request, response) => {
    response.writeHead(502, { 'Content-Type': 'text/plain' });
    response.end('no network in tests');
  });
  proxy.on('connect', (request, client) => {
    const [host, port] = request.url.split(':');
    if (!mirror || host !== MIRROR_HOST || port !== '443') {
      client.end('HTTP/1.1 502 Bad Gateway\r\n\r\n');
      return;
    }
    const upstream = connect(mirror.port, '127.0.0.1', () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      upstream.pipe(client);
      client.pipe(upstream);
    });
    upstream.on('error', () => client.destroy());
    client.on('error', () => upstream.destroy());
  });
  await withTimeout(new Promise((ready, fail) => {
    proxy.once('error', fail);
    proxy.listen(0, '127.0.0.1', ready);
  }), START_TIMEOUT_MS, 'isolating proxy');
  proxy.unref();
  return proxy;
}

const FIREFOX_AUTOPLAY = {
  'no-user-gesture-required': { 'media.autoplay.default': 0, 'media.autoplay.block-webaudio': false },
  'user-gesture-required': { 'media.autoplay.default': 1, 'media.autoplay.block-webaudio': true },
  'document-user-activation-required': { 'media.autoplay.default': 1, 'media.autoplay.block-webaudio': true },
};

async function launchChromium({ autoplayPolicy, mirror, args }, env) {
  const rules = [];
  if (mirror) rules.push(`MAP ${MIRROR_HOST} 127.0.0.1:${mirror.port}`);
  rules.push('MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1');
  const flags = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--host-resolver-rules=${rules.join(', ')}`,
    ...(autoplayPolicy ? [`--autoplay-policy=${autoplayPolicy}`] : []),
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ...args,
  ];
  // Headless, puppeteer mutes Chromium's output; the null sink should hear it,
  // for the tests that record what it plays.
  return puppeteer.launch({ browser: 'chrome', executablePath: chromiumPath(), headless: true, args: flags,
    ignoreDefaultArgs: ['--mute-audio'], acceptInsecureCerts: Boolean(mirror), env, defaultViewport: VIEWPORT, timeout: 30_000, protocolTimeout: 60_000 });
}

async function launchFirefox({ autoplayPolicy, mirror, args }, env) {
  if (autoplayPolicy && !FIREFOX_AUTOPLAY[autoplayPolicy]) throw new Error(`autoplayPolicy ${autoplayPolicy}: no Firefox prefs for it`);
  const proxy = await startIsolatingProxy(mirror);
  const { port } = proxy.address();
  const prefs = {
    'network.proxy.type': 1,
    'network.proxy.http': '127.0.0.1',
    'network.proxy.http_port': port,
    'network.proxy.ssl': '127.0.0.1',
    'network.proxy.ssl_port': port,
    'network.proxy.no_proxies_on': '',
    'network.proxy.allow_hijacking_localhost': false,
    'network.trr.mode': 5,
    'network.dns.disablePrefetch': true,
    'network.prefetch-next': false,
    'network.connectivity-service.enabled': false,
    'network.captive-portal-service.enabled': false,
    'browser.safebrowsing.update.enabled': false,
    // Scrollbars over the content, as in headless Chromium, so that both lay the
    // page out in the whole viewport's width.
    'ui.useOverlayScrollbars': 1,
    ...(autoplayPolicy ? FIREFOX_AUTOPLAY[autoplayPolicy] : {}),
  };
  const browser = await puppeteer.launch({ browser: 'firefox', executablePath: firefoxPath(), headless: true, args,
    extraPrefsFirefox: prefs, acceptInsecureCerts: Boolean(mirror), env, defaultViewport: VIEWPORT,
    timeout: 60_000, protocolTimeout: 60_000 });
  browser.once('disconnected', () => proxy.close());
  return browser;
}

// mirror: a stand-in from startMirror(), which the mirror host then reaches.
// sound: false launches it with no sound server to reach.
export async function launchBrowser({ autoplayPolicy, mirror, args = [], sound = true } = {}) {
  const env = { ...process.env, ...(sound ? (await startSoundServer()).env : noSoundServer()) };
  const launch = IN_FIREFOX ? launchFirefox : launchChromium;
  const browser = await launch({ autoplayPolicy, mirror, args }, env);
  const child = browser.process();
  if (child) {
    liveProcesses.add(child);
    child.once('exit', () => liveProcesses.delete(child));
  }
  return browser;
}

// A fresh context and page, at 1280 by 900 unless viewport says otherwise, with
// bounded waits.
export async function newPage(browser, { viewport = VIEWPORT, javaScriptEnabled = true } = {}) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.setDefaultTimeout(ACTION_TIMEOUT_MS);
  page.setDefaultNavigationTimeout(ACTION_TIMEOUT_MS);
  await page.setViewport(viewport);
  if (!javaScriptEnabled) await (IN_FIREFOX ? withoutPageScripts(page) : page.setJavaScriptEnabled(false));
  return page;
}

// Firefox over WebDriver BiDi cannot switch scripts off for one page, so every
// document from the local server is fetched here and handed over with a
// policy that lets none of its scripts run (the driver's own evaluate still does).
function withoutPageScripts(page) {
  const local = (url, request) => url.startsWith('http://127.0.0.1:') && request.isNavigationRequest();
  return routeRequests(page, local, async (request) => {
    const response = await fetch(request.url(), { redirect: 'manual', signal: AbortSignal.timeout(ACTION_TIMEOUT_MS) });
    const headers = Object.fromEntries(response.headers);
    delete headers['content-length'];
    delete headers['content-encoding'];
    headers['content-security-policy'] = "script-src 'none'";
    await request.respond({ status: response.status, headers, body: Buffer.from(await response.arrayBuffer()) });
  });
}

// Collects the page's uncaught errors and unhandled rejections, as strings, from
// every document it loads. It listens in the page itself: Firefox's driver
// reports the browser's network and security notices as page errors as well.
export async function recordPageErrors(page) {
  const errors = [];
  await page.exposeFunction('__velloranPageError', (message) => { errors.push(message); });
  await page.evaluateOnNewDocument(() => {
    const report = window.__velloranPageError;
    window.addEventListener('error', (event) => report(String(event.error ?? event.message)));
    window.addEventListener('unhandledrejection', (event) => report(String(event.reason)));
  });
  return errors;
}

export async function closePage(page) {
  await page?.browserContext().close();
}

export function useVelloran(serverOptions, launchOptions) {
  let starting;
  const run = {
    server: undefined,
    browser: undefined,
    ready: () => (starting ??= (async () => {
      run.server = await startVelloran(serverOptions);
      run.browser = await launchBrowser(launchOptions);
    })()),
  };
  before(() => run.ready());
  after(async () => {
    await run.browser?.close();
    await run.server?.stop();
  });
  return run;
}

export function useBrowser(launchOptions) {
  const extra = { browser: undefined };
  before(async () => { extra.browser = await launchBrowser(launchOptions); });
  after(async () => { await extra.browser?.close(); });
  return extra;
}

export async function skinnedPage(run, width, height) {
  const page = await newPage(run.browser, { viewport: { width, height } });
  await blockMirror(page);
  await page.goto(run.server.url('/'));
  await page.waitForFunction(() => document.body.getAttribute('data-skin') === 'granite-02');
  return page;
}

export async function themeNames(run) {
  await run.ready();
  const page = await skinnedPage(run, 1280, 900);
  const themes = await page.$$eval('#theme option', (options) => options.map((o) => o.value));
  assert.equal(themes.length, 20);
  await closePage(page);
  return themes;
}

export async function useTheme(page, name) {
  await page.mouse.move(0, 0);
  await page.evaluate((value) => { document.body.dataset.theme = value; }, name);
}

export function textOf(page, selector) {
  return page.$eval(selector, (element) => element.textContent);
}

export function attributeOf(page, selector, name) {
  return page.$eval(selector, (element, attribute) => element.getAttribute(attribute), name);
}

export function valueOf(page, selector) {
  return page.$eval(selector, (element) => element.value);
}

export const pause = (ms) => new Promise((done) => setTimeout(done, ms));

// Sets a range input's value the way a user's drag does; index picks among the
// inputs the selector matches.
export function slide(page, selector, value, index = 0) {
  return page.$$eval(selector, (inputs, wanted, at) => {
    const input = inputs[at];
    if (!input) throw new Error(`no input number ${at}`);
    input.value = wanted;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }, String(value), index);
}

// files: paths, or { name, buffer } written to a temporary folder under that name.
export async function setInputFiles(page, selector, files) {
  const paths = [files].flat().map((file) => {
    if (typeof file === 'string') return file;
    const path = join(makeTempDir('velloran-upload-'), file.name);
    writeFileSync(path, file.buffer);
    return path;
  });
  const input = await page.$(selector);
  if (!input) throw new Error(`no ${selector} to give files to`);
  await input.uploadFile(...paths);
  await input.dispose();
}

export function recordRequests(page) {
  const urls = [];
  page.on('request', (request) => urls.push(request.url()));
  return urls;
}

// One request handler per page, set up on the first route: it hands each request
// to the latest matching route, and lets the rest through.
const routesOf = new WeakMap();
export async function routeRequests(page, match, handler) {
  const matches = typeof match === 'function' ? match : (url) => match.test(url);
  let routes = routesOf.get(page);
  if (!routes) {
    routes = [];
    routesOf.set(page, routes);
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      if (request.isInterceptResolutionHandled()) return;
      // A request that follows a redirect is the browser's, not the page's own.
      const own = request.redirectChain().length === 0;
      const route = own && routes.findLast((candidate) => candidate.matches(request.url(), request));
      Promise.resolve(route ? route.handler(request) : request.continue()).catch(() => { /* page gone */ });
    });
  }
  const route = { matches, handler };
  routes.push(route);
  return () => routes.splice(routes.indexOf(route), 1);
}

const mirrorPattern = (host) => new RegExp(`^https?://${host.replace(/\./g, '\\.')}(:\\d+)?/`);

// The page's own requests to the mirror fail, as with no network.
export function blockMirror(page) {
  return routeRequests(page, mirrorPattern(MIRROR_HOST), (request) => request.abort('internetdisconnected'));
}

// The page's own requests to the mirror are answered by handler(request); a plain
// object is taken as request.respond() options, for example
// answerMirror(page, { status: 200, contentType: 'image/jpeg', body: bytes }).
export function answerMirror(page, handler) {
  const respond = typeof handler === 'function' ? handler : (request) => request.respond(handler);
  return routeRequests(page, mirrorPattern(MIRROR_HOST), respond);
}

// Self-signed certificate for the mirror host, made once per test file.
let certificate;
function mirrorCertificate() {
  if (certificate) return certificate;
  const dir = makeTempDir('velloran-cert-');
  const key = join(dir, 'key.pem');
  const cert = join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '2', '-subj', `/CN=${MIRROR_HOST}`, '-addext', `subjectAltName=DNS:${MIRROR_HOST}`],
  { stdio: 'ignore', timeout: 20_000 });
  certificate = { key: readFileSync(key), cert: readFileSync(cert) };
  return certificate;
}

function contentTypeOf(path) {
  if (path.endsWith('.jpg')) return 'image/jpeg';
  if (path.endsWith('.mp3')) return 'audio/mpeg';
  return 'application/octet-stream';
}

// A local HTTPS stand-in for the mirror. files maps request paths to bytes;
// handler(request, response), when given, answers instead. Give it to
// launchBrowser({ mirror }) so that the browser's mirror host resolves here.
export async function startMirror({ files = {}, handler } = {}) {
  const requests = [];
  const server = createServer(mirrorCertificate(), (request, response) => {
    requests.push({ method: request.method, path: request.url, headers: request.headers });
    if (handler) return handler(request, response);
    const path = new URL(request.url, 'https://mirror').pathname;
    const body = files[path];
    if (body === undefined) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      return response.end('not found');
    }
    response.writeHead(200, { 'Content-Type': contentTypeOf(path), 'Content-Length': Buffer.byteLength(body),
      'Access-Control-Allow-Origin': '*' });
    return response.end(body);
  });
  await withTimeout(new Promise((ready, fail) => {
    server.once('error', fail);
    server.listen(0, '127.0.0.1', ready);
  }), START_TIMEOUT_MS, 'mirror stand-in');
  return {
    port: server.address().port,
    requests,
    stop: () => new Promise((done) => {
      server.closeAllConnections?.();
      server.close(() => done());
    }),
  };
}

// Firefox's screenshots go into a firefox/ folder inside it, under the same names.
export function screenshotsDir() {
  const dir = resolve(process.env.VELLORAN_SCREENSHOTS || join(REPO, 'build', 'screenshots'), IN_FIREFOX ? 'firefox' : '');
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function saveScreenshot(page, name) {
  const path = join(screenshotsDir(), `${name}.png`);
  await page.screenshot({ path });
  return path;
}

export async function screenshotPixels(page, clip) {
  const png = await page.screenshot({ clip, encoding: 'base64' });
  // The bytes come back as one base64 text: WebDriver BiDi would carry an array
  // of numbers as one object per number, which is slow.
  const rgba = await page.evaluate(async (base64) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const bytes = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, png);
  const data = Buffer.from(rgba, 'base64');
  const pixels = [];
  for (let i = 0; i < data.length; i += 4) pixels.push([data[i], data[i + 1], data[i + 2]]);
  return pixels;
}

// WCAG contrast of two [r, g, b] colours.
export function contrast(one, two) {
  const luminance = (rgb) => rgb.map((c) => c / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4))
    .reduce((sum, c, i) => sum + c * [0.2126, 0.7152, 0.0722][i], 0);
  const [a, b] = [luminance(one), luminance(two)];
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}
