// A few dedicated workers that run one script, made on demand and shared by the jobs that
// come, one job per worker at a time. The script is a function of ours turned into a Blob URL,
// so it lives inside the one-file page: it may use only its own names and the worker's globals.
// A worker that cannot run at all marks the pool broken (its users fall back to the page); a
// job that gets no answer within the pool's time limit ends that worker and fails with a clear
// error instead of waiting for ever. retire() ends the idle ones after a batch.

export class Unsupported extends Error {}

export function workerPool(main, size, limitMs, lateText) {
  const state = {
    idle: [],
    made: 0,
    waiting: [],
    broken: typeof Worker !== 'function' || typeof URL.createObjectURL !== 'function',
    url: null,
    limitMs,
  };

  function make() {
    if (!state.url) state.url = URL.createObjectURL(new Blob([`(${main})();`], { type: 'text/javascript' }));
    return new Worker(state.url);
  }

  // A free worker: an idle one, a new one while fewer than `size` exist, or the next to finish.
  function take() {
    if (state.idle.length) return Promise.resolve(state.idle.pop());
    if (state.made < size) {
      state.made++;
      return Promise.resolve(make());
    }
    return new Promise((res) => state.waiting.push(res));
  }

  function giveBack(w) {
    const next = state.waiting.shift();
    if (next) next(w);
    else state.idle.push(w);
  }

  // The worker is gone: a waiting job may make a new one in its place.
  function drop(w) {
    w.terminate();
    state.made--;
    const next = state.waiting.shift();
    if (next) take().then(next);
  }

  function ask(w, msg, transfer) {
    return new Promise((res, rej) => {
      const timer = setTimeout(() => {
        w.onmessage = w.onerror = null;
        rej(Object.assign(new Error(lateText), { late: true }));
      }, state.limitMs);
      w.onmessage = (e) => {
        clearTimeout(timer);
        res(e.data || {});
      };
      // A worker whose script cannot run (refused, or a platform without what it uses).
      w.onerror = (e) => {
        e.preventDefault();
        clearTimeout(timer);
        rej(Object.assign(new Unsupported('Worker nicht verfügbar'), { broken: true }));
      };
      w.postMessage(msg, transfer || []);
    });
  }

  // The worker's answer to msg; Unsupported where workers cannot be used.
  async function run(msg, transfer) {
    if (state.broken) throw new Unsupported('Worker nicht verfügbar');
    let w;
    try {
      w = await take();
    } catch (e) {
      state.broken = true;
    }
    // Handed null: the workers broke while this job waited for one.
    if (!w) throw new Unsupported('Worker nicht verfügbar');
    try {
      const answer = await ask(w, msg, transfer);
      giveBack(w);
      return answer;
    } catch (e) {
      if (e.late) {
        drop(w);
        throw e;
      }
      state.broken = true;
      w.terminate();
      for (const res of state.waiting.splice(0)) res(null);
      throw e;
    }
  }

  // Ends the idle workers: a worker's heap keeps what its last large pictures took, so the
  // memory goes back once a batch is done. Busy ones stay; new ones are made on demand.
  function retire() {
    for (const w of state.idle.splice(0)) {
      w.terminate();
      state.made--;
    }
  }

  return { state, run, retire };
}
