// The transport around the play button: position and time, volume and mute,
// the repeat and shuffle buttons, the speed, the keys (KEYS), the flat
// equalizer, levelling and the crossfade, remembered settings and the system's
// media controls. Position and time follow whichever source sounds (source.js);
// volume, mute and speed are set on the element, and the gapless player follows.
import { $, $$ } from '../dom.js';
import { store } from '../store.js';
import { audio } from '../sound/graph.js';
import { gaplessSounds, onSound, sound } from '../sound/source.js';
import { clock } from '../clock.js';
import { entryById } from '../library/entries.js';
import { readSettings, writeSettings } from '../storage.js';
import { describeSlider, positionText } from './value-texts.js';
import { playAudio, step, toggle } from '../player.js';
import { addToQueue, playNext } from '../queue.js';
import { idOf, rowKey } from './rows.js';

const REPEAT_MODES = ['off', 'all', 'one'];
const SEEK_STEP = 5; // seconds, for the arrow keys and the media keys without an offset
const VOLUME_STEP = 5; // percent
let seek = null;
let volume = null;
let scrubbing = false; // while the position slider is dragged, playback does not move it
let restoring = false; // the restore's own slider events write nothing back
let copying = null; // the seek waiting for an in-memory copy of the source: { address, seconds }
let copyUrl = null; // the address of that copy while it plays
let copyLength = 0; // the source's duration, known before the copy has loaded its own

function duration() {
  const playing = sound();
  if (isFinite(playing.duration) && playing.duration > 0) return playing.duration;
  return playing === audio && copyUrl && audio.src === copyUrl ? copyLength : 0;
}

// ---- Position and time ----

// Where playback is, or is about to be once a pending seek lands.
function position() {
  if (gaplessSounds()) return sound().currentTime || 0;
  return copying && copying.address === audio.src ? copying.seconds : audio.currentTime || 0;
}

function showPosition() {
  seek.max = String(duration());
  if (!scrubbing) seek.value = String(position());
  $('#time').textContent = clock(position()) + ' / ' + clock(duration());
  seek.setAttribute('aria-valuetext', positionText(position(), duration()));
}

function seekable(seconds) {
  if (audio.src === copyUrl) return true;
  for (let i = 0; i < audio.seekable.length; i++) {
    if (audio.seekable.start(i) <= seconds && seconds <= audio.seekable.end(i)) return true;
  }
  return seconds === 0;
}

function seekTo(seconds) {
  if (!sound().src || !duration() || !isFinite(seconds)) return;
  seconds = Math.min(Math.max(seconds, 0), duration());
  if (gaplessSounds()) sound().currentTime = seconds; // decoded: any position at once
  else if (copying && copying.address === audio.src) copying.seconds = seconds;
  else if (seekable(seconds)) audio.currentTime = seconds;
  else seekInCopy(seconds);
  showPosition();
}

// The server sends whole files only, and Chromium cannot seek in a track sent
// that way, even once all of it has arrived. There the same bytes (usually from
// the browser's cache) become an in-memory copy, which can seek, and play on
// from the chosen position once it has loaded. Seeks made while the copy is on
// its way move its target; a source started meanwhile cancels it.
function seekInCopy(seconds) {
  const address = audio.src;
  const job = (copying = { address, seconds });
  fetch(address).then((response) => {
    if (!response.ok) throw new Error('no copy');
    return response.blob();
  }).then((blob) => {
    if (copying !== job || audio.src !== address) return;
    const resume = !audio.paused;
    const previous = copyUrl;
    copyLength = duration();
    copyUrl = job.address = URL.createObjectURL(blob);
    audio.src = copyUrl;
    if (previous) URL.revokeObjectURL(previous);
    // Positioned only once loaded: a position set before would carry over to
    // the next source, should one start first.
    audio.addEventListener('loadedmetadata', () => {
      if (copying !== job || audio.src !== job.address) return;
      copying = null;
      audio.currentTime = job.seconds;
      if (resume) playAudio();
    }, { once: true });
  }).catch(() => {
    if (copying === job) copying = null;
  });
}

// A copy is released once another source replaces it.
function releaseCopy() {
  if (copying && copying.address !== audio.src) copying = null;
  if (!copyUrl || audio.src === copyUrl) return;
  URL.revokeObjectURL(copyUrl);
  copyUrl = null;
}

// ---- Volume and mute ----

function setVolume(percent) {
  const value = Math.min(Math.max(Math.round(percent), 0), Number(volume.max));
  volume.value = String(value);
  describeSlider(volume); // the keys set it without an input event
  audio.volume = value / Number(volume.max);
  if (audio.muted) setMuted(false); // a listener who sets a volume wants to hear it
  saveSettings();
}

