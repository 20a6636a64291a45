// Two planes of sound at the export's rate through an AAC encoder: its frames, configuration
// bytes and edit, for the MP4 writer. Shared by the decoding and the playing export.

import { planesOf } from './audio-data.js';
import { AUD } from './consts.js';
import { ticksToUs } from './edit-window.js';
import { DEC, withLimit } from './limits.js';
import { copyBytes } from './player.js';
import { aacASC } from '../mp4/aac-config.js';
import { sleep } from '../../media/files.js';

// An AAC encoder's output starts with its priming: the frames it needs before the first sample
// comes out whole. 1024 samples (one frame) is what AAC-LC encoders put there and players
// expect when nothing says otherwise.
export const AAC_PRIMING = 1024;
const AAC_FRAME = 1024;

// Silence fed after the sound: an encoder holds back its last input until more comes, and
// WebKitGTK's gave 93 frames for 96,000 samples (its priming of 1,600 samples included), its
// flush leaving the last 50 ms out. The edit list ends the sound where it ended.
const AAC_TAIL = 4096;

// The samples of priming in front of the first sample fed in: the encoder's own word where it
// gives one (a first frame stamped before the input's start), else `measured` (or AAC_PRIMING).
export function aacPriming(firstTs, rate, measured = AAC_PRIMING) {
  return typeof firstTs === 'number' && firstTs < 0 ? Math.round((-firstTs * rate) / 1e6) : measured;
}

// cfg: the encoder configuration already found supported. flushWithin(p) bounds the final
// flush. cancelled() is asked between blocks and may also throw to end the work with its error;
// true gives null. onEncoder(enc) lets a caller close the encoder from outside. An encoder that
// fails fails the sound with its own error, not with the later one of its closed state.
export async function aacEncodePlanes(L, R, cfg, flushWithin, cancelled = () => false, onEncoder = () => {}, priming = AAC_PRIMING) {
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
    const fed = L.length + AAC_TAIL;
    for (let i = 0; i < fed; i += AUD.chunk) {
      if (cancelled()) return null;
      if (encErr) throw encErr;
      const n = Math.min(AUD.chunk, fed - i);
      // Past the sound's end the block stays silent.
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
  const skip = aacPriming(firstTs, AUD.rate, priming);
  // An encoder that gave fewer samples than priming and sound plays what it gave.
  const length = Math.max(0, Math.min(L.length, samples.length * AAC_FRAME - skip));
  // Frames of nothing but the silence fed after the sound are left out.
  samples.length = Math.min(samples.length, Math.ceil((skip + length) / AAC_FRAME));
  return { rate: AUD.rate, ch: AUD.ch, asc: asc || aacASC(AUD.rate, AUD.ch), samples, edit: { lead: 0, skip, length } };
}

// The page's AAC encoder's priming, measured once per configuration: a tone that starts at a
// known sample, through the encoder and the page's decoder, comes out that many samples later.
// WebCodecs' encoders do not say it, and they differ (WebKitGTK's: 1,600 samples, where 1,024
// are usual). null where it cannot be measured.
const PRIMING = new Map();
const PROBE = { frames: 12, at: 4096, level: 0.05, amp: 0.5, hz: 1000 };

export function aacEncoderPriming(cfg, flushWithin) {
  const key = JSON.stringify(cfg);
  if (!PRIMING.has(key)) PRIMING.set(key, measurePriming(cfg, flushWithin).catch(() => null));
  return PRIMING.get(key);
}

async function measurePriming(cfg, flushWithin) {
  if (typeof AudioDecoder === 'undefined') return null;
  const n = PROBE.frames * 1024;
  const tone = new Float32Array(n);
  for (let i = PROBE.at; i < n; i++) tone[i] = PROBE.amp * Math.sin((2 * Math.PI * PROBE.hz * (i - PROBE.at)) / cfg.sampleRate);
  const enc = await aacEncodePlanes(tone, tone, cfg, flushWithin);
  const dcfg = { codec: cfg.codec, sampleRate: cfg.sampleRate, numberOfChannels: cfg.numberOfChannels, description: enc.asc };
  const ok = await withLimit(AudioDecoder.isConfigSupported(dcfg), DEC.queryMs, 'Tondecoder antwortet nicht');
  if (!ok || !ok.supported) return null;
  const left = [];
  let err = null;
  const dec = new AudioDecoder({
    output(ad) {
      try {
        left.push(planesOf(ad)[0]);
      } catch (e) {
        err = err || e;
      } finally {
        ad.close();
      }
    },
    error(e) {
      err = err || e;
    },
  });
  try {
    dec.configure(dcfg);
    enc.samples.forEach((data, i) => dec.decode(new EncodedAudioChunk({ type: 'key', timestamp: ticksToUs(i * 1024, cfg.sampleRate), duration: ticksToUs(1024, cfg.sampleRate), data })));
    await withLimit(dec.flush(), DEC.audioMs, 'Tondecoder antwortet nicht');
  } finally {
    if (dec.state !== 'closed') dec.close();
  }
  if (err) return null;
  // The first sample above the level, in the decoded sound and in the tone fed in.
  const first = (get, len) => {
    for (let i = 0; i < len; i++) if (Math.abs(get(i)) > PROBE.level) return i;
    return -1;
  };
  const out = new Float32Array(left.reduce((a, p) => a + p.length, 0));
  left.reduce((at, p) => (out.set(p, at), at + p.length), 0);
  const heard = first((i) => out[i], out.length);
  const fed = first((i) => tone[i], n);
  const d = heard - fed;
  return heard >= 0 && d >= 0 && d <= n - PROBE.at ? d : null;
}
