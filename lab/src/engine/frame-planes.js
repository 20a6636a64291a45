// Decoded video frames reach the pipeline as bytes: VideoFrame.copyTo gives the frame's planes,
// which are uploaded as plain textures and turned into the upright RGB source picture by a
// short pass (shaders/planes.js). WebKitGTK's own upload of a VideoFrame into a texture can
// leave the texture empty without any error when the machine is short of memory, and then a
// black picture is graded and encoded in the frame's place; an upload of bytes either fills
// the texture or reports an error.

import { GLX, MAXTEX, P, gl, texture, variant } from './gl.js';
import { FS_PLANES } from './shaders/planes.js';
import { withDefines } from './shaders/final.js';

// What each pixel format is made of: planes as [texture kind, horizontal and vertical
// subsampling]; bits above 8 are read from integer textures.
const R8 = { internal: 'R8', format: 'RED', type: 'UNSIGNED_BYTE', bytes: 1 };
const RG8 = { internal: 'RG8', format: 'RG', type: 'UNSIGNED_BYTE', bytes: 2 };
const R16 = { internal: 'R16UI', format: 'RED_INTEGER', type: 'UNSIGNED_SHORT', bytes: 2 };
const RGBA8 = { internal: 'RGBA8', format: 'RGBA', type: 'UNSIGNED_BYTE', bytes: 4 };
const yuv = (kind, sx, sy, bits = 8) => ({ kind: bits > 8 ? 'DEEP' : 'PLANAR', bits, planes: [[kind, 1, 1], [kind, sx, sy], [kind, sx, sy]] });
const packed = (bgr) => ({ kind: 'PACKED', bgr, planes: [[RGBA8, 1, 1]] });
export const FRAME_FORMATS = {
  I420: yuv(R8, 2, 2),
  I420A: yuv(R8, 2, 2),
  I422: yuv(R8, 2, 1),
  I444: yuv(R8, 1, 1),
  I420P10: yuv(R16, 2, 2, 10),
  I422P10: yuv(R16, 2, 1, 10),
  I444P10: yuv(R16, 1, 1, 10),
  I420P12: yuv(R16, 2, 2, 12),
  I422P12: yuv(R16, 2, 1, 12),
  I444P12: yuv(R16, 1, 1, 12),
  NV12: { kind: 'NV12', bits: 8, planes: [[R8, 1, 1], [RG8, 2, 2]] },
  RGBA: packed(false),
  RGBX: packed(false),
  BGRA: packed(true),
  BGRX: packed(true),
};

// Luma weights (Kr, Kb) of the colour matrices a VideoColorSpace names.
const MATRICES = { bt709: [0.2126, 0.0722], bt470bg: [0.299, 0.114], smpte170m: [0.299, 0.114], 'bt2020-ncl': [0.2627, 0.0593] };

// The matrix from Y'CbCr (centred on 0) to R'G'B', columns as GLSL takes them. A frame that
// names no matrix is taken as players take it: BT.709 from 720 lines up, BT.601 below.
export function yuvMatrix(name, height) {
  const [kr, kb] = MATRICES[name] || (height >= 720 ? MATRICES.bt709 : MATRICES.bt470bg);
  const kg = 1 - kr - kb;
  const rv = 2 * (1 - kr);
  const bu = 2 * (1 - kb);
  const gu = (-bu * kb) / kg;
  const gv = (-rv * kr) / kg;
  return [1, 1, 1, 0, gu, bu, rv, gv, 0];
}

// Offsets and scales that bring the samples of `bits` to Y' in 0…1 and Cb, Cr in -½…½: the
// limited range (16–235, 16–240 at 8 bits) unless the frame says full range.
export function yuvRange(full, bits) {
  const top = 2 ** bits - 1;
  const mid = 2 ** (bits - 1) / top;
  if (full) return { base: [0, mid, mid], scale: [1, 1, 1] };
  const step = 2 ** (bits - 8) / top;
  return { base: [16 * step, 128 * step, 128 * step], scale: [1 / (219 * step), 1 / (224 * step), 1 / (224 * step)] };
}

