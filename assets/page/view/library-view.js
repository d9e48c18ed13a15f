// The library view (#library): the collection by album, by album artist and
// by track, an album's tracks, and the search (#library-search), over the
// server's collection (its /api/ listings) and the listener's own files alike.
// It plays and queues through queue-actions.js and writes nothing of the
// store; the albums are worked out here from the store's entries.
//
// Keys: the arrows move among the tabs and within a grid or list; Enter plays
// (an album opens), Shift+Enter plays next, Q adds to the queue, Shift+F10 or
// the Menu key opens the actions menu, "/" goes to the search (not while
// typing in a field), and in the search Enter plays the first track found,
// Escape clears it.
import { $ } from '../dom.js';
import { store } from '../store.js';
import { entryById } from '../library/entries.js';
import {
  albumKeyOf, artistsOf, isOwnFile, lengthText, localAlbums, sameArtist, searchLocal, searchWords, sortAlbums,
} from '../library/albums.js';
import { servedAlbumTracks, servedAlbums, servedSearch } from '../library/served-api.js';
import { addToQueue, playEntries, playNext } from '../library/queue-actions.js';
import { askThumbnail, dropAsk } from './thumbnails.js';
import { createVirtualGrid } from './virtual-grid.js';

const REGROUP_MS = 250; // the albums are grouped again at most this often while tags arrive
const SEARCH_WAIT_MS = 30; // after the last key, before the search runs
const CARD = { cellWidth: 128, cellHeight: 178, gap: 12 };
const ROW = { cellWidth: 100000, cellHeight: 44, gap: 0 }; // one column

let served = []; // the server's albums
let local = []; // the listener's, grouped from the store
let localByKey = new Map();
let sortBy = 'artist';
let tab = 'albums';
let openArtist = null; // the name of the artist shown, or null
let albumShown = null; // { album, tracks, page (shown again on Back), opener (focused again) } while an album is open
let grids = {};
let searchText = '';
let searchAbort = null;
let searchTimer = null;
let searchRun = 0; // each search draws a number; late answers of an earlier one are dropped
let found = { albums: [], artists: [], tracks: [] };
let lastFocus = null; // what had the focus when the menu opened
let menuItem = null;

// What an element of the view stands for: { kind: "album", album },
// { kind: "artist", name } or { kind: "track", track, context, index }
// (context: the ids the track plays among).
const itemOf = new WeakMap();

const allAlbums = () => [...served, ...local];

// ---- Acting on an item ----

async function idsOf(item) {
  if (item.kind === 'track') return [item.track.id];
  if (item.kind === 'album') return tracksOf(item.album).then((tracks) => tracks.map((t) => t.id));
  const albums = sortAlbums(allAlbums().filter((a) => sameArtist(a.artist, item.name)), 'artist');
  return (await Promise.all(albums.map((a) => tracksOf(a)))).flat().map((t) => t.id);
}

// An album's tracks in disc and track order, as listed (records or served tracks).
async function tracksOf(album) {
  if (album.source === 'served') return servedAlbumTracks(album);
  return album.ids.map(entryById).filter(Boolean);
}

const nameOf = (item) => (item.kind === 'album' ? item.album.title : item.kind === 'artist' ? item.name : item.track.title);

function say(text) {
  const status = $('#library-status');
  status.textContent = '';
  status.textContent = text; // written again, so the same text is said again
}

const ACTIONS = {
  async play(item) {
    if (item.kind === 'track') return playEntries(item.context, item.index);
    const ids = await idsOf(item);
    if (ids.length) playEntries(ids, 0);
  },
  async next(item) {
    const ids = await idsOf(item);
    if (!ids.length) return;
    playNext(ids);
    say('Plays next: ' + nameOf(item));
  },
  async queue(item) {
    const ids = await idsOf(item);
    if (!ids.length) return;
    addToQueue(ids);
    say('Added to the queue: ' + nameOf(item));
  },
};

// The item an element stands for: the element itself, or the one it is part of.
function itemAt(element) {
  for (let el = element; el && el !== document; el = el.parentElement) {
    const item = itemOf.get(el);
    if (item) return { item, element: el };
    if (el.id === 'library') break;
  }
  return null;
}

// ---- Drawing ----

