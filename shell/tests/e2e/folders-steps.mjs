// Fixtures and the step server of the folder tests and the folder benchmark.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';

// A solid-colour PNG, made here.
export function png(width, height, [r, g, b]) {
  const crc = (buf) => {
    let c = ~0;
    for (const byte of buf) {
      c ^= byte;
      for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
    }
    return ~c >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'latin1');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(width, 0);
  head.writeUInt32BE(height, 4);
  head[8] = 8;
  head[9] = 2;
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = zlib.deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', head), chunk('IDAT', pixels), chunk('IEND', Buffer.alloc(0))]);
}

// A folder to load: photos at three depths, hidden entries, a text file and a link loop.
export function photoTree(root) {
  const put = (rel, data) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), data);
  };
  put('a.png', png(64, 48, [200, 40, 40]));
  put('sub/b.png', png(48, 64, [40, 200, 40]));
  put('sub/deeper/c.png', png(32, 32, [40, 40, 200]));
  put('.hidden.png', png(8, 8, [0, 0, 0]));
  put('.cache/d.png', png(8, 8, [0, 0, 0]));
  put('notes.txt', 'not a photo');
  fs.symlinkSync('..', path.join(root, 'sub/loop'));
}

// A frame of another origin given a live writer of the application's page: it tries to write
// into the user's folder by every road a page has, and tells the page what each one gave.
const ATTACK_FRAME = `<!doctype html><body><script>
  window.addEventListener('message', async (e) => {
    const url = 'zandor://localhost/.zl-folders/write/' + e.data.writer;
    const out = {};
    const settle = (p) => p.then((r) => (r.type === 'opaque' ? 'opaque' : r.status), (err) => err.name);
    const bytes = (t) => new TextEncoder().encode(t).buffer;
    out['no-cors ArrayBuffer'] = await settle(fetch(url, { method: 'POST', mode: 'no-cors', body: bytes('fremd-no-cors') }));
    out['no-cors Blob'] = await settle(fetch(url, { method: 'POST', mode: 'no-cors', body: new Blob(['fremd-blob']) }));
    out['CORS ArrayBuffer'] = await settle(fetch(url, { method: 'POST', body: bytes('fremd-cors') }));
    // A plain form, posted into a frame of its own.
    const sink = document.createElement('iframe');
    sink.name = 'sink';
    document.body.appendChild(sink);
    const form = document.createElement('form');
    form.method = 'POST';
    form.enctype = 'text/plain';
    form.action = url;
    form.target = 'sink';
    form.innerHTML = '<input name="fremd" value="form">';
    document.body.appendChild(form);
    out.form = await new Promise((resolve) => {
      sink.addEventListener('load', () => resolve('sent'));
      form.submit();
    });
    parent.postMessage({ attackFrame: window.name, out }, '*');
  });
</script>`;

// A frame of another origin over the whole window: at the click it opens a file input with a
// folder chooser's mark (copied, with a nonce of its own) and tells the page what came of it.
// It says when its click arrived; only that first click tries the chooser, so a click given
// again after a late word can neither start a second attempt nor change the first one's report.
const CHOOSER_FRAME = `<!doctype html><body style="margin:0;height:100vh"><script>
  const mark = new URLSearchParams(location.search).get('mark');
  let tried = false;
  document.body.addEventListener('click', () => {
    if (tried) return;
    tried = true;
    const active = navigator.userActivation ? navigator.userActivation.isActive : 'unknown';
    const input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.accept = mark;
    const report = (out) => parent.postMessage({ attackFrame: 'chooser', out }, '*');
    input.addEventListener('change', () => report({ files: Array.from(input.files, (f) => f.name) }));
    input.addEventListener('cancel', () => report({ cancelled: true }));
    let thrown = null;
    try {
      input.click();
    } catch (e) {
      thrown = String(e);
    }
    parent.postMessage({ attackFrame: 'chooser', clicked: { active, thrown } }, '*');
  });
</script>`;

