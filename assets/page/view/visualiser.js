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

// The bars are composed, not filled: every bar at full height is drawn once with
// the gradient (the strip, again only after a change of theme or size), and a
// frame copies from it, for each bar, only the rows between its old and its new
// top into one frame image, then hands the browser the changed rectangle
// (putImageData). The row a bar's top cuts through takes the strip's pixel at
// the share of it the bar covers, as the browser's own anti-aliasing does, so
// the pixels are those of filling each bar with the gradient, within a level.
const heights = new Float64Array(64);
const shown = { heights: new Float64Array(64), fill: null, W: 0, H: 0 };
let strip = null; // Uint32Array: the bars at full height
let image = null; // ImageData: the frame as drawn
let pixels = null; // Uint32Array over image's data
const columns = []; // per bar: [first, end) of its pixel columns

const barLeft = (i, W) => i * W / 64 + 1;
const barWidth = (W) => W / 64 - 2;

function prepareStrip(g, fill, W, H) {
  const scratch = document.createElement('canvas');
  scratch.width = W;
  scratch.height = H;
  const s = scratch.getContext('2d');
  s.fillStyle = fill;
  for (let i = 0; i < 64; i++) s.fillRect(barLeft(i, W), 0, barWidth(W), H);
  strip = new Uint32Array(s.getImageData(0, 0, W, H).data.buffer);
  image = g.createImageData(W, H);
  pixels = new Uint32Array(image.data.buffer);
  columns.length = 0;
  for (let i = 0; i < 64; i++) {
    columns.push([Math.max(0, Math.floor(barLeft(i, W))), Math.min(W, Math.ceil(barLeft(i, W) + barWidth(W)))]);
  }
  shown.heights.fill(0);
}

// Rows [from, to) of bar i as a bar of height h shows them.
function composeRows(i, h, from, to, W, H) {
  const [x0, x1] = columns[i];
  const top = H - h;
  for (let y = from; y < to; y++) {
    const cover = Math.min(1, Math.max(0, y + 1 - top)); // the share of row y under the bar
    const row = y * W;
    if (cover >= 1) {
      pixels.set(strip.subarray(row + x0, row + x1), row + x0);
    } else if (cover <= 0) {
      pixels.fill(0, row + x0, row + x1);
    } else {
      for (let x = x0; x < x1; x++) {
        const p = strip[row + x];
        // RGBA in memory order, so alpha is the top byte on little-endian machines.
        pixels[row + x] = (p & 0x00ffffff) | (Math.round((p >>> 24) * cover) << 24);
      }
    }
  }
}

// Draws what heights hold; a frame that would draw the same again is skipped: a
// silent or stalled source settles the analyser's levels, and an untouched canvas
// costs the browser no paint or compositing.
function drawBars(g, fill, W, H) {
  const fresh = fill !== shown.fill || W !== shown.W || H !== shown.H || !strip;
  if (fresh) {
    prepareStrip(g, fill, W, H);
    Object.assign(shown, { fill, W, H });
    pixels.fill(0);
  }
  let top = fresh ? 0 : H;
  let bottom = fresh ? H : 0;
  let left = fresh ? 0 : W;
  let right = fresh ? W : 0;
  for (let i = 0; i < 64; i++) {
    const before = shown.heights[i];
    const h = heights[i];
    if (!fresh && h === before) continue;
    // The rows whose cover changes: from the higher top's row to the lower one's.
    const from = fresh ? 0 : Math.max(0, Math.floor(H - Math.max(h, before)));
    const to = fresh ? H : Math.min(H, Math.ceil(H - Math.min(h, before)));
    composeRows(i, h, from, to, W, H);
    shown.heights[i] = h;
    top = Math.min(top, from);
    bottom = Math.max(bottom, to);
    left = Math.min(left, columns[i][0]);
    right = Math.max(right, columns[i][1]);
  }
  if (bottom > top && right > left) g.putImageData(image, 0, 0, left, top, right - left, bottom - top);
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
  drawBars(g, fill, W, H);
}
