// Folders in the program's window: the Lab loads a nested folder through the window's folder
// picker, files are written into a chosen folder (and nowhere else), cancel writes nothing,
// the directory input gets the folder chooser, and a page of another origin has no picker.
// The folder chooser is answered from a file (ZL_E2E_FOLDERS) instead of a dialog; the steps
// run from real clicks, since the picker needs the user's gesture.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { withApp, freshHome, click } from './x11.mjs';
import { png, photoTree, stepServer } from './folders-steps.mjs';

test('load a nested folder, export into a chosen folder, cancel, directory input, other origins', { timeout: 240000 }, async () => {
  const fresh = freshHome();
  const { home, env } = fresh;
  const photos = path.join(home, 'Fotos');
  const target = path.join(home, 'Ausgabe');
  const tree = path.join(home, 'tree');
  photoTree(photos);
  // A name that is no UTF-8 (as from an old camera card): it cannot be read by that name, but
  // it is counted and named like any file that fails.
  fs.writeFileSync(Buffer.concat([Buffer.from(path.join(photos, 'sub', 'bad')), Buffer.from([0xff, 0xfe]), Buffer.from('.png')]),
    png(16, 16, [10, 10, 10]));
  photoTree(tree);
  fs.mkdirSync(target);
  const answers = path.join(home, 'answers.json');
  const answer = (map) => fs.writeFileSync(answers, JSON.stringify({ ...readAnswers(), answers: map }));
  const readAnswers = () => (fs.existsSync(answers) ? JSON.parse(fs.readFileSync(answers, 'utf8')) : {});
  answer({ 'zandorlab-in': photos, 'zandorlab-export': target, 'directory-input': tree });

  const steps = await stepServer();
  const port = steps.server.address().port;
  await withApp({ server: steps.server, home: fresh, env: { ZL_E2E_FOLDERS: answers } }, async ({ display, window }) => {
    const id = await window();
    const step = async (name, arg) => {
      steps.queue.push({ name, arg });
      if (name !== 'noGesture') {
        await steps.wait(`armed:${name}`, 60000);
        await click(display, id, 300, 300);
      }
      const r = await steps.wait(`result:${name}`, 90000);
      assert.equal(r.failed, undefined, r.failed);
      assert.deepEqual(r.errors, []);
      return r.result;
    };
    // Without a click the picker refuses at once, and no chooser opens.
    assert.equal((await step('noGesture')).error, 'SecurityError');
    assert.equal(readAnswers().asked, undefined);

    // Every photo of the nested folder, none of the hidden entries; the link loop ends.
    const loaded = await step('load', { expect: 3 });
    assert.deepEqual({ ...loaded, toasts: undefined }, { names: ['a.png', 'b.png', 'c.png'], demo: false, toasts: undefined }, loaded.toasts.join(' | '));
    assert.ok(loaded.toasts.includes('1 von 4 Dateien nicht geladen – bad\ufffd\ufffd.png: Dateiname nicht lesbar'),
      loaded.toasts.join(' | '));

    // Three files into the chosen folder, streamed and then put under their names.
    const files = [1, 2, 3].map((n) => ({ name: `foto${n}_ZandorLab.jpg`, text: `Bild ${n} `.repeat(n * 1000) }));
    const exported = await step('export', { files });
    assert.equal(exported.ok.name, 'Ausgabe');
    assert.deepEqual(fs.readdirSync(target).sort(), files.map((f) => f.name));
    for (const f of files) assert.equal(fs.readFileSync(path.join(target, f.name), 'utf8'), f.text);
    assert.ok(!fs.existsSync(env.XDG_DOWNLOAD_DIR) || fs.readdirSync(env.XDG_DOWNLOAD_DIR).length === 0, 'nothing went to downloads');
    // Nothing is listed through the handle, no name leaves the folder, no handle is guessed.
    assert.equal(exported.ok.list.error, 'NotAllowedError');
    // Nor does a name with a control character, or one of the window's own temporary files.
    assert.deepEqual(exported.ok.escape.map((e) => e.error), ['TypeError', 'TypeError', 'TypeError']);
    assert.equal(exported.ok.noCreate.error, 'NotAllowedError');
    assert.deepEqual(exported.ok.guessed, { error: 'Error', message: 'unknown folder' });

    // Bytes arrive as they were sent, across the picker's slices and an uneven end.
    const piece = 4 << 20;
    const sizes = { blob: 2 * piece + 1000, array: piece + 7 };
    assert.equal(await step('pattern', sizes), 'written');
    const written = fs.readFileSync(path.join(target, 'muster.bin'));
    const expected = Buffer.alloc(sizes.blob + sizes.array);
    for (let i = 0; i < expected.length; i++) expected[i] = i % 251;
    assert.equal(written.length, expected.length);
    assert.ok(written.equals(expected), 'the file holds the bytes the page wrote');
    fs.rmSync(path.join(target, 'muster.bin'));

    // Cancel: the picker rejects with AbortError and nothing is written.
    answer({});
    const cancelled = await step('export', { files: [{ name: 'nie.jpg', text: 'x' }] });
    assert.equal(cancelled.error, 'AbortError');
    assert.deepEqual(fs.readdirSync(target).sort(), files.map((f) => f.name));

    // Each chooser opened at the folder chosen last for its id.
    assert.deepEqual(readAnswers().asked, [
      { id: 'zandorlab-in', start: '' },
      { id: 'zandorlab-export', start: '' },
      { id: 'zandorlab-export', start: target },
      { id: 'zandorlab-export', start: target },
    ]);

    // The directory input gets the folder chooser and the folder's files, the link loop
    // notwithstanding.
    answer({ 'directory-input': tree });
    assert.deepEqual(await step('directoryInput'), ['a.png', 'b.png', 'c.png', 'notes.txt']);

    // A chooser that answers seconds later, as a person does, while the page's collector runs
    // meanwhile: the answer still reaches the page.
    const later = path.join(home, 'Später');
    fs.mkdirSync(later);
    for (const n of ['x', 'y']) fs.writeFileSync(path.join(later, `${n}.png`), png(40, 30, [90, 90, 200]));
    fs.writeFileSync(answers, JSON.stringify({ ...readAnswers(), delay_ms: 1500, answers: { 'zandorlab-in': later, 'zandorlab-export': target } }));
    assert.deepEqual((await step('load', { expect: 2, churn: true })).names, ['x.png', 'y.png']);
    const lateExport = await step('export', { files: [{ name: 'spät.jpg', text: 'spät' }], churn: true });
    assert.equal(lateExport.ok && lateExport.ok.name, 'Ausgabe', JSON.stringify(lateExport));
    assert.equal(fs.readFileSync(path.join(target, 'spät.jpg'), 'utf8'), 'spät');

    // A page of another origin in the same window has neither the picker nor the call entry.
    steps.queue.push({ name: 'navigate', arg: { url: `http://localhost:${port}/foreign` } });
    assert.deepEqual(await steps.wait('foreign', 30000), { picker: 'undefined', invoke: 'undefined' });
  });
});
