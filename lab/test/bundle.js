// Fresh copies of Lab modules for tests. The listed modules and everything they import are
// bundled by esbuild into one function scope per copy, so each copy has state of its own and
// can be given stand-ins for what the page would provide (document, localStorage, timers, WEB,
// ZL, toast ...). Tests of modules without state or page globals import them directly.
//
//   fresh(files, globals)              an object with every export of the listed modules, read
//                                      live (page state included); globals: { name: stand-in }
//   await freshWith(files, standIns, globals, { partial })
//                                      the same, with modules replaced: standIns maps a module
//                                      (path under src) to { name: stand-in }, what its importers
//                                      get instead, so a test can record the calls one module makes
//                                      to another; with partial the module's other names stay real
//   bundleCode(files)                  script text defining `var __lab`, for browser pages
//   await bundleCodeWith(files, names, { partial })
//                                      the same with modules replaced: names maps a module to the
//                                      names it gives; they are read from __standIns[module], which
//                                      the page's own script declares first
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import esbuild from 'esbuild';

export const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'src');

const OPTIONS = {
  bundle: true,
  format: 'iife',
  globalName: '__mods',
  platform: 'browser',
  charset: 'utf8',
  write: false,
  logLevel: 'silent',
};

function entry(files) {
  const contents = files.map((f, i) => `export * as m${i} from './${f}';`).join('\n');
  return { stdin: { contents, resolveDir: SRC, sourcefile: 'test-entry.js' } };
}

// One object over all modules; a name two modules export would make the tests ambiguous.
const MERGE = `var __lab = (() => {
  const all = {};
  for (const m of Object.values(__mods)) {
    for (const k of Object.keys(m)) {
      if (Object.hasOwn(all, k)) throw new Error('two modules export ' + k);
      Object.defineProperty(all, k, { get: () => m[k], enumerable: true });
    }
  }
  return all;
})();`;

const cache = new Map();

export function bundleCode(files) {
  const key = files.join('\n');
  if (!cache.has(key)) cache.set(key, `${esbuild.buildSync({ ...OPTIONS, ...entry(files) }).outputFiles[0].text}\n${MERGE}`);
  return cache.get(key);
}

// Every import of a replaced module resolves to a small module that hands on the stand-ins
// under the names given (and nothing else, so the real module is not even loaded). With
// `partial` it hands on the real module with the stand-ins in place of those names, and leaves
// the real namespace in __standIns[module].real, for stand-ins that record and pass calls on.
function standInPlugin(names, partial) {
  const REAL = 'real:';
  return {
    name: 'stand-ins',
    setup(build) {
      build.onResolve({ filter: /^real:/ }, (a) => ({ path: path.join(SRC, a.path.slice(REAL.length)) }));
      build.onResolve({ filter: /^\.\.?\// }, (a) => {
        const rel = path.relative(SRC, path.resolve(a.resolveDir, a.path)).split(path.sep).join('/');
        return Object.hasOwn(names, rel) ? { path: rel, namespace: 'stand-in' } : undefined;
      });
      build.onLoad({ filter: /.*/, namespace: 'stand-in' }, (a) => {
        const real = JSON.stringify(REAL + a.path);
        const lines = [`const s = __standIns[${JSON.stringify(a.path)}];`, ...names[a.path].map((k) => `export const ${k} = s.${k};`)];
        if (partial) lines.splice(0, 1, `import * as real from ${real};`, `export * from ${real};`, lines[0], 's.real = real;');
        return { contents: lines.join('\n'), loader: 'js', resolveDir: SRC };
      });
    },
  };
}

export async function bundleCodeWith(files, names, { partial = false } = {}) {
  const out = await esbuild.build({ ...OPTIONS, ...entry(files), plugins: [standInPlugin(names, partial)] });
  return `${out.outputFiles[0].text}\n${MERGE}`;
}

function run(code, files, globals) {
  const params = Object.keys(globals);
  const fn = vm.runInThisContext(`(function (${params.join(', ')}) {\n${code}\nreturn __lab;\n})`, {
    filename: `lab:${files.join('+')}`,
  });
  return fn(...params.map((p) => globals[p]));
}

export function fresh(files, globals = {}) {
  return run(bundleCode(files), files, globals);
}

export async function freshWith(files, standIns, globals = {}, options = {}) {
  const names = Object.fromEntries(Object.entries(standIns).map(([f, m]) => [f, Object.keys(m)]));
  return run(await bundleCodeWith(files, names, options), files, { ...globals, __standIns: standIns });
}
