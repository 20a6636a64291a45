// Put before the Lab's own scripts on zandor-lab/e2e-folders.html: runs the steps the test
// names through the fetch bridge, each one from a real click (the folder picker needs the
// user's gesture), and reports what came of it.
(function () {
  var errors = [];
  var toasts = [];
  window.addEventListener('error', function (e) { errors.push(String(e.message)); });
  var itemLists = [];
  window.addEventListener('load', function () {
    /* global ZL */
    var onItems = ZL.onItems;
    ZL.onItems = function (list) {
      itemLists.push({ at: performance.now(), n: list.length });
      return onItems.apply(this, arguments);
    };
    var shown = window.toast;
    window.toast = function (msg) { if (msg) toasts.push(String(msg)); return shown.apply(this, arguments); };
  });
  function post(path, value) {
    return fetch(path, { method: 'POST', body: JSON.stringify(value) });
  }
  function until(test, ms) {
    var end = Date.now() + ms;
    return new Promise(function (resolve) {
      (function poll() {
        var v = test();
        if (v || Date.now() > end) return resolve(v);
        setTimeout(poll, 200);
      })();
    });
  }
  function outcome(promise) {
    return promise.then(function (v) { return { ok: v === undefined ? true : v }; },
      function (e) { return { error: e && e.name ? e.name : 'Error', message: e && e.message ? e.message : String(e) }; });
  }
  function blobOf(text) { return new Blob([text], { type: 'application/octet-stream' }); }
  function hex(bytes) {
    return Array.from(bytes, function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('');
  }
  function settle(promise) {
    return promise.then(function (r) { return r.type === 'opaque' ? 'opaque' : r.status; }, function (e) { return e.name; });
  }

  // What the tests hand to other frames: a live folder handle and writer of this document,
  // got through the window's own calls, as a page of the application could.
  var live = null;
  var WRITE_PATH = '/.zl-folders/write/';
  var attackOrigin = fetch('/api/attack-origin').then(function (r) { return r.text(); });
  // Frames of other origins report what they did by message, and the chooser frame also when
  // its click arrived (passed on to the test, which gives the click again until then). A
  // frame's first report stands: nothing later can replace what its attempt came to.
  var frameReports = {};
  window.addEventListener('message', function (e) {
    if (!e.data || !e.data.attackFrame) return;
    if (e.data.clicked) return post('/api/folders-clicked', { step: 'chooserFrame', heard: e.data.clicked });
    if (!(e.data.attackFrame in frameReports)) frameReports[e.data.attackFrame] = e.data.out;
  });
  function addFrame(src, name, cover) {
    var f = document.createElement('iframe');
    f.name = name;
    f.src = src;
    f.style.cssText = cover ? 'position:fixed;inset:0;width:100%;height:100%;border:0;z-index:2147483647;background:#fff'
                            : 'width:10px;height:10px';
    document.body.appendChild(f);
    return new Promise(function (resolve) { f.addEventListener('load', function () { resolve(f); }); });
  }

  var STEPS = {
    // The Lab's own "+ Hinzufügen": its folder picker loads the chosen folder.
    load: function (arg) {
      document.querySelector('[data-act="pick"]').click();
      /* global ITEMS */
      return until(function () {
        return ITEMS.length === arg.expect && ITEMS.every(function (x) { return x.after; }) && ITEMS;
      }, 60000).then(function () {
        return { names: ITEMS.map(function (x) { return x.name; }), demo: ITEMS.some(function (x) { return /^d/.test(x.id); }), toasts: toasts };
      });
    },
    // The calls the export driver makes for a folder target, one file after another.
    export: function (arg) {
      return outcome(window.showDirectoryPicker({ mode: 'readwrite', id: 'zandorlab-export' }).then(function (dir) {
        var chain = Promise.resolve();
        arg.files.forEach(function (f) {
          chain = chain.then(function () {
            return dir.getFileHandle(f.name, { create: true }).then(function (h) {
              return h.createWritable().then(function (w) { return w.write(blobOf(f.text)).then(function () { return w.close(); }); });
            });
          });
        });
        return chain.then(function () {
          return Promise.all([
            outcome(dir.values().next()),
            Promise.all(['../escape.txt', 'zwei\nZeilen.txt', '.zl-0123456789abcdef.part'].map(function (n) {
              return outcome(dir.getFileHandle(n, { create: true }));
            })),
            outcome(dir.getFileHandle('a.txt', {})),
            outcome(window.__zlInvoke('plugin:folders|open_writable', { handle: 'guess', name: 'x.txt' }))
          ]).then(function (r) { return { name: dir.name, list: r[0], escape: r[1], noCreate: r[2], guessed: r[3] }; });
        });
      }));
    },
    // A large body written into the chosen folder, timed in the page.
    writeBig: function (arg) {
      var parts = [];
      for (var left = arg.mb << 20, i = 0; left > 0; left -= 8 << 20, i++) parts.push(new Uint8Array(Math.min(left, 8 << 20)).fill(i & 255));
      var blob = new Blob(parts);
      parts = null;
      var started = 0;
      return window.showDirectoryPicker({ mode: 'readwrite', id: 'zandorlab-export' }).then(function (dir) {
        started = performance.now();
        return dir.getFileHandle('big.bin', { create: true });
      }).then(function (h) { return h.createWritable(); }).then(function (w) {
        return w.write(blob).then(function () { return w.close(); });
      }).then(function () { return { ms: performance.now() - started }; });
    },
    // The Lab's directory input, where a page has no folder picker.
    directoryInput: function () {
      var inp = document.createElement('input');
      inp.type = 'file';
      inp.multiple = true;
      inp.webkitdirectory = true;
      return new Promise(function (resolve) {
        inp.addEventListener('change', function () {
          resolve(Array.from(inp.files).map(function (f) { return f.name; }).sort());
        });
        inp.addEventListener('cancel', function () { resolve('cancelled'); });
        inp.click();
      });
    },
    // Time from the click to the Lab's list of items, through the Lab's own folder picker or
    // through a plain multi-file input whose files reach the Lab as a drop.
    loadTimed: function (arg) {
      var seen = itemLists.length;
      var started = performance.now();
      if (arg.via === 'picker') {
        document.querySelector('[data-act="pick"]').click();
      } else {
        var inp = document.createElement('input');
        inp.type = 'file';
        inp.multiple = true;
        inp.addEventListener('change', function () {
          var dt = new DataTransfer();
          Array.from(inp.files).forEach(function (f) { dt.items.add(f); });
          // The input's own File objects, not entries made from them: the drop takes the
          // plain file list when its items give no entry (read before its first wait).
          var entry = DataTransferItem.prototype.webkitGetAsEntry;
          DataTransferItem.prototype.webkitGetAsEntry = function () { return null; };
          try {
            document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
          } finally {
            DataTransferItem.prototype.webkitGetAsEntry = entry;
          }
        });
        inp.click();
      }
      return until(function () { return itemLists.length > seen; }, 600000).then(function () {
        var last = itemLists[itemLists.length - 1];
        return { ms: last.at - started, items: last.n };
      });
    },
    // The window's folder protocol used directly: a folder to write into, and a file in it.
    rawWriter: function () {
      var nonce = hex(crypto.getRandomValues(new Uint8Array(16)));
      window.__zlInvoke('plugin:folders|announce', { nonce: nonce }).catch(function () {});
      var input = document.createElement('input');
      input.type = 'file';
      input.accept = 'application/x-zl-folder.readwrite.' + nonce + '.' + hex(new TextEncoder().encode('zandorlab-export'));
      return new Promise(function (resolve) {
        input.addEventListener('cancel', resolve);
        input.addEventListener('change', resolve);
        input.click();
      }).then(function () {
        return window.__zlInvoke('plugin:folders|picked', { nonce: nonce });
      }).then(function (a) {
        return window.__zlInvoke('plugin:folders|open_writable', { handle: a.handle, name: 'ziel.txt' }).then(function (w) {
          live = { handle: a.handle, writer: w.writer };
          return live;
        });
      });
    },
    // Every kind of body this document can send to the old write address of its live writer.
    endpoint: function () {
      var url = WRITE_PATH + live.writer;
      var form = new FormData();
      form.append('text', 'eigen-formdata');
      form.append('file', new Blob(['eigen-formdata-blob']), 'x.bin');
      var kinds = [
        ['ArrayBuffer', function () { return new TextEncoder().encode('eigen-arraybuffer').buffer; }],
        ['Blob', function () { return new Blob(['eigen-blob']); }],
        ['typed Blob', function () { return blobOf('eigen-typed-blob'); }],
        ['FormData', function () { return form; }],
        ['text', function () { return 'eigen-text'; }],
        ['stream', function () {
          return new ReadableStream({ start: function (c) { c.enqueue(new TextEncoder().encode('eigen-stream')); c.close(); } });
        }],
      ];
      var out = {};
      var chain = Promise.resolve();
      kinds.forEach(function (k) {
        chain = chain.then(function () {
          var init = { method: 'POST', body: k[1]() };
          if (k[0] === 'stream') init.duplex = 'half';
          return settle(fetch(url, init)).then(function (r) { out[k[0]] = r; });
        });
      });
      return chain.then(function () {
        return settle(fetch(WRITE_PATH + '0123456789abcdef0123456789abcdef', { method: 'POST', body: new Blob(['x']) }));
      }).then(function (r) {
        out['wrong id'] = r;
        return out;
      });
    },
    // Frames of other origins, each given the live writer, try every road they have.
    frames: function () {
      return attackOrigin.then(function (origin) {
        return Promise.all([
          addFrame(origin + '/attack-frame', 'localhost'),
          fetch('/api/attack-frame-html').then(function (r) { return r.text(); }).then(function (html) {
            return addFrame('data:text/html;charset=utf-8,' + encodeURIComponent(html), 'data');
          }),
        ]);
      }).then(function (frames) {
        frames.forEach(function (f) { f.contentWindow.postMessage({ writer: live.writer, handle: live.handle }, '*'); });
        return until(function () { return frameReports.localhost && frameReports.data; }, 60000);
      }).then(function () { return frameReports; });
    },
    // This document's own write through its folder picker still works, and the file holds
    // those bytes alone.
    ownWrite: function () {
      return window.__zlInvoke('plugin:folders|write', { writer: live.writer }, new TextEncoder().encode('eigen-api')).then(function () {
        return window.__zlInvoke('plugin:folders|close_writable', { writer: live.writer });
      }).then(function () { return 'written'; }, function (e) { return String(e); });
    },
    // Bytes of every wrong kind beside a write of the live writer, through the call entry and
    // straight to its bridge (without the key): each is refused with its reason.
    wrongBytes: function () {
      var kinds = [
        ['text', function () { return 'abc'; }],
        ['number', function () { return 5; }],
        ['object', function () { return { 0: 1, length: 1 }; }],
        ['nested Uint8Array', function () { return [new Uint8Array(3)]; }],
        ['ArrayBuffer', function () { return new ArrayBuffer(3); }],
        ['Float32Array', function () { return new Float32Array(3); }],
      ];
      var out = { entry: {}, bridge: {} };
      var forged = 0;
      function straight(bytes) {
        var id = 'forged' + (++forged);
        var call = JSON.stringify({ cmd: 'plugin:folders|write', payload: { writer: live.writer }, key: 'guessed' });
        return new Promise(function (resolve) {
          document.addEventListener('zl-invoke-answer', function heard(e) {
            if (typeof e.detail !== 'string' || e.detail.indexOf(id + ':') !== 0) return;
            document.removeEventListener('zl-invoke-answer', heard);
            resolve(e.detail.slice(id.length + 1));
          });
          document.dispatchEvent(new CustomEvent('zl-invoke-call', { detail: { call: id + ':' + call, bytes: bytes } }));
        });
      }
      var chain = Promise.resolve();
      kinds.forEach(function (k) {
        chain = chain.then(function () {
          return outcome(window.__zlInvoke('plugin:folders|write', { writer: live.writer }, k[1]()));
        }).then(function (r) {
          out.entry[k[0]] = r.message;
          return straight(k[1]());
        }).then(function (answer) { out.bridge[k[0]] = answer; });
      });
      return chain.then(function () {
        return outcome(window.__zlInvoke('plugin:folders|write', { writer: live.writer, data: new Uint8Array([1, 2, 3]) }));
      }).then(function (r) {
        out.entry['in the arguments'] = r.message;
        return straight(new Uint8Array([1, 2, 3]));
      }).then(function (answer) {
        out.bridge['Uint8Array without the key'] = answer;
        return out;
      });
    },
    // A file of the bytes 0..250 over and over (a cycle that no slice size divides, so a slice
    // lost, doubled or out of place shows), given as a Blob and then as a Uint8Array.
    pattern: function (arg) {
      function cycle(from, length) {
        var out = new Uint8Array(length);
        for (var i = 0; i < length; i++) out[i] = (from + i) % 251;
        return out;
      }
      return window.showDirectoryPicker({ mode: 'readwrite', id: 'zandorlab-export' }).then(function (dir) {
        return dir.getFileHandle('muster.bin', { create: true });
      }).then(function (h) { return h.createWritable(); }).then(function (w) {
        return w.write(new Blob([cycle(0, arg.blob)])).then(function () {
          return w.write(cycle(arg.blob, arg.array));
        }).then(function () { return w.close(); });
      }).then(function () { return 'written'; });
    },
    // A file left open: half written, never closed.
    partial: function () {
      return window.showDirectoryPicker({ mode: 'readwrite', id: 'zandorlab-export' }).then(function (dir) {
        return dir.getFileHandle('halb.bin', { create: true });
      }).then(function (h) { return h.createWritable(); }).then(function (w) {
        return w.write(new Blob([new Uint8Array(1 << 20)])).then(function () { return 'open'; });
      });
    },
    // The Lab's "+ Hinzufügen" on a folder it refuses: the message it shows.
    loadRefused: function () {
      var seen = toasts.length;
      document.querySelector('[data-act="pick"]').click();
      return until(function () { return toasts.slice(seen).filter(function (t) { return /^Der Ordner/.test(t); })[0]; }, 120000);
    },
    // No click behind it: the picker refuses without the user's gesture.
    noGesture: function () {
      return outcome(window.showDirectoryPicker({ id: 'zandorlab-in' }));
    },
    // The folders kept from a page whose process was lost: their names, and how the window
    // holds them out.
    resumeOffer: function () {
      var held = Object.getOwnPropertyDescriptor(window, 'zlResumeFolders');
      return outcome(window.zlResumeFolders.offer()).then(function (r) {
        r.held = { writable: held.writable, configurable: held.configurable };
        return r;
      });
    },
    // The kept folder to read: every file in it by its place, and what a file holds.
    resumeInput: function () {
      return outcome(window.zlResumeFolders.input().then(function (dir) {
        var files = [];
        function walk(folder, prefix) {
          var it = folder.values();
          return it.next().then(function step(r) {
            if (r.done) return null;
            var h = r.value;
            var done = h.kind === 'directory' ? walk(h, prefix + h.name + '/')
              : h.getFile().then(function (f) { files.push({ path: prefix + h.name, size: f.size }); });
            return done.then(function () { return it.next().then(step); });
          });
        }
        return walk(dir, '').then(function () {
          files.sort(function (a, b) { return a.path < b.path ? -1 : 1; });
          return { name: dir.name, files: files };
        });
      }));
    },
    resumeInputNoGesture: function () {
      return outcome(window.zlResumeFolders.input());
    },
    // The kept folder to write into: one file written as the export writes one.
    resumeTarget: function (arg) {
      return outcome(window.zlResumeFolders.target().then(function (dir) {
        return dir.getFileHandle(arg.name, { create: true }).then(function (h) {
          return h.createWritable();
        }).then(function (w) {
          return w.write(blobOf(arg.text)).then(function () { return w.close(); });
        }).then(function () { return dir.name; });
      }));
    },
    // No click either: waits until the Lab shows its first pictures.
    settled: function () {
      return until(function () { return itemLists.length > 0; }, 60000).then(function () { return itemLists.length > 0; });
    }
  };
  var WITHOUT_CLICK = ['noGesture', 'settled', 'endpoint', 'frames', 'ownWrite', 'wrongBytes', 'resumeOffer',
    'resumeInputNoGesture', 'resumeTarget'];

  // Garbage made while a chooser is open, so that the collector runs before it answers.
  function churn() {
    var heap = [];
    for (var i = 0; i < 40; i++) heap.push(new Array(250000).fill(i));
    return heap.length;
  }

  function arm(step) {
    var cover = document.createElement('div');
    cover.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:transparent';
    cover.addEventListener('click', function () {
      cover.remove();
      var churning = step.arg && step.arg.churn ? setInterval(churn, 100) : 0;
      var run;
      try {
        run = Promise.resolve(STEPS[step.name](step.arg || {}));  // inside the click: the gesture holds
      } catch (e) {
        run = Promise.reject(e);
      }
      var stop = function () { clearInterval(churning); };
      run.then(stop, stop);
      run.then(function (result) {
        return post('/api/folders-result', { step: step.name, result: result, errors: errors });
      }, function (e) {
        return post('/api/folders-result', { step: step.name, failed: String(e && e.stack || e), errors: errors });
      }).then(next);
    });
    document.body.appendChild(cover);
    post('/api/folders-armed', { step: step.name });
  }

  // A frame of another origin over the whole window takes the click itself and tries the
  // window's folder chooser through copied marks.
  function armFrame(step) {
    attackOrigin.then(function (origin) {
      return addFrame(origin + '/chooser-frame?mark=' + encodeURIComponent(step.arg.mark), 'chooser', true);
    }).then(function () {
      post('/api/folders-armed', { step: step.name });
      // The click may come late (given again when lost): the test's own wait bounds this one.
      return until(function () { return frameReports.chooser; }, 600000);
    }).then(function (result) {
      return post('/api/folders-result', { step: step.name, result: result, errors: errors });
    }).then(function () {
      delete frameReports.chooser;
      document.querySelector('iframe[name="chooser"]').remove();
      next();
    });
  }

  function next() {
    fetch('/api/folders-step').then(function (r) { return r.json(); }).then(function (step) {
      if (!step) return setTimeout(next, 200);
      if (WITHOUT_CLICK.indexOf(step.name) >= 0) {
        return STEPS[step.name](step.arg || {}).then(function (result) {
          return post('/api/folders-result', { step: step.name, result: result, errors: errors });
        }).then(next);
      }
      if (step.name === 'navigate') return location.replace(step.arg.url);
      if (step.name === 'reload') return location.reload();
      if (step.name === 'chooserFrame') return armFrame(step);
      arm(step);
    }, function () { setTimeout(next, 500); });
  }
  window.addEventListener('load', function () {
    post('/api/folders-loaded', {});
    setTimeout(next, 300);
  });
})();
