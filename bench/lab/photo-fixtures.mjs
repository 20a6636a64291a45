// The benchmarks' 24 MP photos (6000 × 4000 JPEGs), made once and kept in the temporary folder:
//   - "real": photographs of Debian's desktop backgrounds, enlarged by ImageMagick, each
//     source in a few crops and mirror images so that every file differs. Their decoding costs
//     what a camera's photo costs, so the Lab's own work weighs as it does for a user. They come
//     from the package mate-backgrounds (`scripts/setup.sh --bench` installs it; the benchmark
//     only reads it, the project does not need it).
//   - "noise": moving gradients with strong grain (ffmpeg), 3-4 times dearer to decode than a
//     photo: the second set, for the decoder's worst case.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const REAL_PACKAGE = 'mate-backgrounds';
const REAL_DIR = '/usr/share/backgrounds/mate/nature';

// Each source's variants: ImageMagick options before the enlargement.
const VARIANTS = [[], ['-flop'], ['-gravity', 'center', '-crop', '85%x85%+0+0', '+repage'],
  ['-flop', '-gravity', 'center', '-crop', '80%x80%+0+0', '+repage'], ['-gravity', 'northwest', '-crop', '75%x75%+0+0', '+repage'],
  ['-gravity', 'southeast', '-crop', '75%x75%+0+0', '+repage']];

export function realSources() {
  if (!fs.existsSync(REAL_DIR)) {
    throw new Error(`${REAL_DIR} is missing: the real photos come from Debian's ${REAL_PACKAGE} (scripts/setup.sh --bench, or apt-get install ${REAL_PACKAGE})`);
  }
  return fs.readdirSync(REAL_DIR).filter((n) => /\.jpe?g$/i.test(n)).sort().map((n) => path.join(REAL_DIR, n));
}

async function parallel(list, k, fn) {
  let next = 0;
  await Promise.all(Array.from({ length: k }, async () => {
    while (next < list.length) {
      const i = next++;
      await fn(list[i], i);
    }
  }));
}

// `count` photos of `size` named IMG_01.jpg … in a folder of the temporary folder, and
// one/photo24.jpg in it (a copy of the first); returns { kind, dir, one, names }.
export async function photoSet(kind, count, size = '6000x4000') {
  const dir = path.join(os.tmpdir(), `zl-bench-${kind}-${count}${size === '6000x4000' ? '' : `-${size}`}`);
  const one = path.join(dir, 'one');
  if (!fs.existsSync(path.join(dir, 'ready'))) {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(one, { recursive: true });
    const name = (i) => `IMG_${String(i + 1).padStart(2, '0')}.jpg`;
    if (kind === 'real') {
      const src = realSources();
      if (count > src.length * VARIANTS.length) throw new Error(`at most ${src.length * VARIANTS.length} different real photos`);
      const jobs = Array.from({ length: count }, (_, i) => i);
      await parallel(jobs, Math.max(1, Math.min(4, os.cpus().length)), (i) => run('convert', [src[i % src.length],
        ...VARIANTS[Math.floor(i / src.length)], '-resize', `${size}^`, '-gravity', 'center', '-extent', size,
        '-quality', '92', path.join(dir, name(i))]));
    } else {
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `gradients=s=${size}:speed=0.05:n=5,noise=alls=12:allf=t`,
        '-frames:v', String(count), '-q:v', '3', path.join(dir, 'IMG_%02d.jpg')]);
    }
    fs.copyFileSync(path.join(dir, name(0)), path.join(one, 'photo24.jpg'));
    fs.writeFileSync(path.join(dir, 'ready'), '');
  }
  const names = fs.readdirSync(dir).filter((n) => n.endsWith('.jpg')).sort();
  return { kind, dir, one, names };
}

// A 33-point .cube table with a gentle S-curve, the same kind of work as the Lab's colour table.
export function cubeFile(file) {
  const N = 33;
  const s = (v) => v + 0.08 * Math.sin((v - 0.5) * 2 * Math.PI) * 0.5;
  const lines = [`LUT_3D_SIZE ${N}`];
  for (let b = 0; b < N; b++) for (let g = 0; g < N; g++) for (let r = 0; r < N; r++) {
    lines.push([r, g, b].map((v) => s(v / (N - 1)).toFixed(6)).join(' '));
  }
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return file;
}
