// The collection the program serves from the music folder: its tracks as the
// playlist's entries of kind "served" (after the six, before the files added
// in the page), in the index's album order and with the index's titles, kept
// up to date from the server's events (GET /api/events: "change" when the
// index changes, "progress" while it scans), and the line under the playlist,
// #collection-status, that says how far a scan is. A page served no
// collection (no music folder, or not its owner's) shows none of it.
// The records themselves are made in served.js.
import { $ } from '../dom.js';
import { store } from '../store.js';
import { advance, stop } from '../player.js';
import { entryById } from './entries.js';
import { servedMerge, statusText } from './served.js';

const TRACKS = '/api/tracks';
// The listing comes in pages of one version (GET /api/tracks?offset=&limit=,
// If-Match: the first page's ETag): 5,000 tracks are about a megabyte, parsed
// in a task of its own, then merged a slice at a time, each slice a task of a
// few milliseconds, so the page keeps drawing while 100,000 come in. The
// first listing is shown from its first slice on.
const PAGE = 5000;
const SLICE = 1000;
// A listing replaced while its pages came (a 412) is begun again, so many times at most.
const RESTARTS = 3;
const STATUS = '/api/status';
const EVENTS = '/api/events';
// A scan's changes are fetched at most once a second, and a listing that
// costs the page more (100,000 tracks: about 0.4 s to parse and apply, in
// pages) at most a tenth of the time, so that a first scan does not keep the
// page busy.
const REFRESH_GAP_MS = 1000;
const REFRESH_SHARE = 10;

let etag = null;
let servedIds = []; // the served entries' ids, in order
let fetching = null; // the listing's fetch under way
let again = false; // a change came while it was under way
let nextFetch = 0; // when the listing may be fetched again
let line = null;

// The served entries take the place of those before, between the six and the
// files added in the page.
function placeServed(records) {
  const { entries } = store.get();
  const next = [];
  for (const record of entries) if (record.kind === 'track') next.push(record);
  for (const record of records) next.push(record);
  for (const record of entries) if (record.kind !== 'track' && record.kind !== 'served') next.push(record);
  return next;
}

// A new listing: new tracks join, changed ones are drawn again, gone ones
// leave. The entry that plays, when gone, moves on as its removal would (and
// queue.js marks another when the marked one goes).
function apply(records, gone) {
  const goneSet = new Set(gone);
  const isSource = () => goneSet.has(store.get().source?.id);
  if (isSource()) {
    if (store.get().playing) advance();
    if (isSource()) stop();
  }
  servedIds = records.map((record) => record.id);
  store.set({ entries: placeServed(records) });
}

const nextTask = () => new Promise((done) => setTimeout(done, 0));
// A task after those waiting, without a timer's delay, which a hidden page
// stretches to a second or more (a timer for every slice would take minutes).
const afterWaiting = () => new Promise((done) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    done();
  };
  channel.port2.postMessage(null);
});
const pageAddress = (offset) => `${TRACKS}?offset=${offset}&limit=${PAGE}`;

// The listing, page by page, merged as it comes: 'same' when the page holds
// it already, 'again' when it changed on the way, null when none is served;
// else the merge and the time spent on it.
async function fetchListing() {
  const headers = etag ? { 'If-None-Match': etag } : {};
  const first = await fetch(pageAddress(0), { headers, cache: 'no-store' });
  if (first.status === 304) return 'same';
  if (!first.ok) return null;
  const tag = first.headers.get('ETag');
  const merge = servedMerge(entryById);
  const showFirst = servedIds.length === 0;
  let response = first;
  let spent = 0;
  for (let offset = 0; ; offset += PAGE) {
    const tracks = await response.json();
    if (!Array.isArray(tracks)) return null;
    for (let at = 0; at < tracks.length; at += SLICE) {
      if (at > 0) await afterWaiting();
      const began = performance.now();
      merge.add(tracks.slice(at, at + SLICE));
      if (showFirst && offset === 0 && at === 0 && tracks.length === PAGE) apply(merge.records.slice(), []);
      spent += performance.now() - began;
    }
    if (tracks.length < PAGE || !tag) break;
    await nextTask(); // the page draws in between, however quick the answers
    response = await fetch(pageAddress(offset + PAGE), { headers: { 'If-Match': tag }, cache: 'no-store' });
    if (response.status === 412) return 'again';
    if (!response.ok) return null;
  }
  return { merge, tag, spent };
}

// Fetches the listing (only when it changed since the last one) and applies
// it; a change told meanwhile fetches again after. false when none is served.
async function refresh() {
  if (fetching) {
    again = true;
    return fetching;
  }
  const wait = nextFetch - Date.now();
  fetching = (async () => {
    if (wait > 0) await new Promise((done) => setTimeout(done, wait));
    nextFetch = Date.now() + REFRESH_GAP_MS;
    let listing = 'again';
    for (let tries = 0; listing === 'again' && tries <= RESTARTS; tries++) listing = await fetchListing();
    if (listing === 'same') return true;
    if (listing === 'again') {
      again = true; // replaced each time on its way: tried after the gap
      return true;
    }
    if (!listing) return false;
    const began = performance.now();
    const { records, gone } = listing.merge.finish(servedIds);
    apply(records, gone);
    etag = listing.tag;
    const spent = listing.spent + performance.now() - began;
    nextFetch = Math.max(nextFetch, Date.now() + REFRESH_SHARE * spent);
    return true;
  })().catch(() => false).finally(() => {
    fetching = null;
    if (again) {
      again = false;
      refresh();
    }
  });
  return fetching;
}

function showStatus(status) {
  const text = statusText(status);
  if (line.textContent !== text) line.textContent = text;
  line.hidden = !text;
}

const parsed = (data) => {
  try {
    return JSON.parse(data);
  } catch (e) {
    return null;
  }
};

async function readStatus() {
  try {
    const response = await fetch(STATUS, { cache: 'no-store' });
    if (response.ok) showStatus(await response.json());
  } catch (e) {
    // no status: the line stays empty
  }
}

// The server's events: a reconnection may have missed changes, so the
// listing is fetched again once it is back.
function followEvents() {
  if (!window.EventSource) return;
  const events = new EventSource(EVENTS);
  let opened = false;
  events.onopen = () => {
    if (opened) refresh();
    opened = true;
  };
  events.addEventListener('change', () => {
    refresh();
    if (!line.hidden) readStatus(); // the scan's end may come as a change alone
  });
  events.addEventListener('progress', (event) => {
    const status = parsed(event.data);
    if (status) showStatus(status);
  });
}

function buildLine() {
  line = document.createElement('p');
  line.id = 'collection-status';
  line.setAttribute('role', 'status');
  line.setAttribute('aria-live', 'polite');
  line.hidden = true;
  $('.playlist').insertAdjacentElement('afterend', line);
}

export async function bindCollection() {
  buildLine();
  readStatus();
  if (await refresh()) followEvents(); // else no collection is served here
}
