// Fresh copies of Lab modules for tests. The listed modules and everything they import are
// bundled by esbuild into one function scope per copy, so each copy has state of its own and
// can be given stand-ins for what the page would provide (document, localStorage, timers, WEB,
// ZL, toast ...) and for whole modules the listed ones import. Tests of modules without state or
// page globals import them directly.
//
//   fresh(files, globals, standIns)   an object with every export of the listed modules, read
//                                     live (page state included). globals: { name: stand-in };
//                                     standIns: { 'area/module.js': { name: stand-in } }, what
//                                     the modules importing that module get instead of it, so a
//                                     test can record the calls one module makes to another
//   bundleCode(files, names, { partial })
//                                     the copy as script text defining `var __lab`, for browser
//                                     pages. names: { 'area/module.js': [name, ...] } replaced by
//                                     __standIns[module][name], which the page declares first.
//                                     With partial the module's other names stay real, and its
//                                     real namespace is left in __standIns[module].real
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import esbuild from 'esbuild';

export const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'src');

// One object over all modules; a name two modules export would make the tests ambiguous, unless
// one module hands on the other's (the same value under the same name).
const MERGE = `var __lab = (() => {
  const all = {};
  for (const m of Object.values(__mods)) {
    for (const k of Object.keys(m)) {
      if (Object.hasOwn(all, k)) {
        if (all[k] === m[k]) continue;
        throw new Error('two modules export ' + k);
      }
      Object.defineProperty(all, k, { get: () => m[k], enumerable: true });
    }
  }
  return all;
})();`;

// A copy of the sources in which each replaced module hands on its stand-ins (and, partial,
// the real module renamed beside it). Copies live until the process ends.
const copies = [];
process.once('exit', () => {
  for (const dir of copies) fs.rmSync(dir, { recursive: true, force: true });
});

function sourcesWith(names, partial) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-lab-standins-'));
  copies.push(dir);
  fs.cpSync(SRC, dir, { recursive: true });
  for (const [file, list] of Object.entries(names)) {
    const at = path.join(dir, file);
    if (!fs.existsSync(at)) throw new Error(`no module ${file} to stand in for`);
    const lines = [`const s = __standIns[${JSON.stringify(file)}];`, ...list.map((k) => `export const ${k} = s.${k};`)];
    if (partial) {
      const real = `./${path.basename(file, '.js')}.real.js`;
      fs.renameSync(at, path.join(path.dirname(at), real));
      lines.splice(0, 1, `import * as real from '${real}';`, `export * from '${real}';`, lines[0], 's.real = real;');
    }
    fs.writeFileSync(at, `${lines.join('\n')}\n`);
  }
  return dir;
}

const cache = new Map();

export function bundleCode(files, names = {}, { partial = false } = {}) {
  const key = JSON.stringify([files, names, partial]);
  if (!cache.has(key)) {
    const src = Object.keys(names).length ? sourcesWith(names, partial) : SRC;
    const out = esbuild.buildSync({
      stdin: { contents: files.map((f, i) => `export * as m${i} from './${f}';`).join('\n'), resolveDir: src, sourcefile: 'test-entry.js' },
      bundle: true,
      format: 'iife',
      globalName: '__mods',
      platform: 'browser',
      charset: 'utf8',
      // Libraries come from the project's lockfile, also for a copy of the sources elsewhere.
      nodePaths: [path.join(SRC, '..', '..', 'node_modules')],
      write: false,
      logLevel: 'silent',
    });
    cache.set(key, `${out.outputFiles[0].text}\n${MERGE}`);
  }
  return cache.get(key);
}

// A copy from bundleCode as one closed page script that puts every export on window, read
// live; with keep, names the page already has on window stay as they are.
export function exposeOnWindow(code, { keep = false } = {}) {
  return `(() => {\n${code}
for (const k of Object.keys(__lab)) {
  ${keep ? 'if (!(k in window)) ' : ''}Object.defineProperty(window, k, { get: () => __lab[k], configurable: true });
}
})();`;
}

export function fresh(files, globals = {}, standIns = {}) {
  const names = Object.fromEntries(Object.entries(standIns).map(([f, m]) => [f, Object.keys(m)]));
  const params = { ...globals, __standIns: standIns };
  const fn = vm.runInThisContext(`(function (${Object.keys(params).join(', ')}) {\n${bundleCode(files, names)}\nreturn __lab;\n})`, {
    filename: `lab:${files.join('+')}`,
  });
  return fn(...Object.values(params));
}
