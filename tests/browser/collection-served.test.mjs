// The program's own collection in the page: a music folder of tagged MP3 and
// FLAC files made here, indexed by the real program (--music), listed after
// the six in album order with the index's titles, played with its cover and
// ReplayGain, and a file copied in reaching the page by itself.

import { test, before, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, linkSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { blockMirror, makeTempDir, useVelloran } from './harness.mjs';
import { playerPage, closeChecked, servingMusic, until, untilIndexed } from './player-support.mjs';

const work = makeTempDir('velloran-music-');
const music = join(work, 'Music');
const home = join(work, 'home');
const album = join(music, 'Fixture Band', 'Served Album');
mkdirSync(album, { recursive: true });
mkdirSync(home, { recursive: true });

const tool = (name, args) => execFileSync(name, args, { timeout: 30_000, stdio: ['ignore', 'ignore', 'pipe'] });
const wav = join(work, 'tone.wav');
tool('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', wav, 'synth', '4', 'sine', '440']);
const mp3 = (file, title, number) => tool('lame', ['--quiet', '-b', '96', '--tt', title, '--ta', 'Fixture Band',
  '--tl', 'Served Album', '--tn', String(number), '--ty', '2004', wav, file]);
// Written out of their order, so that the listing's order is the index's.
mp3(join(album, 'b.mp3'), 'Second Song', 2);
mp3(join(album, 'a.mp3'), 'First Song', 1);
const cover = join(work, 'cover.png');
tool('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=blue:s=16x16', '-frames:v', '1', cover]);
const flac = join(album, 'c.flac');
tool('flac', ['--silent', '-o', flac, wav]);
tool('metaflac', ['--set-tag=TITLE=Flac Song', '--set-tag=ARTIST=Fixture Band', '--set-tag=ALBUM=Served Album',
  '--set-tag=TRACKNUMBER=3', '--set-tag=REPLAYGAIN_TRACK_GAIN=-4.00 dB', '--set-tag=REPLAYGAIN_TRACK_PEAK=0.5',
  `--import-picture-from=3||||${cover}`, flac]);
const later = join(work, 'd.mp3');
mp3(later, 'Fourth Song', 4);

const run = useVelloran(servingMusic(music, home), { autoplayPolicy: 'no-user-gesture-required' });
let page;
afterEach(() => closeChecked(page));

// The first scan is done once the status says so: the tests start from a whole index.
before(async () => {
  await run.ready();
  await untilIndexed(run.server, 3);
});

async function open() {
  page = await playerPage(run.browser);
  await blockMirror(page);
  await page.goto(run.server.url('/?theme=nord'));
  return page;
}

const servedTitles = () => page.evaluate(() => [...document.querySelectorAll('.playlist li')].slice(6)
  .map((li) => [li.classList.contains('served'), li.dataset.title]));

test('the indexed folder is listed after the six in album order, a track plays with its cover and gain, ' +
  'and a file copied in reaches the page', async () => {
  await open();
  await until(page, () => document.querySelectorAll('.playlist li.served').length === 3, undefined, 'three served rows');
  assert.deepEqual(await servedTitles(), [[true, 'First Song'], [true, 'Second Song'], [true, 'Flac Song']]);
  assert.equal(await page.$eval('#collection-status', (line) => line.hidden), true, 'no line once indexed');

  await page.click('.playlist li.served:nth-of-type(9)'); // Flac Song
  await until(page, () => window.velloran.sound.currentTime > 0.3 && !window.velloran.sound.paused, undefined,
    'its position moves');
  const gain = await page.evaluate(() => window.velloran.sound.gain);
  assert.ok(Math.abs(20 * Math.log10(gain) - -4) < 0.01, `played at ${20 * Math.log10(gain)} dB`);
  await until(page, () => document.querySelector('.art img')?.naturalWidth === 16, undefined, 'its cover shows');

  copyFileSync(later, join(album, 'd.mp3'));
  await until(page, () => document.querySelectorAll('.playlist li.served').length === 4, undefined,
    'the new file is listed', 15_000);
  assert.deepEqual((await servedTitles()).map(([, title]) => title), ['First Song', 'Second Song', 'Flac Song', 'Fourth Song']);
  assert.equal(await page.evaluate(() => window.velloran.store.get().source?.id),
    await page.evaluate(() => window.velloran.store.get().entries.find((r) => r.title === 'Flac Song').id),
    'the playing one plays on');
});

// Many files arriving at once make a scan long enough to watch: the line
// under the playlist counts them while they are read, and goes after.
test('while the index reads new files, the status line says how far it is', async () => {
  await open();
  await until(page, () => document.querySelectorAll('.playlist li.served').length >= 3, undefined, 'the collection listed');
  await page.evaluate(() => {
    window.lines = [];
    const line = document.querySelector('#collection-status');
    new MutationObserver(() => window.lines.push(line.hidden ? '' : line.textContent))
      .observe(line, { childList: true, characterData: true, subtree: true, attributes: true });
  });
  const many = join(music, 'Many');
  mkdirSync(many);
  for (let i = 0; i < 20_000; i++) linkSync(later, join(many, `${i}.mp3`));
  await until(page, () => window.lines.some((text) => text.startsWith('Indexing your music: ')), undefined,
    'the line shows', 30_000);
  await until(page, () => document.querySelector('#collection-status').hidden, undefined, 'the line goes', 60_000);
  const shown = await page.evaluate(() => window.lines.filter(Boolean));
  assert.ok(shown.every((text) => /^Indexing your music: [\d,]+ (of [\d,]+ files|files found so far)$/.test(text)),
    shown.join('\n'));
  assert.equal(await page.$eval('#collection-status', (line) => line.textContent), '');
});