// The pixel mapping from the upright picture (W × H, pixel centres) to the frame's pixels for a
// clockwise turn of `deg`, as [rot columns, off]: frame = rot · upright + off.
export function turnMap(deg, w, h) {
  switch (((deg % 360) + 360) % 360) {
    case 90: return { rot: [0, -1, 1, 0], off: [0, h] };
    case 180: return { rot: [-1, 0, 0, -1], off: [w, h] };
    case 270: return { rot: [0, 1, -1, 0], off: [w, 0] };
    default: return { rot: [1, 0, 0, 1], off: [0, 0] };
  }
}

const DRAW_ATTEMPTS = 3;

function opaque(px) {
  for (let i = 3; i < px.length; i += 4) if (px[i] !== 255) return false;
  return true;
}

// A reader of frames for one clip: read(frame) copies the frame's visible pixels into a buffer
// kept between frames and resolves to the picture the pipeline takes in its place (`planes`
// set; run() calls its upload), turned by `deg` clockwise. `file`: the range (`full`) and
// matrix the clip's file gives, each null where it says nothing; the frame's own colour space
// is taken only there (WebKitGTK's frames of a full-range clip say limited range).
export function frameReader(deg = 0, file = null) {
  let buf = null;
  let canvas = null;
  let noCopy = false;
  const side = deg % 180 !== 0;
  const picture = (f, fmt, planes, bytes, w, h) => {
    const cs = f.colorSpace || {};
    const pic = {
      planes, bytes, fmt, w, h, deg,
      width: side ? h : w, height: side ? w : h,
      matrix: (file && file.matrix) || cs.matrix || null,
      full: file && typeof file.full === 'boolean' ? file.full : !!cs.fullRange,
      upload: () => uploadFrame(pic),
    };
    return pic;
  };
  return {
    async read(f) {
      const w = f.displayWidth;
      const h = f.displayHeight;
      if (Math.max(w, h) > MAXTEX) throw new Error(`Bild zu groß für die Grafik (${w} × ${h} Pixel)`);
      const fmt = FRAME_FORMATS[f.format];
      const vis = f.visibleRect;
      if (fmt && vis && vis.width === w && vis.height === h && !noCopy) {
        const size = f.allocationSize();
        if (!buf || buf.byteLength < size) buf = new ArrayBuffer(size);
        try {
          const layout = await f.copyTo(new Uint8Array(buf, 0, size));
          return picture(f, fmt, layout, buf, w, h);
        } catch (e) {
          // WebKitGTK's copyTo refuses 4:4:4 frames ("Unable to copy data"); they are drawn
          // like the frames below, this one and the clip's others.
          console.info('Bild wird gezeichnet statt kopiert:', e);
          noCopy = true;
        }
      }
      // A frame without a layout here (WebKitGTK gives 10-bit frames no format, and copyTo
      // refuses them and 4:4:4 frames) or shown at another size than it is stored: drawn at its
      // display size on a canvas kept in memory, and read back.
      if (!canvas) canvas = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
      if (canvas.canvas.width !== w || canvas.canvas.height !== h) {
        canvas.canvas.width = w;
        canvas.canvas.height = h;
      }
      // WebKitGTK's draw of such a frame now and then draws nothing, without an error: the
      // cleared canvas then stays transparent, which must not pass as a picture.
      for (let attempt = 0; attempt < DRAW_ATTEMPTS; attempt++) {
        canvas.clearRect(0, 0, w, h);
        canvas.drawImage(f, 0, 0, w, h);
        const px = canvas.getImageData(0, 0, w, h).data;
        if (opaque(px)) return picture(f, FRAME_FORMATS.RGBA, [{ offset: 0, stride: w * 4 }], px.buffer, w, h);
      }
      throw new Error('Bild lässt sich nicht an die Grafik übergeben');
    },
  };
}

function planeTextures() {
  if (!P.planes || P.planesCtx !== GLX.ctx) {
    P.planes = [3, 4, 5].map((u) => texture(u, gl.TEXTURE_2D, gl.LINEAR));
    P.planesCtx = GLX.ctx;
    P.pfb = gl.createFramebuffer();
  }
  return P.planes;
}

