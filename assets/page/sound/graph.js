// The one audio element that plays every source, and the audio graph behind
// it, built on first need: source → analyser → ten equalizer bands → speakers.
// The context sleeps a while after the last sound stops and wakes before the
// next start, so that a silent page keeps neither the audio thread nor the
// sound server awake.
// The element, the bands and the gapless player follow the store's settings
// (volume, muted, speed, eq; settings.js); nothing here reads a control.
// The gapless player (the listener's added entries) joins the graph at the
// analyser, and counts as a
// sound that keeps the context awake while it plays. It is made when the first
// added entry starts: its worklet, once loaded, costs the machine something at
// every block of sound, also while only the six built-in tracks play.
import { store } from '../store.js';
import { GaplessPlayer } from './gapless-player.js';

// Ten equalizer bands in the order of the sliders: filter type and frequency in Hz.
const BANDS = [['lowshelf', 31], ['peaking', 62], ['peaking', 125], ['peaking', 250],
  ['peaking', 500], ['peaking', 1000], ['peaking', 2000], ['peaking', 4000],
  ['peaking', 8000], ['highshelf', 16000]];

export let audio = null;
export let ctx = null;
export let analyser = null;
export let srcNode = null;
export let eqNodes = null;
export let gapless = null; // null until an added entry first starts, or where no AudioWorklet runs
const builtListeners = [];
const gaplessListeners = [];

// The context is suspended SLEEP_AFTER_MS after the last sound stops: the element
// paused, ended or emptied, and no other sound (binaural beats) running. asleep
// says the page put it to sleep, so that only such a sleep is woken before a start.
export const SLEEP_AFTER_MS = 3000;
let sleepTimer = 0;
let asleep = false;
const otherSounds = new Set(); // names of the sounds besides the element's that run

export function createAudio() {
  audio = new Audio();
  for (const type of ['pause', 'ended', 'emptied']) audio.addEventListener(type, sleepWhenSilent);
  // Whoever starts the element, a sleeping context wakes with it.
  audio.addEventListener('play', () => {
    clearTimeout(sleepTimer);
    if (asleep) wakeCtx();
  });
  return audio;
}

// fn(eqNodes) once the graph exists.
export function whenBuilt(fn) {
  if (eqNodes) fn(eqNodes);
  else builtListeners.push(fn);
}

// fn(gapless) once the gapless player exists.
export function whenGapless(fn) {
  if (gapless) fn(gapless);
  else gaplessListeners.push(fn);
}

export function ensureCtx() {
  if (ctx) return;
  const Context = window.AudioContext || window.webkitAudioContext;
  ctx = new Context();
  analyser = ctx.createAnalyser();
  analyser.fftSize = 256;
  const { eq } = store.get();
  const nodes = BANDS.map(([type, frequency], i) => {
    const filter = ctx.createBiquadFilter();
    filter.type = type;
    filter.frequency.value = frequency;
    filter.gain.value = eq[i];
    return filter;
  });
  analyser.connect(nodes[0]);
  for (let i = 1; i < nodes.length; i++) nodes[i - 1].connect(nodes[i]);
  nodes[nodes.length - 1].connect(ctx.destination);
  // From here on the element is heard only through the graph.
  srcNode = ctx.createMediaElementSource(audio);
  srcNode.connect(analyser);
  eqNodes = nodes;
  builtListeners.splice(0).forEach((fn) => fn(eqNodes));
}

// The gapless player, made on the first call: it sounds through the same
// analyser, bands and speakers, at the store's volume, mute and speed. null
// where no AudioWorklet runs: then every entry plays with the element.
let gaplessTried = false;
export function ensureGapless() {
  ensureCtx();
  if (gaplessTried) return gapless;
  gaplessTried = true;
  if (!ctx.audioWorklet) return null;
  try {
    gapless = new GaplessPlayer(ctx, analyser);
  } catch (e) {
    gapless = null;
    return null;
  }
  const player = gapless;
  player.ready.catch(() => {
    if (gapless === player) gapless = null;
  });
  follow(player, store.get(), {});
  player.addEventListener('play', () => {
    otherSound('gapless', true);
    if (asleep) wakeCtx();
  });
  for (const type of ['pause', 'ended']) player.addEventListener(type, () => otherSound('gapless', false));
  gaplessListeners.splice(0).forEach((fn) => fn(player));
  return gapless;
}

// Without a preceding user action the browser may refuse; that is not an error here.
export function wakeCtx() {
  ensureCtx();
  clearTimeout(sleepTimer);
  const pending = ctx.resume();
  if (pending) pending.then(() => { asleep = false; }, () => {});
}

const silent = () => audio.paused && otherSounds.size === 0;

function sleepWhenSilent() {
  clearTimeout(sleepTimer);
  if (!ctx || !silent()) return;
  sleepTimer = setTimeout(() => {
    if (!silent() || ctx.state !== 'running') return;
    asleep = true;
    ctx.suspend().catch(() => {});
  }, SLEEP_AFTER_MS);
}

// fn() once the context runs: at once, or, when the page put it to sleep, once
// it has woken, so that the element's first note is not lost to a waking context.
export function whenAwake(fn) {
  clearTimeout(sleepTimer);
  if (!asleep) return fn();
  ctx.resume().then(() => {
    asleep = false;
    fn();
  }, fn);
}

// A sound besides the element's (name) starts or stops; while one runs the context stays awake.
export function otherSound(name, running) {
  if (running) {
    otherSounds.add(name);
    clearTimeout(sleepTimer);
  } else {
    otherSounds.delete(name);
    sleepWhenSilent();
  }
}

// One of the element and the gapless player takes the settings that changed;
// both rates, so that the chosen speed also holds for every later source.
function follow(sound, state, before) {
  if (state.volume !== before.volume) sound.volume = state.volume / 100;
  if (state.muted !== before.muted) sound.muted = state.muted;
  if (state.speed !== before.speed && (sound.defaultPlaybackRate !== state.speed || sound.playbackRate !== state.speed)) {
    sound.defaultPlaybackRate = state.speed;
    sound.playbackRate = state.speed;
  }
}

// The bands take a gain at once, without a ramp; before the graph exists
// ensureCtx reads them from the store.
export function bindSettings() {
  follow(audio, store.get(), {});
  store.subscribe((state, before) => {
    follow(audio, state, before);
    if (gapless) follow(gapless, state, before);
    if (eqNodes && state.eq !== before.eq) state.eq.forEach((gain, band) => { eqNodes[band].gain.value = gain; });
  });
}
