// A large picture through the pipeline a band of rows at a time, so that the GPU never holds
// it whole: the grade pass runs per band of source rows (with the rows the denoise taps reach
// beyond it), the blur levels are built once at low resolution from the graded bands, and the
// final pass draws the output a strip of rows at a time, reading the graded rows it needs and
// the low-resolution levels for its blurs. The programs are the pipeline's own passes: their
// coordinates are those of the whole picture, handed to them through the vertex stage, their
// pixel position and their look-ups of the graded picture redirected to the band in hand.
//
// Each strip comes out as its pixels, rows from the bottom up as GL gives them, and is the same
// as the same rows of the whole picture run at once (within rounding: the blur levels of a
// picture whose size halves to an odd number at some level are filtered a little differently).

import { nextSeed } from './geometry.js';
import { GLX, PREVIEW_TABLE, bindTable, finalValues, fitTexture, gl, gradeValues, initGL, needGL, passPlan, prog, texture } from './gl.js';
import { FS_FINAL, FS_SINGLE, withDefines } from './shaders/final.js';
import { FS_GRADE } from './shaders/grade.js';
import { ST } from './state.js';

// The quad with its coordinates mapped onto the whole picture: uv = (x, y · band.x + band.y).
const VS_BAND = `#version 300 es
layout(location = 0) in vec2 p;
uniform vec2 band;
out vec2 uv;
void main() {
  uv = vec2(p.x * .5 + .5, (.5 - p.y * .5) * band.x + band.y);
  gl_Position = vec4(p.x, p.y, 0., 1.);
}
`;

// The pixel position of the whole picture: gl_FragCoord moved by the band's offset.
function banded(fs) {
  const at = fs.indexOf('\n') + 1;
  const head = 'precision highp float;\nuniform vec2 fcOff;\n#define FRAG_AT (gl_FragCoord + vec4(fcOff, 0., 0.))\n';
  return fs.slice(0, at) + head + fs.slice(at).replaceAll('gl_FragCoord', 'FRAG_AT');
}

// The final pass's look-ups of the graded picture: level 0 from the band of graded rows in hand
// (t = T · gMap.x + gMap.y), the blur levels from the low-resolution texture, whose level 0 is
// the picture's level lowBase; the tap distances from the whole picture's size.
const REDIRECT = `precision highp float;
uniform sampler2D low;
uniform vec2 gMap;
uniform float lowBase;
uniform vec2 fullSize;
vec4 bandLod(sampler2D s, vec2 t, float l) {
  return l == 0. ? textureLod(s, vec2(t.x, t.y * gMap.x + gMap.y), 0.) : textureLod(low, t, l - lowBase);
}
ivec2 bandSize(sampler2D s, int l) {
  return ivec2(fullSize);
}
#define textureLod bandLod
#define textureSize bandSize
`;

// The single pass's look-ups of the source: in the whole picture's coordinates, read from the
// band of source rows in hand (t = T · sMap.x + sMap.y; whole pixels from row sRow on).
const REDIRECT_SOURCE = `precision highp float;
precision highp sampler3D;
uniform vec2 sMap;
uniform float sRow;
uniform vec2 fullSize;
vec4 bandTexture(sampler2D s, vec2 t) {
  return texture(s, vec2(t.x, t.y * sMap.x + sMap.y));
}
vec4 bandTexture(sampler3D s, vec3 t) {
  return texture(s, t);
}
vec4 bandFetch(sampler2D s, ivec2 q, int l) {
  return texelFetch(s, ivec2(q.x, q.y - int(sRow)), l);
}
ivec2 bandSize(sampler2D s, int l) {
  return ivec2(fullSize);
}
#define texture bandTexture
#define texelFetch bandFetch
#define textureSize bandSize
`;

function redirected(fs, head = REDIRECT) {
  const at = fs.indexOf('\n') + 1;
  return fs.slice(0, at) + head + fs.slice(at);
}

