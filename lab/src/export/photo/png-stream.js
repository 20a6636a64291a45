// A PNG written as a stream of strips: 8-bit RGB, each row filtered (Paeth) and deflated as it
// comes (fflate's streaming zlib), the compressed bytes going out in IDAT chunks as they are
// made. Only a strip and the row above it are held, never the whole picture.

import { Zlib } from 'fflate';

const CRC = (() => {
  const t = new Int32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c;
  }
  return t;
})();

function crc32(bytes, c = -1) {
  for (let i = 0; i < bytes.length; i++) c = CRC[(c ^ bytes[i]) & 255] ^ (c >>> 8);
  return c;
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const v = new DataView(out.buffer);
  v.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  v.setUint32(8 + data.length, ~crc32(out.subarray(4, 8 + data.length)) >>> 0);
  return out;
}

// add(px, rows, bottomUp): `rows` rows of RGBA pixels, top row first (bottom row first where
// bottomUp); parts(): the file's parts for a Blob once every row is in.
export function pngWriter(width, height, level = 6) {
  const parts = [];
  const head = new Uint8Array(13);
  const hv = new DataView(head.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  head.set([8, 2, 0, 0, 0], 8);
  parts.push(Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), chunk('IHDR', head));
  const z = new Zlib({ level });
  z.ondata = (data) => {
    if (data.length) parts.push(chunk('IDAT', data));
  };
  const stride = width * 3;
  let prev = new Uint8Array(stride);
  let cur = new Uint8Array(stride);
  let done = 0;
  return {
    add(px, rows, bottomUp = false) {
      const out = new Uint8Array(rows * (stride + 1));
      for (let r = 0; r < rows; r++) {
        const src = (bottomUp ? rows - 1 - r : r) * width * 4;
        for (let x = 0, s = src; x < stride; x += 3, s += 4) {
          cur[x] = px[s];
          cur[x + 1] = px[s + 1];
          cur[x + 2] = px[s + 2];
        }
        const o = r * (stride + 1);
        out[o] = 4;
        for (let i = 0; i < stride; i++) {
          const a = i >= 3 ? cur[i - 3] : 0;
          const b = prev[i];
          const c = i >= 3 ? prev[i - 3] : 0;
          const p = a + b - c;
          const pa = Math.abs(p - a);
          const pb = Math.abs(p - b);
          const pc = Math.abs(p - c);
          const pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          out[o + 1 + i] = (cur[i] - pred) & 255;
        }
        const t = prev;
        prev = cur;
        cur = t;
      }
      done += rows;
      z.push(out, false);
    },
    parts() {
      if (done !== height) throw new Error('PNG unvollständig');
      z.push(new Uint8Array(0), true);
      parts.push(chunk('IEND', new Uint8Array(0)));
      return parts;
    },
  };
}
