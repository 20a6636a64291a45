// A reader of MP4 and QuickTime files for the decoding export: it finds the movie box without
// reading the media data, and gives the first video and the first audio track with their
// decoder configuration, their samples (file offset, size, decode and presentation time, key
// flag), their edit list and the picture's rotation. Samples are read later, by slices of the
// file. Files it cannot describe completely (fragmented movies, several sample descriptions,
// edit lists with more than one media segment) get `null` for that track or a DemuxError,
// and the export plays them instead.

export class DemuxError extends Error {}

// The movie box is read whole; a larger one is no clip a phone or camera makes.
const MOOV_MAX = 256 * 1024 * 1024;

const u16 = (b, o) => (b[o] << 8) | b[o + 1];
const u32 = (b, o) => ((b[o] << 24) >>> 0) + (b[o + 1] << 16) + (b[o + 2] << 8) + b[o + 3];
const i32 = (b, o) => (b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3];
const u64 = (b, o) => u32(b, o) * 4294967296 + u32(b, o + 4);
const i64 = (b, o) => i32(b, o) * 4294967296 + u32(b, o + 4);
const fourcc = (b, o) => String.fromCharCode(b[o], b[o + 1], b[o + 2], b[o + 3]);
const hex2 = (n) => n.toString(16).padStart(2, '0');

async function readAt(file, at, len) {
  return new Uint8Array(await file.slice(at, at + len).arrayBuffer());
}

// The boxes in b[start, end) as { type, body: Uint8Array }; a box that runs past its parent
// is a damaged file.
export function boxesIn(b, start = 0, end = b.length) {
  const out = [];
  let at = start;
  while (at + 8 <= end) {
    let size = u32(b, at);
    const type = fourcc(b, at + 4);
    let head = 8;
    if (size === 1) {
      if (at + 16 > end) throw new DemuxError(`Box ${type} unvollständig`);
      size = u64(b, at + 8);
      head = 16;
    } else if (size === 0) size = end - at;
    if (size < head || at + size > end) throw new DemuxError(`Box ${type} beschädigt`);
    out.push({ type, body: b.subarray(at + head, at + size) });
    at += size;
  }
  return out;
}

const kid = (box, type) => (box ? boxesIn(box.body).find((k) => k.type === type) : undefined);
const path = (box, types) => types.split('/').reduce((b, t) => kid(b, t), box);

// Top-level boxes are walked by their headers only, so a clip of any length costs a few reads.
async function findMoov(file) {
  let at = 0;
  let moov = null;
  while (at + 8 <= file.size) {
    const h = await readAt(file, at, 16);
    let size = u32(h, 0);
    const type = fourcc(h, 4);
    let head = 8;
    if (size === 1) {
      size = u64(h, 8);
      head = 16;
    } else if (size === 0) size = file.size - at;
    if (size < head || !/^[\x20-\x7e]{4}$/.test(type)) throw new DemuxError('Kein MP4/MOV-Container');
    if (type === 'moof') throw new DemuxError('Fragmentiertes MP4');
    if (type === 'moov') {
      if (size > MOOV_MAX || at + size > file.size) throw new DemuxError('moov beschädigt');
      moov = { type, body: (await readAt(file, at, size)).subarray(head) };
    }
    at += size;
  }
  if (!moov) throw new DemuxError('Kein moov gefunden');
  return moov;
}

// Degrees clockwise from the track's display matrix; null for a mirror, a shear or an angle
// other than a quarter turn.
export function matrixRotation(m) {
  // The matrix is stored as a, b, u, c, d, v, x, y, w; a to d in 16.16 fixed point.
  const [a, b, c, d] = [m[0], m[1], m[3], m[4]].map((v) => v / 65536);
  const q = [[1, 0, 0, 1, 0], [0, 1, -1, 0, 90], [-1, 0, 0, -1, 180], [0, -1, 1, 0, 270]];
  const hit = q.find(([qa, qb, qc, qd]) => Math.abs(a - qa) < 1e-3 && Math.abs(b - qb) < 1e-3 && Math.abs(c - qc) < 1e-3 && Math.abs(d - qd) < 1e-3);
  return hit ? hit[4] : null;
}

function tkhdOf(box) {
  const b = box.body;
  const at = b[0] === 1 ? 52 : 40;
  const m = [];
  for (let i = 0; i < 9; i++) m.push(i32(b, at + i * 4));
  return { rotation: matrixRotation(m) };
}

function mdhdOf(box) {
  const b = box.body;
  return b[0] === 1 ? { timescale: u32(b, 20), duration: u64(b, 24) } : { timescale: u32(b, 12), duration: u32(b, 16) };
}

