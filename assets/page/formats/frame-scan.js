// Walks every frame of a stream of self-delimiting frames (MPEG audio, ADTS)
// from `start` to `end`, reading in large blocks; each block starts at the
// frame where the one before stopped. Bytes that are not frames of the stream
// (damage, a trailing tag) are passed over to the next frame the format's own
// sync search finds; the walk stops where none follows.
//
//   format.headerAt(bytes, at)   the stream's frame header at bytes[at]
//                                ({ length, ... }) or null
//   format.syncFrom(bytes, from) { at, header } of the next believable frame
//                                of the stream at or after from, or null
//   format.headerBytes           the bytes a header needs
//   format.searchBack            bytes kept for the next block's search
//                                when a block ends without a frame
// onFrame(header) is called for each frame. The walk reads at most
// MAX_SCAN_BYTES (a file of hours, or of nothing but zeros, costs no more):
// resolves with the offset where it stopped, end or short of it.

const SCAN_BLOCK = 1024 * 1024;
export const MAX_SCAN_BYTES = 64 * 1024 * 1024;

export async function scanFrames(read, start, end, format, onFrame) {
  const stop = Math.min(end, start + MAX_SCAN_BYTES);
  const { headerAt, syncFrom, headerBytes, searchBack } = format;
  let at = start;
  while (at + headerBytes <= stop) {
    const bytes = await read(at, Math.min(end, at + SCAN_BLOCK));
    const last = at + bytes.length >= end;
    let offset = 0;
    while (offset + headerBytes <= bytes.length) {
      let header = headerAt(bytes, offset);
      if (!header) {
        const sync = syncFrom(bytes, offset + 1);
        if (!sync) {
          offset = last ? bytes.length : Math.max(offset + 1, bytes.length - searchBack);
          break;
        }
        ({ at: offset, header } = sync);
      }
      if (offset + header.length > bytes.length && !last) break; // read again from this frame
      onFrame(header);
      offset += header.length;
    }
    if (offset === 0) break; // no progress: nothing but a partial frame is left
    at += offset;
  }
  // Short of end only where the budget stopped the walk.
  return stop < end && at + headerBytes > stop ? at : end;
}
