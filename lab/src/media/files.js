// File kinds, names and the small image helpers shared by the loader, the engine and export.
// dimsOf and scaled belong to the engine, which measures pictures with them; media input and
// export take them from here.

export { dimsOf, scaled } from '../engine/picture.js';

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

// The canvas as a JPEG blob, encoded at once. toBlob would let Chromium wait for idle periods
// before encoding, which a page that is busy drawing its previews rarely has.
export function jpegBlob(c, q) {
  const url = c.toDataURL('image/jpeg', q);
  const at = url.indexOf(',');
  if (!url.startsWith('data:image/jpeg;base64,') || at < 0) {
    throw new Error(`Bild (${c.width} × ${c.height}) lässt sich nicht als JPEG speichern`);
  }
  const text = atob(url.slice(at + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return new Blob([bytes], { type: 'image/jpeg' });
}

// The canvas as an object URL of a JPEG, the form in which pictures reach the interface, which
// releases it once the picture is replaced or its item leaves.
export function jpegUrl(c, q) {
  return URL.createObjectURL(jpegBlob(c, q));
}
