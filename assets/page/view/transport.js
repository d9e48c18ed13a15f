// The transport around the play button: position and time, volume and mute,
// the repeat and shuffle buttons, the speed, the equalizer's sliders and Flat,
// levelling and the crossfade, the keys (KEYS) and the system's media
// controls. Position and time follow whichever source sounds (source.js). The
// settings are the store's (settings.js): each control sets its setting there
// and shows the store's value; the sound follows the store (graph.js).
import { $, $$ } from '../dom.js';
import { store } from '../store.js';
import { duration, onSound, position, seekSound, sound } from '../sound/source.js';
import { clock } from '../clock.js';
import { entryById } from '../library/entries.js';
import { BANDS, REPEAT_MODES } from '../settings.js';
import { describeSlider, positionText } from './value-texts.js';
import { playAudio, step, toggle } from '../player.js';
import { addToQueue, playNext } from '../queue.js';
import { idOf, rowKey } from './rows.js';

const SEEK_STEP = 5; // seconds, for the arrow keys and the media keys without an offset
const VOLUME_STEP = 5; // percent
let seek = null;
let volume = null;
let scrubbing = false; // while the position slider is dragged, playback does not move it

// ---- Position and time ----

// Before anything sounds, the place the last visit left off (resumeAt), if any.
// Each is written only when it changes: a write, even of the same text, costs the
// page a layout, four times a second while a track plays.
function showPosition() {
  const { resumeAt } = store.get();
  const waiting = resumeAt && !sound().src;
  const at = waiting ? resumeAt.position : position();
  const length = waiting ? resumeAt.duration : duration();
  const change = (now, was, write) => { if (now !== was) write(now); };
  change(String(length), seek.max, (value) => { seek.max = value; });
  if (!scrubbing) change(String(Math.min(Math.round(at), Math.floor(length))), seek.value, (value) => { seek.value = value; });
  const time = $('#time');
  change(clock(at) + ' / ' + clock(length), time.textContent, (text) => { time.textContent = text; });
  change(positionText(at, length), seek.getAttribute('aria-valuetext'), (text) => seek.setAttribute('aria-valuetext', text));
}

function seekTo(seconds) {
  if (!sound().src || !duration() || !isFinite(seconds)) return;
  seekSound(Math.min(Math.max(seconds, 0), duration()), playAudio);
  showPosition();
}

// ---- Volume and mute ----

// A listener who sets a volume wants to hear it: it unmutes.
function setVolume(percent) {
  store.set({ volume: Math.min(Math.max(Math.round(percent), 0), 100), muted: false });
}

// A slider shows a value the store holds, and says it.
function showSlider(slider, value) {
  if (slider.value !== String(value)) slider.value = String(value);
  describeSlider(slider);
}

function showMuted(muted) {
  const button = $('#mute');
  button.setAttribute('aria-pressed', String(muted));
  button.setAttribute('aria-label', muted ? 'Unmute' : 'Mute');
  button.textContent = muted ? '🔇' : '🔊';
}

// ---- Repeat, shuffle and speed ----

function showRepeat(mode) {
  const button = $('#repeat');
  button.dataset.mode = mode;
  button.setAttribute('aria-label', 'Repeat ' + mode);
  button.textContent = mode === 'one' ? '🔂' : '🔁';
}

function showShuffle(on) {
  $('#shuffle').setAttribute('aria-pressed', String(on));
}

function showSpeed(rate) {
  showSlider($('#speed'), rate);
  $('#speedVal').textContent = rate.toFixed(2) + '×';
}

// ---- Levelling and crossfade ----

function showLevelling(on) {
  $('#levelling').setAttribute('aria-pressed', String(on));
}

function showCrossfade(seconds) {
  showSlider($('#crossfade'), seconds);
  $('#crossfadeVal').textContent = seconds + ' s';
}

function bindSoundOptions() {
  $('#levelling').addEventListener('click', () => store.set({ levelling: !store.get().levelling }));
  const crossfade = $('#crossfade');
  crossfade.addEventListener('input', () => store.set({ crossfade: Number(crossfade.value) }));
}

// ---- The settings' controls ----

const eqSliders = () => $$('.eq input');

function bindBands() {
  eqSliders().forEach((slider, band) => {
    slider.oninput = () => {
      const eq = store.get().eq.slice();
      eq[band] = Number(slider.value);
      store.set({ eq: Object.freeze(eq) });
    };
  });
}

const flattenEq = () => store.set({ eq: Object.freeze(Array(BANDS).fill(0)) });

// Each control shows its setting as the store holds it; before is {} for all at once.
function showSettings(state, before) {
  if (state.volume !== before.volume) showSlider(volume, state.volume);
  if (state.muted !== before.muted) showMuted(state.muted);
  if (state.speed !== before.speed) showSpeed(state.speed);
  if (state.eq !== before.eq) eqSliders().forEach((slider, band) => showSlider(slider, state.eq[band]));
  if (state.crossfade !== before.crossfade) showCrossfade(state.crossfade);
  if (state.repeat !== before.repeat) showRepeat(state.repeat);
  if (state.shuffle !== before.shuffle) showShuffle(state.shuffle);
  if (state.levelling !== before.levelling) showLevelling(state.levelling);
}

// ---- Keys ----

// Fields where keys type or move the control itself.
function ownsKeys(element) {
  if (!element || !element.tagName) return false;
  if (element.isContentEditable || element.tagName === 'SELECT' || element.tagName === 'TEXTAREA') return true;
  const pressable = ['button', 'checkbox', 'radio', 'file', 'submit', 'reset', 'image', 'color'];
  return element.tagName === 'INPUT' && !pressable.includes(element.type);
}

