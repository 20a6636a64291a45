// One frame of a clip decoded from its own file with the reader and WebCodecs' VideoDecoder,
// for the loader's thumbnail and the large view. No player takes part, so there is no seek to
// time out: fragmented files (which the web view's player cannot seek) and clips opened while
// an export keeps the machine busy get their picture all the same. The frame is the one the
// player would show at the same time, turned upright by the track's rotation.

import { scaled } from './files.js';
import { DamagedClipError, readMovie } from './reader/index.js';

// The decoder's answers, which a busy machine can slow down a lot; then the player is tried.
export const CLIP_FRAME_WAIT = { query: 10000, decode: 60000 };

function limited(p, ms, text) {
  let timer = 0;
  const late = new Promise((_, rej) => {
    timer = setTimeout(() => rej(new Error(text)), ms);
  });
  return Promise.race([p, late]).finally(() => clearTimeout(timer));
}

// The clip's length in seconds as the player gives it: the edit's delay and window.
export function clipSeconds(t) {
  const edit = t.edit || { delay: 0, start: 0, length: null };
  const total = t.samples.reduce((a, s) => a + s.dur, 0);
  const media = edit.length !== null ? edit.length : total - Math.max(0, edit.start);
  return edit.delay + Math.max(0, media) / t.timescale;
}

// Index (decode order) of the sample on show at `sec` seconds of the clip.
export function sampleAt(t, sec) {
  const edit = t.edit || { delay: 0, start: 0, length: null };
  const want = Math.max(0, edit.start) + Math.max(0, sec - edit.delay) * t.timescale;
  let best = -1;
  let first = -1;
  t.samples.forEach((s, i) => {
    if (first < 0 || s.cts < t.samples[first].cts) first = i;
    if (s.cts <= want + 1e-6 && (best < 0 || s.cts > t.samples[best].cts)) best = i;
  });
  return best >= 0 ? best : first;
}

// Draws picture p (a frame, or a canvas of its visible area) upright by `deg` at the frame f's
// display size into a canvas whose long side is at most `max`.
function uprightScaled(p, f, deg, max) {
  const side = deg % 180 !== 0;
  const w = f.displayWidth;
  const h = f.displayHeight;
  const c = document.createElement('canvas');
  [c.width, c.height] = side ? [h, w] : [w, h];
  const g = c.getContext('2d');
  g.translate(c.width / 2, c.height / 2);
  g.rotate((deg * Math.PI) / 180);
  g.drawImage(p, -w / 2, -h / 2, w, h);
  return scaled(c, max);
}

// True when every pixel of canvas c is the same.
export function oneColour(c) {
  const px = new Uint32Array(c.getContext('2d', { willReadFrequently: true }).getImageData(0, 0, c.width, c.height).data.buffer);
  for (let i = 1; i < px.length; i++) if (px[i] !== px[0]) return false;
  return true;
}

const RGB_FORMATS = { RGBA: [0, 1, 2], RGBX: [0, 1, 2], BGRA: [2, 1, 0], BGRX: [2, 1, 0] };

// RGBA pixels of an 8-bit frame from its bytes (`buf` laid out as `layout`, w × h visible), by
// the frame's matrix and range (BT.601 unless it says BT.709), or null for a format not read here.
export function rgbaFromBytes(format, buf, layout, w, h, colorSpace) {
  const out = new Uint8ClampedArray(w * h * 4);
  const rgb = RGB_FORMATS[format];
  if (rgb) {
    const { offset, stride } = layout[0];
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const s = offset + y * stride + x * 4;
        const d = (y * w + x) * 4;
        out[d] = buf[s + rgb[0]];
        out[d + 1] = buf[s + rgb[1]];
        out[d + 2] = buf[s + rgb[2]];
        out[d + 3] = 255;
      }
    }
    return out;
  }
  if (format !== 'I420' && format !== 'NV12') return null;
  const cs = colorSpace || {};
  const [kr, kb] = cs.matrix === 'bt709' ? [0.2126, 0.0722] : [0.299, 0.114];
  const kg = 1 - kr - kb;
  const ys = cs.fullRange ? 1 : 255 / 219;
  const y0 = cs.fullRange ? 0 : 16;
  const cs2 = cs.fullRange ? 1 : 255 / 224;
  const rv = 2 * (1 - kr) * cs2;
  const bu = 2 * (1 - kb) * cs2;
  const gu = ((2 * kb * (1 - kb)) / kg) * cs2;
  const gv = ((2 * kr * (1 - kr)) / kg) * cs2;
  const nv = format === 'NV12';
  const L = layout[0];
  const U = layout[1];
  const V = nv ? { offset: U.offset + 1, stride: U.stride } : layout[2];
  const step = nv ? 2 : 1;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const l = (buf[L.offset + y * L.stride + x] - y0) * ys;
      const ci = (y >> 1) * U.stride + (x >> 1) * step;
      const u = buf[U.offset + ci] - 128;
      const v = buf[V.offset + (y >> 1) * V.stride + (x >> 1) * step] - 128;
      const d = (y * w + x) * 4;
      out[d] = l + rv * v;
      out[d + 1] = l - gu * u - gv * v;
      out[d + 2] = l + bu * u;
      out[d + 3] = 255;
    }
  }
  return out;
}

