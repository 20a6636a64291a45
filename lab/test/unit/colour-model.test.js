import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';

// One copy of the model, the catalogue and the settings, so that the looks lutContext picks are
// the records the tests find. Nothing is stored: S starts at the defaults.
const M = fresh(['colour/helpers.js', 'colour/model.js', 'catalogue/films.js', 'catalogue/area-looks.js', 'ui/settings.js'], {
  localStorage: { getItem: () => null, setItem() {} },
});
// S is the settings document the interface keeps; the tests change it in place.
const S = M.S;

const look = (id) => [...M.FILMS, ...Object.values(M.AREA_LOOKS).flat()].find((f) => f.id === id);
const man = (patch = {}) => ({ ...M.DEF_MAN, ...patch });
const manual = (patch, lk = null) => ({ manual: true, man: man(patch), auto: { skin: true }, look: lk });
const automatic = (skin) => ({ manual: false, man: man(), auto: { skin }, look: null });
const r4 = (x) => Math.round(x * 1e4) / 1e4;
const near = (got, want, eps, msg) => want.forEach((w, i) => assert.ok(Math.abs(got[i] - w) <= eps, `${msg || ''} [${i}] ${got[i]} vs ${w}`));

test('DEF_MAN: 24 named keys, then h_/s_/l_ per HSL colour', () => {
  const keys = Object.keys(M.DEF_MAN);
  assert.equal(keys.length, 48);
  assert.deepEqual(keys.slice(0, 24), ['temp', 'tint', 'iso', 'exposure', 'brightness', 'contrast', 'highlights', 'shadows', 'whites',
    'blacks', 'structure', 'clarity', 'dehaze', 'vibrance', 'saturation', 'skin', 'fade', 'gsH', 'gsA', 'gmH', 'gmA', 'ghH', 'ghA', 'gBal']);
  assert.deepEqual(keys.slice(24, 30), ['h_red', 's_red', 'l_red', 'h_orange', 's_orange', 'l_orange']);
  assert.equal(keys[47], 'l_magenta');
  assert.deepEqual([M.DEF_MAN.temp, M.DEF_MAN.iso, M.DEF_MAN.gsH, M.DEF_MAN.gmH, M.DEF_MAN.ghH], [5600, 800, 200, 40, 40]);
  for (const k of keys) assert.equal(typeof M.DEF_MAN[k], 'number');
  // The colour card's reset selects by these prefixes; nothing else may share them.
  assert.deepEqual(keys.filter((k) => k.startsWith('g')), ['gsH', 'gsA', 'gmH', 'gmA', 'ghH', 'ghA', 'gBal']);
  assert.equal(keys.filter((k) => /^[hsl]_/.test(k)).length, 24);
});

test('HSL_C rows', () => {
  assert.deepEqual([...M.HSL_C].map((c) => [c.key, c.name, c.centre, c.dot]), [
    ['red', 'Rot', 0, '#ff5a5a'], ['orange', 'Orange', 30, '#ff9a3c'], ['yellow', 'Gelb', 58, '#f2d43a'],
    ['green', 'Grün', 120, '#4cc96a'], ['aqua', 'Aqua', 180, '#3cc8d8'], ['blue', 'Blau', 225, '#4f7bff'],
    ['purple', 'Lila', 272, '#a46bff'], ['magenta', 'Magenta', 318, '#ff5ad0']]);
});

test('worked values', () => {
  const cases = [
    ['portra400 on grey', manual({}, look('portra400')), [0.5, 0.5, 0.5], [0.5362, 0.519, 0.4901]],
    ['contrast +50', manual({ contrast: 50 }), [0.25, 0.25, 0.25], [0.1961, 0.1961, 0.1961]],
    ['saturation +100', manual({ saturation: 100 }), [0.8, 0.55, 0.45], [0.9837, 0.5087, 0.3187]],
    ['automatic skin', automatic(true), [0.8, 0.55, 0.45], [0.8, 0.5689, 0.4575]],
    ['fade 100, black', manual({ fade: 100 }), [0, 0, 0], [0.12, 0.12, 0.12]],
    ['fade 100, white', manual({ fade: 100 }), [1, 1, 1], [1, 1, 1]],
  ];
  for (const [name, ctx, input, want] of cases) assert.deepEqual([...M.colorFn(...input, ctx)].map(r4), want, name);
});

