// Playlists: M3U and M3U8 files read into entries (text encodings, #EXTINF,
// where each location points), and the added entries written as M3U8 and read back.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  readPlaylist, parsePlaylist, decodePlaylist, formatPlaylist, relativePath, isPlaylist, KIND, tailMatcher,
} from '../../assets/page/library/m3u.js';

const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'utf8') : Buffer.from(p))));

test('a playlist file is read into its entries, in order, with its #EXTINF details', () => {
  const text = [
    '#EXTM3U',
    '#PLAYLIST:Evening',
    '#EXTINF:215,Åsa & The Quartet - Northern Lights',
    'Album/01 Northern Lights.mp3',
    '',
    '# a comment between entries',
    '#EXTGRP:ignored',
    'Album/02 No Info.mp3',
    '#EXTINF:-1,Just A Title',
    'Album/03.mp3',
    '#EXTINF:61.5 tvg-name="a, b" group-title="x",Band - Song - Live',
    'Album/04.mp3',
    '#EXTINF:7',
    'Album/05.mp3',
    '#EXTINF:9,Dangling info without a location',
  ].join('\n');
  assert.deepEqual(parsePlaylist(text, 'Music'), [
    { path: 'Music/Album/01 Northern Lights.mp3', kind: KIND.RELATIVE, duration: 215, artist: 'Åsa & The Quartet', title: 'Northern Lights' },
    { path: 'Music/Album/02 No Info.mp3', kind: KIND.RELATIVE },
    { path: 'Music/Album/03.mp3', kind: KIND.RELATIVE, title: 'Just A Title' },
    // the comma inside the quoted attribute does not end the attributes; the first " - " splits
    { path: 'Music/Album/04.mp3', kind: KIND.RELATIVE, duration: 61.5, artist: 'Band', title: 'Song - Live' },
    { path: 'Music/Album/05.mp3', kind: KIND.RELATIVE, duration: 7 },
  ]);
});

test('line ends, a byte order mark and the encodings of .m3u and .m3u8', () => {
  const cases = [
    // [what, bytes, file name, expected paths]
    ['LF, no header', bytes('a.mp3\nb.mp3\n'), 'l.m3u', ['a.mp3', 'b.mp3']],
    ['CRLF', bytes('#EXTM3U\r\n#EXTINF:1,T\r\na.mp3\r\nb.mp3'), 'l.m3u', ['a.mp3', 'b.mp3']],
    ['CR alone', bytes('#EXTM3U\ra.mp3\rb.mp3\r'), 'l.m3u', ['a.mp3', 'b.mp3']],
    ['UTF-8 with a byte order mark', bytes([0xef, 0xbb, 0xbf], '#EXTM3U\nÅsa.mp3\n'), 'l.m3u', ['Åsa.mp3']],
    ['.m3u in clean UTF-8', bytes('Café/Ñu.mp3\n'), 'l.m3u', ['Café/Ñu.mp3']],
    ['.m3u in Windows-1252', bytes('Caf', [0xe9], '/', [0x80], ' ', [0x93], 'x', [0x94], '.mp3\n'), 'l.m3u', ['Café/€ “x”.mp3']],
    ['.m3u8 is UTF-8 even when a byte is wrong', bytes('Caf', [0xe9], '.mp3\n'), 'l.M3U8', ['Caf\uFFFD.mp3']],
  ];
  for (const [what, data, name, paths] of cases) {
    assert.deepEqual(readPlaylist(data, name).map((e) => e.path), paths, what);
  }
  assert.equal(decodePlaylist(new Uint8Array([0x41]).buffer, 'x.m3u'), 'A', 'an ArrayBuffer as a File gives it');
});

test('locations: relative ones resolved against the playlist folder, the others kept and marked', () => {
  const folder = 'Music/Lists';
  const cases = [
    // [location as written, expected path, expected kind]
    ['song.mp3', 'Music/Lists/song.mp3', KIND.RELATIVE],
    ['./song.mp3', 'Music/Lists/song.mp3', KIND.RELATIVE],
    ['../Album/01.mp3', 'Music/Album/01.mp3', KIND.RELATIVE],
    ['..\\Album\\01.mp3', 'Music/Album/01.mp3', KIND.RELATIVE],
    ['sub//./x/../y.mp3', 'Music/Lists/sub/y.mp3', KIND.RELATIVE],
    ['../../top.mp3', 'top.mp3', KIND.RELATIVE],
    ['../../../above.mp3', '../../../above.mp3', KIND.OUTSIDE],
    ['  padded.mp3  ', 'Music/Lists/padded.mp3', KIND.RELATIVE],
    ['100%25 pure.mp3', 'Music/Lists/100%25 pure.mp3', KIND.RELATIVE], // a plain path is not decoded
    ['/home/me/Music/x.mp3', '/home/me/Music/x.mp3', KIND.ABSOLUTE],
    ['C:\\Music\\x.mp3', 'C:\\Music\\x.mp3', KIND.ABSOLUTE],
    ['d:/Music/x.mp3', 'd:/Music/x.mp3', KIND.ABSOLUTE],
    ['\\\\server\\share\\x.mp3', '\\\\server\\share\\x.mp3', KIND.ABSOLUTE],
    ['\\Music\\x.mp3', '\\Music\\x.mp3', KIND.ABSOLUTE],
    ['file:///home/me/My%20Music/%C3%85sa.mp3', '/home/me/My Music/Åsa.mp3', KIND.ABSOLUTE],
    ['file://localhost/home/me/x.mp3', '/home/me/x.mp3', KIND.ABSOLUTE],
    ['file:///C:/My%20Music/x.mp3', 'C:/My Music/x.mp3', KIND.ABSOLUTE],
    ['file://nas/share/x.mp3', '//nas/share/x.mp3', KIND.ABSOLUTE],
    ['file:../Album/a%20b.mp3', 'Music/Album/a b.mp3', KIND.RELATIVE],
    ['file:///bad%E0%A4escape.mp3', '/bad%E0%A4escape.mp3', KIND.ABSOLUTE],
    ['http://radio.example/stream', 'http://radio.example/stream', KIND.URL],
    ['HTTPS://radio.example/a.mp3?x=1', 'HTTPS://radio.example/a.mp3?x=1', KIND.URL],
  ];
  for (const [location, path, kind] of cases) {
    assert.deepEqual(parsePlaylist(location + '\n', folder), [{ path, kind }], location);
  }
  assert.deepEqual(readPlaylist(bytes('x.mp3'), 'top.m3u'), [{ path: 'x.mp3', kind: KIND.RELATIVE }], 'a playlist at the top');
});

