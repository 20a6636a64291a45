// Put before the Lab's own scripts on zandor-lab/e2e-clips.html: switches the Lab to video,
// loads the clips folder through the Lab's own "pick" in a real click (the window's folder
// picker answers only a user's gesture; the test clicks when told), and reports what the Lab
// shows for each clip: its tile picture, its before picture's size and colours, and the toasts.
(function () {
  var P = e2eProbe;
  var errors = P.errors;
  var toasts = P.toasts;
  /* global S, ITEMS, send */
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
    await P.toVideo();
    P.keepToasts();  // the load's words only
    var old = ITEMS;
    var t0 = performance.now();
    await P.inGesture(function () { send('pick', { material: S.material }); });
    // Loaded: a new list whose every tile has its preview, and the load's last word said.
    await P.until(function () {
      return ITEMS !== old && ITEMS.length > 0 && ITEMS[0].id.charAt(0) === 'f' && P.settled()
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
      return P.post('clips', r);
    }, function (e) {
      return P.post('clips', { failed: String(e && e.stack || e), errors: errors, toasts: toasts });
    });
  });
})();
