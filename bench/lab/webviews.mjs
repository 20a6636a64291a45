// Runs one benchmark page in both web views and collects what it reports: headless Chromium
// (through playwright-core, WebGL2 on SwiftShader) and the program's WebKitGTK (a window with
// the program's web-view settings under its own Xvfb, WebGL2 on Mesa llvmpipe).
// A page reports by POSTing JSON to /results and then setting its title to "done".
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { launch, DIST, ROOT } from '../../lab/test/browser/harness.js';
import { startXvfb, freshHome } from '../../shell/tests/e2e/x11.mjs';
import { childrenCpu } from './proc-figures.mjs';

const BUILD = process.env.ZL_BUILD_DIR || path.join(ROOT, 'build');
const RUNNER = path.join(BUILD, 'bench/shell/zl_bench_webview');
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.jpg': 'image/jpeg', '.json': 'application/json', '.cube': 'text/plain' };

// Serves `dir` first, then `dist` (so a page can be the Lab itself with its fonts and assets).
// `routes` maps further POST paths to async functions (body Buffer, URL) → reply text, for
// pages that ask the benchmark to do something between their steps. POST /cpu answers with the
// CPU-seconds the web view's processes have used so far (every process this benchmark started
// but the X server), so a page can tell what a step of its own cost, threads and helper
// processes included.
export function serveBench(dir, dist = DIST, routes = {}) {
  routes = { '/cpu': async () => childrenCpu(), ...routes };
  let waiter = null;
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'POST' && Object.hasOwn(routes, url.pathname)) {
      const parts = [];
      req.on('data', (d) => parts.push(d));
      req.on('end', async () => {
        try {
          res.writeHead(200).end(String(await routes[url.pathname](Buffer.concat(parts), url)));
        } catch (e) {
          res.writeHead(500).end(String(e && e.message));
        }
      });
      return;
    }
    if (req.method === 'POST' && url.pathname === '/results') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        res.writeHead(200).end('ok');
        if (waiter) waiter(JSON.parse(body));
      });
      return;
    }
    const rel = decodeURIComponent(url.pathname);
    for (const root of [dir, dist]) {
      const file = path.join(root, path.normalize(rel));
      if (!file.startsWith(root + path.sep)) continue;
      try {
        const body = await fsp.readFile(file);
        res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
        res.end(body);
        return;
      } catch (e) {
        /* next root */
      }
    }
    res.writeHead(404).end();
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        results: (ms) => new Promise((ok, fail) => {
          const t = setTimeout(() => fail(new Error(`no results within ${ms} ms`)), ms);
          waiter = (v) => {
            clearTimeout(t);
            waiter = null;
            ok(v);
          };
        }),
        close: () => new Promise((r) => { server.closeAllConnections(); server.close(() => r()); }),
      });
    });
  });
}

export async function inChromium(srv, pagePath, ms) {
  const browser = await launch();
  try {
    const page = browser.context.pages()[0] || (await browser.context.newPage());
    page.on('pageerror', (e) => console.error('chromium page error:', e.message));
    const got = srv.results(ms);
    await page.goto(srv.origin + pagePath);
    return await got;
  } finally {
    await browser.close();
  }
}

export async function inWebKit(srv, pagePath, ms) {
  if (!fs.existsSync(RUNNER)) throw new Error(`${RUNNER} is missing: build the project first`);
  const x = await startXvfb();
  const { home, env } = freshHome();
  const proc = spawn(RUNNER, [srv.origin + pagePath], {
    env: { ...process.env, ...env, DISPLAY: x.display, GDK_BACKEND: 'x11', NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((r) => proc.on('exit', r));
  try {
    return await Promise.race([srv.results(ms), exited.then(() => { throw new Error(`web view ended early: ${stderr.slice(-2000)}`); })]);
  } finally {
    if (proc.exitCode === null) proc.kill();
    await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
    x.stop();
    // The web view's helper processes may still write their caches for a moment.
    try {
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch (e) {
      console.warn(`left ${home}: ${e.message}`);
    }
  }
}

// Runs the page (served from `dir`, then `dist`) in each web view; returns { webkit, chromium } with
// what each reported. `only` names the web views to use ("webkit,chromium" by default).
export async function both(dir, pagePath, dist = DIST, ms = 600000, routes = {}, only = 'webkit,chromium') {
  const srv = await serveBench(dir, dist, routes);
  try {
    const webkit = only.includes('webkit') ? await inWebKit(srv, pagePath, ms) : null;
    const chromium = only.includes('chromium') ? await inChromium(srv, pagePath, ms) : null;
    return { webkit, chromium };
  } finally {
    await srv.close();
  }
}
