// What a video track's file says of its colours: the sample range (full or limited) and the
// colour matrix, from the sample description's `colr` box (ISO's nclx, QuickTime's nclc) or, for
// H.264, from the video signal flags in the sequence parameter set's VUI. Decoders do not always
// pass these on (WebKitGTK's frames of a full-range clip say limited range), and a full-range
// clip read as limited loses its shadows and highlights.

// ISO/IEC 23091-2 matrix codes → the names VideoColorSpace uses.
const MATRICES = { 1: 'bt709', 5: 'bt470bg', 6: 'smpte170m', 9: 'bt2020-ncl' };

const matrixName = (code) => MATRICES[code] || null;

// { full, matrix } of a `colr` box's body; a field the box does not give is null.
export function colrColour(body) {
  if (!body || body.length < 10) return null;
  const type = String.fromCharCode(body[0], body[1], body[2], body[3]);
  if (type !== 'nclx' && type !== 'nclc') return null;
  const matrix = matrixName((body[8] << 8) | body[9]);
  const full = type === 'nclx' && body.length >= 11 ? !!(body[10] & 0x80) : null;
  return { full, matrix };
}

// The RBSP of a NAL unit: its bytes without the emulation prevention bytes (00 00 03).
function rbsp(nal) {
  const out = [];
  let zeros = 0;
  for (let i = 0; i < nal.length; i++) {
    const b = nal[i];
    if (zeros >= 2 && b === 3) {
      zeros = 0;
      continue;
    }
    zeros = b === 0 ? zeros + 1 : 0;
    out.push(b);
  }
  return Uint8Array.from(out);
}

function bitReader(b) {
  let bit = 0;
  const one = () => {
    if (bit >= b.length * 8) throw new RangeError('end of SPS');
    const v = (b[bit >> 3] >> (7 - (bit & 7))) & 1;
    bit++;
    return v;
  };
  const u = (n) => {
    let v = 0;
    for (let k = 0; k < n; k++) v = v * 2 + one();
    return v;
  };
  const ue = () => {
    let zeros = 0;
    while (!one()) {
      if (++zeros > 31) throw new RangeError('bad Exp-Golomb code');
    }
    return 2 ** zeros - 1 + u(zeros);
  };
  const se = () => {
    const k = ue();
    return k % 2 ? (k + 1) / 2 : -k / 2;
  };
  return { u, ue, se };
}

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
const HIGH_PROFILES = new Set([100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135]);

// { full, matrix } of an H.264 SPS (the NAL unit with its header byte), or null when it has no
// video signal flags or cannot be read.
export function spsColour(nal) {
  try {
    const r = bitReader(rbsp(nal.subarray(1)));
    const profile = r.u(8);
    r.u(16);
    r.ue();
    if (HIGH_PROFILES.has(profile)) {
      const chroma = r.ue();
      if (chroma === 3) r.u(1);
      r.ue();
      r.ue();
      r.u(1);
      if (r.u(1)) {
        const lists = chroma === 3 ? 12 : 8;
        for (let i = 0; i < lists; i++) {
          if (!r.u(1)) continue;
          const size = i < 6 ? 16 : 64;
          let last = 8;
          let next = 8;
          for (let j = 0; j < size && next !== 0; j++) {
            next = (last + r.se() + 256) % 256;
            if (next !== 0) last = next;
          }
        }
      }
    }
    r.ue();
    const poc = r.ue();
    if (poc === 0) r.ue();
    else if (poc === 1) {
      r.u(1);
      r.se();
      r.se();
      const n = r.ue();
      for (let i = 0; i < n; i++) r.se();
    }
    r.ue();
    r.u(1);
    r.ue();
    r.ue();
    if (!r.u(1)) r.u(1);
    r.u(1);
    if (r.u(1)) for (let i = 0; i < 4; i++) r.ue();
    if (!r.u(1)) return null;
    if (r.u(1) && r.u(8) === 255) r.u(32);
    if (r.u(1)) r.u(1);
    if (!r.u(1)) return null;
    r.u(3);
    const full = !!r.u(1);
    const matrix = r.u(1) ? (r.u(16), matrixName(r.u(8))) : null;
    return { full, matrix };
  } catch (e) {
    if (e instanceof RangeError) return null;
    throw e;
  }
}

// The first SPS of an avcC configuration record, or null.
export function avcSps(avcC) {
  if (!avcC || avcC.length < 8 || !(avcC[5] & 31)) return null;
  const len = (avcC[6] << 8) | avcC[7];
  if (len < 2 || 8 + len > avcC.length) return null;
  return avcC.subarray(8, 8 + len);
}

// { full, matrix } as the file says them, `colr` first and the SPS for what it leaves open;
// each null where the file says nothing.
export function trackColour(colrBody, avcC) {
  const out = { full: null, matrix: null };
  for (const c of [colrColour(colrBody), avcC ? spsColour(avcSps(avcC) || new Uint8Array(0)) : null]) {
    if (!c) continue;
    if (out.full === null) out.full = c.full;
    if (out.matrix === null) out.matrix = c.matrix;
  }
  return out;
}
