// File kinds, names and the small image helpers shared by the loader, the engine and export.

const PHOTO_EXT = ['jpg', 'jpeg', 'png', 'webp', 'heic', 'heif', 'tif', 'tiff', 'avif'];
export const RAW_EXT = ['arw', 'cr2', 'cr3', 'nef', 'raf', 'dng', 'orf', 'rw2', 'pef', 'srw'];
const VIDEO_EXT = ['mov', 'mp4', 'm4v', 'webm'];

export function ext(n) {
  const i = n.lastIndexOf('.');
  return (i < 0 ? n : n.slice(i + 1)).toLowerCase();
}

export function base(n) {
  return n.replace(/\.[^.]+$/, '');
}

export function sleep(ms) {
  return new Promise((res) => setTimeout(res, ms));
}

// Lets other tasks (input, other commands, a page render) run once, then goes on. A message to
// ourselves comes back as the next task; a chain of zero timeouts would be held back by the
// browser's minimum delay for nested timers.
export const nextTask = (() => {
  const waiting = [];
  let ch = null;
  return () => new Promise((res) => {
    if (!ch) {
      ch = new MessageChannel();
      ch.port1.onmessage = () => waiting.shift()();
    }
    waiting.push(res);
    ch.port2.postMessage(0);
  });
})();

export function wanted(n, mat) {
  const e = ext(n);
  if (mat === 'video') return VIDEO_EXT.includes(e);
  return PHOTO_EXT.includes(e) || RAW_EXT.includes(e);
}

export function dimsOf(s) {
  const w = s.naturalWidth || s.videoWidth || s.width || 0;
  const h = s.naturalHeight || s.videoHeight || s.height || 0;
  return [w, h];
}

export function scaled(src, max) {
  const [w, h] = dimsOf(src);
  const f = Math.min(1, max / Math.max(w, h));
  const c = document.createElement('canvas');
  c.width = Math.max(1, Math.floor(w * f + 0.5));
  c.height = Math.max(1, Math.floor(h * f + 0.5));
  const x = c.getContext('2d', { willReadFrequently: true });
  x.imageSmoothingQuality = 'high';
  x.drawImage(src, 0, 0, c.width, c.height);
  return c;
}

export function jpeg(c, q) {
  return c.toDataURL('image/jpeg', q);
}
