// The photos of one export as a pipeline: each photo is decoded on a worker thread, graded by
// the one GPU context on this thread, encoded on a worker thread and written. The stages
// overlap across photos (photo i is graded while photo i - 1 is encoded and photo i + 1 is
// decoded), so the GPU is fed without waiting for an encoder or a write. Files are still
// written one after another in item order, by the driver's own loop through write(i).
//
// Memory stays bounded by the photos in flight, not by the batch: at most AHEAD sources are
// decoded ahead of the one being graded, at most IN_FLIGHT graded pictures wait for their
// encoder or their write, and each full-size source, bitmap and blob is let go as soon as its
// step is done; when the export ends, the full-size buffers it leaves go too. A run of photos ends at a clip: clips take the GPU and the 2D canvas for
// themselves, so every photo before one is written before it starts.

import { compose, outC } from '../../engine/compose.js';
import { MAXTEX, releaseBuffers, releaseTextures, run } from '../../engine/gl.js';
import { decodePixels, retireDecoders } from '../../media/decode-pool.js';
import { Unsupported } from '../../media/worker-pool.js';
import { dimsOf, nextTask, ext, RAW_EXT } from '../../media/files.js';
import { refuseHugePhoto } from '../../media/image-header.js';
import { fullSource } from '../../media/loader.js';
import { exportShot } from '../look.js';
import { outName } from '../names.js';
import { toBlob, writeOut } from '../target.js';
import { ENCODER_STATE, encodeBitmap, encodersUsable, retireEncoders } from './encode-pool.js';

// One photo decodes while one is graded: decoding takes a fraction of a grading, so a deeper
// queue would only hold more full-size pictures. Two graded pictures, so that one is encoded
// while the next is graded.
export const AHEAD = 1;
export const IN_FLIGHT = 2;

// A photo above this many pixels (a medium-format camera's, a panorama) goes through alone:
// decoded on the page only when nothing else is in flight, its textures let go before its
// picture is composed and the drawing buffer before it is encoded, on the page, so that
// memory holds about one copy of it at a time instead of a chain of them.
export const LARGE_PIXELS = 40e6;

// items: the export's list; isPhoto(x) tells which go through here; job: {set, ex, look, tg}.
export function photoPipeline(items, isPhoto, job) {
  const slots = new Map();
  let end = -1;
  // The first and last photo of the current run: the first is decoded on the page, the last
  // encoded there. Nothing can overlap them, and the page's decoder and encoder answer sooner
  // than a worker's, which hands the pixels over once more.
  let first = -1;
  let last = -1;
  let inFlight = 0;
  let largeInFlight = 0;
  let stopped = false;
  let wake = null;

  const slot = (i) => {
    if (!slots.has(i)) {
      let resolve;
      let reject;
      const out = new Promise((res, rej) => {
        resolve = res;
        reject = rej;
      });
      // Its failure is reported when the driver comes to it.
      out.catch(() => {});
      slots.set(i, { started: false, src: null, out, resolve, reject, counted: false, large: false });
    }
    return slots.get(i);
  };

  const freed = () => new Promise((res) => (wake = res));
  const notify = () => {
    const w = wake;
    wake = null;
    if (w) w();
  };

  function startDecode(i) {
    const s = slot(i);
    if (!s.started) {
      s.started = true;
      s.src = sourceOf(items[i], i !== first);
      s.src.catch(() => {});
    }
  }

  async function pump(from, to, encodeOnWorker) {
    for (let k = from; k < to && !stopped; k++) {
      while ((inFlight >= IN_FLIGHT || largeInFlight > 0) && !stopped) await freed();
      for (let j = k; j < Math.min(to, k + 1 + AHEAD); j++) startDecode(j);
      await grade(k, encodeOnWorker);
      // Lets the page's other tasks (worker answers, writes, the interface) run between two
      // full-size gradings.
      await nextTask();
    }
  }

  // Photo k from its decoded source to its encoding, started; the source is let go at once.
  async function grade(k, encodeOnWorker) {
    const s = slot(k);
    const pending = s.src;
    s.src = null;
    let src;
    try {
      src = await pending;
      if (src instanceof Large) {
        // Decoded only once every photo before it is written.
        while (inFlight > 0 && !stopped) await freed();
        if (stopped) return;
        s.large = true;
        src = await src.decode();
      }
    } catch (e) {
      s.reject(e);
      return;
    }
    try {
      if (stopped) return;
      s.counted = true;
      inFlight++;
      if (s.large) largeInFlight++;
      const x = items[k];
      s.resolve(s.large ? shootLarge(x, src, job) : shoot(x, src, job, encodeOnWorker && k !== last && !ENCODER_STATE.broken));
    } catch (e) {
      s.reject(e);
    } finally {
      releaseSource(items[k], src);
    }
  }

  async function start(i) {
    let to = i;
    while (to < items.length && isPhoto(items[to])) to++;
    end = to;
    first = i;
    last = to - 1;
    // A lone photo has nothing to overlap with: it takes the page's own, quicker way.
    const onWorker = to - i > 1 && (await encodersUsable());
    pump(i, to, onWorker).catch((e) => {
      // Not expected (each photo's own failure lands in its slot); fail what is left.
      for (let k = i; k < to; k++) slot(k).reject(e);
    });
  }

  return {
    // Finishes photo i: waits for its encoded picture and writes it; throws its failure.
    async write(i) {
      if (i >= end) await start(i);
      const s = slot(i);
      try {
        const { blob, name } = await s.out;
        await writeOut(job.tg, name, blob);
      } finally {
        slots.delete(i);
        if (s.counted) {
          inFlight--;
          if (s.large) largeInFlight--;
          notify();
        }
      }
    },
    // The export ends or stopped half-way: nothing more is graded, and whatever was decoded
    // ahead is let go.
    stop() {
      stopped = true;
      notify();
      for (const [i, s] of slots) {
        if (s.src) s.src.then((src) => releaseSource(items[i], src), () => {});
      }
      slots.clear();
      releaseFullSize();
    },
  };
}

