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
