// The songbook page in a real headless Chromium: the demo library's list
// made by titlar, then its page made by songbook, read back as a person
// sees it (what is visible, where a jump lands, how many lines a code
// takes), by song and by singer, with scripting off, and printed to PDF
// (read back with pdftotext).  Run by CTest with
// SONGBOOK_BINARY, TITLAR_BINARY and SONGBOOK_DEMO set.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { closeBrowser, openPage, startBrowser } from './browser.mjs';

const { SONGBOOK_BINARY, TITLAR_BINARY, SONGBOOK_DEMO } = process.env;
const work = mkdtempSync(join(tmpdir(), 'SB')); // SBxxxxxx, an 8.3 name: DOS has a path for it

// TIS-620 read without the program's help: the Thai block sits 0x0D60 below
// its Unicode place; bytes with no character read as U+FFFD.
function tis620(bytes) {
  let s = '';
  for (const b of bytes) {
    const printable = (b >= 0x20 && b < 0x7f) || (b >= 0xa1 && b <= 0xda) || (b >= 0xdf && b <= 0xfb);
    s += printable ? String.fromCharCode(b < 0x80 ? b : b + 0x0d60) : '\ufffd';
  }
  return s;
}

// The songs of a LIST.ZU2 as the page should show them.
function songsOf(list) {
  const songs = [];
  for (let at = 0; at < list.length; at += 256) {
    const code = tis620(list.subarray(at, at + 8)).replace(/ +$/, '');
    const field = list.subarray(at + 9, at + 69);
    const title = tis620(field.subarray(0, field.indexOf(0) < 0 ? 60 : field.indexOf(0)));
    const arrow = title.indexOf('->');
    const name = (arrow < 0 ? title : title.slice(0, arrow)).trim();
    const singer = arrow < 0 ? '' : title.slice(arrow + 2).trim();
    songs.push([code, name, singer]);
  }
  return songs;
}

function record(code, titleBytes) {
  const r = Buffer.alloc(256);
  r.fill(0x20, 0, 8);
  r.write(code, 0, 'latin1');
  r[8] = 0x3a;
  Buffer.from(titleBytes).copy(r, 9);
  r[254] = 0x0d;
  r[255] = 0x0a;
  return r;
}

function makePage(folder, args = []) {
  execFileSync(SONGBOOK_BINARY, args, { cwd: folder });
  return join(folder, 'songbook.html');
}

// A list written into a new folder of the test's, and its page.
function pageOf(name, records, args = []) {
  const folder = join(work, name);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'LIST.ZU2'), Buffer.concat(records));
  return pathToFileURL(makePage(folder, args)).href;
}

function thai(text) {
  return Buffer.from([...text].map((ch) => {
    const cp = ch.codePointAt(0);
    return cp < 0x80 ? cp : cp - 0x0d60;
  }));
}

// The codes of the songs a person sees: rendered, and not in the book a
// search has moved out of sight (and out of a screen reader's reach).
async function visibleCodes(page) {
  return page.evaluate(() => [...document.querySelectorAll('li')]
    .filter((li) => li.checkVisibility() && li.getClientRects().length > 0 && !li.closest('[aria-hidden="true"]'))
    .map((li) => li.querySelector('.c').textContent));
}

async function typeInto(page, text) {
  await page.click('#q', { clickCount: 3 });
  await page.keyboard.press('Backspace');
  if (text) await page.type('#q', text);
}

const demo = join(work, 'demo');
let demoPage;
let demoSongs;
let browser;

before(async () => {
  cpSync(SONGBOOK_DEMO, demo, { recursive: true });
  // The demo holds a file with no 8.3 name on purpose: titlar leaves it out
  // and says so in its status, and writes the lists all the same.
  const titlar = spawnSync(TITLAR_BINARY, [], { cwd: demo, stdio: 'ignore' });
  assert.ok([0, 3].includes(titlar.status), `titlar ended with ${titlar.status}`);
  demoSongs = songsOf(readFileSync(join(demo, 'LIST.ZU2')));
  demoPage = pathToFileURL(makePage(demo, ['--title', 'Demo <Karaoke> & Bar'])).href;
  browser = await startBrowser();
});

after(async () => {
  if (browser) await closeBrowser(browser);
  rmSync(work, { recursive: true, force: true });
});

