'use strict';
// Loads Lab source files (classic page scripts) into one fresh function scope in Node, the
// way the page concatenates them, and hands back the top-level names a test asks for.
// Extra globals a module reads (S, document, ...) come in as parameters of that scope.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SRC = path.join(__dirname, '..', 'src');

function loadModules(files, names, globals = {}) {
  const code = files.map((f) => fs.readFileSync(path.join(SRC, f), 'utf8')).join('\n;\n');
  const pick = names.map((n) => `${JSON.stringify(n)}: typeof ${n} === 'undefined' ? undefined : ${n}`).join(',');
  const params = Object.keys(globals);
  const wrapped = `(function (${params.join(', ')}) {\n${code}\n;return {${pick}};\n})`;
  const fn = vm.runInThisContext(wrapped, { filename: files.join('+') });
  return fn(...params.map((p) => globals[p]));
}

module.exports = { loadModules, SRC };
