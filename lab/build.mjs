#!/usr/bin/env node
// Builds the Lab page, dist/zandor-lab/index.html, as one self-contained file, and the zoom
// indicator, dist/assets/zv-zoomhud.js, from lab/page, lab/src and lab/modules.json.
//
//   node lab/build.mjs              write the outputs
//   node lab/build.mjs --check      exit 1 when a committed output differs from what the
//                                   sources make (nothing is written)
//   --dist DIR                      read or write the outputs under DIR instead of dist/
//   --modules FILE                  take the module list from FILE instead of lab/modules.json
//
// The same sources always give the same bytes. Any missing or malformed input stops the
// build with a message naming it.

import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const LAB = path.join(ROOT, 'lab');
const SRC = path.join(LAB, 'src');
const PAGE = path.join(LAB, 'page');

export const OUTPUTS = {
  page: path.join('zandor-lab', 'index.html'),
  zoomhud: path.join('assets', 'zv-zoomhud.js'),
};
const ZOOMHUD_SRC = 'zoomhud/zoomhud.js';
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

// Reads the module list: { "engine": [files], "interface": [files], "stubs": [files] }.
export function readModules(modulesFile = path.join(LAB, 'modules.json')) {
  let list;
  try {
    list = JSON.parse(readText(modulesFile, 'module list'));
  } catch (e) {
    if (e instanceof BuildError) throw e;
    fail(`module list ${path.relative(ROOT, modulesFile)} is not valid JSON: ${e.message}`);
  }
  const seen = new Map();
  for (const scope of ['engine', 'interface']) {
    const files = list[scope];
    if (!Array.isArray(files) || files.length === 0) fail(`module list: "${scope}" must be a non-empty list of files`);
    for (const f of files) {
      if (typeof f !== 'string' || !/^[\w-]+(\/[\w.-]+)*\.js$/.test(f) || f.split('/').includes('..')) {
        fail(`module list: "${scope}" holds ${JSON.stringify(f)}, not a path like "ui/settings.js"`);
      }
      if (seen.has(f)) fail(`module list: ${f} is listed twice (${seen.get(f)}, ${scope})`);
      seen.set(f, scope);
      if (!fs.existsSync(path.join(SRC, f))) fail(`missing module: lab/src/${f} (listed under "${scope}")`);
    }
  }
  const stubs = list.stubs === undefined ? [] : list.stubs;
  if (!Array.isArray(stubs) || stubs.some((f) => !seen.has(f))) {
    fail('module list: "stubs" must list files that are listed under a scope');
  }
  return { engine: list.engine, interface: list.interface, stubs };
}

function concatModules(files) {
  return files.map((f) => `// ---- ${f}\n${readText(path.join(SRC, f), 'module').replace(/\s+$/, '')}\n`).join(';\n');
}

// The engine modules share one closed scope; WEB is the only name it gives the page.
export function engineScript(files) {
  return `(() => {\n${concatModules(files)};\nwindow.WEB = WEB;\n})();`;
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

export function buildPage(modules) {
  const template = readText(path.join(PAGE, 'index.html'), 'page template');
  const parts = {
    wordmark: () => wordMarkUrl(),
    jszip: () => scriptSafe(jszipSource()),
    lab: () => scriptSafe(`${engineScript(modules.engine)}\n${concatModules(modules.interface)}`),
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

// The indicator runs as its own small script; its functions stay out of the page's names.
export function buildZoomHud() {
  const src = readText(path.join(SRC, ZOOMHUD_SRC), 'zoom indicator').replace(/\s+$/, '');
  return `// Zoom indicator: shows the page zoom level for a moment after it changes.\n(function () {\n${src}\nzoomHud();\n})();\n`;
}

// Every output as { relative path under dist: text }.
export function build({ modulesFile } = {}) {
  const modules = readModules(modulesFile);
  return {
    [OUTPUTS.page]: buildPage(modules),
    [OUTPUTS.zoomhud]: buildZoomHud(),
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
  const opts = { check: false, dist: path.join(ROOT, 'dist'), modules: undefined };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--check') opts.check = true;
    else if (a === '--dist' && argv[i + 1]) opts.dist = path.resolve(argv[++i]);
    else if (a === '--modules' && argv[i + 1]) opts.modules = path.resolve(argv[++i]);
    else fail(`unknown argument ${a} (use --check, --dist DIR, --modules FILE)`);
  }
  const outputs = build({ modulesFile: opts.modules });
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
