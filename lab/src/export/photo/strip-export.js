// A large photo graded, composed and encoded a strip of rows at a time (engine/strips.js): the
// GPU, the composition and the encoder each hold a strip, never the whole picture. JPEG strips
// go through the web view's own encoder (on workers where they work) and are joined into one
// file (jpeg-strips.js); PNG is written as a stream (png-stream.js).

import { composesNothing, paint } from '../../engine/compose.js';
import { frameLayout, nextSeed } from '../../engine/geometry.js';
import { stripPicture } from '../../engine/strips.js';
import { nextTask } from '../../media/files.js';
import { Unsupported } from '../../media/worker-pool.js';
import { toBlob } from '../target.js';
import { ENCODERS, encodePixels, encodersUsable } from './encode-pool.js';
import { jpegJoiner, stripHeight } from './jpeg-strips.js';
import { pngWriter } from './png-stream.js';

// The rows of a strip; 0: as many as the JPEG's restart interval allows, at most 512.
export const STRIPS = { rows: 0 };

// src (w × h) with statistics st and set `set`, graded with `table`, composed with the overlay
// where `overlay`, encoded as ex says (pfmt, quality); seed: the grain's (a fresh one by
// default). Resolves to the file's Blob. A strip handed to a worker that fails goes with it: the
// picture is then made again, encoded on the page.
export async function encodeInStrips(src, w, h, st, set, table, overlay, ex, seed = nextSeed() % 997) {
  const onWorker = ex.pfmt !== 'png' && (await encodersUsable());
  try {
    return await inStrips(src, w, h, st, set, table, overlay, ex, seed, onWorker);
  } catch (e) {
    if (!(e instanceof Unsupported)) throw e;
    return inStrips(src, w, h, st, set, table, overlay, ex, seed, false);
  }
}

async function inStrips(src, w, h, st, set, table, overlay, ex, seed, onWorker) {
  const pic = stripPicture(src, w, h, st, set, table, seed);
  const g = pic.geo;
  const plain = composesNothing(overlay);
  const L = frameLayout(pic.w, pic.h, g.frame);
  const rows = STRIPS.rows || stripHeight(L.W);
  const png = ex.pfmt === 'png';
  let cv = null;

  // Composed rows [y0, y1) from the top: {px, bottomUp}.
  function strip(y0, y1) {
    if (plain) return { px: pic.rows(pic.h - y1, pic.h - y0), bottomUp: true };
    if (!cv) cv = document.createElement('canvas');
    if (cv.width !== L.W) cv.width = L.W;
    if (cv.height !== y1 - y0) cv.height = y1 - y0;
    const x = cv.getContext('2d', { willReadFrequently: true });
    x.clearRect(0, 0, L.W, y1 - y0);
    paint(x, pic.w, pic.h, L, g, overlay, y0, () => {
      const a = Math.max(y0, L.oy);
      const b = Math.min(y1, L.oy + pic.h);
      if (a >= b) return;
      const up = pic.rows(pic.h - (b - L.oy), pic.h - (a - L.oy));
      const d = new Uint8ClampedArray(up.length);
      const row = pic.w * 4;
      for (let r = 0, n = b - a; r < n; r++) d.set(up.subarray((n - 1 - r) * row, (n - r) * row), r * row);
      x.putImageData(new ImageData(d, pic.w, b - a), L.ox, a - y0);
    });
    return { px: x.getImageData(0, 0, L.W, y1 - y0).data, bottomUp: false };
  }

  try {
    if (png) {
      const out = pngWriter(L.W, L.H);
      for (let y = 0; y < L.H; y += rows) {
        const y1 = Math.min(L.H, y + rows);
        const s = strip(y, y1);
        out.add(s.px, y1 - y, s.bottomUp);
        // The interface and the writes go on between two strips.
        await nextTask();
      }
      return new Blob(out.parts(), { type: 'image/png' });
    }
    const q = ex.quality / 100;
    const join = jpegJoiner(L.W, L.H, rows);
    const queue = [];
    for (let y = 0; y < L.H; y += rows) {
      const y1 = Math.min(L.H, y + rows);
      const s = strip(y, y1);
      const coded = encodeStrip(s, L.W, y1 - y, q, onWorker);
      // Its failure is reported when its turn comes.
      coded.catch(() => {});
      queue.push(coded);
      if (queue.length >= ENCODERS) join.add(await queue.shift());
      else await nextTask();
    }
    while (queue.length) join.add(await queue.shift());
    return new Blob(join.parts(), { type: 'image/jpeg' });
  } finally {
    pic.end();
    if (cv) {
      cv.width = 0;
      cv.height = 0;
    }
  }
}

// One strip's JPEG bytes, encoded on a worker (the pixels given away) or on a canvas here.
async function encodeStrip(s, w, h, q, onWorker) {
  const blob = onWorker ? await encodePixels(s.px.buffer, w, h, 'image/jpeg', q, s.bottomUp) : await encodeOnPage(s.bottomUp ? upright(s.px, w, h) : s.px, w, h, q);
  if (!blob) throw new Error(`Bild (${w} × ${h}) lässt sich nicht als JPEG speichern`);
  return new Uint8Array(await blob.arrayBuffer());
}

function upright(px, w, h) {
  const d = new Uint8ClampedArray(px.length);
  const row = w * 4;
  for (let r = 0; r < h; r++) d.set(px.subarray((h - 1 - r) * row, (h - r) * row), r * row);
  return d;
}

function encodeOnPage(px, w, h, q) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(px.buffer, px.byteOffset, px.length), w, h), 0, 0);
  return toBlob(c, 'image/jpeg', q).finally(() => {
    c.width = 0;
    c.height = 0;
  });
}
