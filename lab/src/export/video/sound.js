// A clip's sound taken from its own track: AAC-LC goes into the exported MP4 unchanged, with
// the source's start delay, priming and length as an edit list; other codings are decoded with WebCodecs'
// AudioDecoder and encoded to AAC as the playing export does. The WAV beside the clip is
// written from the same decoded samples. Every wait has a time limit, every codec is closed
// and every AudioData released; `stop.now` set by the caller ends the work early.

import { aacEncodePlanes, aacEncoderPriming } from './aac-encode.js';
import { planesOf } from './audio-data.js';
import { editSpan, ticksAt, ticksToUs } from './edit-window.js';
import { errText } from '../../engine/err-text.js';
import { AUD } from './consts.js';
import { warmMedia } from './player.js';
import { DEC, withLimit } from './limits.js';
import { readSpans } from './samples.js';
import { pcmSound } from './pcm-sound.js';
import { wavFromSound, toWav } from '../wav/to-wav.js';

// The 16.16 rate field of the writer's sample entry holds rates below this.
const MUX_MAX_RATE = 65536;

function stopped(stop) {
  if (stop && stop.now) throw new Error('Ton abgebrochen');
}

// A sound clock this coarse cannot place the sound's samples: one tick a second makes every AAC
// frame's and every edit's time a whole second.
const SOUND_MIN_SCALE = 1000;

// Samples of AAC-LC on a clock equal to its sample rate, each lasting some time, with an edit
// list of one window (after a delay, if any): the writer can carry them as they are, each with
// its own duration (a fragmented file's first frame may be stretched over the picture's delay).
export function aacPassable(t) {
  if (!t || t.codec !== 'mp4a.40.2' || !t.asc || t.timescale !== t.ascRate || t.timescale >= MUX_MAX_RATE) return false;
  if (!t.edit || t.edit.start < 0) return false;
  return t.samples.every((s) => s.dur > 0);
}

// The source's edit as the writer's { lead, skip, length } in samples.
export function aacEdit(t) {
  const total = t.samples.reduce((a, s) => a + s.dur, 0);
  return editSpan(t.edit, t.timescale, t.timescale, total);
}

// The writer's sound from a passable track and its sample bytes.
export function aacCarried(t, samples) {
  return { rate: t.timescale, ch: t.ascChannels || t.channels, asc: t.asc, samples, durs: t.samples.map((s) => s.dur), edit: aacEdit(t) };
}

async function passThrough(file, t, stop) {
  const samples = [];
  for await (const bytes of readSpans(file, t.samples)) {
    stopped(stop);
    samples.push(bytes.slice());
  }
  return aacCarried(t, samples);
}

