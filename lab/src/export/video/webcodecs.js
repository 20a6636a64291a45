// A clip through WebCodecs: played invisibly at a speed the renderer keeps up with, every
// presented frame graded at output size and encoded to H.264, the sound encoded to AAC
// meanwhile, both written into one MP4.

import { outC } from '../../engine/compose.js';
import { exportLook, exportShot } from '../look.js';
import { mp4Mux } from '../mp4/mux.js';
import { outName } from '../names.js';
import { writeOut } from '../target.js';
import { aacEncodePlanes, aacEncoderPriming } from './aac-encode.js';
import { AUD, LIMITS, VID, h264Bitrate, h264Codec, sizeMode } from './consts.js';
import {
  clipDuration, copyBytes, dropPlayer, hidePlayer, saveWav, warmMedia, watchPlayback,
} from './player.js';
import { exportVideoRec } from './recorder.js';
import { within } from './time-limit.js';
import { openVideo, seekTo } from '../../media/video.js';

// A query that fails counts as unsupported; one that never answers fails the clip.
function supported(ask, lim) {
  const answer = Promise.resolve().then(ask).then((s) => !!(s && s.supported), () => false);
  return within(answer, lim);
}

export async function h264Config(w, h) {
  warmMedia();
  for (const p of VID.profiles) {
    const cfg = {
      codec: h264Codec(p, w, h), width: w, height: h, bitrate: h264Bitrate(w, h),
      framerate: VID.fps, avc: { format: 'avc' }, latencyMode: 'quality',
    };
    if (await supported(() => VideoEncoder.isConfigSupported(cfg), LIMITS.videoQuery)) return cfg;
  }
  return null;
}

// The next playback rate after a frame that took dt ms; frames = frames encoded so far.
export function nextRate(rate, dt, dropped, frames) {
  const budget = 1000 / VID.fps / rate;
  if (dropped || dt > VID.slowAbove * budget) return Math.max(VID.rateMin, rate * VID.slowDown);
  if (dt < VID.fastBelow * budget && frames % VID.speedUpEvery === 0) return Math.min(VID.rateMax, rate * VID.speedUp);
  return rate;
}

export async function exportVideoWC(x, set, ex, tg, prog, look = exportLook()) {
  const v = await openVideo(x.file);
  v.muted = true;
  hidePlayer(v);
  let written;
  try {
    written = await encodeClip(v, x, set, ex, tg, prog, look);
  } finally {
    dropPlayer(v);
  }
  if (!written) return exportVideoRec(x, set, ex, tg, prog, look);
  return saveWav(x, ex, tg);
}

// Plays the hidden element v to its end through the encoder and writes the MP4; false when
// the page has no usable H.264 configuration for the frame size. The sound is encoded
// meanwhile; when the video part fails, the sound is stopped with it.
async function encodeClip(v, x, set, ex, tg, prog, look) {
  const mode = sizeMode(ex.res);
  const shoot = () => exportShot(look, v, v.videoWidth, v.videoHeight, x.st, set, mode, true);
  await seekTo(v, 0);
  shoot();
  const W = outC.width;
  const H = outC.height;
  const cfg = await h264Config(W, H);
  if (!cfg) return false;
  const watch = watchPlayback(v);
  const sound = soundJob(x.file);
  // A sound that fails ends the clip now, not after the whole video.
  sound.result.catch((e) => watch.fail(e));
  const samples = [];
  let avcC = null;
  let encErr = null;
  let enc = null;
  try {
    try {
      enc = new VideoEncoder({
        output(chunk, meta) {
          const data = new Uint8Array(chunk.byteLength);
          chunk.copyTo(data);
          samples.push({ data, ts: chunk.timestamp, key: chunk.type === 'key' });
          const dc = meta && meta.decoderConfig;
          if (!avcC && dc && dc.description) avcC = copyBytes(dc.description);
        },
        // The encoder closes itself after its error, and every later call fails with "closed
        // codec": its own error is kept and reported, and the playback ends at once.
        error(e) {
          encErr = encErr || e;
          watch.fail(e);
        },
      });
      enc.configure(cfg);
      await playThrough(v, enc, shoot, prog, watch);
      await within(enc.flush(), LIMITS.videoFlush);
    } finally {
      watch.stop();
      if (enc && enc.state !== 'closed') enc.close();
    }
    if (encErr) throw encErr;
    if (!avcC) throw new Error('Encoder hat keine Daten geliefert');
  } catch (e) {
    sound.cancel();
    throw encErr || e;
  }
  // The file carries no composition offsets: decode order is presentation order.
  samples.sort((a, b) => a.ts - b.ts);
  const audio = await sound.result;
  await writeOut(tg, outName(x.name, 'mp4'), mp4Mux({ w: W, h: H, avcC, samples }, audio));
  return true;
}

