// Fresh copies of Lab modules for tests. The listed modules and everything they import are
// bundled by esbuild into one function scope per copy, so each copy has state of its own and
// can be given stand-ins for what the page would provide (document, localStorage, timers, WEB,
// ZL, toast ...). Tests of modules without state or page globals import them directly.
//
//   fresh(['ui/settings.js'], { localStorage })  an object with every export of the listed
//                                                modules, read live (page state included)
//   bundleCode(files)                            the same copy as script text defining
//                                                `var __lab`, for browser pages
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import esbuild from 'esbuild';

export const SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'src');

const cache = new Map();

export function bundleCode(files) {
  const key = files.join('\n');
  if (!cache.has(key)) {
    const entry = files.map((f, i) => `export * as m${i} from './${f}';`).join('\n');
    const out = esbuild.buildSync({
      stdin: { contents: entry, resolveDir: SRC, sourcefile: 'test-entry.js' },
      bundle: true,
      format: 'iife',
      globalName: '__mods',
      platform: 'browser',
      charset: 'utf8',
      write: false,
      logLevel: 'silent',
    });
    // One object over all modules; a name two modules export would make the tests ambiguous.
    const merge = `var __lab = (() => {
  const all = {};
  for (const m of Object.values(__mods)) {
    for (const k of Object.keys(m)) {
      if (Object.hasOwn(all, k)) throw new Error('two modules export ' + k);
      Object.defineProperty(all, k, { get: () => m[k], enumerable: true });
    }
  }
  return all;
})();`;
    cache.set(key, `${out.outputFiles[0].text}\n${merge}`);
  }
  return cache.get(key);
}

export function fresh(files, globals = {}) {
  const params = Object.keys(globals);
  const fn = vm.runInThisContext(`(function (${params.join(', ')}) {\n${bundleCode(files)}\nreturn __lab;\n})`, {
    filename: `lab:${files.join('+')}`,
  });
  return fn(...params.map((p) => globals[p]));
}
