// Put before the Lab's own scripts on zandor-lab/e2e-resume.html. The first page switches the
// Lab to video, loads the clips folder and exports it into a folder, both through the window's
// pickers in real clicks; the test then kills the page's process. The page loaded again reports
// the Lab's offer to go on, takes it in a real click, and reports how the export ended. The
// clicks are counted in web storage across both pages, so the test's clicker goes on counting.
(function () {
  var PHASE = 'e2e.resume.phase';
  var ARMS = 'e2e.resume.arms';
  var P = e2eProbe;
  var errors = P.errors;
  var toasts = P.toasts;
  var until = P.until;
  /* global S, ITEMS, BUSY, send */
  // Clicks are counted across both pages, so that the test's clicker goes on counting.
  function inGesture(fn) {
    var k = Number(localStorage.getItem(ARMS) || 0);
    localStorage.setItem(ARMS, String(k + 1));
    return P.inGesture(fn, k);
  }
  async function first() {
    localStorage.setItem(PHASE, 'exporting');
    await P.toVideo();
    var old = ITEMS;
    await inGesture(function () { send('pick', { material: S.material }); });
    await until(function () { return ITEMS !== old && ITEMS.length === 3 && P.settled(); }, 300000);
    await inGesture(function () { document.querySelector('[data-act="apply"]').click(); });
    P.post('exporting', {});
    // The test ends this page's process before the export ends; should it end first, it says so.
    await until(function () { return !BUSY; }, 1800000);
    return { failed: 'the export ended in its first page', toasts: toasts };
  }
  async function second() {
    var offer = null;
    await until(function () { return (offer = document.getElementById('zl-resume')); }, 180000);
    var text = offer.querySelector('p').textContent;
    P.post('offer', { text: text, material: S.material });
    await inGesture(function () { offer.querySelector('[data-resume="go"]').click(); });
    await until(function () { return !BUSY; }, 1800000);
    return { offer: text, toasts: toasts, items: ITEMS.map(function (x) { return x.name; }) };
  }
  window.addEventListener('load', function () {
    P.keepToasts();
    (localStorage.getItem(PHASE) ? second() : first()).then(function (r) {
      r.errors = errors;
      return P.post('resume', r);
    }, function (e) {
      return P.post('resume', { failed: String(e && e.stack || e), errors: errors, toasts: toasts });
    });
  });
})();
