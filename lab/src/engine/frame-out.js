// A video frame made straight from the picture in glc, for the encoder: converted to I420 by a
// pass on the GPU and read back at 12 bits a pixel. The way through outC costs the page's main
// thread a read-back of the whole RGBA picture into the 2D canvas, a draw there and a second
// copy into the frame, and the encoder then converts the colours once more; this way the
// main thread only copies the I420 bytes once, and the encoder takes them as they are.

import { compose, composeAddsNothing, outC } from './compose.js';
import { GLX, P, gl, run, texture, variant } from './gl.js';
import { FS_YUV } from './shaders/yuv.js';
import { yuvMatrix } from './frame-planes.js';

// Texture units of the conversion's copy of glc, clear of the pipeline's (0-5).
const UNIT = 6;
const S = { ctx: -1, copy: null, out: null, fb: null, size: '', bytes: null };

function objects(W, H) {
  if (S.ctx !== GLX.ctx) {
    S.copy = texture(UNIT, gl.TEXTURE_2D, gl.LINEAR);
    S.out = texture(UNIT, gl.TEXTURE_2D, gl.NEAREST);
    S.fb = gl.createFramebuffer();
    S.ctx = GLX.ctx;
    S.size = '';
  }
  if (S.size !== `${W}x${H}`) {
    gl.activeTexture(gl.TEXTURE0 + UNIT);
    gl.bindTexture(gl.TEXTURE_2D, S.copy);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, W, H, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    gl.bindTexture(gl.TEXTURE_2D, S.out);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, W / 4, (H * 3) / 2, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    S.bytes = new Uint8Array((W * H * 3) / 2);
    S.size = `${W}x${H}`;
  }
}

// The colours as players read a stream that names none: BT.709 from 720 lines up, BT.601
// below, limited range; the frame names them too.
function colours(H) {
  const hd = H >= 720;
  const m = yuvMatrix(hd ? 'bt709' : 'smpte170m', H);
  // yuvMatrix gives the way back (columns of Y'CbCr → R'G'B'): its luma weights are read off.
  const kr = 1 - m[6] / 2;
  const kb = 1 - m[5] / 2;
  const kg = 1 - kr - kb;
  return {
    ky: [kr, kg, kb],
    kb: [-kr / (2 * (1 - kb)), -kg / (2 * (1 - kb)), 0.5],
    kr: [0.5, -kg / (2 * (1 - kr)), -kb / (2 * (1 - kr))],
    space: hd
      ? { primaries: 'bt709', transfer: 'bt709', matrix: 'bt709', fullRange: false }
      : { primaries: 'smpte170m', transfer: 'smpte170m', matrix: 'smpte170m', fullRange: false },
  };
}

// Whether the picture in glc (w × h) can be handed over this way.
export function yuvFits(w, h) {
  return !!gl && w % 8 === 0 && h % 2 === 0 && typeof VideoFrame !== 'undefined';
}

// The picture in glc (W × H, drawn by the run just before) as an I420 VideoFrame at `ts`.
export function yuvFrame(W, H, ts) {
  objects(W, H);
  gl.activeTexture(gl.TEXTURE0 + UNIT);
  gl.bindTexture(gl.TEXTURE_2D, S.copy);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.copyTexSubImage2D(gl.TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
  gl.bindFramebuffer(gl.FRAMEBUFFER, S.fb);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, S.out, 0);
  const w4 = W / 4;
  const h4 = (H * 3) / 2;
  gl.viewport(0, 0, w4, h4);
  const c = colours(H);
  const Y = variant('yuv', () => FS_YUV);
  gl.useProgram(Y.pr);
  gl.uniform1i(Y.u('pic'), UNIT);
  gl.uniform2i(Y.u('size'), W, H);
  gl.uniform3fv(Y.u('ky'), c.ky);
  gl.uniform3fv(Y.u('kb'), c.kb);
  gl.uniform3fv(Y.u('kr'), c.kr);
  gl.uniform3fv(Y.u('base'), [16, 128, 128]);
  gl.uniform3fv(Y.u('scale'), [219, 224, 224]);
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  gl.getError();
  gl.readPixels(0, 0, w4, h4, gl.RGBA, gl.UNSIGNED_BYTE, S.bytes);
  const err = gl.getError();
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, P.src);
  if (err !== gl.NO_ERROR) throw new Error('Bild lässt sich nicht von der Grafik lesen');
  return new VideoFrame(S.bytes, { format: 'I420', codedWidth: W, codedHeight: H, timestamp: ts, colorSpace: c.space });
}

// Source `src` (w × h) graded for a video frame at `ts` with the look's table and the gate
// weave, and handed over as a VideoFrame: straight from glc where compose would add nothing,
// else composed onto outC and taken from there. Nothing waits in between, so a preview cannot
// draw on glc or outC before the frame is taken.
export function gradedFrame(look, src, w, h, st, set, mode, ts) {
  const r = run(src, w, h, st, set, mode, look.table, true);
  if (composeAddsNothing(look.overlay) && yuvFits(r.w, r.h)) return yuvFrame(r.w, r.h, ts);
  compose(r.w, r.h, look.overlay);
  return new VideoFrame(outC, { timestamp: ts });
}
