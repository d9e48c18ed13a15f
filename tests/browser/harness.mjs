// Browser test harness: the real velloran binary, Debian's chromium through
// playwright-core, and a local stand-in for the mirror site.
//
// Usage, in tests/browser/NAME.test.mjs (each such file is one ctest test):
//
//   import { test, before, after } from 'node:test';
//   import { startVelloran, launchBrowser, startMirror, blockMirror } from './harness.mjs';
//
//   let server, browser;
//   before(async () => {
//     server = await startVelloran({ skins: { 'wood-03.jpg': jpegBytes }, library: { 'x.mp3': mp3Bytes } });
//     browser = await launchBrowser({ autoplayPolicy: 'no-user-gesture-required' });
//   });
//   after(async () => { await browser?.close(); await server?.stop(); });
//
//   test('...', async () => {
//     const page = await newPage(browser);          // 1280x900, bounded timeouts
//     await blockMirror(page);                        // or answerMirror(page, handler)
//     await page.goto(server.url('/?theme=toy'));
//     ...
//   });
//
// - startVelloran(options) starts the binary (env VELLORAN_BIN, default build/velloran)
//   with --port 0 in a fresh temporary folder that holds its own skins/ and library/
//   fixture folders (MP3_SKINS_DIR and MP3_LIBRARY_DIR point at them; the working
//   directory is the temporary folder, so the relative search folders find nothing
//   else). BROWSER is a recorder script: server.opened() gives the addresses the
//   program asked to open. server.port, server.origin, server.startAddress (from the
//   banner), server.url(path), server.dir, server.stop().
// - launchBrowser({ autoplayPolicy, mirror, args }) launches chromium headless. Every
//   host but 127.0.0.1 fails to resolve, so nothing leaves the machine; with
//   mirror: a stand-in from startMirror(), the mirror host resolves to it instead.
//   Leave autoplayPolicy out for the browser's default policy.
// - page.route sees only the page's own requests to the mirror: blockMirror(page)
//   makes them fail, answerMirror(page, handler) answers them. A request that
//   follows the server's 302 is not seen by page.route; it reaches the stand-in of
//   startMirror({ files: { '/skins/x.jpg': bytes } }), which records every request
//   it gets in mirror.requests and answers 404 for anything else.
// - newPage(browser, options) opens a fresh context at 1280 by 900; other options go
//   to browser.newContext, e.g. { javaScriptEnabled: false } for the bare document.
// - recordRequests(page) returns an array that collects the URL of every request
//   the page and its frames make from then on.
// - saveScreenshot(page, name) writes NAME.png into the build tree's screenshots
//   folder (env VELLORAN_SCREENSHOTS, which ctest sets). document.test.mjs saves
//   player.png there on every run.
// - screenshotPixels(page, clip) gives the pixels of that part of the page as
//   drawn, as [r, g, b] triples row by row (decoded by the page's own canvas).
// - Each launch runs on a fresh temporary profile (playwright-core's own
//   user-data-dir, removed when the browser closes), so no test sees another's
//   local storage or cache.
// - MIRROR_HOST is the mirror's host name the binary was built with (env
//   VELLORAN_FALLBACK_HOST, which ctest sets; default media.velloran.org).
//
// Everything is bounded in time, and servers, browsers and temporary folders are
// cleaned up when the test file ends, also when it fails.

import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, rmSync, existsSync, accessSync, constants } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join, resolve, dirname, delimiter } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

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

  const childEnv = { ...process.env, MP3_SKINS_DIR: skinsDir, MP3_LIBRARY_DIR: libraryDir, BROWSER: recorder, ...env };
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

export function chromiumPath() {
  const path = process.env.CHROMIUM_PATH || onPath('chromium') || onPath('chromium-browser');
  if (!path) throw new Error('chromium not found: install Debian\'s chromium or set CHROMIUM_PATH');
  return path;
}

// mirror: a stand-in from startMirror(), to which the mirror host then resolves.
export async function launchBrowser({ autoplayPolicy, mirror, args = [] } = {}) {
  const rules = [];
  if (mirror) rules.push(`MAP ${MIRROR_HOST} 127.0.0.1:${mirror.port}`);
  rules.push('MAP * ~NOTFOUND', 'EXCLUDE 127.0.0.1');
  const flags = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--host-resolver-rules=${rules.join(', ')}`,
    ...(mirror ? ['--ignore-certificate-errors'] : []),
    ...(autoplayPolicy ? [`--autoplay-policy=${autoplayPolicy}`] : []),
    ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ...args,
  ];
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: flags, timeout: 30_000 });
}

// A fresh context and page at 1280 by 900, with bounded waits.
export async function newPage(browser, { viewport = VIEWPORT, ...contextOptions } = {}) {
  const context = await browser.newContext({ viewport, ...contextOptions });
  context.setDefaultTimeout(ACTION_TIMEOUT_MS);
  context.setDefaultNavigationTimeout(ACTION_TIMEOUT_MS);
  return context.newPage();
}

export function recordRequests(page) {
  const urls = [];
  page.on('request', (request) => urls.push(request.url()));
  return urls;
}

const mirrorPattern = (host) => new RegExp(`^https?://${host.replace(/\./g, '\\.')}(:\\d+)?/`);

// The page's own requests to the mirror fail, as with no network.
export async function blockMirror(page) {
  await page.route(mirrorPattern(MIRROR_HOST), (route) => route.abort('internetdisconnected'));
}

// The page's own requests to the mirror are answered by handler(route, request);
// a plain object is taken as route.fulfill() options, for example
// answerMirror(page, { status: 200, contentType: 'image/jpeg', body: bytes }).
export async function answerMirror(page, handler) {
  const respond = typeof handler === 'function' ? handler : (route) => route.fulfill(handler);
  await page.route(mirrorPattern(MIRROR_HOST), respond);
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

export function screenshotsDir() {
  const dir = resolve(process.env.VELLORAN_SCREENSHOTS || join(REPO, 'build', 'screenshots'));
  mkdirSync(dir, { recursive: true });
  return dir;
}

export async function saveScreenshot(page, name) {
  const path = join(screenshotsDir(), `${name}.png`);
  await page.screenshot({ path });
  return path;
}

export async function screenshotPixels(page, clip) {
  const png = await page.screenshot({ clip });
  const data = await page.evaluate(async (base64) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${base64}`)).blob());
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    return [...context.getImageData(0, 0, bitmap.width, bitmap.height).data];
  }, png.toString('base64'));
  const pixels = [];
  for (let i = 0; i < data.length; i += 4) pixels.push(data.slice(i, i + 3));
  return pixels;
}
