// What the page shows of the source: the play button's glyph and name, and the
// title under "Now playing" (#track). Both are drawn from the store. Titles
// from tags stand in their own bidirectional isolates, so that a title's
// direction marks cannot reorder what follows it.
import { $ } from '../dom.js';
import { store } from '../store.js';
import { entryById } from '../library/entries.js';

// "Title — Artist" of a record, each part isolated, into element.
export function writeTitle(element, title, artist) {
  const parts = [isolated(title)];
  if (artist) parts.push(' — ', isolated(artist));
  element.replaceChildren(...parts);
}

function isolated(text) {
  const bdi = document.createElement('bdi');
  bdi.textContent = text;
  return bdi;
}

// What the title reads, from the source (or, with none, the marked entry).
function showTitle(state) {
  const track = $('#track');
  const { source } = state;
  if (source && 'name' in source) return writeTitle(track, source.name, '');
  const entry = entryById(source ? source.id : state.current);
  if (!entry) {
    track.textContent = ''; // nothing marked: the six put away, nothing added
    return;
  }
  // A track's title is the page's own text; only what tags gave is isolated.
  if (entry.kind === 'track') track.textContent = source ? entry.fileName + ' — ' + entry.title : entry.title;
  else writeTitle(track, entry.title, entry.artist);
}

function showPlaying(playing) {
  const button = $('#play');
  button.textContent = playing ? '⏸' : '▶';
  button.setAttribute('aria-label', playing ? 'Pause' : 'Play');
  if ('mediaSession' in navigator) navigator.mediaSession.playbackState = playing ? 'playing' : 'paused';
}

export function bindNowPlaying() {
  showPlaying(store.get().playing);
  showTitle(store.get());
  let shown = entryById(store.get().current); // the record or source the title was drawn from
  store.subscribe((state, before) => {
    if (state.playing !== before.playing) showPlaying(state.playing);
    const id = state.source ? state.source.id : state.current;
    const drawnFrom = state.source && 'name' in state.source ? state.source : entryById(id);
    if (state.source !== before.source || drawnFrom !== shown) {
      shown = drawnFrom;
      showTitle(state);
    }
  });
}
