// The one clock: a length shows the same whole seconds in a row, the transport
// and an exported playlist (a 440.8 s file was 7:21 in its row, 07:20 in the
// transport).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clock, rowClock, wholeSeconds } from '../../assets/page/clock.js';

test('lengths and positions are cut to whole seconds alike in every form', () => {
  const cases = [
    // [seconds, transport, row, whole seconds]
    [440.8, '07:20', '7:20', 440],
    [9.99, '00:09', '0:09', 9],
    [59.6, '00:59', '0:59', 59],
    [65.4, '01:05', '1:05', 65],
    [6000, '100:00', '100:00', 6000],
    [0, '00:00', '0:00', 0],
    [NaN, '00:00', '0:00', 0],
    [Infinity, '00:00', '0:00', 0],
    [-3, '00:00', '0:00', 0],
  ];
  for (const [seconds, transport, row, whole] of cases) {
    assert.equal(clock(seconds), transport, `clock(${seconds})`);
    assert.equal(rowClock(seconds), row, `rowClock(${seconds})`);
    assert.equal(wholeSeconds(seconds), whole, `wholeSeconds(${seconds})`);
  }
});