// The tests' side of the fetch bridge: names the page, hands out steps, collects results.
export function stepServer() {
  const waiters = {};
  const got = {};
  const queue = [];
  let loads = 0;
  const arrive = (key, value) => {
    if (waiters[key]) {
      waiters[key](value);
      delete waiters[key];
    } else got[key] = value;
  };
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      const send = (text, type = 'text/plain') => {
        res.writeHead(200, { 'Content-Type': type });
        res.end(text);
      };
      if (url.pathname === '/api/scenario') return send('zandor-lab/e2e-folders.html');
      if (url.pathname === '/api/folders-step') return send(JSON.stringify(queue.shift() || null), 'application/json');
      if (url.pathname === '/api/folders-armed') return arrive(`armed:${JSON.parse(body).step}`, true), send('ok');
      if (url.pathname === '/api/folders-clicked') {
        const c = JSON.parse(body);
        return arrive(`clicked:${c.step}`, { at: Date.now(), ...c.heard }), send('ok');
      }
      if (url.pathname === '/api/folders-result') {
        const r = JSON.parse(body);
        return arrive(`result:${r.step}`, r), send('ok');
      }
      if (url.pathname === '/api/folders-loaded') return arrive(`loaded:${++loads}`, true), send('ok');
      if (url.pathname === '/api/attack-origin') return send(`http://localhost:${server.address().port}`);
      if (url.pathname === '/attack-frame' || url.pathname === '/api/attack-frame-html') return send(ATTACK_FRAME, 'text/html');
      if (url.pathname === '/chooser-frame') return send(CHOOSER_FRAME, 'text/html');
      // A page of another origin in the window itself, with the writer the application's page
      // had: it posts the kinds of body that crashed or wrote before.
      if (url.pathname === '/attack-top') {
        return send(`<!doctype html><script>
          const url = 'zandor://localhost/.zl-folders/write/' + location.hash.slice(1);
          const settle = (p) => p.then((r) => (r.type === 'opaque' ? 'opaque' : r.status), (err) => err.name);
          (async () => {
            const out = {};
            out.Blob = await settle(fetch(url, { method: 'POST', mode: 'no-cors', body: new Blob(['fremd-top-blob']) }));
            out.ArrayBuffer = await settle(fetch(url, { method: 'POST', mode: 'no-cors', body: new TextEncoder().encode('fremd-top').buffer }));
            await fetch('/foreign-result', { method: 'POST', body: JSON.stringify(out) });
          })();
        </script>`, 'text/html');
      }
      if (url.pathname === '/foreign') {
        return send(`<!doctype html><script>fetch('/foreign-result', { method: 'POST', body: JSON.stringify({
          picker: typeof window.showDirectoryPicker, invoke: typeof window.__zlInvoke }) });</script>`, 'text/html');
      }
      if (url.pathname === '/foreign-result') return arrive('foreign', JSON.parse(body)), send('ok');
      res.writeHead(404);
      res.end();
    });
  });
  // A value that came before anyone waited for it is taken by the next wait for its key, once:
  // left in place it would answer every later step of the same name (an AbortError of the
  // cancelled export answered the next export at once).
  const wait = (key, ms) => {
    if (key in got) {
      const value = got[key];
      delete got[key];
      return Promise.resolve(value);
    }
    return new Promise((resolve, reject) => {
      const waiter = (v) => {
        clearTimeout(timer);
        resolve(v);
      };
      // A wait that gave up leaves no waiter behind: a value coming after it is kept for the
      // next wait for its key (a late word that a click arrived), not swallowed.
      const timer = setTimeout(() => {
        if (waiters[key] === waiter) delete waiters[key];
        reject(new Error(`no ${key} within ${ms} ms`));
      }, ms);
      waiters[key] = waiter;
    });
  };
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, queue, wait })));
}

