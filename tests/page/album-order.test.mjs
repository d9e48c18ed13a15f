// The order of the entries of one add: natural path order, albums by their
// tags, how tagged and untagged entries mix, and a result that does not depend
// on the order the files came in.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { albumOrder, comparePaths } from '../../assets/page/library/album-order.js';

const paths = (entries) => entries.map((e) => e.path);

// Every rotation and the reverse of the input give the same order.
function assertOrder(entries, expected, what) {
  const inputs = [entries, [...entries].reverse(), ...entries.map((_, i) => [...entries.slice(i), ...entries.slice(0, i)])];
  for (const input of inputs) assert.deepEqual(paths(albumOrder(input)), expected, what);
}

test('without tags: natural path order, folder by folder, a folder before its subfolders', () => {
  const cases = [
    ['numbers compared as numbers', ['10 x.mp3', '2 x.mp3', '1 x.mp3'], ['1 x.mp3', '2 x.mp3', '10 x.mp3']],
    ['case ignored', ['b.mp3', 'A.mp3', 'c.mp3'], ['A.mp3', 'b.mp3', 'c.mp3']],
    ['same name but for case: still one order', ['a.mp3', 'A.mp3'], ['A.mp3', 'a.mp3']],
    ['folders named alike but for case: still one order', ['m/x.mp3', 'M/y.mp3', 'M/a.mp3'], ['M/a.mp3', 'M/y.mp3', 'm/x.mp3']],
    ['segment by segment', ['A B/x.mp3', 'A/x.mp3', 'A10/x.mp3', 'A2/x.mp3'], ['A/x.mp3', 'A B/x.mp3', 'A2/x.mp3', 'A10/x.mp3']],
    ['a folder\'s files before its subfolders, top first',
      ['M/z.mp3', 'M/B/y.mp3', 'top.mp3', 'M/a.mp3', 'M/B/C/x.mp3', 'N/a.mp3'],
      ['top.mp3', 'M/a.mp3', 'M/z.mp3', 'M/B/y.mp3', 'M/B/C/x.mp3', 'N/a.mp3']],
    ['numbers inside longer names', ['Disc 10/1.mp3', 'Disc 9/1.mp3', 'Disc 9/track 3.mp3', 'Disc 9/Track 03b.mp3'],
      ['Disc 9/1.mp3', 'Disc 9/track 3.mp3', 'Disc 9/Track 03b.mp3', 'Disc 10/1.mp3']],
  ];
  for (const [what, input, expected] of cases) assertOrder(input.map((path) => ({ path })), expected, what);
  assert.ok(comparePaths('2 x.mp3', '10 x.mp3') < 0 && comparePaths('a/B', 'A/b') === 0 && comparePaths('A/B', 'A B') < 0);
});

test('with album tags: album artist, album, disc and track decide, whatever the names', () => {
  const t = (path, tags) => ({ path, tags });
  const entries = [
    t('Music/zz.mp3', { album: 'Beta', artist: 'Band', track: 1 }),
    t('Music/b.mp3', { album: 'Alpha', artist: 'Band', track: '2/9', disc: 1 }),
    t('Music/a.mp3', { album: 'Alpha', artist: 'Band', track: 10, disc: 1 }),
    t('Music/c.mp3', { album: 'Alpha', artist: 'Band', track: 1, disc: 2 }),
    t('Music/d.mp3', { album: 'Alpha', artist: 'Band', track: { no: 1, of: 9 } }), // no disc: disc 1
    t('Music/e.mp3', { album: 'Alpha', artist: 'Band' }), // no track: after the numbered ones
    t('Music/aaa.mp3', { album: 'Gamma', artist: 'Other', albumArtist: 'Aardvark', track: 5 }),
    t('Music/y.mp3', { album: 'Hits', artist: 'Singer One', track: 2 }), // a compilation without album artist
    t('Music/x.mp3', { album: 'Hits', artist: 'Zed', track: 1 }),
    t('Music/untagged 2.mp3', {}),
    t('Music/untagged 10.mp3', { title: 'A title but no album', track: 1 }),
    t('Music/untagged 1.mp3', undefined),
  ];
  assertOrder(entries, [
    'Music/x.mp3', 'Music/y.mp3', // "Hits" has no one artist: it sorts as an album of no artist, kept whole
    'Music/aaa.mp3', // album artist Aardvark
    'Music/d.mp3', 'Music/b.mp3', 'Music/a.mp3', 'Music/e.mp3', 'Music/c.mp3', // Band, Alpha: disc 1 (2, 10, none), disc 2
    'Music/zz.mp3', // Band, Beta
    'Music/untagged 1.mp3', 'Music/untagged 2.mp3', 'Music/untagged 10.mp3', // then by name
  ]);
});

test('folders stay together and keep their order; tags order within each', () => {
  const t = (path, album, track) => ({ path, tags: album ? { album, artist: 'A', track } : {} });
  assertOrder([
    t('Album/CD2/b.mp3', 'Album', 1),
    t('Album/CD1/b.mp3', 'Album', 1),
    t('Album/CD1/a.mp3', 'Album', 2),
    t('Album/CD2/a.mp3', 'Album', 2),
    t('Album/cover notes.mp3', undefined),
    t('Album/Bonus/z.mp3', 'Bonus', 1),
  ], ['Album/cover notes.mp3', 'Album/Bonus/z.mp3', 'Album/CD1/b.mp3', 'Album/CD1/a.mp3', 'Album/CD2/b.mp3', 'Album/CD2/a.mp3']);
});

test('tags read elsewhere, equal entries kept in their order, nothing to order', () => {
  const tags = new Map([['b.mp3', { album: 'X', track: 1 }]]);
  const entries = [{ id: 1, path: 'a.mp3' }, { id: 2, path: 'b.mp3' }, { id: 3, path: 'a.mp3' }];
  assert.deepEqual(albumOrder(entries, (e) => tags.get(e.path)).map((e) => e.id), [2, 1, 3]);
  assert.deepEqual(albumOrder([]), []);
  const input = [{ path: 'b' }, { path: 'a' }];
  albumOrder(input);
  assert.deepEqual(paths(input), ['b', 'a'], 'the input is left as it was');
});
