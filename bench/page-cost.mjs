// What the player page costs the machine, beside a bare page with one <audio>
// element playing the same track: CPU seconds per minute of all of a browser's
// processes, each case in its own headless Chromium, all cases measured over
// the same window so that the machine's load falls on them alike.
//
//   node bench/page-cost.mjs            (after a build; BENCH_SECONDS, default 30;
//                                         BENCH_CASES, a pattern: only the cases it matches, and the bare page)
//
// The program under test is build/velloran (VELLORAN_BIN), started and fed
// with a long tone track as the browser tests do; the browsers play into the
// tests' PulseAudio null sink, so their audio threads really run. Beside the
// bare page stand two floors: the same page with an animation-frame loop that
// draws nothing, and with the player's idle bars drawn at every frame. It
// prints a table and each case's ratio to the bare page, and asserts nothing.

import { createServer } from 'node:http';
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startVelloran, launchBrowser, newPage, blockMirror, makeTempDir, pause } from '../tests/browser/harness.mjs';
import { toneMp3, PLAYLIST } from '../tests/browser/player-support.mjs';

const SETTLE_MS = 5_000;
const WINDOW_MS = Number(process.env.BENCH_SECONDS || 30) * 1000;
const ADDED_ENTRIES = 2000;
const TICKS_PER_SECOND = 100; // USER_HZ, the unit of /proc/PID/stat's times on Linux
const BARE_PAGE = readFileSync(fileURLToPath(new URL('bare-audio.html', import.meta.url)));

// ---- CPU time of a process and all its descendants ----

function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name stands in parentheses and may hold spaces; the fields follow it.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ticks = Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]);
      table.set(Number(name), { ppid: Number(fields[1]), ticks });
    } catch { /* ended meanwhile */ }
  }
  return table;
}

// utime + stime, with the reaped children's cutime + cstime, of the tree under root, by pid.
function treeTicks(root, table = processTable()) {
  const ticks = new Map();
  const walk = (pid) => {
    const entry = table.get(pid);
    if (!entry) return;
    ticks.set(pid, entry.ticks);
    for (const [child, info] of table) if (info.ppid === pid) walk(child);
  };
  walk(root);
  return ticks;
}

// Seconds of CPU between two snapshots; a process started in between counts from zero.
function cpuSeconds(before, after) {
  let sum = 0;
  for (const [pid, ticks] of after) sum += ticks - (before.get(pid) ?? 0);
  return sum / TICKS_PER_SECOND;
}

// ---- The cases ----

const play = (page) => page.evaluate(() => { if (!playing) document.querySelector('#play').click(); });
const pauseButton = (page) => page.evaluate(() => { if (playing) document.querySelector('#play').click(); });
const sounding = (page) => page.waitForFunction(() => !audio.paused && audio.currentTime > 0.5, { timeout: 20_000 });

async function addEntries(page, paths) {
  const input = await page.$('#add-files');
  await input.uploadFile(...paths);
  await page.waitForFunction((n) => document.querySelectorAll('.playlist li.mine').length === n,
    { timeout: 120_000, polling: 500 }, paths.length);
  // The lengths are read in the background; the list is settled once every row shows one.
  await page.waitForFunction(() => [...document.querySelectorAll('.playlist li.mine .time')].every((t) => t.textContent),
    { timeout: 180_000, polling: 1000 }).catch(() => console.error('  (not every added length was read in time)'));
}

// Opens a second tab in front, so that the player's tab is hidden.
async function hide(page) {
  const front = await page.browserContext().newPage();
  await front.bringToFront();
  const state = await page.evaluate(() => document.visibilityState);
  if (state !== 'hidden') console.error(`  (the player's tab is ${state}, not hidden)`);
}

// The bare page, with frames=loop or frames=bars: see bare-audio.html.
const barePage = (frames) => async (page, { bare, track }) => {
  await page.goto(`${bare}/?track=${encodeURIComponent(track)}${frames ? `&frames=${frames}` : ''}`);
  await page.evaluate(() => document.querySelector('#bare').play());
  await page.waitForFunction(() => !document.querySelector('#bare').paused && document.querySelector('#bare').currentTime > 0.5);
};

const CASES = [
  { name: 'bare <audio>, playing', bare: true, setUp: barePage() },
  { name: 'bare + empty frame loop', bare: true, setUp: barePage('loop') },
  { name: 'bare + bars every frame', bare: true, setUp: barePage('bars') },
  { name: 'player, playing', setUp: async (page) => { await play(page); await sounding(page); } },
  // A window 500 px high scrolled to the list: the spectrum is out of view.
  { name: 'player, playing, viz out of view', viewport: { width: 1280, height: 500 }, setUp: async (page) => {
    await play(page); await sounding(page);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  } },
  { name: 'player, paused', setUp: async (page) => { await play(page); await sounding(page); await pauseButton(page); } },
  { name: 'player, never played', setUp: async () => {} },
  { name: 'player, paused, reduced motion', reducedMotion: true,
    setUp: async (page) => { await play(page); await sounding(page); await pauseButton(page); } },
  { name: `player, playing, ${ADDED_ENTRIES} added`, setUp: async (page, { added }) => {
    await addEntries(page, added);
    await play(page);
    await sounding(page);
  } },
  { name: 'player, paused, hidden', setUp: async (page) => {
    await play(page); await sounding(page); await pauseButton(page); await hide(page);
  } },
  { name: 'player (demo), paused, hidden', query: '?demo', setUp: async (page) => {
    await sounding(page); await pauseButton(page); await hide(page);
  } },
  { name: 'player, playing, hidden', setUp: async (page) => { await play(page); await sounding(page); await hide(page); } },
  // The listener's own file, which plays on the gapless player instead of the element.
  { name: 'player, own file playing, hidden', setUp: async (page, { own }) => {
    await addEntries(page, [own]);
    await page.click('.playlist li.mine');
    await page.waitForFunction(() => !velloran.sound.paused && velloran.sound.currentTime > 0.5, { timeout: 20_000 });
    await hide(page);
  } },
];

