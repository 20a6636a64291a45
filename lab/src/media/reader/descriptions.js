// Sample descriptions (stsd): the coding of a video or sound track and what its decoder needs:
// H.264 and HEVC configuration records, AAC's AudioSpecificConfig from the esds box, and the
// layout of uncompressed (PCM) sound in QuickTime's version 0, 1 and 2 sound descriptions and
// in ISO's ipcm/fpcm entries.

import { DemuxError, boxesIn, kid, path, u16, u32 } from './boxes.js';
import { trackColour } from './colour.js';

const hex2 = (n) => n.toString(16).padStart(2, '0');

// An MPEG-4 descriptor at b[at]: { tag, body, next }.
function descriptor(b, at) {
  const tag = b[at++];
  let len = 0;
  for (let k = 0; k < 4; k++) {
    const c = b[at++];
    len = len * 128 + (c & 127);
    if (!(c & 128)) break;
  }
  return { tag, body: b.subarray(at, at + len), next: at + len };
}

// { oti (object type), asc (decoder-specific bytes or null) } of an esds box.
export function esdsOf(box) {
  const es = descriptor(box.body, 4);
  if (es.tag !== 3) throw new DemuxError('esds beschädigt');
  const flags = es.body[2];
  let at = 3 + (flags & 0x80 ? 2 : 0);
  if (flags & 0x40) at += 1 + es.body[at];
  if (flags & 0x20) at += 2;
  const dc = descriptor(es.body, at);
  if (dc.tag !== 4) throw new DemuxError('esds beschädigt');
  const oti = dc.body[0];
  const dsi = dc.body.length > 13 ? descriptor(dc.body, 13) : null;
  return { oti, asc: dsi && dsi.tag === 5 ? dsi.body.slice() : null };
}

// AudioSpecificConfig: object type, sampling rate and channel configuration.
export function ascInfo(asc) {
  const RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];
  let bit = 0;
  const take = (n) => {
    let v = 0;
    for (let k = 0; k < n; k++, bit++) v = v * 2 + ((asc[bit >> 3] >> (7 - (bit & 7))) & 1);
    return v;
  };
  let aot = take(5);
  if (aot === 31) aot = 32 + take(6);
  const fi = take(4);
  const rate = fi === 15 ? take(24) : RATES[fi];
  const ch = take(4);
  return { aot, rate, ch };
}

// The WebCodecs codec text of an HEVC configuration record.
export function hevcCodec(type, h) {
  const space = h[1] >> 6;
  const tier = (h[1] >> 5) & 1;
  const profile = h[1] & 31;
  let compat = u32(h, 2);
  let rev = 0;
  for (let k = 0; k < 32; k++) {
    rev = (rev << 1) | (compat & 1);
    compat >>>= 1;
  }
  const cons = Array.from(h.subarray(6, 12));
  while (cons.length && cons[cons.length - 1] === 0) cons.pop();
  const parts = [type, ['', 'A', 'B', 'C'][space] + profile, (rev >>> 0).toString(16).toUpperCase(), (tier ? 'H' : 'L') + h[12]];
  for (const c of cons) parts.push(c.toString(16).toUpperCase());
  return parts.join('.');
}

// QuickTime's uncompressed sound codings. bits null: the description's sample size (8 or 16);
// bigEndian null: big unless an `enda` box says little.
const PCM_CODINGS = {
  sowt: { bits: null, float: false, bigEndian: false },
  twos: { bits: null, float: false, bigEndian: true },
  'raw ': { bits: 8, float: false, bigEndian: true, unsigned: true },
  in24: { bits: 24, float: false, bigEndian: null },
  in32: { bits: 32, float: false, bigEndian: null },
  fl32: { bits: 32, float: true, bigEndian: null },
  fl64: { bits: 64, float: true, bigEndian: null },
};

// QuickTime's lpcm flags (version 2 descriptions).
const LPCM_FLOAT = 1;
const LPCM_BIG_ENDIAN = 2;
const LPCM_SIGNED = 4;

