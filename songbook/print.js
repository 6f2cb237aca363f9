// The printed book: sheets laid out when printing starts, and the screen's
// book out of the document while they print.
(function () {
  'use strict';
  var book = document.getElementById('book');
  // The blocks of the book not parsed yet, parsed at once (as the search's
  // script does it in idle moments).
  function parseAll(node) {
    var blocks = node.getElementsByClassName('later');
    while (blocks.length) {
      var block = blocks[0];
      var range = document.createRange();
      range.selectNode(block);
      block.replaceWith(range.createContextualFragment(block.textContent));
    }
  }

  // Printing lays the book out in sheets of one page, each of two columns
  // of plain text: a song is one line of a column's text (code, tab, name
  // and singer), a singer one bold line, a section's heading a block of
  // its own.  While it prints, the browser holds a few kilobytes for each
  // printed line and several more for each element: with an element per
  // song a big book needs gigabytes, with text a tenth of that, and its
  // time grows with the pages alone.  Each column is measured as it is
  // filled, so that no song runs past its page.
  var sheets = null;
  function mm(value) {
    var probe = document.createElement('div');
    probe.style.height = value + 'mm';
    document.body.appendChild(probe);
    var px = probe.getBoundingClientRect().height;
    probe.remove();
    return px;
  }
  // The book's rows in order: [kind, text, new], kind 'P' the singers'
  // part title (which starts a page), 'H' a section's heading, 'S' a
  // singer, 'L' a song.
  function bookRows() {
    parseAll(book);
    var rows = [];
    ['j-new', 'songs', 'singers'].forEach(function (id) {
      var part = document.getElementById(id);
      if (!part) return;
      var nodes = part.querySelectorAll('.part-title, h2, h3, li');
      for (var i = 0; i < nodes.length; i++) {
        var node = nodes[i];
        var tag = node.tagName;
        if (tag === 'LI') {
          var t = node.textContent.split('\t');
          var line = t[0] + '\t' + t[1];
          if (t[2]) line += (t[1] ? ' \u2013 ' : '\u2013 ') + t[2];
          if (node.className === 'new') line += ' \u00b7 New';
          rows.push(['L', line]);
        } else {
          rows.push([tag === 'P' ? 'P' : tag === 'H3' ? 'S' : 'H', node.textContent]);
        }
      }
    });
    return rows;
  }
  // A column holding rows[from..to): headings as blocks, the lines between
  // them as one text, a singer's name in bold within it.  With places, it
  // also gives where each row stands: its element, or its line's place in
  // a text.
  function column(rows, from, to, places) {
    var col = document.createElement('div');
    col.className = 'sheet-col';
    var text = null;
    var pending = '';
    var waiting = [];
    function flush() {
      if (pending) {
        var node = text.appendChild(document.createTextNode(pending));
        for (var w = 0; w < waiting.length; w++) waiting[w].node = node;
      }
      pending = '';
      waiting = [];
    }
    for (var i = from; i < to; i++) {
      var row = rows[i];
      if (row[0] === 'H' || row[0] === 'P') {
        if (text) flush();
        text = null;
        var head = document.createElement(row[0] === 'H' ? 'h2' : 'p');
        if (row[0] === 'P') head.className = 'part-title';
        head.textContent = row[1];
        col.appendChild(head);
        if (places) places.push(head);
        continue;
      }
      if (!text) {
        text = col.appendChild(document.createElement('div'));
        text.className = 'sheet-t';
      } else {
        pending += '\n';
      }
      if (row[0] === 'S') {
        flush();
        var name = text.appendChild(document.createElement('b'));
        name.textContent = row[1];
        if (places) places.push(name);
      } else {
        var line = { node: null, start: pending.length, end: pending.length + row[1].length };
        if (places) {
          places.push(line);
          waiting.push(line);
        }
        pending += row[1];
      }
    }
    if (text) flush();
    return col;
  }
  // A column's rows from this place on taken out: the column measured is
  // the column printed, so that no column is made twice and the one made
  // for measuring is not left for the collector.
  function cut(col, place) {
    var from = place;
    if (place.node) {
      from = place.node;
      if (place.start > 0) {
        // The line and the line break before it go; the lines before stay.
        from.deleteData(place.start - 1, from.length - place.start + 1);
        from = null;
      }
    }
    var last = from ? from : place.node;
    for (var n = last; n !== col; n = n.parentNode) {
      while (n.nextSibling) n.nextSibling.remove();
    }
    var text = last.parentNode;
    if (from) from.remove();
    if (text !== col) {
      var end = text.lastChild;
      if (!end) text.remove();
      else if (end.nodeType === 3 && end.data.endsWith('\n')) end.deleteData(end.length - 1, 1);
    }
  }
  // The bottom of a row of a column laid out on the screen.
  var range = document.createRange();
  function bottomOf(place) {
    if (!place.node) return place.getBoundingClientRect().bottom;
    range.setStart(place.node, place.start);
    range.setEnd(place.node, place.end);
    var rects = range.getClientRects();
    var bottom = -Infinity;
    for (var r = 0; r < rects.length; r++) bottom = Math.max(bottom, rects[r].bottom);
    return bottom;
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
    // Each kind's height on one line: a column is first filled from
    // these, then measured and cut back where lines wrapped.
    var probe = column([['L', '0\tA'], ['H', 'A'], ['L', '0\tA'], ['L', '0\tA'], ['P', 'A']], 0, 5);
    measure.appendChild(probe);
    var parts = probe.children;
    var heights = {
      H: parts[2].getBoundingClientRect().top - parts[0].getBoundingClientRect().bottom,
      P: parts[3].getBoundingClientRect().height + parseFloat(getComputedStyle(parts[3]).marginBottom),
      L: parts[2].getBoundingClientRect().height / 2,
    };
    heights.S = heights.L;
    probe.remove();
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
      // The singers' part title starts a page: no column reaches past it.
      var stop = i + 1;
      while (stop < rows.length && rows[stop][0] !== 'P') stop++;
      var j = i;
      var used = 0;
      while (j < stop && used + heights[rows[j][0]] <= limit) {
        used += heights[rows[j][0]];
        j++;
      }
      if (j === i) j++;
      // Then laid out once: the rows that end within the column stay, the
      // others go on to the next one.
      var places = [];
      var col = column(rows, i, j, places);
      measure.appendChild(col);
      var top = col.getBoundingClientRect().top;
      var fit = i + 1;
      while (fit < j && bottomOf(places[fit - i]) - top <= limit) fit++;
      var filled = j;
      j = fit;
      // A heading, a singer and the part's title go with the rows under them.
      while (j < stop && j - i > 1 && rows[j - 1][0] !== 'L') j--;
      if (j < filled) cut(col, places[j - i]);
      sheet.appendChild(col);
      i = j;
    }
    measure.remove();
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
