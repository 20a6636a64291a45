import test from 'node:test';
import assert from 'node:assert/strict';
import * as H from '../../src/colour/helpers.js';

const close = (a, b, eps, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg || ''} ${a} vs ${b}`);

test('clamp, smooth and scurve', () => {
  for (const [args, want] of [[[-0.5], 0], [[1.5], 1], [[0.3], 0.3], [[5, 2000, 12000], 2000], [[15000, 2000, 12000], 12000], [[0.5, 0.5, 2], 0.5]]) {
    assert.equal(H.clamp(...args), want, `clamp(${args})`);
  }
  assert.equal(H.smooth(0.2, 0.4, 0.1), 0);
  assert.equal(H.smooth(0.2, 0.4, 0.5), 1);
  close(H.smooth(0, 1, 0.25), 0.15625, 1e-15);
  for (const c of [0.3, 0.55, 1, 1.7, 4]) assert.equal(H.scurve(0.5, c), 0.5, `scurve(.5, ${c})`);
  for (const v of [0, 0.1, 0.37, 0.5, 0.8, 1]) close(H.scurve(v, 1), v, 1e-15, `scurve(${v}, 1)`);
  assert.equal(H.scurve(0, 1.7), 0);
  assert.equal(H.scurve(1, 1.7), 1);
  assert.ok(H.scurve(0.25, 1.7) < 0.25 && H.scurve(0.75, 1.7) > 0.75, 'c above 1 steepens');
  assert.ok(H.scurve(0.25, 0.55) > 0.25 && H.scurve(0.75, 0.55) < 0.75, 'c below 1 flattens');
});

test('rgb2hsv and hsv2rgb', () => {
  const cases = [
    [[1, 0, 0], [0, 1, 1]], [[0, 1, 0], [120, 1, 1]], [[0, 0, 1], [240, 1, 1]],
    [[1, 0, 0.5], [330, 1, 1]], [[0.5, 0.5, 0.5], [0, 0, 0.5]], [[0, 0, 0], [0, 0, 0]],
    [[0.8, 0.55, 0.45], [17.142857142857142, 0.4375, 0.8]],
  ];
  for (const [rgb, hsv] of cases) {
    const got = H.rgb2hsv(...rgb);
    hsv.forEach((x, i) => close(got[i], x, 1e-12, `rgb2hsv(${rgb})[${i}]`));
    const back = H.hsv2rgb(...got);
    rgb.forEach((x, i) => close(back[i], x, 1e-12, `round trip ${rgb}`));
  }
  // Below the 1e-6 threshold the hue stays 0 but the saturation is still d / mx.
  const tiny = H.rgb2hsv(0.5, 0.5 + 5e-7, 0.5);
  assert.equal(tiny[0], 0);
  assert.ok(tiny[1] > 0);
  // Any hue is accepted and wrapped.
  for (const h of [-30, 330, 690, -390, 1050]) {
    const got = H.hsv2rgb(h, 1, 1);
    [1, 0, 0.5].forEach((x, i) => close(got[i], x, 1e-12, `hsv2rgb(${h})`));
  }
});

test('hsv2rgb wraps hues exactly like the remainder formula', () => {
  // The literal formula; the Lab's version avoids the remainder but must agree to the bit.
  function literal(h, s, v) {
    h = ((h % 360) + 360) % 360;
    const c = v * s;
    const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
    const m = v - c;
    const t = h < 60 ? [c, x, 0] : h < 120 ? [x, c, 0] : h < 180 ? [0, c, x] : h < 240 ? [0, x, c] : h < 300 ? [x, 0, c] : [c, 0, x];
    return [t[0] + m, t[1] + m, t[2] + m];
  }
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const hues = [0, -0, 1e-20, -1e-20, 60, 120, 180, 240, 300, 359.99999999999994, 360, -360, 719.9999999999999, 720, -720, 1e6 + 0.3, -1e6 - 0.7,
    59.99999999999999, 60.00000000000001, 119.99999999999999, 299.99999999999994];
  for (let i = 0; i < 20000; i++) hues.push(rnd() * 2000 - 1000, rnd() * 360, (rnd() - 0.5) * 1e-9);
  for (const h of hues) {
    const s = rnd(), v = rnd();
    assert.deepEqual([...H.hsv2rgb(h, s, v)], literal(h, s, v), `h = ${h}`);
  }
});

test('BANDS and LIN', () => {
  assert.deepEqual({ ...H.BANDS }, { red: 0, orange: 30, yellow: 60, green: 115, cyan: 180, blue: 225, purple: 270, magenta: 320 });
  assert.equal(H.LIN.constructor.name, 'Float32Array');
  assert.equal(H.LIN.length, 256);
  assert.equal(H.LIN[0], 0);
  assert.equal(H.LIN[255], 1);
  assert.equal(H.LIN[10], Math.fround(10 / 255 / 12.92), 'linear segment');
  assert.equal(H.LIN[11], Math.fround(Math.pow((11 / 255 + 0.055) / 1.055, 2.4)), 'power segment');
  close(H.LIN[128], 0.21586, 1e-5);
  for (let i = 1; i < 256; i++) assert.ok(H.LIN[i] > H.LIN[i - 1], `rising at ${i}`);
});
