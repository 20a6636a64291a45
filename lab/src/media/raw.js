// Camera RAW files: never decoded from sensor data. We find the JPEG previews that the camera
// stored inside the file, measure them and decode the largest one. Everything is read in
// bounded pieces through one ranged read; only the chosen preview reaches the image decoder.

import { MAX_PHOTO_PIXELS, tooLargeText } from './image-header.js';

const RAW_HEAD = 1048576; // first read of every file
const RAW_IFD_READ = 8192; // an IFD that does not start inside the head
const RAW_SCAN = 16777216; // byte scan for FF D8 FF when the structure gave nothing
const RAW_SCAN_PIECE = 1048576; // read and searched a piece at a time, so memory stays small
const RAW_WINDOW = 262144; // header window in which a preview's size must show
const RAW_MAX_IFDS = 24;
const RAW_MAX_ENTRIES = 500;
const RAW_MAX_CANDS = 40;
// Previews handed to the decoder, the largest first, before the first error is passed on. A
// camera's sensor data stored as a lossless JPEG strip measures largest and never decodes, so
// the next one must get its turn; forty slices of a huge file must not.
const RAW_MAX_DECODES = 4;
// SubIFDs lists are the one place where a few bytes of a file can ask for a lot of work: 500
// entries per IFD, each naming a list of any length. Cameras write one short list, so a whole
// file gets this many lists and offsets taken from them, all lists together.
const RAW_MAX_SUBIFD_LISTS = 16;
const RAW_MAX_SUBIFD_OFFSETS = 4096;
export const RAW_NO_PREVIEW = 'Keine Vorschau im RAW';

// A read error: a structure of the file points past its end.
function rawShort(what, off) {
  return new RangeError('RAW-Datei unvollständig: ' + what + ' bei Byte ' + off + ' reicht über das Dateiende');
}

// A byte source: { size, read(offset, length) -> promise of Uint8Array, blob(start, end) }.
// read returns the bytes from offset up to min(size, offset + length); empty at or past the end.
export function rawFileSource(file) {
  return {
    size: file.size,
    read: async (off, len) => {
      if (off >= file.size) return new Uint8Array(0);
      return new Uint8Array(await file.slice(off, Math.min(file.size, off + len)).arrayBuffer());
    },
    blob: (start, end) => file.slice(start, Math.min(file.size, end)),
  };
}

export function rawBytesSource(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  return {
    size: b.length,
    read: async (off, len) => (off >= b.length ? new Uint8Array(0) : b.subarray(off, Math.min(b.length, off + len))),
    blob: (start, end) => new Blob([b.subarray(start, Math.min(b.length, end))], { type: 'image/jpeg' }),
  };
}

// The same source, but a read that lies inside the head (anywhere, when the head is the whole
// file) is served from it: in the page every read is an asynchronous blob read of its own, and
// a small file, or the SubIFDs lists and thumbnails of a large one, lie in the first MiB.
export function rawHeadCached(src) {
  let head = null;
  return {
    size: src.size,
    blob: src.blob,
    read: async (off, len) => {
      if (head && (off + len <= head.length || head.length === src.size)) {
        return head.subarray(Math.min(off, head.length), Math.min(head.length, off + len));
      }
      const b = await src.read(off, len);
      if (!head && off === 0 && len === RAW_HEAD) head = b;
      return b;
    },
  };
}

// Numbers in the file's byte order; `what`/`base` only name the place in a read error.
function rawU16(b, i, le, what, base) {
  if (i < 0 || i + 2 > b.length) throw rawShort(what, base + i);
  return le ? b[i] | (b[i + 1] << 8) : (b[i] << 8) | b[i + 1];
}

function rawU32(b, i, le, what, base) {
  if (i < 0 || i + 4 > b.length) throw rawShort(what, base + i);
  return le
    ? (b[i] | (b[i + 1] << 8) | (b[i + 2] << 16)) + b[i + 3] * 16777216
    : b[i] * 16777216 + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
}

// The next 0xFF after i, or the end: a window of stray bytes costs one native search, not a
// loop step per byte.
function rawNextFF(b, i) {
  const j = b.indexOf(0xff, i + 1);
  return j === -1 ? b.length : j;
}

