// Tells the listener when the browser cannot play sound. With no sound output
// (no sound server running) Firefox never starts the audio context: a track
// would run on unheard and the page would show it playing. When the context has
// not started a while after sound was asked for, the player pauses, the beats
// stop, and a line under the transport says why. It goes once sound starts.
import { $ } from '../dom.js';
import { store } from '../store.js';
import { ctx } from './graph.js';
import { onSound } from './source.js';
import { toggle } from '../player.js';
import { bin, toggleBinaural } from './binaural.js';

export const SOUND_START_MS = 6000; // Firefox may take a second or two to open its output
const SOUND_NOTE = 'No sound: this browser could not start its audio output. ' +
  'Check that a sound server (PulseAudio or PipeWire) is running, then press ▶ again.';
let soundCheck = null;
let watched = null; // the context whose state changes are followed

function showNote() {
  if ($('#sound-note')) return;
  const note = document.createElement('p');
  note.id = 'sound-note';
  note.setAttribute('role', 'alert');
  note.textContent = SOUND_NOTE;
  $('.transport').insertAdjacentElement('afterend', note);
}

function soundStarted() {
  const note = $('#sound-note');
  if (note) note.remove();
}

function soundFailed() {
  showNote();
  if (store.get().playing) toggle();
  if (bin) toggleBinaural();
}

// Called whenever sound is asked for; ctx exists by then.
function checkSound() {
  if (!ctx) return;
  if (ctx.state === 'running') return soundStarted();
  if (watched !== ctx) {
    watched = ctx;
    // Once the context runs, sound works: the pending check is dropped, so that a
    // context the player has put to sleep since then is not taken for a fault.
    ctx.addEventListener('statechange', () => {
      if (ctx.state !== 'running') return;
      clearTimeout(soundCheck);
      soundCheck = null;
      soundStarted();
    });
  }
  if (soundCheck) return;
  soundCheck = setTimeout(() => {
    soundCheck = null;
    if (ctx.state !== 'running') soundFailed();
  }, SOUND_START_MS);
}

export function bindSoundCheck() {
  onSound('playing', checkSound);
  $('#binBtn').addEventListener('click', () => {
    if (bin) checkSound();
  });
}
