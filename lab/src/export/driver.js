// The export of one batch: one target, every item in order at full size (photos here, clips
// through the video exporters), progress through ZL, one toast per failed item, and a closing
// toast that counts the files really written and the items that failed.
//
// While a photo renders and encodes, the next photo's full-size source already decodes: at
// most one item ahead, so writes and progress keep their order and memory holds at most two
// full-size sources.

import { outC } from '../engine/compose.js';
import { errText } from '../engine/err-text.js';
import { ST } from '../engine/state.js';
import { exportLook, exportShot } from './look.js';
import { outName } from './names.js';
import { finishTarget, pickTarget, toBlob, writeOut } from './target.js';
import { exportVideo } from './video/choose.js';
import { dimsOf, sleep } from '../media/files.js';
import { fullSource } from '../media/loader.js';

export async function exportAll(set, ex) {
  const tg = await pickTarget();
  if (!tg) {
    ZL.onDone('');
    return;
  }
  const items = ST.items;
  const n = items.length;
  const look = exportLook();
  const ahead = { i: -1, p: null };
  const failed = [];
  try {
    for (let i = 0; i < n; i++) {
      const x = items[i];
      ZL.onProgress(i / n, `${i + 1} / ${n}`);
      try {
        if (isClip(x)) await exportClip(x, set, ex, tg, look, i, n);
        else await exportPhoto(items, i, set, ex, tg, look, ahead);
      } catch (e) {
        console.error(e);
        failed.push(x.name);
        toast(`${x.name}: ${errText(e)}`);
      }
      ZL.onProgress((i + 1) / n, `${i + 1} / ${n}`);
      await sleep(0);
    }
    await finishTarget(tg);
  } catch (e) {
    console.error('Export abgebrochen, gespeichert:', tg.written);
    throw new Error(errText(e) + savedNote(tg));
  } finally {
    dropAhead(items, ahead);
  }
  ZL.onDone('Fertig');
  toast(closingText(tg, failed.length));
}

function isClip(x) {
  return x.kind === 'video' && !x.demo;
}

function exportClip(x, set, ex, tg, look, i, n) {
  const prog = (p) => ZL.onProgress((i + p) / n, `${i + 1} / ${n} · ${Math.floor(p * 100 + 0.5)} %`);
  return exportVideo(x, set, ex, tg, prog, look);
}

async function exportPhoto(items, i, set, ex, tg, look, ahead) {
  const x = items[i];
  const pending = ahead.i === i ? ahead.p : fullSource(x);
  ahead.i = -1;
  ahead.p = null;
  const src = await pending;
  const next = items[i + 1];
  if (next && !isClip(next)) {
    ahead.i = i + 1;
    ahead.p = fullSource(next);
    // Its failure belongs to the next item and is reported there.
    ahead.p.catch(() => {});
  }
  let r;
  try {
    const [w, h] = dimsOf(src);
    r = exportShot(look, src, w, h, x.st, set, 0, false);
  } finally {
    releaseSource(x, src);
  }
  const png = ex.pfmt === 'png';
  const blob = await toBlob(outC, png ? 'image/png' : 'image/jpeg', png ? undefined : ex.quality / 100);
  if (!blob) throw new Error(`Bild (${r.w} × ${r.h}) lässt sich nicht als ${png ? 'PNG' : 'JPEG'} speichern`);
  await writeOut(tg, outName(x.name, png ? 'png' : 'jpg'), blob);
}

function releaseSource(x, src) {
  if (src && src !== x.full && typeof src.close === 'function') src.close();
}

// A source decoded ahead for an item that will not come any more.
function dropAhead(items, ahead) {
  if (!ahead.p) return;
  const x = items[ahead.i];
  ahead.p.then((src) => releaseSource(x, src), () => {});
}

function fileCount(k) {
  return k === 1 ? '1 Datei' : `${k} Dateien`;
}

function closingText(tg, failed) {
  const k = tg.written.length;
  let t;
  if (!k) t = 'Keine Datei exportiert';
  else if (tg.dir) t = `Fertig · ${fileCount(k)} im gewählten Ordner`;
  else t = `Fertig · ${fileCount(k)} · Download gestartet`;
  return failed ? `${t} · ${failed} fehlgeschlagen` : t;
}

// What an export that stopped half-way has left behind: a folder keeps the files written so
// far, downloads are only delivered at the end.
function savedNote(tg) {
  const names = tg.dir ? tg.written : [];
  if (!names.length) return ' – keine Datei gespeichert';
  const shown = names.slice(0, 3).join(', ');
  return ` – gespeichert: ${shown}${names.length > 3 ? ` und ${names.length - 3} weitere` : ''}`;
}