describe('the demo library', () => {
  test('every song stands on the page, in the order of the list, with code, name and singer', async () => {
    // The demo's titles are in the same order for people as for the player.
    assert.equal(demoSongs.length, 12);
    const page = await openPage(browser, demoPage);
    const shown = await page.evaluate(() => [...document.querySelectorAll('#songs li')].map((li) => [
      li.querySelector('.c').textContent,
      li.querySelector('.n')?.textContent ?? '',
      li.querySelector('.s')?.textContent ?? '',
    ]));
    assert.deepEqual(shown, demoSongs);
    assert.deepEqual(await visibleCodes(page), demoSongs.map((s) => s[0]));
    assert.equal(await page.$eval('h1', (h) => h.textContent), 'Demo <Karaoke> & Bar');
    assert.equal(await page.title(), 'Demo <Karaoke> & Bar');
    assert.equal(await page.$eval('#total', (p) => p.textContent), '12 songs');
    assert.equal(await page.$eval('#shown', (p) => p.textContent), 'All 12 songs');
    // Untitled songs last, as the list has them, with their codes.
    assert.deepEqual(await page.$$eval('section.untitled li', (l) => l.map((li) => li.innerText)),
      ['00005', '00001', '00011']);
    await page.close();
  });

  test('typing a code, a Thai word or a Latin word in any case leaves exactly its songs', async () => {
    const page = await openPage(browser, demoPage);
    const cases = [
      ['00004', ['00004'], '1 song of 12'],
      ['0001', ['00001', '00010', '00001', '00011'], '4 songs of 12'],  // codes of untitled songs too
      ['เพลง', ['00002', '00010'], '2 songs of 12'],                      // name and singer
      ['ตัวอย่าง', ['00009', '00003'], '2 songs of 12'],                  // singers only
      ['ใจ', ['00003'], '1 song of 12'],
      ['mOoN', ['00004'], '1 song of 12'],
      ['tHE', ['00008'], '1 song of 12'],
      ['oN', ['00001', '00004', '00008'], '3 songs of 12'],
      ['  river ', ['00004'], '1 song of 12'],
      ['Moon->', [], '0 songs of 12'],  // a match never runs from name into singer
      ['zzz', [], '0 songs of 12'],
      ['', demoSongs.map((s) => s[0]), 'All 12 songs'],
    ];
    for (const [typed, codes, count] of cases) {
      await typeInto(page, typed);
      assert.deepEqual(await visibleCodes(page), codes, `typed "${typed}"`);
      assert.equal(await page.$eval('#shown', (p) => p.textContent), count, `typed "${typed}"`);
    }
    // A pasted tab can not join a name to its singer.
    await page.$eval('#q', (q) => { q.value = 'River\tWider'; q.dispatchEvent(new Event('input')); });
    assert.deepEqual(await visibleCodes(page), []);
    // Narrowing, then widening again letter by letter.
    await typeInto(page, 'Yes');
    assert.deepEqual(await visibleCodes(page), ['00008']);
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.type('#q', 'e');
    const withE = demoSongs.filter((s) => s.some((part) => part.toLowerCase().includes('e')));
    assert.ok(withE.length >= 2);
    assert.deepEqual(await visibleCodes(page), withE.map((s) => s[0]));
    await page.close();
  });

  test('the jump bar lists the letters songs begin with and moves to the first of them', async () => {
    const page = await openPage(browser, demoPage, { width: 390, height: 640, mobile: true });
    assert.deepEqual(await page.$$eval('#jump a', (a) => a.map((x) => x.textContent)),
      ['H', 'M', 'Y', 'ก', 'จ', 'พ', 'ม', 'ล', 'อ']);
    const landing = async (letter) => {
      const links = await page.$$('#jump a');
      for (const link of links) {
        if ((await link.evaluate((a) => a.textContent)) === letter) await link.click();
      }
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      return page.evaluate(() => {
        const bar = document.getElementById('tools').getBoundingClientRect().bottom;
        // The first song whose row starts below the bar.
        const row = [...document.querySelectorAll('#songs li')]
          .find((li) => li.getBoundingClientRect().top >= bar - 1);
        return { code: row.querySelector('.c').textContent, gap: row.getBoundingClientRect().top - bar };
      });
    };
    for (const [letter, code] of [['ล', '00006'], ['จ', '00003'], ['อ', '00007'], ['H', '00001'], ['พ', '00002']]) {
      const where = await landing(letter);
      assert.equal(where.code, code, `jump to ${letter}`);
      assert.ok(where.gap < 80, `jump to ${letter}: the song stands ${where.gap}px below the bar`);
    }
    // A jump during a search ends the search.
    await page.type('#q', 'moon');
    assert.deepEqual(await visibleCodes(page), ['00004']);
    assert.equal((await landing('ม')).code, '00010');
    assert.equal(await page.$eval('#q', (q) => q.value), '');
    assert.equal((await visibleCodes(page)).length, 12);
    // Tap targets a finger can hit.
    const sizes = await page.$$eval('#jump a, #q', (l) => l.map((e) => {
      const r = e.getBoundingClientRect();
      return { width: r.width, height: r.height };
    }));
    for (const s of sizes) assert.ok(s.height >= 40 && s.width >= 40, JSON.stringify(s));
    await page.close();
  });

  test('with scripting off the whole list is there and nothing else', async () => {
    const plain = await startBrowser({ javaScript: false });
    try {
      const page = await openPage(plain, demoPage, { width: 390, height: 640, mobile: true });
      // The book by song, then by singer (songs without a singer only once).
      const codes = await visibleCodes(page);
      assert.deepEqual(codes.slice(0, 12), demoSongs.map((s) => s[0]));
      assert.deepEqual(codes.slice(12).sort(), demoSongs.filter((s) => s[2]).map((s) => s[0]).sort());
      assert.equal(await page.$eval('#singers .part-title', (t) => t.checkVisibility()), true);
      assert.equal(await page.$eval('#tools', (t) => t.checkVisibility()), false);
      assert.equal(await page.$eval('#total', (p) => p.textContent), '12 songs');
      const text = await page.evaluate(() => document.body.innerText);
      for (const [code, name, singer] of demoSongs) {
        for (const part of [code, name, singer]) assert.ok(text.includes(part), part);
      }
      // Fits a phone's width: nothing to scroll sideways.
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 390);
    } finally {
      await closeBrowser(plain);
    }
  });

  test('the page is valid markup', () => {
    execFileSync('tidy', ['-q', '-e', join(demo, 'songbook.html')], { stdio: 'pipe' });
  });
});

