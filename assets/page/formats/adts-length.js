// The length of a raw AAC file (an ADTS stream, .aac): its frames counted. An
// ADTS stream has no header that gives its length, and its frames differ in
// size, so every frame header is read, each telling where the next begins
// (within frame-scan.js's budget; the rest of a longer file is reckoned).
// Pure: it takes a reader (read(start, end) -> Promise<Uint8Array>) and the
// file's size.
import { scanFrames } from './frame-scan.js';

const SAMPLE_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];
const SAMPLES_PER_BLOCK = 1024;
const HEADER_BYTES = 7;

// The frame header at bytes[at]: { length (bytes, header included), rateIndex,
// samples }, or null where none begins.
export function adtsHeader(bytes, at) {
  if (at + HEADER_BYTES > bytes.length) return null;
  if (bytes[at] !== 0xff || (bytes[at + 1] & 0xf6) !== 0xf0) return null; // sync, layer 0
  const rateIndex = (bytes[at + 2] >> 2) & 0x0f;
  if (rateIndex >= SAMPLE_RATES.length) return null;
  const length = ((bytes[at + 3] & 0x03) << 11) | (bytes[at + 4] << 3) | (bytes[at + 5] >> 5);
  if (length < HEADER_BYTES) return null;
  return { length, rateIndex, samples: ((bytes[at + 6] & 0x03) + 1) * SAMPLES_PER_BLOCK };
}

// The next frame of the stream of rateIndex in bytes from `from`: a header
// whose next frame's header follows it (or that ends the bytes).
function resync(bytes, from, rateIndex) {
  for (let at = from; at + HEADER_BYTES <= bytes.length; at++) {
    const header = adtsHeader(bytes, at);
    if (!header || header.rateIndex !== rateIndex) continue;
    const next = adtsHeader(bytes, at + header.length);
    if (at + header.length >= bytes.length || next?.rateIndex === rateIndex) return { at, header };
  }
  return null;
}

// { duration (s), sampleRate } of the ADTS stream that begins at `start`, or
// null when no frame begins there.
export async function adtsLength(read, size, start = 0) {
  const first = adtsHeader(await read(start, start + HEADER_BYTES), 0);
  if (!first) return null;
  let samples = 0;
  const reached = await scanFrames(read, start, size, {
    headerAt: (bytes, at) => {
      const header = adtsHeader(bytes, at);
      return header?.rateIndex === first.rateIndex ? header : null;
    },
    syncFrom: (bytes, from) => resync(bytes, from, first.rateIndex),
    headerBytes: HEADER_BYTES,
    searchBack: HEADER_BYTES,
  }, (header) => { samples += header.samples; });
  // Past the frame scan's budget, the rest is reckoned from the frames counted.
  if (reached < size && reached > start) samples *= (size - start) / (reached - start);
  return { duration: samples / SAMPLE_RATES[first.rateIndex], sampleRate: SAMPLE_RATES[first.rateIndex] };
}
