// The gapless player: plays decoded tracks back to back on the audio thread, so
// that one entry's last sample is followed by the next one's first, with the
// speed's pitch kept and an optional crossfade. It offers the media element's
// interface, so the transport does not care which of the two sounds:
//
//   const player = new GaplessPlayer(ctx, analyser);  // its sound joins the graph there
//   player.open(url, { gain, duration, gainReady, tap })   // or player.src = url; blob: URLs too;
//                                                      gainReady: a promise of the gain to start at;
//                                                      tap: { add(buffer) → promise, done(ok) }, given
//                                                      what is decoded (levelling measures it there);
//                                                      add's promise: done with the buffer
//   player.play() → Promise, player.pause()
//   player.currentTime (get, set to seek), player.duration (NaN until decoded, or the duration given),
//   player.paused, player.ended, player.src, player.error ({ code, message, tooLong })
//   player.playbackRate, player.defaultPlaybackRate   (pitch kept at any speed)
//   player.volume, player.muted, player.loop           (loop: repeat one, gapless too)
//   player.gain                                        linear gain of the current source (levelling),
//                                                      reached over GAIN_RAMP seconds while it sounds
//   player.nextGain                                    the same for the prepared next source, from its
//                                                      first sample
//   player.setNext(url, { gain, duration, joined, tap }) → Promise  prepares the entry that follows;
//                                                      null cancels. Resolves once it is ready.
//                                                      joined: no crossfade into it
//   player.crossfade                                   seconds, 0 (gapless) to 12
//   player.addEventListener(type, fn) / player.on(type, fn) → unsubscribe
//   events: play, playing, pause, timeupdate, durationchange, loadedmetadata, seeked,
//           ratechange, volumechange, ended, error; canplaythrough: the source is
//           decoded whole (a long one plays from its first megabyte until then);
//           advance: the prepared next source took over by itself (player.src is
//           now its address), with no ended between the two.
//   player.dispose()                                   disconnects and forgets everything
//
// Memory: the current and the next source at most, as 16-bit samples (10.6 MB a
// stereo minute at 44.1 kHz). A FLAC file at the context's rate is decoded in
// pieces of PIECE_FRAMES, so no decode holds more than one piece, and its length
// is counted from its frames before anything is decoded; a piece goes to the
// tap only once the tap is done with the one before (a slow meter would
// otherwise hold every decoded piece until it caught up). A source longer than
// MAX_SECONDS (by the duration given, its frames, the length its first part
// decodes to, or once decoded) or larger than MAX_BYTES is refused with
// error.tooLong, for the media element to play instead.

import { PROCESSOR_NAME, CHUNK, workletSource } from './stretch-worklet.js';
import { blobReader, flacPieces, pieceBytes, readFlacLayout } from './flac-pieces.js';

export const MAX_SECONDS = 20 * 60;
export const MAX_BYTES = 100 * 1024 * 1024;
// The part of a long file decoded first: PART_SECONDS by the duration given,
// else PART_BYTES; only for files of at least twice that.
export const PART_SECONDS = 20;
export const PART_BYTES = 512 * 1024;
// A FLAC piece: about 3 s at 44.1 kHz. Firefox lets go of decoded pieces late:
// pieces of 2^18 frames (a megabyte a channel) left it a fifth of the copy more
// at its peak than 2^16, 2^17 or 2^20 did (bench/decode-memory.mjs).
export const PIECE_FRAMES = 2 ** 17;
export const MAX_CROSSFADE = 12;
export const GAIN_RAMP = 0.5;
const TIMEUPDATE_MS = 250;
// MediaError's codes, for the page's error handling.
const NETWORK = 2;
const DECODE = 3;
const NOT_SUPPORTED = 4;

const workletLoads = new WeakMap();
function loadWorklet(ctx) {
  if (!workletLoads.has(ctx)) {
    const url = URL.createObjectURL(new Blob([workletSource()], { type: 'text/javascript' }));
    workletLoads.set(ctx, ctx.audioWorklet.addModule(url).finally(() => URL.revokeObjectURL(url)));
  }
  return workletLoads.get(ctx);
}

function failure(code, message, tooLong = false) {
  return Object.assign(new Error(message), { code, tooLong });
}

const tooLong = () => failure(NOT_SUPPORTED, `longer than ${MAX_SECONDS} s`, true);

// Decoded pieces, one after the other, as the worklet's chunks of 16-bit
// samples: each chunk is sent once full; at the end of a piece that is not the
// last, the chunk begun is sent as far as it goes, and again once full.
class ChunkWriter {
  constructor(player, track) {
    Object.assign(this, { player, track, at: 0, fill: 0, frames: 0, data: null, sent: 0 });
  }

