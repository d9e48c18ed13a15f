// The playlist's filter: the words typed into #filter, and whether an entry
// holds every one of them in its title, artist, album or path.
import { store } from '../store.js';

export function filterWords(text) {
  return text.toLowerCase().split(/\s+/).filter(Boolean);
}

export function matches(record, words) {
  if (!words.length) return true;
  const text = [record.title, record.artist, record.album, record.path].join('\n').toLowerCase();
  return words.every((word) => text.includes(word));
}

export function bindFilter(field) {
  field.oninput = () => store.set({ filter: filterWords(field.value) });
}
