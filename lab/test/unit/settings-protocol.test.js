// The interface's ends of the engine protocol (send, ZL) and the toast, against a small
// stand-in for the page's document.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';
import { fakeClock } from '../fake-clock.js';

const KEY = 'zandorlab.v1';

// Just enough of the DOM: elements with attributes, classes, style and children.
class El {
  constructor(tag, attrs = {}) {
    this.tagName = tag.toUpperCase();
    this.attrs = { ...attrs };
    this.children = [];
    this.style = {};
    this.textContent = '';
    this.src = '';
    const classes = new Set((attrs.class || '').split(' ').filter(Boolean));
    this.classList = {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      contains: (c) => classes.has(c),
      toggle: (c, on) => (on ? classes.add(c) : classes.delete(c)),
    };
  }
  appendChild(c) { this.children.push(c); return c; }
  getAttribute(n) { return Object.hasOwn(this.attrs, n) ? this.attrs[n] : null; }
  all() { return this.children.flatMap((c) => [c, ...c.all()]); }
  // Supports the selectors the interface uses: [attr], .class, tag.class, ".a tag".
  matches(sel) {
    const m = /^\[([\w-]+)\]$/.exec(sel);
    if (m) return this.getAttribute(m[1]) !== null;
    const [tag, cls] = sel.includes('.') ? sel.split('.') : [sel, null];
    return (!tag || this.tagName === tag.toUpperCase()) && (!cls || this.classList.contains(cls));
  }
  querySelectorAll(sel) {
    const parts = sel.split(' ');
    let found = [this];
    for (const p of parts) found = found.flatMap((e) => e.all().filter((x) => x.matches(p)));
    return found;
  }
  querySelector(sel) { return this.querySelectorAll(sel)[0] || null; }
}

function fakePage() {
  const body = new El('body');
  const main = body.appendChild(new El('main', { id: 'main' }));
  const bigImg = body.appendChild(new El('img', { id: 'bigImg' }));
  const byId = { main, bigImg };
  const document = {
    body,
    createElement: (tag) => new El(tag),
    getElementById: (id) => byId[id] || body.all().find((e) => e.getAttribute('id') === id) || null,
  };
  return { document, body, main, bigImg };
}

function compareArea(main) {
  const cmp = main.appendChild(new El('div', { id: 'cmp', class: 'cmp' }));
  const before = cmp.appendChild(new El('img', { class: 'b' }));
  const a = cmp.appendChild(new El('div', { class: 'a' }));
  const after = a.appendChild(new El('img'));
  return { before, after };
}

function tile(main, id) {
  const t = main.appendChild(new El('div', { class: 'tile', 'data-sel': id }));
  return t.appendChild(new El('div', { class: 'ph' }));
}

// Loads the interface's protocol with recording stand-ins for the view functions.
function loadUi({ stored, WEB, clock, URL, Image } = {}) {
  const page = fakePage();
  const calls = [];
  const store = new Map(stored === undefined ? [] : [[KEY, stored]]);
  const globals = {
    document: page.document,
    localStorage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, v) },
    setTimeout: clock ? clock.setTimeout : (...a) => setTimeout(...a),
    clearTimeout: clock ? clock.clearTimeout : (t) => clearTimeout(t),
  };
  if (WEB) globals.WEB = WEB;
  if (URL) globals.URL = URL;
  if (Image) globals.Image = Image;
  // Recording stand-ins for the view functions ZL calls.
  const api = fresh(['ui/toast.js', 'ui/settings.js', 'ui/protocol.js', 'ui/state.js'], globals, {
    'ui/interaction/render.js': { render: () => calls.push('render') },
    'ui/interaction/requests.js': {
      schedule: () => calls.push('schedule'),
      setProgress: (p, label) => calls.push(['setProgress', p, label]),
      resume: () => calls.push('resume'),
    },
  });
  const state = () => Object.fromEntries(['VIEW', 'ITEMS', 'SEL', 'BUSY', 'HSL_SEL', 'CMP_X', 'exBackup', 'bigId'].map((k) => [k, api[k]]));
  // Reads through to the copy, so page state is live.
  return Object.assign(Object.create(api), { state, calls, store, ...page });
}

