// A fresh copy of one Lab module whose imports of some other modules are replaced by stand-ins,
// for tests that record the calls a module makes to a function it imports (fresh() in bundle.js
// stands in for page globals only; an imported name is bound inside the bundle).
//
//   await withStandIns('engine/stats.js', { 'media/files.js': { scaled } }, { document })
//     the module's exports, read live; every import of media/files.js gets `scaled` instead
//     (the stand-in module has exactly the names given), page globals as in fresh()
//
// Asynchronous because only esbuild's asynchronous build takes plugins.
import path from 'node:path';
import vm from 'node:vm';
import esbuild from 'esbuild';
import { SRC } from './bundle.js';

export async function withStandIns(file, standIns, globals = {}) {
  const under = (dir, spec) => path.relative(SRC, path.resolve(dir, spec)).split(path.sep).join('/');
  const out = await esbuild.build({
    entryPoints: [path.join(SRC, file)],
    bundle: true,
    format: 'iife',
    globalName: '__mod',
    platform: 'browser',
    charset: 'utf8',
    write: false,
    logLevel: 'silent',
    plugins: [{
      name: 'stand-ins',
      setup(build) {
        build.onResolve({ filter: /^\.\.?\// }, (a) => {
          const rel = under(a.resolveDir, a.path);
          return Object.hasOwn(standIns, rel) ? { path: rel, namespace: 'stand-in' } : undefined;
        });
        build.onLoad({ filter: /.*/, namespace: 'stand-in' }, (a) => ({
          contents: Object.keys(standIns[a.path])
            .map((k) => `export const ${k} = __standIns[${JSON.stringify(a.path)}].${k};`).join('\n'),
          loader: 'js',
        }));
      },
    }],
  });
  const names = Object.keys(globals);
  const fn = vm.runInThisContext(`(function (__standIns, ${names.join(', ')}) {\n${out.outputFiles[0].text}\nreturn __mod;\n})`, {
    filename: `lab:${file} with stand-ins`,
  });
  return fn(standIns, ...names.map((n) => globals[n]));
}
