// The page's figures: from a changed field to the first frame drawn with
// its new mesh (window.dorvik.lastUpdate()), at 100 preview cells, on one
// thread (the page served without cross-origin isolation) for the worked
// example's shell and for its hollow kit; and file() of the worked
// example's shell at 300 cells beside `dorvik --threads 1`.
//   node web/measure.mjs   (after npm --prefix web run build)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, open, serve } from './test/browser.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const program = process.env.DORVIK_PROGRAM ?? join(root, 'build/release/bin/dorvik');
const example = readFileSync(join(root, 'examples/params/worked-example.toml'), 'utf8');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const runs = 15;

async function updates(page, toml) {
  await page.evaluate((t) => window.dorvik.load(t), toml);
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const wall = String(3 + ((i % 2) ? 0.5 : 0.25));
    await page.$eval('#field-wall', (e, v) => {
      e.value = v;
      e.dispatchEvent(new Event('change'));
    }, wall);
    // The record changes once its first frame is drawn.
    await page.waitForFunction((w) => window.dorvik.params().includes(`\nwall = ${w}\n`), {}, wall);
    times.push(await page.evaluate(() => window.dorvik.lastUpdate()));
  }
  return times;
}

const chromium = await launch();
for (const isolated of [false, true]) {
  const server = await serve({ isolated });
  const { page } = await open(chromium.browser, server.url);
  const threads = await page.$eval('#threads', (e) => e.textContent);
  const shell = await updates(page, example);
  const kit = await updates(page, `${example}lid = true\n`);
  console.log(`${threads}: change to frame at 100 cells, median of ${runs}: ` +
    `shell ${median(shell).toFixed(1)} ms (min ${Math.min(...shell).toFixed(1)}), ` +
    `hollow kit ${median(kit).toFixed(1)} ms (min ${Math.min(...kit).toFixed(1)})`);
  await page.evaluate((t) => window.dorvik.load(t), example);
  const file = [];
  for (let i = 0; i < 5; ++i) {
    file.push(await page.evaluate(async () => {
      const start = performance.now();
      await window.dorvik.file('shell', 'stl', 300);
      return performance.now() - start;
    }));
  }
  console.log(`${threads}: file('shell', 'stl', 300), median of 5: ${median(file).toFixed(0)} ms`);
  await page.close();
  server.stop();
}
await chromium.close();

const dir = mkdtempSync(join(tmpdir(), 'dorvik-measure-'));
const native = [];
for (let i = 0; i < 5; ++i) {
  const start = process.hrtime.bigint();
  execFileSync(program, ['--params', join(root, 'examples/params/worked-example.toml'),
    '--threads', '1', '--quiet', '-o', join(dir, 'shell.stl')]);
  native.push(Number(process.hrtime.bigint() - start) / 1e6);
}
rmSync(dir, { recursive: true, force: true });
console.log(`dorvik --threads 1, the same shell at 300 cells, median of 5: ${median(native).toFixed(0)} ms`);
