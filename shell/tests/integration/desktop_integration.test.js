// Runs the desktop integration script against a small stand-in of the page (window,
// document, location) and checks the link handling, the fetch bridge and the text rules.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
// The page has crypto; Node 18's test sandbox has no global one, so the page gets Node's own.
const { webcrypto } = require('node:crypto');

const LH = 'https://members.test';
const SOURCE = fs
  .readFileSync(path.join(__dirname, '../../src/integration/desktop_integration.js'), 'utf8')
  .replace('@ZL_MEMBERS_ORIGIN@', LH)
  .replace('@ZL_MAKER_HOME_URL@', 'https://home.test');
const PAGE = 'http://app.localhost/zandor-lab/index.html';

function text(v) {
  return { nodeType: 3, nodeValue: v, parentNode: null };
}
function element(tag, kids = []) {
  const e = { nodeType: 1, tagName: tag.toUpperCase(), childNodes: kids, style: {} };
  for (const k of kids) k.parentNode = e;
  return e;
}
function textsUnder(n, out = []) {
  for (const k of n.childNodes || []) {
    if (k.nodeType === 3) out.push(k);
    else textsUnder(k, out);
  }
  return out;
}

// A page: returns the sandbox window plus what the script did to it.
function page({ readyState = 'complete', body = element('body'), invoke, before, chips = [] } = {}) {
  const listeners = [];
  const appended = [];
  const observers = [];
  const calls = [];
  const opened = [];
  const fetched = [];
  // Appending moves a node that is already in the head to its end, as in a real document.
  const head = {
    appendChild: (n) => {
      if (appended.includes(n)) appended.splice(appended.indexOf(n), 1);
      appended.push(n);
      n.parentNode = head;
    },
    removeChild: (n) => {
      appended.splice(appended.indexOf(n), 1);
      n.parentNode = null;
    },
  };
  const rootClasses = new Set();
  const document = {
    readyState,
    body,
    head,
    documentElement: { classList: { add: (c) => rootClasses.add(c), remove: (c) => rootClasses.delete(c) } },
    images: [],
    createElement: (tag) => element(tag),
    querySelector: () => null,
    querySelectorAll: (sel) => (sel === '.chip.b' ? chips : []),
    createTreeWalker: (root) => {
      const list = textsUnder(root);
      let i = 0;
      return { nextNode: () => list[i++] || null };
    },
    addEventListener: (type, fn, capture) => listeners.push({ type, fn, capture: !!capture }),
  };
  body.getElementsByTagName = () => [];
  const win = {
    URL, Headers, Response, Request, FormData, atob, Promise, TypeError, Uint8Array, String,
    AbortController, AbortSignal, DOMException, TextDecoder, URLSearchParams, crypto: webcrypto,
    location: new URL(PAGE),
    document,
    NodeFilter: { SHOW_TEXT: 4 },
    MutationObserver: class {
      constructor(cb) {
        this.cb = cb;
        observers.push(this);
      }
      observe(target) {
        this.target = target;
      }
      disconnect() {
        this.target = null;
      }
    },
    getComputedStyle: () => ({}),
    setTimeout: () => 0,
    open: function (...args) {
      opened.push({ self: this, args });
      return 'window-object';
    },
    fetch: function (...args) {
      fetched.push({ self: this, args });
      return 'previous-fetch';
    },
  };
  win.window = win;
  if (invoke !== null) {
    win.__zlInvoke = (cmd, args) => {
      calls.push(JSON.parse(JSON.stringify({ cmd, args })));
      return invoke ? invoke(cmd, args) : Promise.resolve(null);
    };
  }
  if (before) before(win);
  const ctx = vm.createContext(win);
  vm.runInContext(SOURCE, ctx);
  return { win, ctx, listeners, appended, observers, calls, opened, fetched, rootClasses, run: () => vm.runInContext(SOURCE, ctx) };
}

function reply(status, headers, bytes) {
  return () => Promise.resolve({ status, headers, body: Buffer.from(bytes).toString('base64') });
}

test('a second injection in the same document does nothing', () => {
  const p = page();
  const { fetch, open } = p.win;
  const n = p.listeners.length;
  p.run();
  assert.equal(p.win.fetch, fetch);
  assert.equal(p.win.open, open);
  assert.equal(p.listeners.length, n);
  assert.equal(p.appended.length, 1);
  assert.equal(p.win.__zandorWin, 1);
});

