// The WAV file of a clip's sound: a canonical 44-byte RIFF/WAVE header and interleaved
// frames, from one Float32Array per channel after `lead` frames of silence. Pure; the platform
// side is in to-wav.js.

const WAV_HEADER_BYTES = 44;

// How each sample format writes a float already clamped to -1 ... 1, little-endian.
// 16 bits truncate toward zero (so -1.0 is -32767), 24 bits round halves upward.
const WAV_FORMATS = {
  16: { bytes: 2, tag: 1, put: (dv, o, s) => dv.setInt16(o, Math.trunc(s * 32767), true) },
  24: {
    bytes: 3,
    tag: 1,
    put: (dv, o, s) => {
      const v = Math.floor(s * 8388607 + 0.5);
      dv.setUint8(o, v & 255);
      dv.setUint8(o + 1, (v >> 8) & 255);
      dv.setUint8(o + 2, (v >> 16) & 255);
    },
  },
  32: { bytes: 4, tag: 3, put: (dv, o, s) => dv.setFloat32(o, s, true) }, // IEEE float
};

// The sizes of a WAV of `frames` frames. The RIFF size fields are 32-bit, so sound that does
// not fit them is refused instead of being written with wrapped sizes.
export function wavLayout(frames, ch, bits) {
  const f = WAV_FORMATS[bits];
  if (!f) throw new Error('WAV: ' + bits + ' Bit werden nicht unterstützt');
  const block = ch * f.bytes;
  const data = frames * block;
  if (36 + data > 0xffffffff) throw new Error('Ton zu lang für eine WAV-Datei');
  return { format: f, block, data };
}

export function wavBytes(channels, rate, bits, lead = 0) {
  const ch = channels.length;
  const sound = ch ? channels[0].length : 0;
  const frames = ch ? lead + sound : 0;
  const { format, block, data } = wavLayout(frames, ch, bits);
  const out = new Uint8Array(WAV_HEADER_BYTES + data);
  const dv = new DataView(out.buffer);
  const text = (o, s) => {
    for (let i = 0; i < 4; i++) dv.setUint8(o + i, s.charCodeAt(i));
  };
  text(0, 'RIFF');
  dv.setUint32(4, 36 + data, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  dv.setUint32(16, 16, true);
  dv.setUint16(20, format.tag, true);
  dv.setUint16(22, ch, true);
  dv.setUint32(24, rate, true);
  dv.setUint32(28, rate * block, true);
  dv.setUint16(32, block, true);
  dv.setUint16(34, bits, true);
  text(36, 'data');
  dv.setUint32(40, data, true);

  const put = format.put;
  // The lead is silence: the zeros the array starts with in every format.
  let o = WAV_HEADER_BYTES + (frames - sound) * block;
  for (let i = 0; i < sound; i++) {
    for (let c = 0; c < ch; c++) {
      const x = channels[c][i];
      put(dv, o, x > 1 ? 1 : x < -1 ? -1 : x);
      o += format.bytes;
    }
  }
  return out;
}
