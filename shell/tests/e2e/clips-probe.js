// Put before the Lab's own scripts on zandor-lab/e2e-clips.html: switches the Lab to video,
// loads the clips folder through the Lab's own "pick" in a real click (the window's folder
// picker answers only a user's gesture; the test clicks when told), and reports what the Lab
// shows for each clip: its tile picture, its before picture's size and colours, and the toasts.
(function () {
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
  /* global S, ITEMS, send */
  function settled() {
    return typeof ITEMS !== 'undefined' && ITEMS.length > 0 && ITEMS.every(function (x) { return x.after; });
  }
  // Runs fn inside the next real click on the page; the click reaches nothing else.
  function inGesture(fn) {
    return new Promise(function (res, rej) {
      window.addEventListener('click', function h(e) {
        if (!e.isTrusted) return;
        window.removeEventListener('click', h, true);
        e.stopPropagation();
        e.preventDefault();
        // The test clicks again until it hears that this click arrived.
        post('clicked-0', {});
        try {
          fn();
          res();
        } catch (err) {
          rej(err);
        }
      }, true);
      post('armed-0', {});
    });
  }
  // Size and number of distinct colours (16 levels a channel) of a picture given as a URL: a
  // frame of the test pattern brings many, a blank or black frame one or two.
  function look(url) {
    return new Promise(function (res) {
      var img = new Image();
      img.onload = function () {
        var c = document.createElement('canvas');
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        var x = c.getContext('2d');
        x.drawImage(img, 0, 0);
        var px = x.getImageData(0, 0, c.width, c.height).data;
        var seen = {};
        for (var i = 0; i < px.length; i += 4) seen[(px[i] >> 4) * 256 + (px[i + 1] >> 4) * 16 + (px[i + 2] >> 4)] = 1;
        res({ w: c.width, h: c.height, colours: Object.keys(seen).length });
      };
      img.onerror = function () { res(null); };
      img.src = url;
    });
  }
  async function run() {
    await until(settled, 60000);
    var demo = ITEMS;
    document.querySelector('[data-seg="material"] button[data-v="video"]').click();
    // The demo pictures come back for the other material; a pick before they are in place
    // would be replaced by them.
    await until(function () { return ITEMS !== demo && settled(); }, 60000);
    var shown = window.toast;
    window.toast = function (m, stay) {
      if (m) toasts.push(String(m));
      return shown.apply(this, arguments);
    };
    var old = ITEMS;
    var t0 = performance.now();
    await inGesture(function () { send('pick', { material: S.material }); });
    // Loaded: a new list whose every tile has its preview, and the load's last word said.
    await until(function () {
      return ITEMS !== old && ITEMS.length > 0 && ITEMS[0].id.charAt(0) === 'f' && settled()
        && toasts.length && !/ geladen …$| werden geladen …$/.test(toasts[toasts.length - 1]);
    }, 180000);
    var ms = performance.now() - t0;
    var items = [];
    for (var i = 0; i < ITEMS.length; i++) {
      var x = ITEMS[i];
      var tile = document.querySelector('[data-sel="' + x.id + '"] .ph');
      items.push({
        id: x.id,
        name: x.name,
        before: await look(x.before),
        after: await look(x.after),
        tile: !!tile && /^url\("blob:/.test(tile.style.backgroundImage)
      });
    }
    var hevc = document.createElement('video').canPlayType('video/mp4; codecs="hvc1.1.6.L93.B0"');
    return { items: items, toasts: toasts, ms: ms, hevc: hevc };
  }
  window.addEventListener('load', function () {
    run().then(function (r) {
      r.errors = errors;
      return post('clips', r);
    }, function (e) {
      return post('clips', { failed: String(e && e.stack || e), errors: errors, toasts: toasts });
    });
  });
})();
