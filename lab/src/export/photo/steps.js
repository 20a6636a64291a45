// Where each photo's time goes on the page's own thread, for the benchmarks: every step of a
// photo is a User Timing measure "photo <step>" with the photo's place in the export as its
// detail. Only the latest export's measures are kept.

export const STEPS = ['decode', 'upload + passes', 'read-back', 'composition', 'hand-over', 'encode', 'file write'];

const name = (s) => `photo ${s}`;

export function clearSteps() {
  if (typeof performance === 'undefined' || !performance.clearMeasures) return;
  for (const s of STEPS) performance.clearMeasures(name(s));
}

// The step `s` of photo `i`, from `t0` (performance.now()) until now.
export function step(s, i, t0) {
  if (typeof performance === 'undefined' || !performance.measure) return;
  try {
    performance.measure(name(s), { start: t0, end: performance.now(), detail: { i } });
  } catch (e) {
    // A web view without measure options: the figures are only for the benchmarks.
  }
}

export const now = () => (typeof performance === 'undefined' ? 0 : performance.now());
