import test from 'node:test';
import assert from 'node:assert/strict';
import * as cameras from '../../src/catalogue/cameras.js';
import * as geometry from '../../src/engine/geometry.js';

const M = { ...cameras, ...geometry };

const plain = (x) => JSON.parse(JSON.stringify(x));
const near = (a, b, eps, msg) => assert.ok(Math.abs(a - b) <= eps, `${msg}: ${a} vs ${b}`);
const cam = (format, lens = 'none', camera = 'none') =>
  ({ format, lens, fmt: M.fmtById(format), lensP: M.lensById(lens), camP: M.camById(camera) });

test('crop window and output size of the formats', () => {
  // [format, w, h, crop x0, x1, y0, y1, ow, oh]
  const cases = [
    ['none', 6000, 4000, 0, 1, 0, 1, 6000, 4000],
    ['66', 6000, 4000, 1 / 6, 5 / 6, 0, 1, 4000, 4000],
    ['66', 4000, 6000, 0, 1, 1 / 6, 5 / 6, 4000, 4000],
    ['35mm', 4000, 6000, 0, 1, 0, 1, 4000, 6000], // 1/1.5 equals the picture's aspect
    ['apsc', 6000, 4000, 0.0536, 0.9464, 0.0536, 0.9464, 6000, 4000],
    ['instaxmini', 6000, 4000, 0.0507, 0.9493, 0, 1, 5391, 4000],
    ['16mm', 1920, 1080, 0.1147, 0.8853, 0, 1, 1480, 1080],
    ['polaroid', 320, 320, 0, 1, 0, 1, 320, 320], // square counts as landscape, nothing to crop
    ['4x5', 1000, 1000, 0, 1, 0.1, 0.9, 1000, 800],
  ];
  for (const [f, w, h, x0, x1, y0, y1, ow, oh] of cases) {
    const g = M.geometry(w, h, cam(f));
    const msg = `${f} on ${w}x${h}`;
    near(g.c0[0], x0, 1e-4, msg + ' x0');
    near(g.c0[0] + g.cs[0], x1, 1e-4, msg + ' x1');
    near(g.c0[1], y0, 1e-4, msg + ' y0');
    near(g.c0[1] + g.cs[1], y1, 1e-4, msg + ' y1');
    assert.deepEqual([g.ow, g.oh], [ow, oh], msg);
  }
  near(M.geometry(6000, 4000, cam('instaxmini')).cs[0], 0.8986, 1e-4, 'instax mini crop width');
});

test('effect strengths: caps, absent camera columns, frame and leak', () => {
  let g = M.geometry(1000, 1000, cam('none'));
  assert.deepEqual(plain(g), {
    c0: [0, 0], cs: [1, 1], ow: 1000, oh: 1000, k: 0, zoom: 1, edge: 0, vig: 0, soft: 0,
    grainBoost: 0, gsize: 1, hal: 0, weave: 0, frame: null, leak: 0,
  });
  g = M.geometry(1000, 1000, cam('8mm', 'plastic', 'lomolca'));
  near(g.vig, 0.9, 1e-12, 'vignette sum .45 + .55 + .3 cut to .9');
  assert.equal(g.leak, 0.2);
  assert.equal(g.weave, 1);
  near(g.grainBoost, 1.3, 1e-12, 'grain boost');
  g = M.geometry(1000, 1000, { fmt: { ...M.fmtById('8mm'), soft: 0.7 }, lensP: { ...M.lensById('macro'), edge: 1.4 }, camP: { soft: 0.3 } });
  assert.equal(g.soft, 0.8);
  assert.equal(g.edge, 1);
  g = M.geometry(6000, 4000, cam('instaxmini', 'normal', 'instaxmini'));
  assert.equal(g.frame, 'instax');
  assert.equal(g.leak, 0);
  near(g.vig, 0.24, 1e-12, 'lens .06 + format .18');
  // Rows come from the ids when the resolved rows are missing.
  g = M.geometry(6000, 4000, { format: '66', lens: 'fisheye' });
  assert.deepEqual([g.ow, g.oh, g.k], [4000, 4000, 0.42]);
});

test('output size rule', () => {
  // [ow, oh, outMax, expected]
  const cases = [
    [480, 320, 320, [320, 213]], // odd, not made even
    [6000, 4000, 320, [320, 213]],
    [300, 200, 320, [300, 200]], // never enlarged
    [4000, 6000, 1600, [1067, 1600]],
    [1600, 900, 1600, [1600, 900]],
    [1280, 720, -1080, [1920, 1080]],
    [1920, 1080, -2160, [3840, 2160]],
    [1480, 1080, -1080, [1480, 1080]],
    [1081, 1081, -1080, [1080, 1080]],
    [5391, 4000, 0, [5392, 4000]],
    [1919, 1079, 0, [1920, 1080]],
    [6000, 4000, 0, [6000, 4000]],
  ];
  for (const [ow, oh, m, want] of cases) assert.deepEqual(plain(M.outputSize(ow, oh, m)), want, `${ow}x${oh} at ${m}`);
  // 16 mm on a 1920 x 1080 clip: geometry then the rule.
  const g = M.geometry(1920, 1080, cam('16mm'));
  assert.deepEqual(plain(M.outputSize(g.ow, g.oh, -1080)), [1480, 1080]);
});

