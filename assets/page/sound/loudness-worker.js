// Measuring, in the background, a file whose tags hold no ReplayGain: decode
// it with Web Audio, then feed its samples chunk by chunk to a loudness meter
// in a Worker (made from a Blob URL of the meter's own source, as the page is
// one document) or, where no Worker can be made, on the page between idle
// moments. Either way { loudness, peak } comes back, as loudness.js measures.
import { createLoudnessMeter, loudnessCoreSource } from './loudness.js';
import { blobReader, flacPieces, pieceBytes, readFlacLayout } from './flac-pieces.js';

// One second at 48 kHz: a chunk is copied out of the decoded buffer, handed
// over (transferred, not copied again) and measured before the next is made,
// so the measurement adds at most one chunk per channel to the decoded audio.
// The meter hands the chunk's arrays back, and the next chunk is copied into
// them: a file's measurement leaves no garbage of samples behind on either
// side (Firefox collects it late, and it would pile up over a long file).
export const CHUNK_FRAMES = 48000;

// The Worker's program: the measurement core and this message loop. Messages:
//   { id, type: 'start', sampleRate, channelCount }
//   { id, type: 'chunk', channels: [Float32Array, ...] }  → { id, type: 'took', channels } (handed back)
//   { id, type: 'end' }                                   → { id, type: 'result', loudness, peak }
// and any error comes back as { id, type: 'error', message }.
function workerMain(scope, core) {
  const meters = new Map();
  scope.onmessage = (event) => {
    const { id, type } = event.data;
    try {
      if (type === 'start') {
        meters.set(id, core.createLoudnessMeter(event.data.sampleRate, event.data.channelCount));
      } else if (type === 'chunk') {
        const { channels } = event.data;
        meters.get(id).push(channels);
        scope.postMessage({ id, type: 'took', channels }, channels.map((samples) => samples.buffer));
      } else if (type === 'end') {
        const { loudness, peak } = meters.get(id).result();
        meters.delete(id);
        scope.postMessage({ id, type: 'result', loudness, peak });
      }
    } catch (error) {
      meters.delete(id);
      scope.postMessage({ id, type: 'error', message: String((error && error.message) || error) });
    }
  };
}

export const workerSource = `(${workerMain.toString()})(self, (${loudnessCoreSource})());\n`;

// A meter on the page itself: the same steps, each chunk after the browser has
// had an idle moment (or a turn of the event loop where it has no idle
// callbacks), so a long file never holds up playback or input. Like the
// Worker's, push(channels) resolves to the channels, measured and free to refill.
export function pageMeter() {
  const idle = (done) =>
    typeof requestIdleCallback === 'function' ? requestIdleCallback(() => done()) : setTimeout(done, 0);
  let meter = null;
  return {
    start: async (sampleRate, channelCount) => {
      meter = createLoudnessMeter(sampleRate, channelCount);
    },
    push: (channels) =>
      new Promise((resolve, reject) =>
        idle(() => {
          try {
            meter.push(channels);
            resolve(channels);
          } catch (error) {
            reject(error);
          }
        }),
      ),
    end: async () => meter.result(),
    close() {},
  };
}

// A meter in a Worker. makeWorker(url) makes it (new Worker by default; tests
// pass their own); one measurement at a time, as measureBuffer drives it.
export function workerMeter(makeWorker = (url) => new Worker(url)) {
  const url = URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' }));
  const worker = makeWorker(url);
  let id = 0;
  let waiting = null;
  worker.onmessage = (event) => {
    const reply = event.data;
    if (!waiting || reply.id !== id) return;
    const { resolve, reject } = waiting;
    waiting = null;
    if (reply.type === 'error') reject(new Error(reply.message));
    else resolve(reply);
  };
  worker.onerror = (event) => {
    if (event.preventDefault) event.preventDefault();
    if (!waiting) return;
    const { reject } = waiting;
    waiting = null;
    reject(new Error(`loudness worker failed: ${event.message || 'unknown error'}`));
  };
  const ask = (message, transfer = []) =>
    new Promise((resolve, reject) => {
      waiting = { resolve, reject };
      worker.postMessage({ id, ...message }, transfer);
    });
  return {
    start: async (sampleRate, channelCount) => {
      id += 1;
      worker.postMessage({ id, type: 'start', sampleRate, channelCount });
    },
    push: async (channels) => (await ask({ type: 'chunk', channels }, channels.map((samples) => samples.buffer))).channels,
    end: async () => {
      const { loudness, peak } = await ask({ type: 'end' });
      return { loudness, peak };
    },
    close() {
      worker.terminate();
      URL.revokeObjectURL(url);
    },
  };
}