const DEMO = [
  { id: 'd0', name: 'a.arw', kind: 'photo', kelvin: 5600, before: 'data:b0' },
  { id: 'd1', name: 'b.arw', kind: 'photo', kelvin: 3200, before: 'data:b1' },
];

test('page state starts empty', () => {
  const ui = loadUi();
  assert.deepEqual(JSON.parse(JSON.stringify(ui.state())), { VIEW: 'main', ITEMS: [], SEL: null, BUSY: false, HSL_SEL: 'red', CMP_X: 50, exBackup: null, bigId: null });
});

test('send reaches WEB.handle with the payload, an empty record when omitted, and nothing without an engine', () => {
  const got = [];
  const ui = loadUi({ WEB: { fixEx() {}, handle: (cmd, data) => got.push([cmd, data]) } });
  ui.send('ready');
  ui.send('pick', { material: 'photo' });
  assert.equal(got.length, 2);
  assert.equal(got[0][0], 'ready');
  assert.deepEqual(JSON.parse(JSON.stringify(got[0][1])), {});
  assert.deepEqual(got[1], ['pick', { material: 'photo' }]);
  assert.doesNotThrow(() => loadUi().send('ready'));
});

test('ZL.onItems replaces the items, selects the first and rebuilds', () => {
  const ui = loadUi();
  ui.ZL.onItems(DEMO);
  const s = ui.state();
  assert.deepEqual(s.ITEMS.map((x) => [x.id, x.after, x.before]), [['d0', null, 'data:b0'], ['d1', null, 'data:b1']]);
  assert.notEqual(s.ITEMS[0], DEMO[0]);
  assert.equal(s.SEL, 'd0');
  assert.deepEqual(ui.calls, ['render', 'schedule']);
  ui.ZL.onItems([]);
  assert.equal(ui.state().SEL, null);
  assert.equal(ui.state().ITEMS.length, 0);
});