test('gate weave moves only the window origin, within its bounds, from injected draws', () => {
  const base = () => M.geometry(1920, 1080, cam('8mm'));
  const g0 = base();
  // [draws, dx, dy]
  const cases = [
    [[0.5, 0.5], 0, 0],
    [[0, 0], -0.00125, -0.002],
    [[0.999999, 0.999999], 0.00125, 0.002],
    [[0.25, 0.75], -0.000625, 0.001],
  ];
  for (const [draws, dx, dy] of cases) {
    const seq = [...draws];
    const g = M.weaveJitter(base(), () => seq.shift());
    assert.equal(seq.length, 0, 'two draws per frame');
    near(g.c0[0] - g0.c0[0], dx, 1e-8, `dx for ${draws}`);
    near(g.c0[1] - g0.c0[1], dy, 1e-8, `dy for ${draws}`);
    assert.deepEqual(plain([g.cs, g.ow, g.oh]), plain([g0.cs, g0.ow, g0.oh]));
  }
  // A format without weave draws nothing.
  let drawn = 0;
  M.weaveJitter(M.geometry(1920, 1080, cam('35mm')), () => { drawn++; return 0; });
  assert.equal(drawn, 0);
});

test('SEED: the Lehmer sequence, one step per call', () => {
  const seeds = Array.from({ length: 5 }, () => M.nextSeed() % 997);
  assert.deepEqual(seeds, [855, 224, 669, 379, 583]);
  // Far along the sequence the product stays exact: compare with BigInt.
  let s = BigInt(M.nextSeed());
  for (let i = 0; i < 10000; i++) {
    s = (s * 16807n) % 2147483647n;
    assert.equal(M.nextSeed(), Number(s));
  }
});

test('frame layout: polaroid and instax borders, even canvas', () => {
  // [w, h, frame, W, H, ox, oy]
  const cases = [
    [320, 320, 'polaroid', 358, 416, 19, 19],
    [5392, 4000, 'instax', 5952, 5376, 280, 336],
    [320, 213, null, 320, 214, 0, 0],
    [321, 213, null, 322, 214, 0, 0],
    [1600, 1066, null, 1600, 1066, 0, 0],
    [213, 320, 'polaroid', 240, 384, 13, 13], // 239 x 384 made even
  ];
  for (const [w, h, fr, W, H, ox, oy] of cases) {
    assert.deepEqual(plain(M.frameLayout(w, h, fr)), { W, H, ox, oy }, `${fr} ${w}x${h}`);
  }
  // Instax mini at full size, end to end: 6000 x 4000 -> 5391 x 4000 -> 5392 x 4000 -> border.
  const g = M.geometry(6000, 4000, cam('instaxmini'));
  const [ow, oh] = M.outputSize(g.ow, g.oh, 0);
  assert.deepEqual(plain(M.frameLayout(ow, oh, g.frame)), { W: 5952, H: 5376, ox: 280, oy: 336 });
  // Bottom border of instax: round(.26 * min) = 1040.
  assert.equal(5376 - 336 - 4000, 1040);
});

test('overlay keeps its aspect in the bottom-right corner; leak sits at the left edge', () => {
  const o = M.overlayLayout(1600, 1067, 0, 0, 1000, 500);
  near(o.w, 256, 1e-9, 'width'); near(o.h, 128, 1e-9, 'height');
  near(o.x, 1306.655, 1e-9, 'x'); near(o.y, 901.655, 1e-9, 'y');
  // Inside a frame the overlay follows the picture's origin.
  const f = M.overlayLayout(320, 320, 19, 19, 200, 400);
  near(f.x, 19 + 320 - 51.2 - 11.2, 1e-9, 'framed x');
  near(f.y, 19 + 320 - 102.4 - 11.2, 1e-9, 'framed y');

  const k = M.leakLayout(1000, 500, 10, 20, 0.4);
  assert.deepEqual([k.x, k.y, k.r], [30, 95, 550]);
  const stops = k.stops.map(([at, col]) => [at, ...col.match(/[\d.]+/g).map(Number)]);
  const want = [[0, 255, 120, 40, 0.3], [0.45, 255, 60, 30, 0.14], [1, 255, 0, 0, 0]];
  stops.forEach((st, i) => st.forEach((v, j) => near(v, want[i][j], 1e-12, `stop ${i}`)));
});