describe('a list with awkward titles', () => {
  test('markup characters, bytes with no character and several arrows show as they are', async () => {
    const folder = join(work, 'awkward');
    execFileSync('mkdir', ['-p', folder]);
    writeFileSync(join(folder, 'LIST.ZU2'), Buffer.concat([
      record('1', Buffer.from('<b>Tom & "Jerry"</b>->\'Hanna\'', 'latin1')),
      record('2', [0x41, 0x80, 0xdb, 0xff, 0x2d, 0x3e, 0x42, 0x2d, 0x3e, 0x43]),
      record('3<i>', Buffer.from('Code->', 'latin1')),
      record('4', [0xe0, 0xa1, 0xe8, 0xd2]),  // a leading vowel, a mark above, a vowel
    ]));
    const url = pathToFileURL(makePage(folder)).href;
    execFileSync('tidy', ['-q', '-e', join(folder, 'songbook.html')], { stdio: 'pipe' });
    const page = await openPage(browser, url);
    const rows = await page.$$eval('#songs li', (l) => l.map((li) => [...li.children].map((c) => c.innerText)));
    assert.deepEqual(rows, [
      ['1', '<b>Tom & "Jerry"</b>', "'Hanna'"],
      ['2', 'A\ufffd\ufffd\ufffd', 'B->C'],
      ['3<i>', 'Code'],
      ['4', '\u0e40\u0e01\u0e48\u0e32'],
    ]);
    await typeInto(page, '"jerry"');
    assert.deepEqual(await visibleCodes(page), ['1']);
    await typeInto(page, '<I>');
    assert.deepEqual(await visibleCodes(page), ['3<i>']);
    assert.deepEqual(await page.$$eval('#jump a', (a) => a.map((x) => x.textContent)), ['#', 'A', 'C', 'ก']);
    await page.close();
  });
});

