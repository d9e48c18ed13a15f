// Playing: the one start for every kind of entry, the play button, the file
// chooser, the step buttons, automatic advance and the play order's round.
// A built-in track plays from its address with one remote attempt; an added
// file plays from an object address of the file itself, never the network.
import { FALLBACK_HOST } from 'velloran:names';
import { $ } from './dom.js';
import { store } from './store.js';
import { audio, wakeCtx, whenAwake } from './graph.js';
import { entryById, fileOf, ids, learnDuration, updateEntry } from './entries.js';
import { EMPTY_ROUND, firstInOrder, nextInOrder, previousInOrder } from './play-order.js';

const RESTART_AFTER = 3; // seconds played after which ⏮ restarts the source instead

let round = EMPTY_ROUND;
let sourceUrl = null; // the object address the element plays, released when replaced
let starts = 0; // each start draws a number; a late file open checks it
let failuresInARow = 0;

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

const fallbackAddress = (entry) => 'https://' + FALLBACK_HOST + '/' + entry.src.replace('../', '');

// Starts the entry of that id from its beginning, whatever played before.
export function start(id) {
  const entry = entryById(id);
  if (!entry) return;
  const ticket = ++starts;
  store.set({ current: id });
  wakeCtx();
  delete audio.dataset.fb;
  if (entry.kind === 'track') {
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
    audio.loop = false;
    releaseUrl();
    store.set({ source: { id }, playing: true });
    playAudio();
    return;
  }
  audio.onerror = () => {
    if (sourceUrl && audio.src === sourceUrl && isSource(id)) failed(id);
  };
  audio.loop = false;
  store.set({ source: { id }, playing: true });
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
  if (!playing) audio.pause();
  else if (audio.src) playAudio(); // an ended source starts again from its beginning
  else {
    const first = firstInOrder(ids(), { shuffle: store.get().shuffle, round });
    round = first.round;
    if (first.id !== null) start(first.id);
    else store.set({ playing: false }); // nothing to play: the six put away, nothing added
  }
}

// The file chooser's file: it replaces the source but not the mark, and the
// play button's click decides whether it plays.
export function loadChosenFile(file) {
  if (!file) return;
  starts++;
  playFrom(file);
  store.set({ source: { name: file.name } });
  audio.onerror = null; // a local file that fails is replaced by nothing
  $('#play').click();
}

function order() {
  const { repeat, shuffle, current } = store.get();
  return { list: ids(), current, options: { repeat, shuffle, round } };
}

// ⏭ (delta 1) and ⏮ (delta -1) start entries as a click would; ⏮ restarts
// the source instead once it has played a while.
export function step(delta) {
  if (delta < 0 && audio.src && audio.currentTime > RESTART_AFTER) {
    audio.currentTime = 0;
    if (!store.get().playing) toggle();
    return;
  }
  const { list, current, options } = order();
  const found = delta < 0 ? previousInOrder(list, current, options) : nextInOrder(list, current, options);
  round = found.round;
  if (found.id !== null) start(found.id);
}

// The next entry of the play order starts; at its end the player stops, showing
// "▶", and one press plays the last source again from its beginning.
export function advance() {
  const { list, current, options } = order();
  const found = nextInOrder(list, current, options);
  round = found.round;
  if (found.id !== null) start(found.id);
  else store.set({ playing: false });
}

// A source that ends: repeat one plays it again, else the play order goes on.
function ended() {
  if (store.get().repeat === 'one') playAudio();
  else advance();
}

// Stops and empties the element, as when what it played has gone.
export function stop() {
  starts++;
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
  audio.addEventListener('ended', ended);
  audio.addEventListener('playing', () => {
    failuresInARow = 0;
  });
  audio.addEventListener('loadedmetadata', () => {
    const { source } = store.get();
    if (source && source.id) learnDuration(source.id, audio.duration);
  });
  // A new round begins with whatever plays when shuffle is switched.
  store.subscribe((state, before) => {
    if (state.shuffle !== before.shuffle) round = EMPTY_ROUND;
  });
}
