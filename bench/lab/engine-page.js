// In-page part of the engine benchmark: runs after the engine's own modules and reports to
// /results. The same script runs in both web views on the same photo files.
/* global loadFiles, ST, WEB, gl, run, compose, sealPad, decodePhoto, dimsOf, scaled, stats, jpeg, fmtById, lensById, CAMERAS */
const LOG = { mat: 'photo', items: [], after: [], big: [] };
const ZL = {
  material: () => LOG.mat,
  onItems: (l) => LOG.items.push(l),
  onAfter: (m) => LOG.after.push(m),
  onBig: (id) => LOG.big.push([id, performance.now()]),
  onOverlay() {}, onError() {}, dragging() {},
};
function toast() {}
const until = async (fn) => { while (!fn()) await new Promise((r) => setTimeout(r, 2)); };
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

function benchSettings() {
  return {
    mode: 'auto', material: 'photo', auto: { exposure: true, contrast: true, wb: true }, man: null,
    fx: { grain: 20, denoise: 0, glow: 0 },
    cam: { format: 'none', lens: 'none', fmt: fmtById('none'), lensP: lensById('none'), camP: CAMERAS[0] },
    film: null, overlay: false, lutSize: 33,
  };
}
function benchLut() {
  const N = 33, L = new Float32Array(N * N * N * 4);
  for (let b = 0; b < N; b++) for (let g = 0; g < N; g++) for (let r = 0; r < N; r++) {
    L.set([r / 32, g / 32, b / 32, 1], ((b * N + g) * N + r) * 4);
  }
  return L;
}
async function fileOf(name) {
  return new File([await (await fetch('/photos/' + name)).blob()], name, { type: 'image/jpeg' });
}
const blobOf = (c, type, q) => new Promise((r) => c.toBlob(r, type, q));

async function engineBench() {
  const R = { ua: navigator.userAgent };
  const names = await (await fetch('/photos/list.json')).json();
  const files = [];
  for (const n of names) files.push(await fileOf(n));

  // Where a load spends its time, one stage at a time on the first files.
  const prof = { bitmap: [], img: [], thumb: [], stats: [], before: [] };
  for (const f of files.slice(0, 6)) {
    let t = performance.now();
    const bm = await createImageBitmap(f, { imageOrientation: 'from-image' });
    prof.bitmap.push(performance.now() - t);
    t = performance.now();
    const img = new Image();
    const url = URL.createObjectURL(f);
    img.src = url;
    await img.decode();
    prof.img.push(performance.now() - t);
    t = performance.now();
    const th = scaled(bm, 480);
    prof.thumb.push(performance.now() - t);
    t = performance.now();
    stats(th);
    prof.stats.push(performance.now() - t);
    t = performance.now();
    jpeg(scaled(th, 320), 0.8);
    prof.before.push(performance.now() - t);
    bm.close();
    URL.revokeObjectURL(url);
  }
  R.loadStages = Object.fromEntries(Object.entries(prof).map(([k, v]) => [k, median(v)]));

  const loads = [];
  for (let k = 0; k < 2; k++) {
    LOG.items.length = 0;
    const t0 = performance.now();
    await loadFiles(files);
    loads.push(performance.now() - t0);
  }
  R.load = Math.min(...loads);
  R.items = ST.items.length;

  // Best of three: the render command until its last onAfter, for all items.
  const previews = async (settings) => {
    const runs = [];
    for (let k = 0; k < 3; k++) {
      LOG.after.length = 0;
      const t0 = performance.now();
      WEB.handle('render', { settings: settings(), lut: benchLut() });
      await until(() => LOG.after.reduce((s, m) => s + Object.keys(m).length, 0) === ST.items.length);
      runs.push(performance.now() - t0);
    }
    return Math.min(...runs);
  };
  R.previews = await previews(benchSettings);

  // The same with the page's default effects (grain 30, denoise 40, glow 15), and where one
  // preview's time goes: both passes (waited for), composition, JPEG data URL.
  const page = () => Object.assign(benchSettings(), { fx: { grain: 30, denoise: 40, glow: 15 } });
  R.previewsDefault = await previews(page);
  const ps = { run: [], compose: [], jpeg: [] };
  const px = new Uint8Array(4);
  for (const x of ST.items.slice(0, 30)) {
    let t = performance.now();
    const r = run(x.thumb, x.thumb.width, x.thumb.height, x.st, page(), 320);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    ps.run.push(performance.now() - t);
    t = performance.now();
    const c = sealPad(compose(r.w, r.h), r.w, r.h);
    ps.compose.push(performance.now() - t);
    t = performance.now();
    jpeg(c, 0.82);
    ps.jpeg.push(performance.now() - t);
  }
  R.previewStages = Object.fromEntries(Object.entries(ps).map(([k, v]) => [k, median(v)]));

  // A 24 MP photo from its file to a full-size JPEG: decode, both passes, compose, encode.
  const big = await fileOf('photo24.jpg');
  // Neutral gains: the picture, and with it the JPEG's size, is the same in both web views.
  const st = { expGain: 1, wb: [1, 1, 1], conF: 1 };
  run(scaled(ST.items[0].thumb, 64), 64, 43, st, benchSettings(), 0);
  const full = [];
  for (let k = 0; k < 3; k++) {
    const t0 = performance.now();
    const src = await decodePhoto(big);
    const t1 = performance.now();
    const [w, h] = dimsOf(src);
    const r = run(src, w, h, st, benchSettings(), 0);
    if (src.close) src.close();
    const c = sealPad(compose(r.w, r.h), r.w, r.h);
    const t2 = performance.now();
    const blob = await blobOf(c, 'image/jpeg', 0.9);
    const t3 = performance.now();
    // The picture's mean level on a sparse grid, to see that every run drew the same picture.
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    for (let i = 0; i < d.length; i += 4 * 1009) sum += d[i] + d[i + 1] + d[i + 2];
    full.push({ ms: t3 - t0, decode: t1 - t0, render: t2 - t1, encode: t3 - t2, size: [r.w, r.h], bytes: blob.size, mean: sum / (d.length / (4 * 1009)) / 3 });
  }
  full.sort((a, b) => a.ms - b.ms);
  R.full = full[0];
  R.fullAll = full.map((f) => [Math.round(f.ms), f.bytes, Math.round(f.mean * 10) / 10]);
  return R;
}

engineBench().then(
  (r) => fetch('/results', { method: 'POST', body: JSON.stringify(r) }),
  (e) => fetch('/results', { method: 'POST', body: JSON.stringify({ error: String(e && e.stack || e) }) }),
).finally(() => { document.title = 'done'; });
