// MP4 audio (M4A): the fields the page shows, from the iTunes item list under
// moov/udta/meta/ilst, the length from the sound track's mdhd, and where the
// cover (covr) lies. music-metadata also decodes every sample table of the
// file, one DataView per entry, which took 9 ms a small file in Firefox and
// more for a long one. Where this reader finds no moov or no sound track, it
// answers null and tags.js asks music-metadata; a file past its budgets (boxes
// before the moov, boxes in it, their depth) is Hostile and read by no one.
// Pure: it takes a reader (read(start, end) -> Promise<Uint8Array>) and the
// file's size.
import { Hostile, ascii, decodeText, emptyFound, imageType, uint32be, uint64be, uint16be } from './bytes.js';

const MAX_MOOV = 16 * 1024 * 1024;
// Budgets: a file has a few top-level boxes before its moov (ftyp, free,
// mdat, perhaps a few dozen), a moov a few hundred boxes nested a few deep.
const MAX_TOP_BOXES = 1000;
const MAX_BOXES = 20000;
const MAX_DEPTH = 12;
const CONTAINERS = new Set(['moov', 'trak', 'mdia', 'minf', 'stbl', 'udta', 'meta', 'ilst']);
const TRACK_CONTAINERS = new Set(['mdia', 'minf', 'stbl']);
const ITEMS = {
  '\u00a9nam': 'title', '\u00a9ART': 'artist', '\u00a9alb': 'album', aART: 'albumArtist', '\u00a9day': 'year',
};
// The well-known types of a data box.
const UTF16 = 2;
const PICTURE_TYPES = { 13: 'image/jpeg', 14: 'image/png', 27: 'image/bmp' };

// A box header at bytes[at] within [.., end): { type, start (of the content),
// end }, or null where none fits.
function boxAt(bytes, at, end) {
  if (at + 8 > end) return null;
  let size = uint32be(bytes, at);
  let header = 8;
  if (size === 1) {
    if (at + 16 > end) return null;
    size = uint64be(bytes, at + 8);
    header = 16;
  } else if (size === 0) size = end - at;
  if (size < header || at + size > end) return null;
  return { type: ascii(bytes, at + 4, 4), start: at + header, end: at + size };
}

// meta is a full box in MP4 (4 bytes of version and flags before its
// children) but a plain one in QuickTime files.
function childrenStart(bytes, box) {
  if (box.type !== 'meta') return box.start;
  return ascii(bytes, box.start + 4, 4) === 'hdlr' ? box.start : box.start + 4;
}

// Where the top-level moov box lies, walking the file's top-level box headers.
async function findMoov(read, size) {
  for (let at = 0, boxes = 0; at + 8 <= size; boxes++) {
    if (boxes === MAX_TOP_BOXES) throw new Hostile();
    const header = await read(at, at + 16);
    let length = uint32be(header, 0);
    let headerLength = 8;
    if (length === 1 && header.length >= 16) {
      length = uint64be(header, 8);
      headerLength = 16;
    } else if (length === 0) length = size - at;
    if (length < headerLength) return null;
    if (ascii(header, 4, 4) === 'moov') return { start: at, end: Math.min(size, at + length) };
    at += length;
  }
  return null;
}

// The fields (see bytes.js), length and cover of an MP4 file, or null.
export async function readMp4(read, size) {
  const moov = await findMoov(read, size);
  if (!moov) throw new Hostile(); // boxes without a moov: nothing to play, nothing any reader can find
  if (moov.end - moov.start > MAX_MOOV) return null;
  const bytes = await read(moov.start, moov.end);
  const found = emptyFound();
  let sound = null; // the first sound track's { timescale, duration }
  let boxes = 0;

  // The boxes in bytes[start, end), depth levels down; a loop, not a
  // recursion, beyond MAX_DEPTH.
  function* children(start, end, depth) {
    if (depth > MAX_DEPTH) throw new Hostile();
    for (let at = start, box; (box = boxAt(bytes, at, end)); at = box.end) {
      if (++boxes > MAX_BOXES) throw new Hostile();
      yield box;
    }
  }

  function walk(start, end, inItems, depth) {
    for (const box of children(start, end, depth)) {
      if (box.type === 'trak') {
        const track = {};
        walkTrack(box, track, depth + 1);
        if (track.handler === 'soun' && !sound) sound = track;
      } else if (inItems) item(box, depth + 1);
      else if (CONTAINERS.has(box.type)) walk(childrenStart(bytes, box), box.end, box.type === 'ilst', depth + 1);
    }
  }

  function walkTrack(trak, track, depth) {
    for (const box of children(childrenStart(bytes, trak), trak.end, depth)) {
      if (box.type === 'mdhd' && box.end - box.start >= 24) {
        const long = bytes[box.start] === 1;
        track.timescale = uint32be(bytes, box.start + (long ? 20 : 12));
        track.duration = long ? uint64be(bytes, box.start + 24) : uint32be(bytes, box.start + 16);
      } else if (box.type === 'hdlr' && box.end - box.start >= 12) track.handler = ascii(bytes, box.start + 8, 4);
      else if (TRACK_CONTAINERS.has(box.type)) walkTrack(box, track, depth + 1);
    }
  }

  // The data box of an item: { kind (the well-known type), value bytes, at (its place in bytes) }.
  function dataOf(parent, depth) {
    for (const box of children(parent.start, parent.end, depth)) {
      if (box.type === 'data' && box.end - box.start >= 8) {
        const kind = (bytes[box.start + 1] << 16) | uint16be(bytes, box.start + 2);
        return { kind, value: bytes.subarray(box.start + 8, box.end), at: box.start + 8 };
      }
    }
    return null;
  }

  const textOf = ({ kind, value }) => decodeText(value, kind === UTF16 ? 'utf16be' : 'utf8');

  function item(box, depth) {
    const data = dataOf(box, depth);
    if (!data) return;
    if (box.type === 'covr') {
      found.hasCover = true;
      found.picture ??= { offset: moov.start + data.at, length: data.value.length, type: imageType(data.value, PICTURE_TYPES[data.kind]) };
    } else if (ITEMS[box.type]) found[ITEMS[box.type]] ??= textOf(data);
    else if ((box.type === 'trkn' || box.type === 'disk') && data.value.length >= 4) {
      found[box.type === 'trkn' ? 'track' : 'disc'] ??= uint16be(data.value, 2);
    } else if (box.type === '----') {
      let name = '';
      for (const child of children(box.start, box.end, depth)) {
        if (child.type === 'name') name = decodeText(bytes.subarray(child.start + 4, child.end), 'utf8');
      }
      found.gains[name.toUpperCase()] ??= textOf(data);
    }
  }

  walk(0, bytes.length, false, 0);
  if (!sound) return null;
  found.duration = sound.timescale ? sound.duration / sound.timescale : 0;
  return found;
}
