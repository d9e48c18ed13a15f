// The fast path for Vorbis comments, the tags of FLAC, Ogg Vorbis and Opus
// files: the fields the page shows, FLAC's length from its STREAMINFO block.
// music-metadata reads the same, but at 3 to 7 ms a file in Firefox (it
// decodes the first dozen Ogg pages whole). Where this reader meets what it
// does not handle (another Ogg codec, a broken block or page), it answers
// null and the caller asks music-metadata. Pure: it takes a reader
// (read(start, end) -> Promise<Uint8Array>) and the file's size.

const MAX_HEADER_BYTES = 16 * 1024 * 1024; // comments with a big picture, at most

const FIELDS = {
  TITLE: 'title', ARTIST: 'artist', ALBUM: 'album', ALBUMARTIST: 'albumArtist', 'ALBUM ARTIST': 'albumArtist',
  TRACKNUMBER: 'track', DISCNUMBER: 'disc', DATE: 'year', ORIGINALDATE: 'originalYear', ORIGINALYEAR: 'originalYear',
  RELEASEDATE: 'releaseYear',
};
const GAIN_FIELDS = {
  REPLAYGAIN_TRACK_GAIN: 'trackGain', REPLAYGAIN_TRACK_PEAK: 'trackPeak',
  REPLAYGAIN_ALBUM_GAIN: 'albumGain', REPLAYGAIN_ALBUM_PEAK: 'albumPeak',
};
const R128_FIELDS = { R128_TRACK_GAIN: 'trackGain', R128_ALBUM_GAIN: 'albumGain' };
const PICTURES = new Set(['METADATA_BLOCK_PICTURE', 'COVERART']);

const utf8 = new TextDecoder('utf-8');

class Unhandled extends Error {}

function ascii(bytes, at, length) {
  return String.fromCharCode(...bytes.subarray(at, at + length));
}

// The comments of a Vorbis comment block starting at bytes[at]: the vendor,
// then "KEY=value" strings, each after its little-endian length.
function readComments(bytes, at, found) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (at + 8 > bytes.length) throw new Unhandled();
  at += 4 + view.getUint32(at, true);
  if (at + 4 > bytes.length) throw new Unhandled();
  const count = view.getUint32(at, true);
  at += 4;
  for (let i = 0; i < count; i++) {
    if (at + 4 > bytes.length) throw new Unhandled();
    const length = view.getUint32(at, true);
    at += 4;
    if (at + length > bytes.length) throw new Unhandled();
    const comment = bytes.subarray(at, at + length);
    at += length;
    const equals = comment.indexOf(0x3d);
    if (equals <= 0) continue;
    const key = ascii(comment, 0, equals).toUpperCase();
    if (PICTURES.has(key)) {
      found.hasCover = true;
      continue;
    }
    const field = FIELDS[key] ?? (GAIN_FIELDS[key] ? `gain:${GAIN_FIELDS[key]}` : R128_FIELDS[key] ? `r128:${R128_FIELDS[key]}` : null);
    if (!field) continue;
    const value = utf8.decode(comment.subarray(equals + 1));
    const [group, name] = field.includes(':') ? field.split(':') : [null, field];
    const into = group === 'gain' ? found.replayGain : group === 'r128' ? found.r128 : found;
    into[name] ??= value;
  }
}

function emptyFound() {
  return { replayGain: {}, r128: {}, hasCover: false, duration: 0, sampleRate: null };
}

// A FLAC file's fields and length, from its metadata blocks after "fLaC".
export async function readFlac(read, size) {
  const found = emptyFound();
  if (ascii(await read(0, 4), 0, 4) !== 'fLaC') return null;
  for (let at = 4, last = false; !last;) {
    const header = await read(at, at + 4);
    if (header.length < 4) throw new Unhandled();
    last = Boolean(header[0] & 0x80);
    const type = header[0] & 0x7f;
    const length = (header[1] << 16) | (header[2] << 8) | header[3];
    const body = at + 4;
    if (body + length > size || type === 127) throw new Unhandled();
    if (type === 0 && length >= 18) {
      const b = await read(body, body + 18);
      found.sampleRate = (b[10] << 12) | (b[11] << 4) | (b[12] >> 4);
      const samples = (b[13] & 0x0f) * 2 ** 32 + (((b[14] << 24) | (b[15] << 16) | (b[16] << 8) | b[17]) >>> 0);
      if (found.sampleRate) found.duration = samples / found.sampleRate;
    } else if (type === 4) {
      readComments(await read(body, body + length), 0, found);
    } else if (type === 6) {
      found.hasCover = true;
    }
    at = body + length;
  }
  return found;
}

// The first `count` packets of the Ogg stream that starts the file.
async function oggPackets(read, size, count) {
  const packets = [];
  let parts = [];
  let serial = null;
  for (let at = 0; packets.length < count;) {
    if (at > MAX_HEADER_BYTES || at + 27 > size) throw new Unhandled();
    const header = await read(at, at + 27 + 255);
    if (ascii(header, 0, 4) !== 'OggS') throw new Unhandled();
    const pageSerial = new DataView(header.buffer, header.byteOffset, header.byteLength).getUint32(14, true);
    serial ??= pageSerial;
    const segments = header.subarray(27, 27 + header[26]);
    const bodyStart = at + 27 + header[26];
    const bodyLength = segments.reduce((sum, length) => sum + length, 0);
    at = bodyStart + bodyLength;
    if (pageSerial !== serial) continue; // another stream's page
    const body = await read(bodyStart, bodyStart + bodyLength);
    let offset = 0;
    for (const length of segments) {
      parts.push(body.subarray(offset, offset + length));
      offset += length;
      if (length < 255) {
        packets.push(concat(parts));
        parts = [];
        if (packets.length === count) break;
      }
    }
  }
  return packets;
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

// An Ogg Vorbis or Opus file's fields and sample rate (its length is
// ogg-length.js's), from its comment header, the stream's second packet.
export async function readOggComments(read, size) {
  const [identification, comments] = await oggPackets(read, size, 2);
  const found = emptyFound();
  if (ascii(identification, 0, 8) === 'OpusHead' && ascii(comments, 0, 8) === 'OpusTags') {
    found.sampleRate = 48000;
    found.codec = 'opus';
    readComments(comments, 8, found);
  } else if (ascii(identification, 1, 6) === 'vorbis' && comments[0] === 3 && ascii(comments, 1, 6) === 'vorbis') {
    found.sampleRate = new DataView(identification.buffer, identification.byteOffset).getUint32(12, true);
    found.codec = 'vorbis';
    readComments(comments, 7, found);
  } else return null;
  return found;
}

// Either reader, turning what it does not handle into null.
export async function readVorbisComments(read, size, container) {
  try {
    return await (container === 'flac' ? readFlac(read, size) : readOggComments(read, size));
  } catch (error) {
    if (error instanceof Unhandled) return null;
    throw error;
  }
}