// ---- The run ----

function serveBarePage() {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(BARE_PAGE);
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready(server)));
}

function addedFiles() {
  const dir = makeTempDir('velloran-bench-added-');
  const bytes = toneMp3(330, 1);
  return Array.from({ length: ADDED_ENTRIES }, (_, i) => {
    const path = join(dir, `entry-${String(i + 1).padStart(4, '0')}.mp3`);
    writeFileSync(path, bytes);
    return path;
  });
}

function ownFile(bytes) {
  const path = join(makeTempDir('velloran-bench-own-'), 'own tone.mp3');
  writeFileSync(path, bytes);
  return path;
}

async function main() {
  console.log('making a 10-minute tone track and the added files...');
  const track = toneMp3(440, 600);
  const server = await startVelloran({ library: Object.fromEntries(PLAYLIST.map((name) => [name, track])) });
  const bareServer = await serveBarePage();
  const context = {
    bare: `http://127.0.0.1:${bareServer.address().port}`,
    track: server.url(`/library/${PLAYLIST[0]}`),
    added: addedFiles(),
    own: ownFile(track),
  };

  const only = process.env.BENCH_CASES ? new RegExp(process.env.BENCH_CASES) : null;
  const cases = CASES.filter((benchCase, i) => i === 0 || !only || only.test(benchCase.name));
  console.log(`starting ${cases.length} browsers...`);
  const runs = await Promise.all(cases.map(async (benchCase) => {
    const browser = await launchBrowser({ autoplayPolicy: 'no-user-gesture-required' });
    const page = await newPage(browser, benchCase.viewport ? { viewport: benchCase.viewport } : {});
    if (benchCase.reducedMotion) await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
    if (!benchCase.bare) {
      await blockMirror(page);
      await page.goto(server.url(`/${benchCase.query ?? ''}`));
    }
    await benchCase.setUp(page, context);
    return { benchCase, browser, page, pid: browser.process().pid };
  }));

  console.log(`settling ${SETTLE_MS / 1000} s, then measuring ${WINDOW_MS / 1000} s, all at once...`);
  await pause(SETTLE_MS);
  const startTable = processTable();
  const starts = await Promise.all(runs.map(async (run) => ({
    ticks: treeTicks(run.pid, startTable), metrics: await run.page.metrics() })));
  const startedAt = performance.now();
  await pause(WINDOW_MS);
  const endTable = processTable();
  const seconds = (performance.now() - startedAt) / 1000;
  const ends = await Promise.all(runs.map(async (run) => ({
    ticks: treeTicks(run.pid, endTable), metrics: await run.page.metrics() })));

  const perMinute = (value) => (value * 60) / seconds;
  const rows = runs.map((run, i) => ({
    name: run.benchCase.name,
    cpu: perMinute(cpuSeconds(starts[i].ticks, ends[i].ticks)),
    task: perMinute(ends[i].metrics.TaskDuration - starts[i].metrics.TaskDuration),
    script: perMinute(ends[i].metrics.ScriptDuration - starts[i].metrics.ScriptDuration),
    layouts: perMinute(ends[i].metrics.LayoutCount - starts[i].metrics.LayoutCount) / 60,
    styles: perMinute(ends[i].metrics.RecalcStyleCount - starts[i].metrics.RecalcStyleCount) / 60,
  }));
  const bare = rows[0].cpu;
  const playingAlone = rows.find((row) => row.name === 'player, playing')?.cpu;

  console.log(`\nCPU seconds per minute, all of each browser's processes, over ${seconds.toFixed(1)} s;`);
  console.log('the page\'s main-thread task and script seconds per minute, its layouts and style recalculations per second\n');
  console.log(['case'.padEnd(34), 'CPU s/min', 'x bare', 'task s/min', 'script', 'layouts/s', 'styles/s'].join('  '));
  for (const row of rows) {
    console.log([row.name.padEnd(34), row.cpu.toFixed(2).padStart(9), (row.cpu / bare).toFixed(2).padStart(6),
      row.task.toFixed(2).padStart(10), row.script.toFixed(2).padStart(6), row.layouts.toFixed(1).padStart(9),
      row.styles.toFixed(1).padStart(8)].join('  '));
  }
  const added = rows.find((row) => row.name.includes('added'));
  if (added && playingAlone) console.log(`\nplaying with ${ADDED_ENTRIES} added entries / playing with none: ${(added.cpu / playingAlone).toFixed(2)}`);

  await Promise.all(runs.map((run) => run.browser.close()));
  bareServer.close();
  await server.stop();
  process.exit(0); // the sound server of the harness ends with the process
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