// Elements that Space presses by themselves.
function ownsSpace(element) {
  return Boolean(element && element.closest && element.closest('button, a[href], input, summary, [tabindex]'));
}

const KEYS = {
  ' ': () => toggle(),
  ArrowLeft: () => seekTo(position() - SEEK_STEP),
  ArrowRight: () => seekTo(position() + SEEK_STEP),
  ArrowUp: () => setVolume(store.get().volume + VOLUME_STEP),
  ArrowDown: () => setVolume(store.get().volume - VOLUME_STEP),
  m: () => store.set({ muted: !store.get().muted }),
  n: () => step(1),
  p: () => step(-1),
};

function onKey(event) {
  if (!event.key || event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
  const target = event.target;
  const row = target && target.closest && target.closest('.playlist li');
  // The focused row: Q queues it, Shift+Enter plays it next.
  if (row && row === target && idOf(row) && (event.key === 'q' || event.key === 'Q' ||
    (event.key === 'Enter' && event.shiftKey))) {
    event.preventDefault();
    if (!event.repeat) (event.key === 'Enter' ? playNext : addToQueue)([idOf(row)]);
    return;
  }
  if (row && row === target && rowKey(event, row)) {
    event.preventDefault();
    return;
  }
  if (ownsKeys(target) || (event.key === ' ' && ownsSpace(target))) return;
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  const action = KEYS[key];
  if (!action) return;
  event.preventDefault();
  if (event.repeat && !key.startsWith('Arrow')) return; // a held key acts once, but arrows go on
  action();
}

// ---- Media Session: the system's media keys and its now-playing display ----

function nowPlaying(state) {
  const { source } = state;
  if (source && 'name' in source) return { title: source.name, artist: '', album: '' };
  const entry = entryById(source ? source.id : state.current);
  if (!entry) return { title: '', artist: '', album: '' };
  return { title: entry.title, artist: entry.artist, album: entry.album ?? '' };
}

let shownMetadata = '';
function showMetadata(state) {
  if (!('mediaSession' in navigator) || !window.MediaMetadata) return;
  const { title, artist, album } = nowPlaying(state);
  const key = [title, artist, album].join('\n');
  if (key === shownMetadata) return;
  shownMetadata = key;
  navigator.mediaSession.metadata = new MediaMetadata({ title, artist, album, artwork: currentArtwork });
}

let currentArtwork = [];
// Artwork for the now-playing display (cover.js); [] for none.
export function setArtwork(artwork) {
  currentArtwork = artwork;
  shownMetadata = '';
  showMetadata(store.get());
}

function showPositionState() {
  if (!store.get().playing || !duration() || !('mediaSession' in navigator) || !navigator.mediaSession.setPositionState) return;
  try {
    navigator.mediaSession.setPositionState({
      duration: duration(),
      playbackRate: sound().playbackRate,
      position: Math.min(position(), duration()),
    });
  } catch (e) {
    // a state the browser does not accept is left out
  }
}

function bindMediaSession() {
  if (!('mediaSession' in navigator)) return;
  const actions = {
    play: () => { if (!store.get().playing) toggle(); },
    pause: () => { if (store.get().playing) toggle(); },
    previoustrack: () => step(-1),
    nexttrack: () => step(1),
    seekbackward: (details) => seekTo(position() - (details.seekOffset || SEEK_STEP)),
    seekforward: (details) => seekTo(position() + (details.seekOffset || SEEK_STEP)),
    seekto: (details) => seekTo(details.seekTime),
  };
  for (const [name, action] of Object.entries(actions)) {
    try {
      navigator.mediaSession.setActionHandler(name, action);
    } catch (e) {
      // not offered here
    }
  }
}

export function bindSpeed() {
  const speed = $('#speed');
  speed.oninput = () => store.set({ speed: Number(speed.value) });
}

export function bindTransport() {
  seek = $('#seek');
  volume = $('#volume');
  $('#prev').setAttribute('aria-label', 'Previous');
  $('#next').setAttribute('aria-label', 'Next');

  seek.addEventListener('input', () => {
    scrubbing = true;
    seekTo(Number(seek.value));
  });
  seek.addEventListener('change', () => {
    scrubbing = false;
    showPosition();
  });
  for (const name of ['timeupdate', 'durationchange', 'loadedmetadata', 'emptied', 'seeked', 'loadstart']) {
    onSound(name, showPosition);
  }
  for (const name of ['timeupdate', 'play', 'ratechange', 'seeked', 'durationchange']) {
    onSound(name, showPositionState);
  }

  volume.addEventListener('input', () => setVolume(Number(volume.value)));
  $('#mute').addEventListener('click', () => store.set({ muted: !store.get().muted }));
  $('#repeat').addEventListener('click', () => {
    const { repeat } = store.get();
    store.set({ repeat: REPEAT_MODES[(REPEAT_MODES.indexOf(repeat) + 1) % REPEAT_MODES.length] });
  });
  $('#shuffle').addEventListener('click', () => store.set({ shuffle: !store.get().shuffle }));
  $('#eq-flat').addEventListener('click', flattenEq);
  bindSoundOptions();
  bindBands();
  showSettings(store.get(), {});
  store.subscribe((state, before) => {
    showSettings(state, before);
    showMetadata(state);
    if (state.resumeAt !== before.resumeAt) showPosition();
  });
  document.addEventListener('keydown', onKey);
  bindMediaSession();
  showPosition();
}
