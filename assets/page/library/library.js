// The listener's own music: the controls under the playlist (add files, add
// folder, reconnect, filter, clear, and the built-in, playlist and reorder
// controls of their own modules), drops anywhere on the page, and the
// remembered library: folders, files chosen with the file picker, and the
// list's order, listed again on the next visit. Folders are walked by
// folders.js; the entries themselves live in the store (entries.js).
import { $ } from '../dom.js';
import { store } from '../store.js';
import {
  addFound, addedIds, cacheLookup, dropQueues, entryById, refreshKnown, removeEntries, whenOrdered,
} from './entries.js';
import {
  AUDIO_EXTENSIONS, fromChosenFiles, fromDrop, fromFileHandles, fromFolderFiles, fromHandle,
} from './folders.js';
import {
  excludeFromFolder, forgetFile, forgetLibrary, rememberFiles, rememberFolder, rememberOrder, storedLibrary,
} from '../storage.js';
import { bindFilter } from './filter.js';
import { advance, start, stop } from '../player.js';
import { idOf } from '../view/rows.js';
import { bindBuiltin } from './builtin.js';
import { bindPlaylists, forgetPlaylists, offer } from './playlists.js';
import { bindReorder } from '../view/reorder-view.js';

// What the file picker offers: audio files and playlists.
const PICKER_TYPES = [{
  description: 'Music and playlists',
  accept: {
    'audio/*': AUDIO_EXTENSIONS.map((extension) => '.' + extension),
    'audio/x-mpegurl': ['.m3u', '.m3u8'],
  },
}];

// Remembered folders ({ kind: "directory" } handles) and files that wait for a
// new permission.
let pendingHandles = [];

// One add: its playlists are offered, its audio files join the list, those
// already in it refreshed in their places (refreshKnown). Adds go one after
// another, so that two adds of one folder cannot both find it new.
let adding = Promise.resolve();
function addAll(found, order) {
  offer(found);
  const audio = found.filter((item) => !item.playlist);
  adding = adding.then(() => refreshKnown(audio)).then((added) => addFound(added, order)).catch(() => {});
  return adding;
}

const remembering = () => Boolean(window.showDirectoryPicker || window.showOpenFilePicker) && Boolean(window.indexedDB);

// The added entries' order, kept for the next visit.
function saveOrder() {
  if (!remembering()) return;
  const paths = addedIds().map(entryById).filter((record) => !record.missing).map((record) => record.path);
  rememberOrder(paths);
}

async function chooseFolder() {
  let handle;
  try {
    handle = await window.showDirectoryPicker({ id: 'velloran-music', mode: 'read' });
  } catch (e) {
    return; // closed without a choice
  }
  const lookup = cacheLookup();
  addAll(await lookup.tagged(await fromHandle(handle)), 'album');
  await rememberFolder(handle);
}

async function pickFiles() {
  let handles;
  try {
    handles = await window.showOpenFilePicker({ id: 'velloran-files', multiple: true, types: PICKER_TYPES });
  } catch (e) {
    return; // closed without a choice
  }
  addAll(fromFileHandles(handles), 'chosen');
  await rememberFiles(handles);
}

function permission(handle, ask) {
  const method = ask ? handle.requestPermission : handle.queryPermission;
  return method ? method.call(handle, { mode: 'read' }) : Promise.resolve('granted');
}

// The found items of remembered handles the browser lets the page read, and
// the folder handles listed whole; the others wait (pendingHandles) for a
// click on Reconnect.
async function openHandles(handles, ask) {
  const found = [];
  const walked = new Set();
  for (const handle of handles) {
    try {
      if ((await permission(handle, ask)) !== 'granted') pendingHandles.push(handle);
      else if (handle.kind === 'directory') {
        found.push(...(await fromHandle(handle)));
        walked.add(handle);
      } else found.push(...fromFileHandles([handle]));
    } catch (e) {
      // gone, or the browser refused: it stays remembered in case it returns
      if (ask) pendingHandles.push(handle);
    }
  }
  return { found, walked };
}

// The names of the folders listed whole whose tag cache records may go when
// their files are gone: not a name that a folder not listed now shares.
function listedRoots(handles, walked) {
  const unlisted = new Set(handles.filter((h) => h.kind === 'directory' && !walked.has(h)).map((h) => h.name));
  return [...new Set([...walked].map((h) => h.name))].filter((name) => !unlisted.has(name));
}

