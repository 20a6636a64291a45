// A picture's size whatever kind it is, and a smaller copy of it on a canvas: used by the
// engine's measurements and, through media/files.js, by media input and export.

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
