// The WebGL2 pipeline: one context on the off-screen canvas glc, two passes per picture.
// Everything here is made once and shared by previews, the large view and export.

import { geometry, nextSeed, outputSize, weaveJitter } from './geometry.js';
import { FS_FINAL, FS_SINGLE, withDefines } from './shaders/final.js';
import { FS_GRADE } from './shaders/grade.js';
import { VS } from './shaders/vs.js';
import { sourceTexture } from './source-texture.js';
import { ST } from './state.js';

export const glc = document.createElement('canvas');

// Context state: `ctx` counts restored contexts, so that textures made on an earlier one are
// made again (each colour table keeps its values and fills a new texture when it is next used).
export const GLX = { lost: false, ctx: 0 };

export const gl = makeGL();

export const MAXTEX = gl ? Math.min(gl.getParameter(gl.MAX_TEXTURE_SIZE), 16384) : 4096;

// The pipeline record; `ok` stays false until initGL has built everything. `fin` is the final
// pass with both blurs; `progs` holds the variants that skip work, compiled on first use; `ran`
// names the programs of the last run ({grade, fin}, both the single pass when it ran alone).
// The colour tables are not part of it: each table owns its texture (see colourTable).
// `src` is the source texture with its size (source-texture.js); `planes` and `pfb` belong to
// the byte path of video frames (frame-planes.js).
export const P = { ok: false, grade: null, fin: null, progs: null, ran: null, src: null, grd: null, fb: null, quad: null, gw: 0, gh: 0, planes: null, pfb: null };

function makeGL() {
  let c = null;
  try {
    c = glc.getContext('webgl2', { preserveDrawingBuffer: true, premultipliedAlpha: false, antialias: false });
  } catch (e) {
    c = null;
  }
  if (!c) return null;
  // A lost context keeps answering calls but draws nothing; runs refuse to report success
  // until it is back, and everything is rebuilt on restore.
  glc.addEventListener('webglcontextlost', (e) => {
    e.preventDefault();
    GLX.lost = true;
  });
  glc.addEventListener('webglcontextrestored', () => {
    GLX.lost = false;
    GLX.ctx++;
    resetP();
  });
  return c;
}

function resetP() {
  Object.assign(P, { ok: false, grade: null, fin: null, progs: null, ran: null, src: null, grd: null, fb: null, quad: null, gw: 0, gh: 0, planes: null, pfb: null });
}

export function needGL() {
  if (!gl) throw new Error('WebGL2 ist nicht verfügbar');
  if (GLX.lost || gl.isContextLost()) throw new Error('WebGL-Kontext verloren – Bild nicht gerendert');
}

// fs with the pipeline's quad vertex stage, or `vs` in its place.
export function prog(fs, vs = VS) {
  const pr = gl.createProgram();
  const add = (type, text) => {
    const sh = gl.createShader(type);
    gl.shaderSource(sh, text);
    gl.compileShader(sh);
    if (!gl.getShaderParameter(sh, gl.COMPILE_STATUS)) {
      const log = gl.getShaderInfoLog(sh) || 'Shader lässt sich nicht übersetzen';
      gl.deleteShader(sh);
      throw new Error(log);
    }
    gl.attachShader(pr, sh);
    return sh;
  };
  add(gl.VERTEX_SHADER, vs);
  add(gl.FRAGMENT_SHADER, fs);
  gl.bindAttribLocation(pr, 0, 'p');
  gl.linkProgram(pr);
  if (!gl.getProgramParameter(pr, gl.LINK_STATUS)) {
    throw new Error(gl.getProgramInfoLog(pr) || 'Programm lässt sich nicht binden');
  }
  const locs = new Map();
  return {
    pr,
    u(name) {
      if (!locs.has(name)) locs.set(name, gl.getUniformLocation(pr, name));
      return locs.get(name);
    },
  };
}

