// An export grades every item and frame with the table and overlay flag of its own request.
// Previews and the large view share the GPU table and ST.overlayOn with it and may change them
// between two export steps, so each export step puts its own back for the length of one
// synchronous run + compose and then restores what the interface had. The gate weave is on only
// inside those steps: pictures made for the interface meanwhile stay still.

import { compose } from '../engine/compose.js';
import { GLX, run, setLUT } from '../engine/gl.js';
import { ST } from '../engine/state.js';

export function exportLook() {
  return { L: GLX.L, N: GLX.N, overlay: ST.overlayOn };
}

// Runs src through the pipeline at size mode `mode` and composes it; returns run's size.
export function exportShot(look, src, w, h, st, set, mode, weave) {
  const keep = exportLook();
  if (look.L && GLX.L !== look.L) setLUT(look.L, look.N);
  ST.overlayOn = look.overlay;
  ST.weave = !!weave;
  try {
    const r = run(src, w, h, st, set, mode);
    compose(r.w, r.h);
    return r;
  } finally {
    ST.weave = false;
    ST.overlayOn = keep.overlay;
    if (keep.L && GLX.L !== keep.L) setLUT(keep.L, keep.N);
  }
}
