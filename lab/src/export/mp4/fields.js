// Big-endian fields and box framing for the MP4 writer. Every helper returns a fresh
// Uint8Array; a box is its size, its four-letter type and the concatenation of its parts.

export function mp4Cat(parts) {
  let n = 0;
  for (const p of parts) n += p.length;
  const out = new Uint8Array(n);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export function mp4U8(...values) {
  return Uint8Array.from(values);
}

export function mp4U16(v) {
  return mp4U8((v >>> 8) & 255, v & 255);
}

// One table of u32 values in one array (sample sizes and offsets run to tens of thousands).
export function mp4U32s(values) {
  const out = new Uint8Array(values.length * 4);
  const dv = new DataView(out.buffer);
  for (let i = 0; i < values.length; i++) dv.setUint32(i * 4, values[i]);
  return out;
}

export function mp4U32(...values) {
  return mp4U32s(values);
}

// A u64 as its high and low 32 bits; exact for every size a page can hold (below 2^53).
export function mp4U64s(values) {
  const out = new Uint8Array(values.length * 8);
  const dv = new DataView(out.buffer);
  for (let i = 0; i < values.length; i++) {
    dv.setUint32(i * 8, Math.floor(values[i] / 4294967296));
    dv.setUint32(i * 8 + 4, values[i] % 4294967296);
  }
  return out;
}

// Encoder output (decoder configurations) may come as an ArrayBuffer or as any view of one.
export function mp4View(x) {
  return ArrayBuffer.isView(x) ? new Uint8Array(x.buffer, x.byteOffset, x.byteLength) : new Uint8Array(x);
}

export function mp4Text(s) {
  return Uint8Array.from(s, (c) => c.charCodeAt(0));
}

export function mp4Zeros(n) {
  return new Uint8Array(n);
}

export function mp4Box(type, ...parts) {
  const body = mp4Cat(parts);
  return mp4Cat([mp4U32(8 + body.length), mp4Text(type), body]);
}

// Version 0 and 24 bits of flags ahead of the body.
export function mp4FullBox(type, flags, ...parts) {
  return mp4Box(type, mp4U32(flags & 0xffffff), ...parts);
}