test('contrast and brightness limits', () => {
  const g = (patch) => M.colorFn(0.25, 0.25, 0.25, manual(patch))[0];
  near([g({ contrast: -100 })], [0.5 * Math.pow(0.5, 0.55)], 1e-12, 'contrast -100: exponent .55');
  near([g({ contrast: 100 })], [0.5 * Math.pow(0.5, 1.7)], 1e-12, 'contrast +100: exponent 1.7');
  near([g({ brightness: 100 })], [Math.pow(0.25, 1 / 1.55)], 1e-12, 'brightness +100');
  near([g({ brightness: -100 })], [Math.pow(0.25, 1 / 0.45)], 1e-12, 'brightness -100');
});

test('automatic skin correction near red and at the thresholds', () => {
  const hueAfter = (h) => {
    const c = M.hsv2rgb(h, 0.3, 0.8);
    const o = M.colorFn(c[0], c[1], c[2], automatic(true));
    const hsv = M.rgb2hsv(...o);
    near([hsv[1], hsv[2]], [0.3, 0.8], 1e-9, 'saturation below .42 and value stay');
    return hsv[0];
  };
  assert.equal(hueAfter(359.5).toFixed(2), '2.26');
  assert.equal(hueAfter(350).toFixed(2), '350.98');
  assert.equal(hueAfter(24).toFixed(2), '22.90');
  // Saturation <= .08 or value <= .15 is never touched, in either mode.
  for (const [s, v] of [[0.08, 0.8], [0.05, 0.8], [0.4, 0.15], [0.4, 0.1]]) {
    const c = M.hsv2rgb(20, s, v);
    assert.deepEqual([...M.colorFn(c[0], c[1], c[2], automatic(true))], [...c].map((x) => Math.min(1, Math.max(0, x))), `auto ${s} ${v}`);
    assert.deepEqual([...M.colorFn(c[0], c[1], c[2], manual({ skin: 100 }))], [...M.colorFn(c[0], c[1], c[2], manual({}))], `manual ${s} ${v}`);
  }
  // Far from the skin hue the weight is at most .001 and the colour stays.
  const blue = M.hsv2rgb(200, 0.5, 0.7);
  assert.deepEqual([...M.colorFn(...blue, automatic(true))], [...blue]);
  // The manual amount turns the hue away from or toward red.
  const skin = M.hsv2rgb(24, 0.4, 0.8);
  const h = (amount) => M.rgb2hsv(...M.colorFn(...skin, manual({ skin: amount })))[0];
  assert.ok(h(100) > 24 + 8 && h(-100) < 24 - 8, `${h(100)} ${h(-100)}`);
});

test('HSL per colour: neighbouring weights and the saturation floor', () => {
  const c = M.hsv2rgb(15, 0.5, 0.8);
  const red = M.colorFn(...c, manual({ s_red: 40 }));
  const orange = M.colorFn(...c, manual({ s_orange: 40 }));
  assert.deepEqual([...red], [...orange], 'hue 15 takes .625 of red and of orange');
  near([M.rgb2hsv(...red)[1]], [0.5 * (1 + 0.625 * 40 / 100)], 1e-9);
  const grey = M.hsv2rgb(0, 0.019, 0.5);
  assert.deepEqual([...M.colorFn(...grey, manual({ h_red: 100, s_red: 100, l_red: 100 }))], [...M.colorFn(...grey, manual({}))]);
  const yellowish = M.hsv2rgb(100, 0.6, 0.6);
  assert.deepEqual([...M.colorFn(...yellowish, manual({ s_red: 100 }))], [...M.colorFn(...yellowish, manual({}))], 'out of reach of red');
});

