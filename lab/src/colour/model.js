// Colour model: the manual adjustments, the film-look function and the 33 x 33 x 33 colour
// lookup table that the engine applies to every pixel.
//
// The table is rebuilt after every pause of the sliders on the page's only thread, so the
// build is split in two: lutPlan() does once per table everything that depends on the settings
// alone (constants, zone colours, and the per-channel tone curves sampled on the 33 lattice
// values), and the per-entry kernel does the rest with plain numbers and no allocation. The
// arithmetic of every step is the same, operation for operation, as the plain description of
// the model, so the table comes out identical to a straightforward per-entry build.

import { BANDS, clamp, hsv2rgb, hsv2rgbIn, rgb2hsvIn, scurve, smooth } from './helpers.js';

export const N3 = 33;

// The eight colours of the per-colour HSL control (centres differ from BANDS on purpose).
export const HSL_C = [
  { key: 'red', name: 'Rot', centre: 0, dot: '#ff5a5a' },
  { key: 'orange', name: 'Orange', centre: 30, dot: '#ff9a3c' },
  { key: 'yellow', name: 'Gelb', centre: 58, dot: '#f2d43a' },
  { key: 'green', name: 'Grün', centre: 120, dot: '#4cc96a' },
  { key: 'aqua', name: 'Aqua', centre: 180, dot: '#3cc8d8' },
  { key: 'blue', name: 'Blau', centre: 225, dot: '#4f7bff' },
  { key: 'purple', name: 'Lila', centre: 272, dot: '#a46bff' },
  { key: 'magenta', name: 'Magenta', centre: 318, dot: '#ff5ad0' },
];

export const DEF_MAN = (() => {
  const m = {
    temp: 5600, tint: 0, iso: 800, exposure: 0,
    brightness: 0, contrast: 0, highlights: 0, shadows: 0, whites: 0, blacks: 0,
    structure: 0, clarity: 0, dehaze: 0, vibrance: 0, saturation: 0, skin: 0, fade: 0,
    gsH: 200, gsA: 0, gmH: 40, gmA: 0, ghH: 40, ghA: 0, gBal: 0,
  };
  for (const c of HSL_C) {
    m['h_' + c.key] = 0;
    m['s_' + c.key] = 0;
    m['l_' + c.key] = 0;
  }
  return m;
})();

// ---- film look ---------------------------------------------------------------------------

// Per-record constants of filmFn; cheap enough to make per call of filmFn and once per table.
function filmPlan(F) {
  const names = F.bw ? [] : Object.keys(F.bands || {});
  const nb = names.length;
  const bc = new Float64Array(nb), bs = new Float64Array(nb), bf = new Float64Array(nb), ba = new Float64Array(nb);
  for (let j = 0; j < nb; j++) {
    const t = F.bands[names[j]];
    bc[j] = BANDS[names[j]];
    bs[j] = t[0];
    bf[j] = t[1] - 1;
    ba[j] = t[2];
  }
  const triple = (f) => Float64Array.of(f(0), f(1), f(2));
  return {
    lift: triple((i) => F.lift[i]), om: triple((i) => 1 - F.lift[i]),
    ig: triple((i) => 1 / F.gamma[i]), gain: triple((i) => F.gain[i]), con: F.contrast,
    bw: F.bw ? triple((i) => F.bw[i]) : null, tone: triple((i) => F.tone[i]),
    nb, bc, bs, bf, ba,
    sat: F.sat, hiDesat: F.hiDesat, shDesat: F.shDesat,
    sh0: F.sh[0], sh1: F.sh[1], sh2: F.sh[2], hi0: F.hi[0], hi1: F.hi[1], hi2: F.hi[2],
    fade: F.fade, fadeK: 1 - F.fade - F.fadeHi,
  };
}

// Step 1 of the look, one channel i.
function filmTone(FP, i, x) {
  const v = FP.lift[i] + x * FP.om[i];
  return scurve(clamp(Math.pow(clamp(v), FP.ig[i]) * FP.gain[i]), FP.con);
}

// The per-entry functions pass colours in 3-slot Float64Arrays, changed in place: doubles
// handed to or returned from a call that the JIT does not inline are boxed on the heap.
function filmToneIn(FP, c) {
  c[0] = filmTone(FP, 0, c[0]);
  c[1] = filmTone(FP, 1, c[1]);
  c[2] = filmTone(FP, 2, c[2]);
}

const FILM_HSV = new Float64Array(3);
const FILM_C = new Float64Array(3);

