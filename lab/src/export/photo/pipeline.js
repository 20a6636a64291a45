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

import { compose, composesNothing, outC } from '../../engine/compose.js';
import { MAXTEX, releaseBuffers, run } from '../../engine/gl.js';
import { readBack } from '../../engine/read-back.js';
import { decodePixels, retireDecoders } from '../../media/decode-pool.js';
import { Unsupported } from '../../media/worker-pool.js';
import { dimsOf, nextTask, ext, RAW_EXT } from '../../media/files.js';
import { refuseHugePhoto } from '../../media/image-header.js';
import { fullSource } from '../../media/loader.js';
import { exportShot } from '../look.js';
import { outName } from '../names.js';
import { toBlob, writeOut } from '../target.js';
import { ENCODER_STATE, encodeBitmap, encodePixels, encodersUsable, retireEncoders } from './encode-pool.js';
import { clearSteps, now, step } from './steps.js';
import { encodeInStrips } from './strip-export.js';

// One photo decodes while one is graded: decoding takes a fraction of a grading, so a deeper
// queue would only hold more full-size pictures. Two graded pictures, so that one is encoded
// while the next is graded.
export const AHEAD = 1;
export const IN_FLIGHT = 2;

// A photo above this many pixels (a medium-format camera's, a panorama) goes through alone and
// in strips: decoded on the page only when nothing else is in flight, then graded, composed and
// encoded a strip of rows at a time (strip-export.js), so that memory holds its decoded
// picture and a few strips, not a chain of full-size copies.
export const LARGE_PIXELS = 40e6;

// items: the export's list; isPhoto(x) tells which go through here; job: {set, ex, look, tg}.
export function photoPipeline(items, isPhoto, job) {
  const slots = new Map();
  let end = -1;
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
      s.src = sourceOf(items[i], i);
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
      if (s.large) {
        // Its strips take the source for a while: shootLarge lets it go.
        const mine = src;
        src = null;
        s.resolve(shootLarge(x, mine, job));
      } else s.resolve(shoot(x, src, job, encodeOnWorker && !ENCODER_STATE.broken, k));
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
    // Every photo, a lone one too, is encoded on a worker where that works: the page's thread
    // keeps only the grading's own work.
    const onWorker = await encodersUsable();
    pump(i, to, onWorker).catch((e) => {
      // Not expected (each photo's own failure lands in its slot); fail what is left.
      for (let k = i; k < to; k++) slot(k).reject(e);
    });
  }

  return {
    // Finishes photo i: waits for its encoded picture and writes it; throws its failure.
    async write(i) {
      if (i === 0) clearSteps();
      if (i >= end) await start(i);
      const s = slot(i);
      try {
        const { blob, name } = await s.out;
        const t = now();
        await writeOut(job.tg, name, blob);
        step('file write', i, t);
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

async function sourceOf(x, i) {
  if (!x.demo && x.kind !== 'video' && !RAW_EXT.includes(ext(x.file.name))) {
    // The header's size: a picture larger than the engine takes is refused before decoding.
    const size = await refuseHugePhoto(x.file);
    if (size && size.width * size.height > LARGE_PIXELS) return new Large(x);
    try {
      return await decodePixels(x.file, MAXTEX);
    } catch (e) {
      if (!(e instanceof Unsupported)) console.info(`${x.name}: im Worker nicht dekodiert, nun auf der Seite`, e);
    }
  }
  // A picture larger than the GPU takes is decoded at the size the pipeline scales it to.
  const t = now();
  const src = await fullSource(x, MAXTEX);
  step('decode', i, t);
  return src;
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

// shoot for a large photo, in strips; the full-size buffers of the photos before it go first.
async function shootLarge(x, src, job) {
  try {
    releaseBuffers();
    outC.width = 1;
    outC.height = 1;
    const [w, h] = dimsOf(src);
    const blob = await encodeInStrips(src, w, h, x.st, job.set, job.look.table, job.look.overlay, job.ex);
    return { blob, name: outName(x.name, job.ex.pfmt === 'png' ? 'png' : 'jpg') };
  } finally {
    releaseSource(x, src);
  }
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

// Grades the source and takes its picture at once (the next grading, or a preview, draws onto
// the same canvases); resolves to {blob, name} once the picture is encoded. On a worker, a
// picture that the composition leaves as it is goes there as its read-back pixels; else the
// composed canvas goes as a bitmap.
function shoot(x, src, job, onWorker, i) {
  const [w, h] = dimsOf(src);
  let t = now();
  const r = run(src, w, h, x.st, job.set, 0, job.look.table, false);
  // The GPU holds the picture now: the source goes before its read-back takes a copy.
  releaseSource(x, src);
  step('upload + passes', i, t);
  const [type, q] = encoding(job);
  const onPage = (e) => {
    if (!(e instanceof Unsupported)) throw e;
    return shootOnPage(x, job, type, q);
  };
  let blob;
  if (onWorker && composesNothing(job.look.overlay)) {
    t = now();
    const px = readBack(r.w, r.h);
    step('read-back', i, t);
    t = now();
    blob = encodePixels(px.buffer, r.w, r.h, type, q).catch(onPage);
    step('hand-over', i, t);
  } else {
    t = now();
    compose(r.w, r.h, job.look.overlay);
    step('composition', i, t);
    t = now();
    if (onWorker) {
      blob = createImageBitmap(outC).then((bm) => encodeBitmap(bm, type, q)).catch(onPage);
      step('hand-over', i, t);
    } else {
      blob = toBlob(outC, type, q);
      blob.then(() => step('encode', i, t));
    }
  }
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
