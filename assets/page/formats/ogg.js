// Ogg pages: this module alone reads them. It finds a stream's first packets
// (vorbis.js reads the comments in the second), tells the codec of the stream
// that starts the file, and gives the stream's length from its last page: the
// granule position over the sample rate (Opus: minus the pre-skip, always at
// 48 kHz). Pure: it takes a reader (read(start, end) -> Promise<Uint8Array>)
// and the file's size.
import { Hostile, Unhandled, ascii, emptyFound, int64le, uint16le, uint32le } from './bytes.js';
import { streamInfo } from './flac.js';
import { readComments } from './vorbis.js';

const HEADER_BYTES = 27;
const MAX_PAGE = HEADER_BYTES + 255 + 255 * 255; // header, segment table, the largest body
const OPUS_RATE = 48000;
const LAST_LOOK = 16 * 1024; // where the last page lies but for huge ones
// Budgets: the header packets lie in the first MAX_HEADER_BYTES (comments with
// a big picture, at most) and MAX_HEADER_PAGES pages; the last page within
// MAX_TAIL_PAGES pages' worth of bytes of the end.
const MAX_HEADER_BYTES = 16 * 1024 * 1024;
const MAX_HEADER_PAGES = 1000;
const MAX_TAIL_LOOKS = 8;

function isPage(bytes, at) {
  return bytes[at] === 0x4f && bytes[at + 1] === 0x67 && bytes[at + 2] === 0x67 && bytes[at + 3] === 0x53 && bytes[at + 4] === 0;
}

// The page header at bytes[at] (which must hold its segment table): { serial,
// granule (-1 when no packet ends on the page), segments (the lacing values),
// bodyStart, bodyLength (from at) }, or null where no page begins.
export function oggPage(bytes, at) {
  if (at + HEADER_BYTES > bytes.length || !isPage(bytes, at)) return null;
  const count = bytes[at + 26];
  if (at + HEADER_BYTES + count > bytes.length) return null;
  const segments = bytes.subarray(at + HEADER_BYTES, at + HEADER_BYTES + count);
  let bodyLength = 0;
  for (const length of segments) bodyLength += length;
  return {
    serial: uint32le(bytes, at + 14), granule: int64le(bytes, at + 6), segments,
    bodyStart: HEADER_BYTES + count, bodyLength,
  };
}

// { serial, codec: 'vorbis'|'opus'|'flac'|'', sampleRate, preSkip } from the
// first page's first packet, or null when head does not begin with an Ogg page.
export function oggStream(head) {
  const page = oggPage(head, 0);
  if (!page) return null;
  const { serial } = page;
  const packet = page.bodyStart;
  const id = ascii(head, packet, 8);
  if (id === 'OpusHead' && packet + 12 <= head.length) {
    return { serial, codec: 'opus', sampleRate: OPUS_RATE, preSkip: uint16le(head, packet + 10) };
  }
  if (id.slice(1, 7) === 'vorbis' && head[packet] === 1 && packet + 16 <= head.length) {
    return { serial, codec: 'vorbis', sampleRate: uint32le(head, packet + 12), preSkip: 0 };
  }
  // "\x7fFLAC", versions, header count, "fLaC", then the STREAMINFO block.
  const info = id.slice(1, 5) === 'FLAC' && streamInfo(head, packet + 13 + 4);
  if (info) return { serial, codec: 'flac', sampleRate: info.sampleRate, preSkip: 0 };
  return { serial, codec: '', sampleRate: 0, preSkip: 0 };
}

function concat(parts) {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

// The first `count` packets of the stream that starts the file. Throws
// Unhandled where the pages break off, Hostile past the budgets.
export async function oggPackets(read, size, count) {
  const packets = [];
  let parts = [];
  let serial = null;
  for (let at = 0, pages = 0; packets.length < count; pages++) {
    if (at > MAX_HEADER_BYTES || pages > MAX_HEADER_PAGES) throw new Hostile();
    if (at + HEADER_BYTES > size) throw new Unhandled();
    const page = oggPage(await read(at, at + HEADER_BYTES + 255), 0);
    if (!page) throw new Unhandled();
    serial ??= page.serial;
    const bodyStart = at + page.bodyStart;
    at = bodyStart + page.bodyLength;
    if (page.serial !== serial) continue; // another stream's page
    const body = await read(bodyStart, bodyStart + page.bodyLength);
    let offset = 0;
    for (const length of page.segments) {
      parts.push(body.subarray(offset, offset + length));
      offset += length;
      if (length < 255) {
        packets.push(concat(parts));
        parts = [];
        if (packets.length === count) break;
      }
    }
    if (parts.reduce((sum, part) => sum + part.length, 0) > MAX_HEADER_BYTES) throw new Hostile();
  }
  return packets;
}

// Seconds, or 0 when the stream or its last page cannot be found.
export async function oggLength(read, size) {
  const stream = oggStream(await read(0, 4096));
  if (!stream || !stream.sampleRate) return 0;
  // The last page lies within the last MAX_PAGE bytes, most often within the
  // last few KB; look further back only when the stream's pages there carry no
  // granule (or another stream's do).
  let end = size;
  for (let looks = 0, window = LAST_LOOK; end > 0 && looks < MAX_TAIL_LOOKS; looks++, window = MAX_PAGE) {
    const start = Math.max(0, end - window);
    const bytes = await read(start, end);
    for (let at = bytes.lastIndexOf(0x4f, bytes.length - HEADER_BYTES); at >= 0; at = at ? bytes.lastIndexOf(0x4f, at - 1) : -1) {
      if (!isPage(bytes, at) || uint32le(bytes, at + 14) !== stream.serial) continue;
      const position = int64le(bytes, at + 6);
      if (position < 0) continue;
      return Math.max(0, position - stream.preSkip) / stream.sampleRate;
    }
    if (start === 0) break;
    end = start + HEADER_BYTES; // a page header cut by the window's start is seen whole next time
  }
  return 0;
}

// An Ogg Vorbis or Opus file's fields and codec (its length is
// oggLength's), from its comment header, the stream's second packet; null for
// another codec. keepPicture: see vorbis.js.
export async function readOggComments(read, size, options) {
  const [identification, comments] = await oggPackets(read, size, 2);
  const found = emptyFound();
  if (ascii(identification, 0, 8) === 'OpusHead' && ascii(comments, 0, 8) === 'OpusTags') {
    found.codec = 'opus';
    readComments(comments, 8, found, options);
  } else if (ascii(identification, 1, 6) === 'vorbis' && comments[0] === 3 && ascii(comments, 1, 6) === 'vorbis') {
    found.codec = 'vorbis';
    readComments(comments, 7, found, options);
  } else return null;
  return found;
}
