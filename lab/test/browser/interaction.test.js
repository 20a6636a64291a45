// Working the built Lab page: chips, sliders, switches, keys, swipes, the compare divider,
// tiles, the large view and the material, with the engine's commands recorded.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openLab } from './harness.js';

const KEY = 'zandorlab.v1';

async function ready(page) {
  await page.waitForFunction(() => ITEMS.length === 5 && ITEMS.every((x) => x.after) && ITEMS[0].afterBig, null, { timeout: 60000 });
  // Record every command from now on, with the time it was sent.
  await page.evaluate(() => {
    window.__sent = [];
    const handle = WEB.handle;
    WEB.handle = (cmd, data) => {
      window.__sent.push({ cmd, id: data && data.id, t: performance.now(), look: data && data.settings && data.settings.mode === 'manual' ? S.look.id : null });
      return handle(cmd, data);
    };
  });
}

const sent = (page) => page.evaluate(() => window.__sent.splice(0));
const stored = (page) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), KEY);

test('manual form: chips, arrows, keys and swipes step the looks; settings re-render and survive a reload', async (t) => {
  const lab = await openLab({ storage: { [KEY]: JSON.stringify({ mode: 'manual' }) }, expose: true });
  t.after(() => lab.close());
  const { page } = lab;
  await ready(page);

  // A chip: saved, rebuilt with the chip pressed, one render after the pause, one big after 350 ms.
  const t0 = await page.evaluate(() => performance.now());
  await page.click('.chip[data-look="ektar100"]');
  assert.equal(await page.evaluate(() => document.querySelector('.chip[aria-pressed="true"]').dataset.look), 'ektar100');
  assert.equal((await stored(page)).look.id, 'ektar100');
  await page.waitForFunction(() => window.__sent.some((c) => c.cmd === 'big'));
  const cmds = await sent(page);
  assert.deepEqual(cmds.map((c) => [c.cmd, c.look]), [['render', 'ektar100'], ['big', 'ektar100']]);
  assert.ok(cmds[0].t - t0 >= 140, `render ${cmds[0].t - t0} ms after the click`);
  assert.ok(cmds[1].t - t0 >= 350, `big ${cmds[1].t - t0} ms after the click`);
  assert.equal(cmds[1].id, 'd0');

  // Stepping: the arrows, the keys (not from inside a slider), a horizontal swipe over the picture.
  const ids = await page.evaluate(() => ['none', ...lookList('analog').map((e) => e.id)]);
  const at = ids.indexOf('ektar100');
  const look = () => page.evaluate(() => S.look.id);
  await page.click('.carr.r');
  assert.equal(await look(), ids[at + 1]);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await look(), ids[at - 1]);
  await page.focus('#s_temp');
  await page.keyboard.press('ArrowRight');
  assert.equal(await look(), ids[at - 1]);
  assert.equal(await page.evaluate(() => S.man.temp), 5650);
  await page.mouse.move(300, 450);
  await page.mouse.wheel(40, 0);
  await page.mouse.wheel(40, 0);
  await page.waitForFunction((want) => S.look.id === want, ids[at], { timeout: 3000 });
  // A vertical wheel over the chip row scrolls it sideways.
  const before = await page.evaluate(() => document.querySelector('.chips').scrollLeft);
  const row = await page.locator('.chips').boundingBox();
  await page.mouse.move(row.x + 100, row.y + 15);
  await page.mouse.wheel(0, 200);
  await page.waitForFunction((x) => document.querySelector('.chips').scrollLeft > x, before, { timeout: 3000 });

  // A mouse drag over the chip row scrolls it and chooses no chip.
  const chipNow = await look();
  const scroll0 = await page.evaluate(() => document.querySelector('.chips').scrollLeft);
  await page.mouse.move(row.x + 300, row.y + 15);
  await page.mouse.down();
  await page.mouse.move(row.x + 250, row.y + 15, { steps: 4 });
  await page.mouse.up();
  await page.waitForTimeout(50);
  assert.equal(await look(), chipNow);
  assert.ok(await page.evaluate((x) => document.querySelector('.chips').scrollLeft > x, scroll0));
  assert.equal(await page.evaluate(() => document.querySelector('.chips').classList.contains('drag')), false);

  // A rebuild (here a colour dot) puts the row back where the user left it, at once.
  const kept = await page.evaluate(() => {
    const x = document.querySelector('.chips').scrollLeft;
    document.querySelector('[data-hsl="blue"]').click();
    return [x, document.querySelector('.chips').scrollLeft];
  });
  assert.ok(kept[0] > 0, 'the row was scrolled');
  assert.ok(Math.abs(kept[1] - kept[0]) < 1, `row at ${kept[1]} after the rebuild, was ${kept[0]}`);

  // Camera preset, then a reload: the choices are all back.
  await page.click('[data-seg="cam.camera"] button[data-v="hasselblad"]');
  assert.deepEqual(await page.evaluate(() => [S.cam, S.look]), [{ camera: 'hasselblad', format: '66', lens: 'normal' }, { group: 'analog', id: 'portra400' }]);
  await page.reload();
  await page.waitForFunction(() => ITEMS.length === 5);
  const back = await page.evaluate(() => ({
    mode: document.querySelector('[data-seg="mode"] [aria-pressed="true"]').dataset.v,
    chip: document.querySelector('.chip[aria-pressed="true"]').dataset.look,
    cam: [...document.querySelectorAll('.pills [aria-pressed="true"]')].map((b) => b.dataset.v),
    temp: document.querySelector('output[data-out="temp"]').textContent,
  }));
  assert.deepEqual(back, { mode: 'manual', chip: 'portra400', cam: ['hasselblad', '66', 'normal'], temp: '5650 K' });
  assert.deepEqual(lab.errors, []);
});

