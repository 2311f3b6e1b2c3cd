// The page in Debian's chromium, through window.dorvik and its controls:
// it loads, every example file gives the program's files, a refused value
// shows the program's message and keeps the preview, and a change redraws
// the box.
//   DORVIK_PROGRAM   the native program (default build/release/bin/dorvik)
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, open, serve } from './browser.mjs';
import { root } from './records.mjs';

const program = process.env.DORVIK_PROGRAM ?? join(root, 'build/release/bin/dorvik');
const dir = mkdtempSync(join(tmpdir(), 'dorvik-page-'));
let server;
let chromium;
let page;
let errors;

before(async () => {
  server = await serve();
  chromium = await launch();
  ({ page, errors } = await open(chromium.browser, server.url));
});
after(async () => {
  await chromium?.close();
  server?.stop();
  rmSync(dir, { recursive: true, force: true });
});

// The program's files of the parameter file `toml` at `cells`.
function programFiles(toml, cells) {
  const params = join(dir, 'box.toml');
  writeFileSync(params, toml);
  const lid = execFileSync(program, ['--params', params, '--print-params'], { encoding: 'utf8' })
    .includes('\nlid = true');
  const run = (...args) => execFileSync(program, ['--params', params, '--cells', String(cells), '--quiet', ...args],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  run('-o', join(dir, 'shell.stl'), ...(lid ? ['--lid', join(dir, 'lid.stl')] : []));
  run('-o', join(dir, 'kit.3mf'), ...(lid ? ['--lid', join(dir, 'kit.3mf')] : []));
  const files = { shell: readFileSync(join(dir, 'shell.stl')), kit: readFileSync(join(dir, 'kit.3mf')) };
  if (lid) files.lid = readFileSync(join(dir, 'lid.stl'));
  return files;
}

async function pageFile(part, format, cells) {
  const bytes = await page.evaluate(async (p, f, c) => {
    const made = await window.dorvik.file(p, f, c);
    // Latin-1 text carries the bytes out unchanged.
    let text = '';
    for (let i = 0; i < made.length; i += 8192) text += String.fromCharCode(...made.subarray(i, i + 8192));
    return text;
  }, part, format, cells);
  return Buffer.from(bytes, 'latin1');
}

// The canvas's pixels kept in the page as `name`.
const snapshot = (name) => page.evaluate((n) => {
  const c = document.getElementById('view');
  const copy = new OffscreenCanvas(c.width, c.height);
  const g = copy.getContext('2d');
  g.drawImage(c, 0, 0);
  window.__shots = { ...window.__shots, [n]: g.getImageData(0, 0, c.width, c.height) };
}, name);

// Where two snapshots differ: the changed pixels in the middle half of the
// picture, where the box is drawn, and along its edges, where it is not.
const difference = (a, b) => page.evaluate((x, y) => {
  const { data: p, width: w, height: h } = window.__shots[x];
  const q = window.__shots[y].data;
  let middle = 0;
  let edges = 0;
  for (let j = 0; j < h; ++j) {
    for (let i = 0; i < w; ++i) {
      const k = 4 * (j * w + i);
      if (p[k] === q[k] && p[k + 1] === q[k + 1] && p[k + 2] === q[k + 2]) continue;
      if (i > w / 4 && i < (3 * w) / 4 && j > h / 4 && j < (3 * h) / 4) ++middle;
      else if (i < 8 || i >= w - 8 || j < 8 || j >= h - 8) ++edges;
    }
  }
  return { middle, edges, pixels: w * h };
}, a, b);

// Sets a control's text and lets it rest, as a maker typing a value.
const enter = (id, value) => page.$eval(id, (e, v) => {
  e.value = v;
  e.dispatchEvent(new Event('change'));
}, value);

test('the page loads with threads, and draws the kit', async () => {
  assert.deepEqual(errors, []);
  assert.match(await page.$eval('#threads', (e) => e.textContent), /cross-origin isolated/);
  assert.equal(await page.$eval('#error', (e) => e.textContent), '');
  assert.ok((await page.evaluate(() => window.dorvik.lastUpdate())) > 0);
  assert.match(await page.evaluate(() => window.dorvik.params()), /^lid = true$/m);
});

test('every key of a parameter file has a control', async () => {
  // The keys as the program's help lists them.
  const help = execFileSync(program, ['--help'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
  const list = /A parameter file holds the keys (.*?); --print-params/.exec(help)[1];
  const keys = list.split(/, | and /);
  assert.ok(keys.includes('size') && keys.includes('lid'));
  for (const key of keys) {
    const control = ['opening', 'post', 'board'].includes(key) ? '#tables' : `#field-${key}`;
    assert.ok(await page.$(control), `no control for ${key}`);
  }
});

test("each example file gives the program's files", async () => {
  const examples = join(root, 'examples/params');
  const names = readdirSync(examples).filter((n) => n.endsWith('.toml'));
  assert.ok(names.filter((n) => !/^(label|wall_label) *=/m.test(readFileSync(join(examples, n), 'utf8'))).length >= 3);
  for (const name of names) {
    const toml = readFileSync(join(examples, name), 'utf8');
    if (/^(label|wall_label) *=/m.test(toml)) {
      // Labels need FreeType, which the page has not: refused, as named.
      const refused = await page.evaluate((t) => window.dorvik.load(t).then(() => '', (e) => e.message), toml);
      assert.match(refused, /^dorvik: .*is not set in a font$/, name);
      continue;
    }
    const printed = await page.evaluate((t) => window.dorvik.load(t), toml);
    assert.equal(printed, execFileSync(program, ['--params', join(examples, name), '--print-params'],
      { encoding: 'utf8' }), name);
    const expected = programFiles(toml, 48);
    for (const [part, bytes] of Object.entries(expected)) {
      const format = part === 'kit' ? '3mf' : 'stl';
      assert.ok((await pageFile(part, format, 48)).equals(bytes), `${name}: ${part}.${format}`);
    }
  }
});

test("a refused value shows the program's message and keeps the preview", async () => {
  const good = readFileSync(join(root, 'examples/params/worked-example.toml'), 'utf8') + 'lid = true\n';
  await page.evaluate((t) => window.dorvik.load(t), good);
  const shown = await page.evaluate(() => window.dorvik.params());
  await snapshot('good');
  const updated = await page.evaluate(() => window.dorvik.lastUpdate());
  await enter('#field-margin', '-5');
  await page.waitForFunction(() => document.getElementById('error').textContent !== '');
  const params = join(dir, 'refused.toml');
  writeFileSync(params, shown.replace(/^margin = .*$/m, 'margin = -5'));
  const said = spawnSync(program, ['--params', params, '--quiet', '-o', join(dir, 'x.stl')], { encoding: 'utf8' });
  assert.equal(await page.$eval('#error', (e) => e.textContent), said.stderr.trimEnd());
  assert.equal(await page.evaluate(() => window.dorvik.params()), shown);
  assert.equal(await page.evaluate(() => window.dorvik.lastUpdate()), updated);
  await snapshot('refused');
  assert.equal((await difference('good', 'refused')).middle, 0);
  // And a load refused the same way.
  const refused = await page.evaluate((t) => window.dorvik.load(t).then(() => '', (e) => e.message),
    shown.replace(/^margin = .*$/m, 'margin = -5'));
  assert.equal(refused.replace('box.toml', 'refused.toml'), said.stderr.trimEnd());
});

test('a change redraws the box, and only where the box is', async () => {
  await enter('#field-margin', '0.5');
  await page.waitForFunction(() => document.getElementById('error').textContent === '' &&
    /^margin = 0.5$/m.test(window.dorvik.params()));
  await snapshot('before');
  await enter('#field-wall', '9');
  // The record changes once its first frame is drawn.
  await page.waitForFunction(() => /^wall = 9$/m.test(window.dorvik.params()));
  await snapshot('after');
  const { middle, edges, pixels } = await difference('before', 'after');
  assert.ok(middle > pixels / 200, `${middle} of ${pixels} pixels changed`);
  assert.equal(edges, 0);
});

test('the address reproduces the box, and none of it becomes markup', async () => {
  const toml = readFileSync(join(root, 'examples/params/small-box.toml'), 'utf8')
    .replace(/^text = .*$/m, 'text = "<img src=x onerror=window.__hit=1><b>box</b>"') + 'lid = true\n';
  const printed = await page.evaluate((t) => window.dorvik.load(t), toml);
  const address = page.url();
  assert.ok(address.includes('#'));
  const other = await open(chromium.browser, address);
  try {
    assert.equal(await other.page.evaluate(() => window.dorvik.params()), printed);
    assert.equal(await other.page.$eval('#field-text', (e) => e.value), '<img src=x onerror=window.__hit=1><b>box</b>');
    assert.equal(await other.page.evaluate(() => document.querySelectorAll('main img, main b').length), 0);
    assert.equal(await other.page.evaluate(() => window.__hit), undefined);
    assert.deepEqual(other.errors, []);
  } finally {
    await other.page.close();
  }
});

test('a moving slider shows a coarse mesh, refined when it rests', async () => {
  const slider = '#field-wall ~ input[type=range]';
  await page.$eval(slider, (e) => { e.value = '4'; e.dispatchEvent(new Event('input')); });
  await page.waitForFunction(() => document.getElementById('figures').textContent.includes('40 cells'));
  const coarse = await page.evaluate(() => window.dorvik.lastUpdate());
  await page.$eval(slider, (e) => e.dispatchEvent(new Event('change')));
  await page.waitForFunction(() => document.getElementById('figures').textContent.includes('100 cells'));
  assert.match(await page.evaluate(() => window.dorvik.params()), /^wall = 4$/m);
  // Only the refined mesh's frame is timed.
  assert.notEqual(await page.evaluate(() => window.dorvik.lastUpdate()), coarse);
});
