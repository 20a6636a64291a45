// The zoom indicator: level snapping, and when it shows what, against a stand-in window.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';
import { fakeClock } from '../fake-clock.js';
import { snapZoom, zoomWord } from '../../src/zoomhud/zoomhud.js';

test('a ratio snaps to the nearest level; ties keep 100, else the lower level', () => {
  const cases = [
    [100, 100], [99.4, 100], [95, 100], [105, 100], [110, 110], [112.5, 110], [120, 115],
    [87.5, 85], [65, 63], [29, 25], [41.5, 33], [10, 25], [0, 25], [333, 300], [1000, 500],
    [66.7, 67], [80.1, 80],
  ];
  for (const [r, level] of cases) assert.equal(snapZoom(r), level, `ratio ${r}`);
});

test('the word names the direction', () => {
  assert.deepEqual([zoomWord(100), zoomWord(90), zoomWord(110)], ['Standard', 'kleiner', 'größer']);
});

// A window and document just large enough for the indicator.
function fakeWindow({ fine = true, innerWidth = 1440, outerWidth = innerWidth, rootZoom = '1', clock } = {}) {
  const nodes = [];
  const make = (tag) => {
    const classes = new Set();
    const el = {
      tag, children: [], style: {}, attrs: {}, textContent: '', id: '',
      classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c), contains: (c) => classes.has(c) },
      setAttribute: (k, v) => { el.attrs[k] = v; },
      append: (...c) => el.children.push(...c),
      appendChild: (c) => { el.children.push(c); nodes.push(c); return c; },
    };
    Object.defineProperty(el, 'className', { set: (v) => v.split(' ').forEach((c) => classes.add(c)), get: () => [...classes].join(' ') });
    return el;
  };
  const listeners = [];
  const win = {
    innerWidth, outerWidth,
    matchMedia: (q) => ({ matches: q === '(pointer:fine)' ? fine : false }),
    addEventListener: (type, fn) => listeners.push([type, fn]),
    resize(outer) { win.outerWidth = outer; for (const [t, fn] of listeners) if (t === 'resize') fn(); },
  };
  const document = {
    head: make('head'), body: make('body'), documentElement: {},
    createElement: make,
    querySelector: (sel) => nodes.find((n) => sel === '.zv-zoomhud' && n.classList.contains('zv-zoomhud')) || null,
  };
  const globals = {
    window: win, document,
    getComputedStyle: () => ({ zoom: rootZoom }),
    setTimeout: clock ? clock.setTimeout : (...a) => setTimeout(...a),
    clearTimeout: clock ? clock.clearTimeout : (t) => clearTimeout(t),
  };
  // Each run is a fresh copy of the module; only the window and document are shared.
  const run = () => fresh(['zoomhud/zoomhud.js'], globals).zoomHud();
  const hud = () => nodes.filter((n) => n.classList.contains('zv-zoomhud'));
  return { win, document, run, hud, listeners };
}

test('the indicator runs only with a fine pointer in a window wider than 900 px, once per page', () => {
  for (const opts of [{ fine: false }, { innerWidth: 900 }, { innerWidth: 640 }]) {
    const w = fakeWindow(opts);
    w.run();
    assert.equal(w.hud().length, 0, JSON.stringify(opts));
    assert.equal(w.listeners.length, 0);
  }
  const w = fakeWindow({ innerWidth: 901 });
  w.run();
  w.run();
  assert.equal(w.hud().length, 1);
  assert.equal(w.listeners.length, 1);
  const el = w.hud()[0];
  assert.equal(el.id, 'zv-zoomhud');
  assert.equal(el.attrs['aria-live'], 'polite');
  assert.deepEqual(el.children.map((c) => c.tag), ['i', 'span', 'small']);
  assert.equal(w.document.head.children.length, 1);
});

test('a root zoom is undone on the indicator', () => {
  const w = fakeWindow({ rootZoom: '1.25' });
  w.run();
  assert.equal(w.hud()[0].style.zoom, '0.8');
  const plain = fakeWindow();
  plain.run();
  assert.equal(plain.hud()[0].style.zoom, undefined);
});

test('a change of level shows it for 1.8 s after the last change; the same level shows nothing', () => {
  const clock = fakeClock();
  const w = fakeWindow({ innerWidth: 1000, clock });
  w.run();
  const el = w.hud()[0];
  const [, num, word] = el.children;
  w.win.resize(1000);
  w.win.resize(950); // 95 % snaps to 100, like the start
  assert.ok(!el.classList.contains('on'));
  w.win.resize(1100);
  assert.ok(el.classList.contains('on'));
  assert.deepEqual([num.textContent, word.textContent], ['110 %', 'größer']);
  clock.tick(1000);
  w.win.resize(900);
  assert.deepEqual([num.textContent, word.textContent], ['90 %', 'kleiner']);
  clock.tick(1799);
  assert.ok(el.classList.contains('on'));
  clock.tick(1);
  assert.ok(!el.classList.contains('on'));
  w.win.resize(1000);
  assert.deepEqual([num.textContent, word.textContent], ['100 %', 'Standard']);
  assert.ok(el.classList.contains('on'));
});
