// One baseline JPEG made of strips that were encoded one at a time. Each strip is a JPEG of its
// own, all of the same width, quality and encoder, every strip but the last of the same height,
// a whole number of MCU rows: their quantisation is then the same, and each strip's scan starts
// from fresh DC predictions and ends on a byte boundary, which is what a restart interval is.
// Encoders that fit their Huffman codes to each picture give each strip codes of its own, so
// every strip's scan is written again with the standard codes (the same coefficients, symbol for
// symbol: no pixel changes). The picture is the first strip's header with the whole height, the
// standard codes and a restart interval of one strip's MCUs, then every strip's scan, with
// restart markers in between: the same pixels as the whole picture through the same encoder,
// without the encoder ever holding it whole.

// The height of a strip for pictures `width` wide: a multiple of 16 (the largest MCU of a
// baseline JPEG), short enough that its MCUs fit a restart interval (at most 65535, counted
// for the smallest MCU of 8 × 8), at most `most` rows.
export function stripHeight(width, most = 512) {
  const fit = Math.floor(65535 / Math.ceil(width / 8)) * 8;
  return Math.max(16, Math.floor(Math.min(most, fit) / 16) * 16);
}

const SOF0 = 0xc0;
const DHT = 0xc4;
const SOS = 0xda;
const DRI = 0xdd;

// The standard Huffman codes (luminance and chrominance, DC and AC): counts per length, symbols.
const hex = (t) => t.match(/../g).map((v) => parseInt(v, 16));
const STD = [
  [[0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], hex('000102030405060708090a0b')],
  [[0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d], hex('01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa')],
  [[0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], hex('000102030405060708090a0b')],
  [[0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], hex('000102031104052131061241510761711322328108144291a1b1c109233352f0156272d10a162434e125f11718191a262728292a35363738393a434445464748494a535455565758595a636465666768696a737475767778797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9fa')],
];

// A table's canonical codes: for decoding (per length: the first and last code, where its
// symbols start) and for encoding (per symbol: code and length).
function huffman(counts, symbols) {
  const first = new Int32Array(17);
  const last = new Int32Array(17).fill(-1);
  const at = new Int32Array(17);
  const code = new Int32Array(256);
  const len = new Uint8Array(256);
  let c = 0;
  let k = 0;
  for (let l = 1; l <= 16; l++) {
    at[l] = k;
    first[l] = c;
    for (let i = 0; i < counts[l - 1]; i++, k++, c++) {
      code[symbols[k]] = c;
      len[symbols[k]] = l;
    }
    last[l] = counts[l - 1] ? c - 1 : -1;
    c <<= 1;
  }
  return { first, last, at, symbols, code, len };
}

const STD_CODES = STD.map(([counts, symbols]) => huffman(counts, symbols));
// The DHT segment of the standard codes: DC 0, AC 0 (luminance), DC 1, AC 1 (chrominance).
const STD_DHT = (() => {
  const body = [];
  STD.forEach(([counts, symbols], i) => body.push(((i & 1) << 4) | (i >> 1), ...counts, ...symbols));
  return Uint8Array.of(0xff, DHT, (body.length + 2) >> 8, (body.length + 2) & 255, ...body);
})();

// A scan's bits: read past stuffed zero bytes; written with them.
function bitReader(b) {
  let pos = 0;
  let acc = 0;
  let n = 0;
  const bit = () => {
    if (n === 0) {
      if (pos >= b.length) throw new Error('JPEG-Streifen unbrauchbar: Daten zu kurz');
      acc = b[pos++];
      if (acc === 0xff) {
        if (b[pos] !== 0) throw new Error('JPEG-Streifen unbrauchbar: Marke in den Daten');
        pos++;
      }
      n = 8;
    }
    n--;
    return (acc >> n) & 1;
  };
  return {
    bit,
    bits(k) {
      let v = 0;
      for (let i = 0; i < k; i++) v = (v << 1) | bit();
      return v;
    },
    symbol(t) {
      let c = 0;
      for (let l = 1; l <= 16; l++) {
        c = (c << 1) | bit();
        if (c <= t.last[l]) return t.symbols[t.at[l] + c - t.first[l]];
      }
      throw new Error('JPEG-Streifen unbrauchbar: ungültiger Code');
    },
  };
}

