// Camera simulation around the GPU passes: the crop window, output size and effect strengths
// that the chosen format, lens and camera give, the gate weave of video exports, the grain
// seed, and the layout of instant-film borders, light leak and overlay that compose draws.
// Pure maths only; coordinates of the crop window run 0..1 from the top-left.

import { CAMERAS, fmtById, lensById } from '../catalogue/cameras.js';

function geoRound(x) {
  return Math.floor(x + 0.5);
}

// Grain generator state (Lehmer minimal standard: 7^5 modulo 2^31 - 1), for the page's life.
export let SEED = 1;

// Advances SEED once and returns it; every run of the pipeline calls this exactly once.
// The product stays below 2^53, so double arithmetic is exact.
export function nextSeed() {
  SEED = (SEED * 16807) % 2147483647;
  return SEED;
}

// w x h: the graded picture's size; cam: { format, lens, fmt, lensP, camP }.
export function geometry(w, h, cam) {
  const c = cam || {};
  const FM = c.fmt || fmtById(c.format);
  const LN = c.lensP || lensById(c.lens);
  const CM = c.camP || CAMERAS[0];
  let cx = 0, cy = 0, cw = 1, ch = 1, ow = w, oh = h;
  if (FM.a) {
    // The format follows the picture's orientation; a square picture counts as landscape.
    const ta = w >= h ? FM.a : 1 / FM.a;
    const sa = w / h;
    if (sa > ta) {
      cw = ta / sa;
      cx = (1 - cw) / 2;
      ow = geoRound(h * ta);
    } else {
      ch = sa / ta;
      cy = (1 - ch) / 2;
      oh = geoRound(w / ta);
    }
  }
  if (FM.zoom) {
    // The window shrinks about its centre; the output size stays.
    const z = 1 / FM.zoom;
    cx += (cw * (1 - z)) / 2;
    cy += (ch * (1 - z)) / 2;
    cw *= z;
    ch *= z;
  }
  return {
    c0: [cx, cy],
    cs: [cw, ch],
    ow,
    oh,
    k: LN.k,
    zoom: LN.zoom,
    edge: Math.min(1, LN.edge),
    vig: Math.min(0.9, LN.vig + FM.vig + (CM.vig || 0)),
    soft: Math.min(0.8, FM.soft + (CM.soft || 0)),
    grainBoost: FM.grain - 1,
    gsize: FM.gsize,
    hal: FM.hal,
    weave: FM.weave,
    frame: FM.frame || null,
    leak: CM.leak || 0,
  };
}

// Gate weave of one video frame: moves the crop window by up to +-j/2 across and +-.8j up and
// down, two fresh draws per frame, no smoothing. rnd stands for the platform's random source.
export function weaveJitter(geo, rnd) {
  if (!geo.weave) return geo;
  const r = rnd || Math.random;
  const j = geo.weave * 0.0025;
  const r1 = r();
  const r2 = r();
  geo.c0 = [geo.c0[0] + (r1 - 0.5) * j, geo.c0[1] + (r2 - 0.5) * j * 1.6];
  return geo;
}

// The output size of a run from the geometry's size and the caller's rule: 320 previews and
// 1600 the large view (never enlarged, not made even); -1080 and -2160 video (short side set,
// made even); 0 full size (made even, an odd side grows by one).
export function outputSize(ow, oh, outMax) {
  if (outMax > 0) {
    const m = Math.max(ow, oh);
    if (m <= outMax) return [ow, oh];
    const f = outMax / m;
    return [geoRound(ow * f), geoRound(oh * f)];
  }
  if (outMax < 0) {
    const f = -outMax / Math.min(ow, oh);
    return [2 * geoRound((ow * f) / 2), 2 * geoRound((oh * f) / 2)];
  }
  return [2 * geoRound(ow / 2), 2 * geoRound(oh / 2)];
}

// Canvas size and picture origin of a composition of a w x h picture with the given frame.
// Borders are measured on the picture; the canvas is made even on both axes.
export function frameLayout(w, h, frame) {
  let W = w, H = h, ox = 0, oy = 0;
  if (frame === 'polaroid') {
    const sd = geoRound(w * 0.06);
    W = w + 2 * sd;
    H = h + sd + geoRound(w * 0.24);
    ox = oy = sd;
  } else if (frame === 'instax') {
    const m = Math.min(w, h);
    const sd = geoRound(m * 0.07);
    W = w + 2 * sd;
    H = h + geoRound(sd * 1.2) + geoRound(m * 0.26);
    ox = sd;
    oy = geoRound(sd * 1.2);
  }
  return { W: W + (W % 2), H: H + (H % 2), ox, oy };
}

// The warm light leak: a radial gradient near the picture's left edge, screened over the
// picture's rectangle only.
export function leakLayout(w, h, ox, oy, leak) {
  return {
    x: ox + 0.02 * w,
    y: oy + 0.15 * h,
    r: 0.55 * Math.max(w, h),
    stops: [
      [0, `rgba(255,120,40,${0.75 * leak})`],
      [0.45, `rgba(255,60,30,${0.35 * leak})`],
      [1, 'rgba(255,0,0,0)'],
    ],
  };
}

// The overlay in the picture's bottom-right corner: .16 of the picture's width, the image's
// own aspect, a margin of .035 of the short side. Not rounded.
export function overlayLayout(w, h, ox, oy, iw, ih) {
  const dw = 0.16 * w;
  const dh = (dw * ih) / iw;
  const m = 0.035 * Math.min(w, h);
  return { x: ox + w - dw - m, y: oy + h - dh - m, w: dw, h: dh };
}
