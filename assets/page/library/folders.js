// The one folder walker, for the folder picker's handles, the folder input's
// files and drops (the entries API): the audio files below, in natural path
// order ("2 x" before "10 x"), hidden names (".x") skipped, each with the
// cover image of its folder when one is there (cover.*, folder.*, front.*).
//
// What it yields, per audio file: { path, file } or { path, handle }, where
// handle is anything with getFile(), and cover (the same, or null); after
// them, per playlist file (.m3u, .m3u8): { path, file | handle, playlist: true }.
import { folderOf, isPlaylist } from './m3u.js';
import { comparePaths } from './album-order.js';
import { folderCoverName } from '../formats/tags.js';

export const AUDIO_EXTENSIONS = ['mp3', 'm4a', 'aac', 'ogg', 'oga', 'opus', 'flac', 'wav', 'webm'];
const AUDIO_NAME = new RegExp('\\.(' + AUDIO_EXTENSIONS.join('|') + ')$', 'i');

export function isAudioName(name) {
  return AUDIO_NAME.test(name);
}

const nameOf = (path) => path.slice(path.lastIndexOf('/') + 1);
const hidden = (path) => path.split('/').some((part) => part.startsWith('.'));

// The shared second half: leaves ({ path, file | handle }) sifted and, unless
// they come in an order the listener chose, sorted.
export function sift(leaves, { sorted = true } = {}) {
  const others = new Map(); // folder → its files that are not audio, by name
  const tracks = [];
  const playlists = [];
  for (const leaf of leaves) {
    if (hidden(leaf.path)) continue;
    const name = nameOf(leaf.path);
    if (isAudioName(name)) tracks.push(leaf);
    else if (isPlaylist(name)) playlists.push({ ...leaf, playlist: true });
    else {
      const folder = folderOf(leaf.path);
      if (!others.has(folder)) others.set(folder, new Map());
      others.get(folder).set(name, leaf);
    }
  }
  const covers = new Map();
  for (const [folder, files] of others) {
    const name = folderCoverName(files.keys());
    if (name) covers.set(folder, files.get(name));
  }
  if (sorted) {
    tracks.sort((a, b) => comparePaths(a.path, b.path));
    playlists.sort((a, b) => comparePaths(a.path, b.path));
  }
  return [...tracks.map((leaf) => ({ ...leaf, cover: opener(covers.get(folderOf(leaf.path))) })), ...playlists];
}

function opener(leaf) {
  if (!leaf) return null;
  return leaf.file ? { file: leaf.file } : { handle: leaf.handle };
}

// A folder handle of the File System Access API (picker or remembered).
async function walkHandle(handle, path, out) {
  for await (const child of handle.values()) {
    if (child.name.startsWith('.')) continue; // hidden files and the system's side files
    const childPath = path + '/' + child.name;
    if (child.kind === 'directory') await walkHandle(child, childPath, out);
    else out.push({ path: childPath, handle: child });
  }
  return out;
}

export async function fromHandle(handle) {
  return sift(await walkHandle(handle, handle.name, []));
}

// Files of a folder input (webkitdirectory), by their relative paths.
export function fromFolderFiles(files) {
  return sift(Array.from(files, (file) => ({ path: file.webkitRelativePath || file.name, file })));
}

// Files of the file picker (handles), in the order chosen.
export function fromFileHandles(handles) {
  return sift(handles.map((handle) => ({ path: handle.name, handle })), { sorted: false });
}

// Files of the file chooser, in the order chosen.
export function fromChosenFiles(files) {
  return sift(Array.from(files, (file) => ({ path: file.name, file })), { sorted: false });
}

function readEntries(reader) {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
}

// A dropped folder through the entries API; readEntries gives a folder's
// children in batches until an empty one.
async function walkEntry(entry, out) {
  const folders = [entry];
  while (folders.length) {
    const reader = folders.shift().createReader();
    let batch;
    while ((batch = await readEntries(reader)).length) {
      for (const child of batch) {
        if (child.name.startsWith('.')) continue;
        if (child.isDirectory) folders.push(child);
        else {
          out.push({
            path: child.fullPath.replace(/^\//, ''),
            handle: { getFile: () => new Promise((resolve, reject) => child.file(resolve, reject)) },
          });
        }
      }
    }
  }
  return out;
}

// What a drop carries. Its items must be taken before the drop's handler
// returns, so this reads them at once and walks the folders after.
export function fromDrop(transfer) {
  const parts = [];
  for (const item of Array.from(transfer.items || [])) {
    if (item.kind !== 'file') continue;
    const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    if (entry && entry.isDirectory) parts.push(walkEntry(entry, []));
    else {
      const file = item.getAsFile();
      if (file) parts.push([{ path: file.name, file }]);
    }
  }
  if (!transfer.items) for (const file of Array.from(transfer.files)) parts.push([{ path: file.name, file }]);
  // Each dropped item keeps its place; inside a folder the paths decide.
  return Promise.all(parts).then((lists) => lists.flatMap((list) => sift(list)));
}
