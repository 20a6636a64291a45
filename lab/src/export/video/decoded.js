// A clip exported frame by frame from its own file: the samples are read and decoded with
// WebCodecs' VideoDecoder, each frame the player would show is copied out as bytes and turned
// upright by the pipeline (engine/frame-planes.js), graded at
// output size like every preview, and encoded to H.264 with its own time; the sound comes
// from the clip's track (sound.js). Nothing plays, so no frame is lost or doubled however
// slow the grading is. Decoder, frames and encoder in flight are bounded (limits.js), so
// memory stays flat over a clip of any length; every wait has a time limit.

import { errText } from '../../engine/err-text.js';
import { gradedFrame } from '../../engine/frame-out.js';
import { frameReader } from '../../engine/frame-planes.js';
import { mp4Mux } from '../mp4/mux.js';
import { outName } from '../names.js';
import { writeOut } from '../target.js';
import { VID, sizeMode } from './consts.js';
import { ticksToUs } from './edit-window.js';
import { framePlan } from './frame-plan.js';
import { DEC, withLimit } from './limits.js';
import { soundNotes } from './notes.js';
import { copyBytes, warmMedia } from './player.js';
import { readSpans } from './samples.js';
import { clipSound } from './sound.js';
import { h264Config } from './webcodecs.js';

// Thrown when the page has no H.264 configuration for the frame size: the clip is recorded.
export class NoH264Error extends Error {}

// The decoder configuration of a track; null when the page cannot decode it.
export async function decoderConfig(t) {
  if (typeof VideoDecoder === 'undefined' || !t || !t.codec) return null;
  const cfg = { codec: t.codec, codedWidth: t.width, codedHeight: t.height };
  if (t.description) cfg.description = t.description;
  warmMedia();
  const s = await withLimit(VideoDecoder.isConfigSupported(cfg), DEC.queryMs, 'Videodecoder antwortet nicht').catch(() => null);
  return s && s.supported ? cfg : null;
}

