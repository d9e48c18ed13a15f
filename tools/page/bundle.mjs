// Bundles the page's two scripts from their ES modules (assets/page/) with
// esbuild: the player (main.js, holding the tag readers' Worker source) and
// the skin layer (skin.js), each one immediately invoked function for an
// inline script element.
//   node tools/page/bundle.mjs --names build/generated/page/names.js --out build/generated/page
// writes player.js and skin.js there. The module "velloran:names" is the names
// file that CMake generates from assets/names.txt. The same sources give the
// same bytes: no time stamps, no absolute paths, no source maps.
import { build } from 'esbuild';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const { values } = parseArgs({ options: { names: { type: 'string' }, out: { type: 'string' } } });
if (!values.names || !values.out) {
  console.error('usage: bundle.mjs --names NAMES.js --out FOLDER');
  process.exit(2);
}
const namesFile = resolve(values.names);

const names = {
  name: 'velloran-names',
  setup(b) {
    b.onResolve({ filter: /^velloran:names$/ }, () => ({ path: namesFile }));
  },
};

const OPTIONS = {
  absWorkingDir: root,
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: ['chrome110', 'firefox115'],
  minify: true,
  charset: 'utf8',
  legalComments: 'eof',
  write: false,
  logLevel: 'warning',
};

// The tag readers' Worker, bundled first: the player holds its source as the
// module "velloran:tag-worker" (a string), since the page is one document.
const worker = await build({ ...OPTIONS, entryPoints: [join(root, 'assets/page/formats/tag-worker.js')] });
const tagWorker = {
  name: 'velloran-tag-worker',
  setup(b) {
    b.onResolve({ filter: /^velloran:tag-worker$/ }, () => ({ path: 'tag-worker', namespace: 'velloran' }));
    b.onLoad({ filter: /.*/, namespace: 'velloran' }, () => ({
      contents: `export default ${JSON.stringify(worker.outputFiles[0].text)};`, loader: 'js',
    }));
  },
};

const ENTRIES = { player: 'assets/page/main.js', skin: 'assets/page/view/skin.js' };
mkdirSync(values.out, { recursive: true });
for (const [name, entry] of Object.entries(ENTRIES)) {
  const result = await build({ ...OPTIONS, entryPoints: [join(root, entry)], plugins: [names, tagWorker] });
  let text = result.outputFiles[0].text;
  // The bundle stands inside a script element: nothing in it may end that early.
  if (/<\/script/i.test(text) || /<!--/.test(text)) {
    console.error(`bundle.mjs: ${entry} holds text that would end its script element`);
    process.exit(1);
  }
  if (!text.endsWith('\n')) text += '\n';
  // Written every time, so that the build sees it newer than its sources.
  writeFileSync(join(values.out, `${name}.js`), text);
}