// The remembered library, listed in its remembered order, or by album when
// none was kept, less the files removed from its folders; then what the tag
// cache keeps of files gone from its folders is dropped.
async function addRemembered(handles, ask) {
  const lookup = cacheLookup();
  const ordered = storedLibrary();
  const { found, walked } = await openHandles(handles, ask);
  showReconnect();
  if (!found.length) return;
  const [tagged, { order, excluded }] = await Promise.all([lookup.tagged(found), ordered]);
  const removed = new Set(excluded);
  addAll(tagged.filter((item) => !removed.has(item.path)), order.length ? order : 'album');
  lookup.forgetGone(listedRoots(handles, walked), found);
}

// On a new visit the remembered folders and files are listed again; the
// browser may want a fresh permission first, which only a click may ask for.
async function restoreLibrary() {
  if (!remembering()) return;
  const { folders, files } = await storedLibrary();
  await addRemembered([...folders, ...files], false);
}

function reconnect() {
  const waiting = pendingHandles;
  pendingHandles = [];
  return addRemembered(waiting, true);
}

function showReconnect() {
  const button = $('#reconnect');
  button.hidden = pendingHandles.length === 0;
  button.title = pendingHandles.map((handle) => handle.name).join(', ');
}

// Removing the entry that plays moves on, as its end would; after the last
// entry playback stops.
function removeEntry(id) {
  const isSource = () => store.get().source?.id === id;
  if (isSource()) {
    if (store.get().playing) advance();
    if (isSource()) stop();
  }
  const { handle, path } = entryById(id);
  removeEntries([id]); // queue.js marks another when the marked one goes
  if (!remembering()) return;
  // It stays removed next time: a picked file is forgotten, a remembered folder's file excluded.
  if (handle?.kind === 'file') forgetFile(handle);
  excludeFromFolder(path);
}

function clearAdded() {
  const added = new Set(addedIds());
  if (added.has(store.get().source?.id)) stop();
  dropQueues();
  removeEntries([...added]);
  pendingHandles = [];
  showReconnect();
  forgetPlaylists();
  if (window.indexedDB) forgetLibrary();
}

// ---- Drop ----

function carriesFiles(event) {
  const types = event.dataTransfer && event.dataTransfer.types;
  return Boolean(types) && Array.prototype.indexOf.call(types, 'Files') >= 0;
}

let dragTimer = null;
function onDragOver(event) {
  if (!carriesFiles(event) || event.target.matches('input[type=file]')) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
  const playlist = $('.playlist');
  playlist.classList.add('drop-here');
  clearTimeout(dragTimer);
  dragTimer = setTimeout(() => playlist.classList.remove('drop-here'), 200);
}

function onDrop(event) {
  if (!carriesFiles(event) || event.target.matches('input[type=file]')) return;
  event.preventDefault();
  $('.playlist').classList.remove('drop-here');
  fromDrop(event.dataTransfer).then((found) => addAll(found, 'album')).catch(() => {});
}

// ---- Controls, under the playlist ----

// The controls under the playlist are the document's; this binds them.
function bindControls() {
  bindBuiltin();
  bindPlaylists({ chosen: saveOrder });
  const chooser = $('#add-files');
  chooser.onchange = () => {
    addAll(fromChosenFiles(chooser.files), 'chosen');
    chooser.value = '';
  };
  $('#add-files-button').onclick = window.showOpenFilePicker ? pickFiles : () => chooser.click();
  $('#clear-mine').onclick = clearAdded;
  bindFilter($('#filter'));
  $('#reconnect').onclick = reconnect;
  const folderButton = $('#add-folder');
  const folderInput = $('#add-folder-input');
  if (window.showDirectoryPicker) {
    folderButton.onclick = chooseFolder;
    return;
  }
  // Without the folder picker, a folder chooser for the session, where there is one.
  if (!('webkitdirectory' in folderInput)) {
    folderButton.hidden = true;
    return;
  }
  folderInput.onchange = () => {
    addAll(fromFolderFiles(folderInput.files), 'album');
    folderInput.value = '';
  };
  folderButton.onclick = () => folderInput.click();
}

function onListClick(event) {
  const li = event.target.closest('li.mine');
  const id = li && idOf(li);
  if (!id) return;
  if (event.target.closest('.remove')) removeEntry(id);
  else if (!entryById(id).missing) start(id);
}

export function bindLibrary() {
  bindControls();
  $('.playlist').addEventListener('click', onListClick);
  document.addEventListener('dragover', onDragOver);
  document.addEventListener('drop', onDrop);
  bindReorder({ moved: saveOrder });
  whenOrdered(saveOrder);
  restoreLibrary();
}
