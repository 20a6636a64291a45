// The batch loader: filter and sort the chosen files, decode them four at a time into
// thumbnails, measure them and report the batch. The ordering, ids and slots live in
// loadBatch, which takes its decoder from the caller.

import { errText } from '../engine/err-text.js';
import { ST } from '../engine/state.js';
import { finishStats, stats } from '../engine/stats.js';
import { LOAD_WORKERS, decodeBitmap, decodeOnPage, retireDecoders } from './decode-pool.js';
import { RAW_EXT, dimsOf, ext, jpegUrl, scaled, wanted } from './files.js';
import { refuseHugePhoto } from './image-header.js';
import { rawPreview } from './raw.js';
import { videoFrame } from './video.js';

// Every load that gets as far as decoding takes a number; a load that finds a newer number
// when it ends was overtaken by a later pick or drop and leaves the batch to that one.
export const LOAD = { tok: 0 };

const NAME_ORDER = new Intl.Collator(undefined, { numeric: true });

export function acceptFiles(files, mat) {
  return Array.from(files)
    .filter((f) => wanted(f.name, mat))
    .sort((a, b) => NAME_ORDER.compare(a.name, b.name));
}

function noFilesText(mat) {
  return mat === 'video' ? 'Keine Videos gefunden (MOV, MP4, M4V).' : 'Keine Fotos gefunden (JPG, PNG, HEIC, TIFF oder RAW).';
}

// The message after a load in which files failed: which ones and why, so a file never just
// goes missing. It stays until the next message, since the names take a while to read.
const NONE_READABLE_TEXT = 'Keine der Dateien konnte gelesen werden';
const FAILED_NAMES_SHOWN = 3;

export function failedText(failed, n) {
  const head = failed.length === n ? NONE_READABLE_TEXT : `${failed.length} von ${n} Dateien nicht geladen`;
  const shown = failed.slice(0, FAILED_NAMES_SHOWN).map((f) => `${f.name}: ${f.reason}`);
  if (failed.length > FAILED_NAMES_SHOWN) shown.push(`und ${failed.length - FAILED_NAMES_SHOWN} weitere`);
  return `${head} – ${shown.join(' · ')}`;
}

// list: accepted files in order. deps.decode(file) gives {thumb, info}; deps.measure(thumb)
// gives the item's stats; deps.progress(k, n) runs after file k whenever k is a multiple of 10.
// Returns the items of the files that worked, in list order, with ids from their positions,
// and the files that failed ({name, reason}), in list order too.
export async function loadBatch(list, mat, deps) {
  const n = list.length;
  const slots = new Array(n);
  const failures = new Array(n);
  let next = 0;
  const worker = async () => {
    while (next < n) {
      const k = next++;
      const file = list[k];
      try {
        const { thumb, info } = await deps.decode(file);
        slots[k] = { id: 'f' + k, name: file.name, kind: mat, file, thumb, info, st: deps.measure(thumb) };
      } catch (e) {
        console.warn(`${file.name}: nicht geladen`, e);
        failures[k] = { name: file.name, reason: errText(e) };
      }
      if (k % 10 === 0) deps.progress(k, n);
    }
  };
  const workers = [];
  for (let i = 0; i < LOAD_WORKERS; i++) workers.push(worker());
  await Promise.all(workers);
  return { items: slots.filter(Boolean), failed: failures.filter(Boolean) };
}

async function decodeItem(file, mat) {
  if (mat === 'video') {
    const { c, info } = await videoFrame(file, 480);
    return { thumb: c, info };
  }
  const { img, w, h } = await decodeWithin(file, decodeBitmap, THUMB_MAX);
  try {
    return { thumb: scaled(img, THUMB_MAX), info: { w, h } };
  } finally {
    if (typeof img.close === 'function') img.close();
  }
}

const THUMB_MAX = 480;

// What the interface learns of a batch; each before picture an object URL that it releases.
export function itemSummaries(items) {
  return items.map((x) => ({ id: x.id, name: x.name, kind: x.kind, kelvin: x.st.kelvin, before: jpegUrl(scaled(x.thumb, 320), 0.8) }));
}