  async add(buffer, last) {
    const channels = Math.min(2, buffer.numberOfChannels);
    const sources = [];
    for (let c = 0; c < channels; c++) sources.push(buffer.getChannelData(c));
    let done = 0;
    while (done < buffer.length) {
      if (!this.data) this.data = sources.map(() => new Int16Array(CHUNK));
      const count = Math.min(CHUNK - this.fill, buffer.length - done);
      sources.forEach((source, c) => {
        const samples = this.data[Math.min(c, this.data.length - 1)];
        for (let i = 0; i < count; i++) {
          const x = source[done + i] * 32768;
          samples[this.fill + i] = x > 32767 ? 32767 : x < -32768 ? -32768 : Math.round(x);
        }
      });
      done += count;
      this.fill += count;
      this.frames += count;
      if (this.fill === CHUNK) {
        this.post(this.data, !(last && done === buffer.length));
        this.data = null;
        this.fill = 0;
        this.at++;
        if (++this.sent % 8 === 0) await new Promise((resolve) => setTimeout(resolve, 0));
      }
    }
    if (this.fill > 0) this.post(this.data.map((samples) => samples.slice(0, this.fill)), !last);
    await this.player.sending;
  }

  post(data, partial) {
    const { player, track, at } = this;
    player.post({ type: 'track', id: track.id, at, data, gain: track.gain, partial }, data.map((d) => d.buffer));
  }
}

// Frames [from, to) of the decoded channels as 16-bit samples, half the memory
// of the AudioBuffer.
function toInt16(buffer, from, to) {
  const data = [];
  for (let c = 0; c < Math.min(2, buffer.numberOfChannels); c++) {
    const source = buffer.getChannelData(c);
    const samples = new Int16Array(to - from);
    for (let i = from; i < to; i++) {
      const x = source[i] * 32768;
      samples[i - from] = x > 32767 ? 32767 : x < -32768 ? -32768 : Math.round(x);
    }
    data.push(samples);
  }
  return data;
}

// How many of a file's first bytes to decode first, or 0 for none. Decoding
// takes time by the sound's length, not its bytes, hence seconds where the
// duration is known. FLAC is cut where a frame begins (its sync code, 0xFFF8 or
// 0xFFF9), which Firefox needs; MP3, Vorbis and Opus decode from any cut.
export function partLength(bytes, duration) {
  const all = new Uint8Array(bytes);
  let length = duration > 0 ? Math.round((all.length * PART_SECONDS) / duration) : PART_BYTES;
  if (2 * length > all.length) return 0;
  const flac = all[0] === 0x66 && all[1] === 0x4c && all[2] === 0x61 && all[3] === 0x43; // fLaC
  if (flac) {
    while (length > 4 && !(all[length] === 0xff && (all[length + 1] & 0xfe) === 0xf8)) length--;
  }
  return length > 4 ? length : 0;
}

export class GaplessPlayer extends EventTarget {
  constructor(ctx, destination) {
    super();
    this.ctx = ctx;
    this.output = ctx.createGain();
    this.output.connect(destination);
    this.ids = 0;
    this.ticket = 0;
    this.current = null; // a track of prepare()
    this.next = null; // the same, with ready: a promise
    this.state = { paused: true, ended: false, rate: 1, defaultRate: 1, volume: 1, muted: false, loop: false };
    this.crossfadeSeconds = 0;
    this.position = { frame: 0, time: 0 }; // the frame heard at ctx time
    this.error = null;
    this.timer = null;
    this.ready = loadWorklet(ctx).then(() => {
      this.node = new AudioWorkletNode(ctx, PROCESSOR_NAME, { numberOfInputs: 0, outputChannelCount: [2] });
      this.node.port.onmessage = (event) => this.receive(event.data);
      this.node.connect(this.output);
    });
    this.sending = this.ready;
  }

  on(type, fn) {
    this.addEventListener(type, fn);
    return () => this.removeEventListener(type, fn);
  }

  emit(type) { this.dispatchEvent(new Event(type)); }

  // Messages keep their order, and wait for the worklet.
  post(message, transfer = []) {
    this.sending = this.sending.then(() => this.node.port.postMessage(message, transfer));
    return this.sending;
  }

  get src() { return this.current?.url ?? ''; }
  set src(url) { this.open(url); }

