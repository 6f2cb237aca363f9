// Starts the system's Chromium for the songbook's tests, benchmark and
// screenshots, through puppeteer-core (which never fetches a browser of its
// own).  The browser is SONGBOOK_CHROMIUM when set, else chromium or
// chromium-browser on PATH.  Each start gets a fresh profile folder, removed
// again by closeBrowser.
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import puppeteer from 'puppeteer-core';

export function findChromium() {
  if (process.env.SONGBOOK_CHROMIUM) return process.env.SONGBOOK_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      try {
        accessSync(path, constants.X_OK);
        return path;
      } catch {
        // not in this folder
      }
    }
  }
  throw new Error('no Chromium found: install chromium or set SONGBOOK_CHROMIUM');
}

export async function startBrowser({ javaScript = true, protocolTimeout = 120000 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'songbook-chromium-'));
  const args = [
    '--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
    `--user-data-dir=${profile}`,
  ];
  // Chromium refuses to run as root inside its sandbox.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: findChromium(), headless: true, args, protocolTimeout,
  });
  browser.songbookProfile = profile;
  browser.songbookJavaScript = javaScript;
  return browser;
}

export async function openPage(browser, url, { width = 1200, height = 900, mobile = false } = {}) {
  const page = await browser.newPage();
  await page.setJavaScriptEnabled(browser.songbookJavaScript);
  await page.setViewport({ width, height, isMobile: mobile, hasTouch: mobile, deviceScaleFactor: mobile ? 2 : 1 });
  await page.goto(url, { waitUntil: 'load', timeout: 120000 });
  return page;
}

export async function closeBrowser(browser) {
  await browser.close();
  rmSync(browser.songbookProfile, { recursive: true, force: true });
}
