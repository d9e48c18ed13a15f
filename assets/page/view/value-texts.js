// What the sliders show: their markup's values after a reload (resetSliders),
// the feature sliders' labels, and what a screen reader says of each slider
// (aria-valuetext): its value with its unit, by slider (VALUE_TEXTS), and the
// position as "00:12 of 03:20". Sliders moved by hand are described by one
// captured listener; script that sets a value without an event describes the
// slider itself (describeSlider, positionText).
import { $$ } from '../dom.js';
import { clock } from '../clock.js';

const MINUS = '\u2212'; // a true minus sign, which is read as "minus", not "dash"

const VALUE_TEXTS = [
  ['.eq input', (v) => (v > 0 ? '+' : v < 0 ? MINUS : '') + Math.abs(v) + ' dB'],
  ['#speed', (v) => v.toFixed(2) + '×'],
  ['.fx, #volume', (v) => v + ' %'],
  ['#carrier, #beat', (v) => v + ' Hz'],
  ['#crossfade', (v) => v + ' s'],
];

export const positionText = (position, length) => clock(position) + ' of ' + clock(length);

export function describeSlider(slider) {
  if (!slider || !slider.matches) return;
  const row = VALUE_TEXTS.find(([selector]) => slider.matches(selector));
  if (row) slider.setAttribute('aria-valuetext', row[1](Number(slider.value)));
}

// A reload starts from the markup's values: Firefox would put every slider back
// where it was, out of step with its label and the sound. Before any view binds.
export function resetSliders() {
  $$('input[type=range]').forEach((slider) => {
    slider.value = slider.defaultValue;
  });
}

// A feature slider's label is the element right after it: its value and "%".
export function bindFeatureLabels() {
  $$('.fx').forEach((slider) => {
    slider.oninput = () => {
      slider.nextElementSibling.textContent = slider.value + '%';
    };
  });
}

// Captured, so that the input events of every slider are heard.
export function bindValueTexts() {
  document.addEventListener('input', (event) => describeSlider(event.target), true);
  $$('input[type=range]').forEach(describeSlider);
}
