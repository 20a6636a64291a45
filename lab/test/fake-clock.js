// A clock driven by hand, for modules that get setTimeout and clearTimeout as parameters:
// tick(ms) runs every timer that falls due within ms, in the order they fall due.
// (The test runner's own mock timers differ between Node releases.)
function fakeClock() {
  let now = 0;
  let seq = 0;
  const timers = new Map();
  const due = (end) => {
    let next = null;
    for (const t of timers.values()) {
      if (t.at <= end && (!next || t.at < next.at)) next = t;
    }
    return next;
  };
  return {
    setTimeout(fn, ms = 0, ...args) {
      seq += 1;
      timers.set(seq, { id: seq, at: now + Math.max(0, Number(ms) || 0), fn, args });
      return seq;
    },
    clearTimeout(id) { timers.delete(id); },
    tick(ms) {
      const end = now + ms;
      for (let t = due(end); t; t = due(end)) {
        timers.delete(t.id);
        now = t.at;
        t.fn(...t.args);
      }
      now = end;
    },
  };
}

export { fakeClock };