export function texture(unit, target, minF) {
  const t = gl.createTexture();
  gl.activeTexture(gl.TEXTURE0 + unit);
  gl.bindTexture(target, t);
  gl.texParameteri(target, gl.TEXTURE_MIN_FILTER, minF);
  gl.texParameteri(target, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(target, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(target, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  if (target === gl.TEXTURE_3D) gl.texParameteri(target, gl.TEXTURE_WRAP_R, gl.CLAMP_TO_EDGE);
  return t;
}

// Identity table of edge 2: trilinear sampling between its corners returns the input exactly,
// so a run before the first real table shows the graded picture without a colour look.
function identityLUT2() {
  const L = new Float32Array(32);
  for (let b = 0; b < 2; b++) for (let g = 0; g < 2; g++) for (let r = 0; r < 2; r++) {
    L.set([r, g, b, 1], ((b * 2 + g) * 2 + r) * 4);
  }
  return L;
}

export function initGL() {
  if (P.ok) return P;
  needGL();
  const grade = prog(FS_GRADE);
  const fin = prog(withDefines(FS_FINAL, ['BLUR_C', 'BLUR_G']));
  const quad = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, quad);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  gl.disable(gl.BLEND);
  gl.disable(gl.DEPTH_TEST);
  const src = sourceTexture(gl, () => texture(0, gl.TEXTURE_2D, gl.LINEAR));
  const grd = texture(1, gl.TEXTURE_2D, gl.LINEAR_MIPMAP_LINEAR);
  const fb = gl.createFramebuffer();
  const progs = new Map([['BLUR_C BLUR_G', fin]]);
  Object.assign(P, { grade, fin, progs, src, grd, fb, quad, gw: 0, gh: 0 });
  P.ok = true;
  return P;
}

// A wrong edge or a short or untyped table would upload nothing or garbage without any GL error
// being read, and every picture after it would come out wrong without a word.
function checkTable(L, N) {
  if (!(L instanceof Float32Array) || !Number.isInteger(N) || N < 2 || L.length < N * N * N * 4) {
    throw new Error('Farbtabelle ungültig');
  }
}

// A colour table (Float32Array L of edge N) with a 3D texture of its own, made and filled the
// first time a run grades with it (and again on a restored context). The previews and the large
// view grade with PREVIEW_TABLE; an export makes its own, so neither changes the other's table
// between two of its pictures.
export function colourTable(L, N) {
  checkTable(L, N);
  return { L, N, tex: null, ctx: -1 };
}

// The table of the interface's pictures, refilled by every render command that brings one.
// Until then the identity table of edge 2: trilinear sampling between its corners returns the
// input exactly, so a picture before the first real table shows the grade without a look.
export const PREVIEW_TABLE = { L: identityLUT2(), N: 2, tex: null, ctx: -1 };

// Binds t's texture to unit 2, making and filling it first where needed.
export function bindTable(t) {
  gl.activeTexture(gl.TEXTURE2);
  if (t.tex && t.ctx === GLX.ctx) {
    gl.bindTexture(gl.TEXTURE_3D, t.tex);
    return;
  }
  t.tex = texture(2, gl.TEXTURE_3D, gl.LINEAR);
  t.ctx = GLX.ctx;
  fillTable(t);
}

function fillTable(t) {
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGBA16F, t.N, t.N, t.N, 0, gl.RGBA, gl.FLOAT, t.L);
}

// Frees a table's texture once nothing grades with it any more (the end of an export).
export function dropTable(t) {
  if (t && t.tex && t.ctx === GLX.ctx && gl && !gl.isContextLost()) gl.deleteTexture(t.tex);
  if (t) t.tex = null;
}

// The interface's table: uploaded at once into the previews' own texture.
export function setLUT(L, N) {
  checkTable(L, N);
  initGL();
  PREVIEW_TABLE.L = L;
  PREVIEW_TABLE.N = N;
  const fresh = !(PREVIEW_TABLE.tex && PREVIEW_TABLE.ctx === GLX.ctx);
  bindTable(PREVIEW_TABLE);
  if (!fresh) fillTable(PREVIEW_TABLE);
}

// Gives back the full-size buffers that the last runs left behind (the source and graded
// textures and the drawing buffer: about 300 MB after a 24 MP export, more after a larger
// picture). The context stays; the next run allocates what it needs again.
export function releaseBuffers() {
  releaseTextures();
  glc.width = 1;
  glc.height = 1;
}

// The textures alone: once a run has drawn into glc, its picture no longer needs them.
export function releaseTextures() {
  if (!gl || !P.ok || GLX.lost || gl.isContextLost()) return;
  gl.bindFramebuffer(gl.FRAMEBUFFER, P.fb);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, null, 0);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  P.src.release();
  gl.deleteTexture(P.grd);
  P.grd = texture(1, gl.TEXTURE_2D, gl.LINEAR_MIPMAP_LINEAR);
  P.gw = 0;
  P.gh = 0;
}

// A program of the pipeline by its key, compiled on first use.
export function variant(key, make) {
  if (!P.progs.has(key)) P.progs.set(key, prog(make()));
  return P.progs.get(key);
}

