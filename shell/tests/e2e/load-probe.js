// Put before the Lab's own scripts on zandor-lab/e2e-load.html: keeps the page's drop listener,
// counts the decoding workers and the pictures they hand back, drops three photos made here
// and reports what the Lab shows through the fetch bridge.
(function () {
  var errors = e2eProbe.errors;
  var workers = 0;
  var decoded = 0;
  var RealWorker = window.Worker;
  window.Worker = function (url) {
    var w = new RealWorker(url);
    workers++;
    w.addEventListener('message', function (e) { if (e.data && e.data.bm) decoded++; });
    return w;
  };
  var drop = null;
  var add = document.addEventListener;
  document.addEventListener = function (type, fn) {
    if (type === 'drop') drop = fn;
    return add.apply(this, arguments);
  };
  function photo(i) {
    var c = document.createElement('canvas');
    c.width = 900;
    c.height = 600;
    var x = c.getContext('2d');
    x.fillStyle = ['#c04030', '#30a050', '#3050c0'][i];
    x.fillRect(0, 0, 900, 600);
    return new Promise(function (res) {
      c.toBlob(function (b) { res(new File([b], 'IMG_' + i + '.jpg', { type: 'image/jpeg' })); }, 'image/jpeg', 0.9);
    });
  }
  var started = Date.now();
  function report() {
    /* global ITEMS */
    var items = typeof ITEMS === 'undefined' ? [] : ITEMS;
    var done = items.length === 3 && items[0].id === 'f0' && items.every(function (x) { return x.after; });
    if (!done && Date.now() - started < 60000) return setTimeout(report, 250);
    fetch('/api/load-results', {
      method: 'POST',
      body: JSON.stringify({
        errors: errors,
        workers: workers,
        decoded: decoded,
        ids: items.map(function (x) { return x.id; }),
        names: items.map(function (x) { return x.name; }),
        withAfter: items.filter(function (x) { return x.after; }).length
      })
    });
  }
  window.addEventListener('load', function () {
    var waitDemo = function () {
      var items = typeof ITEMS === 'undefined' ? [] : ITEMS;
      if (!(items.length === 5 && items.every(function (x) { return x.after; }))) return setTimeout(waitDemo, 250);
      Promise.all([photo(0), photo(1), photo(2)]).then(function (files) {
        drop({ preventDefault: function () {}, dataTransfer: { items: [], files: files } });
        report();
      });
    };
    waitDemo();
  });
})();
