// Playing: the one start for every kind of entry, the play button, the file
// chooser, the step buttons and automatic advance. What plays next, the mark
// and the shuffle round are queue.js's; this module carries its decisions out.
// A built-in track plays from its address with one remote attempt; an added
// file plays from an object address of the file itself, never the network; a
// served entry from the bytes fetched from its address (entries.js's fileOf).
// Added files and served entries play through the gapless player, which is given the entry that
// follows while the current one plays, so that the two join without a gap (or
// fade across); a file too long to decode whole plays with the element.
import { FALLBACK_HOST } from 'velloran:names';
import { $ } from './dom.js';
import { store } from './store.js';
import { audio, ensureGapless, gapless, wakeCtx, whenAwake, whenGapless } from './sound/graph.js';
import { gaplessSounds, onSound, openGapless, sound, soundWith, tellAdvance } from './sound/source.js';
import { entryById, fileOf, learnDuration, updateEntry } from './library/entries.js';
import { firstUp, loops, neighbours, onPlan, previous, take, upNext } from './queue.js';
import { gainOf, measure, wantsMeasuring } from './sound/levelling.js';

const RESTART_AFTER = 3; // seconds played after which ⏮ restarts the source instead

let sourceUrl = null; // the object address the element plays, released when replaced
let starts = 0; // each start draws a number; a late file open checks it
let failuresInARow = 0;
// What the gapless player holds: the current entry's file and object address,
// and the entry prepared to follow it ({ after, id, file, url }): queue.js's
// upNext(1) for the marked entry, prepared again whenever that changes.
let playingFile = null;
let playingUrl = null;
let planned = null;

function releaseUrl(keep) {
  if (sourceUrl && sourceUrl !== keep) URL.revokeObjectURL(sourceUrl);
  if (sourceUrl !== keep) sourceUrl = null;
}

