// Start-up to the first paint of the Lab page, against a bare WebKitGTK window that shows
// the same page from a file, in the same run; plus the size of the executable.
// Usage: node bench/shell/startup.mjs [runs]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BUILD, startXvfb, freshHome, startApp, findWindow, closeWindow, grab, sleep } from '../../shell/tests/e2e/x11.mjs';

const runs = Number(process.argv[2] || 5);
const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const PROGRAM = path.join(BUILD, 'zandor-lab');
const REFERENCE = path.join(BUILD, 'bench/shell/zl_minimal_webview');
const PAGE = 'file://' + path.join(ROOT, 'dist/zandor-lab/index.html');

// The Lab's title bar shows "Zandor" in its light purple: painted once those pixels are there.
// A blank web view (white, or the window colour) has none.
function painted(img) {
  let purple = 0;
  for (let y = 0; y < Math.min(130, img.height); y += 1)
    for (let x = 0; x < Math.min(700, img.width); x += 1) {
      const [r, g, b] = img.at(x, y);
      if (b > 180 && r > 140 && g < r - 25 && g < b - 40) purple++;
    }
  return purple > 30;
}

async function timeToPaint(binary, args, title, display) {
  const { env } = freshHome();
  const t0 = performance.now();
  const app = startApp(binary, display, env, args);
  const id = await findWindow(display, title, 30000);
  for (;;) {
    if (painted(await grab(display, id))) break;
    if (performance.now() - t0 > 30000) throw new Error(`${title}: no paint within 30 s`);
    await sleep(10);
  }
  const ms = performance.now() - t0;
  await closeWindow(display, id);
  await app.exited;
  return ms;
}

const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

const x = await startXvfb();
try {
  const lab = [];
  const ref = [];
  await timeToPaint(PROGRAM, [], 'Zandor Lab', x.display);  // warm the disk cache
  for (let i = 0; i < runs; i++) {
    lab.push(await timeToPaint(PROGRAM, [], 'Zandor Lab', x.display));
    ref.push(await timeToPaint(REFERENCE, [PAGE], 'Reference', x.display));
  }
  const size = fs.statSync(PROGRAM).size;
  console.log(`start-up to first paint, median of ${runs}: program ${median(lab).toFixed(0)} ms, bare WebKitGTK from a file ${median(ref).toFixed(0)} ms, ratio ${(median(lab) / median(ref)).toFixed(2)}`);
  console.log(`  program runs: ${lab.map((v) => v.toFixed(0)).join(', ')} ms`);
  console.log(`  reference runs: ${ref.map((v) => v.toFixed(0)).join(', ')} ms`);
  console.log(`executable size: ${size} bytes (${(size / 1048576).toFixed(2)} MiB)`);
} finally {
  x.stop();
}
