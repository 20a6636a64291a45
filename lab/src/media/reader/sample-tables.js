// The sample tables of a track (stsz/stz2, stco/co64, stsc, stts, ctts, stss) turned into its
// samples. Every count is checked against the bytes its box holds and against READER's bound
// before anything is allocated, so a damaged count fails at once instead of filling the memory.

import { DamagedClipError, DemuxError, i32, kid, spendSamples, u16, u32, u64 } from './boxes.js';
import { READER } from './limits.js';

// The entry count of a full-box table whose entries of `entryBytes` start at body[head].
export function tableCount(box, entryBytes, head = 8, countAt = 4) {
  const b = box.body;
  if (b.length < head) throw new DamagedClipError(`${box.type} beschädigt: Box zu kurz`);
  const n = u32(b, countAt);
  const room = Math.floor((b.length - head) / entryBytes);
  if (n > room) throw new DamagedClipError(`${box.type} beschädigt: ${n} Einträge angegeben, Platz für ${room}`);
  if (n > READER.entriesMax) throw new DamagedClipError(`${box.type}: ${n} Einträge – mehr als ein Clip haben kann (höchstens ${READER.entriesMax})`);
  return n;
}

function samplesBound(type, n) {
  if (n > READER.entriesMax) throw new DamagedClipError(`${type}: ${n} Samples – mehr als ein Clip haben kann (höchstens ${READER.entriesMax})`);
}

// The number of samples the track's size table claims, checked against its box and READER,
// for the file's budget before anything is made of it.
export function claimedSamples(stbl) {
  const z = kid(stbl, 'stsz');
  if (z) {
    if (z.body.length < 12) throw new DamagedClipError('stsz beschädigt: Box zu kurz');
    if (!u32(z.body, 4)) return tableCount(z, 4, 12, 8);
    samplesBound('stsz', u32(z.body, 8));
    return u32(z.body, 8);
  }
  const z2 = kid(stbl, 'stz2');
  if (!z2) throw new DemuxError('Keine Samplegrößen');
  if (z2.body.length < 12) throw new DamagedClipError('stz2 beschädigt: Box zu kurz');
  const bits = z2.body[7];
  if (bits !== 4 && bits !== 8 && bits !== 16) throw new DamagedClipError(`stz2 beschädigt: Feldbreite ${bits}`);
  return tableCount(z2, bits / 8, 12, 8);
}

// { count, fixed, sizes }: every sample's size is `fixed`, or sizes[i] when fixed is 0.
// With `framesAreSamples` (PCM, whose table counts frames, never expanded) a fixed size is not
// bounded by READER.
function sizesOf(stbl, framesAreSamples = false) {
  const z = kid(stbl, 'stsz');
  if (z) {
    if (z.body.length < 12) throw new DamagedClipError('stsz beschädigt: Box zu kurz');
    const fixed = u32(z.body, 4);
    if (fixed) {
      const count = u32(z.body, 8);
      if (!framesAreSamples) samplesBound('stsz', count);
      return { count, fixed, sizes: null };
    }
    const count = tableCount(z, 4, 12, 8);
    const sizes = new Uint32Array(count);
    for (let i = 0; i < count; i++) sizes[i] = u32(z.body, 12 + i * 4);
    return { count, fixed: 0, sizes };
  }
  const z2 = kid(stbl, 'stz2');
  if (!z2) throw new DemuxError('Keine Samplegrößen');
  const b = z2.body;
  if (b.length < 12) throw new DamagedClipError('stz2 beschädigt: Box zu kurz');
  const bits = b[7];
  if (bits !== 4 && bits !== 8 && bits !== 16) throw new DamagedClipError(`stz2 beschädigt: Feldbreite ${bits}`);
  const count = tableCount(z2, bits / 8, 12, 8);
  const sizes = new Uint32Array(count);
  for (let i = 0; i < count; i++) {
    if (bits === 4) sizes[i] = (b[12 + (i >> 1)] >> (i & 1 ? 0 : 4)) & 15;
    else if (bits === 8) sizes[i] = b[12 + i];
    else sizes[i] = u16(b, 12 + i * 2);
  }
  return { count, fixed: 0, sizes };
}

function chunkOffsets(stbl) {
  const co = kid(stbl, 'stco');
  const c64 = kid(stbl, 'co64');
  const box = co || c64;
  if (!box) throw new DemuxError('Keine Chunk-Tabelle');
  const wide = !co;
  const n = tableCount(box, wide ? 8 : 4);
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) out[i] = wide ? u64(box.body, 8 + i * 8) : u32(box.body, 8 + i * 4);
  return out;
}

// Runs of chunks as [first chunk (1-based), samples per chunk, description index].
function chunkRuns(stbl) {
  const box = kid(stbl, 'stsc');
  if (!box) throw new DemuxError('Keine Chunk-Zuordnung');
  const n = tableCount(box, 12);
  const runs = [];
  for (let i = 0; i < n; i++) runs.push([u32(box.body, 8 + i * 12), u32(box.body, 12 + i * 12), u32(box.body, 16 + i * 12)]);
  return runs;
}