describe('a long list', () => {
  test('each jump lands on the first song of its letter, though the rows off screen are not yet drawn', async () => {
    // 26 letters of 160 songs each: every section spans chunks whose height
    // the browser only estimates until they are drawn.
    const folder = join(work, 'long');
    execFileSync('mkdir', ['-p', folder]);
    const records = [];
    for (let letter = 0; letter < 26; letter++) {
      for (let i = 0; i < 160; i++) {
        const words = i % 4 === 0 ? ' and a much longer name that wraps on a phone' : '';
        const name = `${String.fromCharCode(65 + letter)}${String(i).padStart(3, '0')} song${words}`;
        records.push(record(String(20000 + letter * 160 + i), Buffer.from(`${name}->Singer ${i}`, 'latin1')));
      }
    }
    writeFileSync(join(folder, 'LIST.ZU2'), Buffer.concat(records));
    const url = pathToFileURL(makePage(folder)).href;
    for (const view of [{ width: 390, height: 700, mobile: true }, { width: 1200, height: 800 }]) {
      const page = await openPage(browser, url, view);
      const letters = await page.$$eval('#jump a', (a) => a.map((x) => x.textContent));
      assert.equal(letters.length, 26);
      // Backwards, then forwards: each jump passes chunks not drawn yet.
      for (const letter of [...letters].reverse().concat(letters)) {
        await page.$$eval('#jump a', (links, l) => links.find((a) => a.textContent === l).click(), letter);
        // Wait until the list has stood still for a few frames.
        await page.evaluate(() => new Promise((resolve) => {
          let last = null;
          let still = 0;
          (function frame() {
            const y = scrollY;
            still = y === last ? still + 1 : 0;
            last = y;
            if (still >= 8) resolve(); else requestAnimationFrame(frame);
          })();
        }));
        const where = await page.evaluate(() => {
          const bar = document.getElementById('tools').getBoundingClientRect().bottom;
          const row = [...document.querySelectorAll('#songs li')]
            .find((li) => li.getBoundingClientRect().top >= bar - 1);
          return { name: row.querySelector('.n').textContent, gap: row.getBoundingClientRect().top - bar };
        });
        assert.match(where.name, new RegExp(`^${letter}000 song`), `${view.width}px: jump to ${letter}`);
        assert.ok(where.gap < 80, `${view.width}px: jump to ${letter} lands ${where.gap}px below the bar`);
      }
      await page.close();
    }
  });
});

describe('codes', () => {
  test('a code of 1 to 8 characters stays on one line at 320, 390 and 1280 px, by song and by singer', async () => {
    // The widest letters and digits in every length, with names and
    // singers long enough to wrap beside them.
    const records = [];
    const codes = [];
    const alphabet = 'WM0O8QDHK5NZ';
    for (let length = 1; length <= 8; length++) {
      for (let k = 0; k < 6; k++) {
        let code = '';
        for (let i = 0; i < length; i++) code += alphabet[(i * 7 + k * 5 + length) % alphabet.length];
        if (k === 0) code = 'W'.repeat(length);
        if (k === 1) code = 'M'.repeat(length);
        // Signs a file name may hold, some a line could break after.
        if (k === 2 && length >= 3) code = ['A-B', 'W&-M', "K'O-8", 'Q(1)-Z', 'AB-CD-E', 'WM-0O-8Q'][length - 3];
        if (codes.includes(code)) continue;
        codes.push(code);
        // Within the title's 60 bytes.
        const words = 'Longer name of a song that wraps'.slice(0, 4 + length * 3);
        records.push(record(code, Buffer.from(`${words} ${k}->Singer number ${length}`, 'latin1')));
      }
    }
    const url = pageOf('codes', records);
    const linesOfCodes = () => page.evaluate(() => [...document.querySelectorAll('li .c')]
      .filter((c) => c.checkVisibility())
      .map((c) => {
        const range = document.createRange();
        range.selectNodeContents(c);
        return [c.textContent, new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size];
      }));
    let page;
    for (const width of [320, 390, 1280]) {
      page = await openPage(browser, url, { width, height: 800, mobile: width < 500 });
      // Rows off screen are laid out only when drawn: draw them all.
      await page.addStyleTag({ content: 'ol.k { content-visibility: visible !important; }' });
      for (const view of ['#by-song', '#by-singer']) {
        await page.click(view);
        const lines = await linesOfCodes();
        assert.equal(lines.length, codes.length, `${width}px ${view}: every code shown`);
        for (const [code, n] of lines) assert.equal(n, 1, `${width}px ${view}: ${code} takes ${n} lines`);
      }
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), width, 'nothing to scroll sideways');
      await page.close();
    }
    // Printed: pdftotext finds every code whole, once by song, once by singer.
    page = await openPage(browser, url);
    const pdf = join(work, 'codes', 'book.pdf');
    await page.pdf({ path: pdf, preferCSSPageSize: true, timeout: 120000 });
    await page.close();
    // Word joiners keep a code with signs whole; they are not seen.
    const words = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' })
      .replace(/\u2060/g, '').split(/\s+/);
    for (const code of codes) {
      // By song and by singer; a code of one character may also be a
      // word of a name or a page number.
      const n = words.filter((w) => w === code).length;
      assert.ok(code.length === 1 ? n >= 2 : n === 2, `${code} whole in print: ${n} times`);
    }
  });
});

