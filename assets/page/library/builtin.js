// Putting the six built-in tracks away: the #hide-builtin toggle under the
// playlist. Put away, their rows stay in the document, hidden, and they leave
// the play order (entries.js's ids), so shuffle, advance and the step buttons
// pass them by; demo mode still plays the first of them. The choice is kept.
import { store } from '../store.js';
import { BUILTIN_HIDDEN_KEY, readLocal, writeLocal } from '../storage.js';

const LABEL = { false: 'Hide built-in tracks', true: 'Show built-in tracks' };

function setHidden(hidden) {
  store.set({ builtinHidden: hidden });
  writeLocal(BUILTIN_HIDDEN_KEY, hidden ? '1' : ''); // queue.js moves the mark off a put-away track
}

function draw(button, hidden) {
  button.setAttribute('aria-pressed', String(hidden));
  button.textContent = LABEL[hidden];
}

// box: the controls under the playlist, which the toggle joins.
export function bindBuiltin(box) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'btn';
  button.id = 'hide-builtin';
  box.appendChild(button);
  button.onclick = () => setHidden(!store.get().builtinHidden);
  store.subscribe((state, before) => {
    if (state.builtinHidden !== before.builtinHidden) draw(button, state.builtinHidden);
  });
  draw(button, store.get().builtinHidden);
  if (readLocal(BUILTIN_HIDDEN_KEY) === '1') setHidden(true);
}
