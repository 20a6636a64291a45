// The 2D step after every GPU run: copies glc onto outC and adds what the GPU does not draw,
// the instant-film border, the light leak and the user's PNG overlay. Every preview, large
// view, exported photo and video frame is taken from outC.

import { frameLayout, leakLayout, overlayLayout } from './geometry.js';
import { glc } from './gl.js';
import { ST } from './state.js';

export const outC = document.createElement('canvas');
// Kept in the CPU's memory: every picture drawn here is read back at once (JPEG previews and
// exports, video frames), and a GPU-backed canvas on a software renderer paid a draw and a
// read-back of the whole picture on the renderer's threads for each.
const outX = outC.getContext('2d', { willReadFrequently: true });

// Whether compose would give the picture in glc unchanged (no border, no light leak, no
// overlay): a video frame can then be taken from glc itself (frame-out.js).
export function composeAddsNothing(overlay = ST.overlayOn) {
  const g = ST.lastGeo;
  return !g.frame && !g.leak && !(overlay && ST.overlayImg);
}

// w x h: the size that the run just before returned. Reads ST.lastGeo of that run. overlay:
// whether the user's PNG goes on (the interface's switch by default; an export passes its own).
export function compose(w, h, overlay = ST.overlayOn) {
  const g = ST.lastGeo;
  const L = frameLayout(w, h, g.frame);
  // Resizing clears the canvas, so it happens only when the size changes.
  if (outC.width !== L.W || outC.height !== L.H) {
    outC.width = L.W;
    outC.height = L.H;
  }
  paint(outX, w, h, L, g, overlay, 0, () => outX.drawImage(glc, L.ox, L.oy, w, h));
  return outC;
}

// The composition of a w × h picture in layout L (frameLayout) onto x, whose canvas shows its
// rows from `top` down (0: all of it), everything drawn `top` rows higher: the border, the
// picture (drawn by `picture`, which places it itself), the light leak and the overlay; g: the
// geometry of the run the picture came from.
export function paint(x, w, h, L, g, overlay, top, picture) {
  if (g.frame) {
    x.fillStyle = '#f3f0e8';
    x.fillRect(0, top ? -top : 0, L.W, L.H);
  }
  picture();
  if (g.leak) {
    const k = leakLayout(w, h, L.ox, L.oy - top, g.leak);
    x.save();
    x.globalCompositeOperation = 'screen';
    const gr = x.createRadialGradient(k.x, k.y, 0, k.x, k.y, k.r);
    for (const [at, col] of k.stops) gr.addColorStop(at, col);
    x.fillStyle = gr;
    x.fillRect(L.ox, L.oy - top, w, h);
    x.restore();
  }
  const img = ST.overlayImg;
  if (overlay && img) {
    const iw = img.naturalWidth || img.width;
    const ih = img.naturalHeight || img.height;
    // An image without a size has no aspect to keep.
    if (iw > 0 && ih > 0) {
      const o = overlayLayout(w, h, L.ox, L.oy - top, iw, ih);
      x.drawImage(img, o.x, o.y, o.w, o.h);
    }
  }
}

// Whether compose would only copy the last run's picture: no border, no light leak and no
// overlay. Such a picture can go to its encoder straight from the GPU (see readBack).
export function composesNothing(overlay = ST.overlayOn) {
  const g = ST.lastGeo;
  const img = ST.overlayImg;
  const shows = overlay && img && (img.naturalWidth || img.width) > 0 && (img.naturalHeight || img.height) > 0;
  return !g.frame && !g.leak && !shows;
}