// `origin`: the name of the folder the files were picked from, where the window can hand that
// folder back to a page loaded again after its process was lost (null for dropped files).
export async function loadFiles(files, origin = null) {
  const mat = ZL.material();
  const list = acceptFiles(files, mat);
  if (!list.length) {
    toast(noFilesText(mat));
    return;
  }
  const tok = ++LOAD.tok;
  const current = () => LOAD.tok === tok;
  ST.demo = false;
  ST.items = [];
  ST.bigCache = null;
  toast(`${list.length} ${mat === 'video' ? 'Clips' : 'Fotos'} werden geladen …`, true);
  const { items, failed } = await loadBatch(list, mat, {
    decode: (f) => decodeItem(f, mat),
    measure: stats,
    progress: (k, n) => {
      if (current()) toast(`${k + 1} / ${n} geladen …`, true);
    },
  });
  retireDecoders();
  if (!current()) {
    console.info(`Ladevorgang von ${list.length} Dateien durch einen neueren ersetzt`);
    return;
  }
  // Demo pictures made while the files decoded are replaced here, flag included.
  ST.demo = false;
  ST.items = items;
  ST.origin = origin;
  ST.bigCache = null;
  finishStats();
  if (failed.length) toast(failedText(failed, list.length), true);
  else toast('');
  ZL.onItems(itemSummaries(items));
}

// bitmapOf(file, width) decodes the file into an image bitmap: on the page by default, or on a
// worker thread for the loader, whose bitmaps only go into 2D canvases (WebKitGTK refuses a
// bitmap made by a worker as a WebGL texture). With `max`, a picture larger than that is
// scaled down as it is decoded (see decodeWithin).
export async function decodePhoto(file, bitmapOf = decodeOnPage, max = 0) {
  return (await decodeWithin(file, bitmapOf, max)).img;
}

// The width to decode a picture of the header's size at, so that its long side comes out near
// `max`: 0 (full size) where no scaling is asked or the header gives no size. The orientation
// is not known before decoding: a picture turned on its side comes out with its long side
// max × its aspect ratio, still far below its full size, and is scaled once more after.
function decodeWidth(size, max) {
  if (!max || !size || Math.max(size.width, size.height) <= max) return 0;
  return Math.max(1, Math.round((size.width * max) / Math.max(size.width, size.height)));
}

// The photo as {img, w, h}: img the decoded picture (at most about `max` pixels a side where
// given, scaled as it is decoded: a 268 MP picture's thumbnail then never takes a gigabyte),
// w × h its full size after orientation.
async function decodeWithin(file, bitmapOf, max) {
  if (RAW_EXT.includes(ext(file.name))) {
    const img = await rawPreview(file);
    const [w, h] = dimsOf(img);
    return { img, w, h };
  }
  const size = await refuseHugePhoto(file);
  const width = decodeWidth(size, max);
  const img = await decodeAny(file, bitmapOf, width);
  const [iw, ih] = dimsOf(img);
  if (!width) return { img, w: iw, h: ih };
  // Scaled: the full size is the header's, turned as the decoded picture is.
  const turned = iw !== ih && iw > ih !== size.width > size.height;
  return { img, w: turned ? size.height : size.width, h: turned ? size.width : size.height };
}

async function decodeAny(file, bitmapOf, width) {
  try {
    return await bitmapOf(file, width);
  } catch (e) {
    const img = new Image();
    const url = URL.createObjectURL(file);
    img.src = url;
    try {
      await img.decode();
    } catch (err) {
      // The platform's own text ("The source image cannot be decoded.") is not the user's language.
      throw new Error('Bild nicht lesbar', { cause: err });
    } finally {
      URL.revokeObjectURL(url);
    }
    return img;
  }
}

export async function fullSource(x, max) {
  if (x.demo) return x.full;
  if (x.kind === 'video') return (await videoFrame(x.file, max || 4096)).c;
  // A photo larger than `max` is scaled down as it is decoded.
  return decodePhoto(x.file, decodeOnPage, max || 0);
}