// Edits as { duration (movie timescale), mediaTime (media timescale, -1 for an empty edit), rate }.
function elstOf(box) {
  if (!box) return [];
  const b = box.body;
  const v1 = b[0] === 1;
  const n = u32(b, 4);
  const out = [];
  for (let i = 0, at = 8; i < n; i++) {
    if (v1) {
      out.push({ duration: u64(b, at), mediaTime: i64(b, at + 8), rate: i32(b, at + 16) / 65536 });
      at += 20;
    } else {
      out.push({ duration: u32(b, at), mediaTime: i32(b, at + 4), rate: i32(b, at + 8) / 65536 });
      at += 12;
    }
  }
  return out;
}

// The edit list as one window: `delay` (movie timescale) of nothing, then the media from
// `start` for `length` (media timescale; null: to the end). null when the list needs more.
export function editWindow(edits, movieScale, mediaScale) {
  let delay = 0;
  let i = 0;
  while (i < edits.length && edits[i].mediaTime === -1) delay += edits[i++].duration;
  const media = edits.slice(i);
  if (!media.length) return { delay, start: 0, length: null };
  if (media.length > 1 || media[0].rate !== 1) return null;
  const e = media[0];
  const length = e.duration ? Math.round((e.duration * mediaScale) / movieScale) : null;
  return { delay: delay / movieScale, start: e.mediaTime, length };
}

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

// Sample description → { kind, codec, description, width, height, channels, rate }, or
// { kind, codec: null, format } for a coding the export cannot decode itself.
function sampleEntry(stsd, handler) {
  const entries = boxesIn(stsd.body, 8);
  if (u32(stsd.body, 4) !== 1 || entries.length !== 1) return null;
  const e = entries[0];
  const b = e.body;
  if (handler === 'vide') {
    const kids = { type: e.type, body: b.subarray(78) };
    const out = { kind: 'video', format: e.type, width: u16(b, 24), height: u16(b, 26), codec: null, description: null };
    if (e.type === 'avc1' || e.type === 'avc3') {
      const c = kid(kids, 'avcC');
      if (c) Object.assign(out, { codec: `avc1.${hex2(c.body[1])}${hex2(c.body[2])}${hex2(c.body[3])}`, description: c.body.slice() });
    } else if (e.type === 'hvc1' || e.type === 'hev1') {
      const c = kid(kids, 'hvcC');
      if (c) Object.assign(out, { codec: hevcCodec(e.type, c.body), description: c.body.slice() });
    }
    return out;
  }
  // QuickTime sound descriptions of version 1 and 2 carry 16 and 36 more bytes before their
  // children; MP4's are version 0.
  const ver = u16(b, 8);
  const extra = ver === 1 ? 16 : ver === 2 ? 36 : 0;
  const kids = { type: e.type, body: b.subarray(28 + extra) };
  const out = { kind: 'audio', format: e.type, channels: u16(b, 16), rate: u32(b, 24) / 65536, codec: null, asc: null };
  if (e.type === 'mp4a') {
    const esds = kid(kids, 'esds') || path(kids, 'wave/esds');
    if (esds) {
      const d = esdsOf(esds);
      if (d.oti === 0x40 && d.asc && d.asc.length >= 2) {
        const a = ascInfo(d.asc);
        Object.assign(out, { codec: `mp4a.40.${a.aot}`, asc: d.asc, ascRate: a.rate, ascChannels: a.ch });
      }
    }
  }
  return out;
}

function sttsOf(b) {
  const n = u32(b, 4);
  const out = [];
  for (let i = 0; i < n; i++) out.push([u32(b, 8 + i * 8), u32(b, 12 + i * 8)]);
  return out;
}

function sizesOf(stbl) {
  const z = kid(stbl, 'stsz');
  if (z) {
    const b = z.body;
    const fixed = u32(b, 4);
    const n = u32(b, 8);
    const out = new Array(n);
    for (let i = 0; i < n; i++) out[i] = fixed || u32(b, 12 + i * 4);
    return out;
  }
  const z2 = kid(stbl, 'stz2');
  if (!z2) throw new DemuxError('Keine Samplegrößen');
  const b = z2.body;
  const bits = b[7];
  const n = u32(b, 8);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    if (bits === 4) out[i] = (b[12 + (i >> 1)] >> (i & 1 ? 0 : 4)) & 15;
    else if (bits === 8) out[i] = b[12 + i];
    else out[i] = u16(b, 12 + i * 2);
  }
  return out;
}

