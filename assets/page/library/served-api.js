// The server's collection as the library view reads it: its albums, one
// album's tracks and its full-text search, from /api/. A server without a
// collection answers these paths with the page itself (or not at all): then
// there is no served collection, and the view shows the listener's files alone.
import { servedAlbum, servedTrack } from './albums.js';

async function json(path, signal) {
  const response = await fetch(path, { signal, headers: { Accept: 'application/json' } });
  if (!response.ok || !(response.headers.get('content-type') ?? '').includes('json')) return null;
  return response.json();
}

// The served albums, or null when the server has no collection.
export async function servedAlbums() {
  try {
    const list = await json('/api/albums');
    return Array.isArray(list) ? list.map(servedAlbum) : null;
  } catch (e) {
    return null;
  }
}

// One served album's tracks in disc and track order (as the server sends them).
export async function servedAlbumTracks(album) {
  try {
    const found = await json('/api/albums/' + encodeURIComponent(album.id));
    return (found?.tracks ?? []).map((track) => servedTrack(track, album));
  } catch (e) {
    return [];
  }
}

// What the index finds for the words (prefix on the last one): { albums,
// artists, tracks } in the view's shape, or null when aborted or failed.
export async function servedSearch(text, signal) {
  try {
    const found = await json('/api/search?q=' + encodeURIComponent(text), signal);
    if (!found) return null;
    return {
      albums: (found.albums ?? []).map(servedAlbum),
      artists: (found.artists ?? []).map((artist) => ({
        name: artist.name ?? artist.artist ?? '', count: artist.albums ?? artist.count ?? 0,
      })),
      tracks: (found.tracks ?? []).map((track) => servedTrack(track)),
    };
  } catch (e) {
    return null;
  }
}
