// Search, count and jump bar over the list the page holds.  The list itself
// stays as written: a search hides it and shows its matches, copied into
// #found a page at a time, which keeps each keystroke cheap at any size.
(function () {
  'use strict';
  var tools = document.getElementById('tools');
  var box = document.getElementById('q');
  var shown = document.getElementById('shown');
  var book = document.getElementById('book');
  var found = document.getElementById('found');
  var foundList = found.firstElementChild;
  var total = document.getElementById('total').getAttribute('data-songs');
  var PAGE = 60;
  var rows = book.getElementsByTagName('li');  // every song, in list order
  var keys = [];     // code, name and singer of each, lower case, between tabs
  var lastQuery = '';
  var matches = [];  // indexes into rows
  var rendered = 0;
  var more = document.createElement('p');
  more.className = 'none';

  // The list's text has one line per song, its parts between tabs (and
  // headings without one): read a chunk at a time, it is far quicker than
  // the text of each element.  The reading is done in the browser's idle
  // moments, so it never holds up a keystroke; a search that comes first
  // finishes it.
  var chunks = book.getElementsByClassName('k');
  var indexed = 0;
  function indexSome(deadline) {
    while (indexed < chunks.length && (!deadline || deadline.timeRemaining() > 1)) {
      var lines = chunks[indexed++].textContent.toLowerCase().split('\n');
      for (var i = 0; i < lines.length; i++) {
        if (lines[i].indexOf('\t') >= 0) keys.push(lines[i]);
      }
    }
    if (deadline && indexed < chunks.length) idle(indexSome);
  }
  function index() { indexSome(null); }
  var idle = window.requestIdleCallback || function (f) {
    setTimeout(function () {
      var end = performance.now() + 8;
      f({ timeRemaining: function () { return end - performance.now(); } });
    }, 1);
  };

  function format(n) { return n.toLocaleString('en-US'); }

  function renderMore() {
    var end = Math.min(matches.length, rendered + PAGE);
    var part = document.createDocumentFragment();
    for (; rendered < end; rendered++) part.appendChild(rows[matches[rendered]].cloneNode(true));
    foundList.appendChild(part);
    more.textContent = rendered < matches.length ? 'Scroll for more\u2026' : '';
  }

  var watcher = 'IntersectionObserver' in window ? new IntersectionObserver(function (entries) {
    if (entries[0].isIntersecting && rendered < matches.length) renderMore();
  }, { rootMargin: '800px' }) : null;

  function search() {
    // A tab in a pasted query would reach across parts: it is a space.
    var query = box.value.replace(/\t/g, ' ').trim().toLowerCase();
    if (query === lastQuery) return;
    if (query === '') {
      lastQuery = '';
      matches = [];
      foundList.textContent = '';
      found.hidden = true;
      book.classList.remove('searching');
      shown.textContent = 'All ' + total + ' songs';
      return;
    }
    index();
    // Typing on narrows the last matches; anything else searches them all.
    var from = lastQuery !== '' && query.indexOf(lastQuery) >= 0 ? matches : null;
    var next = [];
    if (from) {
      for (var j = 0; j < from.length; j++) if (keys[from[j]].indexOf(query) >= 0) next.push(from[j]);
    } else {
      for (var i = 0; i < keys.length; i++) if (keys[i].indexOf(query) >= 0) next.push(i);
    }
    lastQuery = query;
    matches = next;
    rendered = 0;
    foundList.textContent = '';
    book.classList.add('searching');
    found.hidden = false;
    if (matches.length === 0) {
      more.textContent = 'No song has \u201c' + box.value.trim() + '\u201d in its code, name or singer.';
    } else {
      renderMore();
    }
    shown.textContent = format(matches.length) + (matches.length === 1 ? ' song' : ' songs') +
      ' of ' + total;
    if (window.scrollY > tools.offsetTop) window.scrollTo(0, tools.offsetTop);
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

  tools.hidden = false;
  found.appendChild(more);
  if (watcher) watcher.observe(more);
  shown.textContent = 'All ' + total + ' songs';
  box.addEventListener('input', search);
  document.getElementById('jump').addEventListener('click', function (event) {
    var link = event.target.closest('a');
    if (!link) return;
    event.preventDefault();
    if (box.value !== '') {
      box.value = '';
      search();
    }
    var target = document.getElementById(link.getAttribute('href').slice(1));
    if (target) {
      jumpTo(target);
      history.replaceState(null, '', link.getAttribute('href'));
    }
  });
  measureBar();
  window.addEventListener('resize', measureBar);
  // A browser that kept the box's text over a reload shows its matches.
  if (box.value !== '') search();
  idle(indexSome);
})();
