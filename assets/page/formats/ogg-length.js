// An Ogg stream's length from its last page: the granule position of the last
// page of the first logical stream, over the sample rate (Opus: minus the
// pre-skip, always at 48 kHz). Pure: it takes a reader
// (read(start, end) -> Promise<Uint8Array>) and the file's size.

const MAX_PAGE = 27 + 255 + 255 * 255; // header, segment table, the largest body
const OPUS_RATE = 48000;
const LAST_LOOK = 16 * 1024; // where the last page lies but for huge ones

function isPage(bytes, at) {
  return bytes[at] === 0x4f && bytes[at + 1] === 0x67 && bytes[at + 2] === 0x67 && bytes[at + 3] === 0x53 && bytes[at + 4] === 0;
}

// The granule position at bytes[at] of a page: a signed 64-bit count, -1 when
// no packet ends on the page. Exact up to 2^53 samples (a few thousand years).
function granule(view, at) {
  const low = view.getUint32(at + 6, true);
  const high = view.getInt32(at + 10, true);
  return high * 2 ** 32 + low;
}

// { serial, codec: 'vorbis'|'opus'|'flac'|'', sampleRate, preSkip } from the
// first page's first packet, or null when bytes do not begin with an Ogg page.
export function oggStream(head) {
  if (head.length < 28 || !isPage(head, 0)) return null;
  const view = new DataView(head.buffer, head.byteOffset, head.byteLength);
  const serial = view.getUint32(14, true);
  const packet = 27 + head[26];
  const id = String.fromCharCode(...head.subarray(packet, packet + 8));
  if (id.startsWith('OpusHead') && packet + 12 <= head.length) {
    return { serial, codec: 'opus', sampleRate: OPUS_RATE, preSkip: view.getUint16(packet + 10, true) };
  }
  if (id.slice(1, 7) === 'vorbis' && head[packet] === 1 && packet + 16 <= head.length) {
    return { serial, codec: 'vorbis', sampleRate: view.getUint32(packet + 12, true), preSkip: 0 };
  }
  if (id.slice(1, 5) === 'FLAC' && packet + 30 <= head.length) {
    // "\x7fFLAC", versions, header count, "fLaC", then the STREAMINFO block:
    // its sample rate is the first 20 bits at byte 10 of the block's body.
    const info = packet + 13 + 4;
    return { serial, codec: 'flac', sampleRate: (head[info + 10] << 12) | (head[info + 11] << 4) | (head[info + 12] >> 4), preSkip: 0 };
  }
  return { serial, codec: '', sampleRate: 0, preSkip: 0 };
}

// Seconds, or 0 when the stream or its last page cannot be found.
export async function oggLength(read, size) {
  const stream = oggStream(await read(0, 4096));
  if (!stream || !stream.sampleRate) return 0;
  // The last page lies within the last MAX_PAGE bytes, most often within the
  // last few KB; look further back only when the stream's pages there carry no
  // granule (or another stream's do).
  for (let end = size, window = LAST_LOOK; end > 0; window = MAX_PAGE) {
    const start = Math.max(0, end - window);
    const bytes = await read(start, end);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    for (let at = bytes.length - 27; at >= 0; at--) {
      if (!isPage(bytes, at) || view.getUint32(at + 14, true) !== stream.serial) continue;
      const position = granule(view, at);
      if (position < 0) continue;
      return Math.max(0, position - stream.preSkip) / stream.sampleRate;
    }
    if (start === 0) break;
    end = start + 27; // a page header cut by the window's start is seen whole next time
  }
  return 0;
}
