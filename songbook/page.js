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
  // Matches shown at first: a tall screen's worth (every row shown costs
  // the keystroke's frame its layout and paint); the rest as the reader
  // scrolls.
  var PAGE = 20;
  var more = document.createElement('p');
  more.className = 'none';

  // Blocks of the book the browser has not parsed yet: parsed in idle
  // moments, or at once where they are needed.  A parsed block stays a
  // block that the browser skips while it is off screen, chunks and all:
  // with each chunk alone to skip, every frame would weigh a thousand of
  // them in a big book, a search's frames too.
  function parseBlock(block) {
    var range = document.createRange();
    range.selectNode(block);
    var parsed = document.createElement('div');
    parsed.className = 'blk';
    parsed.setAttribute('style', block.getAttribute('style'));
    parsed.appendChild(range.createContextualFragment(block.textContent));
    block.replaceWith(parsed);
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
      keys: [], texts: [], list: [], indexed: 0, lastQuery: '', matches: [], done: true,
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
  // Keys read since a search: its texts, items and kept matches are stale.
  function forget(v) {
    v.texts = [];
    v.list = [];
    v.found.clear();
  }
  // The items as a plain array, made a few hundred at a time (until the
  // moment's time is spent, or all at once without a deadline): a live
  // collection of a part that has changed walks the whole part again at
  // its first use.
  function listSome(v, deadline) {
    var items = v.items;
    var list = v.list;
    while (list.length < items.length && (!deadline || deadline.timeRemaining() > 1)) {
      for (var end = Math.min(items.length, list.length + 256); list.length < end;) list.push(items[list.length]);
    }
    return list.length < items.length;
  }
  function listOf(v) {
    listSome(v, null);
    return v.list;
  }
  // The keys as texts of BLOCK keys each, searched in one pass from match
  // to match (far quicker than a search of each key), each with where its
  // keys start.  A text is made in a moment's time, and a search can stop
  // between two of them when its time is spent.
  var BLOCK = 2048;
  function textSome(v, deadline) {
    var keys = v.keys;
    var texts = v.texts;
    while (texts.length * BLOCK < keys.length && (!deadline || deadline.timeRemaining() > 1)) {
      var first = texts.length * BLOCK;
      var end = Math.min(keys.length, first + BLOCK);
      var starts = new Int32Array(end - first + 1);
      for (var i = first, at = 0; i < end; i++) {
        starts[i - first] = at;
        at += keys[i].length + 1;
      }
      starts[end - first] = at;
      texts.push({ text: keys.slice(first, end).join('\n'), first: first, starts: starts });
    }
    return texts.length * BLOCK < keys.length;
  }
  // Each part read, then its search's texts and items made, in idle
  // moments, so that the first keystroke finds them made and a keystroke
  // meanwhile waits for little.  The songs come first, whole, before the
  // singers' part is parsed: the book opens by song, and its first search
  // must not wait for the other part.  A step runs until the moment's
  // time is spent and tells whether there is more.
  var reading = [
    function (deadline) { return songsView.readSome(deadline); },
    function (deadline) { return textSome(songsView, deadline); },
    function (deadline) { return listSome(songsView, deadline); },
    function (deadline) { return singersView.readSome(deadline); },
    function (deadline) { return textSome(singersView, deadline); },
    function (deadline) { return listSome(singersView, deadline); },
  ];
  // A step runs a few milliseconds at most, and stops when a key waits:
  // an idle moment can be 50 ms long, which a key pressed in it would wait
  // for.  The moment's time left goes on in steps posted as tasks, which
  // let a key in between (a step asked for the next idle moment would
  // leave the rest of this one unused).
  var scheduling = navigator.scheduling;
  var inputPending = scheduling && scheduling.isInputPending
    ? function () { return scheduling.isInputPending(); } : function () { return false; };
  var readOn = new MessageChannel();
  var readDeadline = null;
  function readIdle(deadline) {
    var end = performance.now() + 6;
    var step = {
      timeRemaining: function () {
        return inputPending() ? 0 : Math.min(deadline.timeRemaining(), end - performance.now());
      },
    };
    if (!reading[0](step)) reading.shift();
    if (!reading.length) return;
    if (deadline.timeRemaining() > 2 && !inputPending()) {
      readDeadline = deadline;
      readOn.port2.postMessage(0);
    } else {
      idle(readIdle);
    }
  }
  readOn.port1.onmessage = function () { readIdle(readDeadline); };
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
  // A search looks first at the rows in from (matches of a shorter query),
  // then at the texts from text number block, position at, its row row on:
  // rows in the book's order, each once.
  function scanSome(s, until) {
    var v = s.view;
    var next = v.matches;
    var query = s.query;
    var keys = v.keys;
    var from = s.from;
    var k = 0;
    while (s.fromAt < from.length) {
      var row = from[s.fromAt++];
      if (keys[row].indexOf(query) >= 0) next.push(row);
      if ((++k & 255) === 0 && spent(until, next)) return false;
    }
    var texts = v.texts;
    for (; s.block < texts.length; s.block++, s.at = 0, s.row = 0) {
      if (spent(until, next)) return false;
      var t = texts[s.block];
      var text = t.text;
      var starts = t.starts;
      var rows = starts.length - 1;
      for (var pos = text.indexOf(query, s.at); pos >= 0; pos = text.indexOf(query, s.at)) {
        var hit = s.row;
        while (starts[hit + 1] <= pos) hit++;
        next.push(t.first + hit);
        s.row = hit + 1;
        s.at = starts[hit + 1];
        if (s.row >= rows) break;
        if ((++k & 63) === 0 && spent(until, next)) return false;
      }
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
    var lastMatches = v.matches;
    var lastScan = scan && scan.view === v && scan.query === last ? scan : null;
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
    textSome(v, null);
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
    var s = { view: v, query: query, from: [], fromAt: 0, block: 0, at: 0, row: 0 };
    if (kept) {
      v.matches = kept;
      finish(s);
    } else {
      // Typing on narrows the last matches; anything else searches them
      // all.  A search of the last query that has not finished leaves its
      // matches so far, the rows it had still to look at, and the rest of
      // the texts from where it stopped.
      if (last !== '' && query.indexOf(last) >= 0) {
        if (!lastScan) {
          s.from = lastMatches;
          s.block = v.texts.length;
        } else {
          s.from = lastMatches.concat(lastScan.from.slice(lastScan.fromAt));
          s.block = lastScan.block;
          s.at = lastScan.at;
          s.row = lastScan.row;
        }
      }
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
