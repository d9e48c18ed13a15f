// The one ReplayGain table: gains and peaks as writers spell them, the first
// of each kind, and an Opus file's R128 gains (Q7.8 from -23 LUFS) plus 5 dB
// where no ReplayGain gain is given.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { gainCollector, gainNumber } from '../../assets/page/formats/gain.js';

test('gain and peak texts as numbers', () => {
  const cases = [['-6.50 dB', -6.5], ['+1.2', 1.2], ['0.98', 0.98], [' -3 DB ', -3], ['.5 db', 0.5], ['-7.25 dB\0', -7.25],
    ['loud', null], ['', null], ['1.2.3', null], [undefined, null]];
  for (const [text, value] of cases) assert.equal(gainNumber(text), value, String(text));
});

test('the gains of a file\'s tags, whatever their case; R128 ones only where asked and lacking', () => {
  const cases = [
    // tags, with R128, expected
    [[['replaygain_track_gain', '-1 dB'], ['REPLAYGAIN_TRACK_GAIN', '-9 dB'], ['REPLAYGAIN_ALBUM_PEAK', '0.5']], false,
      { trackGain: -1, trackPeak: null, albumGain: null, albumPeak: 0.5 }],
    [[['R128_TRACK_GAIN', '-1408'], ['R128_ALBUM_GAIN', '512']], true, { trackGain: -0.5, trackPeak: null, albumGain: 7, albumPeak: null }],
    [[['R128_TRACK_GAIN', '-1408'], ['REPLAYGAIN_TRACK_GAIN', '-2 dB']], true, { trackGain: -2, trackPeak: null, albumGain: null, albumPeak: null }],
    [[['R128_TRACK_GAIN', '-1408']], false, { trackGain: null, trackPeak: null, albumGain: null, albumPeak: null }],
    [[['R128_TRACK_GAIN', '-14.5']], true, { trackGain: null, trackPeak: null, albumGain: null, albumPeak: null }],
  ];
  for (const [tags, withR128, expected] of cases) {
    const gain = gainCollector(withR128);
    for (const [key, value] of tags) gain.offer(key, value);
    assert.deepEqual(gain.result(), expected, JSON.stringify(tags));
  }
});