test('colour grading weights', () => {
  // Black: full shadow weight; a highlight tint does not reach it.
  const t = 0.16 * (1 - 1 / 3);
  near(M.colorFn(0, 0, 0, manual({ gsA: 100, gsH: 0, ghA: 100, ghH: 120 })), [t, 0, 0], 1e-12, 'luma 0');
  // White: full highlight weight.
  near(M.colorFn(1, 1, 1, manual({ ghA: 100, ghH: 240, gsA: 100, gsH: 0 })), [1 - 0.16 / 3, 1 - 0.16 / 3, 1], 1e-12, 'luma 1');
  // Grey .5: small shadow and highlight weights, the rest midtone.
  const wEdge = Math.pow(0.05 / 0.55, 2);
  assert.equal(wEdge.toFixed(5), '0.00826');
  near(M.colorFn(0.5, 0.5, 0.5, manual({ gmA: 100, gmH: 0 })), [0.5 + (1 - 2 * wEdge) * t, 0.5 - (1 - 2 * wEdge) * t / 2, 0.5 - (1 - 2 * wEdge) * t / 2], 1e-12, 'luma .5 mid');
  near(M.colorFn(0.5, 0.5, 0.5, manual({ gsA: 100, gsH: 0 })), [0.5 + wEdge * t, 0.5 - wEdge * t / 2, 0.5 - wEdge * t / 2], 1e-12, 'luma .5 shadow');
});

test('look records', () => {
  // FD alone is not neutral: highlights and shadows lose some saturation about the luma.
  const ratio = (c) => {
    const l = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    const o = M.filmFn(M.FD, ...c);
    return [(o[0] - l) / (c[0] - l), l];
  };
  const [fHi, lHi] = ratio([0.98, 0.9, 0.75]);
  near([fHi], [1 - 0.15 * M.smooth(0.65, 1, lHi)], 1e-9, 'highlight');
  assert.ok(fHi < 0.9);
  const [fSh, lSh] = ratio([0.1, 0.05, 0.02]);
  near([fSh], [1 - 0.1 * (1 - M.smooth(0, 0.25, lSh))], 1e-9, 'shadow');
  assert.ok(fSh < 0.95);
  // A grey passes the bands unchanged; split toning still tints it.
  const banded = { ...M.FD, bands: { red: [40, 2, 0.3], orange: [-30, 0.2, 0.2] }, sh: [0.04, 0, 0], hi: [0, 0, 0.02] };
  near(M.filmFn(banded, 0.5, 0.5, 0.5), [0.5 + 0.04 * 0.25, 0.5, 0.5 + 0.02 * 0.25], 1e-15, 'grey');
  // Monochrome: three equal channels plus tone, then the fade.
  const tri = M.filmFn(look('trix400'), 0.9, 0.2, 0.4);
  assert.ok(tri[0] === tri[1] && tri[1] === tri[2]);
  const pb = look('polabw');
  const o = M.filmFn(pb, 0.9, 0.2, 0.4);
  const grey = (o[1] - pb.fade) / (1 - pb.fade - pb.fadeHi);
  near(o, [pb.fade + (grey - 0.005) * (1 - pb.fade - pb.fadeHi), o[1], pb.fade + (grey + 0.01) * (1 - pb.fade - pb.fadeHi)], 1e-12, 'polabw tone');
  // The look chips' probes (rounded to bytes): portra400 and trix400.
  const probes = [[0.2, 0.18, 0.22], [0.86, 0.64, 0.52], [0.95, 0.9, 0.82], [0.42, 0.6, 0.82]];
  const bytes = (F) => probes.map((p) => M.filmFn(F, ...p).map((x) => Math.floor(Math.min(1, Math.max(0, x)) * 255 + 0.5)).join(','));
  assert.deepEqual(bytes(look('portra400')), ['62,56,63', '226,168,132', '247,230,203', '125,164,192']);
  assert.deepEqual(bytes(look('trix400')), ['41,41,41', '187,187,187', '241,241,241', '151,151,151']);
});

function identity() {
  const t = new Float32Array(33 * 33 * 33 * 4);
  let p = 0;
  for (let b = 0; b < 33; b++) for (let g = 0; g < 33; g++) for (let r = 0; r < 33; r++) { t.set([r / 32, g / 32, b / 32, 1], p); p += 4; }
  return t;
}