export function gains(st, set) {
  let g = [1, 1, 1];
  const au = set.auto || {};
  if (au.exposure) g = [st.expGain, st.expGain, st.expGain];
  if (au.wb) g = [g[0] * st.wb[0], g[1] * st.wb[1], g[2] * st.wb[2]];
  const M = set.man;
  if (M) {
    const e = 2 ** M.exposure;
    const t = (M.temp - 5600) / 4000;
    g = [g[0] * e * (1 + 0.25 * t), g[1] * e * (1 - (M.tint / 100) * 0.1), g[2] * e * (1 - 0.25 * t)];
  }
  return g;
}

// The final pass's strengths for one run: geometry, output size and every uniform value.
// weave: the gate weave of a video export's frames.
export function finalValues(sw, sh, set, outMax, weave = false) {
  let geo = geometry(sw, sh, set.cam);
  if (weave) geo = weaveJitter(geo);
  const [ow, oh] = outputSize(geo.ow, geo.oh, outMax);
  const M = set.man;
  const asp = ow / oh;
  const lensId = set.cam && set.cam.lens;
  const norm = geo.k <= 0 ? 1 : lensId === 'fisheye' ? 1 + 0.25 * geo.k : 1 + (geo.k * (asp * asp + 1)) / 4;
  const iso = M ? Math.max(0, Math.log2(M.iso / 100)) / 7 : 0;
  const fg = set.film ? 0.7 + Math.max(0, Math.log2(set.film.iso / 100)) * 0.12 : 1;
  const v = {
    c0: geo.c0,
    cs: geo.cs,
    asp,
    k: geo.k,
    zoom: geo.zoom * norm,
    lodC: Math.max(0, Math.log2(Math.min(sw, sh) / 220)),
    lodG: Math.max(0, Math.log2(Math.min(sw, sh) / 90)),
    clar: M ? (M.clarity / 100) * 0.9 + (M.structure / 100) * 0.5 + (M.dehaze / 100) * 0.25 : 0,
    glow: (set.fx.glow / 100) * 0.55,
    soft: geo.soft,
    edge: geo.edge,
    vig: geo.vig,
    grain: Math.max(0, ((set.fx.grain / 100) * 0.11 + iso * 0.05) * (1 + geo.grainBoost) * fg),
    hal: set.film ? geo.hal + set.film.hal * 0.35 : geo.hal,
    gcell: Math.max(1, Math.min(ow, oh) / 1100) * geo.gsize,
  };
  return { geo, ow, oh, v };
}

// Which work a run needs: a blur is looked up only when a strength that reads it is not 0,
// and the final pass is merged into the grade pass when it would map every output pixel onto
// the same source pixel (no lens, whole picture, same size) and blur nothing.
export function passPlan(v, sw, sh, ow, oh) {
  const blurC = v.clar !== 0 || v.soft !== 0 || v.edge !== 0;
  const blurG = v.glow !== 0 || v.hal !== 0;
  const copies = v.k === 0 && v.zoom === 1 && v.c0[0] === 0 && v.c0[1] === 0 && v.cs[0] === 1 && v.cs[1] === 1
    && ow === sw && oh === sh;
  return { blurC, blurG, single: copies && !blurC && !blurG };
}

// The grade pass's strengths for one item: gains, contrast, denoise and its tap distance. The
// denoise weight exp(-d²/(.004 + .03·dn)) is taken as exp2(d²·nk), its scale worked out once.
export function gradeValues(st, set, sw, sh) {
  const e = Math.max(1, Math.min(sw, sh) / 1200);
  const dn = (set.fx.denoise / 100) * 0.85;
  return {
    gain: gains(st, set),
    con: set.auto && set.auto.contrast ? st.conF : 1,
    dn,
    nk: -1 / ((0.004 + 0.03 * dn) * Math.LN2),
    px: [e / sw, e / sh],
  };
}

function setGradeUniforms(G, st, set, sw, sh, N) {
  const v = gradeValues(st, set, sw, sh);
  gl.uniform1i(G.u('src'), 0);
  gl.uniform1i(G.u('lut'), 2);
  gl.uniform1f(G.u('N'), N);
  gl.uniform3fv(G.u('gain'), v.gain);
  gl.uniform1f(G.u('con'), v.con);
  gl.uniform1f(G.u('dn'), v.dn);
  gl.uniform1f(G.u('nk'), v.nk);
  gl.uniform2f(G.u('px'), v.px[0], v.px[1]);
}

function setFinishUniforms(F, v) {
  gl.uniform1f(F.u('vig'), v.vig);
  gl.uniform1f(F.u('grain'), v.grain);
  gl.uniform1f(F.u('gcell'), v.gcell);
  gl.uniform1f(F.u('seed'), nextSeed() % 997);
}

