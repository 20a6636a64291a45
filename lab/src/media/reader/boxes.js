// Box headers: big-endian fields, the boxes inside a box, and the walk over a file's top-level
// boxes that reads headers only, so a clip of any length costs a few small reads. What one
// file may cost is counted in its budget (fileBudget): boxes visited and samples made, over
// all its tracks and fragments.

import { READER } from './limits.js';

export class DemuxError extends Error {}

// A file whose tables contradict their own boxes: the export fails with this text rather than
// trying the player on it.
export class DamagedClipError extends DemuxError {}

export const u16 = (b, o) => (b[o] << 8) | b[o + 1];
export const u32 = (b, o) => ((b[o] << 24) >>> 0) + (b[o + 1] << 16) + (b[o + 2] << 8) + b[o + 3];
export const i32 = (b, o) => (b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3];
export const u64 = (b, o) => u32(b, o) * 4294967296 + u32(b, o + 4);
export const i64 = (b, o) => i32(b, o) * 4294967296 + u32(b, o + 4);
export const fourcc = (b, o) => String.fromCharCode(b[o], b[o + 1], b[o + 2], b[o + 3]);

export async function readAt(file, at, len) {
  return new Uint8Array(await file.slice(at, at + len).arrayBuffer());
}

// { boxes, samples }: what the reader has spent on one file so far.
export function fileBudget() {
  return { boxes: 0, samples: 0 };
}

export function spendBoxes(budget, n = 1) {
  if (!budget) return;
  budget.boxes += n;
  if (budget.boxes > READER.boxesMax) throw new DamagedClipError(`Zu viele Boxen: mehr als ${READER.boxesMax} in der Datei`);
}

export function spendSamples(budget, n) {
  if (!budget) return;
  budget.samples += n;
  if (budget.samples > READER.samplesMax) throw new DamagedClipError(`Zu viele Samples: mehr als ${READER.samplesMax} in der Datei`);
}

// The boxes in b[start, end) as { type, body: Uint8Array }; a box that runs past its parent
// is a damaged file. Each box found is charged to `budget` as it is found.
export function boxesIn(b, start = 0, end = b.length, budget = null) {
  const out = [];
  let at = start;
  while (at + 8 <= end) {
    let size = u32(b, at);
    const type = fourcc(b, at + 4);
    let head = 8;
    if (size === 1) {
      if (at + 16 > end) throw new DemuxError(`Box ${type} unvollständig`);
      size = u64(b, at + 8);
      head = 16;
    } else if (size === 0) size = end - at;
    if (size < head) throw new DemuxError(`Box ${type} beschädigt: Größe ${size}`);
    if (at + size > end) throw new DemuxError(`Box ${type} beschädigt: ${size} Bytes angegeben, Platz für ${end - at}`);
    spendBoxes(budget);
    out.push({ type, body: b.subarray(at + head, at + size) });
    at += size;
  }
  return out;
}

// A box's children, read once and kept on the box; they share its budget.
function childrenOf(box) {
  if (!box.kids) {
    box.kids = boxesIn(box.body, 0, box.body.length, box.budget);
    if (box.budget) for (const k of box.kids) k.budget = box.budget;
  }
  return box.kids;
}

export const kid = (box, type) => (box ? childrenOf(box).find((k) => k.type === type) : undefined);
export const kids = (box, type) => (box ? childrenOf(box).filter((k) => k.type === type) : []);
export const path = (box, types) => types.split('/').reduce((b, t) => kid(b, t), box);

// A full box's version and the body after version and flags.
export const versionOf = (box) => box.body[0];
export const flagsOf = (box) => (box.body[1] << 16) | (box.body[2] << 8) | box.body[3];

// The file's top-level boxes as { type, at (file offset), size, head }, in file order. Zero
// bytes after the last box (padding some writers leave, which ffmpeg ignores) end the walk.
// The headers are read a window at a time, so a file of many small boxes costs a read per
// window, not per box; every box counts against the budget.
export async function topBoxes(file, budget = fileBudget()) {
  const out = [];
  let at = 0;
  let win = new Uint8Array(0);
  let winAt = 0;
  while (at + 8 <= file.size) {
    if (at < winAt || at + 16 > winAt + win.length) {
      win = await readAt(file, at, READER.headWindow);
      winAt = at;
    }
    const h = win.subarray(at - winAt, at - winAt + 16);
    let size = u32(h, 0);
    const type = fourcc(h, 4);
    if (size === 0 && h.subarray(4, 8).every((x) => x === 0)) break;
    let head = 8;
    if (size === 1) {
      if (h.length < 16) throw new DemuxError(`Box ${type} unvollständig`);
      size = u64(h, 8);
      head = 16;
    } else if (size === 0) size = file.size - at;
    if (size < head || !/^[\x20-\x7e]{4}$/.test(type)) throw new DemuxError('Kein MP4/MOV-Container');
    spendBoxes(budget);
    out.push({ type, at, size, head });
    at += size;
  }
  return out;
}

// The body of a top-level box, read whole; `max` bounds what a damaged size can make us read.
// The box carries the file's budget to its children.
export async function readBody(file, top, max, what, budget = null) {
  if (top.at + top.size > file.size) {
    throw new DemuxError(`${what} beschädigt: reicht über das Dateiende hinaus (${top.size} Bytes ab ${top.at}, Datei ${file.size} Bytes)`);
  }
  if (top.size > max) throw new DemuxError(`${what} zu groß: ${top.size} Bytes (höchstens ${max})`);
  return { type: top.type, body: (await readAt(file, top.at, top.size)).subarray(top.head), budget };
}

// Where a box's children may start in its body: at once, after a full box's version and flags
// (meta), after an entry count (stsd, dref), after a sound or video description's fields.
const CHILD_STARTS = [0, 4, 8, 28, 44, 64, 78];

// The boxes that fill b[start, end) exactly (a tail of fewer than 8 bytes allowed, as
// QuickTime's terminators), or null when the bytes are no run of boxes.
function runOfBoxes(b, start, end, budget) {
  const out = [];
  let at = start;
  while (at + 8 <= end) {
    let size = u32(b, at);
    let head = 8;
    if (size === 1) {
      if (at + 16 > end) return null;
      size = u64(b, at + 8);
      head = 16;
    }
    if (size < head || at + size > end) return null;
    spendBoxes(budget);
    if (fourcc(b, at + 4) !== 'mdat') out.push([at + head, at + size]);
    at += size;
  }
  return out.length ? out : null;
}

// Refuses a box whose boxes nest deeper than READER.depthMax, without recursion: a file of
// tens of thousands of boxes in boxes crashes the platform's player and must never reach it.
// Any body that is a run of boxes counts as a level, whatever its type.
export function checkNesting(box) {
  const stack = [[0, box.body.length, 1]];
  while (stack.length) {
    const [start, end, depth] = stack.pop();
    const run = runOfBoxes(box.body, start, end, box.budget);
    if (!run) continue;
    if (depth > READER.depthMax) {
      throw new DamagedClipError(`Boxen zu tief verschachtelt: mehr als ${READER.depthMax} Ebenen in ${box.type}`);
    }
    for (const [s, e] of run) {
      const from = CHILD_STARTS.map((o) => s + o).find((o) => o + 8 <= e && runOfBoxes(box.body, o, e, null));
      if (from !== undefined) stack.push([from, e, depth + 1]);
    }
  }
}
