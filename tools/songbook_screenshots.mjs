// Makes the README's pictures of the songbook: a sample list of a bar's
// songs written as titlar writes LIST.ZU2 (and an earlier list without a
// few of them, for the new songs), its page made by songbook, then shown
// in the system's Chromium on a desktop, on a phone in the middle of a
// search and by singer, and printed (the first page and the first page of
// the singers' part, through pdftoppm).
//   node tools/songbook_screenshots.mjs <songbook binary> <output folder>
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { closeBrowser, openPage, startBrowser } from '../tests/songbook/browser.mjs';

const [songbookArg, outArg] = process.argv.slice(2);
if (!songbookArg || !outArg) {
  console.error('usage: songbook_screenshots.mjs <songbook binary> <output folder>');
  process.exit(2);
}
const songbook = resolve(songbookArg);
const out = resolve(outArg);

const thaiNames = ['คิดถึงเธอ', 'รักแท้', 'ฝนตกที่หน้าต่าง', 'ดาวบนฟ้า', 'ลมหนาว', 'ทะเลใจ', 'เพลงรัก',
  'ใจเดียว', 'แสงจันทร์', 'ยิ้มให้ฉัน', 'บ้านเกิด', 'ทางกลับบ้าน', 'ดอกไม้ริมทาง', 'เมืองกรุง', 'คืนนี้',
  'เธอคือความฝัน', 'โปรดเถิดรัก', 'ไม่เคยลืม', 'กุหลาบแดง', 'ขอบฟ้า', 'จดหมายรัก', 'ชาวนา', 'ตะวันรอน',
  'นกน้อย', 'ปลายฟ้า', 'พรุ่งนี้', 'มนต์รักลูกทุ่ง', 'สายลม', 'หนึ่งคืน', 'อยากบอกว่ารัก', 'เก็บรัก',
  'แม่ไม้เพลงไทย', 'ใบไม้ผลิ', 'ฤดูฝน', 'งานวัด', 'ห้วงเวลา', 'วันฟ้าใส', 'สัญญาใจ', 'ฮักสาวนา'];
const thaiSingers = ['วงลมหนาว', 'ดาวเหนือ', 'สายรุ้ง', 'นักร้องบ้านนา', 'วงดนตรีตัวอย่าง', 'ครูเพลง',
  'ฟ้าใส', 'ลูกทุ่งตัวอย่าง', 'สุนทรี'];
const latinNames = ['Blue Moon Night', 'Rain On The City', 'Yesterday Once More', 'Happy Birthday',
  'Moon River', 'Country Roads', 'Dancing Queen', 'Let It Be', 'Over The Rainbow', 'Stand By Me',
  'Take Me Home', 'Hotel Lights', 'Imagine A Sea', 'Unchained Heart', 'Zombie Town', '9 To 5'];
const latinSingers = ['The Example Band', 'Traditional', 'Anna & The Lights', 'Karaoke Stars', 'River Boys'];

function tis620(text) {
  return Buffer.from([...text].map((ch) => {
    const cp = ch.codePointAt(0);
    return cp < 0x80 ? cp : cp - 0x0d60;
  }));
}

// The list's title key: a leading Thai vowel filed under the letter after it.
function key(bytes) {
  const k = Buffer.from(bytes);
  if ([0xe0, 0xe1, 0xe2, 0xe3, 0xe4].includes(k[0])) [k[0], k[1]] = [k[1], k[0]];
  return k;
}

const songs = [];
let code = 1000;
for (let round = 0; round < 4; round++) {
  thaiNames.forEach((name, i) => songs.push([name + (round ? ` ${round + 1}` : ''),
    thaiSingers[(i + round * 3) % thaiSingers.length]]));
  latinNames.forEach((name, i) => songs.push([name + (round ? ` ${round + 1}` : ''),
    latinSingers[(i + round) % latinSingers.length]]));
}
const records = songs.map(([name, singer]) => {
  const title = tis620(`${name}->${singer}`).subarray(0, 59);
  const r = Buffer.alloc(256);
  r.fill(0x20, 0, 8);
  code = (code * 7 + 13) % 90000 + 10000;
  r.write(String(code), 0, 'latin1');
  r[8] = 0x3a;
  title.copy(r, 9);
  r[254] = 0x0d;
  r[255] = 0x0a;
  return { r, k: key(title) };
});
records.sort((a, b) => Buffer.compare(a.k, b.k));

const work = mkdtempSync(join(tmpdir(), 'SS')); // SSxxxxxx, an 8.3 name: DOS has a path for it
try {
  writeFileSync(join(work, 'LIST.ZU2'), Buffer.concat(records.map((x) => x.r)));
  // The earlier list lacked every tenth song of the sample.
  writeFileSync(join(work, 'EARLIER.ZU2'), Buffer.concat(records.filter((x, i) => i % 10 !== 3).map((x) => x.r)));
  execFileSync(songbook, ['--title', 'Karaoke Lanna', '--new-since', 'EARLIER.ZU2', '-o', 'songbook.html'],
    { cwd: work });
  const url = pathToFileURL(join(work, 'songbook.html')).href;
  const browser = await startBrowser();
  try {
    let page = await openPage(browser, url, { width: 1100, height: 760 });
    await page.screenshot({ path: join(out, 'songbook-desktop.png') });
    await page.close();

    page = await openPage(browser, url, { width: 390, height: 760, mobile: true });
    await page.type('#q', 'รัก');
    await page.screenshot({ path: join(out, 'songbook-phone.png') });
    await page.click('#q', { clickCount: 3 });
    await page.keyboard.press('Backspace');
    await page.click('#by-singer');
    await page.screenshot({ path: join(out, 'songbook-singers.png') });
    await page.pdf({ path: join(work, 'book.pdf'), preferCSSPageSize: true, printBackground: true });
    await page.close();
  } finally {
    await closeBrowser(browser);
  }
  execFileSync('pdftoppm', ['-png', '-r', '80', '-f', '1', '-l', '1', '-singlefile',
    join(work, 'book.pdf'), join(out, 'songbook-print')]);
  const pages = Number(/^Pages:\s+(\d+)/m.exec(execFileSync('pdfinfo', [join(work, 'book.pdf')],
    { encoding: 'utf8' }))[1]);
  let singers = 0;
  for (let p = 1; p <= pages && !singers; p++) {
    const text = execFileSync('pdftotext', ['-f', String(p), '-l', String(p), join(work, 'book.pdf'), '-'],
      { encoding: 'utf8' });
    if (text.includes('Songs by singer')) singers = p;
  }
  execFileSync('pdftoppm', ['-png', '-r', '80', '-f', String(singers), '-l', String(singers), '-singlefile',
    join(work, 'book.pdf'), join(out, 'songbook-print-singers')]);
} finally {
  rmSync(work, { recursive: true, force: true });
}