  // Starts loading url as the current source; the prepared next one is taken
  // as it is when it has the same address.
  open(url, { gain = 1, duration, gainReady, tap } = {}) {
    const ticket = ++this.ticket;
    this.post({ type: 'start', id: null, at: 0 });
    this.error = null;
    this.state.ended = false;
    this.position = { frame: 0, time: this.ctx.currentTime };
    const reuse = this.next && this.next.url === url ? this.next : null;
    if (this.current && this.current !== reuse) this.post({ type: 'drop', id: this.current.id });
    if (this.next && this.next !== reuse) this.post({ type: 'drop', id: this.next.id });
    this.next = null;
    this.post({ type: 'next', id: null, crossfade: 0 });
    const track = reuse ?? this.prepare(url, gain, duration, tap);
    track.startAt = 0;
    // Until the start below is sent, nothing sounds: the position stands still.
    this.starting = true;
    this.current = track;
    this.pendingStart = Promise.all([track.ready, gainReady]).then(([, ready]) => {
      if (ticket !== this.ticket) return;
      this.setGain(track, ready ?? gain);
      // From where a seek made while the start waited for its gain put it:
      // from the top, it would undo the seek.
      this.starting = false;
      this.position = { frame: track.startAt, time: this.ctx.currentTime };
      this.post({ type: 'start', id: track.id, at: track.startAt });
      this.emit('durationchange');
      this.emit('loadedmetadata');
      if (track.frames) this.emit('canplaythrough');
      if (!this.state.paused) this.emit('playing');
    }, (error) => {
      if (ticket !== this.ticket) return;
      this.starting = false;
      this.current = null;
      this.error = error;
      this.emit('error');
    });
  }

  // Fetches, decodes and hands a source to the worklet. tap: { add(buffer),
  // done(ok) } is given the decoded sound in order, once (a part decoded
  // first to start from is not given), and told when it ends; add's promise
  // resolves once it is done with the buffer.
  prepare(url, gain, duration, tap = null) {
    // frames: the whole's length, once decoded; available: what the worklet has.
    const track = { id: ++this.ids, url, frames: 0, available: 0, duration, gain, tap };
    track.ready = (async () => {
      if (duration > MAX_SECONDS) throw tooLong();
      let blob;
      let bytes;
      try {
        const response = await fetch(url);
        if (!response.ok) throw new Error(`status ${response.status}`);
        if (Number(response.headers.get('content-length')) > MAX_BYTES) throw failure(NOT_SUPPORTED, 'too large', true);
        blob = await response.blob();
      } catch (error) {
        if (error.code) throw error;
        throw failure(NETWORK, `could not load ${url}: ${error.message}`);
      }
      if (blob.size > MAX_BYTES) throw failure(NOT_SUPPORTED, 'too large', true);
      // FLAC is read a window and a piece at a time, never held whole.
      const read = blobReader(blob);
      const flac = await readFlacLayout(read, blob.size).catch(() => null);
      if (flac) {
        if (flac.samples / flac.sampleRate > MAX_SECONDS) throw tooLong();
        track.duration = flac.samples / flac.sampleRate;
        if (flac.sampleRate === this.ctx.sampleRate) return this.decodeInPieces(track, url, read, flac);
      }
      try {
        bytes = await blob.arrayBuffer();
      } catch (error) {
        throw failure(NETWORK, `could not load ${url}: ${error.message}`);
      }
      // A long file starts from its first seconds while the whole decodes (up to
      // a few seconds for five minutes); both give the same samples, so the whole
      // replaces the part where it plays. A browser that cannot decode a part
      // waits for the whole. The part's decoded length, scaled to the file's
      // bytes, bounds the whole's before it is decoded.
      const partBytes = partLength(bytes, duration);
      if (partBytes) {
        const part = await this.ctx.decodeAudioData(bytes.slice(0, partBytes)).catch(() => null);
        if (part) {
          if ((part.duration * bytes.byteLength) / partBytes > MAX_SECONDS) throw tooLong();
          await this.send(track, part, 0, true);
          track.available = part.length;
          track.whole = this.decodeWhole(track, url, bytes, Math.floor(part.length / CHUNK));
          this.reportLate(track);
          return;
        }
      }
      await this.decodeWhole(track, url, bytes);
    })();
    track.ready.catch(() => {});
    if (tap) {
      track.ready.then(() => track.whole).then(() => tap.done(true), () => tap.done(false));
    }
    return track;
  }

  // A failure after the first part played: the current source stops with it.
  reportLate(track) {
    track.whole.catch((error) => {
      if (track !== this.current) return;
      this.post({ type: 'start', id: null, at: 0 });
      this.error = error;
      this.emit('error');
    });
  }

