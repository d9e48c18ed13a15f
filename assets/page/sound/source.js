// What sounds: the audio element (the six built-in tracks, the file chooser's
// file, files too long to decode whole) or the gapless player (the listener's
// added entries). One interface over both, so that the transport, the sound
// check and demo mode do not care which one sounds:
//
//   sound()              the one sounding now: currentTime, duration, paused,
//                        ended, src, playbackRate, play(), pause()
//   onSound(type, fn)    fn(event) for the events of whichever one sounds;
//                        returns its unsubscribe
//   soundWith(which)     'element' or 'gapless' sounds from now on; the other
//                        is paused
//   openGapless(url, options)  the gapless player opens url, with a
//                        "loadstart" told, as the element tells one
//   tellAdvance()        the gapless player's next entry took over: told as
//                        "loadstart" and "playing", as a new source on the
//                        element would be (once the store names it)
//   gaplessSounds()      whether the gapless player is the one
//   setLoop(on)          whether the source repeats (queue.js's loops()): the
//                        one flag, written to whichever sounds, the other never loops
//
// And the media addresses, made and released here alone:
//   addressOf(key, file) the object address of an entry's file (key: its id),
//                        made once and kept until keepAddresses drops it
//   keepAddresses(keys)  every address but those of keys is released
//   elementSource(address)  the element plays address (a track's, a served
//                        entry's url as it is, or one of addressOf); null empties it
//   position(), duration(), seekSound(seconds, resume)  of whichever sounds,
//                        with the built-in tracks' in-memory seek copy (below)
//   startFrom(seconds, length)  the start just made plays from seconds (a
//                        resumed entry) once loaded; reachStartPlace(resume) then moves it there
//   probeAddress(file)   an address for a probe of the file's length, and its release
import { audio, gapless, whenGapless } from './graph.js';

let usingGapless = false;
let looping = false;
const listeners = new Map(); // type → Set of fn
const attached = new WeakMap(); // emitter → Set of types forwarded from it

export const gaplessSounds = () => usingGapless && gapless !== null;
export const sound = () => (gaplessSounds() ? gapless : audio);

function tell(type, event) {
  for (const fn of [...(listeners.get(type) || [])]) fn(event);
}

function forward(emitter, type) {
  if (!emitter) return;
  if (!attached.has(emitter)) attached.set(emitter, new Set());
  const types = attached.get(emitter);
  if (types.has(type)) return;
  types.add(type);
  emitter.addEventListener(type, (event) => {
    if (sound() === emitter) tell(type, event);
  });
}

export function onSound(type, fn) {
  if (!listeners.has(type)) listeners.set(type, new Set());
  listeners.get(type).add(fn);
  forward(audio, type);
  whenGapless((player) => forward(player, type));
  return () => listeners.get(type).delete(fn);
}

export function tellAdvance() {
  if (!gaplessSounds()) return;
  tell('loadstart', new Event('loadstart'));
  tell('playing', new Event('playing'));
}

export function soundWith(which) {
  const toGapless = which === 'gapless' && gapless !== null;
  if (toGapless) {
    audio.pause();
  } else if (gapless) {
    gapless.pause();
  }
  usingGapless = toGapless;
  applyLoop();
}

function applyLoop() {
  audio.loop = looping && !gaplessSounds();
  if (gapless) gapless.loop = looping && gaplessSounds();
}

export function setLoop(on) {
  looping = Boolean(on);
  applyLoop();
}

// The gapless player opens url as what sounds.
export function openGapless(url, options) {
  soundWith('gapless');
  gapless.open(url, options);
  tell('loadstart', new Event('loadstart'));
}

// ---- Media addresses ----

const held = new Map(); // key → { file, url }

// A remembered file opens as a new File object each time: the same file by its
// name, size and time of change keeps its address.
const sameFile = (one, other) => one === other ||
  (one.name === other.name && one.size === other.size && one.lastModified === other.lastModified);

export function addressOf(key, file) {
  const known = held.get(key);
  if (known && sameFile(known.file, file)) return known.url;
  if (known) URL.revokeObjectURL(known.url);
  const url = URL.createObjectURL(file);
  held.set(key, { file, url });
  return url;
}

export function keepAddresses(keys) {
  const kept = new Set(keys);
  for (const [key, { url }] of held) {
    if (kept.has(key)) continue;
    if (audio.src !== url) URL.revokeObjectURL(url);
    else releaseWhenReplaced(url); // the element still holds it until its next source
    held.delete(key);
  }
}

