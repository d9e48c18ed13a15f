// Shared pieces of the library view's tests: a small collection of the
// listener's own files, tagged at test time (lame's ID3 frames for the MP3s,
// metaflac for the FLAC files, with a cover made by ffmpeg embedded), added in three adds,
// and readers of what the view shows.
//
//   three albums by two album artists, one of them across two discs, and a file without tags:
//     Ada Brook  — Early Hours (2012): Dawn
//     Bram Cole  — Zephyr Park (2015): Arrival, Benches   (FLAC, with a cover)
//     Ada Brook  — Harbour Lights (2019): Quay (1/1), Lantern (1/2), Tide (2/1)
//     field recording.mp3 (no tags)
//   added in the order Early Hours, Zephyr Park, then Harbour Lights with the untagged file.

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { makeTempDir, setInputFiles } from './harness.mjs';
import { toneMp3, until } from './player-support.mjs';

export const SECONDS = 5; // long enough that a track started by a test still plays when it looks

function taggedMp3(hz, { title, artist, album, albumArtist, year, track, disc }) {
  return toneMp3(hz, SECONDS, ['--id3v2-only', '--tt', title, '--ta', artist, '--tl', album, '--ty', String(year),
    '--tn', String(track), '--tv', `TPE2=${albumArtist}`, '--tv', `TPOS=${disc}`]);
}

// A FLAC tone with Vorbis comments and, when cover is given, that JPEG embedded.
export function taggedFlac(hz, tags, cover) {
  const dir = makeTempDir('velloran-flac-');
  const wav = join(dir, 'tone.wav');
  const flac = join(dir, 'tone.flac');
  execFileSync('sox', ['-n', '-r', '44100', '-c', '1', '-b', '16', wav, 'synth', String(SECONDS), 'sine', String(hz)]);
  execFileSync('flac', ['--silent', '-o', flac, wav]);
  const comments = Object.entries(tags).map(([name, value]) => `--set-tag=${name}=${value}`);
  execFileSync('metaflac', [...comments, ...(cover ? [`--import-picture-from=${cover}`] : []), flac]);
  return readFileSync(flac);
}

// A 400 by 400 JPEG of one colour, made by ffmpeg; its path.
export function coverJpeg(colour = 'teal') {
  const path = join(makeTempDir('velloran-cover-'), 'cover.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `color=c=${colour}:s=400x400`, '-frames:v', '1', path]);
  return path;
}

let made;
export function ownCollection() {
  if (made) return made;
  const cover = coverJpeg();
  const ada = { artist: 'Ada Brook', albumArtist: 'Ada Brook' };
  const harbour = { ...ada, album: 'Harbour Lights', year: 2019 };
  const zephyr = (title, track) => taggedFlac(330 + track * 20, {
    TITLE: title, ARTIST: 'Bram Cole', ALBUMARTIST: 'Bram Cole', ALBUM: 'Zephyr Park', DATE: '2015',
    TRACKNUMBER: String(track), DISCNUMBER: '1',
  }, cover);
  made = [
    [{ name: 'dawn.mp3', buffer: taggedMp3(300, { ...ada, title: 'Dawn', album: 'Early Hours', year: 2012, track: 1, disc: 1 }) }],
    [{ name: 'benches.flac', buffer: zephyr('Benches', 2) }, { name: 'arrival.flac', buffer: zephyr('Arrival', 1) }],
    [
      // out of order on purpose: the album's page orders them by disc and track
      { name: 'tide.mp3', buffer: taggedMp3(500, { ...harbour, title: 'Tide', track: 1, disc: 2 }) },
      { name: 'lantern.mp3', buffer: taggedMp3(520, { ...harbour, title: 'Lantern', track: 2, disc: 1 }) },
      { name: 'quay.mp3', buffer: taggedMp3(540, { ...harbour, title: 'Quay', track: 1, disc: 1 }) },
      { name: 'field recording.mp3', buffer: toneMp3(600, SECONDS) },
    ],
  ];
  return made;
}

// Adds the collection, add by add, and waits until its tags are read and its
// four albums are listed (files without an album added before join its loose files).
export async function addOwnCollection(page) {
  let count = await page.evaluate(() => window.velloran.store.get().entries.filter((e) => e.kind === 'file' && e.tagged).length);
  for (const files of ownCollection()) {
    count += files.length;
    await setInputFiles(page, '#add-files', files);
    await until(page, (n) => window.velloran.store.get().entries.filter((e) => e.kind === 'file' && e.tagged).length === n,
      count, `${count} files added and their tags read`);
  }
  await until(page, () => document.querySelector('#albums-count').textContent === '4 albums', undefined, 'four albums listed');
}

// The cards a grid shows, in its order: "title | artist line".
export function cardsOf(page, selector = '#album-grid') {
  return page.$$eval(`${selector} .vcell:not([hidden])`, (cells) => cells
    .sort((a, b) => a.getAttribute('aria-posinset') - b.getAttribute('aria-posinset'))
    .map((cell) => `${cell.querySelector('.album-name').textContent} | ${cell.querySelector('.album-by').textContent}`));
}

// The track rows of a list: "number title — artist time".
export function rowsOf(page, selector) {
  return page.$$eval(`${selector} .track-play`, (rows) => rows.filter((row) => !row.closest('[hidden]'))
    .map((row) => [...row.children].map((part) => part.textContent).filter(Boolean).join(' ')));
}
