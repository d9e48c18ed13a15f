// The one store of what several modules share: the playlist's entries, the
// marked one, what the audio element holds, the transport flag and the modes.
// Views subscribe and redraw from it; nobody reads state back from the page.
//
// State (replaced, never changed in place, so a view can compare by identity):
//   entries  the playlist's records in order (entries.js describes them)
//   current  the id of the marked entry (class "on"), or null; written by
//            queue.js alone
//   queue    ids that play before the rest of the play order, in order (queue.js)
//   resumeAt { id, position, duration } of the marked entry brought back from
//            the last visit until it starts, or null (queue.js)
//   source   what the audio element holds: null, { id } for an entry, or
//            { name } for a file from the file chooser
//   playing  the transport flag: the page's own view of whether it plays
//   filter   the filter's words, lower case
//   and the listener's settings (settings.js): volume, muted, eq, speed,
//   shuffle, repeat, levelling, crossfade (seconds over which one added entry
//   fades into the next; 0 is gapless) and builtinHidden (the six built-in
//   tracks hidden and out of the play order)
import { SETTINGS } from './settings.js';

export function createStore(initial) {
  let state = Object.freeze({ ...initial });
  let shown = state; // the state the listeners last heard of
  let telling = false;
  const listeners = new Set();
  return {
    get: () => state,
    // Listeners hear of a change at once, in the order they subscribed, with
    // the new state and the one before. A change made while they are being
    // told takes effect at once and is told in a round of its own after.
    set(patch) {
      state = Object.freeze({ ...state, ...patch });
      if (telling) return;
      telling = true;
      try {
        while (shown !== state) {
          const before = shown;
          shown = state;
          for (const listener of [...listeners]) listener(shown, before);
        }
      } finally {
        telling = false;
      }
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export const store = createStore({
  ...SETTINGS,
  entries: [],
  current: null,
  queue: [],
  resumeAt: null,
  source: null,
  playing: false,
  filter: [],
});
