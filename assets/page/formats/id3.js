// The fast path for the commonest file, an MP3 with ID3 tags: the fields the
// page shows, read straight from the ID3v2 tag (versions 2.2 to 2.4) and an
// ID3v1 tag at the end. music-metadata reads the same, but its fixed cost of
// a few milliseconds a file (in Firefox over 2 ms, mostly building its tag
// tables anew for every file) made 2,000 files take 5 to 7 s. Anything this
// reader does not handle (an APEv2 tag, a compressed, encrypted or broken
// frame, a whole tag compressed) makes it answer null, and the caller asks
// music-metadata instead. Pure: bytes in, fields out.

const TEXT_FIELDS = {
  TIT2: 'title', TT2: 'title',
  TPE1: 'artist', TP1: 'artist',
  TALB: 'album', TAL: 'album',
  TPE2: 'albumArtist', TP2: 'albumArtist',
  TRCK: 'track', TRK: 'track',
  TPOS: 'disc', TPA: 'disc',
  TDRC: 'year', TYER: 'year', TYE: 'year',
  TDRL: 'releaseYear', TDOR: 'originalYear', TORY: 'originalYear', TOR: 'originalYear',
};
const USER_TEXT = new Set(['TXXX', 'TXX']);
const PICTURES = new Set(['APIC', 'PIC']);
const GAIN_FIELDS = {
  REPLAYGAIN_TRACK_GAIN: 'trackGain', REPLAYGAIN_TRACK_PEAK: 'trackPeak',
  REPLAYGAIN_ALBUM_GAIN: 'albumGain', REPLAYGAIN_ALBUM_PEAK: 'albumPeak',
};

// ISO-8859-1 byte for byte: TextDecoder's "latin1" is windows-1252, which
// turns 0x80-0x9F into other characters.
const latin1 = {
  decode(bytes) {
    let out = '';
    for (let i = 0; i < bytes.length; i += 4096) out += String.fromCharCode(...bytes.subarray(i, i + 4096));
    return out;
  },
};
const utf8 = new TextDecoder('utf-8');
const utf16le = new TextDecoder('utf-16le');
const utf16be = new TextDecoder('utf-16be');

class Unhandled extends Error {}

function syncsafe(bytes, at) {
  return ((bytes[at] & 0x7f) << 21) | ((bytes[at + 1] & 0x7f) << 14) | ((bytes[at + 2] & 0x7f) << 7) | (bytes[at + 3] & 0x7f);
}

function uint32(bytes, at) {
  return ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
}

// FF 00 stands for FF where the tag was unsynchronised.
function resync(bytes) {
  const out = new Uint8Array(bytes.length);
  let n = 0;
  for (let i = 0; i < bytes.length; i++) {
    out[n++] = bytes[i];
    if (bytes[i] === 0xff && bytes[i + 1] === 0x00) i++;
  }
  return out.subarray(0, n);
}

// The strings of a text frame's body (several, NUL-separated, in version 2.4).
function decodeText(encoding, bytes) {
  let decoder;
  if (encoding === 0) decoder = latin1;
  else if (encoding === 3) decoder = utf8;
  else if (encoding === 2) decoder = utf16be;
  else if (encoding === 1) {
    if (bytes[0] === 0xfe && bytes[1] === 0xff) decoder = utf16be;
    else decoder = utf16le; // BOM FF FE, or none: little-endian, as most writers do
  } else throw new Unhandled();
  return decoder.decode(bytes).replace(/^\ufeff/, '').split('\0').map((s) => s.replace(/^\ufeff/, ''));
}

// Splits a TXXX body at the end of its description, whose terminator is one
// NUL, or two at an even offset in UTF-16.
function userText(body) {
  const encoding = body[0];
  const wide = encoding === 1 || encoding === 2;
  let end = 1;
  while (end < body.length && !(wide ? body[end] === 0 && body[end + 1] === 0 && (end - 1) % 2 === 0 : body[end] === 0)) end++;
  const [description] = decodeText(encoding, body.subarray(1, end));
  const [value] = decodeText(encoding, body.subarray(Math.min(body.length, end + (wide ? 2 : 1))));
  return [description, value ?? ''];
}

// Some writers put plain sizes into 2.4 tags, where sizes are syncsafe. Where
// the two readings differ, the one that lands on the next frame (or on the
// padding, or the tag's end) wins.
function frameSizeV4(body, at, headerLength) {
  const plain = uint32(body, at + 4);
  if (body.subarray(at + 4, at + 8).some((b) => b & 0x80)) return plain;
  const safe = syncsafe(body, at + 4);
  const lands = (size) => {
    const next = at + headerLength + size;
    return next >= body.length || body[next] === 0 || /^[A-Z0-9]{4}$/.test(String.fromCharCode(...body.subarray(next, next + 4)));
  };
  return lands(safe) || !lands(plain) ? safe : plain;
}

