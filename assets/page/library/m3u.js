// Playlists as M3U and M3U8 files: reading one found among the listener's files
// into entries in its order, and writing the list of added entries as M3U8.
// Pure: bytes and paths in, entries and text out; no DOM, no storage.
//
// Paths inside the page are relative to the folders the listener added, with
// "/" between segments ("Music/Album/01 Song.mp3"); a folder path is the part
// before a file's name ("Music/Album"; "" for files added on their own).

export const PLAYLIST_NAME = /\.m3u8?$/i;

// What a playlist entry's location turned out to be. Only RELATIVE entries can
// be among the added files; the others are kept as written so that the page can
// show them, as missing.
export const KIND = Object.freeze({
  RELATIVE: 'relative', // resolved against the playlist's folder: a path like the page's own
  OUTSIDE: 'outside', // relative, but climbs above the added folder ("../../x.mp3")
  ABSOLUTE: 'absolute', // "/home/…", "C:\…", "\\server\…", or a file: URL of one
  URL: 'url', // http:, https: or any other scheme
});

export function isPlaylist(name) {
  return PLAYLIST_NAME.test(name);
}

// .m3u8 is UTF-8 by definition. A plain .m3u is UTF-8 when its bytes decode
// cleanly (or it starts with a byte order mark), else the Windows code page older
// players wrote: a 1252 file almost never happens to be valid UTF-8, so trying
// UTF-8 first is safe.
export function decodePlaylist(bytes, name = '') {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (/\.m3u8$/i.test(name)) return new TextDecoder('utf-8').decode(data);
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(data);
  } catch {
    return decodeWindows1252(data);
  }
}

// Bytes 0x80 to 0x9F of Windows-1252 (0 where the code page leaves a byte
// undefined, which then stands for itself); every other byte is its own code
// point. Written out because not every TextDecoder gets this range right
// (Node's treats the label as Latin-1).
const WINDOWS_1252_HIGH = [
  0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017d, 0,
  0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e, 0x0178,
];

function decodeWindows1252(data) {
  let text = '';
  for (let at = 0; at < data.length; at += 8192) {
    const codes = Array.from(data.subarray(at, at + 8192), (b) => (b >= 0x80 && b < 0xa0 && WINDOWS_1252_HIGH[b - 0x80]) || b);
    text += String.fromCharCode(...codes);
  }
  return text;
}

