// The collection as the library view browses it: albums, album artists and
// tracks, from the store's entries (the listener's own files) and from the
// server's listings, in one shape. Pure: records in, new arrays out.
//
// An album: { key, source ("local" or "served"), id (the server's, served
// only), title, artist, year, count, length (seconds), added (a number, larger
// is later), cover (local: the entry whose cover stands for the album; served:
// an address or null), ids (local: its entries' ids in disc and track order) }.
//
// The listener's files are grouped by album artist + album; an album without
// an album artist tag is grouped within its folder, so a compilation stays one
// album, and its artist is the one its tracks share, else "Various artists".
// Files without an album tag are grouped by folder, named by the folder.

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
export const compareText = (a, b) => collator.compare(a ?? '', b ?? '');

export const UNKNOWN_ARTIST = 'Unknown artist';
export const VARIOUS_ARTISTS = 'Various artists';

export function folderOf(path) {
  const slash = (path ?? '').lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

const folderName = (folder) => folder.slice(folder.lastIndexOf('/') + 1) || 'Loose files';
const addedOrder = (id) => Number(String(id).slice(String(id).indexOf(':') + 1)) || 0;

// Disc, then track number (a missing one after the numbered), then title.
export function compareTracks(a, b) {
  return (a.disc ?? 1) - (b.disc ?? 1) || (a.track ?? Infinity) - (b.track ?? Infinity) ||
    compareText(a.title, b.title) || compareText(a.path, b.path);
}

// The entries that the view lists as the listener's own: added files that are there.
export const isOwnFile = (entry) => entry.kind === 'file' && !entry.missing;

export function albumKeyOf(entry) {
  if (!entry.album) return 'folder:' + folderOf(entry.path);
  if (entry.albumArtist) return 'album:' + entry.albumArtist.toLowerCase() + '\n' + entry.album.toLowerCase();
  return 'album-in:' + folderOf(entry.path) + '\n' + entry.album.toLowerCase();
}

// The albums of the listener's files (entries: the store's records).
export function localAlbums(entries) {
  const groups = new Map();
  for (const entry of entries) {
    if (!isOwnFile(entry)) continue;
    const key = albumKeyOf(entry);
    let group = groups.get(key);
    if (!group) groups.set(key, (group = []));
    group.push(entry);
  }
  const albums = [];
  for (const [key, tracks] of groups) {
    tracks.sort(compareTracks);
    const first = tracks[0];
    const artists = new Set(tracks.map((t) => t.artist).filter(Boolean));
    const shared = artists.size === 1 ? [...artists][0] : '';
    let artist = first.album ? first.albumArtist || shared || (artists.size ? VARIOUS_ARTISTS : '') : shared;
    albums.push(Object.freeze({
      key,
      source: 'local',
      title: first.album || folderName(folderOf(first.path)),
      artist: artist || UNKNOWN_ARTIST,
      year: tracks.find((t) => t.year)?.year ?? null,
      count: tracks.length,
      length: tracks.reduce((sum, t) => sum + (t.duration > 0 ? t.duration : 0), 0),
      added: Math.max(...tracks.map((t) => addedOrder(t.id))),
      cover: tracks.find((t) => t.cover) ?? first,
      ids: tracks.map((t) => t.id),
    }));
  }
  return albums;
}

const timeOf = (added) => (typeof added === 'number' ? added : Date.parse(added) || 0);

// One album of the server's listing (GET /api/albums).
export function servedAlbum(album) {
  return Object.freeze({
    key: 'served:' + album.id,
    source: 'served',
    id: album.id,
    title: album.title || 'Untitled',
    artist: album.artist || UNKNOWN_ARTIST,
    year: album.year || null,
    count: album.tracks ?? 0,
    length: album.length ?? 0,
    added: timeOf(album.added),
    cover: album.cover ?? null,
    // The small picture the index made of the cover once (null: the page makes its own).
    thumb: album.thumb ?? null,
  });
}

// One track of the server's (an album's tracks, a search result) as the view
// lists it; its entry in the store is "served:" + its id.
export function servedTrack(track, album) {
  return Object.freeze({
    id: 'served:' + track.id,
    title: track.title || 'Untitled',
    artist: track.artist || '',
    album: track.album ?? album?.title ?? '',
    disc: track.disc ?? null,
    track: track.track ?? null,
    duration: track.length ?? track.duration ?? 0,
  });
}

// "artist": by album artist, then year (unknown years first), then title.
// "added": the latest first.
export const ALBUM_SORTS = {
  artist: (a, b) => compareText(a.artist, b.artist) || (a.year ?? 0) - (b.year ?? 0) ||
    compareText(a.title, b.title) || compareText(a.key, b.key),
  added: (a, b) => b.added - a.added || ALBUM_SORTS.artist(a, b),
};

export function sortAlbums(albums, by) {
  return albums.slice().sort(ALBUM_SORTS[by] ?? ALBUM_SORTS.artist);
}

// The album artists A–Z with their album counts; names that differ only in
// case or accents are one artist.
export function artistsOf(albums) {
  const byName = new Map();
  for (const album of albums) {
    const key = album.artist.toLocaleLowerCase();
    const found = byName.get(key);
    if (found) found.count++;
    else byName.set(key, { name: album.artist, count: 1 });
  }
  return [...byName.values()].sort((a, b) => compareText(a.name, b.name));
}

export const sameArtist = (a, b) => compareText(a, b) === 0;

export function searchWords(text) {
  return text.toLocaleLowerCase().split(/\s+/).filter(Boolean);
}

const holdsAll = (text, words) => {
  const lower = text.toLocaleLowerCase();
  return words.every((word) => lower.includes(word));
};

export const SEARCH_LIMITS = { albums: 24, artists: 12, tracks: 50 };

// What the listener's files hold of every word: albums by title and artist,
// artists by name, tracks by title, artist and album.
export function searchLocal(entries, albums, words) {
  if (!words.length) return { albums: [], artists: [], tracks: [] };
  const found = {
    albums: albums.filter((a) => holdsAll(a.title + '\n' + a.artist, words)),
    artists: artistsOf(albums).filter((a) => holdsAll(a.name, words)),
    tracks: [],
  };
  for (const entry of entries) {
    if (found.tracks.length >= SEARCH_LIMITS.tracks) break;
    if (isOwnFile(entry) && holdsAll([entry.title, entry.artist, entry.album].join('\n'), words)) found.tracks.push(entry);
  }
  found.albums = found.albums.slice(0, SEARCH_LIMITS.albums);
  found.artists = found.artists.slice(0, SEARCH_LIMITS.artists);
  return found;
}

// Lengths as m:ss, or h:mm:ss from an hour.
export function lengthText(seconds) {
  const s = Math.round(seconds > 0 ? seconds : 0);
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, '0');
  return hours ? `${hours}:${String(minutes).padStart(2, '0')}:${rest}` : `${minutes}:${rest}`;
}
