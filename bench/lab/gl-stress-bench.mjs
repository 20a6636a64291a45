// A page-process loss sought in minutes instead of hours: a page that does per frame what a clip
// export does with WebGL (three plane textures uploaded from bytes, a pass into a texture, the
// WebGL canvas drawn into a 2D canvas) while the page animates and changes text, so that the
// compositor works on its own thread meanwhile; in the program's WebKitGTK
// (build/bench/shell/zl_bench_webview, pages painted on the CPU as in the program), under its
// own Xvfb, for --rounds=N rounds of --seconds=S each. Prints each round's frames or the loss,
// and the losses in all. With --cores=DIR (and `ulimit -c unlimited`) the web process runs
// outside the sandbox in DIR and a crash leaves its core file there (kept as core-<time>).
//   node bench/lab/gl-stress-bench.mjs [--rounds=15] [--seconds=120] [--cores=DIR]
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { BUILD, startXvfb, freshHome, sleep } from '../../shell/tests/e2e/x11.mjs';

const arg = (name, def) => {
  const a = process.argv.find((v) => v.startsWith(`--${name}=`));
  return a ? a.slice(name.length + 3) : def;
};
const ROUNDS = Number(arg('rounds', 15));
const SECONDS = Number(arg('seconds', 120));
const CORES_DIR = arg('cores', null) && path.resolve(arg('cores'));
const RUNNER = path.join(BUILD, 'bench/shell/zl_bench_webview');

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>race</title>
<style>
#spin{width:300px;height:300px;background:linear-gradient(45deg,#c33,#33c);animation:s 1s linear infinite;will-change:transform}
@keyframes s{to{transform:rotate(360deg)}}
#t{font:40px sans-serif}
</style></head><body><div id="spin"></div><div id="t">0</div><canvas id="vis" width="320" height="180"></canvas><script>
const q = new URLSearchParams(location.search);
const W = 640, H = 360;
const glc = document.createElement('canvas');
glc.width = W; glc.height = H;
const gl = glc.getContext('webgl2', { preserveDrawingBuffer: true, premultipliedAlpha: false, antialias: false });
const vs = \`#version 300 es
void main(){ vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2. - 1.; gl_Position = vec4(p, 0, 1); }\`;
const fs = \`#version 300 es
precision highp float; uniform sampler2D py; uniform sampler2D pu; uniform sampler2D pv; out vec4 o;
void main(){ ivec2 q = ivec2(gl_FragCoord.xy); vec2 c = gl_FragCoord.xy / vec2(\${W}., \${H}.);
  o = vec4(texelFetch(py, q, 0).r, texture(pu, c).r, texture(pv, c).r, 1.); }\`;
function sh(t, s) { const x = gl.createShader(t); gl.shaderSource(x, s); gl.compileShader(x); return x; }
const pr = gl.createProgram(); gl.attachShader(pr, sh(gl.VERTEX_SHADER, vs)); gl.attachShader(pr, sh(gl.FRAGMENT_SHADER, fs)); gl.linkProgram(pr); gl.useProgram(pr);
const tex = [0, 1, 2].map((u) => { const t = gl.createTexture(); gl.activeTexture(gl.TEXTURE0 + u); gl.bindTexture(gl.TEXTURE_2D, t);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR); gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE); gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE); return t; });
['py', 'pu', 'pv'].forEach((n, i) => gl.uniform1i(gl.getUniformLocation(pr, n), i));
const src = gl.createTexture(); gl.activeTexture(gl.TEXTURE3); gl.bindTexture(gl.TEXTURE_2D, src); gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, W, H, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
const fb = gl.createFramebuffer();
const bytes = new Uint8Array(W * H * 3 / 2);
const out = document.createElement('canvas'); out.width = W; out.height = H; const o2 = out.getContext('2d');
const vis = document.getElementById('vis').getContext('2d');
const t = document.getElementById('t');
gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
let n = 0;
const until = performance.now() + Number(q.get('s') || 60) * 1000;
function frame() {
  bytes.fill(n & 255, 0, 4096);
  gl.activeTexture(gl.TEXTURE0); gl.bindTexture(gl.TEXTURE_2D, tex[0]); gl.texImage2D(gl.TEXTURE_2D, 0, gl.R8, W, H, 0, gl.RED, gl.UNSIGNED_BYTE, bytes.subarray(0, W * H));
  gl.activeTexture(gl.TEXTURE1); gl.bindTexture(gl.TEXTURE_2D, tex[1]); gl.texImage2D(gl.TEXTURE_2D, 0, gl.R8, W / 2, H / 2, 0, gl.RED, gl.UNSIGNED_BYTE, bytes.subarray(W * H, W * H + W * H / 4));
  gl.activeTexture(gl.TEXTURE2); gl.bindTexture(gl.TEXTURE_2D, tex[2]); gl.texImage2D(gl.TEXTURE_2D, 0, gl.R8, W / 2, H / 2, 0, gl.RED, gl.UNSIGNED_BYTE, bytes.subarray(W * H + W * H / 4));
  gl.bindFramebuffer(gl.FRAMEBUFFER, fb); gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, src, 0);
  gl.viewport(0, 0, W, H); gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null); gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  o2.drawImage(glc, 0, 0);
  if (n % 4 === 0) { vis.drawImage(out, 0, 0, 320, 180); t.textContent = String(n); }
  n++;
}
async function run() {
  while (performance.now() < until) {
    for (let k = 0; k < 4; k++) frame();
    await new Promise((r) => setTimeout(r, 0));
  }
  await fetch('/results', { method: 'POST', body: JSON.stringify({ frames: n }) });
  document.title = 'done';
}
run();
</script></body></html>
`;