function chunkOffsets(stbl) {
  const co = kid(stbl, 'stco');
  const c64 = kid(stbl, 'co64');
  const box = co || c64;
  if (!box) throw new DemuxError('Keine Chunk-Tabelle');
  const n = u32(box.body, 4);
  const out = new Array(n);
  for (let i = 0; i < n; i++) out[i] = c64 ? u64(box.body, 8 + i * 8) : u32(box.body, 8 + i * 4);
  return out;
}

// Every sample of a track: { offset, size, dts, cts, dur, key } in decode order; times in the
// media timescale.
export function samplesOfTable(stbl) {
  const sizes = sizesOf(stbl);
  const chunks = chunkOffsets(stbl);
  const stscB = kid(stbl, 'stsc').body;
  const runs = [];
  for (let i = 0, n = u32(stscB, 4); i < n; i++) runs.push([u32(stscB, 8 + i * 12), u32(stscB, 12 + i * 12), u32(stscB, 16 + i * 12)]);
  const n = sizes.length;
  const out = new Array(n);
  let s = 0;
  for (let r = 0; r < runs.length && s < n; r++) {
    const [first, per, desc] = runs[r];
    if (desc !== 1) throw new DemuxError('Mehrere Sample-Beschreibungen');
    const last = r + 1 < runs.length ? runs[r + 1][0] - 1 : chunks.length;
    for (let c = first - 1; c < last && s < n; c++) {
      let at = chunks[c];
      if (at === undefined) throw new DemuxError('Chunk-Tabelle zu kurz');
      for (let k = 0; k < per && s < n; k++, s++) {
        out[s] = { offset: at, size: sizes[s], dts: 0, cts: 0, dur: 0, key: true };
        at += sizes[s];
      }
    }
  }
  if (s !== n) throw new DemuxError('Sampletabellen passen nicht zusammen');
  let dts = 0;
  let i = 0;
  for (const [count, delta] of sttsOf(kid(stbl, 'stts').body)) {
    for (let k = 0; k < count && i < n; k++, i++) {
      out[i].dts = dts;
      out[i].dur = delta;
      dts += delta;
    }
  }
  if (i !== n) throw new DemuxError('Zeittabelle passt nicht zu den Samples');
  const ctts = kid(stbl, 'ctts');
  if (ctts) {
    const b = ctts.body;
    i = 0;
    for (let e = 0, m = u32(b, 4); e < m; e++) {
      const count = u32(b, 8 + e * 8);
      const off = i32(b, 12 + e * 8);
      for (let k = 0; k < count && i < n; k++, i++) out[i].cts = off;
    }
  }
  for (const x of out) x.cts += x.dts;
  const stss = kid(stbl, 'stss');
  if (stss) {
    for (const x of out) x.key = false;
    for (let e = 0, m = u32(stss.body, 4); e < m; e++) {
      const k = u32(stss.body, 8 + e * 4) - 1;
      if (out[k]) out[k].key = true;
    }
  }
  return out;
}

function trackOf(trak, movieScale) {
  const handler = fourcc(path(trak, 'mdia/hdlr').body, 8);
  if (handler !== 'vide' && handler !== 'soun') return null;
  const stbl = path(trak, 'mdia/minf/stbl');
  const entry = sampleEntry(kid(stbl, 'stsd'), handler);
  if (!entry) return { kind: handler === 'vide' ? 'video' : 'audio', codec: null, format: '?' };
  const { timescale } = mdhdOf(path(trak, 'mdia/mdhd'));
  const samples = samplesOfTable(stbl);
  return {
    ...entry,
    timescale,
    samples,
    edit: editWindow(elstOf(path(trak, 'edts/elst')), movieScale, timescale),
    rotation: tkhdOf(kid(trak, 'tkhd')).rotation,
  };
}

// { video, audio }: the first track of each kind (null when there is none). A track whose
// coding or tables this reader cannot use keeps `codec: null`.
export async function readMovie(file) {
  const moov = await findMoov(file);
  const mvhd = kid(moov, 'mvhd');
  if (!mvhd) throw new DemuxError('mvhd fehlt');
  const movieScale = mvhd.body[0] === 1 ? u32(mvhd.body, 20) : u32(mvhd.body, 12);
  const out = { video: null, audio: null };
  for (const trak of boxesIn(moov.body).filter((b) => b.type === 'trak')) {
    const t = trackOf(trak, movieScale);
    if (t && !out[t.kind] && (t.samples || []).length) out[t.kind] = t;
  }
  return out;
}
