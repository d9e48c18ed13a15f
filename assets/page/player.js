// Playing: the one start for every kind of entry, the play button, the file
// chooser, the step buttons and automatic advance. What plays next, the mark
// and the shuffle round are queue.js's; this module carries its decisions out.
// A built-in track plays from its address with one remote attempt; an added
// file plays from an object address of the file itself, never the network; an
// entry this program serves, from its url. Added and served entries play
// through the gapless player, which is given the entry that follows while the
// current one plays, so that the two join without a gap (or fade across); a
// file too long to decode whole plays with the element. The addresses and the
// element's source are source.js's.
import { FALLBACK_HOST } from 'velloran:names';
import { $ } from './dom.js';
import { store } from './store.js';
import { audio, ensureGapless, gapless, wakeCtx, whenAwake, whenGapless } from './sound/graph.js';
import {
  addressOf, elementSource, gaplessSounds, keepAddresses, onSound, openGapless, reachStartPlace, sound, soundWith,
  startFrom, tellAdvance,
} from './sound/source.js';
import { entryById, fileOf, learnDuration, updateEntry } from './library/entries.js';
import { firstUp, loops, neighbours, onPlan, previous, take, upNext } from './queue.js';
import { gainOf, gainWhilePlaying, measure, startingGain, tapFor, waitsForMeasuring } from './sound/levelling.js';
import { sameAlbum } from './sound/loudness.js';
import { MAX_SECONDS } from './sound/gapless-player.js';

const RESTART_AFTER = 3; // seconds played after which ⏮ restarts the source instead

let starts = 0; // each start draws a number; a late file open checks it
let failuresInARow = 0;
// What sounds, as { id, file, url }: on the element (a file's or a served
// entry's; none for a built-in track), on the gapless player, and the entry
// prepared to follow on the gapless player ({ after, ... }: queue.js's
// upNext(1) for the marked entry, prepared again whenever that changes). Only
// their addresses are held (source.js's keepAddresses).
let onElement = null;
let onGapless = null;
let planned = null;

const CHOSEN = 'chosen'; // the address key of the file chooser's file

function holdAddresses() {
  keepAddresses([onElement?.id, onGapless?.id, planned?.id].filter(Boolean));
}

// An entry opened: a served entry's url as it is, else its file, whose object
// address is asked for (withAddress) only where it is held at once, so that no
// holdAddresses in between releases it.
function opened(entry) {
  // Whole, as the element gives its src back, so that the two compare.
  if (entry.url) return Promise.resolve({ id: entry.id, file: null, url: new URL(entry.url, document.baseURI).href });
  return fileOf(entry).then((file) => ({ id: entry.id, file, url: null }));
}

const withAddress = (what) => (what.url ? what : { ...what, url: addressOf(what.id, what.file) });

// The element plays what; an entry's file fails it as bad.
function playOnElement(opening) {
  const what = withAddress(opening);
  soundWith('element');
  onElement = what;
  audio.onerror = () => {
    if (onElement === what && audio.src === what.url && isSource(what.id)) failed(what.id);
  };
  elementSource(what.url);
  holdAddresses();
  playAudio();
}

// A start the browser refuses (no user action yet) leaves the player paused, so
// that one press plays; other failures of a start are not errors here. A context
// put to sleep runs again before the element starts; a pause meanwhile wins.
export function playAudio() {
  whenAwake(() => {
    if (store.get().playing) startAudio();
  });
}

function startAudio() {
  const pending = audio.play();
  if (pending) {
    pending.catch((error) => {
      if (error && error.name === 'NotAllowedError' && audio.paused && store.get().playing) {
        store.set({ playing: false });
      }
    });
  }
}

// Plays whichever one sounds.
function playSound() {
  if (!gaplessSounds()) return playAudio();
  const player = gapless;
  return whenAwake(() => {
    if (store.get().playing && sound() === player) player.play().catch(() => {});
  });
}

const fallbackAddress = (entry) => 'https://' + FALLBACK_HOST + '/' + entry.src.replace('../', '');

