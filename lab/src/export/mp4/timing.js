// Sample timing of the MP4 writer: video durations from the frames' microsecond timestamps on a
// 90 kHz clock, or, for a clip decoded from its own file, the source track's durations exactly;
// their run-length table; and the time before a track's first sample, for its edit list.

export const MP4_VIDEO_SCALE = 90000;
const MP4_LONE_DELTA = 3600; // 1/25 s, for a single frame or frames that all share one time
const MP4_U32_MAX = 0xffffffff;

function mp4Round(x) {
  return Math.floor(x + 0.5);
}

// One delta per frame: the gap to the next frame (at least 1 tick, so equal timestamps still
// advance), and for the last frame the average gap of the clip.
export function mp4VideoDeltas(ts) {
  const n = ts.length;
  const out = new Array(n);
  for (let i = 0; i + 1 < n; i++) out[i] = Math.max(1, mp4Round(((ts[i + 1] - ts[i]) * MP4_VIDEO_SCALE) / 1e6));
  if (n > 0) {
    const avg = n > 1 ? mp4Round(((ts[n - 1] - ts[0]) * MP4_VIDEO_SCALE) / 1e6 / (n - 1)) : 0;
    out[n - 1] = avg > 0 ? avg : MP4_LONE_DELTA;
  }
  return out;
}

// Durations from a source clock: clock = { scale, ticks (each frame's time, ascending), end (when
// the last frame ends), lead (ticks of nothing before the track) }. Durations that 90 kHz
// holds exactly stay on the usual 90 kHz clock; others keep the source's own clock, so they add
// up to the source's length to the tick instead of drifting by a rounding per frame. Only a
// clock whose total would not fit the 32-bit duration fields goes to 90 kHz rounded by the
// running time (off by less than a tick at any frame, never drifting).
function mp4ClockDeltas(c) {
  const { scale, ticks, end } = c;
  const n = ticks.length;
  const src = ticks.map((t, i) => Math.max(1, (i + 1 < n ? ticks[i + 1] : end) - t));
  if (src.every((d) => (d * MP4_VIDEO_SCALE) % scale === 0)) {
    return { scale: MP4_VIDEO_SCALE, deltas: src.map((d) => (d * MP4_VIDEO_SCALE) / scale) };
  }
  const total = src.reduce((a, d) => a + d, 0);
  if (total <= MP4_U32_MAX && Number.isInteger(scale) && scale <= MP4_U32_MAX) return { scale, deltas: src };
  const at = (k) => mp4Round((k * MP4_VIDEO_SCALE) / scale);
  let t = 0;
  const deltas = src.map((d) => {
    const from = at(t);
    t += d;
    return Math.max(1, at(t) - from);
  });
  return { scale: MP4_VIDEO_SCALE, deltas };
}

// The video track's { scale, deltas, leadMs }: its media clock, one duration per sample, and
// the milliseconds of nothing before its first frame (an empty edit; 0 for none). Without a
// source clock, or one that does not fit the samples, the timestamps decide and the track
// starts at once.
export function mp4VideoTiming(V) {
  const c = V.clock;
  if (!c || !c.ticks || c.ticks.length !== V.samples.length || !V.samples.length || !(c.scale > 0)) {
    return { scale: MP4_VIDEO_SCALE, deltas: mp4VideoDeltas(V.samples.map((s) => s.ts)), leadMs: 0 };
  }
  const { scale, deltas } = mp4ClockDeltas(c);
  return { scale, deltas, leadMs: mp4Millis(c.ticks[0] + (c.lead || 0), c.scale) };
}

// Consecutive equal deltas merged into [count, delta] entries, in sample order.
export function mp4Runs(deltas) {
  const runs = [];
  for (const d of deltas) {
    const last = runs[runs.length - 1];
    if (last && last[1] === d) last[0]++;
    else runs.push([1, d]);
  }
  return runs;
}

export function mp4Millis(units, scale) {
  return mp4Round((units / scale) * 1000);
}

// A track's edit list as [duration (ms), media time (media clock; -1 for an empty edit)]
// entries: `leadMs` of nothing (when there is any), then `ms` of the media from `mediaTime`.
export function mp4Edits(leadMs, ms, mediaTime) {
  return leadMs > 0 ? [[leadMs, -1], [ms, mediaTime]] : [[ms, mediaTime]];
}
