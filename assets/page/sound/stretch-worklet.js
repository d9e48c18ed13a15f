// The sound of the gapless player, on the audio thread: an AudioWorklet that plays
// decoded tracks one after the other without a sample between them, at any speed
// with the pitch kept, and crossfades when asked.
//
// Why one worklet for all of it: tracks joined inside one stream meet at the exact
// sample, whatever the speed (two nodes started on the context's clock would have
// to agree on an instant that a time stretch keeps moving). The speed keeps the
// pitch by WSOLA: windows of 20 ms taken from the source every hop × speed
// samples, each shifted within ±8 ms to where it continues the previous window
// best, and overlapped by half with a Hann window, whose halves sum to one. At
// speed 1 each window is the exact continuation, so the source passes unchanged.
//
// The processor's code is this file's Stretcher and defineProcessor turned into
// text (workletSource), loaded from a Blob URL, so the page needs no file of its
// own for it; neither may use anything outside itself. Stretcher runs under Node
// too, for the tests.
//
// Messages to the processor (port.postMessage):
//   { type: 'track', id, at, data: [Int16Array per channel], gain, partial }
//                                                 chunk number at of a decoded track
//                                                 (CHUNK frames, the last one fewer);
//                                                 partial: more chunks are coming
//   { type: 'drop', id }                          forget a track
//   { type: 'start', id, at }                     play track id from frame at, alone
//   { type: 'next', id, crossfade }               id (or null) follows the current one;
//                                                 crossfade in seconds, 0 for gapless
//   { type: 'paused', paused } { type: 'rate', rate } { type: 'loop', loop }
//   { type: 'gain', id, gain, ramp }              a track's linear gain, reached over ramp
//                                                 seconds (0: from its next sample)
// Messages from it:
//   { type: 'position', id, frame }               about 20 times a second while playing
//   { type: 'advance', id }                       the next track took over (gapless: its
//                                                 first sample sounds; crossfade: its fade-in begins)
//   { type: 'ended', id }                         the last track played out, nothing follows

export const PROCESSOR_NAME = 'velloran-gapless';
// Tracks reach the worklet in chunks of 2^16 frames (1.5 s): one message of a
// whole track (50 MB for five minutes) holds Firefox's audio thread long enough
// to be heard as a gap in the track that plays meanwhile.
export const CHUNK_SHIFT = 16;
export const CHUNK = 2 ** CHUNK_SHIFT;

export class Stretcher {
  // channels: how many to produce; read(channel, frame) gives a source sample
  // (0 outside the source).
  constructor(sampleRate, channels) {
    const hop = Math.round(sampleRate * 0.01);
    this.hop = hop;
    this.size = 2 * hop;
    this.search = Math.round(sampleRate * 0.008);
    this.channels = channels;
    this.window = new Float32Array(this.size);
    for (let i = 0; i < this.size; i++) this.window[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / this.size);
    this.tail = [];
    this.out = [];
    for (let c = 0; c < channels; c++) {
      this.tail.push(new Float32Array(hop));
      this.out.push(new Float32Array(hop));
    }
    this.natural = new Float32Array(hop);
    this.region = new Float32Array(2 * this.search + hop + 1);
    this.reset(0);
  }

  // Output continues from source frame at, as if a window had just ended there.
  reset(at) {
    this.prev = at - this.hop;
    this.nominal = this.prev;
    this.outAt = this.hop;
    this.pendingTail = true;
  }

  // Shifts every source position by delta frames: the source was re-based (its
  // first track left the chain).
  rebase(delta) {
    this.prev += delta;
    this.nominal += delta;
  }

  // The source frame the next output sample comes from (within a window the
  // source runs at its own pace; the speed shows in the jumps between windows).
  position() {
    return this.prev + this.outAt;
  }

  // Fills out[c][from, to) with the next output samples.
  render(read, rate, out, from, to) {
    let at = from;
    while (at < to) {
      if (this.outAt >= this.hop) this.step(read, rate);
      const count = Math.min(to - at, this.hop - this.outAt);
      for (let c = 0; c < this.channels; c++) out[c].set(this.out[c].subarray(this.outAt, this.outAt + count), at);
      this.outAt += count;
      at += count;
    }
  }

  step(read, rate) {
    const hop = this.hop;
    if (this.pendingTail) {
      // After a reset the last window's second half is the source itself.
      for (let c = 0; c < this.channels; c++) {
        for (let k = 0; k < hop; k++) this.tail[c][k] = this.window[hop + k] * read(c, this.prev + hop + k);
      }
      this.pendingTail = false;
    }
    const natural = this.prev + hop;
    let p = natural;
    let nominal = natural;
    if (rate !== 1) {
      nominal = this.nominal + hop * rate;
      p = this.bestMatch(read, natural, Math.round(nominal));
    }
    for (let c = 0; c < this.channels; c++) {
      const out = this.out[c];
      const tail = this.tail[c];
      for (let k = 0; k < hop; k++) {
        out[k] = tail[k] + this.window[k] * read(c, p + k);
        tail[k] = this.window[hop + k] * read(c, p + hop + k);
      }
    }
    this.prev = p;
    this.nominal = nominal;
    this.outAt = 0;
  }

