// The gapless player's time stretch (WSOLA), without a browser: at speed 1 the
// source passes unchanged; at other speeds the length follows the speed and the
// pitch stays. And the processor's gain: ramped, or from the next sample.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Stretcher, defineProcessor, CHUNK_SHIFT } from '../../assets/page/sound/stretch-worklet.js';

const RATE = 44100;

function sine(frequency, seconds) {
  const samples = new Float32Array(Math.round(RATE * seconds));
  for (let i = 0; i < samples.length; i++) samples[i] = 0.5 * Math.sin((2 * Math.PI * frequency * i) / RATE);
  return samples;
}

// Runs the stretcher over source until it has read past its end, in blocks of 128.
function stretch(source, rate, from = 0) {
  const stretcher = new Stretcher(RATE, 1);
  stretcher.reset(from);
  const read = (channel, i) => (i >= 0 && i < source.length ? source[i] : 0);
  const blocks = [];
  while (stretcher.position() < source.length) {
    const block = [new Float32Array(128)];
    stretcher.render(read, rate, block, 0, 128);
    blocks.push(block[0]);
  }
  const out = new Float32Array(blocks.length * 128);
  blocks.forEach((block, i) => out.set(block, i * 128));
  return out;
}

// Zero crossings upwards per second in the middle half: the pitch.
function pitch(samples) {
  const from = Math.floor(samples.length / 4);
  const to = Math.floor((3 * samples.length) / 4);
  let crossings = 0;
  for (let i = from + 1; i < to; i++) if (samples[i - 1] < 0 && samples[i] >= 0) crossings++;
  return (crossings * RATE) / (to - from);
}

test('at speed 1 the output is the source, sample for sample, from any start', () => {
  const source = sine(440, 1);
  for (const from of [0, 12345]) {
    const out = stretch(source, 1, from);
    let worst = 0;
    for (let i = 0; i < source.length - from; i++) worst = Math.max(worst, Math.abs(out[i] - source[from + i]));
    assert.ok(worst < 1e-6, `from ${from}: differs by ${worst}`);
  }
});

test('other speeds change the length by the speed and keep the pitch', () => {
  const source = sine(440, 2);
  for (const rate of [0.5, 0.75, 1.5, 2]) {
    const out = stretch(source, rate);
    const seconds = out.length / RATE;
    assert.ok(Math.abs(seconds - 2 / rate) < 0.03, `speed ${rate}: ${seconds} s`);
    assert.ok(Math.abs(pitch(out) - 440) < 5, `speed ${rate}: ${pitch(out)} Hz`);
  }
});

test('changes of speed while it plays leave no click: no step larger than the sine\'s own', () => {
  const source = sine(440, 2);
  const stretcher = new Stretcher(RATE, 1);
  stretcher.reset(0);
  const read = (channel, i) => (i >= 0 && i < source.length ? source[i] : 0);
  const steepest = 0.5 * (2 * Math.PI * 440) / RATE;
  let last = 0;
  let worst = 0;
  for (let block = 0; block < 200; block++) {
    const out = [new Float32Array(128)];
    stretcher.render(read, [1, 1.5, 1, 0.5][Math.floor(block / 20) % 4], out, 0, 128);
    for (const x of out[0]) {
      worst = Math.max(worst, Math.abs(x - last));
      last = x;
    }
  }
  assert.ok(worst < 1.5 * steepest, `steepest step ${worst}, the sine's ${steepest}`);
});

// The worklet's processor run in Node: registerProcessor, sampleRate and the
// processor's port stand in for the audio thread's. send(message) is a message
// from the page; render(blocks) gives the left channel of that many blocks.
function processor() {
  let Processor;
  const scope = {
    sampleRate: RATE,
    AudioWorkletProcessor: class { constructor() { this.port = { postMessage() {} }; } },
    registerProcessor: (name, made) => { Processor = made; },
  };
  const source = `return (${defineProcessor.toString()})`;
  // eslint-disable-next-line no-new-func
  new Function(...Object.keys(scope), source)(...Object.values(scope))(Stretcher, 'test', CHUNK_SHIFT);
  const node = new Processor();
  return {
    send: (message) => node.port.onmessage({ data: message }),
    render(blocks) {
      const out = new Float32Array(blocks * 128);
      for (let b = 0; b < blocks; b++) {
        const block = [new Float32Array(128), new Float32Array(128)];
        node.process([], [block]);
        out.set(block[0], b * 128);
      }
      return out;
    },
  };
}

// A steady level (a constant), a second long, as one chunk of the track id.
const steady = (id, gain, level = 0.5) => ({ type: 'track', id, at: 0, gain, partial: false,
  data: [new Int16Array(RATE).fill(level * 32768), new Int16Array(RATE).fill(level * 32768)] });

test('a gain change moves on a ramp of small steps to its value, and a chunk sent later keeps it; without a ramp it is there at once', () => {
  const player = processor();
  player.send(steady(1, 1));
  player.send({ type: 'start', id: 1, at: 0 });
  player.send({ type: 'paused', paused: false });
  const before = player.render(40);
  assert.ok(Math.abs(before[before.length - 1] - 0.5) < 1e-3, `${before[before.length - 1]} before the change`);
  player.send({ type: 'gain', id: 1, gain: 0.1, ramp: 0.2 });
  // A chunk sent before the change arrives after it (the whole replacing a part).
  player.send(steady(1, 1));
  const ramp = player.render(Math.ceil((0.25 * RATE) / 128));
  let largest = 0;
  for (let i = 1; i < ramp.length; i++) largest = Math.max(largest, Math.abs(ramp[i] - ramp[i - 1]));
  // 0.4 over 0.2 s in steps of a block: about 0.006 a step, where a jump would be 0.4.
  assert.ok(largest < 0.01, `a step of ${largest}`);
  assert.ok(Math.abs(ramp[ramp.length - 1] - 0.05) < 1e-3, `${ramp[ramp.length - 1]} after the ramp`);
  player.send({ type: 'gain', id: 1, gain: 1, ramp: 0 });
  // The stretch's overlapping windows take it there within a few milliseconds.
  const after = player.render(8);
  assert.ok(Math.abs(after[after.length - 1] - 0.5) < 1e-3, `${after[after.length - 1]}: at once without a ramp`);
});