  // firstChunk: where the part already sent ends (its last chunk is sent again, whole).
  async decodeWhole(track, url, bytes, firstChunk = 0) {
    let buffer;
    try {
      buffer = await this.ctx.decodeAudioData(bytes);
    } catch (error) {
      throw failure(DECODE, `could not decode ${url}: ${error.message}`);
    }
    if (!buffer.length) throw failure(DECODE, `no sound in ${url}`);
    if (buffer.duration > MAX_SECONDS) throw tooLong();
    track.tap?.add(buffer);
    await this.send(track, buffer, firstChunk, false);
    track.frames = track.available = buffer.length;
    if (firstChunk > 0 && track === this.current) {
      this.emit('durationchange');
      this.emit('canplaythrough');
    }
  }

  // A FLAC file piece by piece: the first one plays as soon as it is handed
  // over, the others follow in order. Each piece must decode to the samples its
  // frames announce, or the joins would not be exact.
  async decodeInPieces(track, url, read, flac) {
    const pieces = flacPieces(flac, PIECE_FRAMES);
    const writer = new ChunkWriter(this, track);
    // The tap's work on the piece before: while it lasts, the next decoded piece waits.
    let tapped = Promise.resolve();
    const decodePiece = async (piece) => {
      let buffer;
      try {
        buffer = await this.ctx.decodeAudioData(await pieceBytes(read, flac, piece));
      } catch (error) {
        throw failure(DECODE, `could not decode ${url}: ${error.message}`);
      }
      if (buffer.length !== piece.samples) throw failure(DECODE, `${url}: a piece decodes to ${buffer.length} samples, not ${piece.samples}`);
      if (track.tap) {
        await tapped;
        tapped = track.tap.add(buffer);
      }
      return buffer;
    };
    await writer.add(await decodePiece(pieces[0]), pieces.length === 1);
    track.available = writer.frames;
    const rest = async () => {
      for (let i = 1; i < pieces.length; i++) {
        await writer.add(await decodePiece(pieces[i]), i + 1 === pieces.length);
        track.available = writer.frames;
      }
      track.frames = writer.frames;
      if (track === this.current) {
        this.emit('durationchange');
        this.emit('canplaythrough');
      }
    };
    if (pieces.length === 1) {
      track.frames = writer.frames;
      return;
    }
    track.whole = rest();
    this.reportLate(track);
  }

  // Hands the worklet the buffer's chunks from number first on; partial: the
  // buffer is the beginning of the track. Sent, the samples are the worklet's.
  async send(track, buffer, first, partial) {
    const chunks = Math.ceil(buffer.length / CHUNK);
    for (let at = first; at < chunks; at++) {
      const data = toInt16(buffer, at * CHUNK, Math.min(buffer.length, (at + 1) * CHUNK));
      this.post({ type: 'track', id: track.id, at, data, gain: track.gain, partial: partial || at + 1 < chunks },
        data.map((d) => d.buffer));
      // A few at a time, so that neither thread is held for long.
      if (at % 8 === 7) await new Promise((done) => setTimeout(done, 0));
    }
    await this.sending;
  }

  // The entry that follows the current one, prepared now and joined to it at its
  // end (or faded across). Resolves when it is ready; rejects as open() fails.
  // joined: the two always meet gaplessly, whatever the crossfade (one album's
  // tracks in order).
  setNext(url, { gain = 1, duration, joined = false, tap } = {}) {
    if (this.next) this.post({ type: 'drop', id: this.next.id });
    this.post({ type: 'next', id: null, crossfade: 0 });
    this.next = null;
    if (!url) return Promise.resolve();
    const track = this.prepare(url, gain, duration, tap);
    track.joined = joined;
    this.next = track;
    return track.ready.then(() => {
      if (this.next === track) this.post({ type: 'next', id: track.id, crossfade: this.fadeInto(track) });
    });
  }

  fadeInto(track) { return track.joined ? 0 : this.crossfadeSeconds; }

  get crossfade() { return this.crossfadeSeconds; }
  set crossfade(seconds) {
    this.crossfadeSeconds = Math.max(0, Math.min(MAX_CROSSFADE, Number(seconds) || 0));
    if (this.next) this.next.ready.then(() => {
      if (this.next) this.post({ type: 'next', id: this.next.id, crossfade: this.fadeInto(this.next) });
    }, () => {});
  }

  get gain() { return this.current?.gain ?? 1; }
  set gain(value) { if (this.current) this.setGain(this.current, value, GAIN_RAMP); }
  get nextGain() { return this.next?.gain ?? 1; }
  set nextGain(value) { if (this.next) this.setGain(this.next, value); }
  setGain(track, value, ramp = 0) {
    track.gain = value;
    this.post({ type: 'gain', id: track.id, gain: value, ramp });
  }