describe('the order for people', () => {
  test('by name, then singer, Latin without case, Thai under its consonant, "#" first, "Untitled" last', async () => {
    const titles = [
      ['z1', 'zebra'],
      ['b2', 'Banana->Carl'],
      ['t1', 'แกงส้ม 4->ดาว'],
      ['u1', '->'],
      ['a2', 'Apple->anna'],
      ['t2', 'แกงส้ม->ดาว'],
      ['s1', '(Live)->Band'],
      ['b1', 'banana'],
      ['q1', 'Same->Same'],
      ['d1', '100 years->Five'],
      ['t0', 'กา->x'],
      ['p1', 'เพลง->y'],
      ['u2', ''],
      ['a1', 'after the rain->Bob'],
      ['z0', 'Zebra->A'],
      ['q2', 'SAME->same'],
      ['d2', '9 to 5->Dolly'],
      ['u3', '->Nobody'],
    ];
    const url = pageOf('order', titles.map(([code, title]) => record(code, thai(title))));
    const page = await openPage(browser, url, { width: 390, height: 700, mobile: true });
    assert.deepEqual(await page.$$eval('#songs li .c', (l) => l.map((c) => c.textContent)),
      ['s1', 'd1', 'd2', 'a1', 'a2', 'b2', 'b1', 'q1', 'q2', 'z0', 'z1', 't0', 't2', 't1', 'p1', 'u3', 'u1', 'u2']);
    assert.deepEqual(await page.$$eval('#songs h2', (l) => l.map((h) => h.textContent)),
      ['#', 'A', 'B', 'S', 'Z', 'ก', 'พ', 'Untitled']);
    assert.deepEqual(await page.$$eval('#jump a', (l) => l.map((a) => a.textContent)),
      ['#', 'A', 'B', 'S', 'Z', 'ก', 'พ']);
    // The jump bar's B lands on the first B, whatever its case.
    await page.$$eval('#jump a', (links) => links.find((a) => a.textContent === 'B').click());
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const first = await page.evaluate(() => {
      const bar = document.getElementById('tools').getBoundingClientRect().bottom;
      return [...document.querySelectorAll('#songs li')].find((li) => li.getBoundingClientRect().top >= bar - 1)
        .querySelector('.c').textContent;
    });
    assert.equal(first, 'b2');
    await page.close();
  });
});

describe('a big book', () => {
  test('a search on a slow CPU shows its first matches, then counts them all, typed on or backspaced', async () => {
    // Enough songs that a one-letter search runs in slices on a CPU slowed
    // eight times, as a cheap phone's may be.
    const n = 20000;
    const records = [];
    for (let i = 0; i < n; i++) records.push(record(`C${i}`, Buffer.from(`Title ${i}->Singer ${i % 100}`, 'latin1')));
    const url = pageOf('big', records);
    const page = await openPage(browser, url);
    await page.waitForFunction(() => document.getElementsByClassName('later').length === 0, { timeout: 120000 });
    const client = await page.createCDPSession();
    await client.send('Emulation.setCPUThrottlingRate', { rate: 8 });
    const matching = (q) => {
      let count = 0;
      for (let i = 0; i < n; i++) if (`c${i}\ttitle ${i}\tsinger ${i % 100}`.includes(q)) count++;
      return count;
    };
    const settled = async (q) => {
      await page.waitForFunction(() => !document.getElementById('shown').textContent.includes('+'), { timeout: 120000 });
      const count = Number((await page.$eval('#shown', (p) => p.textContent)).split(' ')[0].replace(/,/g, ''));
      assert.equal(count, matching(q), `"${q}" counted`);
      const codes = await visibleCodes(page);
      assert.ok(codes.length > 0 && codes.length <= 40, `"${q}": ${codes.length} shown`);
      for (const code of codes) assert.ok(matching(q) && `${code.toLowerCase()}\ttitle ${code.slice(1)}\tsinger ${Number(code.slice(1)) % 100}`.includes(q), `${code} matches "${q}"`);
      assert.equal(new Set(codes).size, codes.length, `"${q}": no song twice`);
    };
    await page.focus('#q');
    // Typed in one go: each key starts a new search while the last runs.
    await page.keyboard.type('7');
    const early = await page.$eval('#shown', (p) => p.textContent);
    await settled('7');
    await page.keyboard.type('7');
    await settled('77');
    await page.keyboard.type('1 ');
    await settled('771');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await settled('7');
    await typeInto(page, 'e 1');
    await settled('e 1');
    assert.match(early, /^[\d,]+\+? songs of 20,000$/);
    await page.close();
  });
});

