// Title, artist and an MP3's length from ID3 tags and the first MPEG frame: the
// reader the page had before it read every format. It offers the tag reader's
// interface (readTags, readCover); what it cannot know stays empty.

const HEAD_BYTES = 256 * 1024; // where ID3v2 tags are looked for
const TAIL_BYTES = 128; // an ID3v1 tag

function syncsafe(bytes, at) {
  return (bytes[at] << 21) | (bytes[at + 1] << 14) | (bytes[at + 2] << 7) | bytes[at + 3];
}
function uint32(bytes, at) {
  return ((bytes[at] << 24) >>> 0) + ((bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]);
}

// Unsynchronisation put a 0 after every 255 that could read as a frame sync.
function removeUnsync(bytes) {
  let out = new Uint8Array(bytes.length), n = 0;
  for (var i = 0; i < bytes.length; i++) {
    out[n++] = bytes[i];
    if (bytes[i] === 0xff && bytes[i + 1] === 0) i++;
  }
  return out.subarray(0, n);
}

function isFrameId(bytes, at, length) {
  for (var i = at; i < at + length; i++) {
    let c = bytes[i];
    if (!((c >= 0x41 && c <= 0x5a) || (c >= 0x30 && c <= 0x39))) return false;
  }
  return true;
}

// Some writers put plain sizes into version 4 tags, where sizes are syncsafe:
// the reading that lands on the next frame (or the padding, or the end) wins.
function frameSizeV4(body, at) {
  let plain = uint32(body, at);
  if ((body[at] | body[at + 1] | body[at + 2] | body[at + 3]) & 0x80) return plain;
  let safe = syncsafe(body, at);
  if (safe === plain) return safe;
  let lands = function (size) {
    let next = at + 6 + size;
    return next >= body.length || body[next] === 0 || isFrameId(body, next, 4);
  };
  return lands(safe) || !lands(plain) ? safe : plain;
}

const decoders = {};
function decode(bytes, encoding) {
  if (!decoders[encoding]) decoders[encoding] = new TextDecoder(encoding);
  return decoders[encoding].decode(bytes);
}

// A text frame: one encoding byte, then one or more strings ended by NULs.
function frameText(data) {
  let rest = data.subarray(1), text;
  switch (data[0]) {
    case 1: // UTF-16 with a byte-order mark
      text = decode(rest, rest[0] === 0xfe && rest[1] === 0xff ? "utf-16be" : "utf-16le");
      break;
    case 2: text = decode(rest, "utf-16be"); break;
    case 3: text = decode(rest, "utf-8"); break;
    default: text = decode(rest, "latin1");
  }
  return text.replace(/[\uFEFF\uFFFE]/g, "").split("\0")
    .map(function (part) { return part.trim(); }).filter(Boolean).join(" / ");
}

