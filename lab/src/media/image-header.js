// A picture's size read from its header, before anything is decoded. A file of a few hundred
// kilobytes can announce hundreds of millions of pixels, and the decoder would take memory for
// all of them before the engine scales the picture down to what it can hold; such a file is
// refused instead. Formats: PNG, JPEG, GIF, BMP, WebP, TIFF, HEIF/AVIF and JPEG XL, whatever
// the file's name says. A file of another format goes to the decoder as before.

// The largest picture the engine takes: 200 megapixels (a 20000 × 10000 panorama, which the
// GPU grades at 16384 × 8192). Exporting a picture still takes several full-size copies of it
// in the web view (decoded pixels, textures, drawing buffer, composed picture, the encoder's
// copy), about 0.8 GB each at this size; a 16384 × 16384 picture (268 MP) would need more
// than a laptop has.
export const MAX_PHOTO_PIXELS = 200e6;

export function tooLargeText(w, h) {
  return `Bild zu groß: ${w} × ${h} Pixel (höchstens ${Math.round(MAX_PHOTO_PIXELS / 1e6)} Megapixel)`;
}

const HEAD = 65536; // first read of every file; the rest is read only where a header points

// A byte source over a Blob: read(offset, length) gives the bytes there (fewer at the end).
export function blobSource(blob) {
  let head = null;
  const slice = async (off, len) => new Uint8Array(await blob.slice(off, Math.min(blob.size, off + len)).arrayBuffer());
  return {
    size: blob.size,
    read: async (off, len) => {
      if (off >= blob.size) return new Uint8Array(0);
      if (!head) head = await slice(0, HEAD);
      if (off + len <= head.length || head.length === blob.size) return head.subarray(off, off + len);
      return slice(off, len);
    },
  };
}

export function bytesSource(bytes) {
  return { size: bytes.length, read: async (off, len) => bytes.subarray(off, off + len) };
}

