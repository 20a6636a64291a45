// The files of a photo made in strips: a JPEG joined from strips that an encoder fitted Huffman
// codes to one by one (ImageMagick's libjpeg with optimised coding, as the web views' encoders
// do) decodes to the same pixels as the picture encoded at once; strips that do not belong
// together are refused; a PNG written strip by strip holds the picture's pixels exactly.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { jpegJoiner, parseStrip, stripHeight } from '../../src/export/photo/jpeg-strips.js';
import { pngWriter } from '../../src/export/photo/png-stream.js';

const magick = (...a) => execFileSync('convert', a, { maxBuffer: 1 << 28 });

function tmp(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zl-strips-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return (n) => path.join(dir, n);
}

// The picture's strips of `rows` rows, each a JPEG of its own, and the picture at once.
function strips(f, w, h, rows, opts) {
  const out = [];
  for (let y = 0; y < h; y += rows) {
    magick(f('p.png'), '-crop', `${w}x${Math.min(rows, h - y)}+0+${y}`, '+repage', ...opts, '-define', 'jpeg:optimize-coding=true', f('s.jpg'));
    out.push(new Uint8Array(fs.readFileSync(f('s.jpg'))));
  }
  magick(f('p.png'), ...opts, f('whole.jpg'));
  return out;
}

const largest = (a, b) => {
  const text = (() => {
    try {
      return execFileSync('compare', ['-metric', 'AE', a, b, 'null:'], { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
    } catch (e) {
      return String(e.stderr);
    }
  })();
  return Number(text.trim().split(/\s/)[0]);
};

test('a JPEG joined from strips shows the picture encoded at once', async (t) => {
  const f = tmp(t);
  const cases = [
    ['4:2:0, a short last strip', 333, 150, 32, ['-sampling-factor', '2x2', '-quality', '90']],
    ['4:4:4', 200, 96, 16, ['-sampling-factor', '1x1', '-quality', '75']],
    ['grey', 120, 70, 16, ['-colorspace', 'Gray', '-quality', '85']],
    ['one strip', 64, 40, 48, ['-sampling-factor', '2x2', '-quality', '90']],
  ];
  for (const [what, w, h, rows, opts] of cases) {
    magick('-seed', '4', '-size', `${w}x${h}`, 'plasma:fractal', f('p.png'));
    const parts = strips(f, w, h, rows, opts);
    const join = jpegJoiner(w, h, rows);
    for (const p of parts) join.add(p);
    fs.writeFileSync(f('joined.jpg'), Buffer.concat(join.parts()));
    assert.equal(execFileSync('identify', ['-format', '%w %h', f('joined.jpg')]).toString(), `${w} ${h}`, what);
    assert.equal(largest(f('joined.jpg'), f('whole.jpg')), 0, `${what}: pixels that differ`);
    // ffmpeg's decoder checks every restart marker and code on its way.
    execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', f('joined.jpg'), '-f', 'null', '-']);
  }
});

test('strips that do not belong together are refused with a clear error', async (t) => {
  const f = tmp(t);
  magick('-seed', '5', '-size', '160x64', 'plasma:fractal', f('p.png'));
  const [a, b] = strips(f, 160, 64, 32, ['-sampling-factor', '2x2', '-quality', '90']);
  const other = strips(f, 160, 64, 32, ['-sampling-factor', '2x2', '-quality', '60'])[1];
  magick(f('p.png'), '-interlace', 'Plane', f('prog.jpg'));
  const dri = Uint8Array.from([...a.subarray(0, 2), 0xff, 0xdd, 0, 4, 0, 2, ...a.subarray(2)]);
  const cases = [
    ['another quality', [a, other], 160, /andere Tabellen/],
    ['another width', [a, b], 150, /andere Breite/],
    ['a strip too short', [a.subarray(0, 200)], 160, /JPEG-Streifen unbrauchbar/],
    ['progressive', [new Uint8Array(fs.readFileSync(f('prog.jpg')))], 160, /nicht Baseline/],
    ['restart markers of its own', [dri], 160, /Restart-Marken/],
    ['not a JPEG', [Uint8Array.of(0x89, 0x50, 0x4e, 0x47)], 160, /kein JPEG/],
  ];
  for (const [what, list, w, re] of cases) {
    const join = jpegJoiner(w, 64, 32);
    assert.throws(() => list.forEach((s) => join.add(s)), re, what);
  }
  const join = jpegJoiner(160, 64, 32);
  join.add(a);
  assert.throws(() => join.parts(), /unvollständig/);
  assert.ok(parseStrip(a).mcu.every((v) => v === 16));
});

test('strip heights: whole MCU rows, within a restart interval', () => {
  for (const w of [100, 6000, 14204, 16384]) {
    const h = stripHeight(w);
    assert.equal(h % 16, 0, String(w));
    assert.ok(Math.ceil(w / 8) * (h / 8) <= 65535 && h <= 512 && h >= 16, `${w}: ${h}`);
  }
});

test('a PNG written strip by strip holds the picture', async (t) => {
  const f = tmp(t);
  const w = 97;
  const h = 61;
  magick('-seed', '6', '-size', `${w}x${h}`, 'plasma:fractal', '-depth', '8', f('p.png'));
  const rgba = new Uint8Array(magick(f('p.png'), '-alpha', 'opaque', 'rgba:-'));
  const out = pngWriter(w, h);
  // Top-down strips, then one given bottom row first, as the GPU reads it back.
  out.add(rgba.subarray(0, 20 * w * 4), 20);
  const up = new Uint8Array(21 * w * 4);
  for (let r = 0; r < 21; r++) up.set(rgba.subarray((40 - r) * w * 4, (41 - r) * w * 4), r * w * 4);
  out.add(up, 21, true);
  out.add(rgba.subarray(41 * w * 4), h - 41);
  fs.writeFileSync(f('out.png'), Buffer.concat(out.parts()));
  const back = new Uint8Array(magick(f('out.png'), '-alpha', 'opaque', 'rgba:-'));
  assert.deepEqual(Buffer.from(back), Buffer.from(rgba));
  assert.match(execFileSync('identify', ['-verbose', f('out.png')]).toString(), /Type: TrueColor\b/);
});
