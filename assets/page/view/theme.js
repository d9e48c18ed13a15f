// Colour themes: the selector in the header, the body's data-theme and the
// page address, which carries the theme (and demo) across a reload. Also q,
// the query of the address as it was loaded, parsed once.
import { THEMES } from 'velloran:names';
import { $ } from '../dom.js';

export { THEMES };
// Later rewrites of the address do not change it.
export const q = new URLSearchParams(location.search);

export function setTheme(name) {
  document.body.setAttribute('data-theme', name);
  $('#theme').value = name;
  // The name goes in as it is; the rest of the query and any fragment are dropped.
  history.replaceState(null, '', '?theme=' + name + (q.has('demo') ? '&demo' : ''));
}

export function startThemes() {
  const select = $('#theme');
  for (const name of THEMES) {
    const option = document.createElement('option');
    option.textContent = name;
    select.appendChild(option);
  }
  setTheme(q.get('theme') || document.body.getAttribute('data-theme'));
  select.onchange = () => setTheme(select.value);
}
