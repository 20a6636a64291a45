// Colour lookup table build time: the Lab's buildLUT beside a straightforward per-entry build
// of the same model, in one process. Usage: node bench/lab/lut-bench.mjs [--repeats N] [--check]
// --check also compares both builds bit for bit over the full profile table.
//
// The Lab's modules are imported as they are: their top-level names are module bindings, as
// fast to reach as in the page's bundled scope (a vm context, by contrast, would make global
// lookups much slower and measure the harness rather than the code).

import { buildLUTFor, DEF_MAN } from '../../lab/src/colour/model.js';
import { FILMS } from '../../lab/src/catalogue/films.js';
import { AREA_LOOKS } from '../../lab/src/catalogue/area-looks.js';
import { referenceLUT } from './reference-lut.js';
import { benchProfiles, equalityProfiles } from './lut-profiles.js';

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

function time(fn, repeats, warmup) {
  // The page builds tables again and again; measure the settled code, not the JIT catching up
  // after the previous profile changed the type feedback.
  for (let i = 0; i < warmup; i++) fn();
  const ms = [];
  for (let i = 0; i < repeats; i++) {
    const t = process.hrtime.bigint();
    fn();
    ms.push(Number(process.hrtime.bigint() - t) / 1e6);
  }
  return { median: median(ms), min: Math.min(...ms), max: Math.max(...ms) };
}

function sameBits(a, b) {
  if (a.length !== b.length) return false;
  const ua = new Uint32Array(a.buffer), ub = new Uint32Array(b.buffer);
  for (let i = 0; i < ua.length; i++) if (ua[i] !== ub[i]) return false;
  return true;
}

function main() {
  const args = process.argv.slice(2);
  const ri = args.indexOf('--repeats');
  const repeats = ri >= 0 ? Math.max(1, parseInt(args[ri + 1], 10) || 1) : 31;
  const lab = { buildLUTFor, DEF_MAN, FILMS, AREA_LOOKS };

  console.log(`buildLUT, 33^3 entries, median of ${repeats} runs after 30 warm-up runs (ms); Node ${process.version}`);
  console.log(['profile'.padEnd(52), 'fast'.padStart(8), 'min'.padStart(8), 'plain'.padStart(8), 'ratio'.padStart(7), '  same bits'].join(''));
  for (const [name, ctx] of benchProfiles(lab)) {
    const fast = time(() => lab.buildLUTFor(ctx), repeats, 30);
    const plain = time(() => referenceLUT(ctx), Math.max(5, Math.ceil(repeats / 3)), 3);
    const same = sameBits(lab.buildLUTFor(ctx), referenceLUT(ctx));
    console.log([name.padEnd(52), fast.median.toFixed(2).padStart(8), fast.min.toFixed(2).padStart(8), plain.median.toFixed(2).padStart(8),
      (plain.median / fast.median).toFixed(1).padStart(6) + 'x', same ? '  yes' : '  NO'].join(''));
  }

  if (args.includes('--check')) {
    const profiles = equalityProfiles(lab, true);
    const bad = profiles.filter(([, ctx]) => !sameBits(lab.buildLUTFor(ctx), referenceLUT(ctx))).map(([n]) => n);
    console.log(`bit-for-bit check: ${profiles.length - bad.length} of ${profiles.length} profiles identical`);
    if (bad.length) {
      console.log('differ: ' + bad.join('; '));
      process.exitCode = 1;
    }
  }
}

main();
