// The settings as kept in storage and read back: whatever was kept, each
// setting comes back within its control's range and steps, or as its default.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SETTINGS, keptForm, settingsFrom } from '../../assets/page/settings.js';

test('kept settings come back held to their ranges and steps; anything else takes the default', () => {
  const cases = [
    // what, kept, hidden flag, the settings that differ from the defaults
    ['nothing kept', null, null, {}],
    ['not a record', 'loud', null, {}],
    ['all of them', { volume: 35, muted: true, eq: [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4], speed: 1.5, shuffle: true,
      repeat: 'one', levelling: false, crossfade: 3 }, '1',
    { volume: 35, muted: true, eq: [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4], speed: 1.5, shuffle: true, repeat: 'one',
      levelling: false, crossfade: 3, builtinHidden: true }],
    ['out of range', { volume: 400, eq: [99, -99], speed: 9, crossfade: -2 }, '',
      { volume: 100, eq: [12, -12, 0, 0, 0, 0, 0, 0, 0, 0], speed: 2, crossfade: 0 }],
    ['between steps', { volume: 35.6, eq: [2.4], speed: 1.26, crossfade: 2.5 }, null,
      { volume: 36, eq: [2, 0, 0, 0, 0, 0, 0, 0, 0, 0], speed: 1.25, crossfade: 3 }],
    ['of the wrong kind', { volume: 'loud', eq: 7, speed: null, shuffle: 'yes', repeat: 'twice', muted: 1,
      levelling: 0, crossfade: Infinity }, 'true', { levelling: true }],
  ];
  for (const [what, kept, hidden, differs] of cases) {
    const expected = { ...SETTINGS, ...differs };
    assert.deepEqual(settingsFrom(kept, hidden), { ...expected, eq: [...expected.eq] }, what);
  }
  assert.equal(settingsFrom(null, null, 'wood-01').skin, 'wood-01', 'the skin, as kept');
  assert.equal(settingsFrom(null, null, '').skin, null, 'no skin kept');
});

test('what is kept reads back as the same settings', () => {
  const chosen = { ...SETTINGS, volume: 12, muted: true, eq: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], speed: 0.55,
    repeat: 'all', crossfade: 12 };
  const kept = JSON.parse(JSON.stringify(keptForm(chosen)));
  assert.equal('builtinHidden' in kept, false, 'kept under its own key');
  assert.deepEqual(settingsFrom(kept, ''), chosen);
});