// Calls visit(offset of the chunk, samples in it) for each chunk in order, until `n` samples
// are placed or the chunks end; returns the samples placed.
function walkChunks(stbl, n, visit) {
  const chunks = chunkOffsets(stbl);
  const runs = chunkRuns(stbl);
  let s = 0;
  for (let r = 0; r < runs.length && s < n; r++) {
    const [first, per, desc] = runs[r];
    if (desc !== 1) throw new DemuxError('Mehrere Sample-Beschreibungen');
    const last = Math.min(r + 1 < runs.length ? runs[r + 1][0] - 1 : chunks.length, chunks.length);
    if (first < 1 || (per === 0 && last >= first)) continue;
    for (let c = first - 1; c < last && s < n; c++) {
      const k = Math.min(per, n - s);
      visit(chunks[c], k, s);
      s += k;
    }
  }
  return s;
}

// Runs of [count, value] of stts (value: duration) or ctts (value: signed composition offset).
function timeRuns(box) {
  const n = tableCount(box, 8);
  const out = [];
  for (let i = 0; i < n; i++) out.push([u32(box.body, 8 + i * 8), i32(box.body, 12 + i * 8)]);
  return out;
}

// Every sample of a track: { offset, size, dts, cts, dur, key } in decode order; times in the
// media timescale.
export function samplesOfTable(stbl) {
  const { count: n, fixed, sizes } = sizesOf(stbl);
  const out = new Array(n);
  const placed = walkChunks(stbl, n, (offset, k, s) => {
    let at = offset;
    for (let i = s; i < s + k; i++) {
      const size = fixed || sizes[i];
      out[i] = { offset: at, size, dts: 0, cts: 0, dur: 0, key: true };
      at += size;
    }
  });
  if (placed !== n) throw new DemuxError(placed < n ? 'Chunk-Tabelle zu kurz' : 'Sampletabellen passen nicht zusammen');
  const stts = kid(stbl, 'stts');
  if (!stts) throw new DemuxError('Keine Zeittabelle');
  let dts = 0;
  let i = 0;
  let longest = 0;
  for (const [count, d] of timeRuns(stts)) {
    const delta = d >>> 0;
    longest = Math.max(longest, delta);
    for (let k = 0; k < count && i < n; k++, i++) {
      out[i].dts = dts;
      out[i].dur = delta;
      dts += delta;
    }
  }
  if (i !== n) throw new DemuxError('Zeittabelle passt nicht zu den Samples');
  applyOffsets(out, kid(stbl, 'ctts'), dts, longest);
  markSync(out, kid(stbl, 'stss'));
  return out;
}

// Composition offsets are read signed (version 1 says so; version 0 files with negative
// offsets exist too, and players read them the same way). An offset that moves a frame further
// than twice the clip's length is no reordering but a damaged table.
function offsetLimit(total, longest) {
  return 2 * Math.max(total, longest);
}

function offsetOutOfRange(box, off, total) {
  return new DamagedClipError(`${box} beschädigt: Zeitversatz ${off} liegt außerhalb des Clips (Dauer ${total})`);
}

function applyOffsets(out, ctts, total, longest) {
  if (ctts) {
    const limit = offsetLimit(total, longest);
    let i = 0;
    for (const [count, off] of timeRuns(ctts)) {
      if (Math.abs(off) > limit) throw offsetOutOfRange('ctts', off, total);
      for (let k = 0; k < count && i < out.length; k++, i++) out[i].cts = off;
    }
  }
  for (const x of out) x.cts += x.dts;
}

// The same bound for samples that came with their offsets (movie fragments).
export function checkOffsets(samples, box) {
  let total = 0;
  let longest = 0;
  for (const s of samples) {
    total += s.dur;
    longest = Math.max(longest, s.dur);
  }
  const limit = offsetLimit(total, longest);
  for (const s of samples) if (Math.abs(s.cts - s.dts) > limit) throw offsetOutOfRange(box, s.cts - s.dts, total);
}

function markSync(out, stss) {
  if (!stss) return;
  for (const x of out) x.key = false;
  for (let e = 0, m = tableCount(stss, 4); e < m; e++) {
    const k = u32(stss.body, 8 + e * 4) - 1;
    if (out[k]) out[k].key = true;
  }
}

// Uncompressed sound as chunks { offset, size, frames, dts, cts, dur, key } without a record per
// frame: QuickTime's tables count every PCM frame as a sample. framesPer: frames in one table
// sample; frameBytes: bytes of one frame (all channels).
export function pcmChunksOfTable(stbl, framesPer, frameBytes, budget = null) {
  const { count } = sizesOf(stbl, true);
  const stts = kid(stbl, 'stts');
  const runs = stts ? timeRuns(stts) : [];
  // One tick per table sample is the rule; the first run's tick stands for all.
  const tick = runs.length ? runs[0][1] >>> 0 || 1 : 1;
  const out = [];
  let dts = 0;
  walkChunks(stbl, count, (offset, k) => {
    if (out.length >= READER.entriesMax) throw new DamagedClipError(`stco: mehr als ${READER.entriesMax} Ton-Chunks`);
    spendSamples(budget, 1);
    const frames = k * framesPer;
    out.push({ offset, size: frames * frameBytes, frames, dts, cts: dts, dur: k * tick, key: true });
    dts += k * tick;
  });
  return out;
}
