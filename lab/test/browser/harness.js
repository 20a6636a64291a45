// Browser test harness: serves the repository's dist/ over http on 127.0.0.1 and drives the
// system Chromium (headless, WebGL2 on SwiftShader) through playwright-core.
//
//   import { openLab } from './harness.js';
//   const lab = await openLab({ storage: { 'zandorlab.v1': '{"mode":"manual"}' } });
//   ... lab.page (a Playwright page showing /zandor-lab/index.html), lab.errors ...
//   await lab.close();
//
// openLab(options):
//   storage   { key: text } written to localStorage of the origin before the Lab loads
//   path      page to open instead of "/zandor-lab/index.html"
//   viewport  { width, height }, default 1440 × 900
//   wait      Playwright load state to wait for, default "load"
//   expose    serve the page with every export of the interface's modules on window
// It returns { page, context, url, origin, errors, failed, close }:
//   errors    uncaught page errors and console errors, as texts (console "Failed to load
//             resource" lines are left out: they are reported in failed instead)
//   failed    responses with status >= 400 and failed requests, as "STATUS URL" texts
//
// Pages are served with the types the program's asset store would choose for the browser
// (HTML without a charset, like the store does). The origin also answers /__blank (an empty
// page) so that storage can be prepared before the Lab's first load.

import fs from 'node:fs';
import fsp from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { ENTRIES, buildPage, bundle, bundleAll } from '../../build.mjs';
import { bundleCode, exposeOnWindow } from '../bundle.js';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const DIST = path.join(ROOT, 'dist');
const CHROMIUM = '/usr/bin/chromium';
// How long a test waits for the file chooser its pick opens: the page's thread may still be busy
// with the demo pictures, which on a loaded machine takes far longer than Playwright's 30 s.
export const CHOOSER_MS = 120000;

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-first-run', '--disable-quic', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
];
const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
  '.css': 'text/css',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.svg': 'image/svg+xml',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
};

// Serves root (default dist/) on 127.0.0.1 at a free port; `pages` maps paths to texts served
// in place of files. Resolves to { origin, close }.
export function serve(root = DIST, pages = {}) {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/__blank') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><title>blank</title>');
      return;
    }
    let rel;
    try {
      rel = decodeURIComponent(url.pathname);
    } catch (e) {
      res.writeHead(400).end();
      return;
    }
    if (rel.endsWith('/')) rel += 'index.html';
    if (Object.hasOwn(pages, rel)) {
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(rel)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
      res.end(pages[rel]);
      return;
    }
    const file = path.join(root, path.normalize(rel));
    if (!file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await fsp.readFile(file);
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream',
        'Cache-Control': 'no-store',
      });
      res.end(body);
    } catch (e) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end(`not found: ${rel}`);
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const origin = `http://127.0.0.1:${server.address().port}`;
      resolve({ origin, close: () => new Promise((r) => { server.closeAllConnections(); server.close(() => r()); }) });
    });
  });
}

// Starts Chromium with a fresh profile folder; closing the context removes the folder.
export async function launch({ viewport = { width: 1440, height: 900 } } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zandorlab-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
  });
  return {
    context,
    close: async () => {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Records page errors, console errors and failed loads of a page.
export function watch(page) {
  const errors = [];
  const failed = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push(`console: ${m.text()}`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`);
  });
  page.on('requestfailed', (r) => failed.push(`failed ${r.url()} ${r.failure() ? r.failure().errorText : ''}`));
  return { errors, failed };
}

// The Lab page as built, except that the interface's scope also puts every export of its
// modules on window (read live), for tests that look at the page state. Names the page
// already puts there stay as they are.
let exposedHtml = null;
export function exposedPage() {
  if (!exposedHtml) {
    const scripts = bundleAll();
    // The entry first, so the modules start in the page's own order.
    const modules = [ENTRIES.interface, ...Object.keys(bundle(ENTRIES.interface).graph).filter((f) => f !== ENTRIES.interface)];
    scripts.interface = exposeOnWindow(bundleCode(modules), { keep: true });
    exposedHtml = buildPage(scripts);
  }
  return exposedHtml;
}

export async function openLab({ storage, path: pagePath = '/zandor-lab/index.html', viewport, wait = 'load', expose = false } = {}) {
  const server = await serve(DIST, expose ? { '/zandor-lab/index.html': exposedPage() } : {});
  let browser;
  try {
    browser = await launch({ viewport });
    const page = browser.context.pages()[0] || await browser.context.newPage();
    if (storage) {
      await page.goto(`${server.origin}/__blank`);
      await page.evaluate((entries) => {
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
      }, storage);
    }
    const { errors, failed } = watch(page);
    const url = server.origin + pagePath;
    await page.goto(url, { waitUntil: wait });
    return {
      page,
      context: browser.context,
      url,
      origin: server.origin,
      errors,
      failed,
      close: async () => {
        await browser.close();
        await server.close();
      },
    };
  } catch (e) {
    if (browser) await browser.close();
    await server.close();
    throw e;
  }
}

