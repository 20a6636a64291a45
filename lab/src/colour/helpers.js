// Small colour helpers shared by the look catalogue, the colour model and the batch measurements.
// All arithmetic is in double precision on sRGB-encoded values in 0..1.

export function clamp(v, a = 0, b = 1) {
  return v < a ? a : v > b ? b : v;
}

export function smooth(a, b, x) {
  const t = clamp((x - a) / (b - a));
  return t * t * (3 - 2 * t);
}

// S-curve through 0, 0.5 and 1; c > 1 steepens, c < 1 flattens, c = 1 leaves v alone.
export function scurve(v, c) {
  return v < 0.5 ? 0.5 * Math.pow(2 * v, c) : 1 - 0.5 * Math.pow(2 - 2 * v, c);
}

// The *In forms convert a 3-slot array in place, so that the lookup-table build can run without
// allocating (doubles passed to or returned from a call the JIT does not inline are boxed);
// rgb2hsv and hsv2rgb return a new array.
export function rgb2hsvIn(c) {
  const r = c[0], g = c[1], b = c[2];
  const mx = Math.max(r, g, b);
  const mn = Math.min(r, g, b);
  const d = mx - mn;
  let h = 0;
  if (d > 0.000001) {
    if (mx === r) h = 60 * (g - b) / d;
    else if (mx === g) h = 60 * ((b - r) / d + 2);
    else h = 60 * ((r - g) / d + 4);
    if (h < 0) h += 360;
  }
  c[0] = h;
  c[1] = mx > 0 ? d / mx : 0;
  c[2] = mx;
}

// ((h mod 360) + 360) mod 360 with the sign-of-dividend remainder, to the last bit, but
// without the slow floating-point remainder for the hues that actually occur: |h| < 360 is
// its own remainder, and a sum in 0..720 wraps by one exact subtraction.
function wrapHue(h) {
  const a = h > -360 && h < 360 ? h : h % 360;
  const x = a + 360;
  return x < 360 ? x : x < 720 ? x - 360 : x % 360;
}

export function hsv2rgbIn(c) {
  const h = wrapHue(c[0]), s = c[1], v = c[2];
  const k = v * s;
  // (h / 60) mod 2 for h in 0..360; q - 2 * floor(q / 2) is exact here.
  const q = h / 60;
  const x = k * (1 - Math.abs(q - 2 * Math.floor(q / 2) - 1));
  const m = v - k;
  let r, g, b;
  if (h < 60) { r = k; g = x; b = 0; }
  else if (h < 120) { r = x; g = k; b = 0; }
  else if (h < 180) { r = 0; g = k; b = x; }
  else if (h < 240) { r = 0; g = x; b = k; }
  else if (h < 300) { r = x; g = 0; b = k; }
  else { r = k; g = 0; b = x; }
  c[0] = r + m;
  c[1] = g + m;
  c[2] = b + m;
}

// One scratch type for every *In call keeps those functions monomorphic (and fast).
const HSV_SCRATCH = new Float64Array(3);

export function rgb2hsv(r, g, b) {
  const c = HSV_SCRATCH;
  c[0] = r;
  c[1] = g;
  c[2] = b;
  rgb2hsvIn(c);
  return [c[0], c[1], c[2]];
}

export function hsv2rgb(h, s, v) {
  const c = HSV_SCRATCH;
  c[0] = h;
  c[1] = s;
  c[2] = v;
  hsv2rgbIn(c);
  return [c[0], c[1], c[2]];
}

// Centre hue in degrees of each band a look may name.
export const BANDS = { red: 0, orange: 30, yellow: 60, green: 115, cyan: 180, blue: 225, purple: 270, magenta: 320 };

// sRGB code value (0..255) to linear light (IEC 61966-2-1).
export const LIN = (() => {
  const t = new Float32Array(256);
  for (let i = 0; i < 256; i++) {
    const c = i / 255;
    t[i] = c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  }
  return t;
})();