// Image stand-in whose decode() waits until the test lets the picture at a URL finish.
function slowImages() {
  const waiting = new Map();
  class Image {
    decode() {
      return new Promise((res) => waiting.set(this.src, res));
    }
  }
  const finish = async (url) => {
    waiting.get(url)();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { Image, finish };
}

test('ZL.onAfter stores previews and puts them into tiles and the compare area without a rebuild', async (t) => {
  await t.test('main view', async () => {
    const ui = loadUi();
    ui.ZL.onItems(DEMO);
    ui.calls.length = 0;
    const ph0 = tile(ui.main, 'd0');
    const ph1 = tile(ui.main, 'd1');
    const cmp = compareArea(ui.main);
    await ui.ZL.onAfter({ d0: 'data:a0' });
    assert.equal(ui.state().ITEMS[0].after, 'data:a0');
    assert.equal(ph0.style.backgroundImage, 'url("data:a0")');
    assert.equal(ph1.style.backgroundImage, undefined);
    assert.equal(cmp.after.src, 'data:a0');
    assert.deepEqual(ui.calls, []);
    // Once the large picture is there, the small preview no longer replaces it.
    ui.state().ITEMS[0].afterBig = 'data:A0';
    cmp.after.src = 'data:A0';
    await ui.ZL.onAfter({ d0: 'data:a0-2', d1: 'data:a1' });
    assert.equal(cmp.after.src, 'data:A0');
    assert.equal(ph1.style.backgroundImage, 'url("data:a1")');
  });
  await t.test('export view: stored only', async () => {
    const ui = loadUi();
    ui.ZL.onItems(DEMO);
    ui.setView('export');
    const ph0 = tile(ui.main, 'd0');
    await ui.ZL.onAfter({ d0: 'data:a0' });
    assert.equal(ui.state().ITEMS[0].after, 'data:a0');
    assert.equal(ph0.style.backgroundImage, undefined);
  });
  // A tile shown empty between two previews flashes on every change.
  await t.test('each tile keeps its picture until the new one is decoded; a late older one is dropped', async () => {
    const revoked = [];
    const { Image, finish } = slowImages();
    const ui = loadUi({ Image, URL: { revokeObjectURL: (u) => revoked.push(u) } });
    ui.ZL.onItems(DEMO);
    const ph0 = tile(ui.main, 'd0');
    const first = ui.ZL.onAfter({ d0: 'blob:a0' });
    await finish('blob:a0');
    await first;
    assert.equal(ph0.style.backgroundImage, 'url("blob:a0")');
    ui.ZL.onAfter({ d0: 'blob:a0-2' });
    ui.ZL.onAfter({ d0: 'blob:a0-3' });
    assert.equal(ph0.style.backgroundImage, 'url("blob:a0")', 'the old picture while the new one decodes');
    assert.equal(ui.state().ITEMS[0].after, 'blob:a0');
    assert.deepEqual(revoked, []);
    await finish('blob:a0-3');
    assert.equal(ph0.style.backgroundImage, 'url("blob:a0-3")');
    assert.deepEqual(revoked, ['blob:a0']);
    // The older one, finished last, neither replaces the newer one nor stays behind.
    await finish('blob:a0-2');
    assert.equal(ph0.style.backgroundImage, 'url("blob:a0-3")');
    assert.deepEqual(revoked, ['blob:a0', 'blob:a0-2']);
    // A new batch that uses the id again does not get the old batch's late preview.
    const late = ui.ZL.onAfter({ d0: 'blob:old' });
    ui.ZL.onItems(DEMO);
    await finish('blob:old');
    await late;
    assert.equal(ui.state().ITEMS[0].after, null);
    assert.ok(revoked.includes('blob:old'));
  });
});

test('ZL.onBig stores both pictures and shows them in the large view and the compare area', () => {
  const ui = loadUi();
  ui.ZL.onItems(DEMO);
  const cmp = compareArea(ui.main);
  ui.setBigId('d1');
  ui.ZL.onBig('d1', 'data:A1', 'data:B1');
  assert.equal(ui.bigImg.src, 'data:A1');
  assert.equal(cmp.after.src, '');
  assert.deepEqual([ui.state().ITEMS[1].afterBig, ui.state().ITEMS[1].beforeBig], ['data:A1', 'data:B1']);
  ui.ZL.onBig('d0', 'data:A0', 'data:B0');
  assert.equal(ui.bigImg.src, 'data:A1');
  assert.deepEqual([cmp.before.src, cmp.after.src], ['data:B0', 'data:A0']);
  // B held (the after picture put aside): the fresh before shows now, the fresh after on release.
  ui.setBigAfter('data:A1');
  ui.ZL.onBig('d1', 'data:A2', 'data:B2');
  assert.equal(ui.bigImg.src, 'data:B2');
  assert.equal(ui.bigAfter, 'data:A2');
});

test('pictures handed over as object URLs are released when replaced, when their item leaves and when nobody takes them', async () => {
  const revoked = [];
  const ui = loadUi({ URL: { revokeObjectURL: (u) => revoked.push(u) } });
  const released = () => revoked.splice(0);
  ui.ZL.onItems(DEMO);
  await ui.ZL.onAfter({ d0: 'blob:a0', d1: 'blob:a1', gone: 'blob:g' });
  assert.deepEqual(released(), ['blob:g'], 'a preview for an item no longer on the page');
  await ui.ZL.onAfter({ d0: 'blob:a0-2' });
  assert.deepEqual(released(), ['blob:a0']);
  ui.ZL.onBig('d1', 'blob:A1', 'blob:B1');
  ui.ZL.onBig('d1', 'blob:A1-2', 'blob:B1-2');
  assert.deepEqual(released(), ['blob:A1', 'blob:B1']);
  ui.ZL.onBig('nope', 'blob:An', 'blob:Bn');
  assert.deepEqual(released(), ['blob:An', 'blob:Bn']);
  // A new batch: every picture of the old one goes; data URLs need nothing.
  ui.ZL.onItems([{ ...DEMO[0], id: 'f0' }]);
  assert.deepEqual(released().sort(), ['blob:A1-2', 'blob:B1-2', 'blob:a0-2', 'blob:a1']);
  await ui.ZL.onAfter({ f0: 'blob:f' });
  ui.setItems([]);
  assert.deepEqual(released(), ['blob:f']);
});

test('ZL.onOverlay stores the overlay name and switch, saves and rebuilds', () => {
  const ui = loadUi();
  assert.equal(ui.engineSettings().overlay, false);
  ui.ZL.onOverlay('logo.png');
  assert.deepEqual(JSON.parse(JSON.stringify(ui.S.overlay)), { on: true, name: 'logo.png' });
  assert.equal(ui.engineSettings().overlay, true, 'the engine holds the picture now');
  assert.deepEqual(JSON.parse(ui.store.get(KEY)).overlay, { on: true, name: 'logo.png' });
  assert.deepEqual(ui.calls, ['render', 'schedule']);
  ui.ZL.onOverlay('');
  assert.equal(ui.S.overlay.on, false);
  assert.equal(ui.engineSettings().overlay, false);
});

test('ZL export callbacks: progress, done (also after a cancelled folder choice) and error end BUSY', () => {
  const ui = loadUi();
  ui.ZL.onProgress(0.25, 'Foto 1 von 4');
  assert.deepEqual(ui.calls, [['setProgress', 0.25, 'Foto 1 von 4']]);
  for (const end of [() => ui.ZL.onDone('Fertig'), () => ui.ZL.onDone(''), () => ui.ZL.onError('kaputt')]) {
    ui.setBusy(true);
    ui.calls.length = 0;
    end();
    assert.equal(ui.state().BUSY, false);
    assert.deepEqual(ui.calls, ['render']);
  }
});

test('ZL.dragging sets the body class; ZL.material answers the material', () => {
  const ui = loadUi({ stored: '{"material":"video"}' });
  ui.ZL.dragging(true);
  assert.ok(ui.body.classList.contains('dragging'));
  ui.ZL.dragging(false);
  assert.ok(!ui.body.classList.contains('dragging'));
  assert.equal(ui.ZL.material(), 'video');
  ui.S.material = 'photo';
  assert.equal(ui.ZL.material(), 'photo');
});

test('toast: one box, hidden 4.2 s after the last message, lasting with stay, hidden by an empty message', () => {
  const clock = fakeClock();
  const ui = loadUi({ clock });
  ui.toast('Eins');
  const box = ui.body.children.at(-1);
  assert.equal(box.textContent, 'Eins');
  assert.equal(box.style.opacity, '1');
  assert.match(box.style.cssText, /z-index:50/);
  clock.tick(4000);
  ui.toast('Zwei');
  clock.tick(4000);
  assert.equal(box.style.opacity, '1', 'the first message\'s timer still ran');
  clock.tick(200);
  assert.equal(box.style.opacity, '0');

  ui.toast('Kein WebGL2', true);
  clock.tick(60000);
  assert.equal(box.style.opacity, '1');
  ui.toast('Weiter');
  clock.tick(4200);
  assert.equal(box.style.opacity, '0');

  ui.toast('Drei', true);
  ui.toast('');
  assert.equal(box.style.opacity, '0');
  assert.equal(ui.body.children.filter((c) => c === box).length, 1);
  assert.equal(ui.body.children.length, 3); // main, bigImg, the one box
});