test('fetch bridge: what reaches lh_fetch', async () => {
  const cases = [
    ['/api/x?y=1#frag', undefined, { url: LH + '/api/x?y=1', method: 'GET', body: null, headers: {} }],
    ['http://app.localhost/.netlify/functions/f', { method: 'patch' },
      { url: LH + '/.netlify/functions/f', method: 'PATCH', body: null, headers: {} }],
    ['/api/login', { method: 'POST', body: '{"a":1}', headers: { 'Content-Type': 'application/json', 'X-Two': 'b' } },
      { url: LH + '/api/login', method: 'POST', body: '{"a":1}', headers: { 'content-type': 'application/json', 'x-two': 'b' } }],
    ['/api/', { body: '' }, { url: LH + '/api/', method: 'GET', body: '', headers: {} }],
    [new URL('http://app.localhost/api/u?q'), undefined, { url: LH + '/api/u?q', method: 'GET', body: null, headers: {} }],
    // A request object keeps its method, headers and text body; what init gives replaces them.
    [new Request('http://app.localhost/api/echo', { headers: { 'X-Key': 'abc' } }), undefined,
      { url: LH + '/api/echo', method: 'GET', body: null, headers: { 'x-key': 'abc' } }],
    [new Request('http://app.localhost/api/r', { method: 'DELETE', headers: { 'X-Key': '1' } }), undefined,
      { url: LH + '/api/r', method: 'DELETE', body: null, headers: { 'x-key': '1' } }],
    [new Request('http://app.localhost/api/r', { method: 'POST', body: 'grüße' }), undefined,
      { url: LH + '/api/r', method: 'POST', body: 'grüße', headers: { 'content-type': 'text/plain;charset=UTF-8' } }],
    [new Request('http://app.localhost/api/r', { method: 'PUT', body: '\ufeffa', headers: { 'X-Key': '1' } }),
      { method: 'PATCH', body: 'b', headers: { 'X-Other': '2' } },
      { url: LH + '/api/r', method: 'PATCH', body: 'b', headers: { 'x-other': '2' } }],
    [new Request('http://app.localhost/api/r', { method: 'PUT', body: new Uint8Array([0xef, 0xbb, 0xbf, 0x61]) }), undefined,
      { url: LH + '/api/r', method: 'PUT', body: '\ufeffa', headers: {} }],
    // Form parameters are text: sent as the browser's fetch sends them, with its content type
    // unless the page gives one.
    ['/api/form', { method: 'POST', body: new URLSearchParams({ a: 'b c', d: 'ü&' }) },
      { url: LH + '/api/form', method: 'POST', body: 'a=b+c&d=%C3%BC%26',
        headers: { 'content-type': 'application/x-www-form-urlencoded;charset=UTF-8' } }],
    ['/api/form', { method: 'POST', body: new URLSearchParams('x=1'), headers: { 'Content-Type': 'text/plain' } },
      { url: LH + '/api/form', method: 'POST', body: 'x=1', headers: { 'content-type': 'text/plain' } }],
    [new Request('http://app.localhost/api/r', { method: 'POST', body: new URLSearchParams('x=1') }), undefined,
      { url: LH + '/api/r', method: 'POST', body: 'x=1', headers: { 'content-type': 'application/x-www-form-urlencoded;charset=UTF-8' } }],
  ];
  for (const [input, init, expected] of cases) {
    const p = page({ invoke: reply(200, {}, []) });
    await p.win.fetch(input, init);
    assert.equal(p.fetched.length, 0, String(input));
    // A request object brings a signal, and with it the id its abort would cancel by.
    const { cancel, ...args } = p.calls[0].args;
    assert.deepEqual([{ cmd: p.calls[0].cmd, args }, p.calls.length], [{ cmd: 'lh_fetch', args: expected }, 1], String(input));
    if (input instanceof Request) assert.match(cancel, /^c[0-9a-f]{16}-\d+$/);
    else assert.equal(cancel, undefined);
  }
});

