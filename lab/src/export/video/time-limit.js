// Waits on the media stack end: each promise that may never settle is raced against a timer,
// and a late one fails with the message of what did not answer.

// The limit's length in ms for a file of `bytes` bytes.
export function limitMs(lim, bytes = 0) {
  return lim.ms + (lim.perMB || 0) * Math.ceil(bytes / 1048576);
}

// Settles as `p` does, or rejects with lim.text once limitMs(lim, bytes) have passed. What was
// waited on is closed by the caller; a late settling of p changes nothing.
export function within(p, lim, bytes = 0) {
  let timer = 0;
  const late = new Promise((_, rej) => {
    timer = setTimeout(() => rej(new Error(lim.text)), limitMs(lim, bytes));
  });
  return Promise.race([p, late]).finally(() => clearTimeout(timer));
}
