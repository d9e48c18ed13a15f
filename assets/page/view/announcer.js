// The page's polite live region (#announcer, made here, in the first panel):
// what a screen reader says without the listener going there. "Playing TITLE"
// once when a new source starts to play, and "Cannot be played: TITLE" when an
// added entry is struck out or the file chooser's file fails. Titles come from
// the store's records, never from the page's text.
import { $ } from '../dom.js';
import { store } from '../store.js';
import { onSound } from '../sound/source.js';
import { entryById } from '../library/entries.js';

const NAMED_AT_MOST = 3; // struck out at once beyond this, the rest are counted

let region = null;
let pending = null; // the source that loaded and has not yet been announced as playing
let announced = null; // the source last announced as playing
const struckOut = new Set(); // ids of the entries already announced as unplayable

function announce(text) {
  region.textContent = text;
}

// What the listener knows an entry by: "Title — Artist", or the title alone.
const entryTitle = (entry) => (entry.artist ? entry.title + ' — ' + entry.artist : entry.title);

// A source: its entry's title, or the chosen file's name.
function titleOf(source) {
  if ('name' in source) return source.name;
  const entry = entryById(source.id);
  return entry ? entryTitle(entry) : '';
}

// A load marks the store's source new, unless it is the one already announced:
// the in-memory copy a seek may load (transport.js) is the same source.
function loaded() {
  const { source } = store.get();
  pending = source && source !== announced ? source : null;
}

// Once for each new source: a resume, a restart and repeat one load nothing.
function startedPlaying() {
  const { source } = store.get();
  if (!pending || source !== pending) return;
  pending = null;
  announced = source;
  announce('Playing ' + titleOf(source));
}

// A chosen file that fails is replaced by nothing; an entry that fails is
// struck out, which the store tells.
function failedToPlay() {
  const { source } = store.get();
  if (source && 'name' in source) announce('Cannot be played: ' + source.name);
}

function sayStruckOut(state, before) {
  if (state.entries === before.entries) return;
  const titles = [];
  for (const record of state.entries) {
    if (!record.bad || struckOut.has(record.id)) continue;
    struckOut.add(record.id);
    titles.push(entryTitle(record));
  }
  if (!titles.length) return;
  const named = titles.slice(0, NAMED_AT_MOST).join(', ');
  const rest = titles.length - NAMED_AT_MOST;
  announce('Cannot be played: ' + named + (rest > 0 ? ' and ' + rest + ' more' : ''));
}

export function bindAnnouncer() {
  region = $('#announcer');
  // Of whichever source sounds: the element, or the gapless player for added files.
  onSound('loadstart', loaded);
  onSound('playing', startedPlaying);
  onSound('error', failedToPlay);
  store.subscribe(sayStruckOut);
}