// Whether a plane of pw × ph samples lies inside the frame's bytes, its rows `stride` bytes
// apart: the upload reads exactly that span, its row length in samples must be whole, and
// 16-bit samples start on an even byte.
export function planeFits({ offset, stride }, kind, pw, ph, byteLength) {
  const row = pw * kind.bytes;
  const word = kind.type === 'UNSIGNED_SHORT' ? 2 : 1;
  return Number.isInteger(offset) && Number.isInteger(stride) && offset >= 0 && offset % word === 0 &&
    stride >= row && stride % kind.bytes === 0 && pw > 0 && ph > 0 && offset + stride * (ph - 1) + row <= byteLength;
}

// Uploads one plane; a refused upload would leave the previous frame's plane in its place.
function uploadPlane(tex, unit, kind, pic, i, pw, ph) {
  const { offset, stride } = pic.planes[i] || {};
  if (!planeFits({ offset, stride }, kind, pw, ph, pic.bytes.byteLength)) throw new Error('Bild lässt sich nicht an die Grafik übergeben');
  gl.activeTexture(gl.TEXTURE0 + unit);
  gl.bindTexture(gl.TEXTURE_2D, tex);
  const filter = kind === R16 ? gl.NEAREST : gl.LINEAR;
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, filter);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, filter);
  gl.pixelStorei(gl.UNPACK_ROW_LENGTH, stride / kind.bytes);
  const length = stride * (ph - 1) + pw * kind.bytes;
  const data = kind === R16 ? new Uint16Array(pic.bytes, offset, length / 2) : new Uint8Array(pic.bytes, offset, length);
  gl.texImage2D(gl.TEXTURE_2D, 0, gl[kind.internal], pw, ph, 0, gl[kind.format], gl[kind.type], data);
}

// Draws picture `pic` (frameReader) upright into the source texture P.src at pic.width ×
// pic.height; the source texture is left bound to unit 0.
export function uploadFrame(pic) {
  const { fmt, w, h } = pic;
  const tex = planeTextures();
  gl.getError();
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  try {
    fmt.planes.forEach(([kind, sx, sy], i) => uploadPlane(tex[i], 3 + i, kind, pic, i, Math.ceil(w / sx), Math.ceil(h / sy)));
  } finally {
    gl.pixelStorei(gl.UNPACK_ROW_LENGTH, 0);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
  }
  if (gl.getError() !== gl.NO_ERROR) throw new Error('Bild lässt sich nicht an die Grafik übergeben');

  const W = pic.width;
  const H = pic.height;
  P.src.allocate(W, H);
  // Drawn into, the source texture stays unbound for sampling.
  gl.bindTexture(gl.TEXTURE_2D, null);
  gl.bindFramebuffer(gl.FRAMEBUFFER, P.pfb);
  gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, P.src.tex, 0);
  gl.viewport(0, 0, W, H);
  const S = variant(`planes ${fmt.kind}`, () => withDefines(FS_PLANES, [fmt.kind === 'DEEP' ? 'DEEP' : fmt.kind]));
  gl.useProgram(S.pr);
  gl.uniform1i(S.u('py'), 3);
  gl.uniform1i(S.u('pu'), fmt.planes.length > 1 ? 4 : 3);
  gl.uniform1i(S.u('pv'), fmt.planes.length > 2 ? 5 : 3);
  const t = turnMap(pic.deg, w, h);
  gl.uniformMatrix2fv(S.u('rot'), false, t.rot);
  gl.uniform2f(S.u('off'), t.off[0], t.off[1]);
  if (fmt.kind === 'PACKED') {
    gl.uniform1i(S.u('bgr'), fmt.bgr ? 1 : 0);
  } else {
    const [, sx, sy] = fmt.planes[1];
    gl.uniform2f(S.u('sub'), 1 / sx, 1 / sy);
    const r = yuvRange(pic.full, fmt.bits);
    gl.uniform3fv(S.u('base'), r.base);
    gl.uniform3fv(S.u('scale'), r.scale);
    gl.uniformMatrix3fv(S.u('m'), false, yuvMatrix(pic.matrix, h));
    if (fmt.kind === 'DEEP') gl.uniform1f(S.u('unit'), 1 / (2 ** fmt.bits - 1));
  }
  gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  P.src.bind();
  if (gl.getError() !== gl.NO_ERROR) throw new Error('Bild lässt sich nicht an die Grafik übergeben');
}
