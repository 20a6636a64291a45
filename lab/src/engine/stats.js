// Batch measurements for the automatic correction: each item is measured on a 64-pixel copy
// of its thumbnail (stats), then the whole batch sets every item's exposure, white-balance and
// contrast gains (finishStats). The arithmetic lives in two pure functions on plain bytes and
// item lists; stats and finishStats only fetch the pixels and the batch.
// Needs colour/helpers.js (LIN, clamp), scaled() and the engine state ST.

import { LIN, clamp } from '../colour/helpers.js';
import { ST } from './state.js';
import { scaled } from './picture.js';

export const EXP_MIN = Math.pow(2, -2.5);
export const EXP_MAX = Math.pow(2, 2.5);

function roundHalfUp(x) {
  return Math.floor(x + 0.5);
}

// Colour temperature from mean linear red and blue: 6500 K for neutral, more when bluer.
export function kelvinOf(m) {
  return roundHalfUp(clamp(6500 * Math.pow((m[2] + 0.0001) / (m[0] + 0.0001), 0.7), 2000, 12000) / 50) * 50;
}

// ItemStats {m, key, sd, kelvin} of RGBA bytes (alpha ignored).
export function measureRGBA(data, width, height) {
  const n = width * height;
  if (!(Number.isInteger(width) && Number.isInteger(height) && n > 0)) {
    throw new RangeError('Messung: Bild ohne Pixel (' + width + ' x ' + height + ')');
  }
  if (!data || data.length < n * 4) throw new RangeError('Messung: zu wenige Bilddaten');
  let sr = 0, sg = 0, sb = 0, sl = 0, sl2 = 0;
  for (let p = 0, end = n * 4; p < end; p += 4) {
    const R = LIN[data[p]], G = LIN[data[p + 1]], B = LIN[data[p + 2]];
    sr += R;
    sg += G;
    sb += B;
    const l = Math.log2(0.2126 * R + 0.7152 * G + 0.0722 * B + 0.001);
    sl += l;
    sl2 += l * l;
  }
  const m = [sr / n, sg / n, sb / n];
  const mean = sl / n;
  const sd = Math.sqrt(Math.max(0.0001, sl2 / n - mean * mean));
  return { m, key: Math.pow(2, mean), sd, kelvin: kelvinOf(m) };
}

// White-balance gains: grey world at strength .75, normalised to Rec. 709 luminance 1.
function wbGains(m) {
  const grey = (m[0] + m[1] + m[2]) / 3;
  const w = m.map((c) => Math.pow(grey / Math.max(c, 0.0001), 0.75));
  const Y = 0.2126 * w[0] + 0.7152 * w[1] + 0.0722 * w[2];
  // A black measurement has no colour to balance: every w is 0 and so is Y. Leave it neutral.
  if (!(Y > 0)) return [1, 1, 1];
  return w.map((x) => clamp(x / Y, 0.5, 2));
}

// Completes the ItemStats of every item (x.st) in place from the batch as a whole.
export function finishBatch(items) {
  if (!items || items.length === 0) return;
  let lk = 0;
  for (const x of items) lk += Math.log2(x.st.key);
  const gk = Math.pow(2, lk / items.length);
  const target = Math.sqrt(gk * 0.18);
  const sds = items.map((x) => x.st.sd).sort((a, b) => a - b);
  const tsd = (sds[Math.floor(sds.length / 2)] + 1.9) / 2;
  for (const x of items) {
    const st = x.st;
    st.expGain = clamp(target / st.key, EXP_MIN, EXP_MAX);
    st.wb = wbGains(st.m);
    st.conF = clamp(tsd / st.sd, 0.75, 1.35);
  }
}

export function stats(canvas) {
  const c = scaled(canvas, 64);
  const img = c.getContext('2d', { willReadFrequently: true }).getImageData(0, 0, c.width, c.height);
  return measureRGBA(img.data, img.width, img.height);
}

export function finishStats() {
  finishBatch(ST.items);
}