test('fetch bridge: other requests go to the previous fetch unchanged', () => {
  for (const input of ['/api', '/apix/y', '/api-x/', 'https://other.test/api/x', 'http://app.localhost:8080/api/x',
    'https://app.localhost/api/x', '/zandor-lab/index.html', 'http://[bad/api/x']) {
    const p = page();
    const init = { method: 'POST' };
    const self = { me: 1 };
    assert.equal(p.win.fetch.call(self, input, init), 'previous-fetch', input);
    assert.equal(p.calls.length, 0, input);
    assert.deepEqual(p.fetched, [{ self, args: [input, init] }], input);
  }
  // Without the page-to-native entry, the bridge steps aside as well.
  const p = page({ invoke: null });
  assert.equal(p.win.fetch('/api/x'), 'previous-fetch');
  // There a header value the service could not take is the browser's business.
  assert.equal(p.win.fetch('/api/x', { headers: { 'X-H': 'f\u00fcnf' } }), 'previous-fetch');
});

test('fetch bridge: a non-text body is refused, nothing is sent', async () => {
  const fd = new FormData();
  fd.append('a', 'b');
  const bodies = [fd, new Uint8Array([1, 2]), new Blob(['x'])];
  for (const body of bodies) {
    const p = page();
    await assert.rejects(p.win.fetch('/api/upload', { method: 'POST', body }), (e) => {
      assert.equal(e.name, 'TypeError');
      assert.match(e.message, /only a text body/);
      return true;
    });
    assert.equal(p.calls.length, 0);
    assert.equal(p.fetched.length, 0);
  }
  // A request object whose bytes are not text, or whose body was read already.
  const bytes = new Request('http://app.localhost/api/r', { method: 'POST', body: new Uint8Array([0xff, 0xfe, 0x00]) });
  const used = new Request('http://app.localhost/api/r', { method: 'POST', body: 'x' });
  await used.text();
  for (const [req, message] of [[bytes, /only a text body/], [used, /already been read/]]) {
    const p = page();
    await assert.rejects(p.win.fetch(req), (e) => e.name === 'TypeError' && message.test(e.message));
    assert.equal(p.calls.length, 0);
    assert.equal(p.fetched.length, 0);
  }
});

test('fetch bridge: an abort rejects as the browser does and nothing comes of a late answer', async () => {
  const isAbort = (e) => e.name === 'AbortError';
  // The native call: answered only when the test says so.
  const held = () => {
    let answer;
    const invoke = () => new Promise((res) => (answer = res));
    return { invoke, answer: () => answer({ status: 200, headers: {}, body: '' }) };
  };
  const run = async (start, { abortAfterStart, reason, expectCalls, expectError }) => {
    const h = held();
    const p = page({ invoke: h.invoke });
    const ac = new AbortController();
    const fetching = start(p.win, ac.signal);
    let settled = null;
    fetching.then((v) => (settled = { value: v }), (e) => (settled = { error: e }));
    if (abortAfterStart) {
      await new Promise((r) => setImmediate(r));
      assert.equal(p.calls.length, 1, 'the call went out before the abort');
      reason === undefined ? ac.abort() : ac.abort(reason);
    }
    await new Promise((r) => setImmediate(r));
    assert.ok(settled && settled.error, 'rejected at once');
    assert.ok(expectError(settled.error), String(settled.error));
    const sent = p.calls.filter((c) => c.cmd === 'lh_fetch');
    assert.equal(sent.length, expectCalls);
    // An abort after the call cancels the exchange by the id the call carried.
    const cancels = p.calls.filter((c) => c.cmd === 'lh_fetch_cancel');
    if (abortAfterStart) {
      assert.match(sent[0].args.cancel, /^c[0-9a-f]{16}-\d+$/);
      assert.deepEqual(cancels, [{ cmd: 'lh_fetch_cancel', args: { cancel: sent[0].args.cancel } }]);
    } else {
      assert.deepEqual(cancels, []);
    }
    if (h.answer && expectCalls) h.answer();  // the late answer changes nothing
    await new Promise((r) => setImmediate(r));
    assert.ok(settled.error);
  };
  const abortedBefore = () => {
    const ac = new AbortController();
    ac.abort();
    return ac.signal;
  };
  // Aborted before the call: nothing is sent.
  await run((w) => w.fetch('/api/x', { signal: abortedBefore() }), { expectCalls: 0, expectError: isAbort });
  await run((w) => w.fetch(new Request('http://app.localhost/api/x', { signal: abortedBefore() })),
    { expectCalls: 0, expectError: isAbort });
  // Aborted after the start: rejected at once.
  await run((w, signal) => w.fetch('/api/x', { signal }), { abortAfterStart: true, expectCalls: 1, expectError: isAbort });
  await run((w, signal) => w.fetch(new Request('http://app.localhost/api/x', { signal })),
    { abortAfterStart: true, expectCalls: 1, expectError: isAbort });
  await run((w, signal) => w.fetch('/api/x', { signal }),
    { abortAfterStart: true, reason: 'mine', expectCalls: 1, expectError: (e) => e === 'mine' });
  // init's signal replaces the request's own.
  await run((w, signal) => w.fetch(new Request('http://app.localhost/api/x', { signal: new AbortController().signal }), { signal }),
    { abortAfterStart: true, expectCalls: 1, expectError: isAbort });

  // An abort after the answer changes nothing; a signal that is none is refused.
  const ac = new AbortController();
  let p = page({ invoke: reply(200, {}, Buffer.from('ok')) });
  const r = await p.win.fetch('/api/x', { signal: ac.signal });
  ac.abort();
  assert.equal(await r.text(), 'ok');
  assert.deepEqual(p.calls.map((c) => c.cmd), ['lh_fetch']);
  p = page();
  await assert.rejects(p.win.fetch('/api/x', { signal: {} }), TypeError);
  assert.equal(p.calls.length, 0);
});

