import test from 'node:test';
import assert from 'node:assert/strict';
import { LIN } from '../../src/colour/helpers.js';
import { fresh } from '../bundle.js';

const calls = [];
const ST = { items: [] };
const E = {
  ...fresh(['engine/stats.js'], {}, {
    'engine/state.js': { ST },
    // Stand-in for the picture helper: records the call and hands back a canvas with fixed pixels.
    'engine/picture.js': { scaled: (src, max) => { calls.push([src, max]); return src.small; } },
  }),
  LIN,
};

const EXP_MIN = Math.pow(2, -2.5), EXP_MAX = Math.pow(2, 2.5);
const near = (a, b, eps, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg || ''} ${a} vs ${b}`);

// A w x h RGBA picture; px(i) gives [r, g, b] bytes of pixel i.
function picture(w, h, px) {
  const d = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) { d.set(px(i), i * 4); d[i * 4 + 3] = 255; }
  return d;
}
const item = (st) => ({ id: 'x', st: { m: [0.2, 0.2, 0.2], key: 0.18, sd: 1, kelvin: 6500, ...st } });

test('measuring flat pictures: grey, black, coloured', () => {
  const grey = E.measureRGBA(picture(8, 4, () => [128, 128, 128]), 8, 4);
  const L = E.LIN[128];
  assert.deepEqual([...grey.m], [L, L, L]);
  near(grey.key, 0.2126 * L + 0.7152 * L + 0.0722 * L + 0.001, 1e-12, 'key of a flat picture');
  assert.equal(grey.sd, 0.01, 'flat picture: variance floored');
  assert.equal(grey.kelvin, 6500);

  const black = E.measureRGBA(picture(3, 3, () => [0, 0, 0]), 3, 3);
  assert.deepEqual([...black.m], [0, 0, 0]);
  near(black.key, 0.001, 1e-15);
  assert.equal(black.sd, 0.01);
  assert.equal(black.kelvin, 6500);

  // Alpha is ignored.
  const seeThrough = picture(2, 2, () => [200, 90, 40]).map((v, i) => (i % 4 === 3 ? 0 : v));
  const warm = E.measureRGBA(seeThrough, 2, 2);
  assert.deepEqual([...warm.m], [E.LIN[200], E.LIN[90], E.LIN[40]]);
  assert.ok(warm.kelvin < 6500 && warm.kelvin % 50 === 0 && warm.kelvin >= 2000);
});

test('log-luminance spread of a two-tone picture', () => {
  const st = E.measureRGBA(picture(4, 4, (i) => (i % 2 ? [255, 255, 255] : [0, 0, 0])), 4, 4);
  const lo = Math.log2(0.001), hi = Math.log2(1.001);
  near(st.sd, (hi - lo) / 2, 1e-9);
  near(st.key, Math.pow(2, (lo + hi) / 2), 1e-12);
  near(st.m[0], 0.5, 1e-12);
});

test('kelvin estimate', () => {
  for (const [m, k] of [[[0.1, 0.1, 0.2], 10550], [[0.2, 0.1, 0.1], 4000], [[0.3, 0.3, 0.3], 6500], [[0.5, 0.4, 0.001], 2000], [[0, 0, 0.9], 12000]]) {
    assert.equal(E.kelvinOf(m), k, JSON.stringify(m));
  }
});

test('bad pictures get a clear error', () => {
  assert.throws(() => E.measureRGBA(new Uint8ClampedArray(0), 0, 0), { name: 'RangeError', message: /ohne Pixel/ });
  assert.throws(() => E.measureRGBA(new Uint8ClampedArray(8), 2, 2), { name: 'RangeError', message: /zu wenige/ });
});

test('batch gains: exposure', () => {
  for (const [key, gain] of [[0.18, 1], [0.02, 3]]) {
    const x = item({ key });
    E.finishBatch([x]);
    near(x.st.expGain, gain, 1e-12, `key ${key}`);
  }
  // Two items: both are drawn to the geometric mean of their keys and 18 % grey.
  const a = item({ key: 0.04 }), b = item({ key: 0.36 });
  E.finishBatch([a, b]);
  const target = Math.sqrt(Math.sqrt(0.04 * 0.36) * 0.18);
  near(a.st.expGain, target / 0.04, 1e-12);
  near(b.st.expGain, target / 0.36, 1e-12);
});

test('batch gains: contrast target from the (upper) median deviation', () => {
  const two = [item({ sd: 1 }), item({ sd: 3 })];
  E.finishBatch(two);
  const tsd = (3 + 1.9) / 2;
  near(two[0].st.conF, 1.35, 0, 'clamped');
  near(two[1].st.conF, tsd / 3, 1e-12);
  const three = [item({ sd: 2.5 }), item({ sd: 0.8 }), item({ sd: 2 })];
  E.finishBatch(three);
  near(three[0].st.conF, ((2 + 1.9) / 2) / 2.5, 1e-12);
  const flat = [item({ sd: 0.01 }), item({ sd: 6 }), item({ sd: 7 })];
  E.finishBatch(flat);
  assert.equal(flat[0].st.conF, 1.35, 'a flat picture always gets the most contrast');
});

test('batch gains: white balance', () => {
  const neutral = item({ m: [0.3, 0.3, 0.3] });
  E.finishBatch([neutral]);
  assert.deepEqual([...neutral.st.wb], [1, 1, 1]);
  const warm = item({ m: [0.3, 0.2, 0.1] });
  E.finishBatch([warm]);
  const wb = warm.st.wb;
  assert.ok(wb[0] < 1 && wb[2] > 1);
  near(0.2126 * wb[0] + 0.7152 * wb[1] + 0.0722 * wb[2], 1, 1e-12, 'gains keep luminance');
  const green = item({ m: [0.0, 0.5, 0.0] });
  E.finishBatch([green]);
  assert.deepEqual([...green.st.wb].map((x) => +x.toFixed(6)), [2, 0.5, 2], 'clamped to .5 … 2');
});

test('an all-black item gets neutral finite gains', () => {
  const black = { id: 'b', st: E.measureRGBA(picture(2, 2, () => [0, 0, 0]), 2, 2) };
  const normal = item({ key: 0.2, sd: 1.5 });
  E.finishBatch([black, normal]);
  assert.deepEqual([...black.st.wb], [1, 1, 1]);
  assert.equal(black.st.expGain, EXP_MAX);
  assert.equal(black.st.conF, 1.35);
  for (const x of [black, normal]) for (const v of [x.st.expGain, x.st.conF, ...x.st.wb]) assert.ok(Number.isFinite(v));
  const alone = { id: 'b', st: E.measureRGBA(picture(1, 1, () => [0, 0, 0]), 1, 1) };
  E.finishBatch([alone]);
  assert.deepEqual([...alone.st.wb], [1, 1, 1]);
  assert.equal(alone.st.expGain, EXP_MAX);
});

test('gains stay within their clamps for any batch', () => {
  let seed = 99;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  for (let round = 0; round < 200; round++) {
    const n = 1 + Math.floor(rnd() * 6);
    const items = Array.from({ length: n }, () => {
      const bytes = [0, 0, 0].map(() => (rnd() < 0.2 ? 0 : Math.floor(rnd() * 256)));
      const spread = rnd() < 0.5;
      return { st: E.measureRGBA(picture(3, 3, (i) => (spread && i % 2 ? [255, 255, 255] : bytes)), 3, 3) };
    });
    E.finishBatch(items);
    for (const { st } of items) {
      assert.ok(st.expGain >= EXP_MIN && st.expGain <= EXP_MAX, `expGain ${st.expGain}`);
      assert.ok(st.conF >= 0.75 && st.conF <= 1.35, `conF ${st.conF}`);
      for (const w of st.wb) assert.ok(w >= 0.5 && w <= 2, `wb ${st.wb}`);
    }
  }
});

test('empty batch: nothing happens', () => {
  assert.doesNotThrow(() => E.finishBatch([]));
  ST.items = [];
  assert.doesNotThrow(() => E.finishStats());
});

test('canvas wrappers: stats reads a 64-pixel copy, finishStats completes ST.items', () => {
  const data = picture(2, 1, (i) => (i ? [255, 0, 0] : [0, 0, 255]));
  const small = {
    width: 2, height: 1,
    getContext: () => ({ getImageData: (x, y, w, h) => ({ width: w, height: h, data: data.slice(0, w * h * 4) }) }),
  };
  const source = { small };
  calls.length = 0;
  const st = E.stats(source);
  assert.deepEqual(calls, [[source, 64]]);
  assert.deepEqual([...st.m], [0.5, 0, 0.5]);
  ST.items = [{ id: 'd0', st }, { id: 'd1', st: E.stats(source) }];
  E.finishStats();
  for (const x of ST.items) {
    assert.equal(typeof x.st.expGain, 'number');
    assert.equal(x.st.wb.length, 3);
    assert.equal(typeof x.st.conF, 'number');
  }
});