// Decodes, grades and encodes every kept frame; resolves to the writer's video { w, h, avcC,
// samples }.
async function encodeFrames(x, set, ex, prog, look, t, cfg, plan) {
  const mode = sizeMode(ex.res);
  const reader = frameReader(t.rotation || 0, t.colour);
  const ready = [];
  const S = { failure: null, wake: null, flushed: false, last: Date.now(), out: 0, done: 0, lastKey: -1e9 };
  const wake = () => {
    const w = S.wake;
    S.wake = null;
    if (w) w();
  };
  const fail = (e) => {
    S.failure = S.failure || e;
    wake();
  };
  const dec = new VideoDecoder({
    output(f) {
      ready.push(f);
      S.last = Date.now();
      wake();
    },
    // The web view's own texts are English; what failed is said here.
    error: (e) => fail(new Error('Der Videodecoder kann diesen Clip nicht lesen', { cause: e })),
  });
  let enc = null;
  const samples = [];
  let avcC = null;
  let W = 0;
  let H = 0;
  // Waits for what can end the wait: a frame out of the decoder or encoder, a place free in
  // either queue (their dequeue events), the flush, an error. A decoder or encoder quiet for
  // too long has hung. Only a codec without dequeue events is looked at again on a timer.
  const events = 'ondequeue' in dec;
  dec.ondequeue = wake;
  const idle = async (what) => {
    const left = S.last + DEC.stallMs - Date.now();
    if (left > 0) {
      let timer;
      await new Promise((res) => {
        S.wake = res;
        timer = setTimeout(wake, events ? left + 1 : Math.min(left + 1, DEC.idlePoll));
      });
      clearTimeout(timer);
    }
    if (S.failure) throw S.failure;
    if (Date.now() - S.last > DEC.stallMs) throw new Error(`${what} antwortet nicht – Clip abgebrochen`);
  };
  const startEncoder = async (w, h) => {
    W = w;
    H = h;
    const ec = await withLimit(h264Config(W, H), DEC.queryMs * VID.profiles.length, 'Encoder antwortet nicht');
    if (!ec) throw new NoH264Error('Keine H.264-Konfiguration');
    enc = new VideoEncoder({
      output(chunk, meta) {
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        samples.push({ data, ts: chunk.timestamp, key: chunk.type === 'key' });
        const dc = meta && meta.decoderConfig;
        if (!avcC && dc && dc.description) avcC = copyBytes(dc.description);
        S.last = Date.now();
        wake();
      },
      // WebKitGTK's encoder says only "Encoding failed", e.g. for a picture smaller than it takes.
      error: (e) => fail(new Error(`Der H.264-Encoder kann dieses Bild nicht kodieren (${W} × ${H} Pixel)`, { cause: e })),
    });
    enc.ondequeue = wake;
    enc.configure(ec);
  };
  const take = async (f) => {
    const hit = plan.outOf.get(f.timestamp);
    const ts = hit !== undefined ? hit : plan.byOrder[S.out];
    S.out++;
    if (ts === null || ts === undefined) {
      f.close();
      return;
    }
    // The frame goes to the pipeline as its bytes, turned upright there (frame-planes.js).
    // The graded picture is taken at once: previews share the canvases and may draw on them
    // during any wait.
    let vf;
    try {
      const pic = await reader.read(f);
      vf = await gradedFrame(look, pic, pic.width, pic.height, x.st, set, mode, ts);
    } finally {
      f.close();
    }
    try {
      if (!enc) await startEncoder(vf.codedWidth, vf.codedHeight);
      // An encoder fed a frame of another size than it was configured for can take the page
      // down with it (WebKitGTK's OpenH264).
      if (vf.codedWidth !== W || vf.codedHeight !== H) throw new Error(`Bildgröße wechselt im Clip (${vf.codedWidth} × ${vf.codedHeight} statt ${W} × ${H})`);
      S.last = Date.now();
      while (enc.encodeQueueSize > DEC.encodeAhead) await idle('Encoder');
      const key = ts - S.lastKey >= VID.keyEvery;
      if (key) S.lastKey = ts;
      enc.encode(vf, { keyFrame: key });
    } finally {
      vf.close();
    }
    S.done++;
    prog(S.done / plan.count);
  };

  try {
    dec.configure(cfg);
    const chunks = readSpans(x.file, t.samples);
    const n = t.samples.length;
    let fed = 0;
    for (;;) {
      if (S.failure) throw S.failure;
      while (fed < n && dec.decodeQueueSize < DEC.decodeAhead && ready.length < DEC.framesAhead) {
        const s = t.samples[fed];
        const { value } = await chunks.next();
        dec.decode(new EncodedVideoChunk({ type: s.key ? 'key' : 'delta', timestamp: plan.chunkTs[fed], duration: ticksToUs(s.dur, t.timescale), data: value }));
        fed++;
        S.last = Date.now();
      }
      if (fed === n && !S.flushing) {
        S.flushing = true;
        dec.flush().then(() => {
          S.flushed = true;
          wake();
        }, fail);
      }
      if (ready.length) await take(ready.shift());
      else if (S.flushed) break;
      else await idle('Videodecoder');
    }
    if (!enc) throw new Error('Video enthält keine Bilder');
    await withLimit(enc.flush(), DEC.flushMs, 'Encoder antwortet nicht – Clip abgebrochen');
    if (S.failure) throw S.failure;
  } catch (e) {
    // A codec that fails closes itself and reports why a moment later; the next call on it
    // throws a bare "closed" error first. The codec's own reason is the one to show.
    if (!S.failure && ((enc && enc.state === 'closed') || dec.state === 'closed')) await new Promise((r) => setTimeout(r, 0));
    throw S.failure || e;
  } finally {
    for (const f of ready.splice(0)) f.close();
    if (dec.state !== 'closed') dec.close();
    if (enc && enc.state !== 'closed') enc.close();
  }
  if (!avcC) throw new Error('Encoder hat keine Daten geliefert');
  samples.sort((a, b) => a.ts - b.ts);
  return { w: W, h: H, avcC, samples };
}

// Exports clip x from its demuxed `movie` (readMovie) with the decoder configuration `cfg`.
// Resolves to what was left out of the clip's files when they are written (soundNotes); throws
// NoH264Error when the page cannot encode the frame size.
export async function exportVideoDecoded(x, set, ex, tg, prog, look, movie, cfg) {
  const t = movie.video;
  const plan = framePlan(t);
  if (!plan.count) throw new Error('Video enthält keine Bilder');
  const stop = { now: false };
  const sound = clipSound(x.file, movie.audio, ex, stop);
  sound.catch(() => {});
  let video;
  try {
    video = await encodeFrames(x, set, ex, prog, look, t, cfg, plan);
  } catch (e) {
    // The sound's work ends with the clip, not during the next one.
    stop.now = true;
    await withLimit(sound, DEC.audioMs, 'Ton antwortet nicht').catch(() => {});
    throw e;
  }
  const audio = await sound;
  // The frames keep the source's own durations and start delay in the file.
  await writeOut(tg, outName(x.name, 'mp4'), mp4Mux({ ...video, clock: plan.clock }, audio.mux));
  let wavLost = audio.wavLost;
  if (audio.wav) {
    try {
      await writeOut(tg, outName(x.name, 'wav'), audio.wav);
    } catch (e) {
      console.warn('WAV', e);
      wavLost = errText(e);
    }
  }
  return soundNotes(audio.lost, wavLost);
}