// A picture larger than the GPU's textures, scaled down onto a canvas that fits; others as
// they are. Returns { source, sw, sh }.
export function fitTexture(source, sw, sh) {
  if (sw <= MAXTEX && sh <= MAXTEX) return { source, sw, sh };
  const rd = (x) => Math.floor(x + 0.5);
  const f = MAXTEX / Math.max(sw, sh);
  const c = document.createElement('canvas');
  c.width = rd(sw * f);
  c.height = rd(sh * f);
  const x = c.getContext('2d');
  x.imageSmoothingQuality = 'high';
  x.drawImage(source, 0, 0, c.width, c.height);
  return { source: c, sw: c.width, sh: c.height };
}

// One picture through both passes into glc. table: the colour table to grade with (the
// interface's by default); weave: jitter the crop window like a video export's frame. A
// source with `planes` is a video frame's bytes (frame-planes.js), which draws itself upright
// into the source texture; sw × sh is then its upright size.
export function run(source, sw, sh, st, set, outMax, table = PREVIEW_TABLE, weave = false) {
  initGL();
  needGL();
  const bytes = !!source.planes;
  if (!bytes) ({ source, sw, sh } = fitTexture(source, sw, sh));
  const { geo, ow, oh, v } = finalValues(sw, sh, set, outMax, weave);
  const plan = passPlan(v, sw, sh, ow, oh);
  // Up to a short side of 1200 pixels the denoise taps lie one pixel apart.
  const texels = Math.min(sw, sh) <= 1200 ? ['TEXELS'] : [];

  if (bytes) source.upload();
  else P.src.upload(source, sw, sh);
  bindTable(table);

  const G = texels.length ? variant('grade TEXELS', () => withDefines(FS_GRADE, texels)) : P.grade;
  if (!plan.single) {
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, P.grd);
    if (sw !== P.gw || sh !== P.gh) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, sw, sh, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
      P.gw = sw;
      P.gh = sh;
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, P.fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, P.grd, 0);
    gl.viewport(0, 0, sw, sh);
    gl.useProgram(G.pr);
    setGradeUniforms(G, st, set, sw, sh, table.N);
    gl.bindTexture(gl.TEXTURE_2D, null);
    P.src.bind();
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);

    // Without a blur only level 0 is read: the chain is not built, and the texture is limited
    // to that level so that it stays complete for sampling.
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, P.grd);
    const mips = plan.blurC || plan.blurG;
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAX_LEVEL, mips ? 1000 : 0);
    if (mips) gl.generateMipmap(gl.TEXTURE_2D);
  }

  ST.lastGeo = geo;
  // Setting the canvas size, even to the size it has, reallocates and clears its drawing buffer
  // (96 MB at 24 MP); the final pass covers every pixel, so a kept size keeps the buffer.
  if (glc.width !== ow) glc.width = ow;
  if (glc.height !== oh) glc.height = oh;
  // The platform may give a smaller drawing buffer than asked without saying so; a picture
  // drawn into it would come out cropped or stretched, so the run fails instead.
  if (gl.drawingBufferWidth !== ow || gl.drawingBufferHeight !== oh) {
    throw new Error(`Bild zu groß für die Grafik (${ow} × ${oh} Pixel)`);
  }
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.viewport(0, 0, ow, oh);

  if (plan.single) {
    const S1 = variant(['single', ...texels].join(' '), () => withDefines(FS_SINGLE, texels));
    gl.useProgram(S1.pr);
    setGradeUniforms(S1, st, set, sw, sh, table.N);
    setFinishUniforms(S1, v);
    P.ran = { grade: S1, fin: S1 };
  } else {
    const names = [plan.blurC && 'BLUR_C', plan.blurG && 'BLUR_G'].filter(Boolean);
    const F = variant(names.join(' '), () => withDefines(FS_FINAL, names));
    gl.useProgram(F.pr);
    gl.uniform1i(F.u('g'), 1);
    gl.uniform2f(F.u('c0'), v.c0[0], v.c0[1]);
    gl.uniform2f(F.u('cs'), v.cs[0], v.cs[1]);
    gl.uniform1f(F.u('asp'), v.asp);
    gl.uniform1f(F.u('k'), v.k);
    gl.uniform1f(F.u('zoom'), v.zoom);
    for (const n of ['lodC', 'lodG', 'clar', 'glow', 'soft', 'edge', 'hal']) gl.uniform1f(F.u(n), v[n]);
    setFinishUniforms(F, v);
    P.ran = { grade: G, fin: F };
  }
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  // A context lost during the run leaves glc empty; that must not pass as a finished picture.
  needGL();
  return { w: ow, h: oh };
}
