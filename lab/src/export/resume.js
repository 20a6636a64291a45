// A folder export that the page did not live to finish. While a batch is written into a folder,
// its plan (the files in order, the settings, the colour table, how far it got) is kept in web
// storage after every file. Should the page's process die, the window loads the page again
// and keeps, for that next page alone, the folder the batch was loaded from and the one it was
// written into; the page offers to go on, and one click loads the same files again and writes
// the ones not yet written, with the settings of the first start.

import { errText } from '../engine/err-text.js';
import { ST } from '../engine/state.js';
import { walkDir } from '../media/pick.js';
import { loadFiles } from '../media/loader.js';
import { dropPlan, folders, readPlan } from './plan.js';

const NOT_SAME_TEXT = 'Im Ordner liegen nicht mehr dieselben Dateien wie beim Start des Exports';

// At start-up: a plan left by a page that died, and the window still holding both of its
// folders, is offered to the interface; any other plan is stale and goes.
export async function offerResume() {
  const plan = readPlan();
  if (!plan) {
    dropPlan();
    return;
  }
  const f = folders();
  const offer = f ? await f.offer().catch(() => null) : null;
  if (!offer || offer.input !== plan.input || offer.target !== plan.target) {
    dropPlan();
    return;
  }
  ZL.onResumable({ done: plan.next, total: plan.names.length, folder: plan.target });
}

// The interface's "go on" click. The folder to read is asked for before anything is awaited:
// the window hands it over only within the user's click.
export function resumeExport(run) {
  const plan = readPlan();
  if (!plan) return Promise.reject(new Error('Kein unterbrochener Export vorhanden'));
  const input = folders().input();
  return (async () => {
    if (ZL.material() !== plan.material) throw new Error(NOT_SAME_TEXT);
    const files = await walkDir(await input, []);
    await loadFiles(files, plan.input);
    const names = ST.items.map((x) => x.name);
    if (names.length !== plan.names.length || names.some((n, i) => n !== plan.names[i])) throw new Error(NOT_SAME_TEXT);
    const dir = await folders().target();
    await run(plan, { dir, used: new Set(plan.used), written: plan.written.slice() });
  })().catch((e) => {
    dropPlan();
    throw new Error(errText(e));
  });
}