test('fetch bridge: cancel ids come from crypto, and without it from the fallback, one per call', async () => {
  // [what the page has, the form of its cancel ids]
  const cases = [
    ['crypto', undefined, /^(c[0-9a-f]{16})-(\d+)$/],
    ['no crypto', (w) => delete w.crypto, /^(c[0-9a-z]{1,6})-(\d+)$/],
    ['a crypto that throws', (w) => (w.crypto = { getRandomValues: () => { throw new Error('no entropy'); } }), /^(c[0-9a-z]{1,6})-(\d+)$/],
  ];
  for (const [what, before, form] of cases) {
    const prefixes = [];
    for (let doc = 0; doc < 2; doc++) {
      const p = page({ before, invoke: reply(200, {}, []) });
      for (let k = 0; k < 2; k++) await p.win.fetch('/api/x', { signal: new AbortController().signal });
      const ids = p.calls.map((c) => c.args.cancel);
      const parts = ids.map((id) => id.match(form));
      assert.ok(parts.every(Boolean), `${what}: ${ids}`);
      // One prefix per document, a count per call.
      assert.deepEqual(parts.map((m) => [m[1], m[2]]), [[parts[0][1], '1'], [parts[0][1], '2']], what);
      prefixes.push(parts[0][1]);
    }
    assert.notEqual(prefixes[0], prefixes[1], `${what}: two documents, two prefixes`);
  }
});

test('fetch bridge: fetches aborted while they wait for their turn are never sent; six are under way at once', async () => {
  // The native call, answered only when the test says so.
  const answers = [];
  const p = page({ invoke: (cmd) => (cmd === 'lh_fetch' ? new Promise((res) => answers.push(res)) : Promise.resolve(true)) });
  const tick = () => new Promise((r) => setImmediate(r));
  const ac = new AbortController();
  const all = Array.from({ length: 10000 }, (_, i) => p.win.fetch(`/api/burst?${i}`, { signal: ac.signal }).then(() => 'sent', (e) => e.name));
  await tick();
  const sent = () => p.calls.filter((c) => c.cmd === 'lh_fetch');
  assert.equal(sent().length, 6);
  ac.abort();
  assert.deepEqual(new Set(await Promise.all(all)), new Set(['AbortError']));
  // The six under way are cancelled by their ids; when their answers come, no waiting one is sent.
  assert.deepEqual(p.calls.filter((c) => c.cmd === 'lh_fetch_cancel').map((c) => c.args.cancel), sent().map((c) => c.args.cancel));
  for (const answer of answers) answer({ status: 200, headers: {}, body: '' });
  await tick();
  assert.equal(sent().length, 6);

  // A turn given back lets the next one go: eight fetches, the last two after the first answers.
  const q = page({ invoke: (cmd) => new Promise((res) => answers.push(res)) });
  answers.length = 0;
  const eight = Array.from({ length: 8 }, (_, i) => q.win.fetch(`/api/n?${i}`));
  await tick();
  assert.equal(q.calls.length, 6);
  answers[0]({ status: 200, headers: {}, body: '' });
  answers[1]({ status: 500, headers: {}, body: '' });
  await tick();
  assert.deepEqual(q.calls.map((c) => c.args.url.slice(-1)), ['0', '1', '2', '3', '4', '5', '6', '7']);
  for (const answer of answers.slice(2)) answer({ status: 200, headers: {}, body: '' });
  assert.deepEqual((await Promise.all(eight)).map((r) => r.status), [200, 500, 200, 200, 200, 200, 200, 200]);
});

