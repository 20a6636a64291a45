// Sample timing of the MP4 writer: video durations on a 90 kHz clock from the frames'
// microsecond timestamps, and their run-length table.

export const MP4_VIDEO_SCALE = 90000;
const MP4_LONE_DELTA = 3600; // 1/25 s, for a single frame or frames that all share one time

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
