// Where the listener left off: the entry that sounded last and its position,
// kept as it plays, and brought back after a reload, paused: marked, its time
// shown, and one press of ▶ plays it from there. An entry comes back once it
// is listed again (a built-in track at once, a remembered file once its
// folder is listed), as long as nothing has started meanwhile. What plays is
// queue.js's and player.js's; this module keeps and restores the place.
import { store } from './store.js';
import { entryById } from './library/entries.js';
import { lastingKey, resumeWith } from './queue.js';
import { duration, onSound, position, sound } from './sound/source.js';
import { readResume, writeResume } from './storage.js';

const SAVE_EVERY_MS = 2000; // while it plays, the position is kept this often

function save() {
  const { source } = store.get();
  const record = source && entryById(source.id);
  if (!record) return; // the file chooser's file, or nothing: the last entry stays kept
  writeResume({ key: lastingKey(record), position: sound().ended ? 0 : position(), duration: duration() });
}

export function bindResume() {
  let waiting = readResume();
  const restore = () => {
    const { entries, source } = store.get();
    if (!waiting || source) {
      waiting = null;
      return;
    }
    const record = entries.find((entry) => !entry.missing && lastingKey(entry) === waiting.key);
    if (!record) return;
    const { position: at, duration: length } = waiting;
    waiting = null;
    resumeWith(record.id, at, length);
  };
  restore();
  store.subscribe((state, before) => {
    if (waiting && (state.entries !== before.entries || state.source !== before.source)) restore();
  });
  let saved = 0;
  onSound('timeupdate', () => {
    if (Date.now() - saved < SAVE_EVERY_MS) return;
    saved = Date.now();
    save();
  });
  for (const type of ['pause', 'seeked', 'ended', 'loadedmetadata']) onSound(type, save);
  window.addEventListener('pagehide', save);
}