// Title and artist of an ID3v2.2, 2.3 or 2.4 tag at the start of bytes, or null.
function readId3v2(bytes) {
  if (bytes.length < 10 || bytes[0] !== 0x49 || bytes[1] !== 0x44 || bytes[2] !== 0x33) return null;
  let major = bytes[3], flags = bytes[5];
  if (major < 2 || major > 4 || (bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) return null;
  let body = bytes.subarray(10, Math.min(10 + syncsafe(bytes, 6), bytes.length));
  // Before version 4 unsynchronisation covers the whole tag; in 4 each frame.
  if (flags & 0x80 && major < 4) body = removeUnsync(body);
  let pos = 0;
  if (flags & 0x40 && major === 3) pos = 4 + uint32(body, 0);
  if (flags & 0x40 && major === 4) pos = syncsafe(body, 0);
  let idLength = major === 2 ? 3 : 4, headerLength = major === 2 ? 6 : 10;
  let wanted = major === 2 ? { TT2: "title", TP1: "artist" } : { TIT2: "title", TPE1: "artist" };
  let found = {};
  while (pos + headerLength <= body.length && isFrameId(body, pos, idLength)) {
    let id = String.fromCharCode.apply(null, body.subarray(pos, pos + idLength));
    let size = major === 2 ? (body[pos + 3] << 16) | (body[pos + 4] << 8) | body[pos + 5]
      : major === 3 ? uint32(body, pos + 4) : frameSizeV4(body, pos + 4);
    let start = pos + headerLength, end = start + size;
    if (end > body.length) break; // cut off where the read stopped
    if (wanted[id] && !found[wanted[id]]) {
      let data = frameData(body.subarray(start, end), major, major === 2 ? 0 : body[pos + 9], flags);
      let text = data && data.length > 1 ? frameText(data) : "";
      if (text) found[wanted[id]] = text;
    }
    pos = end;
  }
  return found;
}

// A frame's content without the extras its format flags announce; null when
// it is compressed or encrypted (titles never are in practice).
function frameData(data, major, format, tagFlags) {
  if (major === 3) {
    if (format & 0xc0) return null;
    return format & 0x20 ? data.subarray(1) : data;
  }
  if (major === 4) {
    if (format & 0x0c) return null;
    if (format & 0x40) data = data.subarray(1); // group id
    if (format & 0x01) data = data.subarray(4); // data length indicator
    if (format & 0x02 || tagFlags & 0x80) data = removeUnsync(data);
  }
  return data;
}

function readId3v1(bytes) {
  let at = bytes.length - 128;
  if (at < 0 || bytes[at] !== 0x54 || bytes[at + 1] !== 0x41 || bytes[at + 2] !== 0x47) return null;
  let field = function (from) {
    return decode(bytes.subarray(at + from, at + from + 30), "latin1").split("\0")[0].trim();
  };
  return { title: field(3), artist: field(33) };
}

// Title and artist from the first bytes and the last 128 bytes of a file:
// ID3v2 first, ID3v1 for what it lacks; empty texts when neither knows.
function readId3(head, tail) {
  let v2 = readId3v2(head) || {}, v1 = readId3v1(tail) || {};
  return { title: v2.title || v1.title || "", artist: v2.artist || v1.artist || "" };
}

// Length of an MP3, from its first frame

const BITRATES = { // kbit/s by bitrate index 1 to 14
  "1-1": [32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
  "1-2": [32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
  "1-3": [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  "2-1": [32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
  "2-2": [8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
};
const SAMPLE_RATES = { 1: [44100, 48000, 32000], 2: [22050, 24000, 16000], 2.5: [11025, 12000, 8000] };

// The fields of an MPEG audio frame header at bytes[at], or null.
function frameHeader(bytes, at) {
  if (at + 4 > bytes.length || bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0) return null;
  let versionBits = (bytes[at + 1] >> 3) & 3, layer = 4 - ((bytes[at + 1] >> 1) & 3);
  let rateIndex = bytes[at + 2] >> 4, sampleIndex = (bytes[at + 2] >> 2) & 3;
  if (versionBits === 1 || layer === 4 || rateIndex === 0 || rateIndex === 15 || sampleIndex === 3) return null;
  let version = versionBits === 3 ? 1 : versionBits === 2 ? 2 : 2.5;
  let table = version === 1 ? "1-" + layer : layer === 1 ? "2-1" : "2-2";
  let bitrate = BITRATES[table][rateIndex - 1] * 1000, sampleRate = SAMPLE_RATES[version][sampleIndex];
  let samples = layer === 1 ? 384 : layer === 3 && version !== 1 ? 576 : 1152;
  let padding = (bytes[at + 2] >> 1) & 1;
  return {
    version: version, layer: layer, bitrate: bitrate, sampleRate: sampleRate, samples: samples,
    mono: (bytes[at + 3] >> 6) === 3,
    length: Math.floor(samples / 8 * bitrate / sampleRate) + padding * (layer === 1 ? 4 : 1)
  };
}

function id3v2Length(bytes) {
  if (bytes.length < 10 || bytes[0] !== 0x49 || bytes[1] !== 0x44 || bytes[2] !== 0x33) return 0;
  return 10 + syncsafe(bytes, 6) + (bytes[5] & 0x10 ? 10 : 0);
}

function textAt(bytes, at, text) {
  for (var i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

// Seconds of an MP3 whose first frame lies in head: the frame count of a
// Xing, Info or VBRI header when there is one, else the constant bitrate over
// the file's audio bytes; 0 when no frame is found.
function mp3Duration(head, size, hasId3v1) {
  let at = id3v2Length(head), frame = null;
  for (; at + 4 <= head.length; at++) {
    frame = frameHeader(head, at);
    // A real frame is followed by another one.
    if (frame && (at + frame.length + 4 > head.length || frameHeader(head, at + frame.length))) break;
    frame = null;
  }
  if (!frame) return 0;
  let xing = at + 4 + (frame.version === 1 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17));
  let frames = 0;
  if ((textAt(head, xing, "Xing") || textAt(head, xing, "Info")) && head[xing + 7] & 1) frames = uint32(head, xing + 8);
  else if (textAt(head, at + 36, "VBRI")) frames = uint32(head, at + 36 + 14);
  if (frames) return frames * frame.samples / frame.sampleRate;
  return Math.max(0, size - at - (hasId3v1 ? 128 : 0)) * 8 / frame.bitrate;
}

const EMPTY_GAIN = Object.freeze({ trackGain: null, trackPeak: null, albumGain: null, albumPeak: null });

function emptyTags() {
  return {
    title: '', artist: '', album: '', albumArtist: '', track: null, disc: null, year: null,
    duration: 0, replayGain: { ...EMPTY_GAIN }, hasCover: false,
  };
}

// file: a Blob or File. Never throws: a file that cannot be read gives empty tags.
export async function readTags(file) {
  const tags = emptyTags();
  try {
    const size = file.size;
    // A small file is read once: its head holds its tail.
    const [head, tail] = size <= HEAD_BYTES
      ? await file.arrayBuffer().then((all) => [all, all])
      : await Promise.all([file.slice(0, HEAD_BYTES).arrayBuffer(), file.slice(size - TAIL_BYTES).arrayBuffer()]);
    const headBytes = new Uint8Array(head);
    const tailBytes = new Uint8Array(tail);
    const found = readId3(headBytes, tailBytes);
    tags.title = found.title;
    tags.artist = found.artist;
    const seconds = /\.mp3$/i.test(file.name || '')
      ? mp3Duration(headBytes, size, readId3v1(tailBytes) !== null) : 0;
    tags.duration = isFinite(seconds) && seconds > 0 ? seconds : 0;
  } catch (e) {
    // unreadable: the empty tags stand
  }
  return tags;
}

// This reader knows no covers.
export async function readCover() {
  return null;
}
