// Put before the Lab's own scripts on zandor-lab/e2e.html: collects script errors, then
// reports what the Lab shows through the fetch bridge, with measurements of its layout in the
// program's window.
(function () {
  var errors = [];
  window.addEventListener('error', function (e) { errors.push(String(e.message)); });
  window.addEventListener('unhandledrejection', function (e) { errors.push('unhandled: ' + String(e.reason)); });
  var started = Date.now();

  // The frame's look at a moment: desktop styled means square corners, no title-bar dots and
  // the frame filling the window.
  function frameLook() {
    var win = document.querySelector('.win');
    var lights = document.querySelector('.lights');
    var r = win.getBoundingClientRect();
    return {
      radius: getComputedStyle(win).borderTopLeftRadius,
      lights: getComputedStyle(lights).display,
      rect: [r.left, r.top, r.right, r.bottom],
      view: [innerWidth, innerHeight]
    };
  }
  // This script runs while the page is parsed, before DOMContentLoaded; the first animation
  // frame comes before the first paint.
  var early = { parsing: frameLook(), loading: document.readyState === 'loading' };
  requestAnimationFrame(function () { early.firstFrame = frameLook(); });

  function box(el) {
    var r = el.getBoundingClientRect();
    return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];
  }
  function name(el) {
    return el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '');
  }
  // The scroll containers of the main area. The vertical ones (the main area, its columns):
  // how far their own content (the sparkle decoration of the primary button aside) reaches
  // past their visible box on the right, whether they can be scrolled sideways, and how much
  // room their scroll bar takes of its own. The sideways ones (chip row, overview strip): the
  // room of their scroll bar.
  var SCROLLERS = '#main,.col,.chips,.strip.scroll';
  function scrollers() {
    var main = document.getElementById('main');
    var list = [main].concat([].slice.call(main.querySelectorAll('.col,.chips,.strip.scroll')));
    return list.map(function (c) {
      var out = { name: name(c) };
      if (c.matches('.chips,.strip')) {
        out.overflowsSideways = c.scrollWidth > c.clientWidth + 1;
        out.barRoom = c.offsetHeight - c.clientHeight - c.clientTop * 2;
        return out;
      }
      var r = c.getBoundingClientRect();
      var right = r.left + c.clientLeft + c.clientWidth;
      var reach = -Infinity;
      c.querySelectorAll('*').forEach(function (el) {
        if (el.closest('.sp') || el.parentElement.closest(SCROLLERS) !== c) return;
        var b = el.getBoundingClientRect();
        if (b.width && b.right > reach) { reach = b.right; out.widest = name(el); }
      });
      out.past = Math.round(reach - right);
      var cs = getComputedStyle(c);
      out.sideways = cs.overflowX !== 'hidden' && cs.overflowX !== 'clip' && c.scrollWidth > c.clientWidth;
      out.overflowsDown = c.scrollHeight > c.clientHeight + 1;
      out.spareHeight = c.clientHeight - c.scrollHeight;
      out.barRoom = c.offsetWidth - c.clientWidth - c.clientLeft * 2;
      return out;
    });
  }
  // Title and subtitle texts of the switch cards that are cut.
  function cutTexts() {
    return [].slice.call(document.querySelectorAll('#main .opt .tx b,#main .opt .tx span'))
      .filter(function (el) { return el.scrollWidth > el.clientWidth; })
      .map(function (el) { return el.textContent; });
  }
  function view() {
    return { scrollers: scrollers(), cut: cutTexts(), wide: document.getElementById('main').className };
  }
  function click(sel) {
    var el = document.querySelector(sel);
    if (!el) throw new Error('nothing to click at ' + sel);
    el.click();
  }

  function measure() {
    var out = { early: early, frame: frameLook() };
    out.auto = view();
    var tb = document.querySelector('.titlebar');
    var foot = document.querySelector('.foot');
    out.bars = { title: box(tb), foot: box(foot) };
    click('#cmp .zoom');
    out.big = box(document.getElementById('big'));
    click('#big');
    /* global toast */
    toast('Probe');
    var boxes = document.body.children;
    for (var i = 0; i < boxes.length; i++) {
      if (boxes[i].textContent === 'Probe') out.toast = box(boxes[i]);
    }
    toast('');
    click('[data-act="export"]');
    out.export = view();
    click('[data-act="exback"]');
    click('[data-seg="mode"] [data-v="manual"]');
    out.manual = view();
    var arrows = [].slice.call(document.querySelectorAll('.carr'));
    out.arrows = arrows.map(function (a) {
      var col = a.closest('.col') || document.getElementById('main');
      var r = col.getBoundingClientRect();
      return { arrow: box(a), inside: r.left + col.clientLeft + col.clientWidth - a.getBoundingClientRect().right };
    });
    click('[data-seg="mode"] [data-v="auto"]');
    // For looking at other views in the window: ?end=manual, ?end=export or ?end=big.
    var end = /[?&]end=(\w+)/.exec(location.search);
    if (end && end[1] === 'manual') click('[data-seg="mode"] [data-v="manual"]');
    if (end && end[1] === 'export') click('[data-act="export"]');
    if (end && end[1] === 'big') click('#cmp .zoom');
    return out;
  }

  function report() {
    /* global ITEMS */
    var items = typeof ITEMS === 'undefined' ? [] : ITEMS;
    var done = items.length === 5 && items.every(function (x) { return x.after; });
    if (!done && Date.now() - started < 40000) return setTimeout(report, 250);
    var layout = null;
    try {
      layout = measure();
    } catch (e) {
      errors.push('probe: ' + e.message);
    }
    fetch('/api/lab-results', {
      method: 'POST',
      body: JSON.stringify({
        errors: errors,
        ids: items.map(function (x) { return x.id; }),
        withAfter: items.filter(function (x) { return x.after; }).length,
        tiles: document.querySelectorAll('.strip .tile .ph').length,
        layout: layout
      })
    });
  }
  window.addEventListener('load', function () { setTimeout(report, 250); });
})();