const leaving = new Set(); // addresses the element holds that are released once it lets go
function releaseWhenReplaced(url) {
  leaving.add(url);
}

function releaseLeaving() {
  for (const url of leaving) {
    if (audio.src === url) continue;
    URL.revokeObjectURL(url);
    leaving.delete(url);
  }
}

export function elementSource(address) {
  if (address) audio.src = address;
  else {
    audio.pause();
    if (audio.hasAttribute('src')) {
      audio.removeAttribute('src');
      audio.load();
    }
  }
  releaseCopy();
  releaseLeaving();
}

export function probeAddress(file) {
  const url = URL.createObjectURL(file);
  return { url, release: () => URL.revokeObjectURL(url) };
}

// ---- Position, and the seek copy ----

// The server sends whole files only, and Chromium cannot seek in a track sent
// that way, even once all of it has arrived. There the same bytes (usually from
// the browser's cache) become an in-memory copy, which can seek, and play on
// from the chosen position once it has loaded. Seeks made while the copy is on
// its way move its target; a source started meanwhile cancels it.
let copying = null; // the seek waiting for an in-memory copy of the source: { address, seconds }
let copyUrl = null; // the address of that copy while it plays
let copyLength = 0; // the source's duration, known before the copy has loaded its own

// A start from a place (a resumed entry), until its source has loaded and is
// moved there: the place and the length it was left with are what position()
// and duration() read, so that the place stays shown, and a seek meanwhile
// moves the place.
let startingAt = null; // { seconds, length }

export function startFrom(seconds = 0, length = 0) {
  startingAt = seconds > 0 ? { seconds, length } : null;
}

export function reachStartPlace(resume) {
  if (!startingAt) return;
  const { seconds } = startingAt;
  startingAt = null;
  seekSound(Math.min(seconds, sound().duration || seconds), resume);
}

export function duration() {
  if (startingAt && startingAt.length > 0) return startingAt.length;
  const playing = sound();
  if (isFinite(playing.duration) && playing.duration > 0) return playing.duration;
  return playing === audio && copyUrl && audio.src === copyUrl ? copyLength : 0;
}

// Where playback is, or is about to be once a pending seek lands.
export function position() {
  if (startingAt) return startingAt.seconds;
  if (gaplessSounds()) return sound().currentTime || 0;
  return copying && copying.address === audio.src ? copying.seconds : audio.currentTime || 0;
}

function seekable(seconds) {
  if (audio.src === copyUrl) return true;
  for (let i = 0; i < audio.seekable.length; i++) {
    if (audio.seekable.start(i) <= seconds && seconds <= audio.seekable.end(i)) return true;
  }
  return seconds === 0;
}

// resume() plays the copy on once it has loaded, when the source played.
export function seekSound(seconds, resume) {
  if (startingAt) startingAt.seconds = seconds;
  else if (gaplessSounds()) sound().currentTime = seconds; // decoded: any position at once
  else if (copying && copying.address === audio.src) copying.seconds = seconds;
  else if (seekable(seconds)) audio.currentTime = seconds;
  else seekInCopy(seconds, resume);
}

function seekInCopy(seconds, resume) {
  const address = audio.src;
  const job = (copying = { address, seconds });
  fetch(address).then((response) => {
    if (!response.ok) throw new Error('no copy');
    return response.blob();
  }).then((blob) => {
    if (copying !== job || audio.src !== address) return;
    const wasPlaying = !audio.paused;
    const previous = copyUrl;
    copyLength = duration();
    copyUrl = job.address = URL.createObjectURL(blob);
    audio.src = copyUrl;
    if (previous) URL.revokeObjectURL(previous);
    // Positioned only once loaded: a position set before would carry over to
    // the next source, should one start first.
    audio.addEventListener('loadedmetadata', () => {
      if (copying !== job || audio.src !== job.address) return;
      copying = null;
      audio.currentTime = job.seconds;
      if (wasPlaying) resume();
    }, { once: true });
  }).catch(() => {
    if (copying === job) copying = null;
  });
}

// A copy is released once another source replaces it.
function releaseCopy() {
  if (copying && copying.address !== audio.src) copying = null;
  if (!copyUrl || audio.src === copyUrl) return;
  URL.revokeObjectURL(copyUrl);
  copyUrl = null;
}
