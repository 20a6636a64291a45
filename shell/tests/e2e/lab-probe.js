// Put before the Lab's own scripts on zandor-lab/e2e.html: collects script errors, then
// reports what the Lab shows through the fetch bridge, with measurements of its layout in the
// program's window.
(function () {
  var errors = e2eProbe.errors;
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
  // Every slider row: the width of its track, and whether its label runs into the track or
  // the track (with its knob, which stays inside the track's box) into the value, and whether
  // the value text fits its cell.
  function sliders() {
    return [].slice.call(document.querySelectorAll('#main .sl')).map(function (row) {
      var label = row.querySelector('label').getBoundingClientRect();
      var input = row.querySelector('input').getBoundingClientRect();
      var out = row.querySelector('output');
      var value = out.getBoundingClientRect();
      return {
        key: row.querySelector('input').dataset.sl,
        track: Math.round(input.width),
        labelOverTrack: Math.round(label.right - input.left),
        trackOverValue: Math.round(input.right - value.left),
        valueCut: out.scrollWidth > out.clientWidth
      };
    });
  }
  // The buttons of the view's last row, and whether each lies in sight in its scrolling box
  // (the main area or its column) as the view opens, without scrolling.
  function actions() {
    var main = document.getElementById('main');
    return [].slice.call(main.querySelectorAll('.actions button')).map(function (b) {
      var scroller = b.closest('.col') || main;
      var s = scroller.getBoundingClientRect();
      var top = s.top + scroller.clientTop;
      var r = b.getBoundingClientRect();
      return { text: b.textContent, box: box(b), inSight: r.top >= top && r.bottom <= top + scroller.clientHeight };
    });
  }
  function view() {
    return { scrollers: scrollers(), cut: cutTexts(), sliders: sliders(), actions: actions(), wide: document.getElementById('main').className };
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

// zandor-lab/e2e.html?export: exports the batches that the test's plan names, each loaded
// through the Lab's own file input, and reports what the Lab said.
(function () {
  if (location.search.indexOf('export') < 0) return;
  var errors = e2eProbe.errors;
  var offered = null;
  var click = HTMLInputElement.prototype.click;
  // The Lab's file input gets the offered files instead of opening a dialog.
  HTMLInputElement.prototype.click = function () {
    if (this.type !== 'file' || !offered) return click.call(this);
    this.files = offered;
    offered = null;
    this.dispatchEvent(new Event('change'));
  };
  var until = e2eProbe.until;
  async function fixture(name) {
    var text = await (await fetch('/api/files/' + encodeURIComponent(name))).text();
    var bin = atob(text);
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return new File([bytes], name);
  }
  function toastText() {
    var el = Array.prototype.find.call(document.body.children, function (e) { return e.style && e.style.position === 'fixed' && e.textContent; });
    return el ? el.textContent : null;
  }
  /* global S, ITEMS, BUSY, ZL, send */
  // The window's folder picker, like a browser's, answers only a user's gesture: a pick runs
  // inside the next real click (the test clicks when told).
  var armed = 0;
  function inGesture(fn) {
    return e2eProbe.inGesture(fn, armed++);
  }
  async function batch(b) {
    if (S.material !== b.material) {
      var demo = ITEMS.length && ITEMS[0].id.charAt(0) === 'd';
      document.querySelector('[data-seg="material"] button[data-v="' + b.material + '"]').click();
      // The demo pictures come back for the other material; a pick before they are in place
      // would be replaced by them.
      if (demo) await until(e2eProbe.settled, 60000);
    }
    Object.assign(S.ex, b.ex || {});
    // Effects of the batch (for example all off), set before its previews and its export.
    Object.assign(S.fx, b.fx || {});
    var old = ITEMS;
    var count = b.files.length;
    if (b.folder) {
      // Loaded from the folder the chooser answers with, straight from disk; "files" are the
      // names that folder holds.
      await inGesture(function () { send('pick', { material: S.material }); });
    } else {
      var dt = new DataTransfer();
      for (var n of b.files) dt.items.add(await fixture(n));
      offered = dt.files;
      send('pick', { material: S.material });
    }
    var picked = performance.now();
    await until(function () { return ITEMS !== old && ITEMS.length === count && ITEMS.every(function (x) { return x.after; }); }, 300000);
    // What the load said (the files it refused and why) and how long it took.
    var loaded = { toast: toastText(), ms: performance.now() - picked };
    var labels = [];
    var busyAfterRebuild = [];
    var on = ZL.onProgress;
    ZL.onProgress = function (p, label) {
      labels.push(label);
      on(p, label);
      // A benchmark's batch (`measure`) leaves the page to its own work: no rebuild per report.
      if (b.measure) return;
      // Every rebuild during the export keeps the button busy with the latest report.
      render();
      var btn = document.querySelector('[data-act="apply"]');
      busyAfterRebuild.push(btn.disabled && btn.querySelector('.t').textContent === label);
    };
    await fetch('/api/export-mark', { method: 'POST', body: '{}' });
    var said = [];
    var say = window.toast;
    window.toast = function (m, stay) {
      said.push(String(m));
      return say(m, stay);
    };
    var apply = function () { document.querySelector('[data-act="apply"]').click(); };
    var t0 = performance.now();
    if (b.folder) {
      await inGesture(apply);
      t0 = performance.now();
    } else apply();
    await until(function () { return !BUSY; }, 1800000);
    var ms = performance.now() - t0;
    ZL.onProgress = on;
    window.toast = say;
    var out = { labels: labels, busy: busyAfterRebuild.every(Boolean), toast: toastText(), toasts: said, ms: ms, loaded: loaded };
    // Where a benchmark asks: the photo export's steps on the page's thread (its User Timing measures).
    if (b.steps) {
      out.steps = performance.getEntriesByType('measure').filter(function (m) { return m.name.indexOf('photo ') === 0; })
        .map(function (m) { return { step: m.name.slice(6), i: m.detail && m.detail.i, ms: m.duration }; });
    }
    return out;
  }
  // What any export of the photo must at least do, for the benchmark: decode, upload to the
  // GPU, read back and encode as JPEG at the same size.
  async function reference(name) {
    var file = await fixture(name);
    await fetch('/api/export-mark', { method: 'POST', body: '{}' });
    var t = [performance.now()];
    var bmp = await createImageBitmap(file);
    t.push(performance.now());
    var c = document.createElement('canvas');
    c.width = bmp.width;
    c.height = bmp.height;
    var gl = c.getContext('webgl2', { preserveDrawingBuffer: true });
    var tex = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, bmp);
    var fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    var px = new Uint8ClampedArray(bmp.width * bmp.height * 4);
    gl.readPixels(0, 0, bmp.width, bmp.height, gl.RGBA, gl.UNSIGNED_BYTE, px);
    t.push(performance.now());
    var out = document.createElement('canvas');
    out.width = bmp.width;
    out.height = bmp.height;
    out.getContext('2d').putImageData(new ImageData(px, bmp.width, bmp.height), 0, 0);
    var blob = await new Promise(function (res) { out.toBlob(res, 'image/jpeg', 0.9); });
    t.push(performance.now());
    bmp.close();
    return { ms: t[3] - t[0], decode: t[1] - t[0], gpu: t[2] - t[1], encode: t[3] - t[2], bytes: blob.size };
  }
  async function runPlan() {
    // The downloads of the program's window are the target under test, unless a batch loads
    // from and exports into folders through the window's picker.
    var picker = window.showDirectoryPicker;
    delete window.showDirectoryPicker;
    var plan = await (await fetch('/api/export-plan')).json();
    await until(function () { return typeof ITEMS !== 'undefined' && ITEMS.length === 5 && ITEMS.every(function (x) { return x.after; }); }, 60000);
    var out = [];
    for (var b of plan) {
      try {
        if (b.folder) window.showDirectoryPicker = picker;
        out.push(await (b.reference ? reference(b.reference) : batch(b)));
      } catch (e) {
        out.push({ failed: String(e && e.message || e), toast: toastText(), items: ITEMS.map(function (x) { return x.id + ' ' + x.name + ' ' + !!x.after; }) });
      }
      delete window.showDirectoryPicker;
    }
    fetch('/api/export-results', { method: 'POST', body: JSON.stringify({ errors: errors, batches: out }) });
  }
  window.addEventListener('load', function () { runPlan(); });
})();
