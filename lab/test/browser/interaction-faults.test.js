// Interaction in the places where it used to go wrong: the large view's first picture and the
// B key while the large picture arrives, the overview strip's position, a chip-row drag that
// ends outside the row, the arrow keys where no look is stepped, and an overlay whose picture
// is gone after a restart.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openLab } from './harness.js';

const KEY = 'zandorlab.v1';

async function ready(page) {
  await page.waitForFunction(() => ITEMS.length === 5 && ITEMS.every((x) => x.after) && ITEMS[0].afterBig, null, { timeout: 60000 });
  // Record every command from now on, with the frames drawn so far and the large view's picture.
  await page.evaluate(() => {
    window.__frames = 0;
    const tick = () => {
      window.__frames++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__sent = [];
    const handle = WEB.handle;
    WEB.handle = (cmd, data) => {
      const img = document.getElementById('bigImg');
      window.__sent.push({
        cmd, id: data && data.id, frames: window.__frames, overlay: data && data.settings ? data.settings.overlay : null,
        bigShown: img.complete && img.naturalWidth > 0 ? img.src : null,
      });
      return handle(cmd, data);
    };
  });
}

test('large view: the picture at once, the large rendering later; B held keeps the newest picture', async (t) => {
  const lab = await openLab({ expose: true });
  t.after(() => lab.close());
  const { page } = lab;
  await ready(page);

  // The click is answered before the engine starts on the large picture, and that request
  // comes only after a frame with the item's after picture on screen.
  const atClick = await page.evaluate(() => {
    window.__frames = 0;
    document.querySelector('#cmp .zoom').click();
    return { big: window.__sent.filter((c) => c.cmd === 'big').length, hidden: document.getElementById('big').hidden };
  });
  assert.deepEqual(atClick, { big: 0, hidden: false });
  await page.waitForFunction(() => window.__sent.some((c) => c.cmd === 'big'));
  const req = await page.evaluate(() => ({ ...window.__sent.find((c) => c.cmd === 'big'), after: ITEMS[0].after }));
  assert.equal(req.id, 'd0');
  assert.ok(req.frames >= 1, 'a frame was drawn first');
  assert.equal(req.bigShown, req.after);
  await page.waitForFunction(() => document.getElementById('bigImg').src === ITEMS[0].afterBig);

  // A fresh large picture arrives while B is held: before stays, the fresh after comes back.
  const old = await page.evaluate(() => ITEMS[0].afterBig);
  await page.keyboard.down('b');
  await page.evaluate(() => {
    S.fx.grain = 100;
    send('big', { id: bigId, settings: engineSettings() });
  });
  await page.waitForFunction((o) => ITEMS[0].afterBig !== o, old, { timeout: 30000 });
  assert.ok(await page.evaluate(() => document.getElementById('bigImg').src === ITEMS[0].beforeBig));
  await page.keyboard.up('b');
  assert.ok(await page.evaluate(() => document.getElementById('bigImg').src === ITEMS[0].afterBig), 'the newest after picture');
  assert.deepEqual(lab.errors, []);
});

test('overview strip keeps its position; the selected tile stays in view', async (t) => {
  const lab = await openLab({ expose: true });
  t.after(() => lab.close());
  const { page } = lab;
  await ready(page);
  await page.evaluate(() => ZL.onItems(Array.from({ length: 14 }, (_, i) => ({ ...ITEMS[i % 5], id: 'f' + i, name: `n${i}.jpg` }))));
  const view = (id) => page.evaluate((sel) => {
    const strip = document.querySelector('.strip.scroll');
    const s = strip.getBoundingClientRect();
    const b = document.querySelector(`.tile[data-sel="${sel}"]`).getBoundingClientRect();
    return { x: strip.scrollLeft, visible: b.left >= s.left && b.right <= s.right, sel: SEL };
  }, id);

  // Scrolled to the end, a tile there is chosen: the strip stays where it was.
  const x0 = await page.evaluate(() => {
    const strip = document.querySelector('.strip.scroll');
    strip.scrollLeft = strip.scrollWidth;
    return strip.scrollLeft;
  });
  assert.ok(x0 > 0);
  await page.click('.tile[data-sel="f12"]');
  const after = await view('f12');
  assert.deepEqual({ ...after, x: Math.round(after.x) }, { x: Math.round(x0), visible: true, sel: 'f12' });

  // A selected tile outside the visible part (chosen elsewhere) is brought into view on a rebuild.
  await page.evaluate(() => {
    setSel('f0');
    render();
  });
  const first = await view('f0');
  assert.equal(first.visible, true);
  assert.ok(first.x < x0);
  assert.deepEqual(lab.errors, []);
});

test('a chip-row drag released outside the row leaves the next key choice alone', async (t) => {
  const lab = await openLab({ storage: { [KEY]: JSON.stringify({ mode: 'manual' }) }, expose: true });
  t.after(() => lab.close());
  const { page } = lab;
  await ready(page);
  const row = await page.locator('.chips').boundingBox();
  await page.mouse.move(row.x + 300, row.y + 15);
  await page.mouse.down();
  await page.mouse.move(row.x + 240, row.y + 15, { steps: 4 });
  await page.mouse.move(row.x + 240, row.y + row.height + 120, { steps: 4 });
  await page.mouse.up();
  await page.waitForTimeout(50);
  const target = await page.evaluate(() => lookList('analog')[3].id);
  await page.focus(`.chip[data-look="${target}"]`);
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => S.look.id), target);
  assert.deepEqual(lab.errors, []);
});

test('arrow keys keep their default action where no look is stepped', async (t) => {
  const lab = await openLab({ expose: true });
  t.after(() => lab.close());
  const { page } = lab;
  await ready(page);
  // view, mode → whether the key's default action is taken away
  const cases = [
    ['main', 'auto', false],
    ['export', 'auto', false],
    ['export', 'manual', false],
    ['main', 'manual', true],
  ];
  for (const [view, mode, stepped] of cases) {
    const got = await page.evaluate(([v, m]) => {
      setView(v);
      S.mode = m;
      render();
      const e = new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    }, [view, mode]);
    assert.equal(got, stepped, `${view} view, ${mode} mode`);
  }
  assert.deepEqual(lab.errors, []);
});

test('after a restart, an overlay name without its picture asks for the PNG and reaches no engine command', async (t) => {
  const lab = await openLab({ storage: { [KEY]: JSON.stringify({ overlay: { on: true, name: 'logo.png' } }) }, expose: true });
  t.after(() => lab.close());
  const { page } = lab;
  await ready(page);
  const card = await page.evaluate(() => ({
    line: document.querySelector('[data-act="overlay"]').textContent,
    on: document.querySelector('[data-tog="overlay.on"]').checked,
  }));
  assert.deepEqual(card, { line: 'logo.png · PNG erneut wählen', on: false });
  await page.evaluate(() => {
    schedule();
    apply();
  });
  await page.waitForFunction(() => ['render', 'big', 'export'].every((c) => window.__sent.some((s) => s.cmd === c)), null, { timeout: 30000 });
  const overlays = await page.evaluate(() => window.__sent.filter((c) => c.overlay !== null).map((c) => [c.cmd, c.overlay]));
  assert.ok(overlays.length >= 3 && overlays.every(([, o]) => o === false), JSON.stringify(overlays));
});
