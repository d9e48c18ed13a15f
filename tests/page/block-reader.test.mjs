// The block reader's budgets: bytes kept while a parser walks a big file, the
// head and tail kept for good, a deadline that stops every read after it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { blockReader, KEPT_BYTES, HEAD_BYTES, TAIL_BYTES, Stopped } from '../../assets/page/formats/block-reader.js';

// A Blob of size bytes that are made as they are read (byte i is i % 251), counting slices.
function virtualBlob(size) {
  const blob = { size, type: '', slices: 0 };
  blob.slice = (start, end) => {
    blob.slices++;
    return { arrayBuffer: async () => Uint8Array.from({ length: end - start }, (_, i) => (start + i) % 251).buffer };
  };
  return blob;
}

test('a walk through a big file keeps no more than the budget, and the head and tail stay', async () => {
  const blob = virtualBlob(64 * 1024 * 1024);
  const reader = blockReader(blob);
  reader.prefetch();
  for (let at = 0; at < blob.size; at += 1024 * 1024) {
    const bytes = await reader.read(at, at + 1024 * 1024);
    assert.equal(bytes[7], (at + 7) % 251);
    assert.ok(reader.keptBytes() <= KEPT_BYTES + HEAD_BYTES + TAIL_BYTES + 1024 * 1024, `${reader.keptBytes()} bytes kept`);
  }
  const slices = blob.slices;
  await reader.read(0, 100);
  await reader.read(blob.size - 100, blob.size);
  assert.equal(blob.slices, slices, 'the head and the tail are read once');
});

test('reads past the deadline fail with Stopped', async () => {
  const reader = blockReader(virtualBlob(1 << 20), { stopAt: performance.now() - 1 });
  await assert.rejects(reader.read(0, 10), Stopped);
});