// Starts the entry of that id from its beginning (or from at seconds of
// length, as the last visit left it), whatever played before; next: because
// upNext(1) named it (⏭, the automatic advance).
export function start(id, { next = false, at = 0, length = 0 } = {}) {
  const entry = entryById(id);
  if (!entry) return;
  const ticket = ++starts;
  startFrom(at, length);
  if (at > 0) seekWhenLoaded(ticket, id);
  const reuse = planned && planned.id === id && planned.url ? planned : null;
  if (reuse) planned = null; // its address becomes the playing one
  forgetPlanned();
  take(id, { next });
  wakeCtx();
  delete audio.dataset.fb;
  if (entry.kind === 'track') {
    soundWith('element');
    onElement = null;
    // One remote attempt per start of an entry: the flag stops a second one.
    audio.onerror = () => {
      if (audio.dataset.fb) return;
      audio.dataset.fb = '1';
      elementSource(fallbackAddress(entry));
      playAudio();
    };
    // Set before the source, so it governs the request.
    if (location.protocol.startsWith('http')) audio.crossOrigin = 'anonymous';
    else audio.removeAttribute('crossorigin');
    elementSource(entry.src);
    holdAddresses();
    store.set({ source: { id }, playing: true });
    playAudio();
    return;
  }
  store.set({ source: { id }, playing: true });
  // A served entry known to be longer than the gapless player takes plays on
  // the element from its address, which answers ranges: nothing is fetched
  // whole first.
  if (entry.url && entry.duration > MAX_SECONDS) {
    emptyElement();
    opened(entry).then((what) => {
      if (ticket === starts && isSource(id)) playOnElement(what);
    });
    return;
  }
  const player = ensureGapless();
  if (player) {
    // Where its worklet cannot be loaded after all, this start goes to the element.
    player.ready.catch(() => {
      if (ticket === starts && isSource(id)) start(id);
    });
    if (reuse) return playGapless(entry, reuse);
    emptyElement();
    opened(entry).then((what) => {
      if (ticket === starts && isSource(id)) playGapless(entry, what);
    }, () => {
      if (ticket === starts) failed(id);
    });
    return;
  }
  // A folder's file is opened on demand; until then nothing plays, and a
  // start of anything else in between wins.
  emptyElement();
  opened(entry).then((what) => {
    if (ticket === starts && isSource(id)) playOnElement(what);
  }, () => {
    if (ticket === starts) failed(id);
  });
}

const isSource = (id) => store.get().source?.id === id;

// Once the start of ticket has loaded its source, it moves to its place.
function seekWhenLoaded(ticket, id) {
  const stop = onSound('loadedmetadata', () => {
    stop();
    if (ticket === starts && isSource(id)) reachStartPlace(playAudio);
  });
}

// The element stops and lets go of its source (while the gapless player sounds).
function emptyElement() {
  audio.onerror = null;
  onElement = null;
  elementSource(null);
  holdAddresses();
}

function playGapless(entry, opening) {
  const what = withAddress(opening);
  onGapless = what;
  emptyElement();
  const around = neighbours(entry.id);
  const tap = tapFor(entry); // levelling measures the file from the player's own decode
  openGapless(what.url, { tap, gain: gainOf(entry, ...around), gainReady: startingGain(entry, what.file, ...around),
    duration: entry.duration || undefined });
  playSound();
  relevel();
}

// An entry the gapless player will not hold plays with the element, as before.
function gaplessFailed() {
  const id = store.get().source?.id;
  if (!gaplessSounds() || !id) return;
  if (gapless.error && gapless.error.tooLong && onGapless?.id === id) {
    const what = onGapless;
    onGapless = null;
    forgetPlanned();
    playOnElement(what);
  } else failed(id);
}

// The entry that plays next (queue.js's upNext), handed to the gapless player
// while the marked one sounds there. Not while a start is on its way (the
// source is not yet the marked entry), nor when the source repeats.
function prepareNext() {
  const { source, current } = store.get();
  if (!gaplessSounds() || !current || source?.id !== current || loops()) return;
  const id = upNext(1)[0] ?? null;
  if (planned && planned.after === current && planned.id === id) return;
  forgetPlanned();
  const plan = (planned = { after: current, id, file: null, url: null });
  const entry = entryById(id);
  if (!entry || entry.kind === 'track' || entry.bad) return;
  opened(entry).then((opening) => {
    if (planned !== plan) return;
    const { file, url } = withAddress(opening);
    plan.file = file;
    plan.url = url;
    holdAddresses();
    const gain = gainOf(entry, ...neighbours(entry.id));
    // One album's tracks in order join gaplessly, the crossfade only between albums.
    const joined = !store.get().shuffle && sameAlbum(entryById(current), entry);
    gapless.setNext(plan.url, { gain, duration: entry.duration || undefined, joined, tap: tapFor(entry) }).catch(() => {});
    relevel();
  }, () => {});
}

// The prepared entry is dropped, its address released and the gapless player told.
function forgetPlanned() {
  if (!planned) return;
  planned = null;
  holdAddresses();
  if (gapless) gapless.setNext(null);
}

// What comes next may have changed: the prepared entry goes unless it is still
// the one, and the next is prepared while playing.
function replan() {
  const { current } = store.get();
  if (planned && (planned.after !== current || planned.id !== (upNext(1)[0] ?? null) || loops())) forgetPlanned();
  if (gaplessSounds() && store.get().playing) prepareNext();
}

// The prepared entry took over by itself: it becomes the marked and playing
// one without a restart, and the one after it is prepared.
function advanced() {
  const plan = planned;
  if (!plan || !plan.url || gapless.src !== plan.url) return;
  planned = null;
  onGapless = { id: plan.id, file: plan.file, url: plan.url };
  holdAddresses();
  failuresInARow = 0;
  take(plan.id, { next: true });
  store.set({ source: { id: plan.id }, playing: true });
  tellAdvance(); // its 'playing' prepares the one after
  relevel();
}

