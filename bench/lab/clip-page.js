// In-page part of the clip benchmark, run after a copy of the engine's modules whose exports
// are on window: for each clip of the plan (/plan.json) it times a bare decode → encode loop of
// the file, profiles the Lab's steps for one frame at a time and, where the plan says so
// (a web view without the program's window), the Lab's export of the clip (graded with a look
// table), whose files it sends back (/file/NAME). ?loop=N instead exports the first clip N
// times and reports the page's memory where the web view tells it.
/* global ST, gl, glc, outC, initGL, run, compose, setLUT, exportLook, exportVideo, decodingPlan, readSpans, h264Config, fmtById, lensById, CAMERAS, frameReader, colourTable, dropTable, mp4Mux, glFrame, framesTurned */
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
  return { ms: performance.now() - t0, cpu: cpuSince(c0, await cpuNow()), files: tg.zip };
}

// Decode → encode with nothing in between: what the platform's codecs cost for the clip. With
// `keep`, the encoded frames are kept and resolved as an MP4 (the Lab's muxer) in `mp4`, so
// the encoder's output can be compared with its source.
async function bareLoop(file, keep = false, bitrate = 0) {
  const plan = await decodingPlan(file);
  if (!plan) return null;
  const t = plan.movie.video;
  const cfgE = await h264Config(t.width, t.height);
  if (bitrate) cfgE.bitrate = bitrate;
  let frames = 0;
  let encoded = 0;
  let err = null;
  const samples = [];
  let avcC = null;
  const enc = new VideoEncoder({
    output(chunk, meta) {
      encoded++;
      if (!keep) return;
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
      samples.push({ data, ts: chunk.timestamp, key: chunk.type === 'key' });
      if (!avcC && meta && meta.decoderConfig && meta.decoderConfig.description) avcC = new Uint8Array(meta.decoderConfig.description.slice(0));
    },
    error(e) { err = e; },
  });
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
  const cpu = cpuSince(c0, await cpuNow());
  dec.close();
  enc.close();
  if (err) throw err;
  samples.sort((a, b) => a.ts - b.ts);
  const mp4 = keep && avcC ? mp4Mux({ w: t.width, h: t.height, avcC, samples }, null) : null;
  return { ms, cpu, frames, encoded, bitrate: cfgE.bitrate, codec: cfgE.codec, mp4 };
}

// CPU-seconds the web view's processes have used so far (the benchmark reads /proc): `tree`,
// every process of the web view, and `main`, the page process's main thread alone (null where
// the benchmark cannot tell it, e.g. in Chromium).
const cpuNow = async () => {
  const [tree, main] = (await (await fetch('/cpu', { method: 'POST', body: '' })).text()).split(' ');
  return { tree: Number(tree), main: main === undefined || main === 'null' ? null : Number(main) };
};
const cpuSince = (a, b) => ({ tree: b.tree - a.tree, main: a.main === null || b.main === null ? null : b.main - a.main });

// Decoding alone, every frame closed as it comes: what the decode costs the page (its main
// thread: the chunks read from the file and handed to the decoder, the frames taken).
async function decodeOnly(file) {
  const plan = await decodingPlan(file);
  const t = plan.movie.video;
  let frames = 0;
  let err = null;
  const dec = new VideoDecoder({ output(f) { f.close(); frames++; }, error(e) { err = e; } });
  dec.configure(plan.cfg);
  const c0 = await cpuNow();
  const t0 = performance.now();
  let i = 0;
  for await (const data of readSpans(file, t.samples)) {
    const s = t.samples[i++];
    dec.decode(new EncodedVideoChunk({ type: s.key ? 'key' : 'delta', timestamp: Math.round((s.cts * 1e6) / t.timescale), data }));
    while (dec.decodeQueueSize > 6) await new Promise((r) => setTimeout(r, 1));
  }
  await dec.flush();
  const ms = performance.now() - t0;
  const cpu = cpuSince(c0, await cpuNow());
  dec.close();
  if (err) throw err;
  return { ms, cpu, frames };
}

