// In-page part of the clip benchmark, run after a copy of the engine's modules whose exports
// are on window: for each clip of the plan (/plan.json) it times a bare decode → encode loop of
// the file, profiles the Lab's steps for one frame at a time and, where the plan says so
// (a web view without the program's window), the Lab's export of the clip (graded with a look
// table), whose files it sends back (/file/NAME). ?loop=N instead exports the first clip N
// times and reports the page's memory where the web view tells it.
/* global ST, GLX, gl, glc, outC, run, compose, setLUT, exportLook, exportVideo, decodingPlan, readMovie, readSpans, h264Config, fmtById, lensById, CAMERAS */
const ZL = { material: () => 'video', onItems() {}, onAfter() {}, onBig() {}, onOverlay() {}, onError() {}, dragging() {}, onProgress() {}, onDone() {} };
function toast(m) { console.log('toast', m); }
const say = (m) => fetch('/log', { method: 'POST', body: String(m) }).catch(() => {});

// The Lab's default effects (grain 30, denoise 40, glow 15), or none at all.
function clipSettings(plain = false) {
  return {
    mode: 'auto', material: 'video', auto: { exposure: true, contrast: true, wb: true }, man: null,
    fx: plain ? { grain: 0, denoise: 0, glow: 0 } : { grain: 30, denoise: 40, glow: 15 },
    cam: { format: 'none', lens: 'none', fmt: fmtById('none'), lensP: lensById('none'), camP: CAMERAS[0] },
    film: null, overlay: false, lutSize: 33,
  };
}
function clipLut(N = 33) {
  const L = new Float32Array(N * N * N * 4);
  for (let b = 0; b < N; b++) for (let g = 0; g < N; g++) for (let r = 0; r < N; r++) {
    const k = (v) => Math.min(1, Math.max(0, v * 1.05 - 0.02));
    L.set([k(r / (N - 1)), k(g / (N - 1)), k(b / (N - 1)), 1], ((b * N + g) * N + r) * 4);
  }
  return L;
}
const ITEM_ST = { expGain: 1.1, wb: [1.02, 1, 0.98], conF: 1.05 };

async function fileOf(name) {
  return new File([await (await fetch('/clips/' + name)).blob()], name, { type: 'video/mp4' });
}

// The Lab's export of one clip into an in-memory target.
async function labExport(file, ex, plain = false) {
  setLUT(clipLut(), 33);
  const look = exportLook();
  const tg = { zip: [], used: new Set(), written: [] };
  const x = { id: 'f0', name: file.name, file, kind: 'video', st: ITEM_ST };
  const c0 = await cpuNow();
  const t0 = performance.now();
  await exportVideo(x, clipSettings(plain), ex, tg, () => {}, look);
  return { ms: performance.now() - t0, cpu: (await cpuNow()) - c0, files: tg.zip };
}

// Decode → encode with nothing in between: what the platform's codecs cost for the clip.
async function bareLoop(file) {
  const plan = await decodingPlan(file);
  if (!plan) return null;
  const t = plan.movie.video;
  const cfgE = await h264Config(t.width, t.height);
  let frames = 0;
  let encoded = 0;
  let err = null;
  const enc = new VideoEncoder({ output() { encoded++; }, error(e) { err = e; } });
  enc.configure(cfgE);
  const dec = new VideoDecoder({
    output(f) {
      enc.encode(f, { keyFrame: frames % 60 === 0 });
      f.close();
      frames++;
    },
    error(e) { err = e; },
  });
  dec.configure(plan.cfg);
  const c0 = await cpuNow();
  const t0 = performance.now();
  let i = 0;
  for await (const data of readSpans(file, t.samples)) {
    const s = t.samples[i++];
    dec.decode(new EncodedVideoChunk({ type: s.key ? 'key' : 'delta', timestamp: Math.round((s.cts * 1e6) / t.timescale), data }));
    while (dec.decodeQueueSize > 6 || enc.encodeQueueSize > 6) await new Promise((r) => setTimeout(r, 1));
  }
  await dec.flush();
  await enc.flush();
  const ms = performance.now() - t0;
  const cpu = (await cpuNow()) - c0;
  dec.close();
  enc.close();
  if (err) throw err;
  return { ms, cpu, frames, encoded };
}

// CPU-seconds the web view's processes have used so far (the benchmark reads /proc).
const cpuNow = async () => Number(await (await fetch('/cpu', { method: 'POST', body: '' })).text());

