// Where a track starts and what of it plays, for every part of the export alike: the picture's
// frame plan, AAC carried over, sound decoded or read as PCM, the re-encoded AAC and the WAV.
//
// Inside the export, time is counted in ticks of a clock of whole ticks a second: a track's own
// media clock for its frames, the sample rate for sound (one tick a sample). Seconds (the reader's
// start delay), microseconds (WebCodecs' timestamps) and milliseconds (the file's movie clock)
// are turned into ticks or out of them only at those edges.

// The reader's edit window (`delay` seconds of nothing, then the media from `start` for `length`
// ticks of the track's clock `scale`; null length: to the end) on a clock of `rate` ticks a
// second: { lead, skip, length }: `lead` ticks of nothing, then the media from tick `skip` for
// `length` ticks, held to the `total` ticks the media has (Infinity where it is not known).
// No edit list plays the whole media at once.
export function editSpan(edit, scale, rate, total = Infinity) {
  const e = edit || { delay: 0, start: 0, length: null };
  // On the track's own clock the window stays as it is, a start inside a frame included.
  const at = (v) => (rate === scale ? v : Math.round((v * rate) / scale));
  const lead = Math.max(0, Math.round(e.delay * rate));
  const skip = Math.max(0, at(e.start));
  const want = e.length === null ? Infinity : at(e.length);
  return { lead, skip, length: Math.max(0, Math.min(want, total - skip)) };
}

// Ticks of a clock of `rate` a second as microseconds (WebCodecs' timestamps), and back.
export function ticksToUs(ticks, rate) {
  return Math.floor((ticks * 1e6) / rate + 0.5);
}

// Ticks of a clock of `from` a second on one of `to`, for sound resampled.
export function ticksAt(ticks, from, to) {
  return Math.round((ticks * to) / from);
}
