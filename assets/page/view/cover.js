// The cover of the entry that plays: its embedded picture, else its folder's
// cover image (cover.*, folder.*, front.*), or a served entry's picture from
// the address the index gives, shown whole in the art box (with the album's
// name) over a blurred copy of itself that fills the box, opened large by a
// click (a dialog, closed by Escape or a click), and handed to the system's
// now-playing display.
// Only the playing entry's cover is read; the previous one's object address is
// released when another replaces it. An entry without one, or whose picture
// holds more than MAX_COVER_PIXELS by its header, leaves the box as the markup
// has it: decoded, such a picture would take gigabytes.
import { $ } from '../dom.js';
import { store } from '../store.js';
import { entryById, fileOf } from '../library/entries.js';
import { readCover } from '../formats/tags.js';
import { setArtwork } from './transport.js';
import { imageSize } from './image-size.js';

export const MAX_COVER_PIXELS = 4096 * 4096;
// Where the header lies in a picture: at its start, but a JPEG's frame header
// may follow a large thumbnail.
const HEADER_BYTES = 1024 * 1024;
// The blurred copy is drawn once, at a quarter of the box's size, and stretched
// by the stylesheet: a still picture costs nothing at the frames the spectrum draws.
const BACKDROP_SCALE = 4;
const BACKDROP_BLUR_PX = 5;

export async function withinBudget(blob) {
  try {
    const size = imageSize(new Uint8Array(await blob.slice(0, HEADER_BYTES).arrayBuffer()));
    return Boolean(size) && size.width > 0 && size.height > 0 && size.width * size.height <= MAX_COVER_PIXELS;
  } catch (e) {
    return false;
  }
}

let shownUrl = null;
let wanted = null; // the id whose cover is asked for; a late read for another is dropped

async function coverOf(entry) {
  if (entry.kind === 'served') return entry.cover ? fetchPicture(entry.cover) : null;
  if (entry.kind !== 'file') return null;
  try {
    // The record's tags say where the picture lies: only its bytes are read.
    const picture = await readCover(await fileOf(entry), entry.tagged ? entry : undefined);
    if (picture) return picture;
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

// The box's picture: the blurred copy behind, the whole picture in a button that opens it large.
function coverParts(box) {
  let open = box.querySelector('.cover-open');
  if (!open) {
    const backdrop = document.createElement('canvas');
    backdrop.className = 'cover-backdrop';
    backdrop.setAttribute('aria-hidden', 'true');
    open = document.createElement('button');
    open.type = 'button';
    open.className = 'cover-open';
    open.setAttribute('aria-label', 'Show the cover large');
    const img = document.createElement('img');
    img.className = 'cover';
    img.alt = '';
    img.onload = () => drawBackdrop(backdrop, img, box);
    open.appendChild(img);
    open.onclick = () => openLarge(img.src);
    box.append(backdrop, open);
  }
  return { open, img: open.querySelector('img') };
}

// The picture scaled to cover the box, blurred: drawn once a picture loads.
function drawBackdrop(canvas, img, box) {
  const width = Math.max(1, Math.round(box.clientWidth / BACKDROP_SCALE));
  const height = Math.max(1, Math.round(box.clientHeight / BACKDROP_SCALE));
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  const scale = Math.max(width / img.naturalWidth, height / img.naturalHeight);
  const w = img.naturalWidth * scale;
  const h = img.naturalHeight * scale;
  g.filter = `blur(${BACKDROP_BLUR_PX}px)`;
  // Drawn a little larger than the canvas, so that the blur's faded rim falls outside it.
  const rim = 2 * BACKDROP_BLUR_PX;
  g.drawImage(img, (width - w) / 2 - rim, (height - h) / 2 - rim, w + 2 * rim, h + 2 * rim);
}

let large = null;

function openLarge(src) {
  if (!large) {
    large = document.createElement('dialog');
    large.className = 'cover-large';
    large.setAttribute('aria-label', 'Cover');
    const img = document.createElement('img');
    img.alt = 'Cover';
    large.appendChild(img);
    // A click anywhere closes it, as Escape does.
    large.addEventListener('click', () => large.close());
    document.body.appendChild(large);
  }
  large.querySelector('img').src = src;
  if (!large.open) large.showModal();
}

function closeLarge() {
  if (!large) return;
  if (large.open) large.close();
  large.querySelector('img').removeAttribute('src');
}

function show(blob) {
  const box = $('.art');
  const previous = shownUrl;
  shownUrl = blob ? URL.createObjectURL(blob) : null;
  closeLarge();
  if (shownUrl) {
    coverParts(box).img.src = shownUrl;
    box.classList.add('with-cover');
    setArtwork([{ src: shownUrl, type: blob.type || 'image/jpeg' }]);
  } else {
    for (const part of box.querySelectorAll('.cover-open, .cover-backdrop')) part.remove();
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
  const fits = blob && (await withinBudget(blob));
  if (wanted === id) show(fits ? blob : null);
}

export function bindCover() {
  store.subscribe((state, before) => {
    if (state.source !== before.source) follow(state);
  });
}
