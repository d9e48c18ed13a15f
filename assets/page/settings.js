// The listener's settings, one slice of the store: the keys of SETTINGS (their
// defaults are the store's first state), read from storage once at start-up
// before any view binds (loadSettings), and written back by one subscriber
// whenever one of them changes (bindSettingsSaving). The controls, the audio graph and the gapless player
// follow the store; nothing reads a setting back from the page.
//
//   volume    0 to 100 (percent)        muted      true or false
//   eq        ten gains in dB, -12 to 12, in band order
//   speed     0.5 to 2, in steps of 0.05
//   shuffle   true or false             repeat     "off", "all" or "one"
//   levelling true or false             crossfade  0 to 12 seconds, whole
//   builtinHidden  the six built-in tracks put away
//   skin      the photo skin last chosen on this page's path, or null; the skin
//             layer (a script of its own) chooses it through velloran.store
import { BUILTIN_HIDDEN_KEY, readLocal, readSettings, skinKey, writeLocal, writeSettings } from './storage.js';

export const BANDS = 10;
export const SETTINGS = Object.freeze({
  volume: 100,
  muted: false,
  eq: Object.freeze(Array(BANDS).fill(0)),
  speed: 1,
  shuffle: false,
  repeat: 'off',
  levelling: true,
  crossfade: 0,
  builtinHidden: false,
  skin: null,
});
export const REPEAT_MODES = Object.freeze(['off', 'all', 'one']);

const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);
const clamp = (value, low, high) => Math.min(Math.max(value, low), high);
// A number on a slider's steps from low, within low and high; else the default.
const stepped = (value, low, high, step, otherwise) =>
  (isNumber(value) ? clamp(Math.round((value - low) / step) * step + low, low, high) : otherwise);

// What is kept, made safe: each setting that is missing or of the wrong kind
// takes its default; numbers are held to their slider's range and steps.
// builtinHidden and the skin are kept under keys of their own (hidden and
// skin: their stored texts); whether the skin names one of the skins is the
// skin layer's to say.
export function settingsFrom(kept, hidden, skin = null) {
  const from = kept && typeof kept === 'object' ? kept : {};
  const eq = Array.isArray(from.eq) ? from.eq : [];
  return {
    volume: stepped(from.volume, 0, 100, 1, SETTINGS.volume),
    muted: from.muted === true,
    eq: Object.freeze(SETTINGS.eq.map((gain, band) => stepped(eq[band], -12, 12, 1, gain))),
    speed: Number(stepped(from.speed, 0.5, 2, 0.05, SETTINGS.speed).toFixed(2)),
    shuffle: from.shuffle === true,
    repeat: REPEAT_MODES.includes(from.repeat) ? from.repeat : SETTINGS.repeat,
    levelling: from.levelling !== false,
    crossfade: stepped(from.crossfade, 0, 12, 1, SETTINGS.crossfade),
    builtinHidden: hidden === '1',
    skin: typeof skin === 'string' && skin ? skin : null,
  };
}

// The settings as they are kept: everything but builtinHidden and the skin in one record.
export function keptForm(state) {
  const { volume, muted, eq, speed, shuffle, repeat, levelling, crossfade } = state;
  return { volume, muted, eq: [...eq], speed, shuffle, repeat, levelling, crossfade };
}

// The kept settings, as a patch for the store.
export function loadSettings() {
  return settingsFrom(readSettings(), readLocal(BUILTIN_HIDDEN_KEY), readLocal(skinKey(location.pathname)));
}

const KEPT_TOGETHER = Object.keys(keptForm(SETTINGS));

export function bindSettingsSaving(store) {
  store.subscribe((state, before) => {
    if (state.builtinHidden !== before.builtinHidden) writeLocal(BUILTIN_HIDDEN_KEY, state.builtinHidden ? '1' : '');
    if (state.skin !== before.skin && state.skin) writeLocal(skinKey(location.pathname), state.skin);
    if (KEPT_TOGETHER.some((key) => state[key] !== before[key])) writeSettings(keptForm(state));
  });
}
