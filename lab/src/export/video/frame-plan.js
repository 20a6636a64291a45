// Which decoded frames an export keeps and the time each gets: every frame the player would
// show, in presentation order, once. The edit list decides: frames before its start (except
// the one on show at the start) and after its end are decoded, for the frames that refer to
// them, but not exported; the first kept frame's time is the edit's delay.

import { editSpan, ticksToUs } from './edit-window.js';

// t: a video track of readMovie. Returns { chunkTs: timestamp per sample in decode order (µs
// of its presentation time), outOf: Map chunk timestamp → output timestamp (µs) or null for a
// frame left out, byOrder: the same in presentation order, count: frames kept, clock: the kept
// frames' times on the track's own clock for the writer (mp4VideoTiming): { scale, ticks,
// end, lead } }, lead: the ticks of nothing ahead of the edit.
export function framePlan(t) {
  const { samples, timescale } = t;
  const { lead, skip: start, length } = editSpan(t.edit, timescale, timescale);
  const end = start + length;
  const chunkTs = samples.map((s) => ticksToUs(s.cts, timescale));
  const order = samples.map((_, i) => i).sort((a, b) => samples[a].cts - samples[b].cts);
  const outOf = new Map();
  const byOrder = [];
  const ticks = [];
  let last = 0;
  order.forEach((i, k) => {
    const s = samples[i];
    const next = k + 1 < order.length ? samples[order[k + 1]].cts : s.cts + Math.max(1, s.dur);
    const shown = next > start && s.cts < end && next > s.cts;
    const tick = Math.max(0, s.cts - start);
    const out = shown ? ticksToUs(tick + lead, timescale) : null;
    if (shown) {
      ticks.push(tick);
      last = next - start;
    }
    outOf.set(chunkTs[i], out);
    byOrder.push(out);
  });
  const clock = { scale: timescale, ticks, end: last, lead };
  return { chunkTs, outOf, byOrder, count: ticks.length, clock };
}