function writeTitle(element, title, artist) {
  const parts = [bdi(title)];
  if (artist) parts.push(' — ', bdi(artist));
  element.replaceChildren(...parts);
}

function listItem() {
  const item = document.createElement('div');
  item.setAttribute('role', 'listitem');
  return item;
}

function bdi(text) {
  const el = document.createElement('bdi');
  el.textContent = text;
  return el;
}

// An album's card: cover, title and artist; the cover comes from thumbnails.js.
function makeCard() {
  const card = document.createElement('button');
  card.type = 'button';
  card.className = 'album-card vfocus';
  const cover = document.createElement('span');
  cover.className = 'album-thumb';
  cover.setAttribute('aria-hidden', 'true');
  const title = document.createElement('span');
  title.className = 'album-name';
  const artist = document.createElement('span');
  artist.className = 'album-by';
  card.append(cover, title, artist);
  return card;
}

function drawCard(card, album, { withCover = true } = {}) {
  itemOf.set(card, { kind: 'album', album });
  card.children[1].textContent = album.title;
  card.children[2].textContent = album.artist + (album.year ? ' · ' + album.year : '');
  card.title = album.title + ' — ' + album.artist;
  if (withCover) showThumb(card, album);
}

// A thumbnail is kept by where its picture comes from, not by its album: a
// served cover's address changes with the picture, and an album of the
// listener's may take its cover from another file once more tags are read.
const thumbKey = (album) => (typeof album.cover === 'string' ? album.cover
  : album.cover.id + (album.cover.cover ? ' folder' : ' own'));

function showThumb(card, album) {
  const cover = card.firstChild;
  cover.style.backgroundImage = '';
  cover.classList.remove('with-cover');
  const listener = (url) => {
    if (itemOf.get(card)?.album !== album) return;
    if (url) {
      cover.style.backgroundImage = `url("${url}")`;
      cover.classList.add('with-cover');
    }
  };
  card.thumbListener = listener;
  // The index's own thumbnail is a small file fetched as it is (a tenth of
  // the bytes and a fifth of the time of one made here from the whole cover).
  if (album.thumb) listener(album.thumb);
  else if (album.cover) askThumbnail(thumbKey(album), album.cover, listener);
}

function clearCard(card, album) {
  if (album?.cover && !album.thumb && card.thumbListener) dropAsk(thumbKey(album), card.thumbListener);
  itemOf.delete(card);
}

// A track's row: its number (in an album) or artist, title and length, and a
// button for its actions menu.
function makeTrackRow(withNumber) {
  const row = document.createElement('div');
  row.className = 'track-row';
  const play = document.createElement('button');
  play.type = 'button';
  play.className = 'track-play vfocus';
  if (withNumber) {
    const number = document.createElement('span');
    number.className = 'track-number';
    play.append(number);
  }
  const name = document.createElement('span');
  name.className = 'track-name';
  const time = document.createElement('span');
  time.className = 'track-time';
  play.append(name, time);
  const more = document.createElement('button');
  more.type = 'button';
  more.className = 'track-more';
  more.tabIndex = -1; // the keyboard has Shift+F10 and the Menu key on the row
  more.setAttribute('aria-haspopup', 'menu');
  more.textContent = '⋯';
  row.append(play, more);
  return row;
}

function drawTrackRow(row, item, number) {
  const [play, more] = row.children;
  const { track } = item;
  itemOf.set(play, item);
  itemOf.set(more, item);
  if (number !== undefined) play.querySelector('.track-number').textContent = String(number);
  writeTitle(play.querySelector('.track-name'), track.title, track.artist);
  play.querySelector('.track-time').textContent = track.duration > 0 ? lengthText(track.duration) : '';
  const current = store.get().current === track.id;
  if (current) play.setAttribute('aria-current', 'true');
  else play.removeAttribute('aria-current');
  more.setAttribute('aria-label', 'Actions: ' + track.title);
}

function makeArtistRow() {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'artist-row vfocus';
  const name = document.createElement('span');
  name.className = 'artist-name';
  const count = document.createElement('span');
  count.className = 'artist-count';
  button.append(name, count);
  return button;
}