// The gains of the current and the prepared entry, again: after their tags
// are read, their loudness measured, or levelling switched. The current one
// moves on a short ramp, the prepared one from its first sample.
function relevel(settingChanged = false) {
  if (!gaplessSounds()) return;
  const current = entryById(store.get().source?.id);
  if (current) {
    const around = neighbours(current.id);
    const gain = gainWhilePlaying(gapless.gain, gainOf(current, ...around), settingChanged);
    if (Math.abs(gain - gapless.gain) > 1e-6) gapless.gain = gain;
    const file = onGapless?.id === current.id ? onGapless.file : null;
    if (waitsForMeasuring(current, ...around) && file) measure(current, file, ...around).then((known) => known && relevel());
  }
  const next = planned && planned.url && entryById(planned.id);
  if (next) {
    const around = neighbours(next.id);
    const gain = gainOf(next, ...around);
    if (Math.abs(gain - gapless.nextGain) > 1e-6) gapless.nextGain = gain;
    if (waitsForMeasuring(next, ...around) && planned.file) measure(next, planned.file, ...around).then((known) => known && relevel());
  }
}

// A file the browser cannot play is marked and skipped; when every entry in a
// row failed, the next one is not tried, so a list of bad files cannot loop.
function failed(id) {
  startFrom(0);
  updateEntry(id, { bad: true });
  failuresInARow++;
  if (failuresInARow < store.get().entries.length) advance();
}

export function toggle() {
  wakeCtx();
  const playing = !store.get().playing;
  store.set({ playing });
  if (!playing) sound().pause();
  else if (sound().src) playSound(); // an ended source starts again from its beginning
  else {
    const { resumeAt } = store.get();
    const first = firstUp();
    const place = resumeAt?.id === first ? { at: resumeAt.position, length: resumeAt.duration } : {};
    if (first !== null) start(first, place);
    else store.set({ playing: false }); // nothing to play: the six put away, nothing added
  }
}

// The file chooser's file: it replaces the source but not the mark, and the
// play button's click decides whether it plays.
export function loadChosenFile(file) {
  if (!file) return;
  starts++;
  startFrom(0);
  forgetPlanned();
  soundWith('element');
  onGapless = null;
  onElement = { id: CHOSEN, file, url: addressOf(CHOSEN, file) };
  elementSource(onElement.url);
  holdAddresses();
  store.set({ source: { name: file.name } });
  audio.onerror = null; // a local file that fails is replaced by nothing
  $('#play').click();
}

// ⏭ (delta 1) and ⏮ (delta -1) start entries as a click would; ⏮ restarts
// the source instead once it has played a while.
export function step(delta) {
  const playing = sound();
  if (delta < 0 && playing.src && playing.currentTime > RESTART_AFTER) {
    playing.currentTime = 0;
    if (!store.get().playing) toggle();
    return;
  }
  if (delta < 0) {
    const id = previous();
    if (id !== null) start(id);
    return;
  }
  const id = upNext(1)[0];
  if (id !== undefined) start(id, { next: true });
}

// The next entry of the play order starts; at its end the player stops, showing
// "▶", and one press plays the last source again from its beginning.
export function advance() {
  const id = upNext(1)[0];
  if (id !== undefined) start(id, { next: true });
  else store.set({ playing: false });
}

// A source that ends goes on with the play order; one that repeats does not
// end, but should it, it plays again.
function ended() {
  if (loops()) playSound();
  else advance();
}

// Stops and empties the element, as when what it played has gone.
export function stop() {
  starts++;
  startFrom(0);
  forgetPlanned();
  soundWith('element');
  onGapless = null;
  emptyElement();
  store.set({ playing: false, source: null });
}

export function bindPlayer() {
  $('#play').onclick = toggle;
  $('#prev').onclick = () => step(-1);
  $('#next').onclick = () => step(1);
  $('#file').onchange = (event) => loadChosenFile(event.target.files && event.target.files[0]);
  onSound('ended', ended);
  onSound('playing', () => {
    failuresInARow = 0;
    prepareNext();
  });
  onSound('loadedmetadata', () => {
    const { source } = store.get();
    if (source && source.id) learnDuration(source.id, sound().duration);
  });
  onSound('error', () => {
    if (gaplessSounds()) gaplessFailed();
  });
  whenGapless((player) => {
    player.addEventListener('advance', advanced);
    player.crossfade = store.get().crossfade;
  });
  onPlan(replan);
  store.subscribe((state, before) => {
    if (gapless && state.crossfade !== before.crossfade) gapless.crossfade = state.crossfade;
    if (state.entries !== before.entries || state.levelling !== before.levelling) relevel(state.levelling !== before.levelling);
  });
}