function bitWriter(size) {
  let out = new Uint8Array(Math.max(1024, size));
  let pos = 0;
  let acc = 0;
  let n = 0;
  const byte = (v) => {
    if (pos + 2 > out.length) {
      const more = new Uint8Array(out.length * 2);
      more.set(out);
      out = more;
    }
    out[pos++] = v;
    if (v === 0xff) out[pos++] = 0;
  };
  return {
    put(code, len) {
      for (let i = len - 1; i >= 0; i--) {
        acc = (acc << 1) | ((code >> i) & 1);
        if (++n === 8) {
          byte(acc);
          acc = 0;
          n = 0;
        }
      }
    },
    // The last byte filled with one bits, as before a restart marker or the end.
    end() {
      if (n) this.put((1 << (8 - n)) - 1, 8 - n);
      return out.subarray(0, pos);
    },
  };
}

// A strip's parts: `keep` the bytes of its header but the Huffman tables, with `sof` the offset
// of its frame header there; `sos` its scan header, `scan` its coded data, `comps` the frame's
// components ({id, h, v}), `order` the scan's ({ci, dc, ac}: the component and its tables),
// `mcu` the MCU's size. Throws where it is not a baseline JPEG of one scan without restarts.
export function parseStrip(b) {
  const bad = (why) => new Error(`JPEG-Streifen unbrauchbar: ${why}`);
  if (b[0] !== 0xff || b[1] !== 0xd8) throw bad('kein JPEG');
  const keep = [b.subarray(0, 2)];
  let kept = 2;
  let at = 2;
  let sof = -1;
  let comps = null;
  const dc = [];
  const ac = [];
  while (at + 4 <= b.length) {
    if (b[at] !== 0xff) throw bad('Segment erwartet');
    const m = b[at + 1];
    if (m === 0xff) {
      at++;
      continue;
    }
    const len = (b[at + 2] << 8) | b[at + 3];
    const end = at + 2 + len;
    if (m === SOS) {
      if (b[b.length - 2] !== 0xff || b[b.length - 1] !== 0xd9) throw bad('Ende fehlt');
      if (!comps) throw bad('kein Baseline-Rahmen');
      const n = b[at + 4];
      const order = [];
      for (let i = 0; i < n; i++) {
        const ci = comps.findIndex((c) => c.id === b[at + 5 + i * 2]);
        const t = b[at + 6 + i * 2];
        if (ci < 0 || !dc[t >> 4] || !ac[t & 15]) throw bad('Tabelle fehlt');
        order.push({ ci, dc: dc[t >> 4], ac: ac[t & 15] });
      }
      if (n !== comps.length && n !== 1) throw bad('mehrere Scans');
      const head = new Uint8Array(kept);
      let o = 0;
      for (const k of keep) {
        head.set(k, o);
        o += k.length;
      }
      const hmax = Math.max(...comps.map((c) => c.h));
      const vmax = Math.max(...comps.map((c) => c.v));
      return { keep: head, sof, sos: b.subarray(at, end), scan: b.subarray(end, b.length - 2), comps, order, mcu: [hmax * 8, vmax * 8] };
    }
    if (m === DRI) throw bad('hat schon Restart-Marken');
    if (m >= 0xc1 && m <= 0xcf && m !== DHT && m !== 0xc8 && m !== 0xcc) throw bad('nicht Baseline');
    if (m === DHT) {
      for (let i = at + 4; i < end;) {
        const counts = Array.from(b.subarray(i + 1, i + 17));
        const total = counts.reduce((a, v) => a + v, 0);
        (b[i] >> 4 ? ac : dc)[b[i] & 15] = huffman(counts, b.subarray(i + 17, i + 17 + total));
        i += 17 + total;
      }
    } else {
      if (m === SOF0) {
        sof = kept;
        comps = [];
        for (let c = 0; c < b[at + 9]; c++) {
          const f = b[at + 11 + c * 3];
          comps.push({ id: b[at + 10 + c * 3], h: f >> 4, v: f & 15 });
        }
      }
      keep.push(b.subarray(at, end));
      kept += end - at;
    }
    at = end;
  }
  throw bad('kein Bildinhalt');
}

const heightOf = (p) => (p.keep[p.sof + 5] << 8) | p.keep[p.sof + 6];
const widthOf = (p) => (p.keep[p.sof + 7] << 8) | p.keep[p.sof + 8];