function drawArtistRow(button, artist) {
  itemOf.set(button, { kind: 'artist', name: artist.name });
  button.firstChild.textContent = artist.name;
  button.lastChild.textContent = artist.count === 1 ? '1 album' : artist.count + ' albums';
}

const count = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// The track of the Tracks tab: it plays among its album when the album is the listener's.
// A served entry plays among its album's entries, in the order the store lists them.
function trackItem(entry) {
  const ids = isOwnFile(entry) ? localByKey.get(albumKeyOf(entry))?.ids : servedAlbumIds(servedAlbumKey(entry));
  const index = ids ? ids.indexOf(entry.id) : -1;
  return index < 0 ? { kind: 'track', track: entry, context: [entry.id], index: 0 } : { kind: 'track', track: entry, context: ids, index };
}

const servedAlbumKey = (entry) => (entry.albumArtist || entry.artist) + '\n' + entry.album;

// The albums in the chosen order, sorted again only when a list or the order changed.
let sorted = { served: null, local: null, by: null, albums: [] };
function sortedAlbums() {
  if (sorted.served !== served || sorted.local !== local || sorted.by !== sortBy) {
    sorted = { served, local, by: sortBy, albums: sortAlbums(allAlbums(), sortBy) };
  }
  return sorted.albums;
}

function drawAlbums() {
  const albums = sortedAlbums();
  $('#album-grid').hidden = !albums.length; // first, so that the grid is laid out as it draws
  grids.albums.setItems(albums, { keepPlace: true });
  $('#albums-count').textContent = albums.length ? count(albums.length, 'album', 'albums')
    : 'No albums yet: add files or a folder.';
}

function drawArtists() {
  const artists = artistsOf(allAlbums());
  $('#artist-list').hidden = !artists.length;
  grids.artists.setItems(artists, { keepPlace: true });
  $('#artists-count').textContent = artists.length ? count(artists.length, 'artist', 'artists') : 'No artists yet.';
  if (openArtist) showArtist(openArtist, { keepPlace: true });
}

function drawTracks() {
  const tracks = [];
  for (const album of sortAlbums(local, 'artist')) for (const id of album.ids) tracks.push(entryById(id));
  for (const entry of store.get().entries) if (entry.kind === 'served') tracks.push(entry);
  $('#track-list').hidden = !tracks.length;
  grids.tracks.setItems(tracks.filter(Boolean), { keepPlace: true });
  $('#tracks-count').textContent = tracks.length ? count(tracks.length, 'track', 'tracks') : 'No tracks yet.';
}

// Draws what the tab shows; the others are drawn when they are chosen.
function drawTab() {
  if (tab === 'albums') drawAlbums();
  else if (tab === 'artists') drawArtists();
  else drawTracks();
}

// ---- Pages: the tabs, an artist's albums, an album ----

const PANELS = { albums: '#library-albums', artists: '#library-artists', tracks: '#library-tracks' };

function chooseTab(name, { focus = false } = {}) {
  closeAlbum({ restoreFocus: false });
  tab = name;
  for (const [key, selector] of Object.entries(PANELS)) {
    const button = $('#library-tab-' + key);
    const on = key === name;
    button.setAttribute('aria-selected', String(on));
    button.tabIndex = on ? 0 : -1;
    $(selector).hidden = !on;
    if (on && focus) button.focus();
  }
  drawTab();
}

function onTabKey(event) {
  const names = Object.keys(PANELS);
  const at = names.indexOf(tab);
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: names.length - 1 }[event.key];
  if (to === undefined || event.altKey || event.ctrlKey || event.metaKey) return;
  event.preventDefault();
  chooseTab(names[(to + names.length) % names.length], { focus: true });
}

function showArtist(name, { keepPlace = false } = {}) {
  openArtist = name;
  const albums = sortAlbums(allAlbums().filter((a) => sameArtist(a.artist, name)), 'artist');
  $('#artists-page').hidden = true;
  $('#artist-page').hidden = false;
  $('#artist-name').textContent = name + ' · ' + count(albums.length, 'album', 'albums');
  grids.artistAlbums.setItems(albums, { keepPlace });
}

function closeArtist() {
  const name = openArtist;
  openArtist = null;
  $('#artist-page').hidden = true;
  $('#artists-page').hidden = false;
  grids.artists.refresh();
  const at = grids.artists.items.findIndex((a) => a.name === name);
  grids.artists.focusIndex(Math.max(0, at));
}

