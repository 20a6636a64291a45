// Decoded video frames enter the pipeline as bytes (engine/frame-planes.js): frames of every
// pixel format the decoders give, made here from known samples, must come out of the source
// pass as the RGB a textbook conversion gives, turned upright by the clip's rotation, cropped
// to the visible rectangle and at odd sizes; and as the platform's own upload of the frame
// shows it. Frames without a layout are drawn and read back.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openEngine } from './engine-page.js';

// In the page: a frame of `format` whose luma differs at every pixel and whose chroma is one
// value, the expected RGB of each stored pixel, and the source texture read back.
const PAGE_HELPERS = () => {
  // Textbook conversions, 8-bit units.
  const REF = {
    'bt709 limited': (y, u, v) => [1.164 * (y - 16) + 1.793 * (v - 128), 1.164 * (y - 16) - 0.213 * (u - 128) - 0.533 * (v - 128), 1.164 * (y - 16) + 2.112 * (u - 128)],
    'smpte170m limited': (y, u, v) => [1.164 * (y - 16) + 1.596 * (v - 128), 1.164 * (y - 16) - 0.392 * (u - 128) - 0.813 * (v - 128), 1.164 * (y - 16) + 2.017 * (u - 128)],
    'bt709 full': (y, u, v) => [y + 1.5748 * (v - 128), y - 0.1873 * (u - 128) - 0.4681 * (v - 128), y + 1.8556 * (u - 128)],
  };
  const clamp = (x) => Math.min(255, Math.max(0, x));
  window.makeFrame = ({ format, cw, ch, visible, display, halves, matrix = 'bt709', full = false, frameSays = {}, u = 90, v = 170 }) => {
    const deep = /P1\d$/.test(format);
    const bits = deep ? Number(format.slice(-2)) : 8;
    const sub = format.startsWith('I444') ? [1, 1] : format.startsWith('I422') ? [2, 1] : [2, 2];
    const lumaAt = halves ? (x) => (x < cw / 2 ? 60 : 200) : (x, y) => 20 + ((x * 37 + y * 53) % 200);
    const want = [];
    for (let y = 0; y < ch; y++) for (let x = 0; x < cw; x++) {
      if (format.startsWith('RGB') || format.startsWith('BGR')) want.push([lumaAt(x, y), (x * 40) % 256, (y * 30) % 256]);
      else want.push(REF[`${matrix} ${full ? 'full' : 'limited'}`](lumaAt(x, y), u, v).map(clamp));
    }
    let data;
    if (format.startsWith('RGB') || format.startsWith('BGR')) {
      data = new Uint8Array(cw * ch * 4);
      want.forEach(([r, g, b], i) => data.set(format.startsWith('BGR') ? [b, g, r, 255] : [r, g, b, 255], i * 4));
    } else {
      const k = 2 ** (bits - 8);
      const cwc = Math.ceil(cw / sub[0]);
      const chc = Math.ceil(ch / sub[1]);
      const Y = new (deep ? Uint16Array : Uint8Array)(cw * ch + 2 * cwc * chc);
      for (let y = 0; y < ch; y++) for (let x = 0; x < cw; x++) Y[y * cw + x] = lumaAt(x, y) * k;
      if (format === 'NV12') {
        for (let i = 0; i < cwc * chc; i++) Y.set([u, v], cw * ch + 2 * i);
      } else {
        Y.fill(u * k, cw * ch, cw * ch + cwc * chc);
        Y.fill(v * k, cw * ch + cwc * chc);
      }
      data = Y;
    }
    const init = { format, codedWidth: cw, codedHeight: ch, timestamp: 0, colorSpace: { matrix, fullRange: full, ...frameSays } };
    if (visible) init.visibleRect = visible;
    if (display) Object.assign(init, { displayWidth: display[0], displayHeight: display[1] });
    return { frame: new VideoFrame(data, init), want };
  };
  // The source texture as the grade pass reads it, rows from the top.
  window.readSource = (W, H) => {
    const fb = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, fb);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, P.src.tex, 0);
    const out = new Uint8Array(W * H * 4);
    gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, out);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(fb);
    return out;
  };
  // Frame pixel (x, y) shown at upright pixel (X, Y) after a clockwise turn of deg.
  window.stored = (deg, X, Y, w, h) => ({ 0: [X, Y], 90: [Y, h - 1 - X], 180: [w - 1 - X, h - 1 - Y], 270: [w - 1 - Y, X] })[deg];
};

