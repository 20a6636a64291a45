'use strict';
// Loads Lab source files (classic page scripts) into one fresh scope in Node, the way the
// page concatenates them, and hands back the top-level names a test asks for.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SRC = path.join(__dirname, '..', 'src');

function loadModules(files, names, globals = {}) {
  const code = files.map((f) => fs.readFileSync(path.join(SRC, f), 'utf8')).join('\n;\n');
  const pick = names.map((n) => `${JSON.stringify(n)}: typeof ${n} === 'undefined' ? undefined : ${n}`).join(',');
  const context = vm.createContext({ console, Math, Float32Array, Uint8Array, Uint8ClampedArray, Uint16Array, Uint32Array, Int32Array, Float64Array, DataView, ArrayBuffer, TextDecoder, TextEncoder, JSON, ...globals });
  return vm.runInContext(`${code}\n;({${pick}})`, context, { filename: files.join('+') });
}

module.exports = { loadModules, SRC };
