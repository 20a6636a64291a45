// Movie fragments, as screen recorders and ffmpeg's -movflags frag_keyframe write them: the
// moov box describes the tracks (often with empty tables), mvex/trex gives each track's
// defaults, and every moof box adds samples (traf: tfhd, tfdt, trun) to the same sample lists
// that the tables fill. Each moof is read whole; the media data between them is never read.
// Every sample record counts against the file's budget, whichever fragment or track it
// comes from.

import { DamagedClipError, DemuxError, checkNesting, flagsOf, i32, kid, kids, path, readBody, spendSamples, u32, u64, versionOf } from './boxes.js';
import { READER } from './limits.js';

// tfhd flags
const BASE_OFFSET = 0x1;
const DESCRIPTION = 0x2;
const DURATION = 0x8;
const SIZE = 0x10;
const FLAGS = 0x20;
const BASE_IS_MOOF = 0x20000;
// trun flags
const DATA_OFFSET = 0x1;
const FIRST_FLAGS = 0x4;
const S_DURATION = 0x100;
const S_SIZE = 0x200;
const S_FLAGS = 0x400;
const S_OFFSET = 0x800;
// sample flags: sample_is_non_sync_sample
const NON_SYNC = 0x10000;

// Track id → { desc, dur, size, flags }: the defaults of mvex/trex.
export function trexDefaults(moov) {
  const out = new Map();
  for (const t of kids(path(moov, 'mvex'), 'trex')) {
    if (t.body.length < 24) throw new DamagedClipError('trex beschädigt: Box zu kurz');
    out.set(u32(t.body, 4), { desc: u32(t.body, 8), dur: u32(t.body, 12), size: u32(t.body, 16), flags: u32(t.body, 20) });
  }
  return out;
}

function need(box, len) {
  if (box.body.length < len) throw new DamagedClipError(`${box.type} beschädigt: Box zu kurz`);
}

// A track's fragment header: its id, the base of its data offsets and its sample defaults.
function tfhdOf(box, defaults, moofAt, dataEnd) {
  need(box, 8);
  const b = box.body;
  const f = flagsOf(box);
  const id = u32(b, 4);
  const d = defaults.get(id) || { desc: 1, dur: 0, size: 0, flags: 0 };
  let at = 8;
  const field = (flag, width) => {
    if (!(f & flag)) return null;
    need(box, at + width);
    const v = width === 8 ? u64(b, at) : u32(b, at);
    at += width;
    return v;
  };
  const explicitBase = field(BASE_OFFSET, 8);
  const desc = field(DESCRIPTION, 4);
  const dur = field(DURATION, 4);
  const size = field(SIZE, 4);
  const flags = field(FLAGS, 4);
  // Without an explicit base the data follows the moof (the first track fragment, or always
  // with default-base-is-moof) or the data of the track fragment before.
  const base = explicitBase !== null ? explicitBase : f & BASE_IS_MOOF || dataEnd === null ? moofAt : dataEnd;
  return {
    id, base, desc: desc !== null ? desc : d.desc, dur: dur !== null ? dur : d.dur, size: size !== null ? size : d.size, flags: flags !== null ? flags : d.flags,
  };
}

const perSample = (f) => 4 * [S_DURATION, S_SIZE, S_FLAGS, S_OFFSET].filter((x) => f & x).length;

// The samples a trun claims, checked against the bytes its box holds for their fields.
function trunCount(box) {
  need(box, 8);
  const f = flagsOf(box);
  const n = u32(box.body, 4);
  const head = 8 + (f & DATA_OFFSET ? 4 : 0) + (f & FIRST_FLAGS ? 4 : 0);
  need(box, head);
  const per = perSample(f);
  const room = Math.floor((box.body.length - head) / per);
  if (per && n > room) throw new DamagedClipError(`trun beschädigt: ${n} Samples angegeben, Platz für ${room}`);
  return n;
}

