// The tests' stand-in for the members' service (reached through lh_fetch) and a fake
// default browser, for the end-to-end tests.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { click } from './x11.mjs';

// A frame of another origin inside an application page: it tries the native channel and the
// parent's entry, and tells the parent what it got.
const FRAME_HTML = `<!doctype html><script>
  var ch = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zlInvoke;
  var r = { channel: typeof ch };
  try { r.parentEntry = typeof parent.__zlInvoke; } catch (e) { r.parentEntry = e.name; }
  (ch ? ch.postMessage({ cmd: 'plugin:app|version', payload: {}, key: 'guess' }).then(function () { return 'answered'; }, function (e) { return e.message; })
      : Promise.resolve('no channel'))
    .then(function (v) { r.call = v; parent.postMessage({ zlFrame: window.name, result: r }, '*'); });
</script>`;

// Answers the pages' service requests; `wait(name)` resolves with what a page reported.
// `steps`: a list the test fills, handed out one at a time to a page that asks for its next step.
export function upstream({ scenario, fixCases = [], exportPlan = null, files = {}, steps = [] }) {
  const requests = [];
  const got = {};
  const waiters = {};
  const arrive = (name, value) => {
    got[name] = value;
    if (waiters[name]) waiters[name](value);
  };
  // Answers of /api/slow, held until the page reports anything.
  const held = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      requests.push({ method: req.method, path: req.url, headers: req.headers, body });
      const send = (status, text, headers = {}) => {
        res.writeHead(status, { 'Content-Type': 'text/plain', ...headers });
        res.end(text);
      };
      // A page's findings under a name of its choosing: /api/report/NAME.
      if (url.pathname === '/api/results' || url.pathname.startsWith('/api/report/')) held.splice(0).forEach((f) => f());
      if (url.pathname.startsWith('/api/report/')) {
        arrive(url.pathname.slice('/api/report/'.length), JSON.parse(body));
        return send(200, 'ok');
      }
      switch (url.pathname) {
        case '/api/scenario': return send(200, scenario);
        case '/api/slow': return held.push(() => send(200, 'late'));
        case '/api/held': return send(200, String(held.length));
        case '/api/echo': return send(200, JSON.stringify({ method: req.method, path: req.url, body, type: req.headers['content-type'] || null }), { 'Content-Type': 'application/json' });
        case '/api/missing': return send(404, '', { 'X-Test': 'here' });
        case '/api/empty': res.writeHead(204); return res.end();
        case '/api/fix-cases': return send(200, JSON.stringify(fixCases), { 'Content-Type': 'application/json' });
        case '/api/results': arrive('page', JSON.parse(body)); return send(200, 'ok');
        case '/api/lab-results': arrive('lab', JSON.parse(body)); return send(200, 'ok');
        case '/api/load-results': arrive('load', JSON.parse(body)); return send(200, 'ok');
        case '/api/canvas-results': arrive('canvas', JSON.parse(body)); return send(200, 'ok');
        case '/api/session-step': return send(200, JSON.stringify(steps.shift() || null), { 'Content-Type': 'application/json' });
        case '/api/export-plan': return send(200, JSON.stringify(exportPlan), { 'Content-Type': 'application/json' });
        case '/api/export-results': arrive('export', JSON.parse(body)); return send(200, 'ok');
        case '/api/export-mark': arrive('mark', true); return send(200, 'ok');
        case '/api/foreign-url': return send(200, `http://localhost:${server.address().port}/foreign.html`);
        case '/foreign.html':
          return send(200, `<!doctype html><script>
            var r = { guard: window.__zandorWin, entry: typeof window.__zlInvoke };
            var ch = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zlInvoke;
            (ch ? ch.postMessage({ cmd: 'plugin:app|version', payload: {}, key: 'guess' }).then(function () { return 'answered'; }, function (e) { return e.message; })
                : Promise.resolve('no channel'))
              .then(function (v) { r.call = v; return fetch('/foreign-results', { method: 'POST', body: JSON.stringify(r) }); });
          </script>`, { 'Content-Type': 'text/html' });
        case '/foreign-results': arrive('foreign', JSON.parse(body)); return send(200, 'ok');
        case '/api/frame-url': return send(200, `http://localhost:${server.address().port}/frame.html`);
        case '/api/frame-html':
        case '/frame.html': return send(200, FRAME_HTML, { 'Content-Type': 'text/html' });
        default: {
          // Fixture files for the pages, as Base64 text (the bridge carries text).
          const name = url.pathname.startsWith('/api/files/') ? decodeURIComponent(url.pathname.slice(11)) : null;
          if (name && Object.hasOwn(files, name)) return send(200, fs.readFileSync(files[name]).toString('base64'));
          return send(404, 'nope');
        }
      }
    });
  });
  const wait = (name, ms) =>
    got[name] ? Promise.resolve(got[name]) : new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${name} results within ${ms} ms`)), ms);
      // A wait left behind by a run that failed otherwise (a lost page) keeps no process alive.
      timer.unref();
      waiters[name] = (value) => {
        clearTimeout(timer);
        resolve(value);
      };
    });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, wait })));
}

// A default browser for http and https that only writes down what it was asked to open.
export function fakeBrowser(home, env) {
  const log = path.join(home, 'opened.txt');
  const script = path.join(home, 'fake-browser.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const apps = path.join(env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(path.join(apps, 'zl-fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  fs.mkdirSync(env.XDG_CONFIG_HOME, { recursive: true });
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=zl-fake-browser.desktop\nx-scheme-handler/https=zl-fake-browser.desktop\n');
  return () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}


// Where clickWhenArmed clicks: in the Lab's title bar, right of its name, where nothing in the
// Lab reacts (the window is at least 960 px wide). The page's armed listener takes a click
// anywhere; a click given again because its report was late (under load, more than 10 s) must
// not land on a control once that listener is gone.
const ARMED_CLICK = [600, 26];

// Gives the page a real click in window `id` each time it reports that it waits for one
// (/api/report/armed-0, armed-1, …); the returned function stops. With the program's `app`
// (startApp) it also stops when the page process is lost: a page loaded again starts counting
// at armed-0 and would never be clicked.
export function clickWhenArmed(up, display, id, app = null) {
  let on = true;
  if (app) app.pageLost.then(() => { on = false; });
  (async () => {
    for (let k = 0; on; ) {
      const armed = await up.wait(`armed-${k}`, 5000).catch(() => null);
      if (!armed || !on) continue;
      await click(display, id, ...ARMED_CLICK);
      // A click can be lost on its way to the page (then the page would wait for ever): the
      // page says when its click arrived, and until then the click is given again.
      if (await up.wait(`clicked-${k}`, 10000).catch(() => null)) k++;
    }
  })();
  return () => { on = false; };
}
