// The listener's own music: the controls under the playlist (add files, add
// folder, reconnect, filter, clear), drops anywhere on the page, remembered
// folders, and removing added entries. Folders are walked by folders.js; the
// entries themselves live in the store (entries.js).
import { $ } from './dom.js';
import { store } from './store.js';
import { addFound, addedIds, dropQueues, entryById, removeEntries } from './entries.js';
import { fromChosenFiles, fromDrop, fromFolderFiles, fromHandle } from './folders.js';
import { forgetFolders, rememberFolder, storedFolders } from './storage.js';
import { bindFilter } from './filter.js';
import { advance, start, stop } from './player.js';
import { idOf } from './rows.js';

let pendingFolders = []; // remembered folders that wait for a new permission

async function addFolder(handle) {
  addFound(await fromHandle(handle));
}

async function chooseFolder() {
  let handle;
  try {
    handle = await window.showDirectoryPicker({ id: 'velloran-music', mode: 'read' });
  } catch (e) {
    return; // closed without a choice
  }
  await addFolder(handle);
  await rememberFolder(handle);
}

function permission(handle, ask) {
  const method = ask ? handle.requestPermission : handle.queryPermission;
  return method ? method.call(handle, { mode: 'read' }) : Promise.resolve('granted');
}

// On a new visit the remembered folders are listed again; the browser may
// want a fresh permission first, which only a click may ask for.
async function restoreFolders() {
  if (!window.showDirectoryPicker || !window.indexedDB) return;
  let list;
  try {
    list = await storedFolders();
  } catch (e) {
    return;
  }
  for (const handle of list) {
    try {
      if ((await permission(handle, false)) === 'granted') await addFolder(handle);
      else pendingFolders.push(handle);
    } catch (e) {
      // the folder is gone; it stays remembered in case it returns
    }
  }
  showReconnect();
}

async function reconnect() {
  const waiting = pendingFolders;
  pendingFolders = [];
  for (const handle of waiting) {
    try {
      if ((await permission(handle, true)) === 'granted') await addFolder(handle);
      else pendingFolders.push(handle);
    } catch (e) {
      pendingFolders.push(handle);
    }
  }
  showReconnect();
}

function showReconnect() {
  const button = $('#reconnect');
  button.hidden = pendingFolders.length === 0;
  button.title = pendingFolders.map((handle) => handle.name).join(', ');
}

// When the marked entry goes, the first entry is marked again, as on a fresh page.
function keepOneMarked() {
  const { entries, current } = store.get();
  if (!entryById(current) && entries.length) store.set({ current: entries[0].id });
}

// Removing the entry that plays moves on, as its end would; after the last
// entry playback stops.
function removeEntry(id) {
  const isSource = () => store.get().source?.id === id;
  if (isSource()) {
    if (store.get().playing) advance();
    if (isSource()) stop();
  }
  removeEntries([id]);
  keepOneMarked();
}

function clearAdded() {
  const added = new Set(addedIds());
  if (added.has(store.get().source?.id)) stop();
  dropQueues();
  removeEntries([...added]);
  keepOneMarked();
  pendingFolders = [];
  showReconnect();
  forgetFolders();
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
  fromDrop(event.dataTransfer).then(addFound).catch(() => {});
}

// ---- Controls, under the playlist ----

function buildControls() {
  const box = document.createElement('div');
  box.className = 'row';
  box.id = 'my-music';
  box.innerHTML =
    '<button type="button" class="btn" id="add-files-button">Add files</button>' +
    '<input type="file" id="add-files" multiple accept="audio/*" hidden>' +
    '<button type="button" class="btn" id="add-folder">Add folder</button>' +
    '<button type="button" class="btn" id="reconnect" hidden>Reconnect</button>' +
    '<input type="search" id="filter" placeholder="Filter" aria-label="Filter the playlist">' +
    '<button type="button" class="btn" id="clear-mine">Clear added</button>';
  $('.playlist').insertAdjacentElement('afterend', box);
  const chooser = $('#add-files');
  chooser.onchange = () => {
    addFound(fromChosenFiles(chooser.files));
    chooser.value = '';
  };
  $('#add-files-button').onclick = () => chooser.click();
  $('#clear-mine').onclick = clearAdded;
  bindFilter($('#filter'));
  $('#reconnect').onclick = reconnect;
  const folderButton = $('#add-folder');
  if (window.showDirectoryPicker) {
    folderButton.onclick = chooseFolder;
    return;
  }
  const folderInput = document.createElement('input');
  folderInput.type = 'file';
  folderInput.id = 'add-folder-input';
  folderInput.hidden = true;
  if (!('webkitdirectory' in folderInput)) {
    folderButton.hidden = true;
    return;
  }
  folderInput.webkitdirectory = true;
  folderInput.multiple = true;
  folderInput.onchange = () => {
    addFound(fromFolderFiles(folderInput.files));
    folderInput.value = '';
  };
  box.appendChild(folderInput);
  folderButton.onclick = () => folderInput.click();
}

function onListClick(event) {
  const li = event.target.closest('li.mine');
  const id = li && idOf(li);
  if (!id) return;
  if (event.target.closest('.remove')) removeEntry(id);
  else start(id);
}

export function bindLibrary() {
  buildControls();
  $('.playlist').addEventListener('click', onListClick);
  document.addEventListener('dragover', onDragOver);
  document.addEventListener('drop', onDrop);
  restoreFolders();
}
