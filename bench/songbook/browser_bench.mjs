// Times a songbook page in the system's Chromium:
//   node bench/songbook/browser_bench.mjs <page.html> [runs]
// load: from the start of navigation to the first frame after the load
// event (the page complete and painted), measured by the browser's own
// clock; also the first contentful paint.
// read: from the start of navigation until the script has parsed the
// blocks of the book it parses in idle moments and read every song and
// singer for the search.
// keystroke: for each character typed into the search box, from the key
// press (or, for a character typed as text, its beforeinput event) to the
// first frame painted after the view changed (a
// requestAnimationFrame followed by a message after that frame).  The
// words typed are taken from the page's own songs: a code, a Thai word, a
// Latin word in mixed case, then cleared again by backspaces.
// SONGBOOK_BENCH_SLOWDOWN=4 runs the page on a CPU slowed four times, as
// the browser's own throttling does it, for a figure nearer a phone's.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { resolve } from 'node:path';

const require = createRequire(import.meta.url);
const { startBrowser, closeBrowser } = await import(
  pathToFileURL(require.resolve('../../tests/songbook/browser.mjs')).href);

const [file, runsText] = process.argv.slice(2);
if (!file) {
  console.error('usage: browser_bench.mjs <page.html> [runs]');
  process.exit(2);
}
const runs = Number(runsText || 5);
const slowdown = Number(process.env.SONGBOOK_BENCH_SLOWDOWN || 1);
const url = pathToFileURL(resolve(file)).href;

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { n: sorted.length, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}
const ms = (v) => v.toFixed(1).padStart(8);

const browser = await startBrowser();
const loads = [];
const paints = [];
const reads = [];
const keys = [];
let songs = 0;
try {
  for (let run = 0; run < runs; run++) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 900 });
    if (slowdown > 1) {
      const client = await page.createCDPSession();
      await client.send('Emulation.setCPUThrottlingRate', { rate: slowdown });
    }
    await page.evaluateOnNewDocument(() => {
      window.addEventListener('load', () => {
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => { window.__painted = performance.now(); };
          channel.port2.postMessage(0);
        });
      });
    });
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    await page.waitForFunction(() => window.__painted !== undefined, { timeout: 120000 });
    const { painted, fcp } = await page.evaluate(() => ({
      painted: window.__painted,
      fcp: (performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime,
    }));
    loads.push(painted);
    paints.push(fcp);
    // Until every block is parsed and read (the search reads the keys
    // then, so a keystroke after it is a keystroke of a page at rest).
    await page.waitForFunction(() => document.getElementsByClassName('later').length === 0,
      { timeout: 300000, polling: 50 });
    reads.push(await page.evaluate(() => performance.now()));
    songs = await page.evaluate(() => document.querySelectorAll('#songs li').length);

    // Words from the page: the code of a song near the end, a Thai word and
    // a Latin word from titles, the Latin one in mixed case.
    const words = await page.evaluate(() => {
      const songs = document.querySelectorAll('#songs li');
      // From a third of the way in, wrapping round: Latin titles stand first.
      const pick = (test) => {
        for (let k = 0; k < songs.length; k++) {
          const i = (k + Math.floor(songs.length / 3)) % songs.length;
          const n = songs[i].querySelector('.n');
          if (n && test(n.textContent)) return n.textContent;
        }
        return '';
      };
      const code = songs[songs.length - 7].querySelector('.c').textContent;
      const thai = pick((t) => /^[\u0e01-\u0e5b]{4,}/.test(t)).slice(0, 4);
      const latin = pick((t) => /^[A-Za-z]{4,}/.test(t)).slice(0, 4);
      const mixed = [...latin].map((ch, i) => (i % 2 ? ch.toLowerCase() : ch.toUpperCase())).join('');
      return [code, thai, mixed];
    });
    await page.evaluate(() => {
      window.__keyTimes = [];
      const box = document.getElementById('q');
      // A key press starts at its keydown; a character with no key of the
      // keyboard layout (Thai, typed as text) at its beforeinput.
      let start = null;
      box.addEventListener('keydown', (event) => { start = event.timeStamp; }, true);
      box.addEventListener('beforeinput', (event) => {
        const from = start === null ? event.timeStamp : start;
        start = null;
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => window.__keyTimes.push(performance.now() - from);
          channel.port2.postMessage(0);
        });
      }, true);
    });
    await page.focus('#q');
    let expected = 0;
    const settle = async () => {
      await page.waitForFunction((n) => window.__keyTimes.length >= n, { timeout: 60000 }, expected);
    };
    for (const word of words) {
      for (const ch of word) {
        await page.keyboard.type(ch);
        expected++;
        await settle();
      }
      for (let i = 0; i < [...word].length; i++) {
        await page.keyboard.press('Backspace');
        expected++;
        await settle();
      }
    }
    keys.push(...(await page.evaluate(() => window.__keyTimes)));
    if (process.env.SONGBOOK_BENCH_DETAIL) console.log(words, (await page.evaluate(() => window.__keyTimes)).map((t) => Math.round(t)).join(" "));
    await page.close();
  }
} finally {
  await closeBrowser(browser);
}

console.log(`page: ${file}, ${songs} songs, ${runs} runs` + (slowdown > 1 ? `, CPU slowed ${slowdown}x` : ''));
console.log('measure                          n   median      p95      max   (ms)');
for (const [name, values] of [['load to painted', loads], ['first contentful paint', paints],
  ['book parsed and read', reads], ['keystroke to painted', keys]]) {
  const s = stats(values);
  console.log(`${name.padEnd(28)} ${String(s.n).padStart(5)} ${ms(s.median)} ${ms(s.p95)} ${ms(s.max)}`);
}
