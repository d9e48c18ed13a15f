// Reads files' tags off the page: a few Workers run the tag readers
// (tag-worker.js, whose bundled source the page hands over with
// useTagWorker), each given a few files at a time. A file whose answer does
// not come within STOP_AFTER_MS ends its Worker, whatever it was doing: its
// files are unreadable and a new Worker takes the next ones. Where no Worker
// can be made or started (no source given, the browser refuses, its program
// fails before its first answer), the readers run on the page, bounded by
// their own budgets.
import { TIME_BUDGET_MS, emptyTags, readTags } from './tags.js';

const WORKERS = 4;
const FILES_A_WORKER = 2; // side by side, so that one's reads wait while another's parse runs
const STOP_AFTER_MS = TIME_BUDGET_MS + 4000;

let sourceUrl = null;
const pool = []; // { worker, reads: Map(id → { done, timer }) }
const waiting = []; // { id, file, done } for a free Worker
let nextId = 0;

export function useTagWorker(source) {
  if (sourceUrl || typeof Worker !== 'function' || !source) return;
  sourceUrl = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
}

function startWorker() {
  const slot = { worker: new Worker(sourceUrl), reads: new Map(), answered: false };
  slot.worker.onmessage = ({ data: { id, ...read } }) => {
    slot.answered = true;
    finish(slot, id, read);
  };
  slot.worker.onerror = (event) => {
    event.preventDefault?.();
    if (slot.answered) stop(slot);
    else readOnPage(slot); // a Worker that never worked says nothing of its files
  };
  return slot;
}

// From now on the page reads, beginning with the files of a Worker that failed to start.
function readOnPage(slot) {
  sourceUrl = null;
  slot.worker.terminate();
  pool.splice(pool.indexOf(slot), 1);
  const files = [...slot.reads.values(), ...waiting.splice(0)];
  slot.reads.clear();
  for (const { file, done, timer } of files) {
    clearTimeout(timer);
    readOnThisPage(file).then(done);
  }
}

function finish(slot, id, answer) {
  const read = slot.reads.get(id);
  if (!read) return;
  clearTimeout(read.timer);
  slot.reads.delete(id);
  read.done(answer);
  dispatch();
}

// Ends a Worker that outlasted its budget (or failed): its files are unreadable.
function stop(slot) {
  slot.worker.terminate();
  pool.splice(pool.indexOf(slot), 1);
  for (const [, read] of slot.reads) {
    clearTimeout(read.timer);
    read.done({ tags: { ...emptyTags(), unreadable: true }, size: read.file.size, lastModified: read.file.lastModified });
  }
  slot.reads.clear();
  dispatch();
}

function dispatch() {
  while (waiting.length) {
    let slot = pool.find((candidate) => candidate.reads.size < FILES_A_WORKER);
    if (!slot && pool.length < WORKERS) {
      try {
        slot = startWorker();
      } catch {
        sourceUrl = null; // refused: the page reads from now on
        for (const { file, done } of waiting.splice(0)) readOnThisPage(file).then(done);
        return;
      }
      pool.push(slot);
    }
    if (!slot) return;
    const { id, file, done } = waiting.shift();
    slot.reads.set(id, { file, done, timer: setTimeout(() => stop(slot), STOP_AFTER_MS) });
    slot.worker.postMessage({ id, file });
  }
}

async function readOnThisPage(file) {
  return { tags: await readTags(file), size: file.size, lastModified: file.lastModified };
}

// { tags (as readTags gives them), size, lastModified } of file: the size and
// time are asked where the file is read, so the page need not ask them.
export function readTagsOffPage(file) {
  if (!sourceUrl) return readOnThisPage(file);
  return new Promise((done) => {
    waiting.push({ id: ++nextId, file, done });
    dispatch();
  });
}