// Frame f's picture upright and scaled like uprightScaled. On a busy machine WebKitGTK's
// drawImage of a VideoFrame can leave the canvas empty without an error; the picture is then
// made from the frame's bytes, which copyTo gives right. (A frame that really is one colour
// takes that way too and comes out the same.)
async function uprightPicture(f, deg, max) {
  const c = uprightScaled(f, f, deg, max);
  if (!oneColour(c) || !f.format) return c;
  const buf = new Uint8Array(f.allocationSize());
  const layout = await f.copyTo(buf);
  const { width: w, height: h } = f.visibleRect;
  const px = rgbaFromBytes(f.format, buf, layout, w, h, f.colorSpace);
  if (!px) return c;
  const vis = document.createElement('canvas');
  [vis.width, vis.height] = [w, h];
  vis.getContext('2d').putImageData(new ImageData(px, w, h), 0, 0);
  return uprightScaled(vis, f, deg, max);
}

// Frame f made again from its bytes with the range and matrix its file gives (`colour` of the
// track, each null where the file says nothing), or null when the frame already says them or has
// no bytes to copy. WebKitGTK's frames of a full-range clip say limited range, and a picture
// drawn from such a frame loses its shadows and highlights (and the clip's automatic
// corrections are measured on it).
export async function asFileSays(f, colour) {
  const cs = f.colorSpace || {};
  const full = colour && typeof colour.full === 'boolean' ? colour.full : !!cs.fullRange;
  const matrix = (colour && colour.matrix) || cs.matrix || null;
  if (!f.format || (full === !!cs.fullRange && matrix === (cs.matrix || null))) return null;
  const buf = new Uint8Array(f.allocationSize());
  const layout = await f.copyTo(buf);
  const vis = f.visibleRect;
  return new VideoFrame(buf, {
    format: f.format, codedWidth: vis.width, codedHeight: vis.height, layout, timestamp: f.timestamp,
    displayWidth: f.displayWidth, displayHeight: f.displayHeight,
    colorSpace: { primaries: cs.primaries || null, transfer: cs.transfer || null, matrix, fullRange: full },
  });
}

// { c, info: { w, h, dur } } like the player's frame, or null where this way cannot take the
// clip (no decoder, a file the reader does not describe, a coding the page cannot decode).
// Throws DamagedClipError for a file whose tables are damaged.
// `at(dur)` gives the time of the frame in seconds.
export async function decodedFrame(file, max, at) {
  if (typeof VideoDecoder === 'undefined' || typeof EncodedVideoChunk === 'undefined') return null;
  let movie;
  try {
    movie = await readMovie(file);
  } catch (e) {
    // Tables that contradict their boxes fail the clip here already, with the reader's text.
    if (e instanceof DamagedClipError) throw e;
    return null;
  }
  const t = movie.video;
  if (!t || !t.codec || t.rotation === null || !t.samples.length) return null;
  const cfg = { codec: t.codec, codedWidth: t.width, codedHeight: t.height };
  if (t.description) cfg.description = t.description;
  try {
    // WebKitGTK wants its media stack touched before the first codec query.
    document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E"');
  } catch (e) {
    // Only a warm-up.
  }
  const ok = await limited(VideoDecoder.isConfigSupported(cfg), CLIP_FRAME_WAIT.query, 'Videodecoder antwortet nicht').catch(() => null);
  if (!ok || !ok.supported) return null;
  const dur = clipSeconds(t);
  const want = sampleAt(t, at(dur));
  let from = want;
  while (from > 0 && !t.samples[from].key) from--;
  const us = (s) => Math.floor((s.cts * 1e6) / t.timescale + 0.5);
  const ts = us(t.samples[want]);
  let shot = null;
  let failure = null;
  const dec = new VideoDecoder({
    output(f) {
      if (shot || f.timestamp !== ts) {
        f.close();
        return;
      }
      shot = asFileSays(f, t.colour).then(async (g) => {
        try {
          return await uprightPicture(g || f, t.rotation, max);
        } finally {
          if (g) g.close();
          f.close();
        }
      }, (e) => {
        f.close();
        throw e;
      });
      shot.catch(() => {});
    },
    error(e) {
      failure = failure || e;
    },
  });
  try {
    dec.configure(cfg);
    // Everything from the key frame before it up to the wanted frame in decode order: the
    // frames it refers to come before it there.
    for (let i = from; i <= want; i++) {
      const s = t.samples[i];
      const data = new Uint8Array(await file.slice(s.offset, s.offset + s.size).arrayBuffer());
      if (failure) throw failure;
      dec.decode(new EncodedVideoChunk({ type: i === from ? 'key' : 'delta', timestamp: us(s), data }));
    }
    await limited(dec.flush(), CLIP_FRAME_WAIT.decode, 'Videodecoder antwortet nicht');
    if (failure) throw failure;
  } finally {
    if (dec.state !== 'closed') dec.close();
  }
  if (!shot) throw new Error('Bild nicht im Video gefunden');
  const c = await shot;
  const side = t.rotation % 180 !== 0;
  return { c, info: { w: side ? t.height : t.width, h: side ? t.width : t.height, dur } };
}
