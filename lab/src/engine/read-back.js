// The picture of the last run read straight from the GPU's drawing buffer into memory of its
// own, bottom row first as GL gives it. Where the composition adds nothing this is the one copy
// an encoder needs: the 2D canvas copy, and the bitmap taken of that, are not made.

import { gl, glc, needGL } from './gl.js';

export function readBack(w, h) {
  needGL();
  if (gl.drawingBufferWidth !== w || gl.drawingBufferHeight !== h || glc.width !== w || glc.height !== h) {
    throw new Error(`Bild zu groß für die Grafik (${w} × ${h} Pixel)`);
  }
  const px = new Uint8Array(w * h * 4);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
  // A context lost meanwhile reads nothing: that must not pass as a picture.
  needGL();
  return px;
}