// The layout of PCM sound: { bits, float, bigEndian, unsigned, channels, rate, framesPer
// (frames in one table sample), frameBytes }, or null for a layout the export cannot read.
function pcmLayout(type, b, ver, children) {
  let channels = u16(b, 16);
  let rate = u32(b, 24) / 65536;
  let framesPer = 1;
  let layout = null;
  if (ver === 2) {
    rate = new DataView(b.buffer, b.byteOffset + 32, 8).getFloat64(0);
    channels = u32(b, 40);
  }
  if (type === 'lpcm') {
    if (ver !== 2) return null;
    const flags = u32(b, 52);
    const float = !!(flags & LPCM_FLOAT);
    layout = { bits: u32(b, 48), float, bigEndian: !!(flags & LPCM_BIG_ENDIAN), unsigned: !float && !(flags & LPCM_SIGNED) };
    framesPer = u32(b, 60) || 1;
  } else if (type === 'ipcm' || type === 'fpcm') {
    const pcmC = kid(children, 'pcmC');
    if (!pcmC || pcmC.body.length < 6) return null;
    layout = { bits: pcmC.body[5], float: type === 'fpcm', bigEndian: !(pcmC.body[4] & 1), unsigned: false };
  } else {
    const c = PCM_CODINGS[type];
    const enda = kid(children, 'enda') || path(children, 'wave/enda');
    const little = !!enda && enda.body.length >= 2 && u16(enda.body, 0) === 1;
    layout = {
      bits: c.bits || u16(b, 18), float: c.float, bigEndian: c.bigEndian === null ? !little : c.bigEndian, unsigned: !!c.unsigned,
    };
  }
  const { bits, float } = layout;
  const ok = float ? bits === 32 || bits === 64 : bits === 8 || bits === 16 || bits === 24 || bits === 32;
  if (!ok || !channels || !(rate > 0)) return null;
  return { ...layout, channels, rate, framesPer, frameBytes: (channels * bits) / 8 };
}

export function isPcmCoding(type) {
  return type in PCM_CODINGS || type === 'lpcm' || type === 'ipcm' || type === 'fpcm';
}

function pcmCodec(p) {
  if (p.float) return `pcm-f${p.bits}`;
  return p.unsigned ? `pcm-u${p.bits}` : `pcm-s${p.bits}`;
}

// Sample description → { kind, codec, description, width, height, colour, channels, rate, ... }, with
// codec null for a coding the export cannot decode itself; null when the track has more than one
// description (its samples could change coding midway).
export function sampleEntry(stsd, handler) {
  if (stsd.body.length < 8) throw new DemuxError('stsd beschädigt');
  const entries = boxesIn(stsd.body, 8);
  if (u32(stsd.body, 4) !== 1 || entries.length !== 1) return null;
  const e = entries[0];
  const b = e.body;
  if (handler === 'vide') {
    if (b.length < 78) throw new DemuxError(`${e.type} beschädigt`);
    const children = { type: e.type, body: b.subarray(78) };
    const out = { kind: 'video', format: e.type, width: u16(b, 24), height: u16(b, 26), codec: null, description: null };
    const avc = e.type === 'avc1' || e.type === 'avc3';
    const colr = kid(children, 'colr');
    const avcC = avc ? kid(children, 'avcC') : null;
    out.colour = trackColour(colr && colr.body, avcC && avcC.body);
    if (avc) {
      const c = avcC;
      if (c) Object.assign(out, { codec: `avc1.${hex2(c.body[1])}${hex2(c.body[2])}${hex2(c.body[3])}`, description: c.body.slice() });
    } else if (e.type === 'hvc1' || e.type === 'hev1') {
      const c = kid(children, 'hvcC');
      if (c) Object.assign(out, { codec: hevcCodec(e.type, c.body), description: c.body.slice() });
    }
    return out;
  }
  // QuickTime sound descriptions of version 1 and 2 carry 16 and 36 more bytes before their
  // children; MP4's are version 0.
  if (b.length < 28) throw new DemuxError(`${e.type} beschädigt`);
  const ver = u16(b, 8);
  const extra = ver === 1 ? 16 : ver === 2 ? 36 : 0;
  if (b.length < 28 + extra) throw new DemuxError(`${e.type} beschädigt`);
  const children = { type: e.type, body: b.subarray(28 + extra) };
  const out = { kind: 'audio', format: e.type, channels: u16(b, 16), rate: u32(b, 24) / 65536, codec: null, asc: null };
  if (e.type === 'mp4a') {
    const esds = kid(children, 'esds') || path(children, 'wave/esds');
    if (esds) {
      const d = esdsOf(esds);
      if (d.oti === 0x40 && d.asc && d.asc.length >= 2) {
        const a = ascInfo(d.asc);
        Object.assign(out, { codec: `mp4a.40.${a.aot}`, asc: d.asc, ascRate: a.rate, ascChannels: a.ch });
      }
    }
  } else if (isPcmCoding(e.type)) {
    const pcm = pcmLayout(e.type, b, ver, children);
    if (pcm) Object.assign(out, { codec: pcmCodec(pcm), channels: pcm.channels, rate: pcm.rate, pcm });
  }
  return out;
}
