// A track's headers: its id and display matrix (tkhd), its clock (mdhd), and its edit list
// (elst) reduced to the one window the export can follow.

import { DamagedClipError, i32, i64, u32, u64, versionOf } from './boxes.js';
import { tableCount } from './sample-tables.js';

// Degrees clockwise from the track's display matrix; null for a mirror, a shear or an angle
// other than a quarter turn.
export function matrixRotation(m) {
  // The matrix is stored as a, b, u, c, d, v, x, y, w; a to d in 16.16 fixed point.
  const [a, b, c, d] = [m[0], m[1], m[3], m[4]].map((v) => v / 65536);
  const q = [[1, 0, 0, 1, 0], [0, 1, -1, 0, 90], [-1, 0, 0, -1, 180], [0, -1, 1, 0, 270]];
  const hit = q.find(([qa, qb, qc, qd]) => Math.abs(a - qa) < 1e-3 && Math.abs(b - qb) < 1e-3 && Math.abs(c - qc) < 1e-3 && Math.abs(d - qd) < 1e-3);
  return hit ? hit[4] : null;
}

// { id, rotation } of a tkhd box.
export function tkhdOf(box) {
  const b = box.body;
  const v1 = versionOf(box) === 1;
  if (b.length < (v1 ? 88 : 76)) throw new DamagedClipError('tkhd beschädigt: Box zu kurz');
  const at = v1 ? 52 : 40;
  const m = [];
  for (let i = 0; i < 9; i++) m.push(i32(b, at + i * 4));
  return { id: u32(b, v1 ? 20 : 12), rotation: matrixRotation(m) };
}

export function mdhdOf(box) {
  const b = box.body;
  if (b.length < (versionOf(box) === 1 ? 32 : 20)) throw new DamagedClipError('mdhd beschädigt: Box zu kurz');
  if (versionOf(box) === 1) return { timescale: u32(b, 20), duration: u64(b, 24) };
  return { timescale: u32(b, 12), duration: u32(b, 16) };
}

// Edits as { duration (movie timescale), mediaTime (media timescale, -1 for an empty edit), rate }.
export function elstOf(box) {
  if (!box) return [];
  const b = box.body;
  const v1 = versionOf(box) === 1;
  const n = tableCount(box, v1 ? 20 : 12);
  const out = [];
  for (let i = 0, at = 8; i < n; i++) {
    if (v1) {
      out.push({ duration: u64(b, at), mediaTime: i64(b, at + 8), rate: i32(b, at + 16) / 65536 });
      at += 20;
    } else {
      out.push({ duration: u32(b, at), mediaTime: i32(b, at + 4), rate: i32(b, at + 8) / 65536 });
      at += 12;
    }
  }
  return out;
}

// The edit list as one window: `delay` (seconds) of nothing, then the media from `start` for
// `length` (media timescale; null: to the end). null when the list needs more.
export function editWindow(edits, movieScale, mediaScale) {
  let delay = 0;
  let i = 0;
  while (i < edits.length && edits[i].mediaTime === -1) delay += edits[i++].duration;
  const media = edits.slice(i);
  if (!media.length) return { delay: delay / movieScale, start: 0, length: null };
  if (media.length > 1 || media[0].rate !== 1) return null;
  const e = media[0];
  const length = e.duration ? Math.round((e.duration * mediaScale) / movieScale) : null;
  return { delay: delay / movieScale, start: e.mediaTime, length };
}