// The page an album opens from (the current tab's, or the search results'),
// hidden while the album shows in its place.
function currentPage() {
  if (!$('#library-results').hidden) return $('#results-page');
  if (tab === 'artists') return openArtist ? $('#artist-page') : $('#artists-page');
  return $(tab === 'albums' ? '#albums-page' : '#tracks-page');
}

async function openAlbum(album, opener) {
  const page = currentPage();
  const view = $('#album-view');
  page.hidden = true;
  page.after(view);
  view.hidden = false;
  const shown = (albumShown = { album, tracks: [], page, opener });
  drawAlbumHead(album, []);
  $('#album-tracks').replaceChildren();
  $('#album-tracks').hidden = true;
  $('#album-title').focus();
  const tracks = await tracksOf(album);
  if (albumShown !== shown) return;
  shown.tracks = tracks;
  drawAlbumTracks(shown);
}

function drawAlbumHead(album, tracks) {
  $('#album-title').textContent = album.title;
  $('#album-artist').textContent = album.artist + (album.year ? ' · ' + album.year : '');
  const length = tracks.length ? tracks.reduce((sum, t) => sum + (t.duration > 0 ? t.duration : 0), 0) : album.length;
  const n = tracks.length || album.count;
  $('#album-total').textContent = count(n, 'track', 'tracks') + (length > 0 ? ' · ' + lengthText(length) : '');
  const cover = $('#album-view .album-cover');
  cover.style.backgroundImage = '';
  cover.classList.remove('with-cover');
  if (album.cover) {
    askThumbnail(thumbKey(album), album.cover, (url) => {
      if (albumShown?.album !== album || !url) return;
      cover.style.backgroundImage = `url("${url}")`;
      cover.classList.add('with-cover');
    });
  }
  for (const id of ['#album-play', '#album-next', '#album-queue', '#album-title']) itemOf.set($(id), { kind: 'album', album });
}

function drawAlbumTracks(shown) {
  const { album, tracks } = shown;
  drawAlbumHead(album, tracks);
  const ids = tracks.map((t) => t.id);
  const discs = new Set(tracks.map((t) => t.disc ?? 1)).size;
  $('#album-tracks').replaceChildren(...tracks.map((track, index) => {
    const li = listItem();
    const row = makeTrackRow(true);
    const number = track.track ? (discs > 1 ? `${track.disc ?? 1}-${track.track}` : track.track) : index + 1;
    drawTrackRow(row, { kind: 'track', track, context: ids, index }, number);
    li.append(row);
    return li;
  }));
  $('#album-tracks').hidden = !tracks.length;
}

function closeAlbum({ restoreFocus = true } = {}) {
  const shown = albumShown;
  if (!shown) return;
  albumShown = null;
  $('#album-view').hidden = true;
  shown.page.hidden = false;
  Object.values(grids).forEach((grid) => grid.refresh());
  if (restoreFocus && shown.opener?.isConnected && itemOf.get(shown.opener)?.album === shown.album) shown.opener.focus();
  else if (restoreFocus) shown.page.querySelector('.vfocus[tabindex="0"], button, input')?.focus();
}

// ---- The collection, kept up to date ----

let regroupTimer = null;
let groupedFrom = null;
let ownEntries = []; // the listener's files the albums were grouped from
let servedEntries = null; // the served entries when last seen (null: none seen yet)
let servedByAlbum = null; // their ids by album artist and album, once asked for
let relistTimer = null;
const RELIST_MS = 1000; // a scan changes the collection often: the albums are asked for at most this often

function listServed() {
  relistTimer = null;
  servedAlbums().then((albums) => {
    if (!albums) return;
    served = albums;
    drawTab();
  });
}

function relistServedSoon() {
  if (!relistTimer) relistTimer = setTimeout(listServed, RELIST_MS);
}