test('fetch bridge: a header the browser or the service would refuse rejects the request with a TypeError, nothing is sent', async () => {
  // [headers, what the message names]
  const refused = [
    [{ 'bad name': 'x' }, /./],
    [{ 'X-Ok': '1', 'X-Bad': 'a\nb' }, /./],
    [{ 'X-Euro': '\u20ac' }, /./],
    [[['X-Pair']], /./],
    [{ get 'X-Throws'() { throw new Error('getter'); } }, /./],
    // The browser's fetch takes these; the service's exchange sends visible ASCII only.
    [{ 'X-H': 'f\u00fcnf' }, /header 'x-h' cannot be sent/],
    [{ 'X-Ctl': 'a\u0001b' }, /header 'x-ctl' cannot be sent/],
  ];
  for (const [headers, message] of refused) {
    const p = page();
    await assert.rejects(p.win.fetch('/api/h', { headers }), (e) => {
      assert.equal(e.name, 'TypeError');
      assert.match(e.message, message);
      return true;
    });
    assert.equal(p.calls.length, 0);
    assert.equal(p.fetched.length, 0);
  }
});

test('fetch bridge: replies become responses', async () => {
  const bytes = [0, 1, 127, 128, 254, 255, 0x41];
  let p = page({ invoke: reply(200, { 'content-type': 'application/octet-stream', 'x-a': 'b' }, bytes) });
  let r = await p.win.fetch('/api/bin');
  assert.equal(r.status, 200);
  assert.equal(r.headers.get('x-a'), 'b');
  assert.deepEqual([...new Uint8Array(await r.arrayBuffer())], bytes);

  p = page({ invoke: reply(404, { 'content-type': 'text/plain' }, []) });
  r = await p.win.fetch('/api/missing');
  assert.equal(r.status, 404);
  assert.equal(await r.text(), '');

  p = page({ invoke: reply(500, {}, Buffer.from('kaputt')) });
  r = await p.win.fetch('/api/err');
  assert.equal(r.status, 500);
  assert.equal(await r.text(), 'kaputt');

  // Statuses without a body still answer the page.
  for (const status of [204, 205, 304]) {
    p = page({ invoke: reply(status, { etag: '"1"' }, []) });
    r = await p.win.fetch('/api/nothing');
    assert.equal(r.status, status);
    assert.equal(r.headers.get('etag'), '"1"');
    assert.equal(await r.text(), '');
  }

  // A status a response cannot have, or a body that is not Base64, rejects.
  p = page({ invoke: () => Promise.resolve({ status: 101, headers: {}, body: '' }) });
  await assert.rejects(p.win.fetch('/api/x'));
  p = page({ invoke: () => Promise.resolve({ status: 200, headers: {}, body: '*not base64*' }) });
  await assert.rejects(p.win.fetch('/api/x'));

  // The command's error reaches the page as it is.
  const failure = new Error('https://members.test/api/x: Connection Failed: refused');
  p = page({ invoke: () => Promise.reject(failure) });
  await assert.rejects(p.win.fetch('/api/x'), (e) => e === failure);
  p = page({ invoke: () => Promise.reject('nicht erlaubt') });
  await assert.rejects(p.win.fetch('/api/x'), (e) => e === 'nicht erlaubt');
});

test('window.open: outside addresses go to the system browser', () => {
  const outside = [
    ['https://example.com/a?b', 'https://example.com/a?b'],
    ['http://example.com', 'http://example.com/'],
    ['//example.org/x', 'http://example.org/x'],
  ];
  for (const [u, url] of outside) {
    const p = page();
    assert.equal(p.win.open(u, '_blank'), null, u);
    assert.deepEqual(p.calls, [{ cmd: 'plugin:opener|open_external_url', args: { url } }], u);
    assert.equal(p.opened.length, 0);
  }
  for (const u of ['/zandor-lab/x.html', 'http://localhost:3000/', 'https://a.b.localhost/x', 'mailto:a@b.test',
    'javascript:void 0', 'http://[bad', undefined]) {
    const p = page();
    assert.equal(p.win.open(u, 'name', 'features'), 'window-object', String(u));
    assert.equal(p.calls.length, 0);
    assert.equal(p.opened.length, 1);
    assert.deepEqual(p.opened[0].args, [u, 'name', 'features']);
  }
  // A refusing or missing opener does not break the page.
  const p = page({ invoke: null });
  assert.equal(p.win.open('https://example.com'), null);
});

