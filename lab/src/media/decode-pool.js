// Photo decoding on worker threads. Some web views (WebKitGTK among them) decode an image
// bitmap on the page's own thread, so the loader's four decodes ran one after another there;
// in a worker each decode has a thread of its own. The decoded bitmap is handed over without a
// copy. Where workers cannot be made, or one fails, decoding falls back to the page.
// Such a bitmap serves 2D canvases only: WebKitGTK refuses it as a WebGL texture. For the GPU
// (export) a worker hands over the decoded pixels instead, which every web view uploads.

import { Unsupported, workerPool } from './worker-pool.js';

// Photos decoded at once, each on a thread of its own where workers are possible.
export const LOAD_WORKERS = 4;

// Far above any real decode (a 24 MP photo takes well under a second); only a worker that
// never answers reaches it.
const DECODE_LIMIT_MS = 120000;

// Runs inside the worker: only its own names and the worker's globals.
function decodeWorker() {
  self.onmessage = async (e) => {
    const { file, pixels, max, opaque, options } = e.data;
    let bm = null;
    try {
      bm = await createImageBitmap(file, options || { imageOrientation: 'from-image' });
      if (!pixels) {
        self.postMessage({ bm }, [bm]);
        return;
      }
      if (typeof OffscreenCanvas !== 'function') {
        self.postMessage({ unsupported: 'OffscreenCanvas' });
      } else if (Math.max(bm.width, bm.height) > max) {
        self.postMessage({ unsupported: 'size' });
      } else {
        const c = new OffscreenCanvas(bm.width, bm.height);
        const x = c.getContext('2d', { willReadFrequently: true });
        x.drawImage(bm, 0, 0);
        // Each full-size copy goes as soon as the next is made: never three at once.
        bm.close();
        bm = null;
        const id = x.getImageData(0, 0, c.width, c.height);
        c.width = 0;
        c.height = 0;
        // Pixels that are not opaque come out of a 2D canvas with their colours rounded, and
        // web views upload a bitmap's transparent pixels differently again: those pictures
        // keep the page's own way.
        let seeThrough = false;
        if (!opaque) {
          const d = id.data;
          for (let i = 3; i < d.length && !seeThrough; i += 4) seeThrough = d[i] !== 255;
        }
        if (seeThrough) self.postMessage({ unsupported: 'transparency' });
        else self.postMessage({ id }, [id.data.buffer]);
      }
    } catch (err) {
      self.postMessage({ error: String((err && err.message) || err) });
    } finally {
      if (bm && pixels) bm.close();
    }
  };
}

const POOL = workerPool(decodeWorker, LOAD_WORKERS, DECODE_LIMIT_MS, 'Dekodieren dauert zu lange');

export const DECODERS = POOL.state;

// Ends the idle decoding workers once a batch is loaded or exported.
export function retireDecoders() {
  POOL.retire();
}

// The bitmap options of a decode: EXIF orientation applied and, with `width`, the picture
// scaled to that width (its height follows) as it is decoded, so that no full-size bitmap of
// a large picture is kept or handed over.
function bitmapOptions(width) {
  return width ? { imageOrientation: 'from-image', resizeWidth: width, resizeQuality: 'high' } : { imageOrientation: 'from-image' };
}

export function decodeOnPage(file, width = 0) {
  return createImageBitmap(file, bitmapOptions(width));
}

// The file decoded with its EXIF orientation applied, as an image bitmap, `width` pixels wide
// where given.
export async function decodeBitmap(file, width = 0) {
  let r;
  try {
    r = await POOL.run({ file, pixels: false, options: bitmapOptions(width) });
  } catch (e) {
    if (e instanceof Unsupported) return decodeOnPage(file, width);
    throw e;
  }
  if (r.bm) return r.bm;
  throw new Error(r.error || 'Bild nicht lesbar');
}

// JPEG has no transparency: its pixels need no look for it.
const OPAQUE = /\.jpe?g$/i;

// The file's pixels with its EXIF orientation applied, as image data of at most `max` pixels a
// side, decoded on a worker thread. Unsupported where that cannot be done (no workers, no
// off-screen canvas there, a larger picture, transparent pixels): the caller decodes on the
// page instead.
export async function decodePixels(file, max) {
  const r = await POOL.run({ file, pixels: true, max, opaque: OPAQUE.test(file.name) });
  if (r.id) return r.id;
  if (r.unsupported) throw new Unsupported(`Dekodieren im Worker nicht möglich (${r.unsupported})`);
  throw new Error(r.error || 'Bild nicht lesbar');
}