// Whether two lists hold the same records in the same order: a record that
// did not change is the same object (entries.js and served.js keep them).
function sameRecords(a, b) {
  if (!b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The entries changed: the listener's albums are grouped again only when
// their files changed, and the served albums asked for again (soon) only when
// the served entries did, so that a change elsewhere in a large collection
// (a length learned, the queue) costs one pass over the entries.
function regroup() {
  regroupTimer = null;
  const { entries } = store.get();
  if (entries === groupedFrom) return;
  groupedFrom = entries;
  const own = [];
  const servedNow = [];
  for (const entry of entries) {
    if (isOwnFile(entry)) own.push(entry);
    else if (entry.kind === 'served') servedNow.push(entry);
  }
  const ownChanged = !sameRecords(own, ownEntries);
  const servedChanged = !sameRecords(servedNow, servedEntries);
  if (servedChanged) {
    if (servedEntries) relistServedSoon(); // the server's collection changed
    servedEntries = servedNow;
    servedByAlbum = null;
  }
  if (!ownChanged) {
    if (servedChanged && tab === 'tracks') drawTracks();
    return;
  }
  ownEntries = own;
  local = localAlbums(own);
  localByKey = new Map(local.map((album) => [album.key, album]));
  drawTab();
  if (albumShown && albumShown.album.source === 'local') {
    const album = localByKey.get(albumShown.album.key);
    if (album && album !== albumShown.album) {
      albumShown.album = album;
      albumShown.tracks = album.ids.map(entryById).filter(Boolean);
      drawAlbumTracks(albumShown);
    }
  }
  if (searchText) runSearch();
}

// The served entries' ids by album artist and album, made when first asked for.
function servedAlbumIds(key) {
  if (!servedByAlbum) {
    servedByAlbum = new Map();
    for (const entry of servedEntries ?? []) {
      const album = servedAlbumKey(entry);
      if (!servedByAlbum.has(album)) servedByAlbum.set(album, []);
      servedByAlbum.get(album).push(entry.id);
    }
  }
  return servedByAlbum.get(key);
}

function regroupSoon() {
  if (!regroupTimer) regroupTimer = setTimeout(regroup, groupedFrom ? REGROUP_MS : 0);
}

// ---- Search ----

// The found albums' covers are asked for once the typing rests: asked at every
// key, they would stand in the server's line before the next key's search.
const RESULT_COVERS_WAIT_MS = 250;
let resultCovers = { timer: null, cards: [] };

function askResultCovers(cards) {
  clearTimeout(resultCovers.timer);
  for (const card of resultCovers.cards) clearCard(card, itemOf.get(card)?.album);
  resultCovers = { cards, timer: setTimeout(() => cards.forEach((card) => showThumb(card, itemOf.get(card).album)),
    RESULT_COVERS_WAIT_MS) };
}

function drawResults() {
  const { albums, artists, tracks } = found;
  const cards = albums.map((album) => {
    const card = makeCard();
    drawCard(card, album, { withCover: false });
    return card;
  });
  askResultCovers(cards);
  $('#results-albums').replaceChildren(...cards.map((card) => {
    const li = listItem();
    li.append(card);
    return li;
  }));
  $('#results-artists').replaceChildren(...artists.map((artist) => {
    const li = listItem();
    const row = makeArtistRow();
    drawArtistRow(row, artist);
    li.append(row);
    return li;
  }));
  const ids = tracks.map((t) => t.id);
  $('#results-tracks').replaceChildren(...tracks.map((track, index) => {
    const li = listItem();
    const row = makeTrackRow(false);
    drawTrackRow(row, isOwnFile(track) ? trackItem(track) : { kind: 'track', track, context: ids, index });
    li.append(row);
    return li;
  }));
  for (const [list, items] of [['albums', albums], ['artists', artists], ['tracks', tracks]]) {
    $('#results-' + list).hidden = !items.length;
    $(`#results-${list}-title`).hidden = !items.length;
  }
  const none = !albums.length && !artists.length && !tracks.length;
  $('#results-none').hidden = !none;
  say(none ? 'Nothing found' : [count(albums.length, 'album', 'albums'), count(artists.length, 'artist', 'artists'),
    count(tracks.length, 'track', 'tracks')].join(', '));
}

// The listener's finds at once, the server's when they come; an answer to an
// earlier text is dropped (and its request aborted).
function runSearch() {
  clearTimeout(searchTimer);
  searchTimer = null;
  searchAbort?.abort();
  searchAbort = null;
  const text = searchText;
  const run = ++searchRun;
  const words = searchWords(text);
  const mine = searchLocal(store.get().entries, local, words);
  found = mine;
  drawResults();
  if (!served.length || !words.length) return Promise.resolve();
  const abort = (searchAbort = new AbortController());
  return servedSearch(text, abort.signal).then((theirs) => {
    if (run !== searchRun || !theirs) return;
    found = {
      albums: [...theirs.albums, ...mine.albums],
      artists: mergeArtists(theirs.artists, mine.artists),
      tracks: [...theirs.tracks, ...mine.tracks],
    };
    drawResults();
  });
}

function mergeArtists(theirs, mine) {
  const merged = theirs.map((a) => ({ ...a }));
  for (const artist of mine) {
    const same = merged.find((a) => sameArtist(a.name, artist.name));
    if (same) same.count += artist.count;
    else merged.push(artist);
  }
  return merged;
}

function showSearching(on) {
  $('#library-results').hidden = !on;
  $('.library-tabs').hidden = on;
  for (const selector of Object.values(PANELS)) $(selector).hidden = on || selector !== PANELS[tab];
}

function onSearchInput(event) {
  const text = event.target.value.trim();
  if (text === searchText) return;
  if (albumShown) closeAlbum({ restoreFocus: false });
  searchText = text;
  showSearching(Boolean(text));
  if (!text) {
    askResultCovers([]);
    searchAbort?.abort();
    clearTimeout(searchTimer);
    searchRun++;
    drawTab();
    return;
  }
  clearTimeout(searchTimer);
  searchTimer = setTimeout(runSearch, SEARCH_WAIT_MS);
}

async function onSearchKey(event) {
  const field = event.target;
  if (event.key === 'Escape') {
    event.preventDefault();
    field.value = '';
    onSearchInput({ target: field });
    return;
  }
  if (event.key !== 'Enter' || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey) return;
  event.preventDefault();
  if (searchTimer || searchAbort) await runSearch(); // the words typed last count
  const row = $('#results-tracks .track-play');
  const item = row && itemOf.get(row);
  if (item) ACTIONS.play(item);
}

// ---- The actions menu ----

function openMenu(item, at) {
  const menu = $('#library-menu');
  menuItem = item;
  lastFocus = document.activeElement;
  menu.hidden = false;
  const { width, height } = menu.getBoundingClientRect();
  menu.style.left = Math.max(4, Math.min(at.x, innerWidth - width - 4)) + 'px';
  menu.style.top = Math.max(4, Math.min(at.y, innerHeight - height - 4)) + 'px';
  menu.querySelector('[role=menuitem]').focus();
}

function closeMenu({ restoreFocus = true } = {}) {
  const menu = $('#library-menu');
  if (menu.hidden) return;
  menu.hidden = true;
  menuItem = null;
  if (restoreFocus && lastFocus?.isConnected) lastFocus.focus();
}

function onMenuKey(event) {
  const items = [...$('#library-menu').querySelectorAll('[role=menuitem]')];
  const at = items.indexOf(document.activeElement);
  const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[event.key];
  if (to !== undefined) {
    event.preventDefault();
    items[(to + items.length) % items.length].focus();
  } else if (event.key === 'Escape' || event.key === 'Tab') {
    event.preventDefault();
    closeMenu();
  }
  event.stopPropagation(); // the menu's keys are its own
}

function onMenuClick(event) {
  const choice = event.target.closest('[role=menuitem]');
  if (!choice || !menuItem) return;
  const item = menuItem;
  closeMenu();
  ACTIONS[choice.dataset.action](item);
}

// Where the menu of a focused element opens: below its start.
function besideOf(element) {
  const box = element.getBoundingClientRect();
  return { x: box.left + 8, y: box.bottom - 4 };
}

// ---- Clicks and keys over the view ----

function onClick(event) {
  if (event.target.closest('#library-menu')) return;
  const hit = itemAt(event.target);
  if (!hit) return;
  const { item, element } = hit;
  if (element.classList.contains('track-more')) return openMenu(item, besideOf(element));
  if (element.id === 'album-next') return ACTIONS.next(item);
  if (element.id === 'album-queue') return ACTIONS.queue(item);
  if (element.id === 'album-title') return;
  if (item.kind === 'album' && element.id !== 'album-play') return openAlbum(item.album, element);
  if (item.kind === 'artist') {
    if (!$('#library-results').hidden) {
      $('#library-search').value = '';
      onSearchInput({ target: $('#library-search') });
      chooseTab('artists');
    }
    return showArtist(item.name);
  }
  ACTIONS.play(item);
}

function onContextMenu(event) {
  const hit = itemAt(event.target);
  if (!hit || event.target.closest('#library-menu')) return;
  event.preventDefault();
  openMenu(hit.item, { x: event.clientX, y: event.clientY });
}

function onKey(event) {
  if (event.target.closest?.('#library-menu') || event.ctrlKey || event.metaKey || event.altKey) return;
  const hit = itemAt(event.target);
  if (!hit || hit.element.id === 'album-title') return;
  if (event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey)) {
    event.preventDefault();
    openMenu(hit.item, besideOf(hit.element));
  } else if (event.key === 'Enter' && event.shiftKey) {
    event.preventDefault();
    ACTIONS.next(hit.item);
  } else if (event.key.toLowerCase() === 'q' && !event.shiftKey && !event.repeat) {
    event.preventDefault();
    ACTIONS.queue(hit.item);
  }
}

// Fields where "/" is typed, not a key of the page's.
function typing(element) {
  if (!element?.tagName) return false;
  if (element.isContentEditable || element.tagName === 'TEXTAREA' || element.tagName === 'SELECT') return true;
  const pressable = ['button', 'checkbox', 'radio', 'file', 'submit', 'reset', 'image', 'color', 'range'];
  return element.tagName === 'INPUT' && !pressable.includes(element.type);
}

function onPageKey(event) {
  if (event.key !== '/' || event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
  if (typing(event.target)) return;
  event.preventDefault();
  $('#library-search').focus();
}

// ---- Start ----

export function bindLibraryView() {
  const library = $('#library');
  grids = {
    albums: createVirtualGrid($('#album-grid'), { label: 'Albums', ...CARD, make: makeCard, draw: drawCard, clear: clearCard }),
    artistAlbums: createVirtualGrid($('#artist-albums'), { label: 'Albums', ...CARD, make: makeCard, draw: drawCard, clear: clearCard }),
    artists: createVirtualGrid($('#artist-list'), { label: 'Album artists', ...ROW, make: makeArtistRow, draw: drawArtistRow }),
    tracks: createVirtualGrid($('#track-list'), {
      label: 'Tracks', ...ROW, make: () => makeTrackRow(false),
      draw: (row, entry) => drawTrackRow(row, trackItem(entry)),
    }),
  };
  for (const name of Object.keys(PANELS)) $('#library-tab-' + name).onclick = () => chooseTab(name);
  $('.library-tabs').addEventListener('keydown', onTabKey);
  $('#library-sort').onchange = (event) => {
    sortBy = event.target.value;
    grids.albums.setItems(sortedAlbums());
  };
  $('#artist-back').onclick = closeArtist;
  $('#album-back').onclick = () => closeAlbum();
  const search = $('#library-search');
  search.addEventListener('input', onSearchInput);
  search.addEventListener('keydown', onSearchKey);
  const menu = $('#library-menu');
  menu.addEventListener('keydown', onMenuKey);
  menu.addEventListener('click', onMenuClick);
  document.addEventListener('pointerdown', (event) => {
    if (!menu.hidden && !menu.contains(event.target)) closeMenu({ restoreFocus: false });
  });
  menu.addEventListener('focusout', (event) => {
    if (!menu.contains(event.relatedTarget)) closeMenu({ restoreFocus: false });
  });
  library.addEventListener('click', onClick);
  library.addEventListener('contextmenu', onContextMenu);
  library.addEventListener('keydown', onKey);
  document.addEventListener('keydown', onPageKey);
  store.subscribe((state, before) => {
    if (state.entries !== before.entries) regroupSoon();
    if (state.current !== before.current) {
      for (const play of library.querySelectorAll('.track-play')) {
        const item = itemOf.get(play);
        if (!item) continue;
        if (item.track.id === state.current) play.setAttribute('aria-current', 'true');
        else play.removeAttribute('aria-current');
      }
    }
  });
  drawTab();
  listServed();
  regroupSoon();
}
