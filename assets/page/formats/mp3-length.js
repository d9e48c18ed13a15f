// An MP3's length and what a gapless player needs of it, from its frame headers:
// the Xing/Info or VBRI frame count when it is there and agrees with the file's
// size, else the constant bitrate over the audio's bytes, else (a variable
// bitrate without a header) a count of every frame. Also LAME's encoder delay,
// padding and ReplayGain fields from its Info tag. Pure: it takes a reader
// (read(start, end) -> Promise<Uint8Array>) and the file's size.
import { ascii, uint32be } from './bytes.js';
import { scanFrames } from './frame-scan.js';
import { id3v2Length, trailerLength } from './id3.js';

const FIRST_FRAMES = 16 * 1024; // the Xing frame, and enough frames to see a bitrate change
const SAMPLE_BYTES = 16 * 1024; // frames sampled at the middle and the end for a bitrate change
const SYNC_RUN = 4; // frames in a row that make a sync believable

// Kbit/s by bitrate index; [version 1 | 2 and 2.5][layer 1, 2, 3].
const BITRATES = {
  1: [
    [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
    [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
    [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  ],
  2: [
    [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
    [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
  ],
};
const SAMPLE_RATES = { 1: [44100, 48000, 32000], 2: [22050, 24000, 16000], 2.5: [11025, 12000, 8000] };

// The frame header at bytes[at], or null. Free-format frames (bitrate index 0)
// are refused: their length cannot be told from the header.
export function frameHeader(bytes, at) {
  if (at + 4 > bytes.length || bytes[at] !== 0xff || (bytes[at + 1] & 0xe0) !== 0xe0) return null;
  const versionBits = (bytes[at + 1] >> 3) & 3;
  const layerBits = (bytes[at + 1] >> 1) & 3;
  const bitrateIndex = bytes[at + 2] >> 4;
  const rateIndex = (bytes[at + 2] >> 2) & 3;
  if (versionBits === 1 || layerBits === 0 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const version = versionBits === 3 ? 1 : versionBits === 2 ? 2 : 2.5;
  const layer = 4 - layerBits;
  const bitrate = BITRATES[version === 1 ? 1 : 2][layer - 1][bitrateIndex] * 1000;
  const sampleRate = SAMPLE_RATES[version][rateIndex];
  const padding = (bytes[at + 2] >> 1) & 1;
  const mono = bytes[at + 3] >> 6 === 3;
  const length = frameBytes(version, layer, bitrate, sampleRate, padding);
  const samples = layer === 1 ? 384 : layer === 3 && version !== 1 ? 576 : 1152;
  return { version, layer, bitrate, sampleRate, mono, length, samples };
}

function frameBytes(version, layer, bitrate, sampleRate, padding) {
  if (layer === 1) return (Math.floor((12 * bitrate) / sampleRate) + padding) * 4;
  return Math.floor(((layer === 3 && version !== 1 ? 72 : 144) * bitrate) / sampleRate) + padding;
}

// The smallest and largest frames the stream of `header` can have.
function frameBounds({ version, layer, sampleRate }) {
  const rates = BITRATES[version === 1 ? 1 : 2][layer - 1];
  return [frameBytes(version, layer, rates[1] * 1000, sampleRate, 0), frameBytes(version, layer, rates[14] * 1000, sampleRate, 1)];
}

// Frames that can follow one another: same version, layer and sample rate.
function sameStream(a, b) {
  return a.version === b.version && a.layer === b.layer && a.sampleRate === b.sampleRate;
}

// The first offset from `from` where SYNC_RUN frames follow one another (or run
// to the end of bytes), and its header; null when there is none.
export function findSync(bytes, from = 0) {
  for (let at = bytes.indexOf(0xff, from); at >= 0 && at + 4 <= bytes.length; at = bytes.indexOf(0xff, at + 1)) {
    const first = frameHeader(bytes, at);
    if (!first) continue;
    let next = at + first.length;
    let run = 1;
    while (run < SYNC_RUN && next + 4 <= bytes.length) {
      const header = frameHeader(bytes, next);
      if (!header || !sameStream(first, header)) break;
      next += header.length;
      run++;
    }
    if (run >= SYNC_RUN || next + 4 > bytes.length) return { at, header: first };
  }
  return null;
}

// A LAME ReplayGain field: 3 bits name (1 radio, 2 audiophile), 3 bits
// originator, a sign bit and the gain in tenths of a dB; null when unset.
function lameGain(bytes, at, name) {
  const word = (bytes[at] << 8) | bytes[at + 1];
  if (word >> 13 !== name || ((word >> 10) & 7) === 0) return null;
  const tenths = word & 0x1ff;
  return (word & 0x200 ? -tenths : tenths) / 10;
}

// Xing/Info (with LAME's tag after it) or VBRI in the first frame at bytes[at].
function infoFrame(bytes, at, header) {
  const sideInfo = header.version === 1 ? (header.mono ? 17 : 32) : header.mono ? 9 : 17;
  const end = Math.min(bytes.length, at + header.length);
  for (const xing of [at + 4 + sideInfo, at + 6 + sideInfo]) {
    if (xing + 8 > end) continue;
    const tag = ascii(bytes, xing, 4);
    if (tag !== 'Xing' && tag !== 'Info') continue;
    const flags = uint32be(bytes, xing + 4);
    let field = xing + 8;
    const info = { frames: null, bytes: null };
    if (flags & 1) { info.frames = uint32be(bytes, field); field += 4; }
    if (flags & 2) { info.bytes = uint32be(bytes, field); field += 4; }
    if (flags & 4) field += 100;
    if (flags & 8) field += 4;
    if (field + 36 <= end && /^(LAME|Lavf|Lavc|GOGO|L3.9)/.test(ascii(bytes, field, 4))) {
      const peak = uint32be(bytes, field + 11);
      info.lame = {
        trackPeak: peak ? peak / 2 ** 23 : null,
        trackGain: lameGain(bytes, field + 15, 1),
        albumGain: lameGain(bytes, field + 17, 2),
        encoderDelay: (bytes[field + 21] << 4) | (bytes[field + 22] >> 4),
        encoderPadding: ((bytes[field + 22] & 0x0f) << 8) | bytes[field + 23],
      };
    }
    return info;
  }
  const vbri = at + 36;
  if (vbri + 18 <= end && ascii(bytes, vbri, 4) === 'VBRI') return { bytes: uint32be(bytes, vbri + 10), frames: uint32be(bytes, vbri + 14) };
  return null;
}

// Bitrates of the frames in bytes from a believable sync on.
function bitratesIn(bytes) {
  const rates = new Set();
  const sync = findSync(bytes);
  if (!sync) return rates;
  for (let at = sync.at, header; (header = frameHeader(bytes, at)) && sameStream(header, sync.header); at += header.length) {
    if (at + header.length > bytes.length) break;
    rates.add(header.bitrate);
  }
  return rates;
}

// Counts every frame of the stream of `first` from `start` to `end`; past the
// frame scan's budget, the frames of the rest are reckoned from those counted.
async function countFrames(read, start, end, first) {
  let frames = 0;
  const ours = (header) => (header && sameStream(header, first) ? header : null);
  await scanFrames(read, start, end, {
    headerAt: (bytes, at) => ours(frameHeader(bytes, at)),
    syncFrom: (bytes, from) => {
      const sync = findSync(bytes, from);
      return sync && ours(sync.header) ? sync : null;
    },
    headerBytes: 4,
    searchBack: 4096,
  }, () => frames++).then((reached) => {
    if (reached < end && reached > start) frames *= (end - start) / (reached - start);
  });
  return frames;
}

// { duration (s), sampleRate, encoderDelay, encoderPadding (samples, null when
// unknown; the length leaves them out), replayGain: { trackGain, trackPeak,
// albumGain } from LAME's tag,
// method: how the length was found ('header', 'bitrate' or 'count') } or null
// when no MPEG audio is found.
export async function mp3Length(read, size) {
  let audioStart = id3v2Length(await read(0, 4096));
  let bytes = await read(audioStart, audioStart + FIRST_FRAMES);
  const sync = findSync(bytes);
  if (!sync) return null;
  audioStart += sync.at;
  bytes = bytes.subarray(sync.at);
  const first = sync.header;
  const tail = await read(size - 4096, size);
  const audioEnd = Math.max(audioStart, size - trailerLength(tail));
  const audioBytes = audioEnd - audioStart;
  const result = {
    duration: 0, sampleRate: first.sampleRate, encoderDelay: null, encoderPadding: null,
    replayGain: { trackGain: null, trackPeak: null, albumGain: null }, method: '',
  };
  const info = infoFrame(bytes, 0, first);
  if (info?.lame) {
    const { trackPeak, trackGain, albumGain, encoderDelay, encoderPadding } = info.lame;
    Object.assign(result, { encoderDelay, encoderPadding, replayGain: { trackGain, trackPeak, albumGain } });
  }
  if (info?.frames) {
    // A count that the file's bytes cannot hold (0xFFFFFFFF, say) or that
    // leaves far more bytes a frame than the highest bitrate makes is wrong.
    const perFrame = (audioBytes - first.length) / info.frames;
    const [smallest, largest] = frameBounds(first);
    const cut = info.bytes && audioBytes < info.bytes * 0.9; // a file cut short
    if (perFrame >= smallest * 0.9 && perFrame <= largest * 1.1 && !cut) {
      const samples = info.frames * first.samples - (result.encoderDelay ?? 0) - (result.encoderPadding ?? 0);
      result.duration = Math.max(0, samples) / first.sampleRate;
      result.method = 'header';
      return result;
    }
  }
  const dataStart = info ? audioStart + first.length : audioStart; // the Info frame holds no sound
  // No usable header: a constant bitrate when frames at the start, the middle
  // and the end agree, else a count of every frame.
  const middle = dataStart + Math.floor((audioEnd - dataStart) / 2);
  const samples = [
    bitratesIn(info ? bytes.subarray(first.length) : bytes),
    bitratesIn(await read(middle, middle + SAMPLE_BYTES)),
    bitratesIn(await read(Math.max(dataStart, audioEnd - SAMPLE_BYTES), audioEnd)),
  ];
  const rates = new Set(samples.flatMap((set) => [...set]));
  if (rates.size === 1) {
    const [bitrate] = rates;
    result.duration = ((audioEnd - dataStart) * 8) / bitrate;
    result.method = 'bitrate';
    return result;
  }
  const frames = await countFrames(read, dataStart, audioEnd, first);
  result.duration = (frames * first.samples) / first.sampleRate;
  result.method = 'count';
  return result;
}