// Entries in the playlist's order: { path, kind, title?, artist?, duration? }.
// folder is the playlist's own folder path, against which relative entries are
// resolved. An #EXTINF line describes the next location line; every other line
// starting with "#" is a comment or a directive we do not use.
export function parsePlaylist(text, folder = '') {
  const entries = [];
  let info = null;
  for (const raw of text.replace(/^\uFEFF/, '').split(/\r\n|\r|\n/)) {
    const line = raw.trim();
    if (!line) continue;
    if (line.startsWith('#')) {
      if (/^#EXTINF:/i.test(line)) info = parseExtinf(line.slice('#EXTINF:'.length));
      continue;
    }
    entries.push({ ...locate(line, folder), ...info });
    info = null;
  }
  return entries;
}

// The bytes of a playlist file at path (in the page's terms) to its entries.
export function readPlaylist(bytes, path) {
  return parsePlaylist(decodePlaylist(bytes, path), folderOf(path));
}

// "#EXTINF:<seconds>[ key="value" …],<Artist> - <Title>". Attribute values may
// hold commas, so the comma that ends the attributes is the first one outside
// quotes. The display text splits at its first " - "; without one it is the title.
function parseExtinf(rest) {
  let quoted = false;
  let comma = -1;
  for (let i = 0; i < rest.length; i++) {
    if (rest[i] === '"') quoted = !quoted;
    else if (rest[i] === ',' && !quoted) {
      comma = i;
      break;
    }
  }
  const head = comma < 0 ? rest : rest.slice(0, comma);
  const display = comma < 0 ? '' : rest.slice(comma + 1).trim();
  const info = {};
  const seconds = Number(head.trim().split(/\s+/)[0]);
  if (Number.isFinite(seconds) && seconds >= 0) info.duration = seconds;
  const dash = display.indexOf(' - ');
  if (dash > 0) {
    info.artist = display.slice(0, dash).trim();
    info.title = display.slice(dash + 3).trim();
  } else if (display) {
    info.title = display;
  }
  return info;
}

const SCHEME = /^([a-z][a-z0-9+.-]+):/i; // two letters at least, so "C:" is a drive
const WINDOWS_ABSOLUTE = /^([a-z]:[\\/]|[\\/])/i;

function locate(location, folder) {
  const scheme = SCHEME.exec(location);
  if (scheme && scheme[1].toLowerCase() !== 'file') return { path: location, kind: KIND.URL };
  if (scheme) {
    const path = fileUrlPath(location);
    if (WINDOWS_ABSOLUTE.test(path)) return { path, kind: KIND.ABSOLUTE };
    return resolve(folder, path);
  }
  if (WINDOWS_ABSOLUTE.test(location)) return { path: location, kind: KIND.ABSOLUTE };
  return resolve(folder, location);
}

// "file:///C:/My%20Music/x.mp3" → "C:/My Music/x.mp3", "file:///home/x" → "/home/x",
// "file://server/share/x" → "//server/share/x". A broken escape is left as written.
function fileUrlPath(url) {
  let path = url.slice('file:'.length);
  if (path.startsWith('//')) {
    path = path.slice(2);
    const slash = path.indexOf('/');
    const host = slash < 0 ? path : path.slice(0, slash);
    path = slash < 0 ? '/' : path.slice(slash);
    if (host && host.toLowerCase() !== 'localhost') path = '//' + host + path;
  }
  if (/^\/[a-z]:\//i.test(path)) path = path.slice(1);
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

// Resolves a relative location ("/" or "\" between segments, "." and "..")
// against a folder path.
function resolve(folder, location) {
  const segments = folder ? folder.split('/') : [];
  for (const segment of location.split(/[\\/]/)) {
    if (segment === '' || segment === '.') continue;
    if (segment !== '..') segments.push(segment);
    else if (segments.length) segments.pop();
    else return { path: location.replace(/\\/g, '/'), kind: KIND.OUTSIDE };
  }
  return { path: segments.join('/'), kind: KIND.RELATIVE };
}

// Matching a playlist written elsewhere: another player's playlist names its
// files as that machine saw them ("/home/ann/Music/Album/01.mp3",
// "C:\Music\Album\01.mp3", "file:///…"), or relative to a folder other than
// the one added. Such a location is matched against the paths of the added
// files by their longest common tail of path segments: at least the file
// name, compared without regard to case (Windows paths), the longest tail
// winning and, between equals, the first one known. Percent escapes in a plain
// location ("My%20Song.mp3") are tried decoded when the location as written
// has no match. A tail of the name alone counts only when one file alone has
// that name ("01.mp3" could be any album's).

const segmentsOf = (path) => path.split(/[\\/]/).filter((segment) => segment && segment !== '.').map((s) => s.toLowerCase());

// paths: every known path, in the order known. Returns a function from a
// location to the best known path, or null.
export function tailMatcher(paths) {
  const byName = new Map();
  for (const path of paths) {
    const segments = segmentsOf(path);
    const name = segments[segments.length - 1];
    if (!name) continue;
    if (!byName.has(name)) byName.set(name, []);
    byName.get(name).push({ path, segments });
  }
  const best = (location) => {
    const wanted = segmentsOf(location);
    const candidates = byName.get(wanted[wanted.length - 1]) ?? [];
    let found = null;
    let longest = 0;
    for (const { path, segments } of candidates) {
      let same = 1;
      while (same < wanted.length && same < segments.length &&
        wanted[wanted.length - 1 - same] === segments[segments.length - 1 - same]) same++;
      if (same > longest) {
        longest = same;
        found = path;
      }
    }
    // A name alone picks a file only when no other file has that name.
    return longest > 1 || candidates.length === 1 ? found : null;
  };
  return (location) => {
    const found = best(location);
    if (found || !/%[0-9a-f]{2}/i.test(location)) return found;
    try {
      return best(decodeURIComponent(location));
    } catch {
      return null;
    }
  };
}

export function folderOf(path) {
  const slash = path.lastIndexOf('/');
  return slash < 0 ? '' : path.slice(0, slash);
}

// The path of target as seen from folder: relativePath("Music/Lists",
// "Music/Album/01.mp3") is "../Album/01.mp3".
export function relativePath(folder, target) {
  const from = folder ? folder.split('/') : [];
  const to = target.split('/');
  let same = 0;
  while (same < from.length && same < to.length - 1 && from[same] === to[same]) same++;
  return [...from.slice(same).map(() => '..'), ...to.slice(same)].join('/');
}

// The added entries ({ path, title?, artist?, duration? }) as an M3U8 file's
// text, in their order, with paths relative to folder (the folder the file is
// meant to be saved in). Each entry gets one #EXTINF line: whole seconds (-1
// when the length is unknown), then "Artist - Title", or the title alone, or the
// file's name. LF line ends; the text is UTF-8 once in a Blob.
export function formatPlaylist(entries, folder = '') {
  const lines = ['#EXTM3U'];
  for (const entry of entries) {
    // A line break cannot be written inside a location: such a file is left out
    // rather than split into two wrong lines.
    if (/[\r\n]/.test(entry.path)) continue;
    const seconds = Number.isFinite(entry.duration) && entry.duration >= 0 ? Math.floor(entry.duration) : -1; // as the rows show it (clock.js)
    const title = oneLine(entry.title) || withoutExtension(entry.path.slice(entry.path.lastIndexOf('/') + 1));
    const artist = oneLine(entry.artist);
    lines.push(`#EXTINF:${seconds},${artist ? `${artist} - ${title}` : title}`);
    let location = relativePath(folder, entry.path);
    // A name starting with "#" would be read back as a comment, one starting with
    // white space would lose it, and one like "http:x" would be read as an address.
    if (/^[#\s]/.test(location) || SCHEME.test(location)) location = './' + location;
    lines.push(location);
  }
  return lines.join('\n') + '\n';
}

function oneLine(text) {
  return (text ?? '').replace(/[\r\n\t]+/g, ' ').trim();
}

function withoutExtension(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}
