// A page whose process is lost (as when the software GL driver crashes during an export): the
// page the program loads again gets the folders that page had chosen, without a chooser and
// each once: the folder it loaded from and the folder it wrote into. The folder chooser is
// answered from a file (ZL_E2E_FOLDERS); steps that need the user's gesture run from real clicks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { withApp, freshHome, click } from './x11.mjs';
import { killWebProcesses } from './page-process.mjs';
import { photoTree, stepServer } from './folders-steps.mjs';

const CLICKED = ['load', 'export', 'resumeInput'];

test('after a lost page process the page loaded again takes the chosen folders once, without a chooser', { timeout: 360000 }, async () => {
  const fresh = freshHome();
  const photos = path.join(fresh.home, 'Fotos');
  const target = path.join(fresh.home, 'Ausgabe');
  photoTree(photos);
  fs.mkdirSync(target);
  const answers = path.join(fresh.home, 'answers.json');
  fs.writeFileSync(answers, JSON.stringify({ answers: { 'zandorlab-in': photos, 'zandorlab-export': target } }));
  const asked = () => JSON.parse(fs.readFileSync(answers, 'utf8')).asked || [];

  const steps = await stepServer();
  await withApp({ server: steps.server, home: fresh, env: { ZL_E2E_FOLDERS: answers }, expectPageLoss: 1 }, async ({ display, app, window }) => {
    const id = await window();
    const alive = (p) => Promise.race([p, app.exited.then((e) => {
      throw new Error(`the program ended (${e.signal || `exit ${e.code}`}): ${e.stderr.slice(-1500)}`);
    })]);
    const step = async (name, arg) => {
      steps.queue.push({ name, arg });
      if (CLICKED.includes(name)) {
        await alive(steps.wait(`armed:${name}`, 90000));
        await click(display, id, 300, 300);
      }
      const r = await alive(steps.wait(`result:${name}`, 150000));
      assert.equal(r.failed, undefined, r.failed);
      return r.result;
    };
    const nothing = { input: null, target: null };

    // A page whose process was not lost is offered nothing.
    await alive(steps.wait('loaded:1', 90000));
    const first = await step('resumeOffer');
    assert.deepEqual(first.ok, nothing);
    assert.deepEqual(first.held, { writable: false, configurable: false });
    assert.deepEqual((await step('load', { expect: 3 })).names, ['a.png', 'b.png', 'c.png']);
    assert.equal((await step('export', { files: [{ name: 'vorher.jpg', text: 'vorher' }] })).ok.name, 'Ausgabe');
    const chooserQuestions = asked().length;

    killWebProcesses(app);
    await alive(steps.wait('loaded:2', 150000));
    assert.match(app.stderr(), /the page's web process ended \(crashed\); loading the page again/);

    // Named by their last component, as often as the page asks.
    const both = { input: 'Fotos', target: 'Ausgabe' };
    assert.deepEqual((await step('resumeOffer')).ok, both);
    assert.deepEqual((await step('resumeOffer')).ok, both);

    // The folder to read needs the user's gesture like the picker, and then comes whole, as
    // the picker gives it (hidden entries left out, the link loop ended).
    assert.equal((await step('resumeInputNoGesture')).error, 'SecurityError');
    const input = await step('resumeInput');
    assert.deepEqual(input.ok, {
      name: 'Fotos',
      files: ['a.png', 'notes.txt', 'sub/b.png', 'sub/deeper/c.png'].map((p) => ({ path: p, size: fs.statSync(path.join(photos, p)).size })),
    }, JSON.stringify(input));
    assert.deepEqual(await step('resumeInput'), { error: 'Error', message: 'Kein Ordner zum Fortsetzen vorhanden' });

    // The folder to write into: a file goes in, once.
    assert.deepEqual(await step('resumeTarget', { name: 'danach.jpg', text: 'danach' }), { ok: 'Ausgabe' });
    assert.equal(fs.readFileSync(path.join(target, 'danach.jpg'), 'utf8'), 'danach');
    assert.deepEqual(await step('resumeTarget', { name: 'nie.jpg', text: 'nie' }),
      { error: 'Error', message: 'Kein Zielordner zum Fortsetzen vorhanden' });
    assert.deepEqual(fs.readdirSync(target).sort(), ['danach.jpg', 'vorher.jpg']);
    assert.deepEqual((await step('resumeOffer')).ok, nothing);
    assert.equal(asked().length, chooserQuestions, 'no folder chooser was asked after the loss');
  });
});