// Where one frame's time goes in the Lab's path, each step finished (gl.finish) before the
// next is timed, in wall time and CPU-seconds of the web view: upload of the decoded frame, the
// two passes, compose onto the 2D canvas, the frame made from that canvas (read-back), and one
// upload of the look table (paid again for every frame while a preview uses another table).
// The encoder is measured as it is used, as throughput: the n frames made are encoded back to
// back and flushed once, and its time and CPU are divided by n.
async function profile(file, plain, n = 20) {
  const plan = await decodingPlan(file);
  const t = plan.movie.video;
  setLUT(clipLut(), 33);
  const set = clipSettings(plain);
  const frames = [];
  const dec = new VideoDecoder({ output(f) { frames.push(f); }, error() {} });
  dec.configure(plan.cfg);
  let i = 0;
  for await (const data of readSpans(file, t.samples)) {
    const s = t.samples[i++];
    dec.decode(new EncodedVideoChunk({ type: s.key ? 'key' : 'delta', timestamp: Math.round((s.cts * 1e6) / t.timescale), data }));
    if (i >= n + 4) break;
  }
  await dec.flush();
  const W = frames[0].displayWidth;
  const H = frames[0].displayHeight;
  const steps = { upload: [], passes: [], compose: [], readBack: [], table: [] };
  const cpu = { upload: 0, passes: 0, compose: 0, readBack: 0, table: 0 };
  const tex = gl.createTexture();
  const lut = clipLut();
  const made = [];
  let a;
  let c;
  const begin = async () => {
    gl.finish();
    c = await cpuNow();
    a = performance.now();
  };
  const end = async (k) => {
    steps[k].push(performance.now() - a);
    cpu[k] += (await cpuNow()) - c;
  };
  for (const f of frames.slice(0, n)) {
    await begin();
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, f);
    gl.finish();
    await end('upload');
    await begin();
    ST.weave = true;
    const r = run(f, W, H, ITEM_ST, set, 0);
    ST.weave = false;
    gl.finish();
    await end('passes');
    // run() uploads the frame again: its passes are what it costs beyond the upload.
    steps.passes[steps.passes.length - 1] -= steps.upload[steps.upload.length - 1];
    await begin();
    compose(r.w, r.h);
    outC.getContext('2d').getImageData(0, 0, 1, 1);
    await end('compose');
    await begin();
    const vf = new VideoFrame(outC, { timestamp: f.timestamp });
    const px = new Uint8Array(vf.allocationSize({ format: 'RGBA' }));
    await vf.copyTo(px, { format: 'RGBA' }).catch(() => vf.copyTo(new Uint8Array(vf.allocationSize())));
    made.push(vf);
    await end('readBack');
    await begin();
    setLUT(lut, 33);
    gl.finish();
    await end('table');
  }
  cpu.passes -= cpu.upload;
  for (const f of frames) f.close();
  gl.deleteTexture(tex);
  dec.close();
  // The encoder fed as the export feeds it: every frame at once, one flush at the end.
  const cfgE = await h264Config(W, H);
  let got = 0;
  const enc = new VideoEncoder({ output() { got++; }, error() {} });
  enc.configure(cfgE);
  const c0 = await cpuNow();
  const t0 = performance.now();
  made.forEach((vf, k) => enc.encode(vf, { keyFrame: k === 0 }));
  await enc.flush();
  const encodeMs = performance.now() - t0;
  const encodeCpu = (await cpuNow()) - c0;
  made.forEach((vf) => vf.close());
  enc.close();
  const med = (v) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
  const out = Object.fromEntries(Object.entries(steps).map(([k, v]) => [k, { ms: med(v), cpu: cpu[k] / v.length }]));
  out.encode = got ? { ms: encodeMs / got, cpu: encodeCpu / got } : null;
  return out;
}

async function send(name, blob) {
  await fetch('/file/' + encodeURIComponent(name), { method: 'POST', body: blob });
}

async function clipBench() {
  const plan = await (await fetch('/plan.json')).json();
  document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E"');
  const R = { ua: navigator.userAgent, clips: [] };
  const loop = Number(new URLSearchParams(location.search).get('loop') || 0);
  if (loop) {
    const file = await fileOf(plan[0].name);
    R.loop = [];
    for (let k = 0; k < loop; k++) {
      const e = await labExport(file, plan[0].ex).catch((err) => ({ error: String(err && err.message || err) }));
      R.loop.push({ ms: e.ms, error: e.error, bytes: e.files ? e.files.reduce((a, f) => a + f.blob.size, 0) : 0 });
      await fetch('/mark/' + k, { method: 'POST', body: '' });
      say(`loop ${k + 1}/${loop}: ${e.error || Math.round(e.ms) + ' ms'}`);
    }
    return R;
  }
  for (const c of plan) {
    const file = await fileOf(c.name);
    const out = { name: c.name, way: (await decodingPlan(file)) ? 'decoded' : 'played' };
    if (c.inPage) {
      say(`${c.name}: export`);
      try {
        const e = await labExport(file, c.ex);
        out.ms = e.ms;
        out.cpu = e.cpu;
        for (const f of e.files) await send(f.name, f.blob);
        out.files = e.files.map((f) => f.name);
      } catch (err) {
        out.error = String(err && err.stack || err);
      }
    }
    if (c.bare) {
      say(`${c.name}: bare loop`);
      out.bare = await bareLoop(file).catch((err) => ({ error: String(err) }));
    }
    if (c.profile) {
      say(`${c.name}: profile`);
      out.profile = await profile(file, false).catch((err) => ({ error: String(err && err.stack || err) }));
      out.profilePlain = await profile(file, true).catch((err) => ({ error: String(err && err.stack || err) }));
    }
    R.clips.push(out);
  }
  return R;
}

window.addEventListener('load', () => {
  clipBench().then(
    (r) => fetch('/results', { method: 'POST', body: JSON.stringify(r) }),
    (e) => fetch('/results', { method: 'POST', body: JSON.stringify({ error: String(e && e.stack || e) }) }),
  ).finally(() => { document.title = 'done'; });
});
