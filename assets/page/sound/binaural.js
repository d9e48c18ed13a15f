// Binaural beats: two sine tones, one per ear, straight to the speakers past
// the analyser and the equalizer; #binBtn starts and stops them.
import { $ } from '../dom.js';
import { ctx, otherSound, wakeCtx } from './graph.js';

export let bin = null; // the two running oscillators

export function bindBinaural() {
  $('#binBtn').onclick = toggleBinaural;
}

export function toggleBinaural() {
  wakeCtx();
  const button = $('#binBtn');
  if (bin) {
    bin.forEach((osc) => osc.stop());
    bin = null;
    button.textContent = 'Start binaural';
    otherSound('binaural', false);
    return;
  }
  const carrier = Number($('#carrier').value);
  const beat = Number($('#beat').value);
  const merger = ctx.createChannelMerger(2);
  bin = [];
  for (const [frequency, input] of [[carrier, 0], [carrier + beat, 1]]) {
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.frequency.value = frequency;
    gain.gain.value = 0.06;
    osc.connect(gain);
    gain.connect(merger, 0, input);
    osc.start();
    bin.push(osc);
  }
  merger.connect(ctx.destination);
  otherSound('binaural', true);
  button.textContent = 'Stop binaural ' + beat + 'Hz';
}
