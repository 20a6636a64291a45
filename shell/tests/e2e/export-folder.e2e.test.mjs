// Export into a chosen folder in the program's own window, through the Lab's own path: four
// photos loaded from a folder, "Anwenden" pressed in a real click, the chooser answered with a
// preset folder (ZL_E2E_FOLDERS). The JPEGs land there at full size, nothing else does, and
// nothing goes to downloads. ZL_E2E_SHOTS=DIR keeps screenshots of the window during the run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

import { withApp, freshHome, shootEvery } from './x11.mjs';
import { upstream, clickWhenArmed } from './upstream.mjs';

// Four photos of different sizes and kinds, one of them in a sub-folder, one with a name of
// 246 bytes before its extension (123 two-byte letters): with the suffix it would be too long.
const LONG = 'Ü'.repeat(123);
const PHOTOS = [
  { file: 'a.jpg', make: ['-size', '1200x800', 'gradient:skyblue-darkgreen'], out: 'a_ZandorLab.jpg', size: 'JPEG 1200 800' },
  { file: 'b.png', make: ['-seed', '5', '-size', '900x600', 'plasma:fractal'], out: 'b_ZandorLab.jpg', size: 'JPEG 900 600' },
  { file: 'tief/c.jpg', make: ['-size', '640x960', 'gradient:tan-navy'], out: 'c_ZandorLab.jpg', size: 'JPEG 640 960' },
  { file: `${LONG}.jpg`, make: ['-size', '300x200', 'gradient:gold-maroon'], out: `${'Ü'.repeat(116)}_ZandorLab.jpg`, size: 'JPEG 300 200' },
];

test('"Anwenden" writes the photos into the folder the chooser answers with', { timeout: 300000 }, async () => {
  const fresh = freshHome();
  const { home, env } = fresh;
  const photos = path.join(home, 'Fotos');
  const target = path.join(home, 'Ausgabe');
  fs.mkdirSync(target);
  for (const p of PHOTOS) {
    fs.mkdirSync(path.dirname(path.join(photos, p.file)), { recursive: true });
    execFileSync('convert', [...p.make, path.join(photos, p.file)]);
  }
  const answers = path.join(home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': photos, 'zandorlab-export': target } }));

  const exportPlan = [{ material: 'photo', folder: true, files: PHOTOS.map((p) => p.file), ex: { pfmt: 'jpg', quality: 90 } }];
  const up = await upstream({ scenario: 'zandor-lab/e2e.html?export', exportPlan });
  const shots = process.env.ZL_E2E_SHOTS;
  await withApp({ server: up.server, home: fresh, env: { ZL_E2E_FOLDERS: answers } }, async ({ display, window }) => {
    const id = await window();
    const stopClicking = clickWhenArmed(up, display, id);
    const stopShooting = shots ? shootEvery(display, id, shots, 'folder', 700) : null;
    try {
      const res = await up.wait('export', 240000);
      assert.deepEqual(res.errors, []);
      const [b] = res.batches;
      assert.equal(b.failed, undefined, JSON.stringify(b));
      assert.equal(b.toast, 'Fertig · 4 Dateien im gewählten Ordner', b.toasts.join(' | '));
      assert.deepEqual(b.labels, ['1 / 4', '1 / 4', '2 / 4', '2 / 4', '3 / 4', '3 / 4', '4 / 4', '4 / 4']);

      // Exactly the four files, at full size: no temporary file is left beside them.
      assert.deepEqual(fs.readdirSync(target).sort(), PHOTOS.map((p) => p.out).sort());
      for (const p of PHOTOS) {
        assert.equal(execFileSync('identify', ['-format', '%m %w %h', path.join(target, p.out)]).toString(), p.size, p.out);
      }
      assert.ok(!fs.existsSync(env.XDG_DOWNLOAD_DIR) || fs.readdirSync(env.XDG_DOWNLOAD_DIR).length === 0, 'nothing went to downloads');
      // The chooser was asked once to load and once to export.
      assert.deepEqual(JSON.parse(fs.readFileSync(answers, 'utf8')).asked.map((a) => a.id), ['zandorlab-in', 'zandorlab-export']);
    } finally {
      stopClicking();
      if (stopShooting) await stopShooting().catch(() => {});
    }
  });
});
