// The order in which the entries of one add (files, a folder, a drop) join the
// list: albums in their order where the tags say so, natural path order where
// they do not. Pure: entries in, a new array out.
//
// The rule, in the order it decides:
// 1. Folder by folder, in natural path order, a folder before its subfolders.
//    Whatever the tags say, a folder's files stay together, as the listener
//    filed them; the discs of an album in folders "CD1" and "CD2" come in order.
// 2. Within a folder, the entries with an album tag first, by album artist,
//    album, disc number and track number (a missing disc counts as disc 1; a
//    track without a number comes after the album's numbered ones).
//    An album's artist is its album artist tag, else the artist its tracks
//    share, else none: a compilation without album artist tags stays one album
//    instead of being scattered by its tracks' artists.
// 3. Then the entries without an album tag, by name in natural order.
// Ties are broken by path in natural order, then by the path's exact text,
// then by the order given: the result is the same for any order of the input.

const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Natural order of two paths, segment by segment: "2 x" before "10 x", case
// ignored, "A/B" before "A B" (the separator is not a character of a name).
export function comparePaths(a, b) {
  const x = a.split('/');
  const y = b.split('/');
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const order = natural.compare(x[i], y[i]);
    if (order) return order;
  }
  return x.length - y.length;
}

// entries: anything with a path; tagsOf(entry) gives its tags
// ({ album, albumArtist, artist, disc, track }, any of them missing) or nothing.
export function albumOrder(entries, tagsOf = (entry) => entry.tags) {
  const keyed = entries.map((entry, index) => {
    const tags = tagsOf(entry) || {};
    const slash = entry.path.lastIndexOf('/');
    return {
      entry,
      index,
      path: entry.path,
      folder: slash < 0 ? '' : entry.path.slice(0, slash),
      name: entry.path.slice(slash + 1),
      album: text(tags.album),
      albumArtist: text(tags.albumArtist),
      artist: text(tags.artist),
      disc: number(tags.disc) ?? 1,
      track: number(tags.track) ?? Infinity,
    };
  });
  // Folders are few beside files: ranked once, they are compared as numbers.
  const folders = [...new Set(keyed.map((item) => item.folder))].sort((a, b) => compareFolders(a, b) || exactly(a, b));
  const folderRank = new Map(folders.map((folder, rank) => [folder, rank]));
  const albumArtists = albumArtistsByFolder(keyed);
  for (const item of keyed) {
    item.folderRank = folderRank.get(item.folder);
    if (item.album) item.albumBy = item.albumArtist || albumArtists.get(albumKey(item));
  }
  keyed.sort(compareItems);
  return keyed.map((item) => item.entry);
}

function albumKey(item) {
  return item.folder + '\n' + item.album.toLowerCase();
}

// For each album of each folder: its album artist tag if any track has one,
// else the one artist all its tracks share, else "".
function albumArtistsByFolder(items) {
  const found = new Map();
  for (const item of items) {
    if (!item.album) continue;
    const key = albumKey(item);
    const seen = found.get(key) ?? { tagged: '', artist: item.artist, artists: new Set() };
    if (item.albumArtist && !seen.tagged) seen.tagged = item.albumArtist;
    seen.artists.add(item.artist.toLowerCase());
    found.set(key, seen);
  }
  const artists = new Map();
  for (const [key, seen] of found) artists.set(key, seen.tagged || (seen.artists.size === 1 ? seen.artist : ''));
  return artists;
}

function compareItems(a, b) {
  return (
    a.folderRank - b.folderRank ||
    (a.album ? 0 : 1) - (b.album ? 0 : 1) ||
    (a.album && b.album &&
      (natural.compare(a.albumBy, b.albumBy) ||
        natural.compare(a.album, b.album) ||
        a.disc - b.disc ||
        compareNumbers(a.track, b.track))) ||
    natural.compare(a.name, b.name) ||
    exactly(a.path, b.path) ||
    a.index - b.index
  );
}

// A folder before its subfolders, which follow in natural order: "" < "A" < "A/B" < "B".
function compareFolders(a, b) {
  if (a === b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  return comparePaths(a, b);
}

function exactly(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

function compareNumbers(a, b) {
  return a === b ? 0 : a < b ? -1 : 1; // Infinity - Infinity would be NaN
}

function text(value) {
  return typeof value === 'string' ? value.trim() : '';
}

// 3, "3", "3/12" or { no: 3 } give 3; nothing usable gives undefined.
function number(value) {
  const raw = value && typeof value === 'object' ? value.no : value;
  const parsed = typeof raw === 'number' ? raw : parseInt(raw, 10);
  return Number.isFinite(parsed) && parsed >= 0 ? parsed : undefined;
}
