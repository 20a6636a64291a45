#!/usr/bin/env node
// Builds the Lab page, dist/zandor-lab/index.html, as one self-contained file, and the zoom
// indicator, dist/assets/zv-zoomhud.js, from lab/page and the ES modules in lab/src: each
// entry is bundled with esbuild into a function scope of its own.
//
//   node lab/build.mjs              write the outputs
//   node lab/build.mjs --check      exit 1 when a committed output differs from what the
//                                   sources make (nothing is written)
//   --dist DIR                      read or write the outputs under DIR instead of dist/
//   --src DIR                       take the modules from DIR instead of lab/src
//
// The same sources always give the same bytes. Any missing or malformed input, an import
// cycle or an import across the layers below stops the build with a message naming it.

import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import esbuild from 'esbuild';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const LAB = path.join(ROOT, 'lab');
const SRC = path.join(LAB, 'src');
const PAGE = path.join(LAB, 'page');

export const OUTPUTS = {
  page: path.join('zandor-lab', 'index.html'),
  zoomhud: path.join('assets', 'zv-zoomhud.js'),
};
const CHARSET_WINDOW = 1024;

class BuildError extends Error {}

function fail(msg) {
  throw new BuildError(msg);
}

function readText(file, what) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch (e) {
    fail(`${what}: cannot read ${path.relative(ROOT, file)} (${e.code || e.message})`);
  }
}

// Text placed inside an inline <script> element must not end the element or open an HTML
// comment there. Both escapes mean the same to the script in strings, regular expressions
// and comments.
export function scriptSafe(code) {
  return code.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
}

// Which subsystems each subsystem may import from. Imports go one way, downwards: colour and
// the catalogue at the bottom; in the engine's scope the GPU engine with its state and
// measurements, then media input (which loads batches into the engine), then export (which
// grades through the engine what media input decodes), and on top the command table that calls
// them all. Neither scope imports the other: the engine's scope reaches the interface only
// through ZL and toast on window, the interface the engine only through WEB.
export const LAYERS = {
  colour: ['colour'],
  catalogue: ['colour', 'catalogue'],
  engine: ['colour', 'catalogue', 'engine'],
  media: ['colour', 'catalogue', 'engine', 'media'],
  export: ['colour', 'catalogue', 'engine', 'media', 'export'],
  commands: ['colour', 'catalogue', 'engine', 'media', 'export', 'commands'],
  ui: ['colour', 'catalogue', 'ui'],
  zoomhud: ['zoomhud'],
};

// The entry of each script the build makes, under lab/src.
export const ENTRIES = {
  engine: 'commands/main.js',
  interface: 'ui/main.js',
  zoomhud: 'zoomhud/main.js',
};

// Bundles one entry and its imports into a function scope of its own. Resolves to
// { code, graph }, graph mapping each module (path under lab/src) to the modules it imports.
export function bundle(entry, srcDir = SRC) {
  let result;
  try {
    result = esbuild.buildSync({
      entryPoints: [path.join(srcDir, entry)],
      absWorkingDir: srcDir,
      // Libraries come from the project's lockfile, wherever the sources are.
      nodePaths: [path.join(ROOT, 'node_modules')],
      bundle: true,
      format: 'iife',
      platform: 'browser',
      charset: 'utf8',
      legalComments: 'none',
      metafile: true,
      write: false,
      logLevel: 'silent',
    });
  } catch (e) {
    const why = (e.errors || []).map((m) => `${m.location ? `lab/src/${m.location.file}:${m.location.line}: ` : ''}${m.text}`);
    fail(`bundling ${entry}: ${why.length ? why.join('; ') : e.message}`);
  }
  // The graph of our modules: libraries from the lockfile are outside the layers.
  const ours = (f) => !f.includes('node_modules/');
  const graph = {};
  for (const [file, input] of Object.entries(result.metafile.inputs)) {
    if (ours(file)) graph[file] = input.imports.filter((i) => !i.external && ours(i.path)).map((i) => i.path);
  }
  return { code: result.outputFiles[0].text.replace(/\s+$/, ''), graph };
}

// The import graph's faults: imports across the layers above, and cycles (each once).
export function graphFaults(graph, layers = LAYERS) {
  const faults = [];
  const layerOf = (f) => f.split('/')[0];
  for (const [file, deps] of Object.entries(graph)) {
    const allowed = layers[layerOf(file)];
    if (!allowed) {
      faults.push(`lab/src/${file} lies outside the known subsystems`);
      continue;
    }
    for (const d of deps) {
      if (!allowed.includes(layerOf(d))) faults.push(`lab/src/${file} imports lab/src/${d}: ${layerOf(file)} may not use ${layerOf(d)}`);
    }
  }
  const state = new Map();
  const stack = [];
  const visit = (f) => {
    state.set(f, 'open');
    stack.push(f);
    for (const d of graph[f] || []) {
      if (state.get(d) === 'open') faults.push(`import cycle: ${[...stack.slice(stack.indexOf(d)), d].join(' -> ')}`);
      else if (!state.has(d)) visit(d);
    }
    stack.pop();
    state.set(f, 'done');
  };
  for (const f of Object.keys(graph).sort()) if (!state.has(f)) visit(f);
  return faults;
}

// Bundles every entry and checks the graph they share; any fault stops the build.
export function bundleAll(srcDir = SRC) {
  const out = {};
  const graph = {};
  for (const [name, entry] of Object.entries(ENTRIES)) {
    const b = bundle(entry, srcDir);
    out[name] = b.code;
    Object.assign(graph, b.graph);
  }
  const faults = graphFaults(graph);
  if (faults.length) fail(`the module graph:\n  ${faults.join('\n  ')}`);
  return out;
}

