// Reads a Blob or File in a few large blocks and serves every smaller read from
// them. In a browser each slice().arrayBuffer() of a File goes to the browser
// process and back, so a tag parser's hundreds of small reads cost far more than
// the bytes; here a file's head and tail are fetched once, side by side, and a
// read beyond them fetches only the blocks it lacks, in one slice.

export const BLOCK_BYTES = 16 * 1024;
export const HEAD_BYTES = 32 * 1024; // most tags without a cover, the first audio frames
export const TAIL_BYTES = 16 * 1024; // ID3v1, APEv2, an Ogg stream's last page

export function blockReader(file, { blockBytes = BLOCK_BYTES } = {}) {
  const size = file.size;
  const blocks = new Map(); // block index -> Promise<Uint8Array>
  const stats = { slices: 0, bytes: 0 };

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

  // Fetches the blocks of [start, end) that are missing, a run of missing
  // neighbours in one slice.
  function want(start, end) {
    const first = Math.floor(start / blockBytes);
    const last = Math.floor((end - 1) / blockBytes);
    for (let index = first; index <= last; index++) {
      if (blocks.has(index)) continue;
      let runEnd = index;
      while (runEnd < last && !blocks.has(runEnd + 1)) runEnd++;
      fetchRun(index, runEnd);
      index = runEnd;
    }
    return { first, last };
  }

  // The bytes of [start, end), clamped to the file; a view into the cache when
  // they lie in one block, else a copy.
  async function read(start, end) {
    start = Math.max(0, Math.min(size, start));
    end = Math.max(start, Math.min(size, end));
    if (end === start) return new Uint8Array(0);
    const { first, last } = want(start, end);
    if (first === last) {
      const block = await blocks.get(first);
      const from = start - first * blockBytes;
      return block.subarray(from, from + (end - start));
    }
    const parts = [];
    for (let index = first; index <= last; index++) parts.push(blocks.get(index));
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
    want(0, Math.min(size, headBytes));
    if (size > headBytes) want(Math.max(headBytes, size - tailBytes), size);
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

  return { size, read, prefetch, asBlob, stats };
}