let onResult = null;
const server = http.createServer((req, res) => {
  if (req.method === 'POST') {
    let b = '';
    req.on('data', (d) => (b += d));
    req.on('end', () => {
      res.end('ok');
      if (onResult) onResult(JSON.parse(b));
    });
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(PAGE);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
if (CORES_DIR) {
  fs.mkdirSync(CORES_DIR, { recursive: true });
  process.chdir(CORES_DIR);
}
let losses = 0;
let frames = 0;
for (let i = 1; i <= ROUNDS; i++) {
  const x = await startXvfb();
  const { home, env } = freshHome();
  const proc = spawn(RUNNER, [`http://127.0.0.1:${server.address().port}/?s=${SECONDS}`], {
    env: {
      ...process.env, ...env, DISPLAY: x.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1', WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
      ...(CORES_DIR ? { WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1' } : {}),
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  proc.stderr.on('data', (d) => (err += d));
  const t0 = Date.now();
  const r = await Promise.race([
    new Promise((resolve) => (onResult = resolve)),
    new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ lost: err.trim().split('\n').pop() || `ended (${signal || code})` }))),
    (async () => {
      while (!/web process ended/.test(err)) await sleep(250);
      return { lost: err.trim().split('\n').pop() };
    })(),
    sleep((SECONDS + 120) * 1000).then(() => ({ lost: 'no answer' })),
  ]);
  proc.kill('SIGTERM');
  await new Promise((res) => (proc.exitCode !== null ? res() : proc.on('exit', res)));
  x.stop();
  fs.rmSync(home, { recursive: true, force: true });
  if (r.lost) losses++;
  else frames += r.frames;
  let kept = '';
  if (CORES_DIR && fs.existsSync('core')) {
    kept = `core-${Date.now()}`;
    fs.renameSync('core', kept);
  }
  console.log(`round ${i}: ${r.lost ? `LOST after ${((Date.now() - t0) / 1000).toFixed(0)} s: ${r.lost}` : `${r.frames} frames`}${kept ? `; core file ${path.join(CORES_DIR, kept)}` : ''}`);
}
console.log(`page-process losses ${losses} in ${ROUNDS} rounds of ${SECONDS} s; ${frames} frames in the rounds without a loss`);
server.close();
process.exit(0);