test('link clicks: outside links are opened once, others are left alone', () => {
  const click = (attrs) => {
    const p = page();
    const anchor = {
      getAttribute: (n) => attrs[n],
      hasAttribute: (n) => n in attrs,
    };
    const ev = {
      target: { closest: (sel) => (sel === 'a[href]' ? anchor : null) },
      prevented: 0,
      preventDefault() {
        this.prevented++;
      },
    };
    for (const l of p.listeners.filter((l) => l.type === 'click' && l.capture)) l.fn(ev);
    return { prevented: ev.prevented, calls: p.calls };
  };
  let r = click({ href: 'https://example.com/page' });
  assert.equal(r.prevented, 1);
  assert.deepEqual(r.calls, [{ cmd: 'plugin:opener|open_external_url', args: { url: 'https://example.com/page' } }]);
  for (const attrs of [{ href: 'https://example.com/f.zip', download: '' }, { href: '/zandor-lab/' },
    { href: 'http://localhost/' }, { href: 'http://x.localhost/' }, { href: 'mailto:a@b.test' }, { href: '#top' }]) {
    r = click(attrs);
    assert.equal(r.prevented, 0, attrs.href);
    assert.equal(r.calls.length, 0, attrs.href);
  }
});

test('text rules for the desktop edition', () => {
  const cases = [
    ['Version 1.0', 'Version 1.0.0'],
    ['Version 1.0.1 ist da', 'Version 1.0.0 ist da'],
    ['Version 1.0.5', 'Version 1.0.5'],
    ['Version 1.0.12', 'Version 1.0.12'],
    ['Version 2.3 \u00b7 Web', 'Version 2.3 \u00b7 Linux'],
    ['Version 1.0 \u00b7 Browser', 'Version 1.0.0 \u00b7 Linux'],
    ['Webversion: Alles gut', 'Alles gut'],
    ['Funktioniert in deinem Browser.', 'Funktioniert auf diesem PC.'],
    ['Bitte im Browser \u00f6ffnen', 'Bitte in der App \u00f6ffnen'],
    ['Im Browser: Video als H.264 (MP4). Die Mac-App schreibt auch ProRes.',
      'Im Browser: Video als H.264 (MP4).'],
    ['Fehler (Internet oder Browser blockiert die Anfrage)', 'Fehler (bitte Internet pr\u00fcfen)'],
    ['Bitte aktualisieren und Chrome oder Safari nutzen.', 'Bitte aktualisieren.'],
    ['Apps \u00b7 Windows \u00b7 macOS', 'Apps \u00b7 Linux'],
    ['Apps \u00b7 macOS \u00b7 Windows', 'Apps \u00b7 Linux'],
    ['  macOS \u00b7 2.4.1 ', '  Linux \u00b7 1.0.0 '],
    ['Web \u00b7 1.2', 'Linux \u00b7 1.0.0'],
    ['x Web \u00b7 1.2', 'x Web \u00b7 1.2'],
    ['Zur Browser-Version', 'Zur Linux-Version'],
    ['Hol dir die Mac-App!', ''],
    ['Erster Satz. Es gibt eine Mac-App f\u00fcr dich. Letzter Satz.', 'Erster Satz. Letzter Satz.'],
  ];
  const nodes = cases.map(([from]) => text(from));
  const body = element('body', [element('div', nodes.slice(0, 5)), ...nodes.slice(5)]);
  page({ body });
  cases.forEach(([from, to], i) => assert.equal(nodes[i].nodeValue, to, JSON.stringify(from)));
});