test('identity tables are exact', () => {
  const id = identity();
  const profiles = [
    ['automatic, skin off', automatic(false)],
    ['manual at defaults, no look', manual({})],
    ['manual, only engine-side values moved', manual({ temp: 3000, tint: 40, iso: 3200, exposure: 1.5, structure: 80, clarity: -60, gsH: 10, gmH: 300, ghH: 90, gBal: 50 })],
  ];
  for (const [name, ctx] of profiles) {
    const t = M.buildLUTFor(ctx);
    assert.equal(t.constructor.name, 'Float32Array');
    assert.equal(t.length, 143748);
    assert.deepEqual(new Uint32Array(t.buffer), new Uint32Array(id.buffer), name);
  }
});

test('table layout: red fastest, blue slowest, alpha 1, values in 0..1', () => {
  const ctx = manual({ contrast: 40, saturation: 60, fade: 20, skin: 50 }, look('velvia50'));
  const t = M.buildLUTFor(ctx);
  const at = (ri, gi, bi) => [...t.subarray(((bi * 33 + gi) * 33 + ri) * 4, ((bi * 33 + gi) * 33 + ri) * 4 + 4)];
  const want = (r, g, b) => [...M.colorFn(r, g, b, ctx).map(Math.fround), 1];
  assert.deepEqual([...t.subarray(0, 4)], want(0, 0, 0));
  assert.deepEqual([...t.subarray(t.length - 4)], want(1, 1, 1));
  assert.deepEqual([...t.subarray(4, 8)], want(1 / 32, 0, 0));
  assert.deepEqual([...t.subarray(33 * 4, 33 * 4 + 4)], want(0, 1 / 32, 0));
  assert.deepEqual(at(5, 17, 30), want(5 / 32, 17 / 32, 30 / 32));
  const extremes = [manual(Object.fromEntries(Object.keys(M.DEF_MAN).map((k) => [k, 100])), look('elitechrome')),
    manual(Object.fromEntries(Object.keys(M.DEF_MAN).map((k) => [k, -100])), look('lomopurple'))];
  for (const c of [ctx, ...extremes]) {
    const x = M.buildLUTFor(c);
    for (let i = 0; i < x.length; i++) {
      if (i % 4 === 3) assert.equal(x[i], 1);
      else assert.ok(x[i] >= 0 && x[i] <= 1, `entry ${i}: ${x[i]}`);
    }
  }
  assert.notEqual(M.buildLUTFor(ctx), M.buildLUTFor(ctx), 'a fresh array every build');
});

test('lutContext and buildLUT read the settings document', () => {
  Object.assign(S, { mode: 'auto', auto: { skin: false }, man: man({ contrast: 50 }), look: { group: 'analog', id: 'portra400' } });
  let ctx = M.lutContext();
  assert.equal(ctx.manual, false);
  assert.equal(ctx.look, null, 'no look in the automatic mode');
  assert.deepEqual(new Uint32Array(M.buildLUT().buffer), new Uint32Array(identity().buffer), 'automatic without skin is the identity');
  S.mode = 'manual';
  ctx = M.lutContext();
  assert.equal(ctx.manual, true);
  assert.equal(ctx.look, look('portra400'));
  assert.equal(ctx.man, S.man);
  assert.equal(ctx.auto, S.auto);
  const grey = M.buildLUT().subarray(((16 * 33 + 16) * 33 + 16) * 4, ((16 * 33 + 16) * 33 + 16) * 4 + 3);
  assert.deepEqual([...grey], [...M.colorFn(0.5, 0.5, 0.5, manual({ contrast: 50 }, look('portra400')))].map(Math.fround));
  for (const lk of [{ group: 'analog', id: 'none' }, { group: 'analog', id: 'natur' }, { group: 'club', id: 'portra400' }]) {
    S.look = lk;
    assert.equal(M.lutContext().look, null, JSON.stringify(lk));
  }
  S.look = { group: 'hochzeit', id: 'hz_mono' };
  assert.equal(M.lutContext().look, look('hz_mono'));
});
