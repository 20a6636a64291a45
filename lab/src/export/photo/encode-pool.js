// JPEG and PNG encoding on worker threads: a graded picture, handed over without a copy (its
// read-back pixels, or an image bitmap of the composed canvas), goes through the web view's own
// encoder on an off-screen canvas, which gives the same bytes as the page canvas's toBlob. Encoding a 24 MP picture takes about as long as
// grading it, so it runs beside the grading of the next one. (A WebAssembly MozJPEG build was
// 5 to 10 times slower than the web view's libjpeg-turbo in WebKitGTK.)

import { workerPool } from '../../media/worker-pool.js';

// Pictures encoded at once; each holds a full-size picture until it is encoded. One: encoding
// a 24 MP picture takes a fraction of its grading, and a second encoder held a picture more
// (50 × 24 MP in the program's window: 2.1 GB at the peak instead of 2.3).
export const ENCODERS = 1;

// A 24 MP PNG takes about 11 s on a quiet machine; only a worker that never answers reaches this.
const ENCODE_LIMIT_MS = 300000;

// Runs inside the worker: only its own names and the worker's globals.
function encodeWorker() {
  self.onmessage = async (e) => {
    const { probe, bm, px, w, h, bottomUp, type, quality } = e.data;
    if (probe) {
      const ok = typeof OffscreenCanvas === 'function' && typeof OffscreenCanvas.prototype.convertToBlob === 'function';
      self.postMessage({ ok });
      return;
    }
    let c = null;
    try {
      if (px) {
        // Read back from the GPU bottom row first: turned upright in place, row by row.
        const d = new Uint8ClampedArray(px);
        const row = w * 4;
        const tmp = new Uint8ClampedArray(row);
        for (let a = 0, b = (h - 1) * row; bottomUp && a < b; a += row, b -= row) {
          tmp.set(d.subarray(a, a + row));
          d.copyWithin(a, b, b + row);
          d.set(tmp, b);
        }
        c = new OffscreenCanvas(w, h);
        c.getContext('2d').putImageData(new ImageData(d, w, h), 0, 0);
        // The canvas holds the picture now: its pixels go back at once, not at a collection.
        if (typeof px.transfer === 'function') px.transfer(0);
      } else {
        c = new OffscreenCanvas(bm.width, bm.height);
        // WebKitGTK's worker canvases refuse to encode a PNG from a bitmap renderer's picture
        // ("The encoding operation failed"); JPEG takes it without a copy, PNG is drawn.
        const own = type === 'image/png' ? null : c.getContext('bitmaprenderer');
        if (own) own.transferFromImageBitmap(bm);
        else c.getContext('2d').drawImage(bm, 0, 0);
      }
      const blob = await c.convertToBlob(quality === undefined ? { type } : { type, quality });
      self.postMessage({ blob });
    } catch (err) {
      self.postMessage({ error: String((err && err.message) || err) });
    } finally {
      if (bm) bm.close();
      if (c) {
        c.width = 0;
        c.height = 0;
      }
    }
  };
}

const POOL = workerPool(encodeWorker, ENCODERS, ENCODE_LIMIT_MS, 'Kodieren dauert zu lange');

export const ENCODER_STATE = POOL.state;

// Ends the idle encoding workers once an export is done.
export function retireEncoders() {
  POOL.retire();
}

// Whether pictures can be encoded on workers here; asked once, before the first picture is
// handed over (a bitmap sent to a worker that cannot encode it would be lost).
let usable = null;
export function encodersUsable() {
  if (!usable) {
    usable = POOL.run({ probe: true }).then((r) => !!r.ok, () => false);
  }
  return usable;
}

// The bitmap (given away: closed by the worker) encoded as `type` at `quality` (0..1, JPEG
// only); a Blob, or null when the encoder refused the picture.
export async function encodeBitmap(bm, type, quality) {
  const r = await POOL.run({ bm, type, quality }, [bm]);
  if (r.blob) return r.blob;
  if (r.error) console.warn('Kodieren im Worker:', r.error);
  return null;
}

// The same for w × h RGBA pixels in an ArrayBuffer that is given away: read back from the GPU,
// bottom row first (bottomUp), or from a canvas, top row first.
export async function encodePixels(px, w, h, type, quality, bottomUp = true) {
  const r = await POOL.run({ px, w, h, bottomUp, type, quality }, [px]);
  if (r.blob) return r.blob;
  if (r.error) console.warn('Kodieren im Worker:', r.error);
  return null;
}