// The word mark, both copies: a 400 x 81 indexed-colour PNG with transparency (made from
// wordmark.svg by make-wordmark.mjs), embedded as a data URL.
export function wordMarkUrl(file = path.join(PAGE, 'wordmark.png')) {
  let png;
  try {
    png = fs.readFileSync(file);
  } catch (e) {
    fail(`word mark: cannot read ${path.relative(ROOT, file)} (${e.code || e.message})`);
  }
  const SIGNATURE = '89504e470d0a1a0a';
  const ok = png.length > 33 && png.subarray(0, 8).toString('hex') === SIGNATURE
    && png.toString('latin1', 12, 16) === 'IHDR' && png.readUInt32BE(16) === 400 && png.readUInt32BE(20) === 81
    && png[25] === 3 && png.includes(Buffer.from('tRNS', 'latin1'));
  if (!ok) fail(`word mark: ${path.relative(ROOT, file)} must be a 400 x 81 indexed-colour PNG with transparency`);
  return `data:image/png;base64,${png.toString('base64')}`;
}

function jszipSource() {
  const require = createRequire(path.join(ROOT, 'package.json'));
  let file;
  try {
    file = require.resolve('jszip/dist/jszip.min.js');
  } catch (e) {
    fail('the zip library is missing: run "npm ci" (needs jszip 3.10.1)');
  }
  const pkg = JSON.parse(readText(path.join(path.dirname(file), '..', 'package.json'), 'zip library'));
  if (pkg.version !== '3.10.1') fail(`the zip library is jszip ${pkg.version}; the Lab needs 3.10.1`);
  return readText(file, 'zip library').replace(/\s+$/, '');
}

export function buildPage(scripts) {
  const template = readText(path.join(PAGE, 'index.html'), 'page template');
  const parts = {
    wordmark: () => wordMarkUrl(),
    jszip: () => scriptSafe(jszipSource()),
    lab: () => scriptSafe(`${scripts.engine}\n${scripts.interface}`),
    include: (name) => {
      if (!/^[\w-]+\.(css|js)$/.test(name || '')) fail(`page template: bad include "${name}"`);
      const text = readText(path.join(PAGE, name), 'page part').replace(/\s+$/, '');
      return name.endsWith('.js') ? scriptSafe(text) : text.replace(/<\/(style)/gi, '<\\/$1');
    },
  };
  const cache = new Map();
  const html = template.replace(/@@(\w+)(?: ([^@\s]+))?@@/g, (_, token, arg) => {
    if (!Object.hasOwn(parts, token)) fail(`page template: unknown token @@${token}@@`);
    const key = `${token} ${arg || ''}`;
    if (!cache.has(key)) cache.set(key, parts[token](arg));
    return cache.get(key);
  });
  if (html.includes('@@')) fail('page template: a token was left unreplaced');
  // The asset store serves the page without a charset, so the character-set declaration must
  // lie where the browser's pre-scan finds it, or the German texts come out garbled.
  const at = Buffer.from(html, 'utf8').indexOf('<meta charset="utf8">');
  if (at < 0 || at + 21 > CHARSET_WINDOW) fail(`page: the charset declaration must end within the first ${CHARSET_WINDOW} bytes (it ends at ${at < 0 ? 'none' : at + 21})`);
  return html;
}

// Every output as { relative path under dist: text }.
export function build({ srcDir } = {}) {
  const scripts = bundleAll(srcDir);
  return {
    [OUTPUTS.page]: buildPage(scripts),
    [OUTPUTS.zoomhud]: `// Zoom indicator: shows the page zoom level for a moment after it changes.\n${scriptSafe(scripts.zoomhud)}\n`,
  };
}

// Relative paths of the outputs whose files under distDir differ from outputs (or are missing).
export function staleOutputs(outputs, distDir) {
  return Object.keys(outputs).filter((rel) => {
    let have;
    try {
      have = fs.readFileSync(path.join(distDir, rel));
    } catch (e) {
      return true;
    }
    return !have.equals(Buffer.from(outputs[rel], 'utf8'));
  });
}

function main(argv) {
  const opts = { check: false, dist: path.join(ROOT, 'dist'), src: undefined };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--check') opts.check = true;
    else if (a === '--dist' && argv[i + 1]) opts.dist = path.resolve(argv[++i]);
    else if (a === '--src' && argv[i + 1]) opts.src = path.resolve(argv[++i]);
    else fail(`unknown argument ${a} (use --check, --dist DIR, --src DIR)`);
  }
  const outputs = build({ srcDir: opts.src });
  if (opts.check) {
    const stale = staleOutputs(outputs, opts.dist);
    if (stale.length) {
      for (const rel of stale) console.error(`lab build: ${path.join(path.relative(process.cwd(), opts.dist) || '.', rel)} is out of date; run "node lab/build.mjs"`);
      return 1;
    }
    console.log('lab build: outputs are up to date');
    return 0;
  }
  for (const [rel, text] of Object.entries(outputs)) {
    const file = path.join(opts.dist, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, text);
    console.log(`lab build: wrote ${path.relative(process.cwd(), file) || file} (${Buffer.byteLength(text)} bytes)`);
  }
  return 0;
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (e) {
    console.error(`lab build failed: ${e instanceof BuildError ? e.message : e.stack}`);
    process.exitCode = 1;
  }
}
