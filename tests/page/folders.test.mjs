// The folder walker's shared half: which files of a folder become entries, in
// which order, and which cover image each entry's folder gives it.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fromChosenFiles, fromFolderFiles } from '../../assets/page/library/folders.js';

// Files as a folder input hands them over: each with its path below the folder.
const inFolder = (paths) => paths.map((path) => ({ name: path.split('/').at(-1), webkitRelativePath: path }));

test('audio files in natural path order, hidden names and other files skipped', () => {
  const found = fromFolderFiles(inFolder([
    'Music/10 ten.mp3', 'Music/2 two.FLAC', 'Music/notes.txt', 'Music/.hidden.mp3', 'Music/.cache/1 a.mp3',
    'Music/album 10/1 x.ogg', 'Music/Album 2/1 y.opus', 'Music/b.m4a', 'Music/a.webm',
  ]));
  assert.deepEqual(found.map((entry) => entry.path), [
    'Music/2 two.FLAC', 'Music/10 ten.mp3', 'Music/a.webm', 'Music/Album 2/1 y.opus', 'Music/album 10/1 x.ogg',
    'Music/b.m4a',
  ]);
});

test('each entry takes its own folder\'s cover image: cover before folder before front', () => {
  const found = fromFolderFiles(inFolder([
    'M/A/1.mp3', 'M/A/front.png', 'M/A/Cover.JPG', 'M/A/folder.jpg',
    'M/B/1.mp3', 'M/B/front.webp', 'M/B/back.jpg',
    'M/C/1.mp3', 'M/C/cover.bmp', 'M/C/.cover.jpg',
    'M/1.mp3', 'M/A/sub/1.mp3',
  ]));
  const cover = Object.fromEntries(found.map((entry) => [entry.path, entry.cover && entry.cover.file.name]));
  assert.deepEqual(cover, {
    'M/1.mp3': null, 'M/A/1.mp3': 'Cover.JPG', 'M/A/sub/1.mp3': null, 'M/B/1.mp3': 'front.webp', 'M/C/1.mp3': null,
  });
});

test('files from the file chooser keep the order chosen', () => {
  const chosen = [{ name: 'b.mp3' }, { name: 'a.txt' }, { name: '10.ogg' }, { name: '2.ogg' }];
  assert.deepEqual(fromChosenFiles(chosen).map((entry) => entry.path), ['b.mp3', '10.ogg', '2.ogg']);
});