// Steps 2 to 6 of the look on an already tone-curved colour c, in place.
function filmRestIn(FP, c) {
  let r = c[0], g = c[1], b = c[2];
  if (FP.bw) {
    const bw = FP.bw, tone = FP.tone;
    const m = bw[0] * r + bw[1] * g + bw[2] * b;
    r = m + tone[0];
    g = m + tone[1];
    b = m + tone[2];
  } else {
    const nb = FP.nb;
    if (nb > 0) {
      const q = FILM_HSV;
      q[0] = r;
      q[1] = g;
      q[2] = b;
      rgb2hsvIn(q);
      const h = q[0], s0 = q[1];
      let hs = 0, sm = 0, lm = 0;
      const bc = FP.bc, bs = FP.bs, bf = FP.bf, ba = FP.ba;
      for (let j = 0; j < nb; j++) {
        let d = Math.abs(h - bc[j]);
        if (d > 180) d = 360 - d;
        const z = d / 24;
        const w = Math.exp(-(z * z));
        hs += w * bs[j];
        sm += w * bf[j];
        lm += w * ba[j];
      }
      const s = clamp(s0 * (1 + sm));
      const v = clamp(q[2] + lm * s0 * 2);
      q[0] = h + hs * Math.min(1, 3 * s0);
      q[1] = s;
      q[2] = v;
      hsv2rgbIn(q);
      r = q[0];
      g = q[1];
      b = q[2];
    }
    const l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const f = FP.sat * (1 - FP.hiDesat * smooth(0.65, 1, l)) * (1 - FP.shDesat * (1 - smooth(0, 0.25, l)));
    const ws = (1 - l) * (1 - l);
    const wh = l * l;
    r = l + (r - l) * f + FP.sh0 * ws + FP.hi0 * wh;
    g = l + (g - l) * f + FP.sh1 * ws + FP.hi1 * wh;
    b = l + (b - l) * f + FP.sh2 * ws + FP.hi2 * wh;
  }
  c[0] = clamp(FP.fade + clamp(r) * FP.fadeK);
  c[1] = clamp(FP.fade + clamp(g) * FP.fadeK);
  c[2] = clamp(FP.fade + clamp(b) * FP.fadeK);
}

export function filmFn(F, r, g, b) {
  const FP = filmPlan(F);
  const c = FILM_C;
  c[0] = r;
  c[1] = g;
  c[2] = b;
  filmToneIn(FP, c);
  filmRestIn(FP, c);
  return [c[0], c[1], c[2]];
}

// ---- whole transform -------------------------------------------------------------------

// Manual tone (step 1), one channel; the same curve for all three.
function manualTone(P, x) {
  let v = clamp(x);
  if (P.B !== 0) v = Math.pow(v, P.bPow);
  v = v + P.H22 * smooth(0.45, 1, v);
  v = v + P.Sh22 * (1 - smooth(0, 0.55, v));
  v = v + P.W1 * smooth(0.7, 1, v);
  v = v + P.K08 * (1 - smooth(0, 0.3, v));
  if (P.D !== 0) v = (v - P.bp) / (1 - P.bp);
  v = clamp(v);
  if (P.Ct !== 0) v = scurve(v, P.e);
  if (P.D > 0) v = scurve(v, P.dCurve);
  return v;
}

function manVal(M, k) {
  return M[k] === undefined ? 0 : M[k];
}

