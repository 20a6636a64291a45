// The table and overlay flag an export grades and composes with. The export command hands them
// over before the export starts (beginExportLook); the table has a GPU texture of its own, so
// previews and large views made meanwhile, with the interface's table and switch, change
// nothing in the export's pictures, and no table is uploaded between two export steps.

import { compose } from '../engine/compose.js';
import { PREVIEW_TABLE, colourTable, dropTable, run } from '../engine/gl.js';
import { ST } from '../engine/state.js';

let current = null;

// The look of the export about to start: table L of edge N, the overlay switch of its request.
export function beginExportLook(L, N, overlay) {
  endExportLook();
  current = { table: colourTable(L, N), overlay: !!overlay };
  return current;
}

// Frees the export's table once the export has ended.
export function endExportLook() {
  if (current) dropTable(current.table);
  current = null;
}

// The look of the export under way; outside one, the interface's table and switch.
export function exportLook() {
  return current || { table: PREVIEW_TABLE, overlay: ST.overlayOn };
}

// Runs src through the pipeline at size mode `mode` with the look's table, with the gate weave
// when `weave` is set, and composes it onto outC with the look's overlay flag; returns run's size.
export function exportShot(look, src, w, h, st, set, mode, weave) {
  const r = run(src, w, h, st, set, mode, look.table, !!weave);
  compose(r.w, r.h, look.overlay);
  return r;
}