test('the added entries written as M3U8 and read back give the same entries', () => {
  const entries = [
    { path: 'Music/Album/01 Åsa.mp3', title: 'Northern Lights', artist: 'Åsa & The Quartet', duration: 215.4 },
    { path: 'Music/Album/CD 2/02.mp3', title: 'No Artist', duration: 59.6 },
    { path: 'Music/Other/03.ogg', title: 'Unknown Length', artist: 'Band' },
    { path: 'Music/Lists/#1 hit.mp3', title: 'Hash', artist: 'A', duration: 1 },
    { path: 'Music/Lists/http:odd.mp3', title: 'Odd', artist: 'A', duration: 2 },
    { path: 'loose.mp3', title: 'Added Alone', artist: 'B', duration: 3 },
  ];
  const text = formatPlaylist(entries, 'Music/Lists');
  assert.equal(text, [
    '#EXTM3U',
    '#EXTINF:215,Åsa & The Quartet - Northern Lights',
    '../Album/01 Åsa.mp3',
    '#EXTINF:59,No Artist', // cut to whole seconds, as the rows show it
    '../Album/CD 2/02.mp3',
    '#EXTINF:-1,Band - Unknown Length',
    '../Other/03.ogg',
    '#EXTINF:1,A - Hash',
    './#1 hit.mp3',
    '#EXTINF:2,A - Odd',
    './http:odd.mp3',
    '#EXTINF:3,B - Added Alone',
    '../../loose.mp3',
    '',
  ].join('\n'));
  const back = readPlaylist(new TextEncoder().encode(text), 'Music/Lists/export.m3u8');
  assert.deepEqual(back, entries.map((e) => ({
    path: e.path, kind: KIND.RELATIVE, title: e.title, ...(e.artist && { artist: e.artist }),
    ...(e.duration !== undefined && { duration: Math.floor(e.duration) }),
  })));
});

test('writing: untitled entries, line breaks in tags and names, and paths from any folder', () => {
  const text = formatPlaylist([
    { path: 'A/01 Untitled.mp3' },
    { path: 'A/two.mp3', title: 'Line\nbreak', artist: '  Tab\tBand ', duration: -1 },
    { path: 'A/bad\nname.mp3', title: 'Cannot be written' },
  ]);
  assert.equal(text, '#EXTM3U\n#EXTINF:-1,01 Untitled\nA/01 Untitled.mp3\n#EXTINF:-1,Tab Band - Line break\nA/two.mp3\n');
  assert.equal(formatPlaylist([]), '#EXTM3U\n');
  const cases = [
    // [folder, target, relative path]
    ['', 'A/b.mp3', 'A/b.mp3'],
    ['A', 'A/b.mp3', 'b.mp3'],
    ['A/B', 'A/c.mp3', '../c.mp3'],
    ['A', 'AB/c.mp3', '../AB/c.mp3'],
    ['A/x', 'A/x/y/z.mp3', 'y/z.mp3'],
    ['A/x.mp3', 'A/x.mp3', '../x.mp3'], // a folder that shares its name with the file
  ];
  for (const [folder, target, expected] of cases) assert.equal(relativePath(folder, target), expected, `${folder} → ${target}`);
});

test('playlist files are known by their names', () => {
  for (const [name, yes] of [['a.m3u', true], ['A.M3U8', true], ['a.m3u.mp3', false], ['m3u', false], ['a.pls', false]]) {
    assert.equal(isPlaylist(name), yes, name);
  }
});

test('another machine\'s paths match the added files by the longest common tail', () => {
  const known = ['Music/Blue Hours/01.mp3', 'Music/Red Days/01.mp3', 'Music/Loose/Night Walk.mp3', 'Music/Loose/a b.mp3'];
  const match = tailMatcher(known);
  const cases = [
    // [location as the playlist holds it (after m3u.js took file: addresses apart), the path found]
    ['/home/ann/Music/Red Days/01.mp3', 'Music/Red Days/01.mp3'],
    ['C:\\Music\\blue hours\\01.MP3', 'Music/Blue Hours/01.mp3'], // Windows: backslashes, any case
    ['D:/elsewhere/Night Walk.mp3', 'Music/Loose/Night Walk.mp3'], // a name no other file has
    ['/other/Green/01.mp3', null], // a name alone that several files have
    ['a%20b.mp3', 'Music/Loose/a b.mp3'], // escapes tried when nothing matches as written
    ['/home/ann/gone.mp3', null],
    ['', null],
  ];
  for (const [location, path] of cases) assert.equal(match(location), path, location);
});
