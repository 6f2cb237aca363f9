import { startBrowser, openPage, closeBrowser } from './browser.mjs';
const b = await startBrowser();
const p = await openPage(b, 'file:///tmp/i10b.html');
const r = await p.evaluate(() => {
  const book = document.getElementById('book');
  const out = {};
  let t = performance.now();
  const rows = Array.prototype.slice.call(book.getElementsByTagName('li'));
  out.rows = performance.now() - t; t = performance.now();
  const a = new Array(rows.length);
  for (let i = 0; i < rows.length; i++) a[i] = rows[i].textContent;
  out.liText = performance.now() - t; t = performance.now();
  for (let i = 0; i < rows.length; i++) { let s = ''; for (let c = rows[i].firstElementChild; c; c = c.nextElementSibling) s += c.textContent + '\n'; a[i] = s; }
  out.spanText = performance.now() - t; t = performance.now();
  for (let i = 0; i < rows.length; i++) a[i] = a[i].toLowerCase();
  out.lower = performance.now() - t; t = performance.now();
  const all = book.textContent;
  out.bookText = performance.now() - t; t = performance.now();
  const spans = book.getElementsByTagName('span'); let n = 0;
  for (let i = 0; i < spans.length; i++) n += spans[i].firstChild.data.length;
  out.spanData = performance.now() - t;
  return out;
});
console.log(r);
await closeBrowser(b);
