// Uncompressed (PCM) sound, as many cameras write it into QuickTime files, read straight from
// the track's chunks: it needs no decoder. Gives the same { channels, rate } as a decoded
// track ({ channels, rate, lead }, the edit list applied), for the AAC encoder and the WAV.

import { editSpan } from './edit-window.js';
import { readSpans } from './samples.js';

// A reader of one sample at byte offset o of a DataView, as a float in [-1, 1).
function sampleReader(p) {
  const le = !p.bigEndian;
  if (p.float) return p.bits === 64 ? (d, o) => d.getFloat64(o, le) : (d, o) => d.getFloat32(o, le);
  if (p.bits === 8) return p.unsigned ? (d, o) => (d.getUint8(o) - 128) / 128 : (d, o) => d.getInt8(o) / 128;
  if (p.bits === 16) return (d, o) => d.getInt16(o, le) / 32768;
  if (p.bits === 32) return (d, o) => d.getInt32(o, le) / 2147483648;
  // 24 bits: the high byte carries the sign.
  return le
    ? (d, o) => ((d.getInt8(o + 2) << 16) | (d.getUint8(o + 1) << 8) | d.getUint8(o)) / 8388608
    : (d, o) => ((d.getInt8(o) << 16) | (d.getUint8(o + 1) << 8) | d.getUint8(o + 2)) / 8388608;
}

// stop.now set by the caller ends the reading with an error.
export async function pcmSound(file, t, stop) {
  const p = t.pcm;
  // The sound is made from the table's counts before a byte is read: chunks that the file does
  // not hold would only become memory.
  if (p.chunks.some((c) => c.offset + c.size > file.size)) throw new Error('Ton liegt außerhalb der Datei');
  const total = p.chunks.reduce((a, c) => a + c.frames, 0);
  const { lead, skip, length } = editSpan(t.edit, t.timescale, p.rate, total);
  const channels = [];
  for (let c = 0; c < p.channels; c++) channels.push(new Float32Array(length));
  const read = sampleReader(p);
  const width = p.bits / 8;
  let at = -skip;
  let i = 0;
  for await (const bytes of readSpans(file, p.chunks)) {
    if (stop && stop.now) throw new Error('Ton abgebrochen');
    const d = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const frames = Math.min(p.chunks[i++].frames, Math.floor(bytes.byteLength / p.frameBytes));
    const from = Math.max(0, -at);
    const to = Math.min(frames, length - at);
    for (let f = from; f < to; f++) {
      const o = f * p.frameBytes;
      for (let c = 0; c < p.channels; c++) channels[c][at + f] = read(d, o + c * width);
    }
    at += frames;
    if (at >= length) break;
  }
  return { channels, rate: p.rate, lead };
}