// Every presented frame of v, graded by shoot, into the encoder, at a playback rate the
// renderer keeps up with; resolves at the clip's end.
async function playThrough(v, enc, shoot, prog, watch) {
  let done = false;
  const rvfc = typeof v.requestVideoFrameCallback === 'function';
  const S = { rate: VID.rateStart, lastT: -1, shown: 0, frames: 0, lastKey: -1e9 };
  v.playbackRate = S.rate;
  const ask = () => (rvfc ? v.requestVideoFrameCallback(step) : requestAnimationFrame(() => step(0, null)));
  const resumeWhenDrained = () => {
    if (done) return;
    if (enc.encodeQueueSize < VID.queueLow) v.play().catch(() => {});
    else setTimeout(resumeWhenDrained, VID.queuePoll);
  };
  const step = (now, meta) => {
    if (done) return;
    try {
      const t = meta ? meta.mediaTime : v.currentTime;
      if (t > S.lastT) {
        const t0 = performance.now();
        shoot();
        const ts = Math.floor(t * 1e6 + 0.5);
        const key = ts - S.lastKey >= VID.keyEvery;
        if (key) S.lastKey = ts;
        const f = new VideoFrame(outC, { timestamp: ts });
        try {
          enc.encode(f, { keyFrame: key });
        } finally {
          f.close();
        }
        S.frames++;
        const dropped = !!meta && S.shown !== 0 && meta.presentedFrames - S.shown > 1;
        const rate = nextRate(S.rate, performance.now() - t0, dropped, S.frames);
        if (rate !== S.rate) {
          S.rate = rate;
          v.playbackRate = rate;
        }
        if (meta) S.shown = meta.presentedFrames;
        S.lastT = t;
        prog(t / clipDuration(v));
        watch.touch();
        if (enc.encodeQueueSize > VID.queueHigh && !v.paused) {
          v.pause();
          setTimeout(resumeWhenDrained, VID.queuePoll);
        }
      }
    } catch (e) {
      watch.fail(e);
      return;
    }
    ask();
  };
  try {
    // The first frame is on show since the seek and will not be presented again: it is taken
    // now, and the encoder's start-up is waited for before the clip plays, so that it does not
    // cost the first frames of playback.
    step(0, null);
    await Promise.race([within(enc.flush(), LIMITS.videoFlush), watch.ended]);
    v.play().catch((e) => watch.fail(e));
    await watch.ended;
  } finally {
    done = true;
  }
}

// The clip's sound, encoded alongside the video. cancel() stops it where it is and closes its
// encoder, so that a clip whose video failed does not go on encoding during the next clip.
function soundJob(file) {
  const job = { cancelled: false, enc: null };
  job.cancel = () => {
    job.cancelled = true;
    if (job.enc && job.enc.state !== 'closed') job.enc.close();
  };
  job.result = encodeAudio(file, job);
  return job;
}

// The clip's sound as AAC frames, or null when there is none this page can encode (or the
// job was cancelled).
async function encodeAudio(file, job) {
  if (typeof AudioEncoder === 'undefined' || file.size > AUD.maxFile) return null;
  warmMedia();
  const cfg = { codec: AUD.codec, sampleRate: AUD.rate, numberOfChannels: AUD.ch, bitrate: AUD.bitrate };
  if (!(await supported(() => AudioEncoder.isConfigSupported(cfg), LIMITS.audioQuery)) || job.cancelled) return null;
  const buf = await within(decodeSound(file), LIMITS.audioDecode, file.size);
  if (!buf || job.cancelled) return null;
  const L = buf.getChannelData(0);
  const R = buf.numberOfChannels > 1 ? buf.getChannelData(1) : L;
  const flushWithin = (p) => within(p, LIMITS.audioFlush);
  const priming = await aacEncoderPriming(cfg, flushWithin);
  if (job.cancelled) return null;
  return aacEncodePlanes(L, R, cfg, flushWithin, () => job.cancelled, (enc) => {
    job.enc = enc;
  }, priming === null ? undefined : priming);
}

// The whole sound at 48 kHz, or null for a clip without (decodable) sound. An offline context
// decodes without claiming a sound device.
async function decodeSound(file) {
  const ctx = new OfflineAudioContext(AUD.ch, 1, AUD.rate);
  try {
    return await ctx.decodeAudioData(await file.arrayBuffer());
  } catch (e) {
    return null;
  }
}
