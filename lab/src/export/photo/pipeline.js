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

import { outC } from '../../engine/compose.js';
import { MAXTEX, releaseBuffers } from '../../engine/gl.js';
import { decodePixels, retireDecoders } from '../../media/decode-pool.js';
import { Unsupported } from '../../media/worker-pool.js';
import { dimsOf, nextTask, ext, RAW_EXT } from '../../media/files.js';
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
      slots.set(i, { started: false, src: null, out, resolve, reject, counted: false });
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
      while (inFlight >= IN_FLIGHT && !stopped) await freed();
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
    } catch (e) {
      s.reject(e);
      return;
    }
    try {
      if (stopped) return;
      s.counted = true;
      inFlight++;
      s.resolve(shoot(items[k], src, job, encodeOnWorker && k !== last && !ENCODER_STATE.broken));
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
async function sourceOf(x, onWorker) {
  if (onWorker && !x.demo && x.kind !== 'video' && !RAW_EXT.includes(ext(x.file.name))) {
    try {
      return await decodePixels(x.file, MAXTEX);
    } catch (e) {
      if (!(e instanceof Unsupported)) console.info(`${x.name}: im Worker nicht dekodiert, nun auf der Seite`, e);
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

function releaseSource(x, src) {
  if (src && src !== x.full && typeof src.close === 'function') src.close();
}

// Grades the source onto outC and takes its picture at once (the next grading, or a preview,
// draws onto the same canvas); resolves to {blob, name} once the picture is encoded.
function shoot(x, src, job, onWorker) {
  const [w, h] = dimsOf(src);
  const r = exportShot(job.look, src, w, h, x.st, job.set, 0, false);
  const png = job.ex.pfmt === 'png';
  const type = png ? 'image/png' : 'image/jpeg';
  const q = png ? undefined : job.ex.quality / 100;
  const encoded = onWorker ? createImageBitmap(outC).then((bm) => encodeBitmap(bm, type, q)) : toBlob(outC, type, q);
  return encoded.then((blob) => {
    if (!blob) throw new Error(`Bild (${r.w} × ${r.h}) lässt sich nicht als ${png ? 'PNG' : 'JPEG'} speichern`);
    return { blob, name: outName(x.name, png ? 'png' : 'jpg') };
  });
}
