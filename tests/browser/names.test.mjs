// The names are written once, in assets/names.txt; the build generates the
// program's lists and the page's arrays from it. This checks every generated
// form against the data file itself.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { useVelloran, newPage, closePage, blockMirror, velloranBinary } from './harness.mjs';

function readNames() {
  const names = { themes: [], skins: [] };
  const text = readFileSync(new URL('../../assets/names.txt', import.meta.url), 'utf8');
  for (const line of text.split('\n')) {
    const [kind, name] = line.trim().split(/\s+/);
    if (kind === 'theme') names.themes.push(name);
    if (kind === 'material') for (const n of ['01', '02', '03', '04', '05']) names.skins.push(`${name}-${n}`);
    if (kind === 'default-theme') names.defaultTheme = name;
    if (kind === 'default-skin') names.defaultSkin = name;
  }
  return names;
}

const names = readNames();
const run = useVelloran();

test('the program lists the names of the data file', () => {
  const list = (option) => execFileSync(velloranBinary(), [option], { encoding: 'utf8' });
  assert.equal(list('--theme'), `${names.themes.join(' ')}\n`);
  assert.equal(list('--skin'), `${names.skins.join(' ')}\n`);
  assert.match(list('--help'), new RegExp(`Default skin: ${names.defaultSkin} \\(embedded\\)`));
});

test('the page carries the names of the data file', async () => {
  const page = await newPage(run.browser);
  await blockMirror(page);
  await page.goto(run.server.url('/?theme='));
  const seen = await page.evaluate(() => ({
    themes: THEMES,
    options: [...document.querySelectorAll('#theme option')].map((o) => o.textContent),
    skins: window.MP3_SKINS,
    pickerSkins: [...document.querySelectorAll('#skin-select option')].map((o) => o.value),
    startTheme: document.body.dataset.theme,
    startSkin: document.querySelector('#skin-select').value,
  }));
  assert.deepEqual(seen, {
    themes: names.themes,
    options: names.themes,
    skins: names.skins,
    pickerSkins: names.skins,
    startTheme: names.defaultTheme,
    startSkin: names.defaultSkin,
  });
  await closePage(page);
});