const u16be = (b, i) => (b[i] << 8) | b[i + 1];
const u16le = (b, i) => b[i] | (b[i + 1] << 8);
const u24le = (b, i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
const u32be = (b, i) => b[i] * 16777216 + ((b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]);
const u32le = (b, i) => b[i + 3] * 16777216 + ((b[i + 2] << 16) | (b[i + 1] << 8) | b[i]);
const i32le = (b, i) => b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (b[i + 3] << 24);
const ascii = (b, i, n) => String.fromCharCode(...b.subarray(i, i + n));
const starts = (b, sig) => sig.every((v, i) => b[i] === v);

function png(b) {
  if (b.length < 24 || ascii(b, 12, 4) !== 'IHDR') return null;
  return { width: u32be(b, 16), height: u32be(b, 20) };
}

// How far the JPEG walk goes for the frame header. Real files carry at most a few megabytes
// before it (an ICC profile, extended XMP with a depth map); a file of nothing but fill bytes
// or tiny segments is refused here rather than walked to its end.
export const JPEG_WALK_LIMIT = 16 * 1024 * 1024;
const JPEG_WINDOW = 1024 * 1024;

export function headerTooLongText() {
  return `JPEG-Kopf zu lang: keine Bildgröße in den ersten ${JPEG_WALK_LIMIT / 1048576} MB`;
}

async function jpeg(src) {
  // Segments from the start: markers without a length stand alone, fill bytes (FF) before a
  // marker are skipped one by one; the first frame header (SOF0 to SOF15 but DHT, JPG and
  // DAC) gives the size; image data before it gives none. The bytes are read a window at a
  // time and walked without a wait in between, so the walk takes time in proportion to the
  // bytes it passes, and it ends at JPEG_WALK_LIMIT.
  let at = 2;
  let buf = new Uint8Array(0);
  let base = 0;
  let end = 0;
  let first = true;
  for (;;) {
    // A marker with its frame header takes up to 10 bytes; near the end of the file fewer.
    if (at + 10 > end) {
      if (at >= JPEG_WALK_LIMIT) throw new Error(headerTooLongText());
      buf = await src.read(at, first ? HEAD - at : JPEG_WINDOW);
      first = false;
      base = at;
      end = base + buf.length;
    }
    const i = at - base;
    if (end - at < 4) return null;
    if (buf[i] !== 0xff) {
      // Stray bytes before a marker: decoders pass over them to the next FF, and so does the
      // walk, or a size it never finds would let the picture through unchecked.
      const j = buf.indexOf(0xff, i);
      at = j < 0 ? end : base + j;
      continue;
    }
    const code = buf[i + 1];
    if (code === 0xff) {
      // A run of fill bytes, passed in one go up to its last byte, which starts the marker.
      let j = i + 1;
      while (j + 1 < buf.length && buf[j + 1] === 0xff) j++;
      at = base + j;
      continue;
    }
    if (code === 0x01 || (code >= 0xd0 && code <= 0xd8)) { at += 2; continue; }
    if (code === 0xd9 || code === 0xda) return null;
    if (code >= 0xc0 && code <= 0xcf && code !== 0xc4 && code !== 0xc8 && code !== 0xcc) {
      return end - at < 9 ? null : { width: u16be(buf, i + 7), height: u16be(buf, i + 5) };
    }
    at += 2 + u16be(buf, i + 2);
  }
}

// The logical screen, and the first frame's own extent where it is larger: the platform's
// decoder makes the picture as large as that frame, whatever the screen says. Extensions
// before the frame are passed sub-block by sub-block, a window of the file at a time, up to
// JPEG_WALK_LIMIT; beyond it no size is known.
async function gif(src, b) {
  if (b.length < 13) return null;
  const screen = { width: u16le(b, 6), height: u16le(b, 8) };
  let buf = new Uint8Array(0);
  let base = 0;
  const byteAt = async (at) => {
    if (at < base || at >= base + buf.length) {
      buf = await src.read(at, JPEG_WINDOW);
      base = at;
    }
    return at - base < buf.length ? buf[at - base] : -1;
  };
  let at = 13 + (b[10] & 0x80 ? 3 << ((b[10] & 7) + 1) : 0);
  while (at < JPEG_WALK_LIMIT) {
    const kind = await byteAt(at);
    if (kind === 0x2c) {
      const d = await src.read(at + 1, 8);
      if (d.length < 8) return screen;
      return {
        width: Math.max(screen.width, u16le(d, 0) + u16le(d, 4)),
        height: Math.max(screen.height, u16le(d, 2) + u16le(d, 6)),
      };
    }
    // Anything but an extension (the trailer, the file's end, a broken block) has no frame.
    if (kind !== 0x21) return screen;
    at += 2;
    for (let n = await byteAt(at); n > 0; n = await byteAt(at)) at += 1 + n;
    if ((await byteAt(at)) < 0) return screen;
    at += 1;
  }
  return null;
}

function bmp(b) {
  if (b.length < 26) return null;
  if (u32le(b, 14) === 12) return { width: u16le(b, 18), height: u16le(b, 20) };
  return { width: Math.abs(i32le(b, 18)), height: Math.abs(i32le(b, 22)) };
}

function webp(b) {
  if (b.length < 30) return null;
  const chunk = ascii(b, 12, 4);
  if (chunk === 'VP8X') return { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
  if (chunk === 'VP8 ' && b[23] === 0x9d && b[24] === 0x01 && b[25] === 0x2a) {
    return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
  }
  if (chunk === 'VP8L' && b[20] === 0x2f) {
    const bits = u32le(b, 21);
    return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
  }
  return null;
}

async function tiff(src, little) {
  const u16 = little ? u16le : u16be;
  const u32 = little ? u32le : u32be;
  const head = await src.read(0, 8);
  const ifd = u32(head, 4);
  const count = u16(await src.read(ifd, 2), 0);
  const entries = await src.read(ifd + 2, Math.min(count, 1000) * 12);
  let width = 0, height = 0;
  for (let i = 0; i + 12 <= entries.length; i += 12) {
    const tag = u16(entries, i);
    if (tag !== 256 && tag !== 257) continue;
    const type = u16(entries, i + 2);
    const v = type === 3 ? u16(entries, i + 8) : type === 4 ? u32(entries, i + 8) : 0;
    if (tag === 256) width = v;
    else height = v;
  }
  return width && height ? { width, height } : null;
}

// ISO base media files (HEIF, HEIC, AVIF): the largest "ispe" (image spatial extent) property
// of the "meta" box, which is the whole picture where tiles or thumbnails have their own.
async function isobmff(src) {
  let best = null;
  let boxes = 0;
  // Children of the box content at [from, to); `inside` names the boxes to enter.
  const walk = async (from, to, inside) => {
    for (let at = from; at + 8 <= to && boxes++ < 10000; ) {
      const h = await src.read(at, 16);
      if (h.length < 8) return;
      let size = u32be(h, 0);
      let header = 8;
      if (size === 1) {
        if (h.length < 16) return;
        size = u32be(h, 8) * 4294967296 + u32be(h, 12);
        header = 16;
      } else if (size === 0) {
        size = to - at;
      }
      if (size < header) return;
      const type = ascii(h, 4, 4);
      if (type === 'ispe') {
        const p = await src.read(at + header, 12);
        if (p.length === 12) {
          const width = u32be(p, 4), height = u32be(p, 8);
          if (!best || width * height > best.width * best.height) best = { width, height };
        }
      } else if (inside.includes(type)) {
        // "meta" is a full box: four bytes of version and flags before its children.
        await walk(at + header + (type === 'meta' ? 4 : 0), Math.min(to, at + size), inside);
      }
      at += size;
    }
  };
  await walk(0, src.size, ['meta', 'iprp', 'ipco']);
  return best;
}

// JPEG XL: a bare code stream, or one in ISO boxes ("jxlc", or the first part "jxlp").
async function jxl(src, b) {
  if (b[0] === 0xff && b[1] === 0x0a) return jxlSize(b.subarray(2));
  for (let at = 0, n = 0; at + 8 <= src.size && n < 1000; n++) {
    const h = await src.read(at, 16);
    let size = u32be(h, 0);
    let header = 8;
    if (size === 1) {
      size = u32be(h, 8) * 4294967296 + u32be(h, 12);
      header = 16;
    } else if (size === 0) {
      size = src.size - at;
    }
    if (size < header) return null;
    const type = ascii(h, 4, 4);
    if (type === 'jxlc' || type === 'jxlp') {
      const skip = type === 'jxlp' ? 4 : 0;
      const c = await src.read(at + header + skip, 16);
      return c[0] === 0xff && c[1] === 0x0a ? jxlSize(c.subarray(2)) : null;
    }
    at += size;
  }
  return null;
}

// The SizeHeader of a JPEG XL code stream (after its signature), read bit by bit from the
// lowest bit of each byte.
function jxlSize(b) {
  let pos = 0;
  const bits = (n) => {
    let v = 0;
    for (let i = 0; i < n; i++, pos++) v |= ((b[pos >> 3] >> (pos & 7)) & 1) << i;
    return v >>> 0;
  };
  const u32 = (dist) => {
    const [kind, extra] = dist[bits(2)];
    return kind + bits(extra);
  };
  const dist = [[1, 9], [1, 13], [1, 18], [1, 30]];
  const ratios = [0, 1, 1.2, 4 / 3, 1.5, 16 / 9, 5 / 4, 2];
  if (b.length < 12) return null;
  const small = bits(1);
  let height, width;
  if (small) {
    height = (bits(5) + 1) * 8;
    const r = bits(3);
    width = r ? Math.floor((height * ratios[r])) : (bits(5) + 1) * 8;
  } else {
    height = u32(dist);
    const r = bits(3);
    width = r ? Math.floor(height * ratios[r]) : u32(dist);
  }
  return { width, height };
}

// The picture's size and format as the header says, or null when the format is none of the
// above or the header gives no size.
export async function readPhotoSize(src) {
  const { format, size } = await photoHeader(src);
  return size ? { format, ...size } : null;
}

// { format, size }: format null for a file of none of the formats above, size null where the
// header gives none.
async function photoHeader(src) {
  const b = await src.read(0, 32);
  let size = null;
  let format = null;
  if (starts(b, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) [format, size] = ['png', png(b)];
  else if (starts(b, [0xff, 0xd8])) [format, size] = ['jpeg', await jpeg(src)];
  else if (ascii(b, 0, 6) === 'GIF87a' || ascii(b, 0, 6) === 'GIF89a') [format, size] = ['gif', await gif(src, b)];
  else if (ascii(b, 0, 2) === 'BM') [format, size] = ['bmp', bmp(b)];
  else if (ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WEBP') [format, size] = ['webp', webp(b)];
  else if (starts(b, [0x49, 0x49, 0x2a, 0x00])) [format, size] = ['tiff', await tiff(src, true)];
  else if (starts(b, [0x4d, 0x4d, 0x00, 0x2a])) [format, size] = ['tiff', await tiff(src, false)];
  else if (starts(b, [0xff, 0x0a]) || (ascii(b, 4, 4) === 'JXL ' && u32be(b, 0) === 12)) [format, size] = ['jxl', await jxl(src, b)];
  else if (ascii(b, 4, 4) === 'ftyp') [format, size] = ['heif', await isobmff(src)];
  return { format, size };
}

export function noSizeText(format) {
  return `Bild nicht geöffnet: keine Bildgröße im ${format.toUpperCase()}-Kopf gefunden`;
}

// Rejects with the item's error text when the file's header announces more pixels than the
// engine takes, or when a file of a known format has a header without its size; else gives the
// header's size ({format, width, height}, before any EXIF orientation), or null for a file of
// another format. Sources without ranged reads (a canvas, a test's stand-in) go on
// unchecked.
export async function refuseHugePhoto(file) {
  if (!file || typeof file.slice !== 'function') return null;
  const { format, size } = await photoHeader(blobSource(file));
  // A picture of a known format whose size cannot be read would be decoded at whatever size it
  // has: it is refused instead.
  if (format && !size) throw new Error(noSizeText(format));
  if (size && size.width * size.height > MAX_PHOTO_PIXELS) throw new Error(tooLargeText(size.width, size.height));
  return size ? { format, ...size } : null;
}