// Everything of the transform that depends on the settings alone, once per table. The plan
// has one shape whatever the settings (one object literal, fields always present), so that
// the kernel's property loads stay monomorphic from one table to the next.
function lutPlan(ctx) {
  const manual = !!ctx.manual;
  // Outside the manual mode the manual values are not read; defaults only fill the fields.
  const M = manual ? ctx.man : DEF_MAN;
  const B = M.brightness / 100, Ct = M.contrast / 100, D = M.dehaze / 100, Sa = M.saturation / 100;
  const hslC = new Float64Array(8), hslH = new Float64Array(8), hslS = new Float64Array(8), hslL = new Float64Array(8);
  let hslOn = false;
  HSL_C.forEach((c, j) => {
    hslC[j] = c.centre;
    hslH[j] = manVal(M, 'h_' + c.key);
    hslS[j] = manVal(M, 's_' + c.key);
    hslL[j] = manVal(M, 'l_' + c.key);
    if (hslH[j] !== 0 || hslS[j] !== 0 || hslL[j] !== 0) hslOn = true;
  });
  // Grading zones (shadows, midtones, highlights): amount, and the zone's pure colour minus its mean.
  const zoneA = new Float64Array(3), zoneT = new Float64Array(9);
  [[M.gsH, M.gsA], [M.gmH, M.gmA], [M.ghH, M.ghA]].forEach(([hue, amount], j) => {
    const t = hsv2rgb(hue, 1, 1);
    const m = (t[0] + t[1] + t[2]) / 3;
    zoneA[j] = amount;
    for (let i = 0; i < 3; i++) zoneT[j * 3 + i] = t[i] - m;
  });
  const autoSkin = !manual && !!(ctx.auto && ctx.auto.skin);
  const sk = manual ? M.skin / 100 : 0;
  const fd = M.fade / 100 * 0.12;
  const P = {
    manual,
    autoSkin,
    sk,
    skinOn: autoSkin || sk !== 0,
    film: ctx.look ? filmPlan(ctx.look) : null,
    T: new Float64Array(N3), // manual tone of each lattice value
    FT: new Float64Array(3 * N3), // look tone curve of each toned lattice value, per channel
    // manual tone
    B,
    bPow: 1 / (1 + 0.55 * B),
    H22: M.highlights / 100 * 0.22,
    Sh22: M.shadows / 100 * 0.22,
    W1: M.whites / 100 * 0.1,
    K08: M.blacks / 100 * 0.08,
    D,
    bp: 0.05 * D,
    Ct,
    e: Ct >= 0 ? 1 + 0.7 * Ct : Math.max(0.55, 1 + 0.45 * Ct),
    dCurve: 1 + 0.25 * D,
    // saturation and vibrance
    satBase: 1 + (Sa >= 0 ? 0.9 * Sa : Sa),
    vb8: 0.8 * (M.vibrance / 100),
    d15: 0.15 * D,
    // HSL per colour
    hslOn, hslC, hslH, hslS, hslL,
    // colour grading
    gradeOn: M.gsA !== 0 || M.gmA !== 0 || M.ghA !== 0,
    bal: manVal(M, 'gBal') / 100 * 0.25,
    zoneA, zoneT,
    // fade
    fadeOn: M.fade !== 0,
    fd,
    fdK: 1 - fd,
  };
  for (let k = 0; k < N3; k++) P.T[k] = manual ? manualTone(P, k / (N3 - 1)) : k / (N3 - 1);
  if (P.film) {
    for (let i = 0; i < 3; i++) {
      for (let k = 0; k < N3; k++) P.FT[i * N3 + k] = filmTone(P.film, i, P.T[k]);
    }
  }
  return P;
}

const KERNEL_HSV = new Float64Array(3);

// The look's tone curve after the skin step moved a lattice colour: a channel that still holds
// exactly its lattice value (often the largest one) takes the curve from the table.
function filmToneMoved(P, c, kr, kg, kb) {
  const T = P.T, FT = P.FT, FP = P.film;
  c[0] = c[0] === T[kr] ? FT[kr] : filmTone(FP, 0, c[0]);
  c[1] = c[1] === T[kg] ? FT[N3 + kg] : filmTone(FP, 1, c[1]);
  c[2] = c[2] === T[kb] ? FT[2 * N3 + kb] : filmTone(FP, 2, c[2]);
}

