// The spectrum: 64 bars on #viz at every animation frame, from the analyser
// while the transport plays, an idle animation otherwise; a frame that would
// show what the canvas already shows, or that no one would see, is not drawn.
import { $ } from '../dom.js';
import { store } from '../store.js';
import { analyser as graphAnalyser } from '../sound/graph.js';

export let t = 0; // phase of the idle animation, per frame

// With reduced motion asked for, the idle animation is drawn ten times a second,
// each drawn frame still one step of its phase; the spectrum keeps every frame.
const IDLE_FRAME_MS_REDUCED = 100;
const reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
const levels = new Uint8Array(64); // the upper half of the 128 bins is dropped

// The bars' gradient from the body's --a (bottom) to --b (top): made once and
// again only after the theme changes, since reading the computed style in every
// frame costs. A theme is the body's data-theme, however it is set.
let barFill = null;
let barHeight = 0;
let themeWatched = false;

function barGradient(g, H) {
  if (barFill && barHeight === H) return barFill;
  barHeight = H;
  if (!themeWatched) {
    themeWatched = true;
    new MutationObserver(() => { barFill = null; })
      .observe(document.body, { attributes: true, attributeFilter: ['data-theme'] });
  }
  const style = getComputedStyle(document.body);
  barFill = g.createLinearGradient(0, H, 0, 0);
  barFill.addColorStop(0, style.getPropertyValue('--a').trim());
  barFill.addColorStop(1, style.getPropertyValue('--b').trim());
  return barFill;
}

// What the canvas shows: the bars' heights, their gradient and the canvas size.
// A frame that would draw the same again is skipped: a silent or stalled source
// settles the analyser's levels, and an untouched canvas costs the browser no
// paint or compositing.
const heights = new Float64Array(64);
const shown = { heights: new Float64Array(64), fill: null, W: 0, H: 0 };

function changedSinceDrawn(fill, W, H) {
  if (fill === shown.fill && W === shown.W && H === shown.H &&
      heights.every((h, i) => h === shown.heights[i])) return false;
  shown.heights.set(heights);
  Object.assign(shown, { fill, W, H });
  return true;
}

// Whether #viz lies in the window's view. A canvas scrolled out of sight (the
// list read further down, a narrow window) is not drawn, while its phase still
// moves with every frame: each drawn frame costs the browser a raster and a
// composite, seen or not.
let inView = true;
let viewWatched = false;

function watchView(canvas) {
  viewWatched = true;
  if (!window.IntersectionObserver) return;
  new IntersectionObserver((changes) => { inView = changes[changes.length - 1].isIntersecting; }).observe(canvas);
}

export function draw() {
  const analyser = graphAnalyser;
  const live = analyser && store.get().playing;
  if (!live && reducedMotion && reducedMotion.matches) {
    setTimeout(() => requestAnimationFrame(draw), IDLE_FRAME_MS_REDUCED);
  } else {
    requestAnimationFrame(draw);
  }
  t += 0.03;
  const canvas = $('#viz');
  if (!viewWatched) watchView(canvas);
  if (!inView) return;
  const g = canvas.getContext('2d');
  const W = canvas.width;
  const H = canvas.height;
  if (live) analyser.getByteFrequencyData(levels);
  const fill = barGradient(g, H);
  for (let i = 0; i < 64; i++) {
    const v = live ? levels[i] / 255
      : 0.25 + 0.65 * Math.abs(Math.sin(2 * t + 0.35 * i)) * Math.abs(Math.sin(0.7 * t + 0.11 * i));
    heights[i] = v * H;
  }
  if (!changedSinceDrawn(fill, W, H)) return;
  g.clearRect(0, 0, W, H);
  g.fillStyle = fill;
  for (let i = 0; i < 64; i++) g.fillRect(i * W / 64 + 1, H - heights[i], W / 64 - 2, heights[i]);
}
