// Debian's chromium, headless, driven by puppeteer-core; and the page
// served by serve.mjs. For the browser test and the README's picture.
import puppeteer from 'puppeteer-core';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// Starts the page's server on a free port; resolves with its address and
// a stop().
export function serve({ isolated = true } = {}) {
  const server = spawn(process.execPath, [join(here, '..', 'serve.mjs')], {
    env: { ...process.env, PORT: '0', ISOLATION: isolated ? 'on' : 'off' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.stdout.on('data', (data) => {
      const match = /http:\/\/[0-9.:]+\//.exec(String(data));
      if (match) resolve({ url: match[0], stop: () => server.kill() });
    });
  });
}

// The page at `url`, loaded, its first preview drawn; its errors thrown.
export async function open(browser, url) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e?.message ?? String(e)));
  await page.goto(url);
  await page.waitForFunction(() => window.dorvik !== undefined);
  await page.evaluate(() => window.dorvik.ready);
  return { page, errors };
}

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), 'dorvik-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, '--enable-unsafe-swiftshader', '--window-size=1280,800'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args,
    headless: true,
    defaultViewport: { width: 1280, height: 800 },
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
