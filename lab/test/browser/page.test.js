// The built Lab page in headless Chromium: its frame, its settings across reloads, and a
// damaged stored document.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openLab } from './harness.js';

const KEY = 'zandorlab.v1';

test('the Lab page loads with its frame, title bar and large view, without script errors', async (t) => {
  const lab = await openLab();
  t.after(() => lab.close());
  const { page } = lab;
  assert.equal(await page.title(), 'Zandor Lab');
  const frame = await page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const box = (s) => q(s).getBoundingClientRect();
    return {
      order: [...q('.win').children].map((e) => `${e.tagName.toLowerCase()}.${e.classList[0]}`),
      lights: q('.titlebar .lights').children.length,
      title: q('.titlebar b').textContent,
      brand: getComputedStyle(q('.titlebar b span')).color,
      wordMarks: [...document.querySelectorAll('img.wm')].map((i) => ({ alt: i.alt, data: i.src.startsWith('data:image/png;base64,'), w: i.naturalWidth, h: i.naturalHeight })),
      titlebarH: box('.titlebar').height,
      footH: box('.foot').height,
      footText: q('.foot').textContent,
      mainView: !!q('#main [data-seg="material"]'),
      bigHidden: q('#big').hidden && getComputedStyle(q('#big')).display === 'none',
      bigText: q('#big .row').textContent,
      WEB: typeof window.WEB, ZL: typeof window.ZL,
      // names from the engine's modules (the export options' fixEx, the engine's ST and HANDLERS)
      engineNames: ['fixEx', 'ST', 'HANDLERS'].filter((n) => n in window),
      stored: localStorage.getItem('zandorlab.v1'),
    };
  });
  assert.deepEqual(frame.order, ['header.titlebar', 'main.main', 'footer.foot']);
  assert.equal(frame.lights, 3);
  assert.equal(frame.title, 'Zandor Lab');
  assert.equal(frame.brand, 'rgb(212, 181, 254)');
  assert.deepEqual(frame.wordMarks.map((w) => [w.alt, w.data, w.w, w.h]), [['ORVELLE', true, 400, 81], ['ORVELLE', true, 400, 81]]);
  // The desktop integration script recognises the title-bar word mark by its shape.
  assert.ok(frame.wordMarks[0].w / frame.wordMarks[0].h > 3.5);
  assert.equal(frame.titlebarH, 52);
  assert.equal(frame.footH, 34);
  // Served without a charset like the asset store does: the German texts must still be right.
  assert.match(frame.footText, /Version 1\.0\.0/);
  assert.equal(frame.bigText, '· Klick zum Schließen · Taste B gedrückt halten für Vorher');
  assert.ok(frame.mainView, 'the first view is rendered into the main area');
  assert.ok(frame.bigHidden);
  assert.equal(frame.WEB, 'object');
  assert.equal(frame.ZL, 'object');
  assert.deepEqual(frame.engineNames, [], 'the engine scope leaks names onto the page');
  // Loading alone writes nothing.
  assert.equal(frame.stored, null);
  // The zoom indicator script is loaded (a 1440 px window with a fine pointer runs it).
  await page.waitForFunction(() => document.querySelectorAll('.zv-zoomhud').length === 1);
  // Loaded a second time, it makes no second indicator.
  await page.addScriptTag({ url: '../assets/zv-zoomhud.js' });
  assert.equal(await page.evaluate(() => document.querySelectorAll('.zv-zoomhud').length), 1);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.zv-zoomhud')).opacity), '0');
  assert.deepEqual(lab.errors, []);
  // Fonts, icons, manifest and the indicator all load.
  assert.deepEqual(lab.failed, []);
});

test('the large view covers the window between title bar and footer; dragging outlines the main area', async (t) => {
  const lab = await openLab();
  t.after(() => lab.close());
  const got = await lab.page.evaluate(() => {
    const big = document.getElementById('big');
    big.hidden = false;
    const r = big.getBoundingClientRect();
    const main = document.getElementById('main');
    const before = getComputedStyle(main).outlineStyle;
    ZL.dragging(true);
    const during = [getComputedStyle(main).outlineStyle, getComputedStyle(main).outlineOffset];
    ZL.dragging(false);
    return { top: r.top, bottom: innerHeight - r.bottom, left: r.left, right: innerWidth - r.right, z: getComputedStyle(big).zIndex, before, during, after: getComputedStyle(main).outlineStyle };
  });
  assert.deepEqual([got.top, got.bottom, got.left, got.right, got.z], [52, 34, 0, 0, '5']);
  assert.equal(got.before, 'none');
  assert.deepEqual(got.during, ['dashed', '-6px']);
  assert.equal(got.after, 'none');
  assert.deepEqual(lab.errors, []);
});

test('settings survive a reload', async (t) => {
  const lab = await openLab({ expose: true });
  t.after(() => lab.close());
  const { page } = lab;
  await page.evaluate(() => {
    S.mode = 'manual';
    S.fx.grain = 72;
    S.look = { group: 'club', id: 'none' };
    save();
  });
  await page.reload();
  const s = await page.evaluate(() => ({ mode: S.mode, grain: S.fx.grain, look: S.look, ex: S.ex.vcodec }));
  assert.deepEqual(s, { mode: 'manual', grain: 72, look: { group: 'club', id: 'none' }, ex: 'h264' });
  assert.deepEqual(lab.errors, []);
});

test('a damaged stored document still loads the Lab and keeps its valid entries', async (t) => {
  const cases = [
    // a record brought back whole keeps a missing switch missing (read as off)
    ['{"look":null,"fx":{},"mode":"manual","cam":7,"ex":[1]}', 'manual', { grain: 30, denoise: 40, glow: 15 }],
    ['not json {', 'auto', { grain: 30, denoise: 40, glow: 15, glowOn: true }],
    ['[]', 'auto', { grain: 30, denoise: 40, glow: 15, glowOn: true }],
    ['"x"', 'auto', { grain: 30, denoise: 40, glow: 15, glowOn: true }],
  ];
  for (const [stored, mode, fx] of cases) {
    await t.test(stored, async (t) => {
      const lab = await openLab({ storage: { [KEY]: stored }, expose: true });
      t.after(() => lab.close());
      const s = await lab.page.evaluate(() => ({ S: JSON.parse(JSON.stringify(S)), settings: engineSettings(), frame: !!document.querySelector('.win .titlebar') }));
      assert.ok(s.frame);
      assert.deepEqual(s.S.look, { group: 'analog', id: 'portra400' });
      assert.deepEqual(s.S.fx, fx);
      assert.equal(s.S.ex.container, 'mp4');
      assert.equal(s.S.mode, mode);
      assert.deepEqual(s.S.cam, { camera: 'none', format: '35mm', lens: 'wide' });
      assert.equal(typeof s.settings.fx.grain, 'number');
      assert.deepEqual(lab.errors, []);
    });
  }
});