describe('by singer', () => {
  test('the switch shows every singer with their songs and keeps the search', async () => {
    const songs = [
      ['1', 'Moon River->Andy'], ['2', 'Apple->anna'], ['3', 'Banana->Carl'], ['4', 'Cherry->ANNA '],
      ['5', 'No singer'], ['6', 'ลมหนาว->ดาว'], ['7', 'Plum->Bob'], ['8', 'River Song->Bob'],
    ];
    const url = pageOf('singers', songs.map(([code, title]) => record(code, thai(title))));
    const page = await openPage(browser, url, { width: 390, height: 700, mobile: true });
    const singerBlocks = () => page.$$eval('.sg', (l) => l.filter((s) => s.checkVisibility() && !s.closest('[aria-hidden="true"]')).map((s) =>
      [s.querySelector('h3').textContent, ...[...s.querySelectorAll('.c')].map((c) => c.textContent)]));
    await page.click('#by-singer');
    assert.deepEqual(await singerBlocks(), [['Andy', '1'], ['anna', '2', '4'], ['Bob', '7', '8'], ['Carl', '3'], ['ดาว', '6']]);
    assert.equal(await page.$eval('#shown', (p) => p.textContent), 'All 5 singers');
    assert.deepEqual(await page.$$eval('#jump-singers a', (l) => l.map((a) => a.textContent)), ['A', 'B', 'C', 'ด']);
    assert.equal(await page.$eval('#jump', (n) => n.checkVisibility()), false);
    assert.deepEqual(await visibleCodes(page), await page.$$eval('.sg .c', (l) => l.map((c) => c.textContent)));
    // A search typed by song carries over to the singers, and back.
    await page.click('#by-song');
    await typeInto(page, 'river');
    assert.deepEqual(await visibleCodes(page), ['1', '8']);
    await page.click('#by-singer');
    assert.equal(await page.$eval('#q', (q) => q.value), 'river');
    assert.deepEqual(await singerBlocks(), [['Andy', '1'], ['Bob', '7', '8']]);
    assert.equal(await page.$eval('#shown', (p) => p.textContent), '2 singers of 5');
    await typeInto(page, 'ANNA');
    assert.deepEqual(await singerBlocks(), [['anna', '2', '4']]);
    await page.click('#by-song');
    assert.deepEqual(await visibleCodes(page), ['2', '4']);
    assert.equal(await page.$eval('#shown', (p) => p.textContent), '2 songs of 8');
    await page.close();
  });
});

describe('new songs', () => {
  test('--new-since marks the songs the earlier list lacks and puts them first', async () => {
    const folder = join(work, 'fresh');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'OLD.ZU2'), Buffer.concat([
      record('00001', thai('Kept->A')), record('00002', thai('Gone->B')), record('00003', thai('เก่า->C')),
    ]));
    writeFileSync(join(folder, 'LIST.ZU2'), Buffer.concat([
      record('00001', thai('Kept->A')), record('00003', thai('เก่า->C')), record('00009', thai('Zoo->Z')),
      record('00004', thai('Added->D')), record('00005', thai('ใหม่->E')),
    ]));
    const url = pathToFileURL(makePage(folder, ['--new-since', 'OLD.ZU2'])).href;
    const page = await openPage(browser, url, { width: 390, height: 700, mobile: true });
    assert.equal(await page.$eval('#total', (p) => p.textContent), '5 songs, 3 new');
    assert.equal(await page.$eval('main h2', (h) => h.textContent), 'New songs');
    assert.deepEqual(await page.$$eval('#j-new .c', (l) => l.map((c) => c.textContent)), ['00004', '00009', '00005']);
    assert.deepEqual(await page.$$eval('#songs li', (l) => l.map((li) => [li.querySelector('.c').textContent,
      getComputedStyle(li.querySelector('.n'), '::after').content])),
    [['00004', '"New"'], ['00001', 'none'], ['00009', '"New"'], ['00003', 'none'], ['00005', '"New"']]);
    assert.equal(await page.$eval('#jump a', (a) => a.textContent), 'New');
    assert.equal(await page.evaluate(() => document.body.innerText.includes('Gone')), false);
    await page.close();
  });
});