  receive(message) {
    if (message.type === 'position') {
      if (message.id === this.current?.id) this.position = { frame: message.frame, time: this.ctx.currentTime };
    } else if (message.type === 'advance') {
      if (message.id !== this.next?.id) return;
      if (this.current) this.post({ type: 'drop', id: this.current.id });
      this.current = this.next;
      this.next = null;
      this.position = { frame: 0, time: this.ctx.currentTime };
      this.emit('advance');
      this.emit('durationchange');
    } else if (message.type === 'ended') {
      if (message.id !== this.current?.id) return;
      this.position = { frame: this.current.frames, time: this.ctx.currentTime };
      this.state.ended = true;
      this.setPaused(true);
      this.emit('timeupdate');
      this.emit('pause');
      this.emit('ended');
    }
  }

  get duration() {
    const track = this.current;
    if (track?.frames) return track.frames / this.ctx.sampleRate;
    return track?.available && track.duration > 0 ? track.duration : NaN;
  }

  // The last frame a position may stand at: the whole's length once decoded;
  // while a long file plays from its first part, the length given, or no bound
  // (a seek past the part waits there for the rest; clamped to the part's end,
  // a resumed place would be lost).
  lastFrame(track) {
    if (track.frames) return track.frames;
    return track.duration > 0 ? Math.max(track.available, track.duration * this.ctx.sampleRate) : Infinity;
  }

  get currentTime() {
    const track = this.current;
    if (!track?.available) return 0;
    let frame = this.position.frame;
    if (!this.state.paused && !this.starting) {
      frame += (this.ctx.currentTime - this.position.time) * this.ctx.sampleRate * this.state.rate;
    }
    return Math.max(0, Math.min(this.lastFrame(track), frame)) / this.ctx.sampleRate;
  }

  set currentTime(seconds) {
    const track = this.current;
    if (!track) return;
    const seek = () => {
      if (this.current !== track) return;
      const frame = Math.max(0, Math.min(this.lastFrame(track), Math.round(Number(seconds) * this.ctx.sampleRate) || 0));
      this.state.ended = false;
      this.position = { frame, time: this.ctx.currentTime };
      track.startAt = frame;
      this.post({ type: 'start', id: track.id, at: frame });
      this.emit('seeked');
    };
    // At once when the source is decoded, so that the position reads back at once.
    if (track.available) seek();
    else track.ready.then(seek, () => {});
  }

  get paused() { return this.state.paused; }
  get ended() { return this.state.ended; }

  play() {
    if (this.state.ended) this.currentTime = 0;
    const wasPaused = this.state.paused;
    this.setPaused(false);
    if (wasPaused) {
      this.emit('play');
      if (this.current?.available) this.emit('playing');
    }
    const resumed = this.ctx.state === 'running' ? Promise.resolve() : this.ctx.resume();
    return Promise.all([resumed, this.ready]).then(() => undefined);
  }

  pause() {
    if (this.state.paused) return;
    this.position = { frame: this.currentTime * this.ctx.sampleRate, time: this.ctx.currentTime };
    this.setPaused(true);
    this.emit('pause');
  }

  setPaused(paused) {
    this.state.paused = paused;
    this.post({ type: 'paused', paused });
    clearInterval(this.timer);
    this.timer = paused ? null : setInterval(() => this.emit('timeupdate'), TIMEUPDATE_MS);
  }

  get playbackRate() { return this.state.rate; }
  set playbackRate(rate) {
    this.position = { frame: this.currentTime * this.ctx.sampleRate, time: this.ctx.currentTime };
    this.state.rate = Number(rate);
    this.post({ type: 'rate', rate: this.state.rate });
    this.emit('ratechange');
  }

  get defaultPlaybackRate() { return this.state.defaultRate; }
  set defaultPlaybackRate(rate) { this.state.defaultRate = Number(rate); }

  get volume() { return this.state.volume; }
  set volume(value) {
    this.state.volume = Number(value);
    this.applyVolume();
  }

  get muted() { return this.state.muted; }
  set muted(value) {
    this.state.muted = Boolean(value);
    this.applyVolume();
  }

  applyVolume() {
    this.output.gain.value = this.state.muted ? 0 : this.state.volume;
    this.emit('volumechange');
  }

  get loop() { return this.state.loop; }
  set loop(value) {
    this.state.loop = Boolean(value);
    this.post({ type: 'loop', loop: this.state.loop });
  }

  dispose() {
    ++this.ticket;
    clearInterval(this.timer);
    this.post({ type: 'start', id: null, at: 0 });
    for (const track of [this.current, this.next]) if (track) this.post({ type: 'drop', id: track.id });
    this.current = null;
    this.next = null;
    this.output.disconnect();
  }
}
