// The skin layer: one of the photo skins behind the header and the main area,
// chosen from the address, then the remembered choice, then the default; the
// picker in the corner; a probe of the local photo with the mirror as the
// fallback. Its own script element, after the player's; it publishes
// MP3_SKINS and mp3ApplySkin.
import { SKINS, DEFAULT_SKIN as DEF, FALLBACK_HOST } from 'velloran:names';
import { readLocal, skinKey, writeLocal } from '../storage.js';

const base = photoFolder(location.pathname);
const storageKey = skinKey(location.pathname);
let select = null;
// Each application draws a new number; only the probe of the latest one may
// change the page, so a slow earlier probe never covers a later choice.
let lastApplied = 0;

function photoFolder(path) {
  if (path.indexOf('/player-') >= 0) return '../skins/';
  if (path === '/' || path.indexOf('.html') < 0) return 'skins/';
  return '../skins/';
}

function isSkin(name) {
  return SKINS.indexOf(name) >= 0;
}

// The player script rewrites the address before this script runs, so the
// skin comes from the address the page was loaded with: the navigation
// entry keeps it, and the player script's parsed query is the next best.
function loadedQuery() {
  try {
    let nav = performance.getEntriesByType('navigation')[0];
    if (nav && nav.name) return new URL(nav.name).searchParams;
  } catch (e) {}
  if (window.q && typeof window.q.get === 'function') return window.q;
  return new URLSearchParams(location.search);
}

// The choice is one of the player's settings, in its store (which keeps it
// under storageKey); without the player script the skin layer keeps it itself.
const settings = () => window.velloran?.store ?? null;

function readStored() {
  return settings() ? settings().get().skin : readLocal(storageKey);
}

function store(name) {
  if (settings()) settings().set({ skin: name });
  else writeLocal(storageKey, name);
}

function show(address, name) {
  document.documentElement.style.setProperty('--skin-img', "url('" + address + "')");
  document.body.setAttribute('data-skin', name);
}

function apply(name) {
  if (!isSkin(name)) name = DEF;
  const local = base + name + '.jpg';
  const ticket = ++lastApplied;
  const probe = new Image();
  probe.onload = () => {
    if (ticket !== lastApplied) return;
    show(local, name);
    if (select) select.value = name;
  };
  // The mirror photo is used as it is; nothing probes it.
  probe.onerror = () => {
    if (ticket !== lastApplied) return;
    show('https://' + FALLBACK_HOST + '/skins/' + name + '.jpg', name);
  };
  probe.src = local;
  store(name);
}

// A skin named on the address wins, even a wrong one (which gives the default).
function startSkin() {
  const asked = loadedQuery().get('skin');
  const name = asked || readStored();
  return isSkin(name) ? name : DEF;
}

function buildPicker(start) {
  const box = document.createElement('div');
  box.id = 'skin-picker';
  // A landmark of its own: it stands after the footer, outside every other one.
  box.setAttribute('role', 'complementary');
  box.setAttribute('aria-labelledby', 'skin-picker-label');
  const label = document.createElement('label');
  label.htmlFor = 'skin-select';
  label.id = 'skin-picker-label';
  label.textContent = '\u{1F3A8} Skin (100 real photos)';
  select = document.createElement('select');
  select.id = 'skin-select';
  select.setAttribute('aria-label', 'Real-photo skin');
  SKINS.forEach((name) => {
    select.appendChild(new Option(name, name));
  });
  select.value = start;
  select.onchange = () => {
    apply(select.value);
  };
  box.appendChild(label);
  box.appendChild(select);
  document.body.appendChild(box);
}

const start = startSkin();
buildPicker(start);
apply(start);
window.MP3_SKINS = SKINS.slice();
window.mp3ApplySkin = apply;
