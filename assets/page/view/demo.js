// Demo mode (the address carries "demo"): 400 ms after start-up the first
// entry of the play order plays, repeating, and a line under the title shows the file that
// plays, whether it plays or is paused, and where it stands:
// "▶ PLAYING name · 01:05 / 03:05", or "⏸ PAUSED name · 01:05 / 03:05".
import { $ } from '../dom.js';
import { store } from '../store.js';
import { onSound, sound } from '../sound/source.js';
import { clock } from '../clock.js';
import { entryById, ids } from '../library/entries.js';
import { start } from '../player.js';
import { holdRepeat } from '../queue.js';

const DEMO_DELAY_MS = 400;
const LINE_MS = 250;

// The file name of what the element holds; the marked entry's before anything.
function sourceName(state) {
  const { source } = state;
  if (source && 'name' in source) return source.name;
  const entry = entryById(source ? source.id : state.current);
  return entry ? entry.fileName : '';
}

export function demoLine(state, position, length, paused) {
  return (paused ? '⏸ PAUSED ' : '▶ PLAYING ') + sourceName(state) + ' · ' + clock(position) + ' / ' + clock(length);
}

// The first entry of the play order plays (none while the six are put away and
// nothing is added), repeating until another entry starts.
function startDemo() {
  const first = ids()[0];
  if (first) start(first);
  holdRepeat();
  const line = document.createElement('div');
  line.id = 'mp3prog';
  line.setAttribute('style', 'font:600 15px system-ui;margin:6px 0;color:var(--ok,#3fb950)');
  $('#track').insertAdjacentElement('afterend', line);
  const update = () => {
    const playing = sound();
    line.textContent = demoLine(store.get(), playing.currentTime, playing.duration, playing.paused);
  };
  // A timer moves the line while the element plays; while it does not, each change of
  // the element updates it once, so a paused page keeps no timer waking the machine.
  let ticking = 0;
  const follow = () => {
    update();
    clearInterval(ticking);
    ticking = sound().paused ? 0 : setInterval(update, LINE_MS);
  };
  for (const type of ['play', 'pause', 'ended', 'seeked', 'durationchange', 'loadedmetadata', 'emptied', 'loadstart']) {
    onSound(type, follow);
  }
  follow();
}

export function armDemo(q) {
  if (q.has('demo')) setTimeout(startDemo, DEMO_DELAY_MS);
}