// Where one frame's time goes in the Lab's path (export/video/decoded.js), each step finished
// (gl.finish) before the next is timed, as wall time and CPU-seconds of the web view and of the
// page's main thread: the decoded frame's bytes copied out (copyTo), their upload (planes
// textures and the pass that makes the upright source), the grade and final passes, compose
// onto outC, the hand-over (the VideoFrame the encoder gets). The encoder is measured as it is
// used, as throughput: the n frames made are encoded back to back and flushed once (its main
// thread part: the calls and the output callback's copy), then muxed as the export muxes.
// `calib` is the cost of one measurement itself (two CPU readings), taken off every step.
// `way`: how the graded picture reaches the encoder: 'canvas', composed onto outC and a
// VideoFrame made from that canvas (the way of every picture that compose adds to), or 'gl',
// a VideoFrame made from the WebGL canvas, turned first where the platform turns it
// (frame-out.js; the export's way otherwise).
async function profile(file, plain, way, n = 24) {
  const plan = await decodingPlan(file);
  const t = plan.movie.video;
  const look = { table: colourTable(clipLut(), 33), overlay: false };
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
  const reader = frameReader(t.rotation || 0);
  initGL();
  const turn = await framesTurned();
  const names = ['calib', 'copyTo', 'upload', 'passes', 'compose', 'handOver'];
  const steps = Object.fromEntries(names.map((k) => [k, []]));
  const cpu = Object.fromEntries(names.map((k) => [k, { tree: 0, main: 0 }]));
  const made = [];
  let a;
  let c;
  const begin = async () => {
    gl.finish();
    c = await cpuNow();
    a = performance.now();
  };
  const end = async (k) => {
    gl.finish();
    steps[k].push(performance.now() - a);
    const d = cpuSince(c, await cpuNow());
    cpu[k].tree += d.tree;
    cpu[k].main = d.main === null || cpu[k].main === null ? null : cpu[k].main + d.main;
  };
  let r;
  for (const f of frames.slice(0, n)) {
    await begin();
    await end('calib');
    await begin();
    const pic = await reader.read(f);
    await end('copyTo');
    await begin();
    pic.upload();
    await end('upload');
    // run() uploads its source first: the picture is already in the source texture.
    pic.upload = () => {};
    await begin();
    ST.weave = true;
    r = run(pic, pic.width, pic.height, ITEM_ST, set, 0, look.table, true);
    ST.weave = false;
    await end('passes');
    if (way === 'gl') {
      await begin();
      made.push(glFrame(r.w, r.h, f.timestamp, turn));
      await end('handOver');
      continue;
    }
    await begin();
    compose(r.w, r.h, false);
    await end('compose');
    await begin();
    made.push(new VideoFrame(outC, { timestamp: f.timestamp }));
    await end('handOver');
  }
  for (const f of frames) f.close();
  dec.close();
  dropTable(look.table);
  // The encoder fed as the export feeds it: every frame at once, one flush at the end.
  const W = made[0].codedWidth;
  const H = made[0].codedHeight;
  const cfgE = await h264Config(W, H);
  const samples = [];
  let avcC = null;
  const enc = new VideoEncoder({
    output(chunk, meta) {
      const data = new Uint8Array(chunk.byteLength);
      chunk.copyTo(data);
      samples.push({ data, ts: chunk.timestamp, key: chunk.type === 'key' });
      if (!avcC && meta && meta.decoderConfig && meta.decoderConfig.description) avcC = new Uint8Array(meta.decoderConfig.description.slice(0));
    },
    error() {},
  });
  enc.configure(cfgE);
  const c0 = await cpuNow();
  const t0 = performance.now();
  made.forEach((vf, k) => enc.encode(vf, { keyFrame: k === 0 }));
  await enc.flush();
  const encode = { ms: (performance.now() - t0) / samples.length, cpu: cpuSince(c0, await cpuNow()) };
  made.forEach((vf) => vf.close());
  enc.close();
  const c1 = await cpuNow();
  const t1 = performance.now();
  const mp4 = mp4Mux({ w: W, h: H, avcC, samples }, null);
  await mp4.arrayBuffer();
  const mux = { ms: (performance.now() - t1) / samples.length, cpu: cpuSince(c1, await cpuNow()) };
  const med = (v) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
  const per = (x, k) => (x === null ? null : x / k);
  const out = Object.fromEntries(names.filter((k) => steps[k].length).map((k) => [k, { ms: med(steps[k]), cpu: cpu[k].tree / n, main: per(cpu[k].main, n) }]));
  for (const k of names.slice(1).filter((key) => out[key])) {
    out[k].cpu = Math.max(0, out[k].cpu - out.calib.cpu);
    if (out[k].main !== null) out[k].main = Math.max(0, out[k].main - out.calib.main);
  }
  out.encode = samples.length ? { ms: encode.ms, cpu: encode.cpu.tree / samples.length, main: per(encode.cpu.main, samples.length) } : null;
  out.mux = samples.length ? { ms: mux.ms, cpu: mux.cpu.tree / samples.length, main: per(mux.cpu.main, samples.length) } : null;
  out.size = `${W}x${H}`;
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
    if (c.encodeOut) {
      say(`${c.name}: decode alone, then decode → encode`);
      out.decode = await decodeOnly(file).catch((err) => ({ error: String(err) }));
      const b = await bareLoop(file, true, c.bitrate || 0).catch((err) => ({ error: String(err) }));
      if (b.mp4) await send(c.name.replace(/\.mp4$/, '.enc.mp4'), b.mp4);
      delete b.mp4;
      out.bare = b;
    }
    if (c.bare) {
      say(`${c.name}: bare loop`);
      out.bare = await bareLoop(file).catch((err) => ({ error: String(err) }));
      out.decode = await decodeOnly(file).catch((err) => ({ error: String(err) }));
    }
    if (c.profile) {
      say(`${c.name}: profile`);
      out.profiles = [];
      for (const plain of [false, true]) {
        for (const way of ['canvas', 'gl']) {
          const p = await profile(file, plain, way).catch((err) => ({ error: String(err && err.stack || err) }));
          out.profiles.push({ plain, way, ...p });
        }
      }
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
