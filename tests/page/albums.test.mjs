// The collection as the library view lists it: albums grouped from the
// listener's files (by album artist + album, within a folder without an album
// artist, by folder without an album), their tracks' order, both sorts,
// artists with their counts, the local search, and lengths.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  artistsOf, lengthText, localAlbums, searchLocal, searchWords, servedAlbum, sortAlbums,
} from '../../assets/page/library/albums.js';

let n = 0;
const file = (path, tags = {}) => ({ id: 'file:' + ++n, kind: 'file', path, title: path.split('/').at(-1),
  artist: '', album: '', albumArtist: '', disc: null, track: null, year: null, duration: 60, cover: null, ...tags });

const summary = (albums) => albums.map((a) => `${a.title} | ${a.artist} | ${a.count}`).sort();

test('files are grouped into albums by album artist and album, within their folder when no album artist says', () => {
  const entries = [
    // one album across two disc folders, by its album artist tag, whatever the case
    file('A/CD1/1.mp3', { album: 'Tides', albumArtist: 'Ada', artist: 'Ada' }),
    file('A/CD2/1.mp3', { album: 'TIDES', albumArtist: 'ada', artist: 'Ada feat. Bo', disc: 2 }),
    // the same album name by another album artist is another album
    file('B/1.mp3', { album: 'Tides', albumArtist: 'Bo', artist: 'Bo' }),
    // a compilation without album artist tags stays one album
    file('Mix/1.mp3', { album: 'Summer Mix', artist: 'Cy' }),
    file('Mix/2.mp3', { album: 'Summer Mix', artist: 'Di' }),
    // the same album name in another folder, without album artist: another album, its one artist named
    file('Other/1.mp3', { album: 'Summer Mix', artist: 'Ed' }),
    // untagged files by folder; a file beside no folder among the loose ones
    file('Rec/a.mp3'), file('Rec/b.mp3'), file('c.mp3'),
    // the six and files that are missing are not the listener's albums
    { ...file('x.mp3', { album: 'Gone' }), missing: true },
    { id: 'track:a.mp3', kind: 'track', path: 'a.mp3', title: 'A', album: '' },
  ];
  assert.deepEqual(summary(localAlbums(entries)), [
    'Loose files | Unknown artist | 1', 'Rec | Unknown artist | 2', 'Summer Mix | Ed | 1',
    'Summer Mix | Various artists | 2', 'Tides | Ada | 2', 'Tides | Bo | 1',
  ]);
});

test('an album lists its tracks by disc, then track number (unnumbered last), then title; its length and latest add', () => {
  const tags = { album: 'Set', albumArtist: 'Ada' };
  const entries = [
    file('s/z.mp3', { ...tags, title: 'Unnumbered', duration: 10 }),
    file('s/c.mp3', { ...tags, title: 'Second disc', disc: 2, track: 1, duration: 20 }),
    file('s/b.mp3', { ...tags, title: 'Two', track: 2, year: 2001, duration: 30.4 }),
    file('s/a.mp3', { ...tags, title: 'One', track: 1, duration: 0 }),
  ];
  const [album] = localAlbums(entries);
  const titles = album.ids.map((id) => entries.find((e) => e.id === id).title);
  assert.deepEqual(titles, ['One', 'Two', 'Unnumbered', 'Second disc']);
  assert.deepEqual([album.year, album.length, album.added], [2001, 60.4, Number(entries.at(-1).id.slice(5))]);
});

test('albums by album artist then year (unknown first) then title, or the latest added first', () => {
  const albums = [
    { key: '1', title: 'B', artist: 'ada', year: 2010, added: 4 },
    { key: '2', title: 'A', artist: 'Ada', year: 2010, added: 1 },
    { key: '3', title: 'Z', artist: 'Ada', year: null, added: 3 },
    { key: '4', title: 'C', artist: 'Émile', year: 1999, added: 2 },
    { key: '5', title: 'D', artist: 'Bo 10', year: 1990, added: 5 },
    { key: '6', title: 'E', artist: 'Bo 9', year: 1990, added: 5 },
  ];
  const titles = (list) => list.map((a) => a.title).join('');
  assert.equal(titles(sortAlbums(albums, 'artist')), 'ZABEDC');
  assert.equal(titles(sortAlbums(albums, 'added')), 'EDBZCA');
  assert.equal(titles(albums), 'BAZCDE', 'the input stays as it was');
});

test('artists A to Z with their album counts, one artist whatever the case', () => {
  const albums = [{ artist: 'bo' }, { artist: 'Ada' }, { artist: 'Bo' }, { artist: 'Émile' }].map((a, i) => ({ ...a, key: i }));
  assert.deepEqual(artistsOf(albums), [{ name: 'Ada', count: 1 }, { name: 'bo', count: 2 }, { name: 'Émile', count: 1 }]);
});

test('the local search: every word, in any case, in the album\'s title or artist, the artist\'s name, the track\'s title, artist or album', () => {
  const entries = [
    file('h/1.mp3', { title: 'Quay', artist: 'Ada Brook', album: 'Harbour Lights', albumArtist: 'Ada Brook' }),
    file('h/2.mp3', { title: 'Lantern', artist: 'Ada Brook', album: 'Harbour Lights', albumArtist: 'Ada Brook' }),
    file('z/1.mp3', { title: 'Arrival', artist: 'Bram Cole', album: 'Zephyr Park', albumArtist: 'Bram Cole' }),
  ];
  const albums = localAlbums(entries);
  const CASES = [
    ['harb', ['Harbour Lights'], [], ['Quay', 'Lantern']],
    ['BROOK lan', [], [], ['Lantern']],
    ['cole', ['Zephyr Park'], ['Bram Cole'], ['Arrival']],
    ['ada brook', ['Harbour Lights'], ['Ada Brook'], ['Quay', 'Lantern']],
    ['   ', [], [], []],
    ['nothing', [], [], []],
  ];
  for (const [text, wantAlbums, wantArtists, wantTracks] of CASES) {
    const found = searchLocal(entries, albums, searchWords(text));
    assert.deepEqual([found.albums.map((a) => a.title), found.artists.map((a) => a.name), found.tracks.map((t) => t.title)],
      [wantAlbums, wantArtists, wantTracks], text);
  }
});

test('a served album: its fields, an added time as text or number, and names for what it lacks', () => {
  assert.deepEqual({ ...servedAlbum({ id: 3, title: '', artist: '', year: 0, tracks: 4, cover: null, added: '2026-01-02T00:00:00Z', length: 9 }) },
    { key: 'served:3', source: 'served', id: 3, title: 'Untitled', artist: 'Unknown artist', year: null, count: 4, length: 9,
      added: Date.parse('2026-01-02T00:00:00Z'), cover: null, thumb: null });
  assert.equal(servedAlbum({ id: 4, added: 1700000000 }).added, 1700000000);
  assert.equal(servedAlbum({ id: 5, cover: '/api/covers/5/ab', thumb: '/api/thumbs/5/cd' }).thumb, '/api/thumbs/5/cd');
});

test('lengths as m:ss, from an hour h:mm:ss', () => {
  const CASES = [[0, '0:00'], [-3, '0:00'], [59.4, '0:59'], [59.6, '1:00'], [605, '10:05'], [3600, '1:00:00'], [3725, '1:02:05']];
  for (const [seconds, text] of CASES) assert.equal(lengthText(seconds), text, String(seconds));
});
