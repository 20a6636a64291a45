// Put before the Lab's own scripts on zandor-lab/e2e.html: collects script errors, then
// reports what the Lab shows through the fetch bridge.
(function () {
  var errors = [];
  window.addEventListener('error', function (e) { errors.push(String(e.message)); });
  window.addEventListener('unhandledrejection', function (e) { errors.push('unhandled: ' + String(e.reason)); });
  var started = Date.now();
  function report() {
    /* global ITEMS */
    var items = typeof ITEMS === 'undefined' ? [] : ITEMS;
    var done = items.length === 5 && items.every(function (x) { return x.after; });
    if (!done && Date.now() - started < 40000) return setTimeout(report, 250);
    fetch('/api/lab-results', {
      method: 'POST',
      body: JSON.stringify({
        errors: errors,
        ids: items.map(function (x) { return x.id; }),
        withAfter: items.filter(function (x) { return x.after; }).length,
        tiles: document.querySelectorAll('.strip .tile .ph').length
      })
    });
  }
  window.addEventListener('load', function () { setTimeout(report, 250); });
})();

// zandor-lab/e2e.html?export: exports the batches that the test's plan names, each loaded
// through the Lab's own file input, and reports what the Lab said.
(function () {
  if (location.search.indexOf('export') < 0) return;
  var errors = [];
  window.addEventListener('error', function (e) { errors.push(String(e.message)); });
  window.addEventListener('unhandledrejection', function (e) { errors.push('unhandled: ' + String(e.reason)); });
  var offered = null;
  var click = HTMLInputElement.prototype.click;
  // The Lab's file input gets the offered files instead of opening a dialog.
  HTMLInputElement.prototype.click = function () {
    if (this.type !== 'file' || !offered) return click.call(this);
    this.files = offered;
    offered = null;
    this.dispatchEvent(new Event('change'));
  };
  function until(test, ms) {
    return new Promise(function (res, rej) {
      var end = Date.now() + ms;
      (function poll() {
        if (test()) return res();
        if (Date.now() > end) return rej(new Error('timed out: ' + test));
        setTimeout(poll, 200);
      })();
    });
  }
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
  async function batch(b) {
    if (S.material !== b.material) document.querySelector('[data-seg="material"] button[data-v="' + b.material + '"]').click();
    Object.assign(S.ex, b.ex || {});
    var dt = new DataTransfer();
    for (var n of b.files) dt.items.add(await fixture(n));
    offered = dt.files;
    send('pick', { material: S.material });
    await until(function () { return ITEMS.length === b.files.length && ITEMS[0].name === b.files[0] && ITEMS.every(function (x) { return x.after; }); }, 90000);
    var labels = [];
    var busyAfterRebuild = [];
    var on = ZL.onProgress;
    ZL.onProgress = function (p, label) {
      labels.push(label);
      on(p, label);
      // Every rebuild during the export keeps the button busy with the latest report.
      render();
      var btn = document.querySelector('[data-act="apply"]');
      busyAfterRebuild.push(btn.disabled && btn.querySelector('.t').textContent === label);
    };
    document.querySelector('[data-act="apply"]').click();
    await until(function () { return !BUSY; }, 400000);
    ZL.onProgress = on;
    return { labels: labels, busy: busyAfterRebuild.every(Boolean), toast: toastText() };
  }
  async function runPlan() {
    // The downloads of the program's window are the target under test.
    delete window.showDirectoryPicker;
    var plan = await (await fetch('/api/export-plan')).json();
    await until(function () { return typeof ITEMS !== 'undefined' && ITEMS.length === 5 && ITEMS.every(function (x) { return x.after; }); }, 60000);
    var out = [];
    for (var b of plan) {
      try {
        out.push(await batch(b));
      } catch (e) {
        out.push({ failed: String(e && e.message || e) });
      }
    }
    fetch('/api/export-results', { method: 'POST', body: JSON.stringify({ errors: errors, batches: out }) });
  }
  window.addEventListener('load', function () { runPlan(); });
})();