// Steps 2 to 8 of the transform, in place on c, for a colour that has been through the manual
// tone already. kr, kg, kb are its lattice indices (or -1 for any other colour): the look's
// tone curve of a lattice value is read from the table of the plan.
function colorKernel(P, c, kr, kg, kb) {
  let moved = false;
  if (P.skinOn) {
    const q = KERNEL_HSV;
    q[0] = c[0];
    q[1] = c[1];
    q[2] = c[2];
    rgb2hsvIn(q);
    let h = q[0], s = q[1];
    const v = q[2];
    // At saturation <= .08 or value <= .15 the weight is exactly 0; beyond 60 degrees from the
    // skin hue the Gaussian alone is below .00013. Either way it stays under the threshold.
    if (s > 0.08 && v > 0.15) {
      let d = Math.abs(h - 24);
      if (d > 180) d = 360 - d;
      if (d < 60) {
        const z = d / 20;
        const w = Math.exp(-(z * z)) * smooth(0.08, 0.25, s) * smooth(0.15, 0.35, v);
        if (w > 0.001) {
          if (P.autoSkin) {
            let delta = 22 - h;
            if (delta < -180) delta += 360;
            h = h + delta * 0.55 * w;
            s = s + (Math.min(s, 0.42) - s) * 0.6 * w;
          } else {
            h = h + P.sk * 9 * w;
            s = s * (1 + P.sk * 0.12 * w);
          }
          c[0] = h;
          c[1] = clamp(s);
          c[2] = v;
          hsv2rgbIn(c);
          moved = true;
        }
      }
    }
  }

  const FP = P.film;
  if (FP) {
    if (kr < 0) filmToneIn(FP, c);
    else if (moved) filmToneMoved(P, c, kr, kg, kb);
    else {
      const FT = P.FT;
      c[0] = FT[kr];
      c[1] = FT[N3 + kg];
      c[2] = FT[2 * N3 + kb];
    }
    filmRestIn(FP, c);
  }
  let r = c[0], g = c[1], b = c[2];

  if (P.manual) {
    // Saturation and vibrance, unclamped.
    {
      const l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      const mx = Math.max(r, g, b), mn = Math.min(r, g, b);
      const sat = mx > 0 ? (mx - mn) / mx : 0;
      let f = P.satBase + P.vb8 * (1 - sat) + P.d15;
      f = Math.max(0, f);
      r = l + (r - l) * f;
      g = l + (g - l) * f;
      b = l + (b - l) * f;
    }

    if (P.hslOn) {
      const q = KERNEL_HSV;
      q[0] = clamp(r);
      q[1] = clamp(g);
      q[2] = clamp(b);
      rgb2hsvIn(q);
      const hh = q[0], ss = q[1];
      if (ss > 0.02) {
        let dh = 0, ds = 0, dl = 0;
        const C = P.hslC, HH = P.hslH, SS = P.hslS, LL = P.hslL;
        for (let j = 0; j < 8; j++) {
          let d = Math.abs(hh - C[j]);
          if (d > 180) d = 360 - d;
          if (d >= 40) continue; // the weight 1 - d / 40 is then 0 or below
          const w = Math.max(0, 1 - d / 40);
          if (w > 0) {
            dh += w * HH[j];
            ds += w * SS[j];
            dl += w * LL[j];
          }
        }
        if (dh !== 0 || ds !== 0 || dl !== 0) {
          const sw = smooth(0.04, 0.25, ss);
          q[0] = hh + dh / 100 * 30 * sw;
          q[1] = clamp(ss * (1 + ds / 100));
          q[2] = clamp(q[2] * (1 + dl / 100 * 0.3 * sw));
          hsv2rgbIn(q);
          r = q[0];
          g = q[1];
          b = q[2];
        }
      }
    }

    if (P.gradeOn) {
      const L = 0.2126 * r + 0.7152 * g + 0.0722 * b;
      const a = clamp(1 - (L + P.bal) / 0.55);
      const z = clamp((L + P.bal - 0.45) / 0.55);
      const wS = a * a;
      const wH = z * z;
      const wM = Math.max(0, 1 - wS - wH) * (1 - Math.abs(2 * L - 1));
      const A = P.zoneA, Tz = P.zoneT;
      for (let j = 0; j < 3; j++) {
        const w = j === 0 ? wS : j === 1 ? wM : wH;
        if (A[j] === 0 || w === 0) continue;
        const k = w * A[j] / 100 * 0.16;
        r = r + k * Tz[j * 3];
        g = g + k * Tz[j * 3 + 1];
        b = b + k * Tz[j * 3 + 2];
      }
    }

    if (P.fadeOn) {
      r = P.fd + clamp(r) * P.fdK;
      g = P.fd + clamp(g) * P.fdK;
      b = P.fd + clamp(b) * P.fdK;
    }
  }

  c[0] = clamp(r);
  c[1] = clamp(g);
  c[2] = clamp(b);
}

const COLOR_C = new Float64Array(3);

export function colorFn(r, g, b, ctx) {
  const P = lutPlan(ctx);
  if (P.manual) {
    r = manualTone(P, r);
    g = manualTone(P, g);
    b = manualTone(P, b);
  }
  const c = COLOR_C;
  c[0] = r;
  c[1] = g;
  c[2] = b;
  colorKernel(P, c, -1, -1, -1);
  return [c[0], c[1], c[2]];
}

export function buildLUTFor(ctx) {
  const P = lutPlan(ctx);
  const T = P.T;
  const out = new Float32Array(N3 * N3 * N3 * 4);
  const c = new Float64Array(3);
  let p = 0;
  for (let bi = 0; bi < N3; bi++) {
    for (let gi = 0; gi < N3; gi++) {
      for (let ri = 0; ri < N3; ri++) {
        c[0] = T[ri];
        c[1] = T[gi];
        c[2] = T[bi];
        colorKernel(P, c, ri, gi, bi);
        out[p] = c[0];
        out[p + 1] = c[1];
        out[p + 2] = c[2];
        out[p + 3] = 1;
        p += 4;
      }
    }
  }
  return out;
}
