// In-page part of the engine benchmark: runs after the engine's own modules and reports to
// /results. The same script runs in both web views on the same photo files. It asks the
// benchmark to write files (/write) and to run ffmpeg on the same photo (/ffmpeg) between its
// own steps, so the two alternate in one run.
// It serves both the current engine and older checkouts (ZL_BENCH_ROOT): where their names
// differ, it takes whichever the page has.
/* global loadFiles, ST, WEB, gl, P, run, compose, sealPad, decodePhoto, dimsOf, scaled, stats, jpeg, jpegUrl, fmtById, lensById, CAMERAS, outC, exportShot, exportLook, setLUT, beginExportLook, endExportLook */
const LOG = { mat: 'photo', items: [], after: [], big: [] };
// Previews may come as object URLs, which the receiver owns and releases.
const release = (u) => { if (typeof u === 'string' && u.startsWith('blob:')) URL.revokeObjectURL(u); };
const ZL = {
  material: () => LOG.mat,
  onItems: (l) => LOG.items.push(l),
  onAfter: (m) => { LOG.after.push(Object.keys(m).length); Object.values(m).forEach(release); },
  onBig: (id, a, b) => { LOG.big.push([id, performance.now()]); release(a); release(b); },
  onOverlay() {}, onError() {}, dragging() {},
};
function toast() {}
const until = async (fn) => { while (!fn()) await new Promise((r) => setTimeout(r, 2)); };
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
// ?reps=N: repetitions of each timed row (5 by default).
const REPS = Number(new URLSearchParams(location.search).get('reps')) || 5;

// fx: the effects; the page's defaults are grain 30, denoise 40 and glow 15.
const FX_DEFAULT = { grain: 30, denoise: 40, glow: 15 };
const FX_OFF = { grain: 0, denoise: 0, glow: 0 };
function benchSettings(fx) {
  return {
    mode: 'auto', material: 'photo', auto: { exposure: true, contrast: true, wb: true }, man: null,
    fx: { ...fx },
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
const post = async (path, body) => {
  const r = await fetch(path, { method: 'POST', body });
  if (!r.ok) throw new Error(`${path}: ${await r.text()}`);
  return r.text();
};
// A 1-pixel read waits until the GPU has finished everything before it.
const px = new Uint8Array(4);
const finish = () => gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);

// The export's table and overlay flag: its own table where the engine has them, else the
// shared table of older checkouts.
function exportLookOf(L) {
  if (typeof beginExportLook === 'function') return beginExportLook(L, 33, false);
  setLUT(L, 33);
  return exportLook();
}
function endLook() {
  if (typeof endExportLook === 'function') endExportLook();
}

// CPU-seconds the web view's processes have used so far (the benchmark reads /proc).
const cpuNow = async () => Number(await post('/cpu'));

// One photo as the export writes it: the file read from disk and decoded, both passes and the
// composition, the JPEG (quality .9) encoded and written to disk by the benchmark.
async function exportPhoto(fx, photo, name) {
  const set = benchSettings(fx);
  // Neutral gains: the picture, and with it the JPEG's size, is the same in both web views.
  const st = { expGain: 1, wb: [1, 1, 1], conF: 1 };
  const look = exportLookOf(benchLut());
  try {
    const c0 = await cpuNow();
    const t0 = performance.now();
    const src = await decodePhoto(await fileOf(photo));
    const t1 = performance.now();
    const [w, h] = dimsOf(src);
    const r = exportShot(look, src, w, h, st, set, 0, false);
    if (src.close) src.close();
    const t2 = performance.now();
    const blob = await blobOf(outC, 'image/jpeg', 0.9);
    const t3 = performance.now();
    await post('/write?name=' + name, blob);
    const t4 = performance.now();
    const cpu = (await cpuNow()) - c0;
    return { ms: t4 - t0, cpu, decode: t1 - t0, render: t2 - t1, encode: t3 - t2, write: t4 - t3, size: [r.w, r.h], bytes: blob.size };
  } finally {
    endLook();
  }
}

// begin() and end(name) around a step record its wall time and CPU-seconds in steps[name],
// the GPU's work waited for on both sides.
function stepTimer(steps) {
  let t;
  let c;
  return {
    async begin() {
      finish();
      c = await cpuNow();
      t = performance.now();
    },
    async end(k) {
      finish();
      const ms = performance.now() - t;
      steps[k] = { ms, cpu: (await cpuNow()) - c };
    },
  };
}

// Where one export's time goes with the given effects, each step finished before the next
// (a 1-pixel read waits for the GPU) and measured in wall time and CPU-seconds of the web
// view's processes: the source's upload alone (into a texture of its own), the run (upload and
// the passes; the passes alone are the difference), the composition onto outC and the JPEG.
async function exportStages(src, fx, scratch) {
  const set = benchSettings(fx);
  const st = { expGain: 1, wb: [1, 1, 1], conF: 1 };
  const look = exportLookOf(benchLut());
  const steps = {};
  const { begin, end } = stepTimer(steps);
  try {
    const [w, h] = dimsOf(src);
    await begin();
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, scratch);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, src);
    finish();
    await end('upload');
    await begin();
    const r = run(src, w, h, st, set, 0, look.table);
    finish();
    await end('run');
    await begin();
    compose(r.w, r.h, false);
    outC.getContext('2d').getImageData(0, 0, 1, 1);
    await end('compose');
    await begin();
    await blobOf(outC, 'image/jpeg', 0.9);
    await end('encode');
    steps.passes = { ms: steps.run.ms - steps.upload.ms, cpu: steps.run.cpu - steps.upload.cpu };
    await passesAlone(steps, w, h, r);
    return steps;
  } finally {
    endLook();
  }
}

