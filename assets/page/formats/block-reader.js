// Reads a Blob or File in a few large blocks and serves every smaller read from
// them. In a browser each slice().arrayBuffer() of a File goes to the browser
// process and back, so a tag parser's hundreds of small reads cost far more than
// the bytes; here a file's head and tail are fetched once, side by side, and a
// read beyond them fetches only the blocks it lacks, in one slice.
//
// Budgets: it keeps at most KEPT_BYTES of blocks besides the head and the tail
// (the oldest go first), so a parser that walks a whole file of hundreds of
// MB holds no more than that; and past its deadline (stopAt, a
// performance.now() time) every read fails with Stopped, which ends any parser
// at its next read.

export const BLOCK_BYTES = 16 * 1024;
export const HEAD_BYTES = 32 * 1024; // most tags without a cover, the first audio frames
export const TAIL_BYTES = 16 * 1024; // ID3v1, APEv2, an Ogg stream's last page
export const KEPT_BYTES = 8 * 1024 * 1024;

export class Stopped extends Error {}

export function blockReader(file, { blockBytes = BLOCK_BYTES, stopAt = Infinity } = {}) {
  const size = file.size;
  const blocks = new Map(); // block index -> Promise<Uint8Array>, oldest first
  const stats = { slices: 0, bytes: 0 };
  const keptBlocks = Math.max(1, Math.floor(KEPT_BYTES / blockBytes));
  const pinned = new Set(); // the head's and tail's blocks, never dropped

  // One slice for the run of blocks [first, last]; each block gets its share.
  function fetchRun(first, last) {
    const start = first * blockBytes;
    const end = Math.min(size, (last + 1) * blockBytes);
    stats.slices++;
    stats.bytes += end - start;
    const whole = file.slice(start, end).arrayBuffer().then((buffer) => new Uint8Array(buffer));
    for (let index = first; index <= last; index++) {
      const from = (index - first) * blockBytes;
      const block = whole.then((bytes) => bytes.subarray(from, from + blockBytes));
      block.catch(() => {}); // a failed read rejects for its readers, not as unhandled
      blocks.set(index, block);
    }
  }

  // Drops the oldest blocks beyond the budget, but those of the run just
  // asked for (first to last).
  function forget(first, last) {
    let over = blocks.size - pinned.size - keptBlocks;
    for (const index of blocks.keys()) {
      if (over <= 0) break;
      if (pinned.has(index) || (index >= first && index <= last)) continue;
      blocks.delete(index);
      over--;
    }
  }

  // Fetches the blocks of [start, end) that are missing, a run of missing
  // neighbours in one slice.
  function want(start, end) {
    const first = Math.floor(start / blockBytes);
    const last = Math.floor((end - 1) / blockBytes);
    const parts = [];
    for (let index = first; index <= last; index++) {
      if (blocks.has(index)) continue;
      let runEnd = index;
      while (runEnd < last && !blocks.has(runEnd + 1)) runEnd++;
      fetchRun(index, runEnd);
      index = runEnd;
    }
    for (let index = first; index <= last; index++) parts.push(blocks.get(index));
    forget(first, last);
    return { first, parts };
  }

  // The bytes of [start, end), clamped to the file; a view into the cache when
  // they lie in one block, else a copy.
  async function read(start, end) {
    if (performance.now() > stopAt) throw new Stopped();
    start = Math.max(0, Math.min(size, start));
    end = Math.max(start, Math.min(size, end));
    if (end === start) return new Uint8Array(0);
    const { first, parts } = want(start, end);
    if (parts.length === 1) {
      const block = await parts[0];
      const from = start - first * blockBytes;
      return block.subarray(from, from + (end - start));
    }
    const out = new Uint8Array(end - start);
    let at = 0;
    (await Promise.all(parts)).forEach((block, i) => {
      const from = i === 0 ? start - first * blockBytes : 0;
      const piece = block.subarray(from, from + (end - start - at));
      out.set(piece, at);
      at += piece.length;
    });
    return out;
  }

  // Asks for the head and the tail at once, before anyone reads them.
  function prefetch(headBytes = HEAD_BYTES, tailBytes = TAIL_BYTES) {
    const ends = [[0, Math.min(size, headBytes)]];
    if (size > headBytes) ends.push([Math.max(headBytes, size - tailBytes), size]);
    for (const [start, end] of ends) {
      if (end <= start) continue;
      for (let index = Math.floor(start / blockBytes); index <= Math.floor((end - 1) / blockBytes); index++) pinned.add(index);
      want(start, end);
    }
  }

  // What music-metadata's parseBlob needs of a Blob (size, type, slice, and
  // arrayBuffer of a slice), served from the blocks.
  function asBlob() {
    const type = file.type || '';
    const sliceOf = (start, end) => ({
      size: end - start,
      type,
      arrayBuffer: () => read(start, end).then((bytes) => bytes.slice().buffer),
    });
    return { size, type, slice: (start = 0, end = size) => sliceOf(start, end) };
  }

  // The bytes of the blocks held now.
  const keptBytes = () => blocks.size * blockBytes;

  return { size, read, prefetch, asBlob, stats, keptBytes };
}