test('sliders and switches change the document in place; resets rebuild', async (t) => {
  const lab = await openLab({ storage: { [KEY]: JSON.stringify({ mode: 'manual' }) }, expose: true });
  t.after(() => lab.close());
  const { page } = lab;
  await ready(page);

  // A burst of slider movements: value text, fill and dot updated without a rebuild; one render.
  const r = await page.evaluate(async () => {
    const main = document.getElementById('main');
    const first = main.firstElementChild;
    const move = (id, v) => {
      const el = document.getElementById(id);
      el.value = String(v);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    };
    for (const v of [1, 2, 3, 4]) move('s_exposure', v * 0.25);
    move('s_iso', 5);
    move('s_h_red', -20);
    await new Promise((res) => setTimeout(res, 600));
    return {
      same: main.firstElementChild === first,
      exp: [S.man.exposure, document.querySelector('[data-out="exposure"]').textContent, document.getElementById('s_exposure').style.getPropertyValue('--p')],
      iso: [S.man.iso, document.querySelector('[data-out="iso"]').textContent],
      red: [S.man.h_red, document.querySelector('[data-out="h_red"]').textContent, document.querySelector('[data-hsl="red"]').classList.contains('mod')],
      saved: JSON.parse(localStorage.getItem('zandorlab.v1')).man.iso,
    };
  });
  assert.deepEqual(r, { same: true, exp: [1, '+1,00', '66.66666666666666%'], iso: [3200, '3200'], red: [-20, '\u221220', true], saved: 3200 });
  assert.deepEqual((await sent(page)).map((c) => c.cmd), ['render', 'big']);

  // A switch: saved, previews requested, no rebuild.
  const tog = await page.evaluate(async () => {
    const first = document.getElementById('main').firstElementChild;
    document.querySelector('[data-tog="fx.glowOn"]').click();
    await new Promise((res) => setTimeout(res, 400));
    return [S.fx.glowOn, document.getElementById('main').firstElementChild === first];
  });
  assert.deepEqual(tog, [false, true]);
  assert.deepEqual((await sent(page)).map((c) => c.cmd), ['render', 'big']);

  // The colour reset puts the colours and "Matt" back and keeps the colour shown.
  await page.click('[data-hsl="blue"]');
  assert.deepEqual(await sent(page), [], 'choosing a colour requests nothing');
  await page.click('[data-colreset]');
  assert.deepEqual(await page.evaluate(() => [S.man.h_red, S.man.iso, HSL_SEL, document.querySelector('[data-hsl="red"]').classList.contains('mod')]), [0, 3200, 'blue', false]);
  // "Zurücksetzen": defaults, group kept, look and camera off.
  await page.click('[data-act="reset"]');
  assert.deepEqual(await page.evaluate(() => [S.man.iso, S.look, S.cam, S.fx]),
    [800, { group: 'analog', id: 'none' }, { format: 'none', lens: 'none' }, { grain: 30, denoise: 40, glow: 15, glowOn: true }]);
  assert.equal(await page.evaluate(() => document.querySelector('.chip[aria-pressed="true"]').dataset.look), 'none');
  assert.deepEqual(lab.errors, []);
});

