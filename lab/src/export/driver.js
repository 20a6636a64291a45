// The export of one batch: one target, every item in order at full size (photos through the
// photo pipeline, clips through the video exporters), progress through ZL, one toast per failed
// item, and a closing toast that counts the files really written and names what failed and
// which clips were written without their sound or their WAV.
//
// Photos overlap: while one is graded, the one before it is encoded and the next ones decode
// (see photo/pipeline.js). Writes, progress and toasts still come in item order, each item's
// after the one before it.

import { errText } from '../engine/err-text.js';
import { ST } from '../engine/state.js';
import { exportLook } from './look.js';
import { advancePlan, dropPlan, keepPlan, newPlan } from './plan.js';
import { finishTarget, newTarget, pickTarget } from './target.js';
import { photoPipeline } from './photo/pipeline.js';
import { exportVideo } from './video/choose.js';
import { sleep } from '../media/files.js';

// `resumed`: the plan of an export that a lost page left unfinished, and its target with the
// names given out so far; it goes on with the first item not yet done.
export async function exportAll(set, ex, lut, resumed = null) {
  const tg = resumed ? newTarget(resumed.tg) : await pickTarget();
  if (!tg) {
    ZL.onDone('');
    return;
  }
  const items = ST.items;
  const n = items.length;
  const look = exportLook();
  const photos = photoPipeline(items, (x) => !isClip(x), { set, ex, look, tg });
  const plan = resumed ? resumed.plan : newPlan({ items, origin: ST.origin, tg, set, ex, lut });
  const failed = resumed ? plan.failed.slice() : [];
  // What-kind → [{ name, why }]: clips written without something, in item order.
  const lacking = new Map(resumed ? plan.lacking : []);
  keepPlan(plan);
  try {
    for (let i = plan ? plan.next : 0; i < n; i++) {
      const x = items[i];
      ZL.onProgress(i / n, `${i + 1} / ${n}`);
      try {
        if (isClip(x)) {
          for (const { what, why } of (await exportClip(x, set, ex, tg, look, i, n)) || []) {
            if (!lacking.has(what)) lacking.set(what, []);
            lacking.get(what).push({ name: x.name, why });
          }
        } else await photos.write(i);
      } catch (e) {
        console.error(e);
        failed.push({ name: x.name, why: errText(e) });
        toast(`${x.name}: ${errText(e)}`);
      }
      ZL.onProgress((i + 1) / n, `${i + 1} / ${n}`);
      if (plan) {
        advancePlan(plan, i, tg, failed, lacking);
        keepPlan(plan);
      }
      await sleep(0);
    }
    await finishTarget(tg);
  } catch (e) {
    console.error('Export abgebrochen, gespeichert:', tg.written);
    throw new Error(errText(e) + savedNote(tg));
  } finally {
    // Ended, however it ended, in this page: nothing is left to go on with.
    if (plan) dropPlan();
    photos.stop();
  }
  ZL.onDone('Fertig');
  // With failures it stays until the next message: the item toasts before it are replaced at
  // once, and this is where the user reads what went wrong.
  toast(closingText(tg, failed, lacking), failed.length > 0 || lacking.size > 0);
}

function isClip(x) {
  return x.kind === 'video' && !x.demo;
}

function exportClip(x, set, ex, tg, look, i, n) {
  const prog = (p) => ZL.onProgress((i + p) / n, `${i + 1} / ${n} · ${Math.floor(p * 100 + 0.5)} %`);
  return exportVideo(x, set, ex, tg, prog, look);
}

function fileCount(k) {
  return k === 1 ? '1 Datei' : `${k} Dateien`;
}

// Failed items are named (the first three) with the first one's reason, and so are the clips
// written without their sound or their WAV.
function closingText(tg, failed, lacking) {
  const k = tg.written.length;
  let t;
  if (!k) t = 'Keine Datei exportiert';
  else if (tg.dir) t = `Fertig · ${fileCount(k)} im gewählten Ordner`;
  else t = `Fertig · ${fileCount(k)} · Download gestartet`;
  if (failed.length) t += ` · ${itemList('fehlgeschlagen', failed)}`;
  for (const [what, list] of lacking) t += ` · ${itemList(what, list)}`;
  return t;
}

// "1 fehlgeschlagen: a – why" or "4 fehlgeschlagen: a, b, c und 1 weitere – a: why".
function itemList(what, list) {
  const [first] = list;
  if (list.length === 1) return `1 ${what}: ${first.name} – ${first.why}`;
  const names = list.slice(0, 3).map((f) => f.name).join(', ');
  const more = list.length > 3 ? ` und ${list.length - 3} weitere` : '';
  return `${list.length} ${what}: ${names}${more} – ${first.name}: ${first.why}`;
}

// What an export that stopped half-way has left behind: a folder keeps the files written so
// far, downloads are only delivered at the end.
function savedNote(tg) {
  const names = tg.dir ? tg.written : [];
  if (!names.length) return ' – keine Datei gespeichert';
  const shown = names.slice(0, 3).join(', ');
  return ` – gespeichert: ${shown}${names.length > 3 ? ` und ${names.length - 3} weitere` : ''}`;
}