// A photo's full-size source: its pixels from a worker where asked and where that works, else
// the page's decoder as before (RAW previews, demo pictures, pictures larger than the GPU takes, and
// files the worker cannot read, which the page may still decode through an image element).
// A large photo's source is decoded later, when its turn comes (see LARGE_PIXELS).
class Large {
  constructor(x) {
    this.decode = () => fullSource(x, MAXTEX);
  }
}

async function sourceOf(x, onWorker) {
  if (!x.demo && x.kind !== 'video' && !RAW_EXT.includes(ext(x.file.name))) {
    // The header's size: a picture larger than the engine takes is refused before decoding.
    const size = await refuseHugePhoto(x.file);
    if (size && size.width * size.height > LARGE_PIXELS) return new Large(x);
    if (onWorker) {
      try {
        return await decodePixels(x.file, MAXTEX);
      } catch (e) {
        if (!(e instanceof Unsupported)) console.info(`${x.name}: im Worker nicht dekodiert, nun auf der Seite`, e);
      }
    }
  }
  // A picture larger than the GPU takes is decoded at the size the pipeline scales it to.
  return fullSource(x, MAXTEX);
}

// After the export: the GPU's full-size buffers, the composed picture and the workers' heaps
// go back; the previews that follow make their small ones again.
function releaseFullSize() {
  releaseBuffers();
  outC.width = 1;
  outC.height = 1;
  retireDecoders();
  retireEncoders();
}

// A bitmap is closed; the pixels a worker handed over are given back at once by moving them
// into an empty buffer, instead of waiting for a garbage collection (96 MB a 24 MP photo).
function releaseSource(x, src) {
  if (!src || src === x.full) return;
  if (typeof src.close === 'function') src.close();
  const buf = src.data && src.data.buffer;
  if (buf && typeof buf.transfer === 'function' && !buf.detached) buf.transfer(0);
}

// shoot for a large photo: between the steps, what the next one no longer needs goes back,
// and the picture is encoded on the page (a worker would need a copy of it).
function shootLarge(x, src, job) {
  const [w, h] = dimsOf(src);
  let r;
  try {
    r = run(src, w, h, x.st, job.set, 0, job.look.table, false);
  } finally {
    releaseSource(x, src);
    releaseTextures();
  }
  compose(r.w, r.h, job.look.overlay);
  releaseBuffers();
  return encoded(x, r, job, toBlob(outC, ...encoding(job)));
}

function encoding(job) {
  const png = job.ex.pfmt === 'png';
  return png ? ['image/png'] : ['image/jpeg', job.ex.quality / 100];
}

function encoded(x, r, job, blob) {
  const png = job.ex.pfmt === 'png';
  return blob.then((b) => {
    if (!b) throw new Error(`Bild (${r.w} × ${r.h}) lässt sich nicht als ${png ? 'PNG' : 'JPEG'} speichern`);
    return { blob: b, name: outName(x.name, png ? 'png' : 'jpg') };
  });
}

// Grades the source onto outC and takes its picture at once (the next grading, or a preview,
// draws onto the same canvas); resolves to {blob, name} once the picture is encoded.
function shoot(x, src, job, onWorker) {
  const [w, h] = dimsOf(src);
  const r = exportShot(job.look, src, w, h, x.st, job.set, 0, false);
  const [type, q] = encoding(job);
  const blob = onWorker ? createImageBitmap(outC).then((bm) => encodeBitmap(bm, type, q)).catch((e) => {
    if (!(e instanceof Unsupported)) throw e;
    return shootOnPage(x, job, type, q);
  }) : toBlob(outC, type, q);
  return encoded(x, r, job, blob);
}

// A photo whose encoder worker failed: its picture went with the worker, so the photo is decoded
// and graded once more and encoded on the page. The pool is broken from then on, and the photos
// after it take the page's way from the start.
async function shootOnPage(x, job, type, q) {
  const src = await fullSource(x, MAXTEX);
  let blob;
  try {
    const [w, h] = dimsOf(src);
    exportShot(job.look, src, w, h, x.st, job.set, 0, false);
    // The canvas's picture is taken at once, before any other grading can draw on it.
    blob = toBlob(outC, type, q);
  } finally {
    releaseSource(x, src);
  }
  return blob;
}
