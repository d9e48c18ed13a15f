// The one audio element that plays every source, and the audio graph behind
// it, built on first need: source → analyser → ten equalizer bands → speakers.
// The gapless player (the listener's added entries) joins the graph at the
// analyser, and follows the element's volume, mute and speed.
import { $$ } from './dom.js';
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
export let gapless = null; // null until the graph exists, or where no AudioWorklet runs
const builtListeners = [];

export function createAudio() {
  audio = new Audio();
  return audio;
}

// fn(eqNodes) once the graph exists.
export function whenBuilt(fn) {
  if (eqNodes) fn(eqNodes);
  else builtListeners.push(fn);
}

export function ensureCtx() {
  if (ctx) return;
  const Context = window.AudioContext || window.webkitAudioContext;
  ctx = new Context();
  analyser = ctx.createAnalyser();
  analyser.fftSize = 256;
  const sliders = $$('.eq input');
  const nodes = BANDS.map(([type, frequency], i) => {
    const filter = ctx.createBiquadFilter();
    filter.type = type;
    filter.frequency.value = frequency;
    filter.gain.value = Number(sliders[i].value);
    return filter;
  });
  analyser.connect(nodes[0]);
  for (let i = 1; i < nodes.length; i++) nodes[i - 1].connect(nodes[i]);
  nodes[nodes.length - 1].connect(ctx.destination);
  // From here on the element is heard only through the graph.
  srcNode = ctx.createMediaElementSource(audio);
  srcNode.connect(analyser);
  joinGapless();
  eqNodes = nodes;
  builtListeners.splice(0).forEach((fn) => fn(eqNodes));
}

// The gapless player sounds through the same analyser, bands and speakers; the
// transport sets the element's volume, mute and speed, and the player takes
// them over. A page without AudioWorklet plays every entry with the element.
function joinGapless() {
  if (!ctx.audioWorklet) return;
  try {
    gapless = new GaplessPlayer(ctx, analyser);
  } catch (e) {
    gapless = null;
    return;
  }
  const player = gapless;
  player.ready.catch(() => {
    if (gapless === player) gapless = null;
  });
  const followVolume = () => {
    player.volume = audio.volume;
    player.muted = audio.muted;
  };
  const followRate = () => {
    if (player.defaultPlaybackRate === audio.defaultPlaybackRate && player.playbackRate === audio.defaultPlaybackRate) return;
    player.defaultPlaybackRate = audio.defaultPlaybackRate;
    player.playbackRate = audio.defaultPlaybackRate;
  };
  audio.addEventListener('volumechange', followVolume);
  audio.addEventListener('ratechange', followRate);
  followVolume();
  followRate();
}

// Without a preceding user action the browser may refuse; that is not an error here.
export function wakeCtx() {
  ensureCtx();
  const pending = ctx.resume();
  if (pending) pending.catch(() => {});
}

export function bindBands() {
  $$('.eq input').forEach((slider, band) => {
    slider.oninput = () => {
      if (eqNodes) eqNodes[band].gain.value = Number(slider.value);
    };
  });
}
