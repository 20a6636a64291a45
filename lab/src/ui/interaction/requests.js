// Requests to the engine that follow the user's changes: previews after a 140 ms pause, the
// large picture after 350 ms, and the export with its progress on the apply button.

import { S, buildLUT, engineSettings } from '../settings.js';
import { BUSY, ITEMS, SEL, VIEW, send, setBusy } from '../state.js';
import { rnd } from '../views/blocks.js';
import { hideResumeOffer } from '../resume-offer.js';

const PREVIEW_MS = 140;
const BIG_MS = 350;

let previewTimer = 0;
let bigTimer = 0;

// Only in the main view; a burst of changes sends one render and one big request.
export function schedule() {
  if (VIEW !== 'main') return;
  clearTimeout(previewTimer);
  previewTimer = setTimeout(requestPreview, PREVIEW_MS);
  reqBig();
}

function requestPreview() {
  if (!ITEMS.length) return;
  send('render', { settings: engineSettings(), lut: buildLUT() });
}

// The item and the settings are those of the moment the timer fires.
export function reqBig(delay = BIG_MS) {
  clearTimeout(bigTimer);
  bigTimer = 0;
  if (SEL == null || VIEW !== 'main') return;
  bigTimer = setTimeout(() => {
    bigTimer = 0;
    if (SEL != null) send('big', { id: SEL, settings: engineSettings() });
  }, delay);
}

// "Anwenden": without items it asks for files instead; during an export it does nothing.
export function apply() {
  if (BUSY) return;
  if (!ITEMS.length) {
    send('pick', { material: S.material });
    return;
  }
  // A new export takes the place of one a lost page left unfinished.
  hideResumeOffer();
  setBusy(true);
  setProgress(0, 'Wähle Zielordner …');
  send('export', { settings: engineSettings(), lut: buildLUT(), ex: S.ex });
}

// "Export fortsetzen": goes on with the export a lost page left unfinished. The engine asks the
// window for the batch's folder within this click, before it waits for anything.
export function resume() {
  if (BUSY) return;
  setBusy(true);
  setProgress(0, 'Lade Dateien …');
  send('resume');
}

// The last progress report of the running export: every rebuild of the view during an export
// shows it again, so the apply button never looks ready while BUSY.
export const PROGRESS = { p: 0, label: '' };

// An export reports once per clip frame; the button is painted at most every PROGRESS_MS, the
// latest report a moment later, so the page's time goes to the frames. A late paint after the
// export has ended would make the ready button look busy again: it is dropped then.
const PROGRESS_MS = 250;
let paintedAt = -Infinity;
let paintTimer = 0;

export function setProgress(p, label) {
  PROGRESS.p = p;
  PROGRESS.label = label;
  if (paintTimer) return;
  const wait = paintedAt + PROGRESS_MS - performance.now();
  if (wait <= 0) paintProgress();
  else
    paintTimer = setTimeout(() => {
      paintTimer = 0;
      if (BUSY) paintProgress();
    }, wait);
}

// Shows the last report at once, e.g. on a view just rebuilt.
export function paintProgress() {
  paintedAt = performance.now();
  const main = document.getElementById('main');
  for (const b of main.querySelectorAll('.btn.primary[data-act="apply"]')) {
    const bar = b.querySelector('.bar');
    const t = b.querySelector('.t');
    if (bar) bar.style.width = rnd(PROGRESS.p * 100) + '%';
    if (t) t.textContent = PROGRESS.label;
    b.disabled = true;
  }
}
