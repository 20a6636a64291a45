// Box headers: big-endian fields, the boxes inside a box, and the walk over a file's top-level
// boxes that reads headers only, so a clip of any length costs a few small reads.

export class DemuxError extends Error {}

// A file whose tables contradict their own boxes: the export fails with this text rather than
// trying the player on it.
export class DamagedClipError extends DemuxError {}

export const u16 = (b, o) => (b[o] << 8) | b[o + 1];
export const u32 = (b, o) => ((b[o] << 24) >>> 0) + (b[o + 1] << 16) + (b[o + 2] << 8) + b[o + 3];
export const i32 = (b, o) => (b[o] << 24) | (b[o + 1] << 16) | (b[o + 2] << 8) | b[o + 3];
export const u64 = (b, o) => u32(b, o) * 4294967296 + u32(b, o + 4);
export const i64 = (b, o) => i32(b, o) * 4294967296 + u32(b, o + 4);
export const fourcc = (b, o) => String.fromCharCode(b[o], b[o + 1], b[o + 2], b[o + 3]);

export async function readAt(file, at, len) {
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

export const kid = (box, type) => (box ? boxesIn(box.body).find((k) => k.type === type) : undefined);
export const kids = (box, type) => (box ? boxesIn(box.body).filter((k) => k.type === type) : []);
export const path = (box, types) => types.split('/').reduce((b, t) => kid(b, t), box);

// A full box's version and the body after version and flags.
export const versionOf = (box) => box.body[0];
export const flagsOf = (box) => (box.body[1] << 16) | (box.body[2] << 8) | box.body[3];

// The file's top-level boxes as { type, at (file offset), size, head }, in file order. Zero
// bytes after the last box (padding some writers leave, which ffmpeg ignores) end the walk.
export async function topBoxes(file) {
  const out = [];
  let at = 0;
  while (at + 8 <= file.size) {
    const h = await readAt(file, at, 16);
    let size = u32(h, 0);
    const type = fourcc(h, 4);
    if (size === 0 && h.subarray(4, 8).every((x) => x === 0)) break;
    let head = 8;
    if (size === 1) {
      size = u64(h, 8);
      head = 16;
    } else if (size === 0) size = file.size - at;
    if (size < head || !/^[\x20-\x7e]{4}$/.test(type)) throw new DemuxError('Kein MP4/MOV-Container');
    out.push({ type, at, size, head });
    at += size;
  }
  return out;
}

// The body of a top-level box, read whole; `max` bounds what a damaged size can make us read.
export async function readBody(file, top, max, what) {
  if (top.size > max || top.at + top.size > file.size) throw new DemuxError(`${what} beschädigt`);
  return { type: top.type, body: (await readAt(file, top.at, top.size)).subarray(top.head) };
}