// Appends the samples of one trun to track t; returns the end of its data in the file.
function readTrun(box, h, t, pos, budget) {
  const n = trunCount(box);
  const b = box.body;
  const f = flagsOf(box);
  let at = 8;
  if (f & DATA_OFFSET) {
    need(box, at + 4);
    pos = h.base + i32(b, at);
    at += 4;
    if (pos < 0) throw new DamagedClipError(`trun beschädigt: Daten vor dem Anfang der Datei (${pos})`);
  }
  let first = null;
  if (f & FIRST_FLAGS) {
    need(box, at + 4);
    first = u32(b, at);
    at += 4;
  }
  const per = perSample(f);
  if (t.pcm && !per) {
    // PCM frames all alike: one run of bytes, made in one step whatever the count.
    addSample(t, { offset: pos, size: n * h.size, dts: t.fragDts, cts: t.fragDts, dur: n * h.dur, key: true }, budget);
    t.fragDts += n * h.dur;
    return pos + n * h.size;
  }
  for (let i = 0; i < n; i++) {
    const dur = f & S_DURATION ? u32(b, (at += 4) - 4) : h.dur;
    const size = f & S_SIZE ? u32(b, (at += 4) - 4) : h.size;
    const sflags = f & S_FLAGS ? u32(b, (at += 4) - 4) : i === 0 && first !== null ? first : h.flags;
    // Read signed in both versions: version 0's are unsigned by the letter, but writers put
    // negative ones there too, as players know.
    const off = f & S_OFFSET ? i32(b, (at += 4) - 4) : 0;
    addSample(t, { offset: pos, size, dts: t.fragDts, cts: t.fragDts + off, dur, key: !(sflags & NON_SYNC) }, budget);
    pos += size;
    t.fragDts += dur;
  }
  return pos;
}

// PCM sound keeps one record per run of adjacent bytes, not one per frame.
function addSample(t, s, budget) {
  if (!t.pcm) {
    t.samples.push(s);
    return;
  }
  const frames = s.size / t.pcm.frameBytes;
  const last = t.samples[t.samples.length - 1];
  if (last && last.offset + last.size === s.offset) {
    last.size += s.size;
    last.frames += frames;
    last.dur += s.dur;
    return;
  }
  spendSamples(budget, 1);
  t.samples.push({ ...s, frames });
}

// One moof box at file offset moofAt: its track fragments, appended to `tracks` (id → track).
function readMoof(moof, moofAt, tracks, defaults, budget) {
  let dataEnd = null;
  for (const traf of kids(moof, 'traf')) {
    const tfhd = kid(traf, 'tfhd');
    if (!tfhd) throw new DemuxError('tfhd fehlt');
    const h = tfhdOf(tfhd, defaults, moofAt, dataEnd);
    const t = tracks.get(h.id);
    if (!t) continue;
    if (h.desc !== 1) throw new DemuxError('Mehrere Sample-Beschreibungen');
    const tfdt = kid(traf, 'tfdt');
    if (tfdt) {
      need(tfdt, versionOf(tfdt) === 1 ? 12 : 8);
      t.fragDts = versionOf(tfdt) === 1 ? u64(tfdt.body, 4) : u32(tfdt.body, 4);
    }
    let pos = h.base;
    for (const trun of kids(traf, 'trun')) pos = readTrun(trun, h, t, pos, budget);
    dataEnd = pos;
  }
}

// The samples the fragment's runs claim for the tracks read (PCM's runs aside, which become
// one record per run of bytes and are counted as they are made).
function claimedSamples(moof, tracks) {
  let n = 0;
  for (const traf of kids(moof, 'traf')) {
    const tfhd = kid(traf, 'tfhd');
    if (!tfhd) throw new DemuxError('tfhd fehlt');
    need(tfhd, 8);
    const t = tracks.get(u32(tfhd.body, 4));
    if (!t || t.pcm) continue;
    for (const trun of kids(traf, 'trun')) n += trunCount(trun);
  }
  return n;
}

// Reads every moof among the file's top-level boxes into `tracks` (id → track with `samples`).
// A first pass charges what all fragments claim to the file's budget, so that a file of many
// fragments fails before its first sample is made; the second reads them.
export async function readFragments(file, tops, tracks, defaults, budget) {
  const moofs = tops.filter((top) => top.type === 'moof');
  for (const top of moofs) {
    const moof = await readBody(file, top, READER.moofMax, 'moof', budget);
    checkNesting(moof);
    spendSamples(budget, claimedSamples(moof, tracks));
  }
  for (const t of tracks.values()) {
    const last = t.samples[t.samples.length - 1];
    t.fragDts = last ? last.dts + last.dur : 0;
  }
  for (const top of moofs) readMoof(await readBody(file, top, READER.moofMax, 'moof'), top.at, tracks, defaults, budget);
  for (const t of tracks.values()) delete t.fragDts;
}
