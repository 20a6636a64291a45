'use strict';
// Straightforward per-entry build of the colour lookup table: every step written out plainly,
// nothing precomputed, nothing shared with the Lab's sources. The optimised build must match
// it bit for bit; the benchmark measures against it.

const N3 = 33;

function clamp(v, a = 0, b = 1) {
  return v < a ? a : v > b ? b : v;
}
function smooth(a, b, x) {
  const t = clamp((x - a) / (b - a));
  return t * t * (3 - 2 * t);
}
function scurve(v, c) {
  return v < 0.5 ? 0.5 * Math.pow(2 * v, c) : 1 - 0.5 * Math.pow(2 - 2 * v, c);
}
function luma(c) {
  return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}
function rgb2hsv(r, g, b) {
  const mx = Math.max(r, g, b);
  const mn = Math.min(r, g, b);
  const d = mx - mn;
  let h = 0;
  if (d > 0.000001) {
    if (mx === r) h = 60 * (g - b) / d;
    else if (mx === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
    if (h < 0) h += 360;
  }
  const s = mx > 0 ? d / mx : 0;
  return [h, s, mx];
}
function hsv2rgb(h, s, v) {
  h = ((h % 360) + 360) % 360;
  const c = v * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = v - c;
  let rgb;
  if (h < 60) rgb = [c, x, 0];
  else if (h < 120) rgb = [x, c, 0];
  else if (h < 180) rgb = [0, c, x];
  else if (h < 240) rgb = [0, x, c];
  else if (h < 300) rgb = [x, 0, c];
  else rgb = [c, 0, x];
  return [rgb[0] + m, rgb[1] + m, rgb[2] + m];
}
function hueDist(a, b) {
  let d = Math.abs(a - b);
  if (d > 180) d = 360 - d;
  return d;
}

const BANDS = { red: 0, orange: 30, yellow: 60, green: 115, cyan: 180, blue: 225, purple: 270, magenta: 320 };
const HSL_CENTRES = [['red', 0], ['orange', 30], ['yellow', 58], ['green', 120], ['aqua', 180], ['blue', 225], ['purple', 272], ['magenta', 318]]
  .map(([k, centre]) => ({ centre, h: 'h_' + k, s: 's_' + k, l: 'l_' + k }));

function filmFn(F, r, g, b) {
  let c = [r, g, b];
  for (let i = 0; i < 3; i++) {
    let v = F.lift[i] + c[i] * (1 - F.lift[i]);
    v = Math.pow(clamp(v), 1 / F.gamma[i]) * F.gain[i];
    c[i] = scurve(clamp(v), F.contrast);
  }
  if (F.bw) {
    const m = F.bw[0] * c[0] + F.bw[1] * c[1] + F.bw[2] * c[2];
    c = [m + F.tone[0], m + F.tone[1], m + F.tone[2]];
  } else {
    const names = Object.keys(F.bands || {});
    if (names.length > 0) {
      let [h, s, v] = rgb2hsv(c[0], c[1], c[2]);
      let hs = 0, sm = 0, lm = 0;
      for (const k of names) {
        const d = hueDist(h, BANDS[k]);
        const w = Math.exp(-((d / 24) * (d / 24)));
        const [shift, factor, add] = F.bands[k];
        hs += w * shift;
        sm += w * (factor - 1);
        lm += w * add;
      }
      const s0 = s;
      s = clamp(s * (1 + sm));
      v = clamp(v + lm * s0 * 2);
      c = hsv2rgb(h + hs * Math.min(1, 3 * s0), s, v);
    }
    const l = luma(c);
    const f = F.sat * (1 - F.hiDesat * smooth(0.65, 1, l)) * (1 - F.shDesat * (1 - smooth(0, 0.25, l)));
    const ws = (1 - l) * (1 - l);
    const wh = l * l;
    for (let i = 0; i < 3; i++) c[i] = l + (c[i] - l) * f + F.sh[i] * ws + F.hi[i] * wh;
  }
  for (let i = 0; i < 3; i++) c[i] = clamp(F.fade + clamp(c[i]) * (1 - F.fade - F.fadeHi));
  return c;
}

function colorFn(r, g, b, ctx) {
  let c = [r, g, b];
  const M = ctx.man;
  if (ctx.manual) {
    const B = M.brightness / 100, Ct = M.contrast / 100, H = M.highlights / 100, Sh = M.shadows / 100;
    const W = M.whites / 100, K = M.blacks / 100, D = M.dehaze / 100;
    const e = Ct >= 0 ? 1 + 0.7 * Ct : Math.max(0.55, 1 + 0.45 * Ct);
    for (let i = 0; i < 3; i++) {
      let v = clamp(c[i]);
      if (B !== 0) v = Math.pow(v, 1 / (1 + 0.55 * B));
      v = v + H * 0.22 * smooth(0.45, 1, v);
      v = v + Sh * 0.22 * (1 - smooth(0, 0.55, v));
      v = v + W * 0.1 * smooth(0.7, 1, v);
      v = v + K * 0.08 * (1 - smooth(0, 0.3, v));
      if (D !== 0) {
        const bp = 0.05 * D;
        v = (v - bp) / (1 - bp);
      }
      v = clamp(v);
      if (Ct !== 0) v = scurve(v, e);
      if (D > 0) v = scurve(v, 1 + 0.25 * D);
      c[i] = v;
    }
  }
  const autoSkin = !ctx.manual && !!(ctx.auto && ctx.auto.skin);
  const sk = ctx.manual ? M.skin / 100 : 0;
  if (autoSkin || sk !== 0) {
    let [h, s, v] = rgb2hsv(c[0], c[1], c[2]);
    const d = hueDist(h, 24);
    const w = Math.exp(-((d / 20) * (d / 20))) * smooth(0.08, 0.25, s) * smooth(0.15, 0.35, v);
    if (w > 0.001) {
      if (autoSkin) {
        let delta = 22 - h;
        if (delta < -180) delta += 360;
        h = h + delta * 0.55 * w;
        s = s + (Math.min(s, 0.42) - s) * 0.6 * w;
      } else {
        h = h + sk * 9 * w;
        s = s * (1 + sk * 0.12 * w);
      }
      c = hsv2rgb(h, clamp(s), v);
    }
  }
  if (ctx.look) c = filmFn(ctx.look, c[0], c[1], c[2]);
  if (ctx.manual) {
    const Vb = M.vibrance / 100, Sa = M.saturation / 100, D = M.dehaze / 100;
    const l = luma(c);
    const mx = Math.max(c[0], c[1], c[2]), mn = Math.min(c[0], c[1], c[2]);
    const sat = mx > 0 ? (mx - mn) / mx : 0;
    let f = 1 + (Sa >= 0 ? 0.9 * Sa : Sa) + 0.8 * Vb * (1 - sat) + 0.15 * D;
    f = Math.max(0, f);
    for (let i = 0; i < 3; i++) c[i] = l + (c[i] - l) * f;

    const val = (k) => (M[k] === undefined ? 0 : M[k]);
    if (HSL_CENTRES.some((z) => val(z.h) !== 0 || val(z.s) !== 0 || val(z.l) !== 0)) {
      let [hh, ss, vv] = rgb2hsv(clamp(c[0]), clamp(c[1]), clamp(c[2]));
      if (ss > 0.02) {
        let dh = 0, ds = 0, dl = 0;
        for (const z of HSL_CENTRES) {
          const d = hueDist(hh, z.centre);
          const w = Math.max(0, 1 - d / 40);
          if (w > 0) {
            dh += w * val(z.h);
            ds += w * val(z.s);
            dl += w * val(z.l);
          }
        }
        if (dh !== 0 || ds !== 0 || dl !== 0) {
          const sw = smooth(0.04, 0.25, ss);
          hh = hh + dh / 100 * 30 * sw;
          ss = clamp(ss * (1 + ds / 100));
          vv = clamp(vv * (1 + dl / 100 * 0.3 * sw));
          c = hsv2rgb(hh, ss, vv);
        }
      }
    }

    if (M.gsA !== 0 || M.gmA !== 0 || M.ghA !== 0) {
      const L = luma(c);
      const bal = val('gBal') / 100 * 0.25;
      const a = clamp(1 - (L + bal) / 0.55);
      const z = clamp((L + bal - 0.45) / 0.55);
      const wS = a * a;
      const wH = z * z;
      const wM = Math.max(0, 1 - wS - wH) * (1 - Math.abs(2 * L - 1));
      for (const [hue, amount, w] of [[M.gsH, M.gsA, wS], [M.gmH, M.gmA, wM], [M.ghH, M.ghA, wH]]) {
        if (amount === 0 || w === 0) continue;
        const t = hsv2rgb(hue, 1, 1);
        const m = (t[0] + t[1] + t[2]) / 3;
        for (let i = 0; i < 3; i++) c[i] = c[i] + w * amount / 100 * 0.16 * (t[i] - m);
      }
    }

    if (M.fade !== 0) {
      const fd = M.fade / 100 * 0.12;
      for (let i = 0; i < 3; i++) c[i] = fd + clamp(c[i]) * (1 - fd);
    }
  }
  return [clamp(c[0]), clamp(c[1]), clamp(c[2])];
}

function referenceLUT(ctx) {
  const out = new Float32Array(N3 * N3 * N3 * 4);
  let p = 0;
  for (let bi = 0; bi < N3; bi++) {
    for (let gi = 0; gi < N3; gi++) {
      for (let ri = 0; ri < N3; ri++) {
        const o = colorFn(ri / (N3 - 1), gi / (N3 - 1), bi / (N3 - 1), ctx);
        out[p] = o[0];
        out[p + 1] = o[1];
        out[p + 2] = o[2];
        out[p + 3] = 1;
        p += 4;
      }
    }
  }
  return out;
}

module.exports = { referenceLUT, colorFn, filmFn, N3 };
