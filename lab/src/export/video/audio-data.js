// The samples of a WebCodecs AudioData as one Float32Array per channel, copied out in a way
// every platform here survives.

// Sample formats an AudioData is read in: the array that holds one sample, and its value as a
// float in -1 ... 1.
const KINDS = {
  u8: [Uint8Array, (v) => (v - 128) / 128], s16: [Int16Array, (v) => v / 32768],
  s32: [Int32Array, (v) => v / 2147483648], f32: [Float32Array, (v) => v],
};

// The interleaved format an AudioData is copied out in: 32-bit floats, or 32-bit integers where
// floats would be its own layout (floats of one channel, or interleaved floats). WebKitGTK's
// web process frees an invalid pointer on every copy that needs no conversion: a single plane
// of several channels, and any copy of one channel of floats as floats (interleaved, planar or
// its own format alike), so mono sound crashed it at its first block. A converting copy works
// there and everywhere else; 32-bit integers hold a float sample of -1 ... 1 exactly.
export function copyFormat(ad) {
  const own = ad.numberOfChannels === 1 ? String(ad.format).replace('-planar', '') : String(ad.format);
  return own === 'f32' ? 's32' : 'f32';
}

// One Float32Array per channel of an AudioData, copied out interleaved in copyFormat. A
// platform that cannot convert gives its own format, read here.
export function planesOf(ad) {
  const n = ad.numberOfFrames;
  const ch = ad.numberOfChannels;
  const out = [];
  for (let c = 0; c < ch; c++) out.push(new Float32Array(n));
  let raw = null;
  let norm;
  try {
    const format = copyFormat(ad);
    const opt = { planeIndex: 0, format };
    const [Kind, f] = KINDS[format];
    raw = new Kind(ad.allocationSize(opt) / Kind.BYTES_PER_ELEMENT);
    ad.copyTo(raw, opt);
    norm = f;
  } catch (e) {
    const fmt = String(ad.format);
    const kind = KINDS[fmt.replace('-planar', '')];
    if (!kind) throw new Error(`Tonformat ${fmt} unbekannt`);
    norm = kind[1];
    const planar = fmt.endsWith('-planar');
    raw = new kind[0](planar ? n : n * ch);
    if (planar) {
      for (let c = 0; c < ch; c++) {
        ad.copyTo(raw, { planeIndex: c });
        for (let i = 0; i < n; i++) out[c][i] = norm(raw[i]);
      }
      return out;
    }
    ad.copyTo(raw, { planeIndex: 0 });
  }
  for (let i = 0; i < n; i++) for (let c = 0; c < ch; c++) out[c][i] = norm(raw[i * ch + c]);
  return out;
}
