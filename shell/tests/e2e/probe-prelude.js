// Staged in front of each probe of the Lab page: what the probes share. From the start it
// collects the page's script errors; it reports through the fetch bridge, waits for conditions,
// keeps the Lab's toasts once asked to and runs a function inside a user's real click.
var e2eProbe = (function () {
  var errors = [];
  var toasts = [];
  window.addEventListener('error', function (e) { errors.push(String(e.message)); });
  window.addEventListener('unhandledrejection', function (e) { errors.push('unhandled: ' + String(e.reason)); });

  // Reports `value` to the test under /api/report/NAME.
  function post(name, value) {
    return fetch('/api/report/' + name, { method: 'POST', body: JSON.stringify(value) });
  }
  // Polls test() until it holds; rejects after ms.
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
  /* global S, ITEMS */
  // The Lab shows items, each with its graded picture.
  function settled() {
    return typeof ITEMS !== 'undefined' && ITEMS.length > 0 && ITEMS.every(function (x) { return x.after; });
  }
  // Switches the Lab to clips. The demo pictures come back for the other material; a pick
  // before they are in place would be replaced by them, so this waits for them.
  async function toVideo() {
    await until(settled, 60000);
    var demo = ITEMS;
    document.querySelector('[data-seg="material"] button[data-v="video"]').click();
    await until(function () { return ITEMS !== demo && settled(); }, 60000);
  }
  // From now on every message of the Lab's toast is kept in `toasts`. True once the toast is
  // there to be wrapped (the Lab's scripts come after the probes).
  var shown = null;
  function keepToasts() {
    if (shown) return true;
    if (typeof window.toast !== 'function') return false;
    shown = window.toast;
    window.toast = function (m) {
      if (m) toasts.push(String(m));
      return shown.apply(this, arguments);
    };
    return true;
  }
  // Runs fn inside the next real click on the page; the click reaches nothing else. The page
  // says when it is ready for click K (armed-K) and when that click arrived (clicked-K): the
  // test clicks again until it hears so.
  function inGesture(fn, k) {
    k = k || 0;
    return new Promise(function (res, rej) {
      window.addEventListener('click', function h(e) {
        if (!e.isTrusted) return;
        window.removeEventListener('click', h, true);
        e.stopPropagation();
        e.preventDefault();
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
  return { errors: errors, toasts: toasts, post: post, until: until, settled: settled, toVideo: toVideo,
           keepToasts: keepToasts, inGesture: inGesture };
})();
