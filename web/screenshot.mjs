// The README's picture of the page: the hollow kit of the worked example,
// cut through the middle, apart. Writes docs/configurator.png.
//   node web/screenshot.mjs   (after npm --prefix web run build)
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, open, serve } from './test/browser.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const server = await serve();
const chromium = await launch();
try {
  const { page } = await open(chromium.browser, server.url);
  await page.$eval('#cut', (e) => { e.checked = true; e.dispatchEvent(new Event('change')); });
  await page.$eval('#preview-cells', (e) => { e.value = '200'; e.dispatchEvent(new Event('change')); });
  await page.waitForFunction(() => document.getElementById('figures').textContent.includes('200 cells'));
  await page.screenshot({ path: join(root, 'docs/configurator.png') });
} finally {
  await chromium.close();
  server.stop();
}