// Picture size from the first start-of-frame marker of bytes that begin a JPEG stream.
export function jpegDims(b) {
  if (!b || b.length < 2 || b[0] !== 0xff || b[1] !== 0xd8) return null;
  let i = 2;
  while (i < b.length - 9) {
    if (b[i] !== 0xff) { i = rawNextFF(b, i); continue; }
    const m = b[i + 1];
    if (m === 0xff) { i += 1; continue; }
    if (m === 0xd8 || m === 0x01 || (m >= 0xd0 && m <= 0xd7)) { i += 2; continue; }
    const L = (b[i + 2] << 8) | b[i + 3];
    if (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc) {
      return { w: (b[i + 7] << 8) | b[i + 8], h: (b[i + 5] << 8) | b[i + 6] };
    }
    i += 2 + L;
  }
  return null;
}

// The EXIF orientation stored inside a JPEG stream itself (APP1 "Exif\0\0" before the frame),
// or 0 when it has none. The platform's decoder applies this one on its own.
export function jpegOrientation(b) {
  if (!b || b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return 0;
  let i = 2;
  while (i + 4 <= b.length) {
    if (b[i] !== 0xff) { i = rawNextFF(b, i); continue; }
    const m = b[i + 1];
    if (m === 0xff) { i += 1; continue; }
    if (m === 0xd8 || m === 0x01 || (m >= 0xd0 && m <= 0xd7)) { i += 2; continue; }
    if (m === 0xda || m === 0xd9 || (m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc)) return 0;
    const L = (b[i + 2] << 8) | b[i + 3];
    const s = i + 4;
    const end = Math.min(b.length, i + 2 + L);
    if (m === 0xe1 && end - s >= 14 && b[s] === 0x45 && b[s + 1] === 0x78 && b[s + 2] === 0x69 &&
        b[s + 3] === 0x66 && b[s + 4] === 0 && b[s + 5] === 0) {
      const o = exifOrientation(b.subarray(s + 6, end));
      if (o) return o;
    }
    i += 2 + L;
  }
  return 0;
}

// Orientation tag of IFD0 of a TIFF block held entirely in t; 0 when absent or unreadable.
function exifOrientation(t) {
  if (t.length < 8 || t[0] !== t[1] || (t[0] !== 0x49 && t[0] !== 0x4d)) return 0;
  const le = t[0] === 0x49;
  try {
    const ifd = rawU32(t, 4, le, 'EXIF', 0);
    const n = rawU16(t, ifd, le, 'EXIF', 0);
    for (let e = 0; e < n; e++) {
      const p = ifd + 2 + 12 * e;
      if (rawU16(t, p, le, 'EXIF', 0) === 274) {
        const v = rawU16(t, p + 8, le, 'EXIF', 0);
        return v >= 1 && v <= 8 ? v : 0;
      }
    }
  } catch (e) {
    return 0;
  }
  return 0;
}

function rawIsFuji(head) {
  let s = '';
  for (let i = 0; i < 16 && i < head.length; i++) s += String.fromCharCode(head[i]);
  return s.startsWith('FUJIFILMCCD-RAW');
}

// Walks the file's structure and lists the candidates (offset, length) in the order found,
// with the orientation of the first IFD. Falls back to the byte scan when nothing was found.
// `work` tells how much the walk did (IFDs, entries, SubIFDs lists and offsets taken from them).
export async function rawCandidates(src) {
  const size = src.size;
  const head = await src.read(0, RAW_HEAD);
  const cands = [];
  const work = { ifds: 0, entries: 0, lists: 0, offsets: 0 };
  let orientation = 1;

  // A Fujifilm file always has its one candidate, so it never reaches the byte scan.
  if (rawIsFuji(head)) {
    cands.push({ off: rawU32(head, 84, false, 'Fujifilm-Kopf', 0), len: rawU32(head, 88, false, 'Fujifilm-Kopf', 0) });
  } else if (head.length >= 2 && head[0] === head[1] && (head[0] === 0x49 || head[0] === 0x4d)) {
    const le = head[0] === 0x49;
    // First in, first out, so the walk goes level by level. An offset that is 0, past the end
    // or already queued would be passed over when its turn came, so it never enters; then
    // every queued offset is an IFD that gets read, and the queue can stop at the IFD limit.
    const queue = [];
    const queued = new Set();
    const enqueue = (off, first) => {
      if (off === 0 || off >= size || queued.has(off) || queue.length >= RAW_MAX_IFDS) return;
      queued.add(off);
      queue.push([off, first]);
    };
    const full = () => queue.length >= RAW_MAX_IFDS;
    enqueue(rawU32(head, 4, le, 'TIFF-Kopf', 0), true);
    for (let q = 0; q < queue.length; q++) {
      const [off, first] = queue[q];
      work.ifds++;
      let b = off + 2 < head.length ? head.subarray(off) : await src.read(off, RAW_IFD_READ);
      if (b.length < 2) continue;
      const n = rawU16(b, 0, le, 'IFD', off);
      if (n > RAW_MAX_ENTRIES) continue;
      const need = 2 + 12 * n + 4;
      if (b.length < need) {
        b = await src.read(off, need);
        if (b.length < need) throw rawShort('IFD', off);
      }
      let jOff = 0, jLen = 0, sOff = 0, sLen = 0, comp = 0;
      for (let e = 0; e < n; e++) {
        work.entries++;
        const p = 2 + 12 * e;
        const tag = rawU16(b, p, le, 'IFD', off);
        const type = rawU16(b, p + 2, le, 'IFD', off);
        const count = rawU32(b, p + 4, le, 'IFD', off);
        const value = type === 3 ? rawU16(b, p + 8, le, 'IFD', off) : rawU32(b, p + 8, le, 'IFD', off);
        if (tag === 274) { if (first) orientation = value; }
        else if (tag === 513) jOff = value;
        else if (tag === 514) jLen = value;
        else if (tag === 273) { if (count === 1) sOff = value; }
        else if (tag === 279) { if (count === 1) sLen = value; }
        else if (tag === 259) comp = value;
        else if (tag === 330) {
          if (count === 1) enqueue(value, false);
          // An empty list reads nothing, wherever it claims to be.
          else if (count > 0) {
            if (value + 4 * count > size) throw rawShort('SubIFD-Liste', value);
            const k = Math.min(count, RAW_MAX_SUBIFD_OFFSETS - work.offsets);
            if (k > 0 && !full() && work.lists < RAW_MAX_SUBIFD_LISTS) {
              work.lists++;
              const list = await src.read(value, 4 * k);
              for (let j = 0; j < k && !full(); j++) {
                work.offsets++;
                enqueue(rawU32(list, 4 * j, le, 'SubIFD-Liste', value), false);
              }
            }
          }
        }
      }
      if (jOff && jLen) cands.push({ off: jOff, len: jLen });
      if (sOff && sLen && (comp === 6 || comp === 7)) cands.push({ off: sOff, len: sLen });
      enqueue(rawU32(b, 2 + 12 * n, le, 'IFD', off), false);
    }
  }

  let scanned = false;
  if (cands.length === 0) {
    scanned = true;
    await rawScanFile(src, head, cands);
  }
  return { orientation, candidates: cands, scanned, work };
}

// The byte scan over the first 16 MiB, a piece at a time: the head first, then pieces that
// begin 3 bytes before the end of the last one, so that a stream across the seam is found once.
// It stops early once the candidates that can be looked at are all found.
async function rawScanFile(src, head, out) {
  const n = Math.min(src.size, RAW_SCAN);
  let base = 0;
  let b = head;
  for (;;) {
    const end = Math.min(n, base + b.length);
    rawScan(b, src.size, out, RAW_MAX_CANDS, base, end - 3 - base);
    if (end >= n || out.length >= RAW_MAX_CANDS) return out;
    base = end - 3;
    b = await src.read(base, Math.min(RAW_SCAN_PIECE, n - base));
  }
}

// Every FF D8 FF in b at i < last (length - 3 unless given), in increasing i, as (base + i,
// size - base - i), where b holds the file's bytes from base on. Only the first `max`
// are collected: no later one is ever looked at. Sparse 0xFF bytes are found by the native
// byte search; where they come close together (runs of 0xFF, which would cost one search call
// per byte) a stretch is walked instead, skipping ahead by what the last byte of each
// three-byte window rules out.
export function rawScan(b, size, out, max, base = 0, last = b.length - 3) {
  let i = 0;
  while (i < last && out.length < max) {
    const j = b.indexOf(0xff, i);
    if (j === -1 || j >= last) break;
    if (b[j + 1] === 0xd8 && b[j + 2] === 0xff) {
      out.push({ off: base + j, len: size - base - j });
      i = j + 1;
    } else if (j - i < 64) {
      let k = j + 1;
      const stop = Math.min(last, j + 4096);
      while (k < stop && out.length < max) {
        const c = b[k + 2];
        if (c === 0xff) {
          if (b[k] === 0xff && b[k + 1] === 0xd8) out.push({ off: base + k, len: size - base - k });
          k += 2;
        } else {
          k += c === 0xd8 ? 1 : 3;
        }
      }
      i = k;
    } else {
      i = j + 1;
    }
  }
  return out;
}

// Measures the first 40 candidates and ranks the measurable ones: largest area first, the
// earliest of equal areas first. The head of the list is the preview to use.
export async function rawRank(src, cands) {
  const ranked = [];
  // Several candidates may name the same place; its window is read and measured once.
  const measured = new Map();
  const n = Math.min(cands.length, RAW_MAX_CANDS);
  for (let i = 0; i < n; i++) {
    const c = cands[i];
    if (!measured.has(c.off)) {
      const win = await src.read(c.off, RAW_WINDOW);
      const d = jpegDims(win);
      measured.set(c.off, d && { w: d.w, h: d.h, exif: jpegOrientation(win) });
    }
    const d = measured.get(c.off);
    if (!d) continue;
    ranked.push({ off: c.off, len: c.len, w: d.w, h: d.h, area: d.w * d.h, index: i, exif: d.exif });
  }
  // Array sort is stable, so equal areas keep the order in which they were found.
  return ranked.sort((a, b) => b.area - a.area);
}

// The turn to apply ourselves. A preview with an orientation of its own is turned by the
// decoder already; turning it again by the file's value would put it on its side.
export function rawTurnFor(fileOrientation, previewExif) {
  return previewExif >= 2 && previewExif <= 8 ? 1 : fileOrientation;
}

function rawDecode(src, off, end) {
  return createImageBitmap(src.blob(off, end));
}

function rawCanvas(w, h) {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c;
}

// Turns a decoded preview upright: 3, 6 and 8 only; the mirrored values are left alone.
export function rawUpright(bmp, orientation, makeCanvas) {
  if (orientation !== 3 && orientation !== 6 && orientation !== 8) return bmp;
  const side = orientation !== 3;
  const c = (makeCanvas || rawCanvas)(side ? bmp.height : bmp.width, side ? bmp.width : bmp.height);
  const x = c.getContext('2d');
  x.translate(c.width / 2, c.height / 2);
  x.rotate(orientation === 6 ? Math.PI / 2 : orientation === 8 ? -Math.PI / 2 : Math.PI);
  x.drawImage(bmp, -bmp.width / 2, -bmp.height / 2);
  if (bmp.close) bmp.close();
  return c;
}

// The largest embedded preview of a RAW file, upright. When the chosen preview does not decode,
// the next one by size is tried (four at most); the first decoder error is passed on when none
// decodes.
// opts: { source, decode(src, start, end), makeCanvas(w, h) } replace the platform parts.
export async function rawPreview(file, opts) {
  const o = opts || {};
  const src = rawHeadCached(o.source || rawFileSource(file));
  const decode = o.decode || rawDecode;
  const { orientation, candidates } = await rawCandidates(src);
  const ranked = await rawRank(src, candidates);
  if (!ranked.length) throw new Error(RAW_NO_PREVIEW);
  let firstErr = null;
  const tried = new Set();
  for (const c of ranked) {
    // A preview larger than the engine takes is refused before the decoder takes its memory.
    if (c.area > MAX_PHOTO_PIXELS) {
      if (!firstErr) firstErr = new Error(tooLargeText(c.w, c.h));
      continue;
    }
    // The same bytes fail the same way: a repeated place is not handed to the decoder again.
    const end = Math.min(src.size, c.off + c.len);
    if (tried.has(c.off + ':' + end)) continue;
    if (tried.size === RAW_MAX_DECODES) break;
    tried.add(c.off + ':' + end);
    let bmp;
    try {
      bmp = await decode(src, c.off, end);
    } catch (e) {
      if (!firstErr) firstErr = e;
      continue;
    }
    return rawUpright(bmp, rawTurnFor(orientation, c.exif), o.makeCanvas);
  }
  throw firstErr;
}