  // The start within ±search of centre whose first half is most like the natural
  // continuation (normalised cross-correlation of the channels' sum, every
  // fourth sample).
  bestMatch(read, natural, centre) {
    const hop = this.hop;
    const search = this.search;
    const start = centre - search;
    const mono = (i) => {
      let sum = 0;
      for (let c = 0; c < this.channels; c++) sum += read(c, i);
      return sum;
    };
    for (let k = 0; k < hop; k++) this.natural[k] = mono(natural + k);
    for (let k = 0; k < this.region.length; k++) this.region[k] = mono(start + k);
    let best = centre;
    let bestScore = -Infinity;
    for (let lag = 0; lag <= 2 * search; lag++) {
      let dot = 0;
      let energy = 1e-9;
      for (let k = 0; k < hop; k += 4) {
        const x = this.region[lag + k];
        dot += x * this.natural[k];
        energy += x * x;
      }
      const score = dot / Math.sqrt(energy);
      if (score > bestScore) {
        bestScore = score;
        best = start + lag;
      }
    }
    return best;
  }
}

// Runs in the AudioWorkletGlobalScope only.
export function defineProcessor(Stretcher, name, SHIFT) {
  const BLOCK = 128;
  const MASK = 2 ** SHIFT - 1;
  const POSITION_EVERY = 16; // blocks: about 46 ms at 44.1 kHz

  // A voice plays a chain of tracks: the first one, and the one that follows it
  // gaplessly, if any. Read positions count from the first track's start.
  class Voice {
    constructor(track, at, channels) {
      this.chain = [track];
      this.stretcher = new Stretcher(sampleRate, channels);
      this.stretcher.reset(at);
      this.fade = null; // { from, to, frames, done }: gain moves from one to the other
      this.finished = false;
      this.loop = false;
      this.read = (channel, frame) => {
        if (frame < 0) return 0;
        let i = this.loop ? frame % this.chain[0].length : frame;
        for (const t of this.chain) {
          if (i < t.length) return t.chunks[channel < t.chunks.length ? channel : 0][i >>> SHIFT][i & MASK] * t.scale;
          i -= t.length;
        }
        return 0;
      };
    }

    get track() { return this.chain[0]; }

    gainAt() {
      if (!this.fade) return 1;
      const { from, to, frames, done } = this.fade;
      const x = Math.min(1, done / frames);
      // Equal power: the sum of the squares of both voices' gains stays one.
      const angle = (Math.PI / 2) * (from < to ? x : 1 - x);
      return Math.sin(angle);
    }
  }

  class GaplessProcessor extends AudioWorkletProcessor {
    constructor() {
      super();
      this.tracks = new Map();
      this.voices = [];
      this.nextId = null;
      this.crossfade = 0;
      this.paused = true;
      this.rate = 1;
      this.loop = false;
      this.blocks = 0;
      this.scratch = [new Float32Array(BLOCK), new Float32Array(BLOCK)];
      this.port.onmessage = (event) => this.receive(event.data);
    }

    receive(message) {
      switch (message.type) {
        case 'track': {
          // A chunk that comes again (the whole of a track that came in part)
          // replaces the one before in place, where its voice reads it: the same
          // samples, so nothing is heard.
          const { id, at, data, gain, partial } = message;
          let track = this.tracks.get(id);
          if (!track) {
            track = { id, chunks: data.map(() => []), length: 0 };
            this.tracks.set(id, track);
          }
          data.forEach((samples, c) => { track.chunks[c][at] = samples; });
          // The gain comes with the first chunk; later changes come as 'gain' only,
          // so a chunk sent before a change cannot undo it or cut its ramp short.
          if (track.scale === undefined) Object.assign(track, { gain, scale: gain / 32768, target: gain / 32768, step: 0 });
          Object.assign(track, { length: Math.max(track.length, at * (MASK + 1) + data[0].length), partial });
          break;
        }
        case 'drop':
          this.tracks.delete(message.id);
          break;
        case 'start': {
          const track = this.tracks.get(message.id);
          this.voices = track ? [new Voice(track, message.at, 2)] : [];
          if (track) this.current().loop = this.loop;
          this.chainNext();
          break;
        }
        case 'next':
          this.nextId = message.id;
          this.crossfade = message.crossfade;
          this.chainNext();
          break;
        case 'paused':
          this.paused = message.paused;
          break;
        case 'rate':
          this.rate = message.rate;
          break;
        case 'loop':
          this.loop = message.loop;
          if (this.current()) this.current().loop = message.loop;
          break;
        case 'gain': {
          const track = this.tracks.get(message.id);
          if (track) {
            track.gain = message.gain;
            track.target = message.gain / 32768;
            const blocks = Math.round(((message.ramp || 0) * sampleRate) / BLOCK);
            if (blocks > 0) track.step = (track.target - track.scale) / blocks;
            else [track.scale, track.step] = [track.target, 0];
          }
          break;
        }
        default:
          break;
      }
    }

    current() { return this.voices[this.voices.length - 1]; }

    // Gapless: the next track joins the current voice's chain; with a crossfade it
    // waits for its own voice.
    chainNext() {
      const voice = this.current();
      if (!voice) return;
      voice.chain.length = 1;
      const next = this.tracks.get(this.nextId);
      if (next && !(this.crossfade > 0)) voice.chain.push(next);
    }

    // Once the current voice is within the fade's length of its end, the next
    // track starts in a voice of its own and the two fade across.
    maybeCrossfade() {
      const voice = this.current();
      const next = this.tracks.get(this.nextId);
      if (!voice || !next || !(this.crossfade > 0) || voice.fade || voice.loop) return;
      const frames = Math.max(1, Math.min(this.crossfade * sampleRate,
        voice.track.length / this.rate / 2, next.length / this.rate / 2));
      const left = (voice.track.length - voice.stretcher.position()) / this.rate;
      if (left > frames) return;
      voice.fade = { from: 1, to: 0, frames: left, done: 0 };
      const incoming = new Voice(next, 0, 2);
      incoming.fade = { from: 0, to: 1, frames: left, done: 0 };
      incoming.loop = this.loop;
      this.voices.push(incoming);
      this.nextId = null;
      this.port.postMessage({ type: 'advance', id: next.id });
    }

    process(inputs, outputs) {
      const out = outputs[0];
      if (this.paused || !this.voices.length) return true;
      this.rampGains();
      this.maybeCrossfade();
      for (const voice of this.voices) {
        if (this.stalled(voice)) continue;
        voice.stretcher.render(voice.read, this.rate, this.scratch, 0, BLOCK);
        for (let i = 0; i < BLOCK; i++) {
          const gain = voice.gainAt();
          for (let c = 0; c < out.length; c++) out[c][i] += this.scratch[Math.min(c, 1)][i] * gain;
          if (voice.fade) voice.fade.done++;
        }
        this.settle(voice);
      }
      this.voices = this.voices.filter((voice) => !voice.finished);
      if (++this.blocks % POSITION_EVERY === 0 && this.current()) {
        const voice = this.current();
        // A voice sent past the decoded part of its track waits there: its
        // place is where it waits, not the part's end.
        const end = voice.track.partial ? Infinity : voice.track.length;
        this.port.postMessage({ type: 'position', id: voice.track.id,
          frame: Math.max(0, Math.min(end, voice.stretcher.position())) });
      }
      return true;
    }

    // A gain on its ramp moves one step a block (a 20 dB change over half a
    // second is about 0.1 dB a step: no jump is heard).
    rampGains() {
      for (const track of this.tracks.values()) {
        if (!track.step) continue;
        track.scale += track.step;
        if ((track.step > 0) === (track.scale >= track.target)) [track.scale, track.step] = [track.target, 0];
      }
    }

    // A voice that would read past the decoded part of a track waits, silent,
    // for the rest of it.
    stalled(voice) {
      const { stretcher } = voice;
      const needed = stretcher.position() + 2 * stretcher.size + stretcher.search + 2 * BLOCK * this.rate;
      let end = 0;
      for (const track of voice.chain) {
        end += track.length;
        if (track.partial) return needed >= end;
        if (needed < end) return false;
      }
      return false;
    }

    // Moves a voice on to the next track of its chain, or ends it.
    settle(voice) {
      const { stretcher } = voice;
      const length = voice.track.length;
      if (voice.fade && voice.fade.to === 0 && voice.fade.done >= voice.fade.frames) {
        voice.finished = true;
        return;
      }
      if (voice.fade && voice.fade.to === 1 && voice.fade.done >= voice.fade.frames) voice.fade = null;
      if (stretcher.prev < length) return;
      if (voice.loop) {
        stretcher.rebase(-length);
      } else if (voice.chain.length > 1) {
        stretcher.rebase(-length);
        voice.chain.shift();
        if (voice === this.current()) {
          this.nextId = null;
          this.port.postMessage({ type: 'advance', id: voice.track.id });
        }
      } else {
        voice.finished = true;
        if (voice === this.current() && !voice.fade) this.port.postMessage({ type: 'ended', id: voice.track.id });
      }
    }
  }

  registerProcessor(name, GaplessProcessor);
}

// The processor's whole code, for a Blob URL.
export function workletSource() {
  // Bound to a name of its own: a bundler may have renamed the class.
  return `const Stretcher = ${Stretcher.toString()};\n` +
    `(${defineProcessor.toString()})(Stretcher, ${JSON.stringify(PROCESSOR_NAME)}, ${CHUNK_SHIFT});\n`;
}
