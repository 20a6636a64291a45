// Two planes of sound at the export's rate through an AAC encoder: its frames and configuration
// bytes, for the MP4 writer. Shared by the decoding and the playing export.

import { AUD } from './consts.js';
import { copyBytes } from './player.js';
import { aacASC } from '../mp4/aac-config.js';
import { sleep } from '../../media/files.js';

// cfg: the encoder configuration already found supported. flushWithin(p) bounds the final
// flush. cancelled() is asked between blocks and may also throw to end the work with its error;
// true gives null. onEncoder(enc) lets a caller close the encoder from outside. An encoder that
// fails fails the sound with its own error, not with the later one of its closed state.
export async function aacEncodePlanes(L, R, cfg, flushWithin, cancelled = () => false, onEncoder = () => {}) {
  const samples = [];
  let asc = null;
  let encErr = null;
  const enc = new AudioEncoder({
    output(chunk, meta) {
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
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
  return { rate: AUD.rate, ch: AUD.ch, asc: asc || aacASC(AUD.rate, AUD.ch), samples };
}