test('compare divider, tiles, large view and the material', async (t) => {
  const lab = await openLab({ expose: true });
  t.after(() => lab.close());
  const { page } = lab;
  await ready(page);

  // The divider follows a drag and stays across rebuilds; in the automatic mode keys step nothing.
  const box = await page.locator('#cmp').boundingBox();
  await page.mouse.move(box.x + box.width * 0.5, box.y + 50);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.25, box.y + 50, { steps: 3 });
  await page.mouse.up();
  const x = await page.evaluate(() => CMP_X);
  assert.ok(Math.abs(x - 25) < 1, `divider at ${x}`);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => S.look.id), 'portra400');

  // A tile: selected, rebuilt, the large picture asked for at once.
  await sent(page);
  await page.click('.tile[data-sel="d2"]');
  await page.waitForFunction(() => window.__sent.length > 0);
  const picked = await page.evaluate(() => ({
    SEL, sel: document.querySelector('.tile.sel').dataset.sel, zoom: document.querySelector('#cmp .zoom').dataset.big,
    x: document.getElementById('cmp').style.getPropertyValue('--x'), name: document.querySelector('.cmpinfo span').textContent,
  }));
  assert.deepEqual({ ...picked, x: parseFloat(picked.x) }, { SEL: 'd2', sel: 'd2', zoom: 'd2', x, name: await page.evaluate(() => ITEMS[2].name) });
  const cmds = await sent(page);
  assert.deepEqual(cmds.map((c) => [c.cmd, c.id]), [['big', 'd2']]);
  await page.waitForFunction(() => ITEMS[2].afterBig && document.querySelector('#cmp .a img').src === ITEMS[2].afterBig);

  // The zoom button opens the large view without moving the divider; B shows before; click and Escape close.
  await page.click('#cmp .zoom');
  const open = await page.evaluate(() => ({
    hidden: document.getElementById('big').hidden, bigId, CMP_X, name: document.getElementById('bigName').textContent,
    info: document.getElementById('bigInfo').textContent, img: [ITEMS[2].after, ITEMS[2].afterBig].includes(document.getElementById('bigImg').src),
  }));
  assert.equal(open.hidden, false);
  assert.equal(open.bigId, 'd2');
  assert.equal(open.CMP_X, x);
  assert.match(open.info, /^· \d+ K vorher$/);
  assert.ok(open.img);
  await page.waitForFunction(() => window.__sent.some((c) => c.cmd === 'big'));
  assert.deepEqual((await sent(page)).map((c) => [c.cmd, c.id]), [['big', 'd2']]);
  await page.waitForFunction(() => document.getElementById('bigImg').src === ITEMS[2].afterBig);
  await page.keyboard.down('b');
  assert.ok(await page.evaluate(() => document.getElementById('bigImg').src === ITEMS[2].beforeBig));
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => S.look.id), 'portra400');
  await page.keyboard.up('b');
  assert.ok(await page.evaluate(() => document.getElementById('bigImg').src === ITEMS[2].afterBig));
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('big').hidden, bigId]), [true, null]);
  await page.click('#cmp .zoom');
  await page.click('#big');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('big').hidden, bigId]), [true, null]);

  // The same material changes nothing; another one replaces the demo pictures with clips.
  await sent(page);
  await page.click('[data-seg="material"] button[data-v="photo"]');
  await page.waitForTimeout(400);
  assert.deepEqual(await sent(page), []);
  await page.click('[data-seg="material"] button[data-v="video"]');
  await page.waitForFunction(() => ITEMS.length === 5 && ITEMS.every((x) => x.after && x.name.endsWith('.mov')), null, { timeout: 60000 });
  assert.deepEqual(await page.evaluate(() => [SEL, document.querySelector('.lblrow .lbl').textContent, S.material]), ['d0', 'Hochgeladen · 5 Clips', 'video']);
  assert.equal((await sent(page))[0].cmd, 'clear');
  assert.deepEqual(lab.errors, []);
});