// The background meter the page uses: a Worker where one can be made, the
// page itself otherwise.
export function backgroundMeter() {
  try {
    if (typeof Worker === 'function' && typeof Blob === 'function') return workerMeter();
  } catch {
    // A page whose policy forbids Blob workers measures on the page instead.
  }
  return pageMeter();
}

// The chunk arrays a meter handed back, for the next chunk it is given.
const spareChunks = new WeakMap();

// Feeds a decoded AudioBuffer (anything with sampleRate, numberOfChannels,
// length and copyFromChannel) to a started meter.
export async function pushBuffer(buffer, meter) {
  const { numberOfChannels, length } = buffer;
  for (let offset = 0; offset < length; offset += CHUNK_FRAMES) {
    const frames = Math.min(CHUNK_FRAMES, length - offset);
    const spare = spareChunks.get(meter);
    spareChunks.delete(meter);
    const channels = [];
    for (let c = 0; c < numberOfChannels; c += 1) {
      const reused = spare?.[c]?.buffer;
      const samples = reused?.byteLength >= frames * 4 ? new Float32Array(reused, 0, frames) : new Float32Array(frames);
      buffer.copyFromChannel(samples, c, offset);
      channels.push(samples);
    }
    const handedBack = await meter.push(channels);
    if (Array.isArray(handedBack) && handedBack.length === numberOfChannels) spareChunks.set(meter, handedBack);
  }
}

// Measures a decoded AudioBuffer with a meter of the ones above.
export async function measureBuffer(buffer, meter) {
  await meter.start(buffer.sampleRate, buffer.numberOfChannels);
  await pushBuffer(buffer, meter);
  return meter.end();
}

// Decodes a file's bytes as the browser plays them (encoder delay and padding
// trimmed). An OfflineAudioContext needs no sound device and resamples to its
// own rate, which the meter handles like any other.
export function decodeWithOfflineContext(bytes, sampleRate = 48000) {
  const context = new OfflineAudioContext(1, 1, sampleRate);
  return context.decodeAudioData(bytes);
}

export const tooLongToMeasure = () => Object.assign(new Error('too long to measure'), { tooLong: true });

// { loudness, peak } of a File or Blob. decode(bytes, sampleRate) gives an
// AudioBuffer; meter is one of the meters above (backgroundMeter() by default),
// closed again unless the caller passed its own. Nothing longer than maxSeconds
// is decoded: FLAC is counted by its frames and measured piece by piece at its
// own rate (one piece decoded at a time); any other file whose first partBytes
// decode to a length that, scaled to the file's size, passes maxSeconds is
// refused before its whole is decoded, and so is a whole that decodes longer.
export async function measureFile(file, { decode = decodeWithOfflineContext, meter, maxSeconds = Infinity,
  partBytes = 512 * 1024, pieceFrames = 2 ** 20 } = {}) {
  const own = !meter;
  const used = meter || backgroundMeter();
  try {
    const read = blobReader(file);
    const flac = await readFlacLayout(read, file.size);
    if (flac) {
      if (flac.samples / flac.sampleRate > maxSeconds) throw tooLongToMeasure();
      await used.start(flac.sampleRate, flac.channels);
      for (const piece of flacPieces(flac, pieceFrames)) {
        await pushBuffer(await decode(await pieceBytes(read, flac, piece), flac.sampleRate), used);
      }
      return await used.end();
    }
    const bytes = await file.arrayBuffer();
    if (Number.isFinite(maxSeconds) && bytes.byteLength >= 2 * partBytes) {
      const part = await decode(bytes.slice(0, partBytes)).catch(() => null);
      if (part && (part.duration * bytes.byteLength) / partBytes > maxSeconds) throw tooLongToMeasure();
    }
    const buffer = await decode(bytes);
    if (buffer.duration > maxSeconds) throw tooLongToMeasure();
    return await measureBuffer(buffer, used);
  } finally {
    if (own) used.close();
  }
}
