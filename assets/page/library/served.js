// The served collection's data, without the network or the page: a track of
// the program's index (GET /api/tracks) as a playlist record of kind
// "served", the collection's new listing merged with the records shown (a
// record that did not change is kept, so its row is not drawn again), and the
// scan's progress as the status line's text. collection.js does the fetching.

// A track of the index as a playlist record (entries.js describes records).
// Its titles are the index's, so it is never given to the tag reader (tagged).
export function servedRecord(track) {
  const path = String(track.path ?? '');
  const name = path.slice(path.lastIndexOf('/') + 1);
  return Object.freeze({
    id: 'served:' + track.id,
    kind: 'served',
    url: String(track.url),
    cover: track.cover ? String(track.cover) : null,
    fileName: name,
    path,
    title: text(track.title) || name,
    artist: text(track.artist),
    album: text(track.album),
    albumArtist: text(track.albumArtist),
    disc: count(track.disc),
    track: count(track.track),
    year: count(track.year),
    genre: text(track.genre),
    duration: Number(track.length) > 0 ? Number(track.length) : 0,
    replayGain: replayGainOf(track.replayGain),
    // What the loudness kept for it is keyed by: it changes when the file does.
    size: Number(track.size) || 0,
    version: Number(track.mtime ?? track.version ?? track.modified) || 0,
    tagged: true,
    bad: false,
    missing: false,
  });
}

const text = (value) => (value == null ? '' : String(value));
const count = (value) => (Number(value) > 0 ? Number(value) : null);
const gain = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : null);

// The index's ReplayGain in the shape the levelling reads; null when it has none.
function replayGainOf(value) {
  if (!value) return null;
  const trackGain = gain(value.trackGain);
  const trackPeak = gain(value.trackPeak);
  const albumGain = gain(value.albumGain);
  const albumPeak = gain(value.albumPeak);
  if (trackGain === null && trackPeak === null && albumGain === null && albumPeak === null) return null;
  return { trackGain, trackPeak, albumGain, albumPeak };
}

// What of a record comes from the index: two records that agree on it show the same.
const FIELDS = ['url', 'cover', 'path', 'title', 'artist', 'album', 'albumArtist', 'disc', 'track', 'year', 'genre',
  'duration', 'size', 'version'];
function same(a, b) {
  if (!FIELDS.every((field) => a[field] === b[field])) return false;
  const [x, y] = [a.replayGain, b.replayGain];
  if (!x || !y) return x === y;
  return x.trackGain === y.trackGain && x.trackPeak === y.trackPeak && x.albumGain === y.albumGain &&
    x.albumPeak === y.albumPeak;
}

// The served records for a new listing (tracks, in album order), given the
// record shown now of an id (shown(id), or null): a track that did not change
// keeps the record shown, with whatever the page learned of it since (that it
// cannot be played, say); a changed one is made anew. gone: the ids shown
// before that the listing no longer holds.
export function mergeServed(tracks, shownBefore, shown) {
  const records = [];
  const present = new Set();
  for (const track of tracks) {
    if (!track || track.id == null || !track.url) continue;
    const fresh = servedRecord(track);
    if (present.has(fresh.id)) continue;
    present.add(fresh.id);
    const old = shown(fresh.id);
    records.push(old && same(old, fresh) ? old : fresh);
  }
  const gone = shownBefore.filter((id) => !present.has(id));
  return { records, gone };
}

const number = (value) => Math.round(value).toLocaleString('en-US');
const plural = (n, one, many) => `${number(n)} ${n === 1 ? one : many}`;

// The scan's progress (GET /api/status and the progress events: scanning,
// filesSeen found so far, filesRead read, filesToRead still waiting, and
// skipped, the folders that could not be read, when it says) as the status
// line's text; '' when there is nothing to say.
export function statusText(status) {
  if (!status || typeof status !== 'object') return '';
  const seen = whole(status.filesSeen);
  const read = whole(status.filesRead);
  const toRead = whole(status.filesToRead);
  const skipped = Array.isArray(status.skipped) ? status.skipped.length : whole(status.skipped);
  const unread = skipped ? plural(skipped, 'folder', 'folders') + ' could not be read' : '';
  if (!status.scanning) return unread ? 'Your music is indexed; ' + unread + '.' : '';
  let line = 'Indexing your music: ';
  if (toRead > 0) line += `${number(read)} of ${plural(read + toRead, 'file', 'files')}`;
  else line += `${plural(seen, 'file', 'files')} found so far`;
  return unread ? line + ' (' + unread + ')' : line;
}

const whole = (value) => (Number.isFinite(Number(value)) && Number(value) > 0 ? Number(value) : 0);