// Whether two strips' headers are the same but for their heights and Huffman tables.
function sameHeads(a, b) {
  if (a.keep.length !== b.keep.length || a.sos.length !== b.sos.length) return false;
  for (let i = 0; i < a.keep.length; i++) {
    if (i === a.sof + 5 || i === a.sof + 6) continue;
    if (a.keep[i] !== b.keep[i]) return false;
  }
  return true;
}

// A strip's scan written again with the standard codes: luminance for the first component,
// chrominance for the others.
function recode(p) {
  const w = widthOf(p);
  const h = heightOf(p);
  const [mw, mh] = p.mcu;
  const parts = p.order.map(({ ci, dc, ac }) => ({
    n: p.order.length === 1 ? 1 : p.comps[ci].h * p.comps[ci].v, dc, ac, sdc: STD_CODES[ci ? 2 : 0], sac: STD_CODES[ci ? 3 : 1],
  }));
  let count;
  if (p.order.length === 1) {
    const c = p.comps[p.order[0].ci];
    count = Math.ceil(Math.ceil((w * c.h * 8) / mw) / 8) * Math.ceil(Math.ceil((h * c.v * 8) / mh) / 8);
  } else count = Math.ceil(w / mw) * Math.ceil(h / mh);
  const r = bitReader(p.scan);
  const out = bitWriter(p.scan.length + (p.scan.length >> 3));
  const put = (t, sym) => {
    if (!t.len[sym]) throw new Error('JPEG-Streifen unbrauchbar: ungültiges Symbol');
    out.put(t.code[sym], t.len[sym]);
  };
  for (let m = 0; m < count; m++) {
    for (const c of parts) {
      for (let k = 0; k < c.n; k++) {
        const s = r.symbol(c.dc);
        put(c.sdc, s);
        if (s) out.put(r.bits(s), s);
        for (let i = 1; i < 64;) {
          const rs = r.symbol(c.ac);
          put(c.sac, rs);
          const size = rs & 15;
          if (size) {
            out.put(r.bits(size), size);
            i += (rs >> 4) + 1;
          } else if (rs === 0xf0) i += 16;
          else break;
        }
      }
    }
  }
  return out.end().slice();
}

// Collects the strips in order (add(bytes) for each) and gives the whole picture's parts for a
// Blob (parts()). Throws when a strip does not fit the first one.
export function jpegJoiner(width, height, rows) {
  let first = null;
  let count = 0;
  let done = 0;
  const parts = [];
  return {
    add(bytes) {
      const p = parseStrip(bytes);
      const h = heightOf(p);
      if (widthOf(p) !== width) throw new Error('JPEG-Streifen unbrauchbar: andere Breite');
      if (h !== Math.min(rows, height - done)) throw new Error('JPEG-Streifen unbrauchbar: falsche Höhe');
      if (!first) {
        first = p;
        if (rows % p.mcu[1] !== 0 && rows < height) throw new Error('JPEG-Streifen unbrauchbar: Höhe passt nicht zum Block');
        const ri = Math.ceil(width / p.mcu[0]) * (rows / p.mcu[1]);
        if (height > rows && (ri > 65535 || p.order.length === 1 && p.comps.length > 1)) throw new Error('JPEG-Streifen unbrauchbar: Intervall zu lang');
        const head = p.keep.slice();
        head[p.sof + 5] = height >> 8;
        head[p.sof + 6] = height & 255;
        parts.push(head, STD_DHT);
        // The restart interval: one strip's MCUs.
        if (height > rows) parts.push(Uint8Array.of(0xff, DRI, 0, 4, ri >> 8, ri & 255));
        const sos = p.sos.slice();
        p.order.forEach(({ ci }, i) => (sos[6 + i * 2] = ci ? 0x11 : 0));
        parts.push(sos);
      } else {
        if (!sameHeads(first, p)) throw new Error('JPEG-Streifen unbrauchbar: andere Tabellen');
        parts.push(Uint8Array.of(0xff, 0xd0 + ((count - 1) & 7)));
      }
      done += h;
      count++;
      parts.push(recode(p));
    },
    parts() {
      if (done !== height) throw new Error('JPEG-Streifen unvollständig');
      parts.push(Uint8Array.of(0xff, 0xd9));
      return parts;
    },
  };
}
