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