// Each pass of the run just made drawn again alone, with the uniforms and textures the run
// left: the grade pass into the graded texture (source size), its mip chain (the blurs' source)
// and the final pass into glc (output size). A run that merged both passes into one has
// `single` only.
async function passesAlone(steps, w, h, r) {
  const { begin, end } = stepTimer(steps);
  const draw = (p) => {
    gl.useProgram(p.pr);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  };
  if (P.ran.grade === P.ran.fin) {
    await begin();
    draw(P.ran.fin);
    await end('single');
    return;
  }
  await begin();
  gl.bindFramebuffer(gl.FRAMEBUFFER, P.fb);
  gl.viewport(0, 0, w, h);
  gl.activeTexture(gl.TEXTURE1);
  gl.bindTexture(gl.TEXTURE_2D, null);
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, P.src);
  draw(P.ran.grade);
  await end('grade');
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.activeTexture(gl.TEXTURE1);
  gl.bindTexture(gl.TEXTURE_2D, P.grd);
  if (gl.getTexParameter(gl.TEXTURE_2D, gl.TEXTURE_MAX_LEVEL) > 0) {
    await begin();
    gl.generateMipmap(gl.TEXTURE_2D);
    await end('mips');
  }
  await begin();
  gl.viewport(0, 0, r.w, r.h);
  draw(P.ran.fin);
  await end('final');
}

async function engineBench() {
  const R = { ua: navigator.userAgent };
  // ?only=export: the 24 MP export rows alone.
  if (!['export', 'stages'].includes(new URLSearchParams(location.search).get('only'))) await loadsAndPreviews(R);
  await exportRows(R);
  return R;
}

