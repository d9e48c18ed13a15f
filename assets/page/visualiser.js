// The spectrum: 64 bars on #viz at every animation frame, from the analyser
// while the transport plays, an idle animation otherwise.
import { $ } from './dom.js';
import { store } from './store.js';
import { analyser as graphAnalyser } from './graph.js';

export let t = 0; // phase of the idle animation, per frame

export function draw() {
  requestAnimationFrame(draw);
  t += 0.03;
  const canvas = $('#viz');
  const g = canvas.getContext('2d');
  const W = canvas.width;
  const H = canvas.height;
  g.clearRect(0, 0, W, H);
  const analyser = graphAnalyser;
  const live = analyser && store.get().playing;
  const levels = new Uint8Array(64); // the upper half of the 128 bins is dropped
  if (live) analyser.getByteFrequencyData(levels);
  const style = getComputedStyle(document.body);
  const fill = g.createLinearGradient(0, H, 0, 0);
  fill.addColorStop(0, style.getPropertyValue('--a').trim());
  fill.addColorStop(1, style.getPropertyValue('--b').trim());
  g.fillStyle = fill;
  for (let i = 0; i < 64; i++) {
    const v = live ? levels[i] / 255
      : 0.25 + 0.65 * Math.abs(Math.sin(2 * t + 0.35 * i)) * Math.abs(Math.sin(0.7 * t + 0.11 * i));
    const h = v * H;
    g.fillRect(i * W / 64 + 1, H - h, W / 64 - 2, h);
  }
}
