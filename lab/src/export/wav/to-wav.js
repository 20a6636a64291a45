// A clip's sound as a WAV blob: decoded samples resampled to `rate` (and mixed down to at most
// two channels) by an offline audio context, then written by wavBytes after the sound's start
// delay as silence. The samples come from the clip's own decoded track (wavFromSound) or, where
// that cannot be had, from the platform's decoder of the whole file (toWav). Every platform
// wait has a time limit.

import { wavBytes, wavLayout } from './encode.js';
import { editSpan, ticksAt } from '../video/edit-window.js';
import { withLimit } from '../video/limits.js';

const WAV_MAX_INPUT = 1.5e9; // bytes; the file, its decoded and rendered sound and the WAV are all in memory
export const WAV_WAIT = { decode: 120000, render: 120000 };

// file: a File or Blob; rate: 44100, 48000 or 96000; bits: 16, 24 or 32; delay: seconds of
// silence ahead of the sound (its track's start delay, which the platform's decoder leaves out).
// Resolves to an "audio/wav" blob, or null for a file too large to read. Decoding and
// rendering errors reject (a clip without sound cannot be decoded).
export async function toWav(file, rate, bits, delay = 0) {
  if (file.size > WAV_MAX_INPUT) return null;
  const decoded = await wavDecode(await file.arrayBuffer());
  return wavRender(decoded, rate, bits, editSpan({ delay, start: 0, length: null }, 1, rate).lead);
}

// sound: { channels (one Float32Array per channel), rate, lead (samples of silence ahead) }.
// Sound already at `rate` in one or two channels is written as it is, sample for sample; other
// sound goes through the same resampling and mix-down as toWav's.
export async function wavFromSound(sound, rate, bits) {
  const { channels } = sound;
  const lead = sound.lead || 0;
  if (sound.rate === rate && channels.length <= 2) {
    return new Blob([wavBytes(channels, rate, bits, lead)], { type: 'audio/wav' });
  }
  const ctx = new OfflineAudioContext(channels.length, Math.max(1, channels[0].length), sound.rate);
  const buf = ctx.createBuffer(channels.length, Math.max(1, channels[0].length), sound.rate);
  channels.forEach((c, i) => buf.copyToChannel(c, i));
  return wavRender(buf, rate, bits, ticksAt(lead, sound.rate, rate));
}

async function wavRender(decoded, rate, bits, lead) {
  const ch = Math.min(2, decoded.numberOfChannels);
  const frames = Math.ceil(decoded.duration * rate);
  wavLayout(lead + frames, ch, bits); // refuse before rendering what could not be written
  const ctx = new OfflineAudioContext(ch, frames, rate);
  const src = ctx.createBufferSource();
  src.buffer = decoded;
  src.connect(ctx.destination);
  src.start(0);
  const out = await withLimit(ctx.startRendering(), WAV_WAIT.render, 'WAV: Umrechnen des Tons antwortet nicht');
  const channels = [];
  for (let c = 0; c < ch; c++) channels.push(out.getChannelData(c));
  return new Blob([wavBytes(channels, rate, bits, lead)], { type: 'audio/wav' });
}

// Decodes at the audio context's own rate; the context is closed whether or not it worked.
async function wavDecode(bytes) {
  const ctx = new AudioContext();
  try {
    return await withLimit(ctx.decodeAudioData(bytes), WAV_WAIT.decode, 'WAV: Ton lässt sich nicht decodieren (keine Antwort)');
  } finally {
    await withLimit(ctx.close(), WAV_WAIT.decode, 'WAV: Audiokontext schließt nicht').catch(() => {});
  }
}