function playFrom(file) {
  const previous = sourceUrl;
  sourceUrl = URL.createObjectURL(file);
  audio.src = sourceUrl;
  if (previous) URL.revokeObjectURL(previous);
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

// Starts the entry of that id from its beginning, whatever played before;
// next: because upNext(1) named it (⏭, the automatic advance).
export function start(id, { next = false } = {}) {
  const entry = entryById(id);
  if (!entry) return;
  const ticket = ++starts;
  const reuse = planned && planned.id === id && planned.url ? planned : null;
  if (reuse) planned = null; // its address becomes the playing one
  forgetPlanned();
  take(id, { next });
  wakeCtx();
  delete audio.dataset.fb;
  if (entry.kind === 'track') {
    soundWith('element');
    // One remote attempt per start of an entry: the flag stops a second one.
    audio.onerror = () => {
      if (audio.dataset.fb) return;
      audio.dataset.fb = '1';
      audio.src = fallbackAddress(entry);
      playAudio();
    };
    // Set before the source, so it governs the request.
    if (location.protocol.startsWith('http')) audio.crossOrigin = 'anonymous';
    else audio.removeAttribute('crossorigin');
    audio.src = entry.src;
    releaseUrl();
    store.set({ source: { id }, playing: true });
    playAudio();
    return;
  }
  audio.onerror = () => {
    if (sourceUrl && audio.src === sourceUrl && isSource(id)) failed(id);
  };
  store.set({ source: { id }, playing: true });
  const player = ensureGapless();
  if (player) {
    // Where its worklet cannot be loaded after all, this start goes to the element.
    player.ready.catch(() => {
      if (ticket === starts && isSource(id)) start(id);
    });
    if (reuse) return playGapless(entry, reuse.file, reuse.url);
    emptyElement();
    fileOf(entry).then((file) => {
      if (ticket === starts && isSource(id)) playGapless(entry, file, URL.createObjectURL(file));
    }, () => {
      if (ticket === starts) failed(id);
    });
    return;
  }
  soundWith('element');
  if (entry.file) {
    playFrom(entry.file);
    playAudio();
    return;
  }
  // A folder's file is opened on demand; until then nothing plays, and a
  // start of anything else in between wins.
  audio.pause();
  audio.removeAttribute('src');
  releaseUrl();
  fileOf(entry).then((file) => {
    if (ticket !== starts || !isSource(id)) return;
    playFrom(file);
    playAudio();
  }, () => {
    if (ticket === starts) failed(id);
  });
}

const isSource = (id) => store.get().source?.id === id;

// The element stops and lets go of its source while the gapless player sounds.
function emptyElement() {
  audio.onerror = null;
  audio.pause();
  if (audio.hasAttribute('src')) {
    audio.removeAttribute('src');
    audio.load();
  }
  releaseUrl();
}

function releasePlaying(keep) {
  if (playingUrl && playingUrl !== keep) URL.revokeObjectURL(playingUrl);
  playingUrl = keep ?? null;
}

function playGapless(entry, file, url) {
  emptyElement();
  releasePlaying(url);
  playingFile = file;
  openGapless(url, { gain: gainOf(entry, ...neighbours(entry.id)), duration: entry.duration || undefined });
  playSound();
  relevel();
}

// A file the gapless player will not hold plays with the element, as before.
function playWithElement(id) {
  const file = playingFile;
  soundWith('element');
  forgetPlanned();
  audio.onerror = () => {
    if (sourceUrl && audio.src === sourceUrl && isSource(id)) failed(id);
  };
  playFrom(file);
  playAudio();
}

function gaplessFailed() {
  const id = store.get().source?.id;
  if (!gaplessSounds() || !id) return;
  if (gapless.error && gapless.error.tooLong && playingFile) playWithElement(id);
  else failed(id);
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
  fileOf(entry).then((file) => {
    if (planned !== plan) return;
    plan.file = file;
    plan.url = URL.createObjectURL(file);
    const gain = gainOf(entry, ...neighbours(entry.id));
    gapless.setNext(plan.url, { gain, duration: entry.duration || undefined }).catch(() => {});
    relevel();
  }, () => {});
}

// The prepared entry is dropped, its address released and the gapless player told.
function forgetPlanned() {
  if (!planned) return;
  if (planned.url && planned.url !== playingUrl) URL.revokeObjectURL(planned.url);
  planned = null;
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
  releasePlaying(plan.url);
  playingFile = plan.file;
  failuresInARow = 0;
  take(plan.id, { next: true });
  store.set({ source: { id: plan.id }, playing: true });
  tellAdvance(); // its 'playing' prepares the one after
  relevel();
}

// The gains of the current and the prepared entry, again: after their tags
// are read, their loudness measured, or levelling switched. The current one
// moves on a short ramp, the prepared one from its first sample.
function relevel() {
  if (!gaplessSounds()) return;
  const current = entryById(store.get().source?.id);
  if (current) {
    const gain = gainOf(current, ...neighbours(current.id));
    if (Math.abs(gain - gapless.gain) > 1e-6) gapless.gain = gain;
    if (wantsMeasuring(current) && playingFile) measure(current, playingFile).then((known) => known && relevel());
  }
  const next = planned && planned.url && entryById(planned.id);
  if (next) {
    const gain = gainOf(next, ...neighbours(next.id));
    if (Math.abs(gain - gapless.nextGain) > 1e-6) gapless.nextGain = gain;
    if (wantsMeasuring(next)) measure(next, planned.file).then((known) => known && relevel());
  }
}

// A file the browser cannot play is marked and skipped; when every entry in a
// row failed, the next one is not tried, so a list of bad files cannot loop.
function failed(id) {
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
    const first = firstUp();
    if (first !== null) start(first);
    else store.set({ playing: false }); // nothing to play: the six put away, nothing added
  }
}

// The file chooser's file: it replaces the source but not the mark, and the
// play button's click decides whether it plays.
export function loadChosenFile(file) {
  if (!file) return;
  starts++;
  forgetPlanned();
  soundWith('element');
  playFrom(file);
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
  forgetPlanned();
  soundWith('element');
  releasePlaying();
  playingFile = null;
  audio.onerror = null;
  audio.pause();
  audio.removeAttribute('src');
  audio.load();
  releaseUrl();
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
    if (state.entries !== before.entries || state.levelling !== before.levelling) relevel();
  });
}
