// The fast path for MP4 audio (M4A): the fields the page shows, from the iTunes
// item list under moov/udta/meta/ilst, and the length from the sound track's
// mdhd. music-metadata also decodes every sample table of the file, one
// DataView per entry, which took 9 ms a small file in Firefox and more for a
// long one. Where this reader finds no moov or no sound track, it answers null
// and the caller asks music-metadata. Pure: it takes a reader
// (read(start, end) -> Promise<Uint8Array>) and the file's size.

const MAX_MOOV = 16 * 1024 * 1024;
const CONTAINERS = new Set(['moov', 'trak', 'mdia', 'minf', 'stbl', 'udta', 'meta', 'ilst']);
const ITEMS = {
  '\u00a9nam': 'title', '\u00a9ART': 'artist', '\u00a9alb': 'album', aART: 'albumArtist', '\u00a9day': 'year',
};
const GAIN_FIELDS = {
  REPLAYGAIN_TRACK_GAIN: 'trackGain', REPLAYGAIN_TRACK_PEAK: 'trackPeak',
  REPLAYGAIN_ALBUM_GAIN: 'albumGain', REPLAYGAIN_ALBUM_PEAK: 'albumPeak',
};

const latin1 = new TextDecoder('latin1');
const utf8 = new TextDecoder('utf-8');
const utf16be = new TextDecoder('utf-16be');

function type(bytes, at) {
  return latin1.decode(bytes.subarray(at, at + 4));
}

// The boxes in bytes[start, end): { type, start (of the content), end }.
function* boxes(bytes, start, end) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = start; at + 8 <= end;) {
    let size = view.getUint32(at);
    let header = 8;
    if (size === 1 && at + 16 <= end) {
      size = view.getUint32(at + 8) * 2 ** 32 + view.getUint32(at + 12);
      header = 16;
    } else if (size === 0) size = end - at;
    if (size < header || at + size > end) return;
    yield { type: type(bytes, at + 4), start: at + header, end: at + size };
    at += size;
  }
}

// meta is a full box in MP4 (4 bytes of version and flags before its
// children) but a plain one in QuickTime files.
function childrenStart(bytes, box) {
  if (box.type !== 'meta') return box.start;
  return type(bytes, box.start + 4) === 'hdlr' ? box.start : box.start + 4;
}

// The data box of an item: { kind (the well-known type), value bytes }.
function dataOf(bytes, item) {
  for (const box of boxes(bytes, item.start, item.end)) {
    if (box.type === 'data' && box.end - box.start >= 8) {
      const kind = (bytes[box.start + 1] << 16) | (bytes[box.start + 2] << 8) | bytes[box.start + 3];
      return { kind, value: bytes.subarray(box.start + 8, box.end) };
    }
  }
  return null;
}

function textOf({ kind, value }) {
  return (kind === 2 ? utf16be : utf8).decode(value);
}

// Where the top-level moov box lies, walking the file's top-level box headers.
async function findMoov(read, size) {
  for (let at = 0; at + 8 <= size;) {
    const header = await read(at, at + 16);
    if (header.length < 8) return null;
    const view = new DataView(header.buffer, header.byteOffset, header.byteLength);
    let length = view.getUint32(0);
    let headerLength = 8;
    if (length === 1 && header.length >= 16) {
      length = view.getUint32(8) * 2 ** 32 + view.getUint32(12);
      headerLength = 16;
    } else if (length === 0) length = size - at;
    if (length < headerLength) return null;
    if (type(header, 4) === 'moov') return { start: at, end: Math.min(size, at + length) };
    at += length;
  }
  return null;
}

// { title, artist, album, albumArtist, year, track, disc: strings or numbers,
// replayGain (strings), hasCover, duration, sampleRate }, or null.
export async function readMp4(read, size) {
  const moov = await findMoov(read, size);
  if (!moov || moov.end - moov.start > MAX_MOOV) return null;
  const bytes = await read(moov.start, moov.end);
  const found = { replayGain: {}, hasCover: false, duration: 0, sampleRate: null };
  let sound = null; // the first sound track's { timescale, duration, sampleRate }

  function walk(start, end, path) {
    for (const box of boxes(bytes, start, end)) {
      const view = new DataView(bytes.buffer, bytes.byteOffset + box.start, box.end - box.start);
      if (box.type === 'trak') {
        const track = {};
        walkTrack(box, track);
        if (track.handler === 'soun' && !sound) sound = track;
      } else if (path.endsWith('ilst')) item(box);
      else if (box.type === 'mvhd' && !found.duration && view.byteLength >= 32) {
        const long = view.getUint8(0) === 1;
        const timescale = view.getUint32(long ? 20 : 12);
        const duration = long ? view.getUint32(24) * 2 ** 32 + view.getUint32(28) : view.getUint32(16);
        if (timescale) found.duration = duration / timescale;
      } else if (CONTAINERS.has(box.type)) walk(childrenStart(bytes, box), box.end, `${path}/${box.type}`);
    }
  }

  function walkTrack(trak, track) {
    for (const box of boxes(bytes, childrenStart(bytes, trak), trak.end)) {
      const view = new DataView(bytes.buffer, bytes.byteOffset + box.start, box.end - box.start);
      if (box.type === 'mdhd' && view.byteLength >= 24) {
        const long = view.getUint8(0) === 1;
        track.timescale = view.getUint32(long ? 20 : 12);
        track.duration = long ? view.getUint32(24) * 2 ** 32 + view.getUint32(28) : view.getUint32(16);
      } else if (box.type === 'hdlr' && view.byteLength >= 12) track.handler = type(bytes, box.start + 8);
      else if (box.type === 'stsd' && view.byteLength >= 8 + 36) {
        // The first sample entry: its 16.16 sample rate at byte 32.
        track.sampleRate = view.getUint16(8 + 32);
      } else if (['mdia', 'minf', 'stbl'].includes(box.type)) walkTrack(box, track);
    }
  }

  function item(box) {
    const data = dataOf(bytes, box);
    if (!data) return;
    if (box.type === 'covr') found.hasCover = true;
    else if (ITEMS[box.type]) found[ITEMS[box.type]] ??= textOf(data);
    else if ((box.type === 'trkn' || box.type === 'disk') && data.value.length >= 4) {
      found[box.type === 'trkn' ? 'track' : 'disc'] ??= (data.value[2] << 8) | data.value[3];
    } else if (box.type === '----') {
      let name = '';
      for (const child of boxes(bytes, box.start, box.end)) if (child.type === 'name') name = utf8.decode(bytes.subarray(child.start + 4, child.end));
      const field = GAIN_FIELDS[name.toUpperCase()];
      if (field) found.replayGain[field] ??= textOf(data);
    }
  }

  walk(0, bytes.length, '');
  if (!sound) return null;
  if (sound.timescale) found.duration = sound.duration / sound.timescale;
  found.sampleRate = sound.sampleRate || sound.timescale || null;
  return found;
}
