// Putting the six built-in tracks away: the #hide-builtin toggle under the
// playlist. Put away, their rows stay in the document, hidden, and they leave
// the play order (entries.js's ids), so shuffle, advance and the step buttons
// pass them by; demo mode still plays the first of them. The choice is the
// store's builtinHidden, one of the settings (settings.js keeps it; queue.js
// moves the mark off a put-away track).
import { $ } from '../dom.js';
import { store } from '../store.js';

const LABEL = { false: 'Hide built-in tracks', true: 'Show built-in tracks' };

function draw(button, hidden) {
  button.setAttribute('aria-pressed', String(hidden));
  button.textContent = LABEL[hidden];
}

export function bindBuiltin() {
  const button = $('#hide-builtin');
  button.onclick = () => store.set({ builtinHidden: !store.get().builtinHidden });
  store.subscribe((state, before) => {
    if (state.builtinHidden !== before.builtinHidden) draw(button, state.builtinHidden);
  });
  draw(button, store.get().builtinHidden);
}
