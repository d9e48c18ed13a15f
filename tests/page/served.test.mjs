// The served collection's records and status line, without a browser: what a
// track of the index becomes, what a new listing keeps of the records shown,
// and what the status line says of a scan.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mergeServed, servedRecord, statusText } from '../../assets/page/library/served.js';

const track = (id, title, extra = {}) => ({
  id, title, artist: 'Band', album: 'Album', albumArtist: 'Band', disc: 1, track: id, year: 1999, length: 200.5,
  url: `/api/audio/${id}`, cover: null, path: `/music/Album/${id}.flac`, replayGain: null, ...extra,
});

test('a track of the index becomes a served record, tagged, with its ReplayGain in the levelling\'s shape', () => {
  const record = servedRecord(track(7, 'Song', {
    cover: '/api/covers/3', replayGain: { trackGain: -7.5, trackPeak: 0.9, albumGain: null, albumPeak: undefined },
  }));
  assert.deepEqual({ ...record }, {
    id: 'served:7', kind: 'served', url: '/api/audio/7', cover: '/api/covers/3', fileName: '7.flac',
    path: '/music/Album/7.flac', title: 'Song', artist: 'Band', album: 'Album', albumArtist: 'Band', disc: 1, track: 7,
    year: 1999, genre: '', duration: 200.5, size: 0, version: 0, tagged: true, bad: false, missing: false,
    replayGain: { trackGain: -7.5, trackPeak: 0.9, albumGain: null, albumPeak: null },
  });
  assert.ok(Object.isFrozen(record));
  // What a tag lacks: no numbers, no gains, the file's name for a title.
  const bare = servedRecord({ id: 1, url: '/a', path: '/m/x.mp3', title: '', disc: 0, track: 0, year: 0, length: 0,
    replayGain: { trackGain: null, trackPeak: null, albumGain: null, albumPeak: null } });
  assert.deepEqual([bare.title, bare.disc, bare.track, bare.year, bare.duration, bare.replayGain, bare.artist],
    ['x.mp3', null, null, null, 0, null, '']);
});

test('a new listing keeps the records of unchanged tracks, with what the page learned, and names the gone ones', () => {
  const first = mergeServed([track(1, 'One'), track(2, 'Two'), track(3, 'Three')], [], () => null);
  assert.deepEqual(first.records.map((r) => r.id), ['served:1', 'served:2', 'served:3']);
  assert.deepEqual(first.gone, []);
  // The page marked Two as unplayable meanwhile.
  const shown = new Map(first.records.map((r) => [r.id, r]));
  shown.set('served:2', Object.freeze({ ...shown.get('served:2'), bad: true }));
  const next = mergeServed(
    [track(3, 'Three (live)'), track(2, 'Two'), track(4, 'Four'), track(4, 'Four again'), { id: 9 }],
    first.records.map((r) => r.id), (id) => shown.get(id) ?? null);
  assert.deepEqual(next.records.map((r) => [r.id, r.title]),
    [['served:3', 'Three (live)'], ['served:2', 'Two'], ['served:4', 'Four']], 'a repeated id, or one without audio, is left out');
  assert.equal(next.records[1], shown.get('served:2'), 'the unchanged record is the one shown, still bad');
  assert.notEqual(next.records[0], shown.get('served:3'));
  assert.deepEqual(next.gone, ['served:1']);
  // A changed gain alone makes a new record.
  const regained = mergeServed([track(2, 'Two', { replayGain: { trackGain: -3 } })], ['served:2'], (id) => shown.get(id));
  assert.notEqual(regained.records[0], shown.get('served:2'));
  assert.equal(regained.records[0].replayGain.trackGain, -3);
});

test('the status line says how far a scan is, and nothing once it is done', () => {
  const cases = [
    [{ scanning: true, filesSeen: 5000, filesRead: 1234, filesToRead: 3766 }, 'Indexing your music: 1,234 of 5,000 files'],
    [{ scanning: true, filesSeen: 1, filesRead: 0, filesToRead: 1 }, 'Indexing your music: 0 of 1 file'],
    [{ scanning: true, filesSeen: 17, filesRead: 0, filesToRead: 0 }, 'Indexing your music: 17 files found so far'],
    [{ scanning: true, filesRead: 3, filesToRead: 7, skipped: 1 }, 'Indexing your music: 3 of 10 files (1 folder could not be read)'],
    [{ scanning: true, filesRead: 3, filesToRead: 7, skipped: ['/a', '/b'] },
      'Indexing your music: 3 of 10 files (2 folders could not be read)'],
    [{ scanning: false, filesSeen: 10, filesRead: 10, filesToRead: 0 }, ''],
    [{ scanning: false, skipped: 2 }, 'Your music is indexed; 2 folders could not be read.'],
    [null, ''],
    ['nonsense', ''],
  ];
  for (const [status, text] of cases) assert.equal(statusText(status), text, JSON.stringify(status));
});