describe('search', () => {
  test('Thai digits and digits match each other; doubled and outer spaces do not count', async () => {
    const url = pageOf('digits', [
      record('A', thai('100 ปี->หนึ่ง')), record('B', thai('๑๐๐ ปี->สอง')), record('C', thai('Top  100->Three')),
      record('D', thai('Song 2->Four')), record('E', thai('เพลง ๒->Five')),
    ]);
    const page = await openPage(browser, url);
    const cases = [
      ['๑๐๐', ['A', 'B', 'C']],
      ['100', ['A', 'B', 'C']],
      ['100 ป', ['A', 'B']],
      ['๑๐๐  ปี', ['A', 'B']],
      ['  top   100  ', ['C']],
      ['top 1', ['C']],
      ['๒', ['D', 'E']],
      ['g 2', ['D']],
      ['๑๐๑', []],
    ];
    for (const [typed, codes] of cases) {
      await typeInto(page, typed);
      assert.deepEqual((await visibleCodes(page)).sort(), codes, `typed "${typed}"`);
    }
    await page.close();
  });
});

describe('printed', () => {
  test('A4 pages in two columns, a page number on each, every song whole, then the singers from a new page', async () => {
    // Enough songs for several pages: Latin and Thai titles, some long.
    const records = [];
    const expected = [];
    for (let i = 0; i < 700; i++) {
      const code = String(10000 + i);
      // Long enough for some songs to wrap over lines, at the foot of a
      // column too.
      const word = i % 3 === 0 ? 'Love song number' : i % 3 === 1 ? 'Blue moon over the wide river bank at night' : 'Song';
      const latin = `${String.fromCharCode(65 + (i % 26))}${word} ${i}->Singer ${i % 40}`;
      const thaiTitle = [0xe0, 0xbe, 0xc5, 0xa7, 0x20, ...Buffer.from(String(i)), 0x2d, 0x3e, 0xa1, 0xd8, 0xe9, 0xa7,
        ...Buffer.from(` ${i % 40}`)];
      records.push(record(code, i % 2 ? Buffer.from(latin, 'latin1') : thaiTitle));
      expected.push(code);
    }
    const url = pageOf('print', records, ['--title', 'Print Test']);
    const page = await openPage(browser, url);
    await typeInto(page, 'Love');  // printing shows the whole book whatever was searched
    await page.click('#by-singer');  // and whichever part is shown
    const pdf = join(work, 'print', 'book.pdf');
    // The screen is as it was once printing ends, and prints again alike.
    const screen = () => page.evaluate(() => ({
      book: document.getElementById('book').isConnected,
      query: document.getElementById('q').value,
      singers: document.body.classList.contains('by-singer'),
      found: document.getElementById('found').textContent,
      songs: document.querySelectorAll('#songs li').length,
    }));
    const before = await screen();
    assert.ok(before.book && before.found.includes('Love') && before.songs === 700);
    await page.pdf({ path: pdf, preferCSSPageSize: true, printBackground: true, timeout: 120000 });
    assert.deepEqual(await screen(), before);
    const again = join(work, 'print', 'again.pdf');
    await page.pdf({ path: again, preferCSSPageSize: true, printBackground: true, timeout: 120000 });
    // While it prints, the book stands in its sheets in either medium and
    // at any window's size, each sheet as big as the others (a sheet laid
    // out anew between the browser's two layouts of a print, or at the
    // paper's size, costs the big book its memory); the screen is as it
    // was once printing ends.
    const sheetSizes = () => page.evaluate(() => [...document.querySelectorAll('.sheet')].map((sheet) => {
      const box = sheet.getBoundingClientRect();
      return `${box.width.toFixed(1)} x ${box.height.toFixed(1)}`;
    }));
    await page.evaluate(() => window.dispatchEvent(new Event('beforeprint')));
    const onScreen = await sheetSizes();
    assert.ok(onScreen.length >= 8 && onScreen.every((size) => size === onScreen[0] && !size.startsWith('0.0')),
      onScreen.join(', '));
    assert.equal(await page.evaluate(() => document.getElementById('tools').offsetHeight), 0, 'no search box');
    await page.setViewport({ width: 420, height: 800 });
    assert.deepEqual(await sheetSizes(), onScreen, 'a narrow window');
    await page.emulateMediaType('print');
    assert.deepEqual(await sheetSizes(), onScreen, 'for print');
    await page.emulateMediaType(null);
    await page.setViewport({ width: 1200, height: 900 });
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    assert.deepEqual(await screen(), before);
    await page.close();

    const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
    const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
    assert.equal(execFileSync('pdftotext', ['-layout', again, '-'], { encoding: 'utf8' }),
      execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' }), 'a second print alike');
    assert.ok(pages >= 8, `${pages} pages`);
    const sizes = execFileSync('pdfinfo', ['-f', '1', '-l', String(pages), pdf], { encoding: 'utf8' })
      .match(/size:\s+[\d.]+ x [\d.]+ pts/g);
    assert.equal(sizes.length, pages);
    for (const s of sizes) {
      const [w, h] = s.match(/[\d.]+/g).map(Number);
      assert.ok(Math.abs(w - 595.3) < 1 && Math.abs(h - 841.9) < 1, `A4 portrait: ${s}`);
    }

    const bySong = new Map();
    const bySinger = new Map();
    const texts = [];
    for (let p = 1; p <= pages; p++) {
      texts[p] = execFileSync('pdftotext', ['-layout', '-f', String(p), '-l', String(p), pdf, '-'],
        { encoding: 'utf8' });
    }
    const singersFrom = texts.findIndex((t) => t && t.includes('Songs by singer'));
    assert.ok(singersFrom > 1, 'the singers part follows the songs');
    assert.equal(texts.filter((t) => t && t.includes('Songs by singer')).length, 1, 'one singers part');
    // The part starts its page: nothing of the songs before it.
    assert.match(texts[singersFrom].split('\n').filter((l) => l.trim() && !/Print Test|code · song/.test(l))[0],
      /Songs by singer/);
    for (let p = 1; p <= pages; p++) {
      const text = texts[p];
      assert.ok(text.includes(`${p} / ${pages}`), `page number on page ${p}`);
      assert.ok(!text.includes('Code, song or singer') && !text.includes('All 700'), 'no search box');
      const seen = p >= singersFrom ? bySinger : bySong;
      let twoColumns = false;
      for (const line of text.split('\n')) {
        const codes = line.match(/\b1\d{4}\b/g) || [];
        // By singer a line holds several songs: a code in the right half
        // stands in the second column.
        if (p >= singersFrom ? codes.length > 0 && line.lastIndexOf(codes[codes.length - 1]) > 55 && /^\s*\S/.test(line.slice(0, 40))
          : codes.length === 2) twoColumns = true;
        for (const code of codes) {
          assert.ok(!seen.has(code), `song ${code} printed twice in a part`);
          seen.set(code, p);
        }
      }
      assert.ok(twoColumns || p === pages || p === singersFrom - 1, `two columns on page ${p}`);
    }
    // No song cut by a page break: its singer stands on its code's page,
    // by singer too (a column going on with a singer's songs names them
    // again).
    for (const [code, p] of bySong) {
      const i = Number(code) - 10000;
      const singer = i % 2 ? new RegExp(`Singer ${i % 40}\\b`) : new RegExp(`เพลง ${i}\\b[^\\n]*กุ้ง ${i % 40}\\b`);
      assert.match(texts[p], singer, `song ${code} on page ${p}`);
    }
    for (const [code, p] of bySinger) {
      const i = Number(code) - 10000;
      assert.match(texts[p], new RegExp(`${i % 2 ? 'Singer' : 'กุ้ง'} ${i % 40}\\b`), `song ${code} by its singer on page ${p}`);
    }
    assert.deepEqual([...bySong.keys()].sort(), expected);
    assert.deepEqual([...bySinger.keys()].sort(), expected);
  });
});