const CASES = [
  { name: 'I420, BT.709 limited', format: 'I420', cw: 16, ch: 8 },
  { name: 'I420, BT.601 limited', format: 'I420', cw: 16, ch: 8, matrix: 'smpte170m' },
  { name: 'I420, BT.709 full range', format: 'I420', cw: 16, ch: 8, full: true },
  // The file's word over the frame's (WebKitGTK's frames of a full-range clip say limited).
  { name: 'I420, full range as the file says, the frame saying limited', format: 'I420', cw: 16, ch: 8, full: true, frameSays: { fullRange: false }, file: { full: true, matrix: null } },
  { name: 'I420, BT.601 as the file says, the frame naming BT.709', format: 'I420', cw: 16, ch: 8, matrix: 'smpte170m', frameSays: { matrix: 'bt709' }, file: { full: null, matrix: 'smpte170m' } },
  { name: 'I420, limited as the file says, the frame saying full', format: 'I420', cw: 16, ch: 8, frameSays: { fullRange: true }, file: { full: false, matrix: null } },
  { name: 'I420 of odd size', format: 'I420', cw: 9, ch: 7 },
  { name: 'I420 with a visible rectangle inside the coded one', format: 'I420', cw: 20, ch: 12, visible: { x: 4, y: 2, width: 10, height: 8 } },
  { name: 'I420 turned 90°', format: 'I420', cw: 12, ch: 6, deg: 90 },
  { name: 'I420 turned 180°', format: 'I420', cw: 12, ch: 6, deg: 180 },
  { name: 'I420 turned 270°', format: 'I420', cw: 12, ch: 6, deg: 270 },
  { name: 'NV12', format: 'NV12', cw: 16, ch: 8 },
  { name: 'I422', format: 'I422', cw: 16, ch: 8 },
  { name: 'I444', format: 'I444', cw: 16, ch: 8 },
  { name: 'I420P10 (10-bit HEVC)', format: 'I420P10', cw: 16, ch: 8 },
  { name: 'I420P10 turned 270°', format: 'I420P10', cw: 10, ch: 6, deg: 270 },
  { name: 'RGBA', format: 'RGBA', cw: 8, ch: 4 },
  { name: 'BGRA turned 90°', format: 'BGRA', cw: 8, ch: 4, deg: 90 },
  // Odd sizes with every turn: the last row and column of each plane are where a fetch or an
  // upload would run past an edge.
  { name: 'I420 of odd size turned 90°', format: 'I420', cw: 9, ch: 7, deg: 90 },
  { name: 'I420 of odd size turned 270°', format: 'I420', cw: 7, ch: 9, deg: 270 },
  { name: 'NV12 of odd size turned 180°', format: 'NV12', cw: 9, ch: 5, deg: 180 },
  { name: 'I422 of odd size turned 90°', format: 'I422', cw: 11, ch: 3, deg: 90 },
  { name: 'I420P10 of odd size turned 90°', format: 'I420P10', cw: 7, ch: 5, deg: 90 },
  { name: 'RGBA of odd size turned 270°', format: 'RGBA', cw: 7, ch: 3, deg: 270 },
];

