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

// Draws frame f upright by `deg` into a canvas whose long side is at most `max`.
function uprightScaled(f, deg, max) {
  const side = deg % 180 !== 0;
  const w = f.displayWidth;
  const h = f.displayHeight;
  const c = document.createElement('canvas');
  [c.width, c.height] = side ? [h, w] : [w, h];
  const g = c.getContext('2d');
  g.translate(c.width / 2, c.height / 2);
  g.rotate((deg * Math.PI) / 180);
  g.drawImage(f, -w / 2, -h / 2, w, h);
  return scaled(c, max);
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
      shot = asFileSays(f, t.colour).then((g) => {
        try {
          return uprightScaled(g || f, t.rotation, max);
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
