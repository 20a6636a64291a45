// Two planes of sound at the export's rate through an AAC encoder: its frames, configuration
// bytes and edit, for the MP4 writer. Shared by the decoding and the playing export.

import { AUD } from './consts.js';
import { copyBytes } from './player.js';
import { aacASC } from '../mp4/aac-config.js';
import { sleep } from '../../media/files.js';

// An AAC encoder's output starts with its priming: the frames it needs before the first sample
// comes out whole. 1024 samples (one frame) is what AAC-LC encoders put there and players
// expect when nothing says otherwise.
export const AAC_PRIMING = 1024;
const AAC_FRAME = 1024;

// The samples of priming in front of the first sample fed in: the encoder's own word where it
// gives one (a first frame stamped before the input's start), else AAC_PRIMING.
export function aacPriming(firstTs, rate) {
  return typeof firstTs === 'number' && firstTs < 0 ? Math.round((-firstTs * rate) / 1e6) : AAC_PRIMING;
}

// cfg: the encoder configuration already found supported. flushWithin(p) bounds the final
// flush. cancelled() is asked between blocks and may also throw to end the work with its error;
// true gives null. onEncoder(enc) lets a caller close the encoder from outside. An encoder that
// fails fails the sound with its own error, not with the later one of its closed state.
export async function aacEncodePlanes(L, R, cfg, flushWithin, cancelled = () => false, onEncoder = () => {}) {
  const samples = [];
  let asc = null;
  let encErr = null;
  let firstTs = null;
  const enc = new AudioEncoder({
    output(chunk, meta) {
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
      if (!samples.length) firstTs = chunk.timestamp;
      samples.push(data);
      const dc = meta && meta.decoderConfig;
      if (!asc && dc && dc.description) asc = copyBytes(dc.description);
    },
    error(e) {
      console.warn('AAC', e);
      encErr = encErr || e;
    },
  });
  onEncoder(enc);
  try {
    enc.configure(cfg);
    for (let i = 0; i < L.length; i += AUD.chunk) {
      if (cancelled()) return null;
      if (encErr) throw encErr;
      const n = Math.min(AUD.chunk, L.length - i);
      const data = new Float32Array(2 * n);
      data.set(L.subarray(i, i + n), 0);
      data.set(R.subarray(i, i + n), n);
      const ad = new AudioData({
        format: 'f32-planar', sampleRate: AUD.rate, numberOfFrames: n, numberOfChannels: 2,
        timestamp: Math.floor((i / AUD.rate) * 1e6 + 0.5), data,
      });
      try {
        enc.encode(ad);
      } finally {
        ad.close();
      }
      if (enc.encodeQueueSize > AUD.queueMax) await sleep(AUD.queueWait);
    }
    await flushWithin(enc.flush());
    if (encErr) throw encErr;
  } catch (e) {
    if (cancelled()) return null;
    throw encErr || e;
  } finally {
    if (enc.state !== 'closed') enc.close();
  }
  if (cancelled()) return null;
  const skip = aacPriming(firstTs, AUD.rate);
  // An encoder that gave fewer samples than priming and sound plays what it gave.
  const length = Math.max(0, Math.min(L.length, samples.length * AAC_FRAME - skip));
  return { rate: AUD.rate, ch: AUD.ch, asc: asc || aacASC(AUD.rate, AUD.ch), samples, edit: { lead: 0, skip, length } };
}
