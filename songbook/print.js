// The printed book: sheets laid out when printing starts, and the screen's
// book out of the document while they print.
(function () {
  'use strict';
  var book = document.getElementById('book');
  // Printing lays the book out in sheets of one page, each of two columns
  // of plain text: in the songs' part a song is one line of a column's
  // text (code, spaces to the names' column, name and singer); in the
  // singers' part a singer is one bold line and their songs stand several
  // to a line under it; a section's heading is a block of its own.  While
  // it prints, the browser holds a few kilobytes for each printed line and
  // each piece of a line, and several more for each element: with an
  // element per song a big book needs gigabytes, with text a fraction of
  // that, and its time grows with the pages alone.  Each row's height is
  // known before the columns are filled, so that no song runs past its
  // page.
  var sheets = null;
  function mm(value) {
    var probe = document.createElement('div');
    probe.style.height = value + 'mm';
    document.body.appendChild(probe);
    var px = probe.getBoundingClientRect().height;
    probe.remove();
    return px;
  }
  // The book's rows in order: [kind, text, and four places measureRows
  // fills], kind 'P' the singers' part title (which starts a page), 'H' a
  // section's heading, 'S' a singer, 'L' a song of the songs' part, 'F' a
  // song of a singer.  A block the screen has not parsed yet is read from its markup, as the
  // page writes it: parsed into the book, it would stay there while the
  // book prints, hundreds of megabytes in a big one, and parsed apart its
  // elements would wait for the collector.  A block in any other form is
  // read in an inert template.  (The markup's tags and quotes are written
  // with escapes: the page holds no list item nor class of a song but its
  // own songs'.)
  var MARKUP = /<h3>([^<]*)<\/h3>|<\x6ci( class=\x22new\x22)?><span class=\x22c\x22>([^<]*)<\/span>\t(?:<span class=\x22n\x22>([^<]*)<\/span>)?\t(?:<span class=\x22s\x22>([^<]*)<\/span>)?<\/li>/g;
  var REFERENCES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'" };
  function unescape(text) {
    if (!text) return '';
    return text.indexOf('&') < 0 ? text : text.replace(/&(amp|lt|gt|quot|#39);/g, function (r) { return REFERENCES[r]; });
  }
  function bookRows() {
    var rows = [];
    function song(bySinger, code, name, singer, fresh) {
      if (bySinger) {
        rows.push(['F', wholeCode(code) + '\u00a0' + name + (fresh ? ' (New)' : ''), false, 0, 0, undefined]);
        return;
      }
      var line = code + '\t' + name;
      if (singer) line += (name ? ' \u2013 ' : '\u2013 ') + singer;
      if (fresh) line += ' \u00b7 New';
      rows.push(['L', line, false, 0, 0, undefined]);
    }
    var inert = document.createElement('template');
    var query = '.part-title, h2, h3, li';
    function read(nodes, bySinger) {
      for (var i = 0; i < nodes.length; i++) {
        var node = nodes[i];
        var tag = node.tagName;
        if (tag === 'NOSCRIPT') {
          var markup = node.textContent;
          var mark = rows.length;
          var songs = 0;
          MARKUP.lastIndex = 0;
          for (var m = MARKUP.exec(markup); m; m = MARKUP.exec(markup)) {
            if (m[1] !== undefined) {
              rows.push(['S', unescape(m[1]), false, 0, 0, undefined]);
            } else {
              song(bySinger, unescape(m[3]), unescape(m[4]), unescape(m[5]), !!m[2]);
              songs++;
            }
          }
          if (songs !== markup.split('<\x6ci').length - 1) {
            rows.length = mark;
            inert.innerHTML = markup;
            read(inert.content.querySelectorAll(query), bySinger);
            inert.innerHTML = '';
          }
        } else if (tag === 'LI') {
          var t = node.textContent.split('\t');
          song(bySinger, t[0], t[1], t[2], node.className === 'new');
        } else {
          rows.push([tag === 'P' ? 'P' : tag === 'H3' ? 'S' : 'H', node.textContent, false, 0, 0, undefined]);
        }
      }
    }
    ['j-new', 'songs', 'singers'].forEach(function (id) {
      var part = document.getElementById(id);
      if (part) read(part.querySelectorAll(query + ', noscript.later'), id === 'singers');
    });
    return rows;
  }
  // A code as a word no line breaks within: in the singers' part a code
  // may stand anywhere on a line, and a line may break after a hyphen or
  // at a space.  A code of letters and digits is one already; the others
  // have a word joiner between their characters, a space a no-break one.
  function wholeCode(code) {
    if (/^[0-9A-Za-z]*$/.test(code)) return code;
    return Array.from(code.replace(/ /g, '\u00a0')).join('\u2060');
  }
  // A column holding rows[from..to): headings as blocks, the lines between
  // them as one text, a singer's name in bold within it.  A singer's songs
  // stand several to a line under their name, between middle dots, a new
  // line at each song marked to start one; a column that goes on with a
  // singer's songs names the singer again.
  var FLOW = ' \u00b7 ';
  var CONTINUED = ' (continued)';
  function column(rows, from, to) {
    var col = document.createElement('div');
    col.className = 'sheet-col';
    var text = null;
    var pending = '';
    var last = '';
    function flush() {
      if (pending) text.appendChild(document.createTextNode(pending));
      pending = '';
    }
    function singer(name) {
      flush();
      text.appendChild(document.createElement('b')).textContent = name;
    }
    for (var i = from; i < to; i++) {
      var row = rows[i];
      var kind = row[0];
      if (kind === 'H' || kind === 'P') {
        if (text) flush();
        text = null;
        var head = col.appendChild(document.createElement(kind === 'H' ? 'h2' : 'p'));
        if (kind === 'P') head.className = 'part-title';
        head.textContent = row[1];
        last = kind;
        continue;
      }
      if (!text) {
        text = col.appendChild(document.createElement('div'));
        text.className = kind === 'L' ? 'sheet-t' : 'sheet-t sheet-f';
        if (kind === 'F') {
          singer(rows[singerAt(rows, i)][1] + CONTINUED);
          last = 'S';
        }
      }
      if (kind === 'F' && last === 'F' && !row[2]) pending += FLOW;
      else if (text.firstChild || pending) pending += '\n';
      last = kind;
      if (kind === 'S') singer(row[1]);
      else pending += textOf(row);
    }
    if (text) flush();
    return col;
  }
  // A song's text as printed: in the songs' part, the tab after its code
  // made spaces once the code is measured (rows[i][4] where the tab
  // stands, rows[i][5] the spaces).
  function textOf(row) {
    return row[5] === undefined ? row[1] : row[1].slice(0, row[4]) + row[5] + row[1].slice(row[4] + 1);
  }
  function singerAt(rows, i) {
    while (i > 0 && rows[i][0] === 'F') i--;
    return i;
  }

  // A text's width in a font, as the sum of its letters' widths: a text
  // measured whole by the canvas keeps its shaping until collected, for
  // hundreds of megabytes over a big book.  The sum is never less than the
  // text's width on a line by more than a hair (letters in Latin and Thai
  // join with kerning at most); a Thai mark is measured on its consonant.
  function widths(pen, font) {
    var known = new Float32Array(65536).fill(-1);
    return function (text, from, to) {
      var sum = 0;
      if (to === undefined) to = text.length;
      for (var i = from || 0; i < to; i++) {
        var c = text.charCodeAt(i);
        var w = known[c];
        if (w < 0) {
          pen.font = font;
          var letter = String.fromCharCode(c);
          w = (c === 0x0e31 || (c >= 0x0e34 && c <= 0x0e3a) || (c >= 0x0e47 && c <= 0x0e4e))
            ? pen.measureText('\u0e01' + letter).width - pen.measureText('\u0e01').width
            : pen.measureText(letter).width;
          known[c] = w;
        }
        sum += w;
      }
      return sum;
    };
  }
  // Each row's height, found without laying the book out: a column laid
  // out to be measured leaves its layout to the collector, hundreds of
  // megabytes in a big book, which the print then needs on top.  A row
  // that fits on one line, its letters' widths in the printed font with
  // room to spare, is one line high; the others, and any with letters
  // other than Latin and Thai (whose fonts could make a line taller), are
  // laid out a few hundred at a time in the printed styles.  A singer's
  // songs are put on lines here, a song on the line before when it ends
  // on it, so that the browser breaks a line within a song only when the
  // song is longer than a line.
  //   rows[i][2]: a singer's song starts a line.
  //   rows[i][3]: the row's height (for a singer's song, of the line it
  //   starts; nothing when it goes on the line before).
  //   rows[i][4], [5]: in the songs' part, where the tab after the code
  //   stands and the spaces that take its place.
  var PLAIN = /^[\u0000-\u024f\u0e00-\u0e7f\u2000-\u206f]*$/;
  var THAI = /[\u0e00-\u0e7f]/;
  function measureRows(rows, measure) {
    // A line's height, Latin and Thai (the Thai font may stand taller).
    var col = measure.appendChild(column([['L', '0\tA'], ['L', '0\tA'], ['H', 'A'],
      ['L', '0\t\u0e01\u0e49'], ['L', '0\t\u0e01\u0e49'], ['H', 'A'], ['S', 'A'], ['F', 'A']], 0, 8));
    var songs = col.firstChild;
    var flow = col.lastChild;
    var line = {
      latin: songs.getBoundingClientRect().height / 2,
      thai: col.children[2].getBoundingClientRect().height / 2,
    };
    var style = getComputedStyle(songs);
    var flowStyle = getComputedStyle(flow);
    var pen = document.createElement('canvas').getContext('2d');
    var font = style.fontStyle + ' ' + style.fontWeight + ' ' + style.fontSize + ' ' + style.fontFamily;
    var bold = style.fontStyle + ' 700 ' + style.fontSize + ' ' + style.fontFamily;
    var regular = widths(pen, font);
    var strong = widths(pen, bold);
    // Room to spare: a line may find a text a little wider than the sum
    // of its letters.
    var spare = function (w) { return w * 0.985 - 1; };
    var width = spare(songs.clientWidth);
    var flowWidth = spare(flow.clientWidth - parseFloat(flowStyle.paddingLeft));
    var tab = parseFloat(style.tabSize);
    var columnWidth = parseFloat(getComputedStyle(col).width);
    var space = regular(' ');
    var gap = regular(FLOW);
    // Figure spaces (which a line does not break at) and hair spaces, as
    // wide as w within half a hair space.
    var figure = regular('\u2007');
    var hair = regular('\u200a');
    var made = new Map();
    var spaces = function (w) {
      var n = Math.floor(w / figure);
      var fine = hair > 0 ? Math.round((w - n * figure) / hair) : 0;
      var key = n * 64 + fine;
      if (!made.has(key)) made.set(key, '\u2007'.repeat(n) + '\u200a'.repeat(fine));
      return made.get(key);
    };
    // A code's width as a line sets it, its letters' widths and the kerning
    // of each pair (as "11" stands closer than two ones): the names'
    // column must not move by a hair from one code to the next.
    var kerning = new Map();
    var codeWidthOf = function (code) {
      var w = regular(code);
      for (var k = 1; k < code.length; k++) {
        var pair = code.slice(k - 1, k + 1);
        var kern = kerning.get(pair);
        if (kern === undefined) {
          pen.font = font;
          kern = pen.measureText(pair).width - regular(pair);
          kerning.set(pair, kern);
        }
        w += kern;
      }
      return w;
    };
    col.remove();
    var tallest = Math.max(line.latin, line.thai);
    var tall = [];
    var used = Infinity;
    for (var i = 0; i < rows.length; i++) {
      var row = rows[i];
      var kind = row[0];
      var h = 0;
      if (kind === 'H' || kind === 'P') {
        used = Infinity;
        continue;
      }
      var plain = PLAIN.test(row[1]);
      var high = THAI.test(row[1]) ? line.thai : line.latin;
      if (kind === 'L') {
        // The name stands at the next stop at least half a space after
        // the code, as a tab would put it, but moved there by spaces: a
        // tab splits a line's text in three for the browser, which holds
        // each part apart while it prints.
        var cut = row[1].indexOf('\t');
        var codeWidth = codeWidthOf(row[1].slice(0, cut));
        var at = (Math.floor((codeWidth + space / 2) / tab) + 1) * tab;
        row[4] = cut;
        row[5] = spaces(at - codeWidth);
        if (plain && at + hair + regular(row[1], cut + 1) <= width) h = high;
      } else if (kind === 'S') {
        used = Infinity;
        if (plain && strong(row[1]) + strong(CONTINUED) <= width) h = high;
      } else {
        var w = regular(row[1]);
        var alone = !plain || w > flowWidth;
        if (!alone && used + gap + w <= flowWidth) {
          used += gap + w;
          row[2] = false;
          // A Thai song on a Latin line makes it a Thai line.
          var first = i;
          while (rows[first][2] === false) first--;
          if (rows[first][3] < high) rows[first][3] = high;
          row[3] = 0;
          continue;
        }
        row[2] = true;
        used = alone ? Infinity : w;
        if (!alone) h = high;
      }
      row[3] = h;
      if (!h) tall.push(i);
    }
    // The others laid out in batches in the column's styles, a hair
    // narrower than a column (a text that fills a line to the last pixel
    // may wrap in one column and not in another): the songs of Latin and
    // Thai as the lines of one text, counted by the lines they take; the
    // others (letters of other scripts, whose fonts could make a line
    // taller) and singers each a block.
    var BATCH = 256;
    var box = measure.appendChild(document.createElement('div'));
    box.className = 'sheet-col';
    box.style.width = columnWidth - 1 + 'px';
    var range = document.createRange();
    for (var b = 0; b < tall.length; b += BATCH) {
      var texts = { L: [], F: [] };
      var blocks = [];
      for (var k = b; k < Math.min(tall.length, b + BATCH); k++) {
        var r = rows[tall[k]];
        if (r[0] !== 'S' && PLAIN.test(r[1])) {
          texts[r[0]].push(tall[k]);
          continue;
        }
        var block = box.appendChild(document.createElement('div'));
        block.className = r[0] === 'L' ? 'sheet-t' : 'sheet-t sheet-f';
        if (r[0] === 'S') block.appendChild(document.createElement('b')).textContent = r[1] + CONTINUED;
        else block.textContent = textOf(r);
        blocks.push([tall[k], block]);
      }
      ['L', 'F'].forEach(function (kind) {
        var list = texts[kind];
        if (!list.length) return;
        var text = box.appendChild(document.createElement('div'));
        text.className = kind === 'L' ? 'sheet-t' : 'sheet-t sheet-f';
        text.textContent = list.map(function (n) { return textOf(rows[n]); }).join('\n');
        var node = text.firstChild;
        var at = 0;
        for (var n = 0; n < list.length; n++) {
          var length = textOf(rows[list[n]]).length;
          range.setStart(node, at);
          range.setEnd(node, at + length);
          at += length + 1;
          // A line's pieces may stand a little higher or lower by their
          // fonts; a piece a half line below the last starts a line.
          var rects = range.getClientRects();
          var lines = 0;
          var lineTop = -Infinity;
          for (var q = 0; q < rects.length; q++) {
            if (rects[q].top >= lineTop + tallest / 2) {
              lines++;
              lineTop = rects[q].top;
            }
          }
          rows[list[n]][3] = Math.max(1, lines) * tallest;
        }
      });
      for (k = 0; k < blocks.length; k++) rows[blocks[k][0]][3] = blocks[k][1].getBoundingClientRect().height;
      box.textContent = '';
    }
    box.remove();
    return line;
  }

  function layOutSheets() {
    if (sheets) return;
    var rows = bookRows();
    var measure = document.createElement('div');
    measure.className = 'sheets sheets-measure';
    var header = document.querySelector('header.top').cloneNode(true);
    header.removeAttribute('id');
    header.querySelector('#total').removeAttribute('id');
    measure.appendChild(header);
    document.body.appendChild(measure);
    var headerHeight = header.getBoundingClientRect().height +
      parseFloat(getComputedStyle(header).marginBottom);
    // A heading's height with its margins, and the singers' part title's.
    var probe = measure.appendChild(column([['L', '0\tA'], ['H', 'A'], ['L', '0\tA'], ['P', 'A']], 0, 4));
    var parts = probe.children;
    var heights = {
      H: parts[2].getBoundingClientRect().top - parts[0].getBoundingClientRect().bottom,
      P: parts[3].getBoundingClientRect().height + parseFloat(getComputedStyle(parts[3]).marginBottom),
    };
    probe.remove();
    var line = measureRows(rows, measure);
    var tallest = Math.max(line.latin, line.thai);
    measure.remove();
    header.remove();
    // What a column holds, with room to spare for rounding.
    var room = mm(262);
    var root = document.createElement('div');
    root.className = 'sheets';
    var sheet = null;
    var i = 0;
    while (i < rows.length) {
      if (!sheet || sheet.childNodes.length === (sheet === root.firstChild ? 3 : 2) ||
          (rows[i][0] === 'P' && sheet.lastChild.className === 'sheet-col')) {
        sheet = root.appendChild(document.createElement('div'));
        sheet.className = 'sheet';
        if (sheet === root.firstChild) {
          sheet.className += ' first';
          sheet.appendChild(header);
        }
      }
      var limit = sheet === root.firstChild ? room - headerHeight : room;
      // A column that goes on with a singer's songs names the singer
      // again, and its first song starts a line.
      var used = 0;
      if (rows[i][0] === 'F') used = rows[singerAt(rows, i)][3] + (rows[i][2] ? 0 : tallest);
      // The singers' part title starts a page: no column reaches past it.
      var j = i;
      while (j < rows.length && (j === i || rows[j][0] !== 'P')) {
        var kind = rows[j][0];
        var h = kind === 'H' || kind === 'P' ? heights[kind] : rows[j][3];
        if (used + h > limit && j > i) break;
        used += h;
        j++;
      }
      // A heading, a singer and the part's title go with the rows under them.
      while (j < rows.length && j - i > 1 && rows[j - 1][0] !== 'L' && rows[j - 1][0] !== 'F') j--;
      sheet.appendChild(column(rows, i, j));
      i = j;
    }
    sheets = root;
    document.body.appendChild(sheets);
  }
  // The screen's book is out of the document while the sheets print: the
  // print would otherwise restyle all of it, for hundreds of megabytes,
  // only to hide it.  It comes back as it was when printing ends.
  var bookPlace = document.createComment('book');
  window.addEventListener('beforeprint', function () {
    layOutSheets();
    document.body.classList.add('sheeted');
    if (book.parentNode) book.replaceWith(bookPlace);
  });
  window.addEventListener('afterprint', function () {
    if (bookPlace.parentNode) bookPlace.replaceWith(book);
    document.body.classList.remove('sheeted');
  });
})();
