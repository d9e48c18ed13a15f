// The page's globals, set here and nowhere else: the names its player script
// has always offered other scripts and the browser's console (THEMES, q,
// audio, ctx, analyser, eqNodes, srcNode, playing, t, bin, $, $$, setTheme,
// ensureCtx, playTrack, draw, and the waits SLEEP_AFTER_MS and SOUND_START_MS),
// live: each reads the module's state of the moment. eqNodes appears only once
// the audio graph exists. velloran is one handle on the store and on what
// sounds (the element or the gapless player: sound, and onSound for its
// events) and on the play queue's actions (queue), for tests and the console.
import { $, $$ } from './dom.js';
import { store } from './store.js';
import { onSound, sound } from './sound/source.js';
import * as graph from './sound/graph.js';
import * as visualiser from './view/visualiser.js';
import * as binaural from './sound/binaural.js';
import { SOUND_START_MS } from './sound/sound-check.js';
import { THEMES, q, setTheme } from './view/theme.js';
import * as queue from './queue.js';

const live = (name, read) => Object.defineProperty(window, name, { get: read, configurable: true, enumerable: true });

export function publishGlobals({ playTrack }) {
  Object.assign(window, {
    $, $$, setTheme, ensureCtx: graph.ensureCtx, playTrack, draw: visualiser.draw,
  });
  live('THEMES', () => THEMES);
  live('q', () => q);
  live('audio', () => graph.audio);
  live('ctx', () => graph.ctx);
  live('analyser', () => graph.analyser);
  live('srcNode', () => graph.srcNode);
  live('playing', () => store.get().playing);
  live('t', () => visualiser.t);
  live('bin', () => binaural.bin);
  live('SLEEP_AFTER_MS', () => graph.SLEEP_AFTER_MS);
  live('SOUND_START_MS', () => SOUND_START_MS);
  graph.whenBuilt(() => live('eqNodes', () => graph.eqNodes));
  const { playNext, addToQueue, removeFromQueue, moveInQueue, clearQueue, upNext, playEntries } = queue;
  window.velloran = Object.freeze({
    store, onSound, get sound() { return sound(); },
    queue: Object.freeze({ playNext, addToQueue, removeFromQueue, moveInQueue, clearQueue, upNext, playEntries }),
  });
}