// The programs, compiled on first use, again on a restored context.
const PROGS = new Map();
let progsCtx = -1;
function program(key, make) {
  if (progsCtx !== GLX.ctx) {
    PROGS.clear();
    progsCtx = GLX.ctx;
  }
  if (!PROGS.has(key)) PROGS.set(key, prog(banded(make()), VS_BAND));
  return PROGS.get(key);
}

// Rows of graded picture a band of the grade pass covers: a multiple of every blur level's
// step, so that a band's levels are the whole picture's levels of those rows.
const BAND_ROWS = 256;

// The rows each side of a band that the denoise taps reach: two taps of e pixels, one more
// for the filtered look-up and one for rounding.
function tapRows(e) {
  return Math.ceil(2 * e) + 2;
}

function target(w, h, minF) {
  const t = texture(3, gl.TEXTURE_2D, minF);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
  return t;
}

// The picture `source` (sw × sh: an image, bitmap, canvas, or image data) prepared for its strips
// with table `table`, set `set` and statistics `st`. Returns { w, h, geo, rows(o0, o1), end() }:
// w × h the output size, geo the run's geometry (ST.lastGeo is set to it too), rows(o0, o1) the
// output rows o0 ≤ y < o1, counted from the bottom, as w × (o1 - o0) RGBA pixels from the
// bottom row up; end() gives back every texture. seed: the grain's seed (a fresh one by default).
export function stripPicture(source, sw, sh, st, set, table = PREVIEW_TABLE, seed = nextSeed() % 997) {
  initGL();
  needGL();
  ({ source, sw, sh } = fitTexture(source, sw, sh));
  const { geo, ow, oh, v } = finalValues(sw, sh, set, 0, false);
  const plan = passPlan(v, sw, sh, ow, oh);
  const gv = gradeValues(st, set, sw, sh);
  const e = Math.max(1, Math.min(sw, sh) / 1200);
  const texels = Math.min(sw, sh) <= 1200 ? ['TEXELS'] : [];
  const over = tapRows(e);
  ST.lastGeo = geo;

  const own = [];
  const keep = (t) => (own.push(t), t);
  const fb = gl.createFramebuffer();
  const srcTex = keep(texture(0, gl.TEXTURE_2D, gl.LINEAR));
  let srcRows = [-1, -1];
  let bandCanvas = null;

  // Source rows [a, b) from the top into srcTex.
  function uploadSource(a, b) {
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, srcTex);
    if (srcRows[0] === a && srcRows[1] === b) return;
    srcRows = [a, b];
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    if (source.data && !source.getContext) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, sw, b - a, 0, gl.RGBA, gl.UNSIGNED_BYTE, source.data.subarray(a * sw * 4, b * sw * 4));
    } else {
      if (!bandCanvas) bandCanvas = document.createElement('canvas');
      if (bandCanvas.width !== sw) bandCanvas.width = sw;
      if (bandCanvas.height !== b - a) bandCanvas.height = b - a;
      const x = bandCanvas.getContext('2d');
      x.imageSmoothingEnabled = false;
      x.globalCompositeOperation = 'copy';
      x.drawImage(source, 0, a, sw, b - a, 0, 0, sw, b - a);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, bandCanvas);
    }
    if (gl.getError() !== gl.NO_ERROR) throw new Error('Bild lässt sich nicht an die Grafik übergeben');
  }

  function gradeUniforms(G, hs) {
    gl.uniform1i(G.u('src'), 0);
    gl.uniform1i(G.u('lut'), 2);
    gl.uniform1f(G.u('N'), table.N);
    gl.uniform3fv(G.u('gain'), gv.gain);
    gl.uniform1f(G.u('con'), gv.con);
    gl.uniform1f(G.u('dn'), gv.dn);
    gl.uniform1f(G.u('nk'), gv.nk);
    gl.uniform2f(G.u('px'), e / sw, e / hs);
  }

  function finishUniforms(F) {
    gl.uniform1f(F.u('vig'), v.vig);
    gl.uniform1f(F.u('grain'), v.grain);
    gl.uniform1f(F.u('gcell'), v.gcell);
    gl.uniform1f(F.u('seed'), seed);
  }

  // Graded rows [y0, y1), from the bottom, into texture `into` (sw × (y1 - y0)).
  const gradeTex = { t: null, h: 0 };
  function gradeBand(y0, y1) {
    const hb = y1 - y0;
    const a = Math.max(0, sh - y1 - over);
    const b = Math.min(sh, sh - y0 + over);
    uploadSource(a, b);
    bindTable(table);
    if (gradeTex.h !== hb) {
      if (gradeTex.t) gl.deleteTexture(gradeTex.t);
      gradeTex.t = target(sw, hb, gl.LINEAR_MIPMAP_LINEAR);
      gradeTex.h = hb;
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, gradeTex.t, 0);
    gl.viewport(0, 0, sw, hb);
    const G = program(['grade', ...texels].join(' '), () => withDefines(FS_GRADE, texels));
    gl.useProgram(G.pr);
    gradeUniforms(G, b - a);
    gl.uniform2f(G.u('band'), hb / (b - a), (sh - y1 - a) / (b - a));
    gl.uniform2f(G.u('fcOff'), 0, b - (sh - y0));
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, srcTex);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    return gradeTex.t;
  }

  // The blur levels: level `base` of the graded picture from its bands, its own levels after.
  const blurs = [plan.blurC && v.lodC, plan.blurG && v.lodG].filter((l) => l !== false);
  const base = blurs.length ? Math.max(1, Math.floor(Math.min(...blurs))) : 0;
  let low = null;
  if (!plan.single && blurs.length) {
    const step = 2 ** base;
    const lw = Math.max(1, Math.floor(sw / step));
    const lh = Math.max(1, Math.floor(sh / step));
    low = keep(target(lw, lh, gl.LINEAR_MIPMAP_LINEAR));
    const rows = Math.max(step, Math.floor(BAND_ROWS / step) * step);
    const read = gl.createFramebuffer();
    for (let y0 = 0; y0 < sh; y0 += rows) {
      const y1 = Math.min(sh, y0 + rows);
      const t = gradeBand(y0, y1);
      gl.activeTexture(gl.TEXTURE3);
      gl.bindTexture(gl.TEXTURE_2D, t);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAX_LEVEL, 1000);
      gl.generateMipmap(gl.TEXTURE_2D);
      const n = Math.min(lh - y0 / step, Math.floor((y1 - y0) / step));
      if (n > 0) {
        gl.bindFramebuffer(gl.FRAMEBUFFER, read);
        gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, t, base);
        gl.bindTexture(gl.TEXTURE_2D, low);
        gl.copyTexSubImage2D(gl.TEXTURE_2D, 0, 0, y0 / step, 0, 0, lw, n);
      }
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(read);
    gl.activeTexture(gl.TEXTURE3);
    gl.bindTexture(gl.TEXTURE_2D, low);
    gl.generateMipmap(gl.TEXTURE_2D);
  }

  // The graded rows, from the bottom, that the final pass's level-0 look-ups reach for output
  // rows [o0, o1): the lens and crop mapping sampled along the rows, with a margin.
  function gradedRows(o0, o1) {
    let lo = Infinity;
    let hi = -Infinity;
    const xs = 64;
    for (let y = o0; y < o1; y++) {
      const uy = 1 - (y + 0.5) / oh;
      for (let i = 0; i <= xs; i++) {
        const ux = i / xs;
        let dx = (ux - 0.5) * v.asp;
        let dy = uy - 0.5;
        const f = (1 + v.k * (dx * dx + dy * dy)) / v.zoom;
        dx *= f;
        dy *= f;
        const qx = dx / v.asp + 0.5;
        const qy = dy + 0.5;
        if (qx < 0 || qx > 1 || qy < 0 || qy > 1) continue;
        const t = 1 - (v.c0[1] + qy * v.cs[1]);
        lo = Math.min(lo, t);
        hi = Math.max(hi, t);
      }
    }
    if (lo > hi) return [0, Math.min(sh, 2)];
    // Between two sampled columns the mapping bends a little: a few rows of margin.
    const m = 4 + Math.ceil(Math.abs(v.k) * sh * 0.02);
    return [Math.max(0, Math.floor(lo * sh - 0.5) - m), Math.min(sh, Math.ceil(hi * sh - 0.5) + m + 1)];
  }

  const outTex = { t: null, h: 0 };
  const outFb = gl.createFramebuffer();

  // The single pass (no lens, no crop, no blur: output pixel = source pixel) for output rows
  // [o0, o1), from the source rows under them and the taps' reach.
  function single(o0, o1) {
    const a = Math.max(0, sh - o1 - over);
    const b = Math.min(sh, sh - o0 + over);
    uploadSource(a, b);
    bindTable(table);
    const F = program(['single', ...texels].join(' '), () => redirected(withDefines(FS_SINGLE, texels), REDIRECT_SOURCE));
    gl.useProgram(F.pr);
    gradeUniforms(F, sh);
    finishUniforms(F);
    gl.uniform2f(F.u('sMap'), sh / (b - a), -a / (b - a));
    gl.uniform1f(F.u('sRow'), a);
    gl.uniform2f(F.u('fullSize'), sw, sh);
    return F;
  }

  function rows(o0, o1) {
    needGL();
    const ho = o1 - o0;
    const F = plan.single ? single(o0, o1) : finalPass(o0, o1);
    // Both programs' coordinates: uv and the pixel position over the whole output.
    gl.uniform2f(F.u('band'), ho / oh, (oh - o1) / oh);
    gl.uniform2f(F.u('fcOff'), 0, o0);
    if (outTex.h !== ho) {
      if (outTex.t) gl.deleteTexture(outTex.t);
      outTex.t = target(ow, ho, gl.LINEAR);
      outTex.h = ho;
    }
    gl.bindFramebuffer(gl.FRAMEBUFFER, outFb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, outTex.t, 0);
    gl.viewport(0, 0, ow, ho);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    const px = new Uint8Array(ow * ho * 4);
    gl.readPixels(0, 0, ow, ho, gl.RGBA, gl.UNSIGNED_BYTE, px);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    needGL();
    return px;
  }

  function finalPass(o0, o1) {
    const [g0, g1] = gradedRows(o0, o1);
    const t = gradeBand(g0, g1);
    if (low) {
      gl.activeTexture(gl.TEXTURE4);
      gl.bindTexture(gl.TEXTURE_2D, low);
    }
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, t);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAX_LEVEL, 0);
    const names = [plan.blurC && 'BLUR_C', plan.blurG && 'BLUR_G'].filter(Boolean);
    const F = program(['final', ...names].join(' '), () => redirected(withDefines(FS_FINAL, names)));
    gl.useProgram(F.pr);
    gl.uniform1i(F.u('g'), 1);
    gl.uniform1i(F.u('low'), 4);
    gl.uniform2f(F.u('gMap'), sh / (g1 - g0), -g0 / (g1 - g0));
    gl.uniform1f(F.u('lowBase'), base);
    gl.uniform2f(F.u('fullSize'), sw, sh);
    gl.uniform2f(F.u('c0'), v.c0[0], v.c0[1]);
    gl.uniform2f(F.u('cs'), v.cs[0], v.cs[1]);
    gl.uniform1f(F.u('asp'), v.asp);
    gl.uniform1f(F.u('k'), v.k);
    gl.uniform1f(F.u('zoom'), v.zoom);
    for (const n of ['lodC', 'lodG', 'clar', 'glow', 'soft', 'edge', 'hal']) gl.uniform1f(F.u(n), v[n]);
    finishUniforms(F);
    return F;
  }

  function end() {
    if (gl.isContextLost()) return;
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    for (const t of [...own, gradeTex.t, outTex.t]) if (t) gl.deleteTexture(t);
    gl.deleteFramebuffer(fb);
    gl.deleteFramebuffer(outFb);
    if (bandCanvas) {
      bandCanvas.width = 0;
      bandCanvas.height = 0;
    }
    gl.activeTexture(gl.TEXTURE0);
  }

  return { w: ow, h: oh, geo, rows, end };
}