// A broken tag (a frame that is no frame, or runs past the tag's end): the
// frames before the break are kept; with none, music-metadata may still make
// sense of it.
function broken(at) {
  if (at === 0) throw new Unhandled();
}

// Frames of the tag body: [id, body] in order, up to the padding or a break.
function* frames(body, major) {
  const idLength = major === 2 ? 3 : 4;
  const headerLength = major === 2 ? 6 : 10;
  for (let at = 0; at + headerLength <= body.length;) {
    if (body[at] === 0) return; // padding
    const id = String.fromCharCode(...body.subarray(at, at + idLength));
    if (!/^[A-Z0-9]+$/.test(id)) return broken(at);
    let size;
    if (major === 2) size = (body[at + 3] << 16) | (body[at + 4] << 8) | body[at + 5];
    else if (major === 3) size = uint32(body, at + 4);
    else size = frameSizeV4(body, at, headerLength);
    const flags = major === 2 ? 0 : (body[at + 8] << 8) | body[at + 9];
    const start = at + headerLength;
    if (start + size > body.length) return broken(at);
    let data = body.subarray(start, start + size);
    if (major === 3) {
      if (flags & 0x00c0) throw new Unhandled(); // compressed, encrypted
      if (flags & 0x0020) data = data.subarray(1); // group id
    } else if (major === 4) {
      if (flags & 0x000c) throw new Unhandled(); // compressed, encrypted
      if (flags & 0x0040) data = data.subarray(1); // group id
      if (flags & 0x0001) data = data.subarray(4); // data length indicator
      if (flags & 0x0002) data = resync(data);
    }
    yield [id, data];
    at = start + size;
  }
}

// Fields of an ID3v2 tag at the start of head (which must hold all of it):
// { title, artist, album, albumArtist, track, disc, year: string, replayGain,
// hasCover }, or null when there is no tag. Throws Unhandled where the tag is
// beyond this reader.
function readId3v2(head) {
  if (head.length < 10 || head[0] !== 0x49 || head[1] !== 0x44 || head[2] !== 0x33) return null;
  const major = head[3];
  const flags = head[5];
  if (major < 2 || major > 4 || head[4] === 0xff) throw new Unhandled();
  const size = syncsafe(head, 6);
  if (10 + size > head.length) throw new Unhandled();
  let body = head.subarray(10, 10 + size);
  if (major === 2 && flags & 0x40) throw new Unhandled(); // a compressed tag
  if (flags & 0x80 && major < 4) body = resync(body);
  if (flags & 0x40 && major === 3) body = body.subarray(4 + uint32(body, 0));
  if (flags & 0x40 && major === 4) body = body.subarray(syncsafe(body, 0));
  const found = { replayGain: {}, hasCover: false };
  for (const [id, data] of frames(body, major)) {
    if (PICTURES.has(id)) found.hasCover = true;
    else if (USER_TEXT.has(id)) {
      if (!data.length) continue;
      const [description, value] = userText(data);
      const field = GAIN_FIELDS[description.toUpperCase()];
      if (field) found.replayGain[field] ??= value;
    } else if (TEXT_FIELDS[id] && data.length) {
      found[TEXT_FIELDS[id]] ??= decodeText(data[0], data.subarray(1)).filter(Boolean).join(', ');
    }
  }
  return found;
}

// Fields of an ID3v1 tag, the last 128 bytes of tail, or null.
function readId3v1(tail) {
  const at = tail.length - 128;
  if (at < 0 || tail[at] !== 0x54 || tail[at + 1] !== 0x41 || tail[at + 2] !== 0x47) return null;
  const field = (from, length) => latin1.decode(tail.subarray(at + from, at + from + length)).replace(/\0.*$/s, '').trim();
  // ID3v1.1: a zero byte before the comment's last one, which is the track.
  const track = tail[at + 125] === 0 && tail[at + 126] ? String(tail[at + 126]) : '';
  return { title: field(3, 30), artist: field(33, 30), album: field(63, 30), year: field(93, 4), track };
}

function hasApeTag(tail) {
  for (const end of [tail.length, tail.length - 128]) {
    const at = end - 32;
    if (at >= 0 && latin1.decode(tail.subarray(at, at + 8)) === 'APETAGEX') return true;
  }
  return false;
}

// Raw fields of the file's ID3 tags, ID3v2 first and ID3v1 for what it lacks,
// or null when music-metadata should read the file instead. head holds the
// whole ID3v2 tag, tail the file's last bytes (at least 160).
export function readId3(head, tail) {
  try {
    if (hasApeTag(tail)) return null;
    const v2 = readId3v2(head) ?? { replayGain: {}, hasCover: false };
    const v1 = readId3v1(tail) ?? {};
    for (const [key, value] of Object.entries(v1)) if (value && !v2[key]) v2[key] = value;
    return v2;
  } catch (error) {
    if (error instanceof Unhandled) return null;
    throw error;
  }
}

