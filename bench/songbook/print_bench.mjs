// Times printing a songbook page to PDF in the system's Chromium:
//   node bench/songbook/print_bench.mjs <page.html> [runs]
// print: from the call to the PDF being whole (Page.printToPDF, the page's
// own A4 size), after the page has loaded.
// pages: the PDF's page count (pdfinfo).
// renderer: the peak resident memory of the page's renderer process,
// sampled every 100 ms from /proc while it loads and prints.
// SONGBOOK_BENCH_OPEN=<seconds> prints once the page has been open that
// long: its book parsed and read for the search in idle moments, as a
// reader's page would be.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(import.meta.url);
const { startBrowser, closeBrowser } = await import(
  pathToFileURL(require.resolve('../../tests/songbook/browser.mjs')).href);

const [file, runsText] = process.argv.slice(2);
if (!file) {
  console.error('usage: print_bench.mjs <page.html> [runs]');
  process.exit(2);
}
const runs = Number(runsText || 1);
const open = Number(process.env.SONGBOOK_BENCH_OPEN || 0);
const url = pathToFileURL(resolve(file)).href;
const work = mkdtempSync(join(tmpdir(), 'songbook-print-'));

// The resident sizes (bytes) of the browser's renderer processes.
function rendererSizes(browserPid) {
  const sizes = [];
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      children.set(Number(name), ppid);
    } catch {
      // gone already
    }
  }
  const inBrowser = (pid) => {
    for (let p = pid, hops = 0; p > 1 && hops < 8; p = children.get(p) ?? 0, hops++) {
      if (p === browserPid) return true;
    }
    return false;
  };
  for (const pid of children.keys()) {
    if (!inBrowser(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) continue;
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (rss) sizes.push(Number(rss[1]) * 1024);
    } catch {
      // gone already
    }
  }
  return sizes;
}

const results = [];
// A big book takes minutes to print: no time limit on the browser's calls.
const browser = await startBrowser({ protocolTimeout: 0 });
try {
  const browserPid = browser.process().pid;
  for (let run = 0; run < runs; run++) {
    let peak = 0;
    const sampler = setInterval(() => {
      for (const size of rendererSizes(browserPid)) peak = Math.max(peak, size);
    }, 100);
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 900 });
    await page.goto(url, { waitUntil: 'load', timeout: 0 });
    if (open > 0) await new Promise((done) => setTimeout(done, open * 1000));
    const pdf = join(work, `book-${run}.pdf`);
    const start = performance.now();
    await page.pdf({ path: pdf, preferCSSPageSize: true, printBackground: true, timeout: 0 });
    const seconds = (performance.now() - start) / 1000;
    clearInterval(sampler);
    await page.close();
    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
    const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
    results.push({ seconds, pages, peak });
    rmSync(pdf);
  }
} finally {
  await closeBrowser(browser);
  rmSync(work, { recursive: true, force: true });
}
const songs = (readFileSync(file, 'utf8').match(/<li/g) || []).length;
console.log(`page: ${file}, ${runs} runs` + (open > 0 ? `, printed ${open} s after its load` : ''));
for (const r of results) {
  console.log(`print to PDF: ${r.seconds.toFixed(1)} s, ${r.pages} pages, ` +
    `${(r.seconds / r.pages * 1000).toFixed(0)} ms a page, renderer peak ${(r.peak / 2 ** 20).toFixed(0)} MB ` +
    `(${songs} rows in the page)`);
}