function setMuted(muted) {
  audio.muted = muted;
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

const repeatMode = (mode) => (REPEAT_MODES.includes(mode) ? mode : 'off');

// Both rates, so the chosen speed also holds for every later source.
function setSpeed(slider) {
  const rate = Number(slider.value);
  audio.defaultPlaybackRate = rate;
  audio.playbackRate = rate;
  $('#speedVal').textContent = rate.toFixed(2) + '×';
}

// ---- Levelling and crossfade ----

function showLevelling(on) {
  $('#levelling').setAttribute('aria-pressed', String(on));
}

function setCrossfade(slider) {
  const seconds = Number(slider.value);
  $('#crossfadeVal').textContent = seconds + ' s';
  store.set({ crossfade: seconds });
}

// Under the equalizer, made here as the library's controls are made by
// library.js: a Levelling toggle and the crossfade's slider with its value.
function addSoundOptions() {
  const box = document.createElement('div');
  box.className = 'sound-options';
  box.innerHTML = '<button class="btn" id="levelling" aria-pressed="true" ' +
    'title="Play every added track at one loudness">Levelling</button>' +
    '<label>Crossfade <input type="range" id="crossfade" min="0" max="12" step="1" value="0" ' +
    'aria-valuetext="0 s"> <b id="crossfadeVal">0 s</b></label>';
  $('#eq-flat').insertAdjacentElement('afterend', box);
}

function bindSoundOptions() {
  addSoundOptions();
  $('#levelling').addEventListener('click', () => {
    store.set({ levelling: !store.get().levelling });
    saveSettings();
  });
  const crossfade = $('#crossfade');
  crossfade.addEventListener('input', () => {
    setCrossfade(crossfade);
    saveSettings();
  });
}

// ---- Remembered settings ----

const eqSliders = () => $$('.eq input');

function saveSettings() {
  if (restoring) return;
  const { shuffle, repeat, levelling, crossfade } = store.get();
  writeSettings({
    volume: Number(volume.value),
    eq: eqSliders().map((slider) => Number(slider.value)),
    speed: Number($('#speed').value),
    shuffle,
    repeat,
    levelling,
    crossfade,
  });
}

// A slider takes a stored number (clamped by the slider itself) and tells its
// handlers, as a drag would; anything else leaves it at its default.
function restoreSlider(slider, value) {
  if (typeof value !== 'number' || !isFinite(value)) return;
  slider.value = String(value);
  slider.dispatchEvent(new Event('input'));
}

function restoreSettings() {
  const settings = readSettings();
  restoring = true;
  // A reload starts from the markup's values: Firefox would put every slider back
  // where it was, out of step with its label and the sound.
  $$('input[type=range]').forEach((slider) => {
    slider.value = slider.defaultValue;
  });
  restoreSlider(volume, settings.volume);
  audio.volume = Number(volume.value) / Number(volume.max);
  if (Array.isArray(settings.eq)) eqSliders().forEach((slider, i) => restoreSlider(slider, settings.eq[i]));
  restoreSlider($('#speed'), settings.speed);
  restoreSlider($('#crossfade'), settings.crossfade);
  store.set({ shuffle: settings.shuffle === true, repeat: repeatMode(settings.repeat), levelling: settings.levelling !== false });
  restoring = false;
}

function flattenEq() {
  eqSliders().forEach((slider) => {
    slider.value = '0';
    slider.dispatchEvent(new Event('input'));
  });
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
  ArrowUp: () => setVolume(Number(volume.value) + VOLUME_STEP),
  ArrowDown: () => setVolume(Number(volume.value) - VOLUME_STEP),
  m: () => setMuted(!audio.muted),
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
  speed.oninput = () => setSpeed(speed);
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
  audio.addEventListener('loadstart', releaseCopy);

  volume.addEventListener('input', () => setVolume(Number(volume.value)));
  $('#mute').addEventListener('click', () => setMuted(!audio.muted));
  $('#repeat').addEventListener('click', () => {
    const { repeat } = store.get();
    store.set({ repeat: REPEAT_MODES[(REPEAT_MODES.indexOf(repeat) + 1) % REPEAT_MODES.length] });
    saveSettings();
  });
  $('#shuffle').addEventListener('click', () => {
    store.set({ shuffle: !store.get().shuffle });
    saveSettings();
  });
  store.subscribe((state, before) => {
    if (state.repeat !== before.repeat) showRepeat(state.repeat);
    if (state.shuffle !== before.shuffle) showShuffle(state.shuffle);
    if (state.levelling !== before.levelling) showLevelling(state.levelling);
    showMetadata(state);
  });
  $('#eq-flat').addEventListener('click', flattenEq);
  bindSoundOptions();
  eqSliders().concat($('#speed')).forEach((slider) => slider.addEventListener('input', saveSettings));
  restoreSettings();
  document.addEventListener('keydown', onKey);
  bindMediaSession();
  showPosition();
}