test('video frames as bytes: every format, matrix, range, crop and turn', async (t) => {
  const { page, errors } = await openEngine(t);
  await page.evaluate(PAGE_HELPERS);
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const r = await page.evaluate(async (c) => {
        const { frame, want } = makeFrame(c);
        const deg = c.deg || 0;
        const pic = await frameReader(deg, c.file).read(frame);
        frame.close();
        if (!pic) return { refused: true };
        initGL();
        uploadFrame(pic);
        const W = pic.width;
        const H = pic.height;
        const got = readSource(W, H);
        const vis = c.visible || { x: 0, y: 0, width: c.cw, height: c.ch };
        let worst = 0;
        let where = null;
        for (let Y = 0; Y < H; Y++) for (let X = 0; X < W; X++) {
          const [x, y] = stored(deg, X, Y, vis.width, vis.height);
          const e = want[(y + vis.y) * c.cw + x + vis.x];
          for (let k = 0; k < 3; k++) {
            const d = Math.abs(got[(Y * W + X) * 4 + k] - e[k]);
            if (d > worst) { worst = d; where = { X, Y, got: Array.from(got.slice((Y * W + X) * 4, (Y * W + X) * 4 + 3)), want: e.map(Math.round) }; }
          }
        }
        return { W, H, worst, where };
      }, c);
      assert.equal(r.refused, undefined, 'the frame has a byte path');
      const side = (c.deg || 0) % 180 !== 0;
      const vis = c.visible || { width: c.cw, height: c.ch };
      assert.deepEqual([r.W, r.H], side ? [vis.height, vis.width] : [vis.width, vis.height]);
      assert.ok(r.worst <= 2, `largest difference ${r.worst} at ${JSON.stringify(r.where)}`);
    });
  }

  // The end of an export gives the source texture's memory back; the next export's first frame
  // has the size the last one had and must still be drawn (and graded) in full.
  await t.test('a frame of the same size after the textures were given back, and after a photo', async () => {
    const r = await page.evaluate(async () => {
      const out = [];
      const frameRun = async () => {
        const { frame, want } = makeFrame({ format: 'I420', cw: 16, ch: 8 });
        const pic = await frameReader(0).read(frame);
        frame.close();
        try {
          run(pic, 16, 8, {}, neutral(), 0);
        } catch (e) {
          return e.message;
        }
        const got = readSource(16, 8);
        let worst = 0;
        want.forEach((e, i) => { for (let k = 0; k < 3; k++) worst = Math.max(worst, Math.abs(got[i * 4 + k] - e[k])); });
        return worst;
      };
      initGL();
      out.push(await frameRun());
      releaseTextures();
      out.push(await frameRun());
      releaseBuffers();
      out.push(await frameRun());
      // A photo of the same size in between: its upload makes storage of another kind.
      run(testPicture(16, 8), 16, 8, {}, neutral(), 0);
      out.push(await frameRun());
      return out;
    });
    assert.deepEqual(r.map((w) => (typeof w === 'number' && w <= 2 ? 'drawn' : w)), ['drawn', 'drawn', 'drawn', 'drawn']);
  });

  await t.test("the same colours as the platform's own upload of the frame", async () => {
    const worst = await page.evaluate(async () => {
      const out = {};
      for (const matrix of ['bt709', 'smpte170m']) {
        const { frame } = makeFrame({ format: 'I420', cw: 64, ch: 32, matrix });
        const pic = await frameReader(0).read(frame);
        uploadFrame(pic);
        const mine = readSource(64, 32);
        P.src.upload(frame, 64, 32);
        const theirs = readSource(64, 32);
        frame.close();
        let w = 0;
        for (let i = 0; i < mine.length; i++) if (i % 4 !== 3) w = Math.max(w, Math.abs(mine[i] - theirs[i]));
        out[matrix] = w;
      }
      return out;
    });
    for (const [m, w] of Object.entries(worst)) assert.ok(w <= 3, `${m}: largest difference ${w}`);
  });

  // A layout whose planes do not lie inside the frame's bytes, or whose rows are not whole
  // samples, is refused before anything is uploaded, and leaves the upload settings as they were.
  await t.test('plane layouts that do not fit the bytes are refused', async () => {
    const r = await page.evaluate(async () => {
      const out = {};
      const broken = {
        'a row shorter than the plane': (p) => { p.planes[0].stride = 8; },
        'a plane past the end of the bytes': (p) => { p.bytes = p.bytes.slice(0, p.planes[2].offset + 10); },
        'a negative offset': (p) => { p.planes[1].offset = -4; },
        'a plane missing': (p) => { p.planes = p.planes.slice(0, 2); },
        '16-bit samples at an odd offset': (p) => { p.planes[1].offset += 1; },
        '16-bit rows of an odd byte length': (p) => { p.planes[0].stride += 1; },
      };
      for (const [name, spoil] of Object.entries(broken)) {
        const { frame } = makeFrame({ format: name.startsWith('16') ? 'I420P10' : 'I420', cw: 16, ch: 8 });
        const pic = await frameReader(0).read(frame);
        frame.close();
        pic.planes = pic.planes.map((p) => ({ ...p }));
        spoil(pic);
        initGL();
        try {
          uploadFrame(pic);
          out[name] = 'uploaded';
        } catch (e) {
          out[name] = e.message;
        }
        out[`${name}: row length after`] = gl.getParameter(gl.UNPACK_ROW_LENGTH);
      }
      return out;
    });
    for (const [k, v] of Object.entries(r)) {
      if (k.endsWith('row length after')) assert.equal(v, 0, k);
      else assert.equal(v, 'Bild lässt sich nicht an die Grafik übergeben', k);
    }
  });

  // Frames without a byte layout (WebKitGTK gives 10-bit frames no format) or shown wider
  // than stored are drawn at their display size and read back, turned like every frame.
  for (const c of [
    { name: 'a frame shown twice as wide as stored is drawn at its display size', format: 'I420', cw: 16, ch: 8, display: [32, 8], halves: true },
    { name: 'a frame without a pixel format is drawn, turned 90°', canvas: true, deg: 90 },
  ]) {
    await t.test(c.name, async () => {
      const r = await page.evaluate(async (c) => {
        let frame;
        let want;
        if (c.canvas) {
          const cv = document.createElement('canvas');
          cv.width = 16;
          cv.height = 8;
          const g = cv.getContext('2d');
          g.fillStyle = 'rgb(40, 80, 200)';
          g.fillRect(0, 0, 8, 8);
          g.fillStyle = 'rgb(220, 180, 30)';
          g.fillRect(8, 0, 8, 8);
          frame = new VideoFrame(cv, { timestamp: 0 });
          // Chromium's canvas frames have a format; this one stands for a decoder's frame without.
          Object.defineProperty(frame, 'format', { value: null });
          want = (x) => (x < 8 ? [40, 80, 200] : [220, 180, 30]);
        } else {
          const made = makeFrame(c);
          frame = made.frame;
          want = (x) => made.want[x];
        }
        const dw = frame.displayWidth;
        const dh = frame.displayHeight;
        const deg = c.deg || 0;
        const pic = await frameReader(deg).read(frame);
        frame.close();
        initGL();
        uploadFrame(pic);
        const got = readSource(pic.width, pic.height);
        let worst = 0;
        for (let Y = 0; Y < pic.height; Y++) for (let X = 0; X < pic.width; X++) {
          const [x] = stored(deg, X, Y, dw, dh);
          // Away from the edge between the halves, where a scaled draw blends them.
          if (Math.abs(x + 0.5 - dw / 2) < 3) continue;
          const stored0 = c.canvas ? x : Math.floor((x * (c.cw || dw)) / dw);
          const e = want(stored0);
          for (let k = 0; k < 3; k++) worst = Math.max(worst, Math.abs(got[(Y * pic.width + X) * 4 + k] - e[k]));
        }
        return { size: [pic.width, pic.height], worst };
      }, c);
      assert.deepEqual(r.size, c.deg ? [8, 16] : c.display);
      assert.ok(r.worst <= 3, `largest difference ${r.worst}`);
    });
  }
  assert.deepEqual(errors, []);
});
