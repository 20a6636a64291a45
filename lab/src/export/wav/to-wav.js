// A clip's sound as a WAV blob: decoded by the platform, resampled to `rate` (and mixed down
// to at most two channels) by an offline audio context, then written by wavBytes.

import { wavBytes, wavLayout } from './encode.js';

const WAV_MAX_INPUT = 1.5e9; // bytes; the file, its decoded and rendered sound and the WAV are all in memory

// file: a File or Blob; rate: 44100, 48000 or 96000; bits: 16, 24 or 32.
// Resolves to an "audio/wav" blob, or null for a file too large to read. Decoding and
// rendering errors reject (a clip without sound cannot be decoded).
export async function toWav(file, rate, bits) {
  if (file.size > WAV_MAX_INPUT) return null;
  const decoded = await wavDecode(await file.arrayBuffer());
  const ch = Math.min(2, decoded.numberOfChannels);
  const frames = Math.ceil(decoded.duration * rate);
  wavLayout(frames, ch, bits); // refuse before rendering what could not be written
  const ctx = new OfflineAudioContext(ch, frames, rate);
  const src = ctx.createBufferSource();
  src.buffer = decoded;
  src.connect(ctx.destination);
  src.start(0);
  const out = await ctx.startRendering();
  const channels = [];
  for (let c = 0; c < ch; c++) channels.push(out.getChannelData(c));
  return new Blob([wavBytes(channels, rate, bits)], { type: 'audio/wav' });
}

// Decodes at the audio context's own rate; the context is closed whether or not it worked.
async function wavDecode(bytes) {
  const ctx = new AudioContext();
  try {
    return await ctx.decodeAudioData(bytes);
  } finally {
    await ctx.close().catch(() => {});
  }
}
