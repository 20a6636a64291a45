// Put before the Lab's own scripts on zandor-lab/e2e-resume.html. The first page switches the
// Lab to video, loads the clips folder and exports it into a folder, both through the window's
// pickers in real clicks; the test then kills the page's process. The page loaded again reports
// the Lab's offer to go on, takes it in a real click, and reports how the export ended. The
// clicks are counted in web storage across both pages, so the test's clicker goes on counting.
(function () {
  var PHASE = 'e2e.resume.phase';
  var ARMS = 'e2e.resume.arms';
  var errors = [];
  var toasts = [];
  window.addEventListener('error', function (e) { errors.push(String(e.message)); });
  window.addEventListener('unhandledrejection', function (e) { errors.push('unhandled: ' + String(e.reason)); });
  function post(name, value) {
    return fetch('/api/report/' + name, { method: 'POST', body: JSON.stringify(value) });
  }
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
  /* global S, ITEMS, BUSY, send */
  function settled() {
    return typeof ITEMS !== 'undefined' && ITEMS.length > 0 && ITEMS.every(function (x) { return x.after; });
  }
  // Runs fn inside the next real click on the page; the click reaches nothing else.
  function inGesture(fn) {
    var k = Number(localStorage.getItem(ARMS) || 0);
    localStorage.setItem(ARMS, String(k + 1));
    return new Promise(function (res, rej) {
      window.addEventListener('click', function h(e) {
        if (!e.isTrusted) return;
        window.removeEventListener('click', h, true);
        e.stopPropagation();
        e.preventDefault();
        // The test clicks again until it hears that this click arrived.
        post('clicked-' + k, {});
        try {
          fn();
          res();
        } catch (err) {
          rej(err);
        }
      }, true);
      post('armed-' + k, {});
    });
  }
  async function first() {
    localStorage.setItem(PHASE, 'exporting');
    await until(settled, 60000);
    var demo = ITEMS;
    document.querySelector('[data-seg="material"] button[data-v="video"]').click();
    // The demo pictures come back for the other material; a pick before they are in place
    // would be replaced by them.
    await until(function () { return ITEMS !== demo && settled(); }, 60000);
    var old = ITEMS;
    await inGesture(function () { send('pick', { material: S.material }); });
    await until(function () { return ITEMS !== old && ITEMS.length === 3 && settled(); }, 300000);
    await inGesture(function () { document.querySelector('[data-act="apply"]').click(); });
    post('exporting', {});
    // The test ends this page's process before the export ends; should it end first, it says so.
    await until(function () { return !BUSY; }, 1800000);
    return { failed: 'the export ended in its first page', toasts: toasts };
  }
  async function second() {
    var offer = null;
    await until(function () { return (offer = document.getElementById('zl-resume')); }, 180000);
    var text = offer.querySelector('p').textContent;
    post('offer', { text: text, material: S.material });
    await inGesture(function () { offer.querySelector('[data-resume="go"]').click(); });
    await until(function () { return !BUSY; }, 1800000);
    return { offer: text, toasts: toasts, items: ITEMS.map(function (x) { return x.name; }) };
  }
  window.addEventListener('load', function () {
    var shown = window.toast;
    window.toast = function (m, stay) {
      if (m) toasts.push(String(m));
      return shown.apply(this, arguments);
    };
    (localStorage.getItem(PHASE) ? second() : first()).then(function (r) {
      r.errors = errors;
      return post('resume', r);
    }, function (e) {
      return post('resume', { failed: String(e && e.stack || e), errors: errors, toasts: toasts });
    });
  });
})();
