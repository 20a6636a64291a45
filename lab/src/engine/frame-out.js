// A clip's graded frame handed to the encoder straight from glc where compose would add
// nothing to the picture. Through outC the page's main thread paid a read-back of the whole
// picture into the 2D canvas and a draw there before the frame's own copy; a frame made from
// the WebGL canvas costs that one copy. Frames made from bytes (the picture read back as I420)
// cost as little, but WebKitGTK 2.50's x264 encoder encodes every frame made from bytes as the
// first one.

import { compose, composeAddsNothing, outC } from './compose.js';
import { GLX, P, gl, glc, run, texture, variant } from './gl.js';
import { FS_TURN } from './shaders/turn.js';

// Texture unit of the copy of glc that the turn reads, clear of the pipeline's (0-5).
const UNIT = 6;
const S = { ctx: -1, copy: null, size: '' };
let turned = null;

// Whether a frame made from a WebGL canvas shows it upside down (WebKitGTK 2.50 does), found
// once with a canvas of two pixels, white above black; null when the frame's bytes cannot be
// read, and the composed canvas is used.
export function framesTurned() {
  if (!turned) turned = probe().catch(() => null);
  return turned;
}

async function probe() {
  if (typeof VideoFrame === 'undefined') return null;
  const c = document.createElement('canvas');
  c.width = 1;
  c.height = 2;
  const g = c.getContext('webgl2', { preserveDrawingBuffer: true, antialias: false });
  if (!g) return null;
  let f = null;
  try {
    g.enable(g.SCISSOR_TEST);
    for (const [y, v] of [[1, 1], [0, 0]]) {
      g.scissor(0, y, 1, 1);
      g.clearColor(v, v, v, 1);
      g.clear(g.COLOR_BUFFER_BIT);
    }
    f = new VideoFrame(c, { timestamp: 0 });
    const bytes = new Uint8Array(f.allocationSize());
    const layout = await f.copyTo(bytes);
    // The first byte of the first row (red, blue or luma): bright where the top row came first.
    return bytes[layout[0].offset] < 128;
  } finally {
    if (f) f.close();
    const lose = g.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
  }
}

function copyOf(W, H) {
  if (S.ctx !== GLX.ctx) {
    S.copy = texture(UNIT, gl.TEXTURE_2D, gl.NEAREST);
    S.ctx = GLX.ctx;
    S.size = '';
  }
  gl.activeTexture(gl.TEXTURE0 + UNIT);
  gl.bindTexture(gl.TEXTURE_2D, S.copy);
  if (S.size !== `${W}x${H}`) {
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, W, H, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    S.size = `${W}x${H}`;
  }
}

// The picture in glc (W × H, drawn by the run just before) as a VideoFrame at `ts`; with `turn`
// it is first drawn upside down, for a platform that turns frames made from WebGL canvases.
export function glFrame(W, H, ts, turn) {
  if (turn) {
    copyOf(W, H);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.copyTexSubImage2D(gl.TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
    gl.viewport(0, 0, W, H);
    const T = variant('turn', () => FS_TURN);
    gl.useProgram(T.pr);
    gl.uniform1i(T.u('pic'), UNIT);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    P.src.bind();
  }
  return new VideoFrame(glc, { timestamp: ts });
}

// Source `src` (w × h) graded for a video frame at `ts` with the look's table and the gate
// weave, and handed over as a VideoFrame: from glc where compose would add nothing, else
// composed onto outC and taken from there. Nothing waits between the run and the frame, so a
// preview cannot draw on glc or outC in between.
export async function gradedFrame(look, src, w, h, st, set, mode, ts) {
  const turn = await framesTurned();
  const r = run(src, w, h, st, set, mode, look.table, true);
  if (turn !== null && composeAddsNothing(look.overlay)) return glFrame(r.w, r.h, ts, turn);
  compose(r.w, r.h, look.overlay);
  return new VideoFrame(outC, { timestamp: ts });
}
