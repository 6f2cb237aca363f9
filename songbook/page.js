// Search, count, jump bars and the switch between the book by song and by
// singer.  The book itself stays as written: a search hides it and shows
// its matches, copied into #found a page at a time, which keeps each
// keystroke cheap at any size.
(function () {
  'use strict';
  var tools = document.getElementById('tools');
  var box = document.getElementById('q');
  var shown = document.getElementById('shown');
  var book = document.getElementById('book');
  var found = document.getElementById('found');
  var foundSongs = found.getElementsByTagName('ol')[0];
  var foundSingers = found.getElementsByClassName('sgs')[0];
  var total = document.getElementById('total').getAttribute('data-songs');
  // Matches shown at first: more than a tall screen holds; the rest as the
  // reader scrolls.
  var PAGE = 40;
  var more = document.createElement('p');
  more.className = 'none';

  // Blocks of the book the browser has not parsed yet: parsed in idle
  // moments, or at once where they are needed.
  function parseBlock(block) {
    var range = document.createRange();
    range.selectNode(block);
    block.replaceWith(range.createContextualFragment(block.textContent));
  }
  function parseIn(node, deadline) {
    var blocks = node.getElementsByClassName('later');
    while (blocks.length && (!deadline || deadline.timeRemaining() > 1)) parseBlock(blocks[0]);
    return blocks.length === 0;
  }

  // Thai digits match the digits, case does not matter, and spaces typed
  // twice or at the ends do not either: the keys and the query alike.
  function fold(text) {
    return text.toLowerCase().replace(/[\u0e50-\u0e59]/g, function (d) {
      return String.fromCharCode(d.charCodeAt(0) - 0x0e50 + 48);
    }).replace(/ {2,}/g, ' ');
  }

  // One view per part: its items (the songs, or the singers with their
  // songs), their keys read in the browser's idle moments, and the last
  // search's matches.  The songs' text has one line per song, its parts
  // between tabs (and headings without one): read a chunk at a time, it
  // is far quicker than the text of each element.
  function view(name, part, jump, itemsOf, into, one, many) {
    return {
      name: name, part: part, jump: jump, items: itemsOf(part), into: into, one: one, many: many,
      keys: [], text: null, list: null, starts: null, indexed: 0, lastQuery: '', matches: [], done: true,
      found: new Map(),
    };
  }
  var songsView = view('songs', document.getElementById('songs'), document.getElementById('jump'),
    function (part) { return part.getElementsByTagName('li'); }, foundSongs, ' song', ' songs');
  songsView.chunks = songsView.part.getElementsByClassName('k');
  songsView.readSome = function (deadline) {
    var v = this;
    if (!parseIn(v.part, deadline)) return true;
    if (v.indexed < v.chunks.length) forget(v);
    while (v.indexed < v.chunks.length && (!deadline || deadline.timeRemaining() > 1)) {
      var lines = fold(v.chunks[v.indexed++].textContent).split('\n');
      for (var i = 0; i < lines.length; i++) if (lines[i].indexOf('\t') >= 0) v.keys.push(lines[i]);
    }
    return v.indexed < v.chunks.length;
  };
  var singersView = view('singers', document.getElementById('singers'),
    document.getElementById('jump-singers'),
    function (part) { return part.getElementsByClassName('sg'); }, foundSingers, ' singer', ' singers');
  singersView.readSome = function (deadline) {
    var v = this;
    // A singer's key is their name and their songs, line by line: a query
    // holds no line break nor tab, so a match stays within one part.
    if (!parseIn(v.part, deadline)) return true;
    if (v.indexed < v.items.length) forget(v);
    while (v.indexed < v.items.length && (!deadline || deadline.timeRemaining() > 1)) {
      v.keys.push(fold(v.items[v.indexed++].textContent));
    }
    return v.indexed < v.items.length;
  };
  var current = songsView;

  var idle = window.requestIdleCallback || function (f) {
    setTimeout(function () {
      var end = performance.now() + 8;
      f({ timeRemaining: function () { return end - performance.now(); } });
    }, 1);
  };
  // Keys read since a search: its text and its kept matches are stale.
  function forget(v) {
    v.text = null;
    v.list = null;
    v.found.clear();
  }
  // The items as a plain array: a live collection of a part that has
  // changed walks the whole part again at its first use.
  function listOf(v) {
    if (!v.list) v.list = Array.prototype.slice.call(v.items);
    return v.list;
  }
  // All the keys as one text, searched in one pass from match to match:
  // far quicker than a search of each key.
  function textOf(v) {
    if (v.text === null) {
      var keys = v.keys;
      v.text = keys.join('\n');
      v.starts = new Int32Array(keys.length + 1);
      for (var i = 0, at = 0; i < keys.length; i++) {
        v.starts[i] = at;
        at += keys[i].length + 1;
      }
      v.starts[keys.length] = at;
    }
    return v.text;
  }
  // Each part read, then its search's text and items made, one in each
  // idle moment, so that the first keystroke finds them made and a
  // keystroke meanwhile waits for one of them at most.  The songs come
  // first, whole, before the singers' part is parsed: the book opens by
  // song, and its first search must not wait for the other part.
  // A step reads until the moment's time is spent and tells whether there
  // is more; a step made in one go (whole) waits for a moment with the time
  // for it.
  var reading = [
    { whole: false, run: function (deadline) { return songsView.readSome(deadline); } },
    { whole: true, run: function () { textOf(songsView); } },
    { whole: true, run: function () { listOf(songsView); } },
    { whole: false, run: function (deadline) { return singersView.readSome(deadline); } },
    { whole: true, run: function () { textOf(singersView); } },
    { whole: true, run: function () { listOf(singersView); } },
  ];
  function readIdle(deadline) {
    var step = reading[0];
    if (!step.whole || deadline.timeRemaining() > 8) {
      if (!step.run(deadline)) reading.shift();
    }
    if (reading.length) idle(readIdle);
  }
  // What the first screens of a part show, parsed at once.
  function parseFirst(part) {
    var blocks = part.getElementsByClassName('later');
    for (var i = 0; i < 2 && blocks.length; i++) parseBlock(blocks[0]);
  }

  // 1234567 -> "1,234,567", as the heading writes it (a locale's
  // formatter is made anew on each call, too slow for every keystroke).
  function format(n) {
    var text = String(n);
    for (var at = text.length - 3; at > 0; at -= 3) text = text.slice(0, at) + ',' + text.slice(at);
    return text;
  }

  var rendered = 0;
  function renderMore() {
    var v = current;
    var end = Math.min(v.matches.length, rendered + PAGE);
    var part = document.createDocumentFragment();
    var list = listOf(v);
    for (; rendered < end; rendered++) part.appendChild(list[v.matches[rendered]].cloneNode(true));
    v.into.appendChild(part);
    more.textContent = rendered < v.matches.length ? 'Scroll for more\u2026' : '';
  }

  var watcher = 'IntersectionObserver' in window ? new IntersectionObserver(function (entries) {
    if (entries[0].isIntersecting && rendered < current.matches.length) renderMore();
  }, { rootMargin: '800px' }) : null;

  function showAll() {
    shown.textContent = current === songsView ? 'All ' + total + ' songs'
      : 'All ' + format(singersView.items.length) + ' singers';
  }

  // A search runs until its first page of matches is shown and its time
  // for this keystroke is spent, then on in slices between the events, so
  // that a short query in a big book does not hold up the next key; the
  // count follows when it is done.  A finished query's matches are kept
  // until the next keystroke, so that backspacing finds them at once.
  var SLICE = 12;
  var scan = null;
  // A slice's time is spent once a first page of matches is found, or,
  // for a query that matches rarely, once it has run twice its time: the
  // matches found so far are shown and the rest follow slice by slice.
  function spent(until, matches) {
    var now = performance.now();
    return now > until && (matches.length >= PAGE || now > until + SLICE);
  }
  function scanSome(s, until) {
    var v = s.view;
    var next = v.matches;
    var query = s.query;
    var keys = v.keys;
    var k = 0;
    if (s.from) {
      var from = s.from;
      while (s.at < from.length) {
        var row = from[s.at++];
        if (keys[row].indexOf(query) >= 0) next.push(row);
        if ((++k & 255) === 0 && spent(until, next)) return false;
      }
      return true;
    }
    var text = v.text;
    var starts = v.starts;
    for (var pos = text.indexOf(query, s.at); pos >= 0; pos = text.indexOf(query, s.at)) {
      var hit = s.row;
      while (starts[hit + 1] <= pos) hit++;
      next.push(hit);
      s.row = hit + 1;
      s.at = starts[hit + 1];
      if (s.row >= keys.length) break;
      if ((++k & 63) === 0 && spent(until, next)) return false;
    }
    return true;
  }
  function showCount(v) {
    var n = v.matches.length;
    shown.textContent = format(n) + (v.done ? '' : '+') + (n === 1 && v.done ? v.one : v.many) + ' of ' +
      (v === songsView ? total : format(v.items.length));
  }
  // The next slice runs once the frame showing the last one is painted:
  // slices must not hold up the pictures they make.
  var slices = new MessageChannel();
  function nextSlice() {
    requestAnimationFrame(function () { slices.port2.postMessage(0); });
  }
  slices.port1.onmessage = function () {
    var s = scan;
    if (!s) return;
    var v = s.view;
    if (scanSome(s, performance.now() + SLICE)) finish(s);
    else nextSlice();
    if (rendered < PAGE && rendered < v.matches.length) renderMore();
    else if (v.matches.length > 0) more.textContent = rendered < v.matches.length ? 'Scroll for more\u2026' : '';
    showCount(v);
  };
  function finish(s) {
    var v = s.view;
    scan = null;
    v.done = true;
    v.found.set(s.query, v.matches);
    if (v.matches.length === 0) {
      more.textContent = v === songsView
        ? 'No song has \u201c' + box.value.trim() + '\u201d in its code, name or singer.'
        : 'No singer has \u201c' + box.value.trim() + '\u201d in their name or songs.';
    }
  }

  function search() {
    // A tab in a pasted query would reach across parts: it is a space.
    var query = fold(box.value.replace(/\s/g, ' ')).trim();
    var v = current;
    if (query === v.lastQuery && (query === '' ? found.hidden : !found.hidden)) return;
    // Read before the view changes: read after, it would have the browser
    // lay the page out twice for one keystroke.
    var toolsTop = tools.offsetTop;
    var scrolled = window.scrollY > toolsTop;
    foundSongs.textContent = '';
    foundSingers.textContent = '';
    var last = v.lastQuery;
    var lastMatches = v.done ? v.matches : null;
    scan = null;
    if (query === '') {
      v.lastQuery = '';
      v.matches = [];
      v.done = true;
      v.found.clear();
      found.hidden = true;
      book.classList.remove('searching');
      book.removeAttribute('aria-hidden');
      showAll();
      return;
    }
    v.readSome(null);
    textOf(v);
    // The matches of a query on the way to this one stay; the others go.
    var kept = v.found.get(query);
    v.found.forEach(function (m, q) { if (query.indexOf(q) < 0 && q !== query) v.found.delete(q); });
    v.lastQuery = query;
    v.done = false;
    rendered = 0;
    more.textContent = '';
    book.classList.add('searching');
    book.setAttribute('aria-hidden', 'true');
    found.hidden = false;
    var s = { view: v, query: query, from: null, at: 0, row: 0 };
    if (kept) {
      v.matches = kept;
      finish(s);
    } else {
      // Typing on narrows the last matches; anything else searches them all.
      s.from = last !== '' && lastMatches && query.indexOf(last) >= 0 ? lastMatches : null;
      v.matches = [];
      scan = s;
      if (scanSome(s, performance.now() + SLICE)) finish(s);
      else nextSlice();
    }
    if (v.matches.length > 0) renderMore();
    showCount(v);
    if (scrolled) window.scrollTo(0, toolsTop);
  }

  // The switch shows the other part and runs the same search in it.
  function choose(next) {
    if (next === current) return;
    current = next;
    document.body.classList.toggle('by-singer', next === singersView);
    document.getElementById('by-song').setAttribute('aria-pressed', String(next === songsView));
    document.getElementById('by-singer').setAttribute('aria-pressed', String(next === singersView));
    songsView.jump.hidden = next !== songsView;
    singersView.jump.hidden = next !== singersView;
    next.lastQuery = '';
    next.matches = [];
    found.hidden = true;
    parseFirst(next.part);
    search();
    if (box.value.trim() === '') {
      showAll();
      window.scrollTo(0, 0);
    }
    measureBar();
  }

  // Chunks off screen stand at an estimated height until they are drawn;
  // those drawn around the target a frame or two after the jump push it
  // away, so the jump is made again until the target has stayed where it
  // landed for a few frames, or the reader scrolls on their own.
  var jumping = 0;
  function jumpTo(target) {
    var jump = ++jumping;
    target.scrollIntoView({ block: 'start' });
    var landed = target.getBoundingClientRect().top;
    var frames = 0;
    var still = 0;
    function check() {
      if (jump !== jumping) return;
      if (Math.abs(target.getBoundingClientRect().top - landed) >= 1) {
        target.scrollIntoView({ block: 'start' });
        still = 0;
      } else {
        still++;
      }
      if (still < 5 && ++frames < 60) requestAnimationFrame(check);
    }
    requestAnimationFrame(check);
  }
  ['wheel', 'touchstart', 'keydown'].forEach(function (type) {
    window.addEventListener(type, function () { jumping++; }, { passive: true });
  });

  function measureBar() {
    document.documentElement.style.setProperty('--bar', tools.offsetHeight + 'px');
  }

  function onJump(event) {
    var link = event.target.closest('a');
    if (!link) return;
    event.preventDefault();
    if (box.value !== '') {
      box.value = '';
      search();
    }
    var target = document.getElementById(link.getAttribute('href').slice(1));
    if (target) {
      parseIn(target);
      jumpTo(target);
      history.replaceState(null, '', link.getAttribute('href'));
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
    parseIn(book);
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

  document.body.classList.add('scripted');
  tools.hidden = false;
  found.appendChild(more);
  if (watcher) watcher.observe(more);
  showAll();
  box.addEventListener('input', search);
  songsView.jump.addEventListener('click', onJump);
  singersView.jump.addEventListener('click', onJump);
  document.getElementById('by-song').addEventListener('click', function () { choose(songsView); });
  document.getElementById('by-singer').addEventListener('click', function () { choose(singersView); });
  measureBar();
  window.addEventListener('resize', measureBar);
  // A browser that kept the box's text over a reload shows its matches.
  if (box.value !== '') search();
  idle(readIdle);
})();