async function loadsAndPreviews(R) {
  const names = await (await fetch('/photos/list.json')).json();
  const files = [];
  for (const n of names) files.push(await fileOf(n));

  // Where a load spends its time, one stage at a time on the first files.
  const prof = { bitmap: [], thumb: [], stats: [], before: [] };
  for (const f of files.slice(0, 6)) {
    let t = performance.now();
    const bm = await createImageBitmap(f, { imageOrientation: 'from-image' });
    prof.bitmap.push(performance.now() - t);
    t = performance.now();
    const th = scaled(bm, 480);
    prof.thumb.push(performance.now() - t);
    t = performance.now();
    stats(th);
    prof.stats.push(performance.now() - t);
    t = performance.now();
    // The before picture: an object URL of a JPEG, or a data URL in older checkouts.
    if (typeof jpegUrl === 'function') URL.revokeObjectURL(await jpegUrl(scaled(th, 320), 0.8));
    else jpeg(scaled(th, 320), 0.8);
    prof.before.push(performance.now() - t);
    bm.close();
  }
  R.loadStages = Object.fromEntries(Object.entries(prof).map(([k, v]) => [k, median(v)]));

  // The render command until its last onAfter, for all items.
  const lut = benchLut();
  const pause = () => new Promise((r) => setTimeout(r, 2500));
  const previews = async (fx) => {
    LOG.after.length = 0;
    const t0 = performance.now();
    WEB.handle('render', { settings: benchSettings(fx), lut });
    await until(() => LOG.after.reduce((s, k) => s + k, 0) === ST.items.length);
    return performance.now() - t0;
  };

  // What a drop of the photos costs the engine alone: the load, then every preview.
  R.loads = [];
  R.drop = [];
  for (let k = 0; k < 3; k++) {
    LOG.items.length = 0;
    const t0 = performance.now();
    await loadFiles(files);
    R.loads.push(performance.now() - t0);
    await previews(FX_DEFAULT);
    R.drop.push(performance.now() - t0);
    await pause();
  }
  R.items = ST.items.length;

  R.previewsOff = [];
  R.previewsDefault = [];
  // Each after a pause, as the full page's regrades have.
  for (let k = 0; k < REPS; k++) {
    await pause();
    R.previewsOff.push(await previews(FX_OFF));
    await pause();
    R.previewsDefault.push(await previews(FX_DEFAULT));
  }
}

async function exportRows(R) {
  // One photo of 24 MP from its file to the JPEG written, with the default effects and with
  // effects off, each followed by ffmpeg on the same file; for each photo of big.json (a real
  // photo first, then a noisy one).
  const big = await (await fetch('/photos/big.json')).json();
  R.full = {};
  // ?only=stages: the steps of one export alone.
  const stagesOnly = new URLSearchParams(location.search).get('only') === 'stages';
  if (!stagesOnly) await exportPhoto(FX_OFF, big[0], 'warm.jpg');
  for (const photo of stagesOnly ? [] : big) {
    const F = (R.full[photo] = { default: [], off: [], ffmpeg: [] });
    const ff = async () => JSON.parse(await post('/ffmpeg?name=' + photo));
    for (let k = 0; k < REPS; k++) {
      F.default.push(await exportPhoto(FX_DEFAULT, photo, 'default.jpg'));
      F.ffmpeg.push(await ff());
      F.off.push(await exportPhoto(FX_OFF, photo, 'off.jpg'));
      F.ffmpeg.push(await ff());
    }
  }

  // Where one export's time goes: each step, and the passes with each effect alone.
  const src = await decodePhoto(await fileOf(big[0]));
  const scratch = gl.createTexture();
  R.stages = {};
  for (const [k, fx] of Object.entries({ default: FX_DEFAULT, off: FX_OFF, denoise: { grain: 0, denoise: 40, glow: 0 }, glow: { grain: 0, denoise: 0, glow: 15 }, grain: { grain: 30, denoise: 0, glow: 0 } })) {
    const runs = [];
    for (let i = 0; i < 3; i++) runs.push(await exportStages(src, fx, scratch));
    // The run whose passes took the median CPU.
    runs.sort((a, b) => a.passes.cpu - b.passes.cpu);
    R.stages[k] = runs[1];
  }
  gl.deleteTexture(scratch);
  if (src.close) src.close();
}

engineBench().then(
  (r) => fetch('/results', { method: 'POST', body: JSON.stringify(r) }),
  (e) => fetch('/results', { method: 'POST', body: JSON.stringify({ error: String(e && e.stack || e) }) }),
).finally(() => { document.title = 'done'; });
