// The engine's command table and its one published record WEB. The interface sends commands
// through WEB.handle and hears back only through ZL.

import { compose } from '../engine/compose.js';
import { errText } from '../engine/err-text.js';
import { gl, run, setLUT } from '../engine/gl.js';
import { ST } from '../engine/state.js';
import { exportAll } from '../export/driver.js';
import { beginExportLook, endExportLook } from '../export/look.js';
import { fixEx, restrictExport } from '../export/options.js';
import { dropPlan, tableFrom } from '../export/plan.js';
import { offerResume, resumeExport } from '../export/resume.js';
import { loadDemo } from '../media/demo.js';
import { dimsOf, jpegBlob, nextTask, scaled } from '../media/files.js';
import { fullSource } from '../media/loader.js';
import { pick, pickOverlay } from '../media/pick.js';

// Without a frame, compose pads an odd-sized picture to an even canvas and leaves the added
// column or row as it was, which may still hold a different item's pixels. Repeat the
// picture's own edge there instead.
export function sealPad(c, w, h) {
  if (ST.lastGeo && ST.lastGeo.frame) return c;
  const x = c.getContext('2d');
  if (c.width > w) x.drawImage(c, w - 1, 0, 1, h, w, 0, c.width - w, h);
  if (c.height > h) x.drawImage(c, 0, h - 1, c.width, 1, 0, h, c.width, c.height - h);
  return c;
}

// Pictures go to the interface as object URLs of JPEG blobs: it shows them without a data
// URL's text round trip, and it owns each URL it is handed (it releases it when the picture is
// replaced or its batch goes).
function shot(src, st, set, outMax, q) {
  const [w, h] = dimsOf(src);
  const r = run(src, w, h, st, set, outMax);
  return jpegBlob(sealPad(compose(r.w, r.h), r.w, r.h), q);
}

async function renderPreview() {
  const tok = ++ST.renderTok;
  const set = ST.set;
  if (!set || !ST.lut) return;
  let ended;
  const running = new Promise((res) => (ended = res));
  ST.previewing = running;
  try {
    let batch = {};
    for (let i = 0; i < ST.items.length; i++) {
      if (ST.renderTok !== tok) return;
      const x = ST.items[i];
      batch[x.id] = URL.createObjectURL(shot(x.thumb, x.st, set, 320, 0.82));
      if (i % 6 === 5 || i === ST.items.length - 1) {
        ZL.onAfter(batch);
        batch = {};
        await nextTask();
      }
    }
  } finally {
    if (ST.previewing === running) ST.previewing = null;
    ended();
  }
}

// The large view is the costliest picture; made in the middle of a preview loop it holds back
// the overview's remaining groups. It waits until no preview loop runs any more.
async function previewsEnded() {
  while (ST.previewing) await ST.previewing;
}

export async function big(d) {
  const items = ST.items;
  const x = items.find((it) => it.id === d.id);
  if (!x) return;
  const tok = ++ST.bigTok;
  if (ST.previewing) {
    await previewsEnded();
    if (ST.bigTok !== tok || ST.items !== items) return;
  }
  let c;
  let before;
  if (ST.bigCache && ST.bigCache.id === x.id) {
    ({ c, before } = ST.bigCache);
  } else {
    const src = await fullSource(x, 1600);
    c = scaled(src, 1600);
    if (src !== x.full && typeof src.close === 'function') src.close();
    // A batch that replaced this one during the decode reuses the ids, so this picture must
    // neither enter its cache nor be answered under an id that now names another item.
    if (ST.items !== items) return;
    // The cache keeps the blob, not a URL: each answer hands the interface a URL of its own.
    before = jpegBlob(c, 0.9);
    ST.bigCache = { id: x.id, c, before };
  }
  if (ST.bigTok !== tok) return;
  // The interface's table stays uploaded between its pictures: exports grade with their own.
  const after = shot(c, x.st, d.settings, 1600, 0.9);
  ZL.onBig(x.id, URL.createObjectURL(after), URL.createObjectURL(before));
}

export const HANDLERS = {
  ready() {
    if (!gl) {
      toast('Dieser Browser unterstützt kein WebGL2 – bitte aktuelles Chrome, Safari, Edge oder Firefox nutzen.', true);
      return;
    }
    // The interface says ready only after its first frames, which can take seconds in a slow
    // web view; files the user loaded in the meantime stay.
    if (ST.demo || !ST.items.length) loadDemo();
    offerResume().catch(reportError);
  },
  pick() {
    return pick();
  },
  clear() {
    ST.renderTok++;
    ST.bigCache = null;
    if (ST.demo || !ST.items.length) loadDemo();
    else {
      ST.items = [];
      ST.origin = null;
    }
  },
  render(d) {
    const set = d.settings;
    ST.set = set;
    if (d.lut) {
      ST.lut = d.lut;
      setLUT(d.lut, set.lutSize);
    }
    ST.overlayOn = !!set.overlay;
    renderPreview().catch(reportError);
  },
  big(d) {
    return big(d);
  },
  pickOverlay() {
    pickOverlay();
  },
  export(d) {
    return runExport(d.settings, d.lut, d.ex, null);
  },
  // Goes on with the export a lost page left unfinished, with that export's own settings.
  resume() {
    return resumeExport((plan, tg) => runExport(plan.settings, tableFrom(plan.lut), plan.ex, { plan, tg })).catch((e) => {
      console.error(e);
      ZL.onError(errText(e));
      toast('Export nicht fortgesetzt: ' + errText(e), true);
    });
  },
  dropResume() {
    dropPlan();
  },
};

async function runExport(set, lut, ex, resumed) {
  ST.set = set;
  ST.overlayOn = !!set.overlay;
  try {
    // The export's own table and overlay flag: previews made meanwhile keep theirs.
    beginExportLook(lut, set.lutSize, set.overlay);
    await exportAll(set, ex, lut, resumed);
  } catch (e) {
    console.error(e);
    ZL.onError(errText(e));
    toast('Export abgebrochen: ' + errText(e));
  } finally {
    endExportLook();
  }
}

function reportError(e) {
  console.error(e);
  toast(errText(e));
}

export function handle(cmd, data) {
  if (!Object.hasOwn(HANDLERS, cmd)) return;
  try {
    const p = HANDLERS[cmd](data || {});
    if (p && typeof p.then === 'function') p.catch(reportError);
  } catch (e) {
    reportError(e);
  }
}

export const WEB = { fixEx, restrictExport, handle };
