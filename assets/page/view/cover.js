// The cover of the entry that plays: its embedded picture, else its folder's
// cover image (cover.*, folder.*, front.*), or a served entry's picture from
// the address the index gives, shown in the art box with the album's name and
// handed to the system's now-playing display. Only the playing entry's cover
// is read; the previous one's object address is released when another
// replaces it. An entry without one leaves the box as the markup has it.
import { $ } from '../dom.js';
import { store } from '../store.js';
import { entryById, fileOf } from '../library/entries.js';
import { readCover } from '../formats/tags.js';
import { setArtwork } from './transport.js';

let shownUrl = null;
let wanted = null; // the id whose cover is asked for; a late read for another is dropped

async function coverOf(entry) {
  if (entry.kind === 'served') return entry.cover ? fetchPicture(entry.cover) : null;
  if (entry.kind !== 'file') return null;
  try {
    const picture = await readCover(await fileOf(entry));
    if (picture) return new Blob([picture.data], { type: picture.type });
  } catch (e) {
    // no embedded cover
  }
  if (!entry.cover) return null;
  try {
    return await fileOf(entry.cover);
  } catch (e) {
    return null;
  }
}

// A served entry's cover, from the address the index gives it.
async function fetchPicture(address) {
  try {
    const response = await fetch(address);
    return response.ok ? await response.blob() : null;
  } catch (e) {
    return null;
  }
}

function show(blob) {
  const box = $('.art');
  const previous = shownUrl;
  shownUrl = blob ? URL.createObjectURL(blob) : null;
  let img = box.querySelector('img');
  if (shownUrl) {
    if (!img) {
      img = document.createElement('img');
      img.className = 'cover';
      img.alt = '';
      box.appendChild(img);
    }
    img.src = shownUrl;
    box.classList.add('with-cover');
    setArtwork([{ src: shownUrl, type: blob.type || 'image/jpeg' }]);
  } else {
    if (img) img.remove();
    box.classList.remove('with-cover');
    if (previous) setArtwork([]);
  }
  if (previous) URL.revokeObjectURL(previous);
}

async function follow(state) {
  const id = state.source && state.source.id ? state.source.id : null;
  if (id === wanted) return;
  wanted = id;
  const entry = id && entryById(id);
  // The album's name stands at the foot of the box (library-view.css).
  $('.art').dataset.album = entry?.album ?? '';
  if (!entry) return show(null);
  const blob = await coverOf(entry);
  if (wanted === id) show(blob);
}

export function bindCover() {
  store.subscribe((state, before) => {
    if (state.source !== before.source) follow(state);
  });
}
