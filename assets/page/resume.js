// Where the listener left off: the entry that sounded last and its position,
// kept as it plays, and brought back after a reload, paused: marked, its time
// shown, and one press of ▶ plays it from there. An entry comes back once it
// is listed again (a built-in track at once, a served one once the collection
// is listed, a remembered file once its folder is, an added file once it is
// added again), as long as nothing has started meanwhile. What plays is
// queue.js's and player.js's; this module keeps and restores the place.
import { store } from './store.js';
import { entryById } from './library/entries.js';
import { lastingKey, resumeWith } from './queue.js';
import { duration, onSound, position, sound } from './sound/source.js';
import { readResume, writeResume } from './storage.js';

const SAVE_EVERY_MS = 2000; // while it plays, the position is kept this often

// Kept once the source has loaded: before, its position reads 0 while a
// resumed start's place is still on its way (a reload then would lose it), and
// an entry that has not yet sounded does not replace the last one that did.
function save() {
  const { source } = store.get();
  const record = source && entryById(source.id);
  if (!record) return; // the file chooser's file, or nothing: the last entry stays kept
  const length = duration();
  if (!(length > 0)) return;
  writeResume({ key: lastingKey(record), position: sound().ended ? 0 : position(), duration: length });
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
