(function () {
  if (window.__zandorWin) return;
  window.__zandorWin = 1;

  var LH = '@ZL_MEMBERS_ORIGIN@';
  var HOME = '@ZL_MAKER_HOME_URL@';
  var MARK = '/assets/logo-mark-white.png';
  var TEXT_ONLY = 'lh_fetch: only a text body can be forwarded (got a non-text body)';

  function inv(c, a) {
    return window.__zlInvoke(c, a);
  }

  // The absolute URL when u leads outside the application, else null.
  function ext(u) {
    try {
      var r = new URL(u, location.href);
      if ((r.protocol === 'http:' || r.protocol === 'https:') && !/(^|\.)localhost$/.test(r.hostname)) return r.href;
    } catch (e) {}
    return null;
  }

  function openExt(u) {
    try {
      inv('plugin:opener|open_external_url', { url: u });
    } catch (e) {}
  }

  var wo = window.open;
  window.open = function (u) {
    var x = ext(u);
    if (x) {
      openExt(x);
      return null;
    }
    return wo.apply(window, arguments);
  };

  document.addEventListener('click', function (e) {
    var t = e.target;
    var a = t && t.closest ? t.closest('a[href]') : null;
    if (!a) return;
    var x = ext(a.getAttribute('href'));
    if (x && !a.hasAttribute('download')) {
      e.preventDefault();
      openExt(x);
    }
  }, true);

  var of = window.fetch;
  // Taken before any page script runs, so that the page cannot change what the bridge relies on.
  var Rq = window.Request;
  var AS = window.AbortSignal;
  var Dec = window.TextDecoder;
  var USP = window.URLSearchParams;
  var rnd = window.crypto;
  // Ids by which an aborted fetch cancels its exchange: unique in this document, and unlikely
  // to meet those of another one.
  var cancelPrefix = 'c' + Math.floor(Math.random() * 1e9).toString(36);
  try {
    cancelPrefix = 'c' + Array.prototype.map.call(rnd.getRandomValues(new Uint8Array(8)), function (b) {
      return (b < 16 ? '0' : '') + b.toString(16);
    }).join('');
  } catch (e) {}
  var cancelCount = 0;

  // Why a fetch was aborted, as the browser's own fetch rejects: the signal's reason.
  function aborted(signal) {
    return signal.reason !== undefined ? signal.reason : new DOMException('The operation was aborted.', 'AbortError');
  }

  // Exchanges under way at once, as a browser keeps its connections to one host: a fetch
  // waits here for its turn, and one aborted while it waits is never sent, so a page that
  // starts thousands of fetches and aborts them does not reach the service with them.
  var EXCHANGES_AT_ONCE = 6;
  var running = 0;
  var waiting = [];
  // Resolves with the function that gives the turn back (once) when the exchange has ended.
  function turn() {
    return new Promise(function (resolve) {
      waiting.push(resolve);
      next();
    });
  }
  function next() {
    while (running < EXCHANGES_AT_ONCE && waiting.length) {
      running++;
      var given = false;
      waiting.shift()(function () {
        if (given) return;
        given = true;
        running--;
        next();
      });
    }
  }

  // The text of a request object's body. Only text can travel to the service, so bytes that
  // are not UTF-8 are refused rather than changed on the way.
  function requestText(req) {
    if (req.bodyUsed) return Promise.reject(new TypeError('lh_fetch: the request body has already been read'));
    return req.arrayBuffer().then(function (buf) {
      try {
        return new Dec('utf-8', { fatal: true, ignoreBOM: true }).decode(buf);
      } catch (e) {
        throw new TypeError(TEXT_ONLY);
      }
    });
  }

  // The service takes header values of tab, space and visible ASCII only; anything else (such
  // as a Latin-1 letter, which the browser's fetch would send as one byte) is refused here as
  // the browser refuses an invalid header, before the request goes anywhere. The service's
  // exchange leaves out "host" and "content-length" whatever their value.
  function unsendableHeader(headers) {
    for (var k in headers) {
      if (k === 'host' || k === 'content-length') continue;
      if (/[^\t\x20-\x7e]/.test(headers[k])) return k;
    }
    return null;
  }

  function toResponse(rep) {
    var bin = atob(rep.body);
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    // These statuses carry no body; a response with one cannot be made.
    var none = rep.status === 204 || rep.status === 205 || rep.status === 304;
    return new Response(none ? null : bytes, { status: rep.status, headers: rep.headers });
  }

  window.fetch = function (input, init) {
    try {
      var isObj = input !== null && typeof input === 'object';
      var isReq = typeof Rq === 'function' && input instanceof Rq;
      var s = typeof input === 'string' ? input : (isObj && input.url ? input.url : String(input));
      var r = new URL(s, location.href);
      // Same origin: scheme and host with port (also for the app's own custom scheme).
      if (r.protocol === location.protocol && r.host === location.host && /^\/(api|\.netlify)\//.test(r.pathname)) {
        init = init || {};
        var method = String(init.method || (isObj && input.method) || 'GET').toUpperCase();
        // As for the browser's fetch, what init gives replaces the request object's own.
        var signal = init.signal !== undefined ? init.signal : (isReq ? input.signal : null);
        if (signal && typeof AS === 'function' && !(signal instanceof AS)) {
          return Promise.reject(new TypeError('lh_fetch: signal is not an AbortSignal'));
        }
        // Only text travels to the service; anything else would arrive as no body at all. Form
        // parameters are text: they go as the browser's fetch sends them.
        var b = init.body;
        var form = typeof USP === 'function' && b instanceof USP;
        if (form) b = b.toString();
        if (b !== undefined && b !== null && typeof b !== 'string') return Promise.reject(new TypeError(TEXT_ONLY));
        var fromRequest = b === undefined && isReq && input.body !== null;
        if (b === undefined && !isReq && isObj && input.body) return Promise.reject(new TypeError(TEXT_ONLY));
        var body = typeof b === 'string' ? b : null;
        // A header the browser's own fetch would refuse rejects the request, as it does there,
        // instead of the request going out without its headers.
        var all;
        try {
          all = new Headers(init.headers !== undefined && init.headers !== null ? init.headers : (isReq ? input.headers : {}));
        } catch (e) {
          return Promise.reject(e instanceof TypeError ? e : new TypeError(String((e && e.message) || e)));
        }
        if (form && !all.has('content-type')) all.set('content-type', 'application/x-www-form-urlencoded;charset=UTF-8');
        var headers = {};
        all.forEach(function (v, k) {
          headers[k] = v;
        });
        // Without the page-to-native entry the page's own fetch serves the request.
        if (typeof window.__zlInvoke !== 'function') throw new Error('no page-to-native entry');
        var unsendable = unsendableHeader(headers);
        if (unsendable !== null) {
          return Promise.reject(new TypeError("lh_fetch: the value of header '" + unsendable +
            "' cannot be sent: only tab, space and visible ASCII characters are allowed"));
        }
        if (signal && signal.aborted) return Promise.reject(aborted(signal));
        var path = LH + r.pathname + r.search;
        return new Promise(function (resolve, reject) {
          // An abort settles the fetch at once and cancels the exchange by its id; an answer
          // that comes all the same is dropped.
          var settled = false;
          var sent = false;
          var id = signal ? cancelPrefix + '-' + ++cancelCount : null;
          function settle(fn, v) {
            if (settled) return;
            settled = true;
            if (signal) signal.removeEventListener('abort', onAbort);
            fn(v);
          }
          function onAbort() {
            settle(reject, aborted(signal));
            if (!sent) return;
            try {
              inv('lh_fetch_cancel', { cancel: id }).catch(function () {});
            } catch (e) {}
          }
          if (signal) signal.addEventListener('abort', onAbort);
          (fromRequest ? requestText(input) : Promise.resolve(body))
            .then(function (text) {
              // Aborted while the body was read: nothing is sent.
              if (settled) return null;
              return turn().then(function (done) {
                // Aborted while it waited for its turn: nothing is sent either.
                if (settled) return done(), null;
                var args = { url: path, method: method, body: text, headers: headers };
                if (id) args.cancel = id;
                sent = true;
                var call;
                try {
                  call = inv('lh_fetch', args);
                } catch (e) {
                  done();
                  throw e;
                }
                return call.then(function (rep) {
                  done();
                  return settled ? null : toResponse(rep);
                }, function (e) {
                  done();
                  throw e;
                });
              });
            })
            .then(function (res) {
              settle(resolve, res);
            }, function (e) {
              settle(reject, e);
            });
        });
      }
    } catch (e) {}
    return of.apply(this, arguments);
  };

  var CSS =
    '.back,.zv-back,.zv-wa{display:none!important}' +
    'body{padding:0!important;background:#1C1C1E!important;background-image:none!important;display:block!important;min-height:100vh}' +
    '.win{width:100%!important;max-width:none!important;min-height:100vh;border-radius:0!important;box-shadow:none!important}' +
    '.tb .l{display:none!important}' +
    '.win{display:flex!important;flex-direction:column}' +
    '.win>.body{flex:1}' +
    // The mock frame's dots and size from the first paint on (chrome() runs only later), also
    // for a frame that sizes itself with forced rules of its own.
    '.win .lights{display:none!important}' +
    'html.zv-desktop body .win{width:100%!important;height:100vh!important;min-height:0!important;max-width:none!important;margin:0!important;border:0!important}' +
    '.zvl{cursor:pointer;display:inline-block;perspective:700px;line-height:0;vertical-align:middle}' +
    '.zvl .flip{display:grid;place-items:center start;transform-style:preserve-3d}' +
    '.zvl .face{grid-area:1/1;width:auto!important;max-width:none!important}' +
    '.zvl .face.mark{justify-self:center;opacity:0}' +
    '.zvl.zv-spin .flip{animation:zvspin .85s linear forwards}' +
    '.zvl.zv-spin .word{animation:zvhideA .85s linear forwards}' +
    '.zvl.zv-spin .mark{animation:zvshowA .85s linear forwards}' +
    '.zvl.zv-unspin .flip{animation:zvspinBack .85s linear forwards}' +
    '.zvl.zv-unspin .word{animation:zvshowB .85s linear forwards}' +
    '.zvl.zv-unspin .mark{animation:zvhideB .85s linear forwards}' +
    '@keyframes zvspin{from{transform:rotateY(0)}to{transform:rotateY(360deg)}}' +
    '@keyframes zvspinBack{from{transform:rotateY(360deg)}to{transform:rotateY(0)}}' +
    '@keyframes zvhideA{0%,24.9%{opacity:1}25%,100%{opacity:0}}' +
    '@keyframes zvshowA{0%,24.9%{opacity:0}25%,100%{opacity:1}}' +
    '@keyframes zvhideB{0%,74.9%{opacity:1}75%,100%{opacity:0}}' +
    '@keyframes zvshowB{0%,74.9%{opacity:0}75%,100%{opacity:1}}';

  // Texts of pages made for a browser, rewritten for this desktop edition.
  var FIXES = [
    [/Version 1\.0(\.[01])?(?![.\d])/g, 'Version 1.0.0'],
    [/(Version [0-9.]+) \u00b7 (Web|Browser)\b/g, '$1 \u00b7 Linux'],
    [/Webversion[.:]\s*/g, ''],
    [/ Die Mac-App [^.]*\./g, ''],
    [/in (diesem|deinem) Browser/g, 'auf diesem PC'],
    [/ im Browser/g, ' in der App'],
    [/ \(Internet oder Browser blockiert die Anfrage\)/g, ' (bitte Internet pr\u00fcfen)'],
    [/ und Chrome oder Safari nutzen/g, ''],
    [/\u00b7 Windows \u00b7 macOS/g, '\u00b7 Linux'],
    [/\u00b7 macOS \u00b7 Windows/g, '\u00b7 Linux'],
    [/^(\s*)(Web|Browser|macOS) \u00b7 (\d+\.\d+(\.\d+)?)(\s*)$/, '$1Linux \u00b7 1.0.0$5'],
    [/Browser-Version/g, 'Linux-Version'],
    [/\s*[^.!?\n]*Mac-App[^.!?\n]*[.!?]/g, '']
  ];

  function fix(n) {
    var w = document.createTreeWalker(n, NodeFilter.SHOW_TEXT);
    var t;
    while ((t = w.nextNode())) {
      var s = t.nodeValue;
      var o = s;
      for (var i = 0; i < FIXES.length; i++) s = s.replace(FIXES[i][0], FIXES[i][1]);
      if (s !== o) t.nodeValue = s;
    }
  }

  // Removes a mock title bar's coloured dots and the frame of a mock window.
  function chrome() {
    try {
      var body = document.body;
      var all = body.getElementsByTagName('*');
      var reds = [];
      var i;
      for (i = 0; i < all.length; i++) {
        if (getComputedStyle(all[i]).backgroundColor === 'rgb(255, 95, 87)' && all[i].offsetWidth <= 16) reds.push(all[i]);
      }
      for (i = 0; i < reds.length; i++) {
        var r = reds[i];
        var p = r.parentElement;
        if (p && p.children.length <= 4) p.style.setProperty('display', 'none', 'important');
        for (var e = r; e && e !== body; e = e.parentElement) {
          var c = getComputedStyle(e);
          if ((parseFloat(c.borderTopLeftRadius) > 0 || c.boxShadow !== 'none') && e.offsetWidth > 500) {
            e.style.setProperty('border-radius', '0', 'important');
            e.style.setProperty('box-shadow', 'none', 'important');
            e.style.setProperty('max-width', 'none', 'important');
            e.style.setProperty('width', '100%', 'important');
            e.style.setProperty('margin', '0', 'important');
          }
        }
      }
      body.style.setProperty('padding', '0', 'important');
      body.style.setProperty('margin', '0', 'important');
    } catch (x) {}
  }

  function logoSpin() {
    if (document.querySelector('.zvl')) return;
    var imgs = document.images;
    var img = null;
    for (var i = 0; i < imgs.length; i++) {
      var m = imgs[i];
      if (m.closest('.zvl,.f,footer')) continue;
      var b = m.getBoundingClientRect();
      if (b.height > 0 && b.top < 140 && (m.getAttribute('src') || '').indexOf('data:image') === 0 && b.width > 3.5 * b.height) {
        img = m;
        break;
      }
    }
    if (!img) return;
    var h = img.getBoundingClientRect().height || 14;
    var zvl = document.createElement('span');
    zvl.className = 'zvl';
    var flip = document.createElement('span');
    flip.className = 'flip';
    zvl.appendChild(flip);
    var mark = document.createElement('img');
    mark.src = MARK;
    mark.alt = '';
    mark.className = 'face mark';
    mark.style.height = h * 0.72 + 'px';
    img.parentNode.insertBefore(zvl, img);
    img.classList.add('face', 'word');
    img.style.height = h + 'px';
    flip.appendChild(img);
    flip.appendChild(mark);
    zvl.addEventListener('mouseenter', function () {
      zvl.classList.remove('zv-unspin');
      zvl.classList.add('zv-spin');
    });
    zvl.addEventListener('mouseleave', function () {
      if (!zvl.classList.contains('zv-spin')) return;
      zvl.classList.remove('zv-spin');
      void zvl.offsetWidth; // restart the animation
      zvl.classList.add('zv-unspin');
    });
  }

  // The desktop look must be in place at the first paint, so the style element goes in as
  // soon as the document has a root element, long before DOMContentLoaded; desktop() then
  // moves it to the end of the head. A page that sets __zandorCanvasApp while it is parsed
  // gets it taken out again at once.
  var style = null;
  var canvasApp = window.__zandorCanvasApp;
  function earlyStyle() {
    var root = document.documentElement;
    if (style || canvasApp || !root) return !!root;
    style = document.createElement('style');
    style.textContent = CSS;
    (document.head || root).appendChild(style);
    root.classList.add('zv-desktop');
    return true;
  }
  function withdrawStyle() {
    if (!style) return;
    if (style.parentNode) style.parentNode.removeChild(style);
    if (document.documentElement) document.documentElement.classList.remove('zv-desktop');
    style = null;
  }
  try {
    Object.defineProperty(window, '__zandorCanvasApp', {
      configurable: true,
      enumerable: true,
      get: function () {
        return canvasApp;
      },
      set: function (v) {
        canvasApp = v;
        if (v && !restyled) withdrawStyle();
      }
    });
  } catch (e) {}
  if (!earlyStyle()) {
    var rootWatch = new MutationObserver(function () {
      if (earlyStyle()) rootWatch.disconnect();
    });
    rootWatch.observe(document, { childList: true });
  }

  var restyled = false;
  function desktop() {
    if (restyled) return;
    restyled = true;
    earlyStyle();
    (document.head || document.documentElement).appendChild(style);

    var chips = document.querySelectorAll('.chip.b');
    for (var i = 0; i < chips.length; i++) {
      if (chips[i].textContent.indexOf('Webversion') >= 0) chips[i].textContent = 'Linux \u00b7 1.0.0';
    }

    fix(document.body);
    new MutationObserver(function (records) {
      for (var i = 0; i < records.length; i++) {
        var added = records[i].addedNodes;
        for (var j = 0; j < added.length; j++) {
          var n = added[j];
          if (n.nodeType === 1) fix(n);
          else if (n.nodeType === 3 && n.parentNode) fix(n.parentNode);
        }
      }
    }).observe(document.body, { childList: true, subtree: true });

    chrome();
    setTimeout(chrome, 600);

    document.addEventListener('click', function (e) {
      var t = e.target;
      if (t && t.closest && t.closest('.zvl')) {
        e.preventDefault();
        e.stopPropagation();
        openExt(HOME);
      }
    }, true);

    // play does not bubble: listen in the capture phase.
    document.addEventListener('play', function (e) {
      var t = e.target;
      if (!t || (t.tagName !== 'AUDIO' && t.tagName !== 'VIDEO')) return;
      var media = document.querySelectorAll('audio,video');
      for (var i = 0; i < media.length; i++) {
        if (media[i] !== t && !media[i].paused) media[i].pause();
      }
    }, true);

    logoSpin();
    setTimeout(logoSpin, 800);
    setTimeout(logoSpin, 2500);
    document.addEventListener('click', function () {
      setTimeout(logoSpin, 300);
    });
  }

  function start() {
    if (canvasApp) withdrawStyle();
    else desktop();
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
