// Put before the Lab's own scripts on zandor-lab/e2e-session.html: carries out the session
// test's steps one at a time, as the test hands them out (/api/session-step), and reports each
// step's outcome (/api/report/step-K). A step is a click or a look:
//   { k, click: SELECTOR }  the element is scrolled into sight and its centre in window pixels
//                           reported (target-K); the test gives a real click there, and the
//                           page reports when a trusted click reached the element (clicked-K)
//   { k, look: EXPRESSION } the expression's value (awaited) in the page, e.g. a wait for a
//                           state or what the window shows
// Page errors and every toast are collected from the start and reported with every step.
(function () {
  var errors = e2eProbe.errors;
  var toasts = e2eProbe.toasts;
  var post = e2eProbe.post;
  // Polls test() until it holds; rejects after ms.
  window.sessionUntil = function (test, ms) {
    return new Promise(function (res, rej) {
      var end = Date.now() + ms;
      (function poll() {
        var v;
        try {
          v = test();
        } catch (e) {
          return rej(e);
        }
        if (v) return res(v);
        if (Date.now() > end) return rej(new Error('timed out: ' + test));
        setTimeout(poll, 150);
      })();
    });
  };
  // The toast on screen now.
  window.sessionToast = function () {
    var el = Array.prototype.find.call(document.body.children, function (e) { return e.style && e.style.position === 'fixed' && e.textContent; });
    return el ? el.textContent : null;
  };
  window.sessionToasts = toasts;
  function frame() {
    return new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });
  }
  async function clickStep(step) {
    var el = await window.sessionUntil(function () { return document.querySelector(step.click); }, 30000);
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    await frame();
    var r = el.getBoundingClientRect();
    var k = step.k;
    var arrived = new Promise(function (res) {
      window.addEventListener('click', function h(e) {
        if (!e.isTrusted) return;
        window.removeEventListener('click', h, true);
        res(e.target === el || el.contains(e.target) ? 'on target' : 'elsewhere: ' + (e.target.outerHTML || '').slice(0, 120));
      }, true);
    });
    var dpr = window.devicePixelRatio || 1;
    post('target-' + k, { x: Math.round((r.left + r.width / 2) * dpr), y: Math.round((r.top + r.height / 2) * dpr) });
    var where = await arrived;
    post('clicked-' + k, { where: where });
    return where;
  }
  async function run() {
    for (;;) {
      e2eProbe.keepToasts();  // once the Lab's toast is there
      var step = await (await fetch('/api/session-step')).json();
      if (!step) {
        await new Promise(function (r) { setTimeout(r, 150); });
        continue;
      }
      var out = { errors: errors.slice() };
      try {
        out.value = step.click ? await clickStep(step) : await (0, eval)(step.look);
      } catch (e) {
        out.failed = String(e) + (e && e.stack ? '\n' + e.stack : '');
        /* global S, ITEMS, BUSY */
        out.state = { material: S.material, items: ITEMS.map(function (x) { return x.id + ' ' + x.name + (x.after ? '' : ' (no preview)'); }), busy: BUSY, toasts: toasts.slice(-5) };
      }
      out.errors = errors.slice();
      post('step-' + step.k, out);
    }
  }
  window.addEventListener('load', function () { run(); });
})();
