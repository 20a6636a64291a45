// The demo pictures in Chromium: the same pixels on every call, and loaded like a batch.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openLab } from './harness.js';
import { injectModules } from '../fixtures/inject.js';

// Stand-ins for the engine state, the measurement and the interface's callbacks.
const PRELUDE = `
const ST = { items: [], demo: false, bigCache: { id: 'old' } };
const calls = [];
let material = 'photo';
const ZL = { material: () => material, onItems: (s) => calls.push(['onItems', s]) };
function stats(c) { calls.push(['stats', c.width, c.height]); return { kelvin: 5600 }; }
function finishStats() { calls.push(['finishStats', ST.items.length]); }
const __standIns = { 'engine/state.js': { ST }, 'engine/stats.js': { stats, finishStats } };
function setMaterial(m) { material = m; }
// FNV-1a over the canvas's pixels.
function pixelHash(c) {
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let h = 0x811c9dc5;
  for (let i = 0; i < d.length; i++) h = Math.imul(h ^ d[i], 16777619);
  return (h >>> 0).toString(16);
}
window.T = { calls, setMaterial, pixelHash };
`;

let lab;
test.before(async () => {
  lab = await openLab({ path: '/__blank' });
  await injectModules(lab.page, ['engine/state.js', 'media/files.js', 'media/decode-pool.js', 'media/loader.js', 'media/demo.js'], PRELUDE,
    { 'engine/state.js': ['ST'], 'engine/stats.js': ['stats', 'finishStats'] });
});
test.after(() => lab && lab.close());

test('two paintings of every scene are pixel-identical, and the scenes differ', async () => {
  const r = await lab.page.evaluate(() => {
    const { demoCanvas, DEMO_SCENES } = window.__lab;
    const { pixelHash } = window.T;
    return DEMO_SCENES.map((s) => {
      const a = demoCanvas(s), b = demoCanvas(s);
      const d = a.getContext('2d').getImageData(0, 0, 960, 540).data;
      const grey = new Set();
      for (let i = 0; i < d.length; i += 4 * 997) grey.add(d[i] + ',' + d[i + 1] + ',' + d[i + 2]);
      return { size: [a.width, a.height], a: pixelHash(a), b: pixelHash(b), colours: grey.size };
    });
  });
  for (const s of r) {
    assert.deepEqual(s.size, [960, 540]);
    assert.equal(s.a, s.b);
    assert.ok(s.colours > 50, `a painted picture, not a flat fill (${s.colours} colours sampled)`);
  }
  assert.equal(new Set(r.map((s) => s.a)).size, 5);
});

test('loadDemo: names for the material, 480 x 270 thumbnails, 320 x 180 before images', async () => {
  for (const [mat, suffix] of [['video', '.mov'], ['photo', '.arw']]) {
    const r = await lab.page.evaluate(async (m) => {
      const L = { ...window.T, ST: window.__lab.ST, loadDemo: window.__lab.loadDemo };
      L.setMaterial(m);
      L.calls.length = 0;
      const before = L.ST.items.map((x) => L.pixelHash(x.full));
      L.loadDemo();
      const summaries = L.calls.find((c) => c[0] === 'onItems')[1];
      const sizes = await Promise.all(summaries.map((s) => new Promise((res) => {
        const img = new Image();
        img.onload = () => res([img.naturalWidth, img.naturalHeight]);
        img.onerror = () => res(null);
        img.src = s.before;
      })));
      return {
        demo: L.ST.demo,
        bigCache: L.ST.bigCache,
        items: L.ST.items.map((x) => ({ id: x.id, name: x.name, kind: x.kind, full: [x.full.width, x.full.height], thumb: [x.thumb.width, x.thumb.height], info: x.info })),
        hashes: L.ST.items.map((x) => L.pixelHash(x.full)),
        before,
        order: L.calls.map((c) => c[0]),
        measured: L.calls.filter((c) => c[0] === 'stats').map((c) => c.slice(1)),
        summaries: summaries.map((s) => [s.id, s.name, s.kind, s.kelvin, s.before.slice(0, 5)]),
        sizes,
      };
    }, mat);
    assert.equal(r.demo, true);
    assert.equal(r.bigCache, null);
    const names = ['Hochzeit_01', 'Club_02', 'Gala_03', 'Strand_04', 'Club_05'];
    assert.deepEqual(r.items, names.map((n, i) => ({ id: 'd' + i, name: n + suffix, kind: mat, full: [960, 540], thumb: [480, 270], info: { w: 960, h: 540 } })));
    assert.deepEqual(r.measured, Array(5).fill([960, 540]), 'measured on the full canvas');
    assert.deepEqual(r.order, ['stats', 'stats', 'stats', 'stats', 'stats', 'finishStats', 'onItems']);
    assert.deepEqual(r.summaries, names.map((n, i) => ['d' + i, n + suffix, mat, 5600, 'blob:']));
    assert.deepEqual(r.sizes, Array(5).fill([320, 180]));
    // A second call repaints the same pictures.
    if (r.before.length) assert.deepEqual(r.hashes, r.before);
  }
});
