// What a browser's processes hold in memory, from /proc: the resident bytes
// of a process and of each of its descendants, for the tests and benchmarks
// that keep decoding to its budget.
import { readFileSync, readdirSync } from 'node:fs';

const PAGE_SIZE = 4096;

// The resident bytes of each process under root (root included), by pid.
export function residentTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* ended meanwhile */ }
  }
  const sizes = new Map();
  const walk = (pid) => {
    try {
      sizes.set(pid, Number(readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ')[1]) * PAGE_SIZE);
    } catch { return; }
    for (const [child, parent] of parents) if (parent === pid) walk(child);
  };
  walk(root);
  return sizes;
}

// The largest resident size of any process under root.
export const largestProcess = (root) => Math.max(0, ...residentTree(root).values());
