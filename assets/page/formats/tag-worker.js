// The tag readers' program in a Worker: a File comes in, its tags go back.
// Bundled on its own (tools/page/bundle.mjs) and started by off-page.js from
// that source, so that no file's parse ever holds up the page.
//   in:  { id, file }      out: { id, tags, size, lastModified }
// The file's size and time go back with its tags: they are its key in the tag
// cache, and asking them here spares the page a wait on the browser process.
import { readTags } from './tags.js';

self.onmessage = async ({ data: { id, file } }) => {
  self.postMessage({ id, tags: await readTags(file), size: file.size, lastModified: file.lastModified });
};