// The track decoded to { channels: Float32Array per channel, rate, lead }: the samples its edit
// list plays, and the samples of silence ahead of them; null where the page cannot decode it.
export async function decodeTrack(file, t, stop) {
  if (typeof AudioDecoder === 'undefined' || !t.codec) return null;
  const cfg = { codec: t.codec, sampleRate: t.ascRate || t.rate, numberOfChannels: t.ascChannels || t.channels };
  if (t.asc) cfg.description = t.asc;
  warmMedia();
  const ok = await withLimit(AudioDecoder.isConfigSupported(cfg), DEC.queryMs, 'Tondecoder antwortet nicht').catch(() => null);
  if (!ok || !ok.supported) return null;
  const parts = [];
  let rate = 0;
  let err = null;
  const dec = new AudioDecoder({
    output(ad) {
      try {
        rate = ad.sampleRate;
        parts.push(planesOf(ad));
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
    dec.configure(cfg);
    let i = 0;
    for await (const data of readSpans(file, t.samples)) {
      stopped(stop);
      if (err) throw err;
      const s = t.samples[i++];
      dec.decode(new EncodedAudioChunk({ type: 'key', timestamp: ticksToUs(s.dts, t.timescale), duration: ticksToUs(s.dur, t.timescale), data }));
      if (dec.decodeQueueSize > AUD.queueMax) await new Promise((r) => setTimeout(r, AUD.queueWait));
    }
    await withLimit(dec.flush(), DEC.audioMs, 'Tondecoder antwortet nicht');
    if (err) throw err;
  } finally {
    if (dec.state !== 'closed') dec.close();
  }
  if (!parts.length) return null;
  const ch = parts[0].length;
  const total = parts.reduce((a, p) => a + p[0].length, 0);
  // The edit list in samples of the decoded rate (which differs from the track's clock for
  // HE-AAC).
  const { lead, skip, length } = editSpan(t.edit, t.timescale, rate, total);
  const channels = [];
  for (let c = 0; c < ch; c++) {
    // Decoded samples skip ... skip + length.
    const a = new Float32Array(length);
    let pos = 0;
    for (const p of parts) {
      const src = p[c] || p[0];
      const from = Math.max(0, skip - pos);
      const to = Math.min(src.length, skip + length - pos);
      if (to > from) a.set(src.subarray(from, to), pos + from - skip);
      pos += src.length;
    }
    channels.push(a);
  }
  return { channels, rate, lead };
}

// Left and right at the encoder's rate: resampled and mixed by an offline audio context where
// the sound has another rate or more than two channels.
async function stereoAt(pcm, rate) {
  const { channels } = pcm;
  if (pcm.rate === rate && channels.length <= 2) return [channels[0], channels[1] || channels[0]];
  const len = Math.max(1, channels[0].length);
  const src = new OfflineAudioContext(channels.length, len, pcm.rate).createBuffer(channels.length, len, pcm.rate);
  channels.forEach((c, i) => src.copyToChannel(c, i));
  const ctx = new OfflineAudioContext(2, Math.ceil(src.duration * rate), rate);
  const node = ctx.createBufferSource();
  node.buffer = src;
  node.connect(ctx.destination);
  node.start(0);
  const out = await withLimit(ctx.startRendering(), DEC.audioMs, 'Umrechnen des Tons antwortet nicht');
  return [out.getChannelData(0), out.getChannelData(1)];
}

// Decoded sound as AAC frames for the writer, its start delay an empty edit ahead of the
// encoder's priming; null when the page has no usable AAC encoder. An encoder that fails fails
// the clip.
export async function encodeAac(pcm, stop) {
  if (typeof AudioEncoder === 'undefined') return null;
  const cfg = { codec: AUD.codec, sampleRate: AUD.rate, numberOfChannels: AUD.ch, bitrate: AUD.bitrate };
  warmMedia();
  const ok = await withLimit(AudioEncoder.isConfigSupported(cfg), DEC.queryMs, 'AAC-Encoder antwortet nicht').catch(() => null);
  if (!ok || !ok.supported) return null;
  const [L, R] = await stereoAt(pcm, AUD.rate);
  const flushWithin = (p) => withLimit(p, DEC.audioMs, 'AAC-Encoder antwortet nicht');
  const priming = await aacEncoderPriming(cfg, flushWithin);
  stopped(stop);
  const out = await aacEncodePlanes(L, R, cfg, flushWithin, () => {
    stopped(stop);
    return false;
  }, () => {}, priming === null ? undefined : priming);
  if (out) out.edit.lead = ticksAt(pcm.lead, pcm.rate, AUD.rate);
  return out;
}

// { mux, wav, lost, wavLost }: the sound for the MP4 (null: none), for "PCM" the WAV blob
// (null: none), and why the clip goes without the sound its source has and without its WAV
// (null: nothing lost). Neither fails the clip; the closing message names them.
export async function clipSound(file, t, ex, stop) {
  const wantWav = ex.acodec === 'pcm';
  const out = { mux: null, wav: null, lost: null, wavLost: null };
  if (!t) return out;
  const lose = (why) => {
    out.lost = why;
    if (wantWav) out.wavLost = why;
    return out;
  };
  if (file.size > AUD.maxFile) return lose('Datei zu groß für den Ton');
  if (!(t.timescale >= SOUND_MIN_SCALE)) return lose(`Zeitskala der Tonspur zu grob (${t.timescale} pro Sekunde)`);
  const pass = aacPassable(t);
  let pcm = null;
  let why = null;
  if (!pass || wantWav) {
    try {
      // Uncompressed sound needs no decoder.
      pcm = t.pcm ? await pcmSound(file, t, stop) : await decodeTrack(file, t, stop);
      if (!pcm) why = `Tonformat ${t.codec} lässt sich hier nicht decodieren`;
    } catch (e) {
      stopped(stop);
      console.warn('Ton', e);
      why = errText(e);
    }
  }
  stopped(stop);
  if (pass) out.mux = await passThrough(file, t, stop);
  else if (pcm) out.mux = await encodeAac(pcm, stop);
  if (!out.mux) out.lost = why || 'kein AAC-Encoder verfügbar';
  if (wantWav) {
    try {
      out.wav = pcm ? await wavFromSound(pcm, ex.arate, ex.abits) : await toWav(file, ex.arate, ex.abits, t.edit ? t.edit.delay : 0);
      if (!out.wav) out.wavLost = 'Datei zu groß für die WAV-Datei';
    } catch (e) {
      console.warn('WAV', e);
      out.wavLost = errText(e);
    }
  }
  return out;
}