test('restyling: style element, added nodes, and the canvas-app flag', () => {
  const node = text('in diesem Browser');
  const p = page({ body: element('body', [node]) });
  assert.equal(node.nodeValue, 'auf diesem PC');
  assert.equal(p.appended.length, 1);
  const css = p.appended[0].textContent;
  assert.match(css, /^\.back,\.zv-back,\.zv-wa\{display:none!important\}/);
  assert.match(css, /\.zvl\.zv-unspin \.mark\{animation:zvhideB \.85s linear forwards\}/);
  assert.match(css, /@keyframes zvshowB\{0%,74\.9%\{opacity:0\}75%,100%\{opacity:1\}\}$/);

  // Added text nodes are fixed through their parent; added elements directly.
  const later = text('Zur Browser-Version');
  const parent = element('p', [later]);
  const added = text(' im Browser');
  const holder = element('span', [added]);
  p.observers[0].cb([{ addedNodes: [added, parent] }]);
  assert.equal(later.nodeValue, 'Zur Linux-Version');
  assert.equal(added.nodeValue, ' in der App');
  assert.ok(holder);

  // A page that wants no restyling keeps its texts, but outside links still leave.
  const kept = text('in diesem Browser');
  const q = page({ body: element('body', [kept]), before: (w) => (w.__zandorCanvasApp = 1) });
  assert.equal(kept.nodeValue, 'in diesem Browser');
  assert.equal(q.appended.length, 0);
  assert.equal(q.win.open('https://example.com'), null);

  // While the document is loading, the texts wait for DOMContentLoaded, but the style is
  // in place at once (the first paint already looks like the desktop), and stays one element.
  const waiting = text('in deinem Browser');
  const r = page({ readyState: 'loading', body: element('body', [waiting]) });
  assert.equal(waiting.nodeValue, 'in deinem Browser');
  assert.equal(r.appended.length, 1);
  assert.deepEqual([...r.rootClasses], ['zv-desktop']);
  r.listeners.find((l) => l.type === 'DOMContentLoaded').fn();
  assert.equal(waiting.nodeValue, 'auf diesem PC');
  assert.equal(r.appended.length, 1);
  assert.equal(r.appended[0].textContent, css);

  // A page that raises the flag while it is parsed loses the early style at once.
  const c = page({ readyState: 'loading' });
  assert.equal(c.appended.length, 1);
  c.win.__zandorCanvasApp = 1;
  assert.equal(c.appended.length, 0);
  assert.equal(c.rootClasses.size, 0);
  c.listeners.find((l) => l.type === 'DOMContentLoaded').fn();
  assert.equal(c.appended.length, 0);
  assert.equal(c.win.__zandorCanvasApp, 1);
});

test('restyling: without a root element yet, the style goes in when the root appears', () => {
  const p = page({ readyState: 'loading', before: (w) => (w.document.documentElement = null) });
  assert.equal(p.appended.length, 0);
  const root = { classList: { add() {}, remove() {} } };
  p.win.document.documentElement = root;
  assert.equal(p.observers[0].target, p.win.document);
  p.observers[0].cb([]);
  assert.equal(p.appended.length, 1);
  assert.equal(p.observers[0].target, null);
});

test('restyling: the version chip and the logo flip\'s click', () => {
  const chip = (t) => ({ textContent: t });
  const chips = [chip('Webversion 1.0'), chip('Version 1.0.0'), chip('Neu: Webversion')];
  page({ chips });
  assert.deepEqual(chips.map((c) => c.textContent), ['Linux \u00b7 1.0.0', 'Version 1.0.0', 'Linux \u00b7 1.0.0']);

  // A click inside the flip opens the maker's home page and goes no further; other clicks pass.
  const p = page();
  const click = (inFlip) => {
    const ev = {
      target: { closest: (sel) => (sel === '.zvl' && inFlip ? {} : null) },
      prevented: 0,
      stopped: 0,
      preventDefault() { this.prevented++; },
      stopPropagation() { this.stopped++; },
    };
    for (const l of p.listeners.filter((l) => l.type === 'click' && l.capture)) l.fn(ev);
    return ev;
  };
  let ev = click(true);
  assert.equal(ev.prevented, 1);
  assert.equal(ev.stopped, 1);
  assert.deepEqual(p.calls, [{ cmd: 'plugin:opener|open_external_url', args: { url: 'https://home.test' } }]);
  ev = click(false);
  assert.equal(ev.prevented + ev.stopped, 0);
  assert.equal(p.calls.length, 1);
});

test('the script keeps to the older style', () => {
  const code = SOURCE.replace(/'(?:[^'\\]|\\.)*'/g, "''").replace(/\/\/.*$/gm, '');
  assert.doesNotMatch(code, /=>|\b(let|const|class)\b|`/);
  assert.match(SOURCE, /^\(function \(\) \{\n  if \(window\.__zandorWin\) return;\n  window\.__zandorWin = 1;/);
});
