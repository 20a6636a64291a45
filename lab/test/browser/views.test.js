// The built Lab page: its first view with the demo pictures, the column layout of a wide
// window, and the export view.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { openLab } from './harness.js';

const KEY = 'zandorlab.v1';

// Waits until the five demo pictures have their previews and the selected one its large picture.
async function demoReady(page) {
  await page.waitForFunction(() => ITEMS.length === 5 && ITEMS.every((x) => x.after) && ITEMS[0].afterBig, null, { timeout: 60000 });
}

function columns(page) {
  return page.evaluate(() => ({
    main: document.getElementById('main').className,
    cols: [...document.querySelectorAll('#main > .col')].map((c) => ({
      cls: c.className,
      kids: [...c.children].map((e) => {
        const name = e.id ? '#' + e.id : e.className.split(' ')[0];
        if (e.classList.contains('lblrow')) return name + ':' + e.firstElementChild.textContent;
        return e.classList.contains('lbl') ? name + ':' + e.textContent : name;
      }),
    })),
  }));
}

test('first start: the automatic view with the five demo pictures graded, in three columns', async (t) => {
  const lab = await openLab();
  t.after(() => lab.close());
  const { page } = lab;
  await demoReady(page);
  const got = await page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    return {
      pressed: [...document.querySelectorAll('#main .seg button[aria-pressed="true"]')].map((b) => b.textContent),
      tiles: [...document.querySelectorAll('.tile')].map((t) => ({ id: t.dataset.sel, sel: t.classList.contains('sel'), bg: t.querySelector('.ph').style.backgroundImage })),
      items: ITEMS.map((x) => ({ id: x.id, after: x.after, before: x.before })),
      cmp: { b: q('#cmp img.b').src === ITEMS[0].beforeBig, a: q('#cmp .a img').src === ITEMS[0].afterBig, x: q('#cmp').style.getPropertyValue('--x') },
      info: [...q('.cmpinfo').children].map((s) => s.textContent),
      label: q('.lblrow .lbl').textContent,
      fills: [...document.querySelectorAll('#main input[type=range]')].map((r) => r.style.getPropertyValue('--p')),
    };
  });
  assert.deepEqual(got.pressed, ['Fotos', 'Automatisch']);
  assert.equal(got.tiles.length, 5);
  assert.deepEqual(got.tiles.map((t) => t.sel), [true, false, false, false, false]);
  for (const [i, t] of got.tiles.entries()) {
    const x = got.items[i];
    assert.equal(t.id, x.id);
    assert.ok(x.after.startsWith('blob:') && x.after !== x.before, 'a graded preview');
    assert.equal(t.bg, `url("${x.after}")`);
  }
  assert.deepEqual(got.cmp, { b: true, a: true, x: '50%' });
  assert.match(got.info[0], /^Hochzeit_01\.arw$/);
  assert.match(got.info[1], /^\d+ K vorher$/);
  assert.equal(got.label, 'Hochgeladen · 5 Fotos');
  // grain 30, denoise 40, glow 15 of 0..100
  assert.deepEqual(got.fills, ['30%', '40%', '15%']);

  const layout = await columns(page);
  assert.equal(layout.main, 'main wide wide3');
  assert.deepEqual(layout.cols.map((c) => c.cls), ['col colL', 'col colA', 'col colB']);
  assert.deepEqual(layout.cols[0].kids, ['two', '#cmp', 'cmpinfo', 'lblrow:Hochgeladen · 5 Fotos', 'strip', 'actions']);
  assert.deepEqual(layout.cols[1].kids, ['lbl:Automatische Korrektur', 'two', 'two', 'card']);
  assert.deepEqual(layout.cols[2].kids, ['card', 'hint', 'lbl:Effekte', 'card']);
  assert.deepEqual(lab.errors, []);
});

// A format that changes the picture's shape makes the after picture narrower or flatter than
// the before picture; beside and around it the after side shows the box, not the before picture.
test('compare view: the after side shows the after picture and nothing of the before picture', async (t) => {
  const lab = await openLab();
  t.after(() => lab.close());
  const { page } = lab;
  await demoReady(page);
  await page.evaluate(async () => {
    const picture = (w, h, colour) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const x = c.getContext('2d');
      x.fillStyle = colour;
      x.fillRect(0, 0, w, h);
      return c.toDataURL('image/png');
    };
    const b = document.querySelector('#cmp img.b');
    const a = document.querySelector('#cmp .a img');
    b.src = picture(300, 300, '#ff0000');
    a.src = picture(600, 200, '#0000ff');
    await Promise.all([b.decode(), a.decode()]);
  });
  const box = await page.evaluate(() => {
    const r = document.getElementById('cmp').getBoundingClientRect();
    return { x: Math.ceil(r.left + 2), y: Math.ceil(r.top + 2), width: Math.floor(r.width - 4), height: Math.floor(r.height - 4) };
  });
  const shot = await page.screenshot({ clip: box });
  const rgb = execFileSync('convert', ['png:-', '-depth', '8', 'rgb:-'], { input: shot });
  const at = (fx, fy) => {
    const i = (Math.floor(fy * box.height) * box.width + Math.floor(fx * box.width)) * 3;
    return [rgb[i], rgb[i + 1], rgb[i + 2]];
  };
  const near = (p, want) => p.every((v, i) => Math.abs(v - want[i]) <= 12);
  const bg = [20, 20, 22];
  // The divider is in the middle: the before picture on the left, the after picture right.
  assert.ok(near(at(0.45, 0.5), [255, 0, 0]), `before side ${at(0.45, 0.5)}`);
  assert.ok(near(at(0.6, 0.5), [0, 0, 255]), `after picture ${at(0.6, 0.5)}`);
  for (const fy of [0.04, 0.96]) assert.ok(near(at(0.6, fy), bg), `after side above and below its picture at ${fy}: ${at(0.6, fy)}`);
  assert.deepEqual(lab.errors, []);
});

test('manual form in columns; one column in a narrow window; the drop zone while nothing is loaded', async (t) => {
  const lab = await openLab({ storage: { [KEY]: JSON.stringify({ mode: 'manual', look: { group: 'analog', id: 'cinestill800t' } }) } });
  t.after(() => lab.close());
  const { page } = lab;
  await demoReady(page);
  const layout = await columns(page);
  assert.deepEqual(layout.cols[1].kids, ['lbl:Grundeinstellungen', 'card', 'lblrow:Farbe', 'card']);
  assert.deepEqual(layout.cols[2].kids.slice(0, 6), ['lblrow:Look', 'hint', 'seg', 'sub', 'chipwrap', 'card']);
  assert.deepEqual(layout.cols[2].kids.slice(6), ['lblrow:Kamera & Linse', 'card', 'lbl:Effekte', 'card']);
  const chips = await page.evaluate(() => {
    const wrap = document.querySelector('.chipwrap');
    return { kids: [...wrap.children].map((e) => e.className), arrows: [...wrap.querySelectorAll('.carr')].map((b) => [b.textContent, b.getAttribute('aria-label')]) };
  });
  assert.deepEqual(chips.kids, ['carr l', 'chips', 'carr r']);
  assert.deepEqual(chips.arrows, [['‹', 'Vorheriger Filter'], ['›', 'Nächster Filter']]);
  // The pressed chip (far along the list) is scrolled into the middle of the row.
  await page.waitForFunction(() => {
    const row = document.querySelector('.chips').getBoundingClientRect();
    const chip = document.querySelector('.chip[aria-pressed="true"]').getBoundingClientRect();
    return Math.abs((chip.left + chip.right) / 2 - (row.left + row.right) / 2) < 30;
  }, null, { timeout: 5000 });

  // Narrow: one column, rebuilt 150 ms after the resize that crosses the threshold.
  await page.setViewportSize({ width: 800, height: 900 });
  await page.waitForFunction(() => !document.getElementById('main').classList.contains('wide'), null, { timeout: 5000 });
  assert.equal(await page.evaluate(() => document.querySelectorAll('#main > .col').length), 0);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.waitForFunction(() => document.getElementById('main').classList.contains('wide3'), null, { timeout: 5000 });

  // An empty list shows the drop zone in the left column.
  await page.evaluate(() => ZL.onItems([]));
  const empty = await columns(page);
  assert.deepEqual(empty.cols[0].kids, ['two', 'drop', 'actions']);
  assert.equal(await page.evaluate(() => document.querySelector('.drop.big').textContent), 'Fotos oder einen Ordner hierher ziehen · oder klicken');
  assert.deepEqual(lab.errors, []);
});

test('export view: limited to what the page writes; "Abbrechen" restores, "Anwenden" ends in an error toast', async (t) => {
  const lab = await openLab({ expose: true });
  t.after(() => lab.close());
  const { page } = lab;
  await demoReady(page);
  await page.click('[data-act="export"]');
  const view = await page.evaluate(() => ({
    VIEW,
    wide: document.getElementById('main').className,
    labels: [...document.querySelectorAll('#main > .lbl')].map((e) => e.textContent),
    disabled: [...document.querySelectorAll('#main button:disabled')].map((b) => b.dataset.v),
    pressed: [...document.querySelectorAll('#main [data-seg] button[aria-pressed="true"]')].map((b) => b.closest('[data-seg]').dataset.seg + '=' + b.dataset.v),
    hint: document.querySelector('.actions').previousElementSibling.className,
  }));
  assert.equal(view.VIEW, 'export');
  assert.equal(view.wide, 'main');
  assert.deepEqual(view.labels, ['Video', 'Ton', 'Fotos']);
  assert.ok(view.disabled.includes('prores422hq') && view.disabled.includes('mov') && view.disabled.includes('heic'));
  assert.deepEqual(view.pressed, ['ex.vcodec=h264', 'ex.container=mp4', 'ex.res=orig', 'ex.acodec=pcm', 'ex.afmt=wav', 'ex.abits=24', 'ex.arate=48000', 'ex.pfmt=jpg', 'ex.pbits=8', 'ex.pspace=srgb']);
  assert.equal(view.hint, 'hint');

  // Changes, then "Abbrechen": the options as they were, also in storage.
  await page.click('[data-seg="ex.abits"] button[data-v="16"]');
  await page.click('[data-seg="ex.res"] button[data-v="1080"]');
  assert.deepEqual(await page.evaluate(() => [S.ex.abits, S.ex.res, JSON.parse(localStorage.getItem('zandorlab.v1')).ex.abits]), [16, '1080', 16]);
  await page.click('[data-act="exback"]');
  assert.deepEqual(await page.evaluate(() => [VIEW, S.ex.abits, S.ex.res, JSON.parse(localStorage.getItem('zandorlab.v1')).ex.abits]), ['main', 24, 'orig', 24]);
  // "Übernehmen" keeps them.
  await page.click('[data-act="export"]');
  await page.click('[data-seg="ex.pfmt"] button[data-v="png"]');
  await page.click('[data-act="exok"]');
  assert.deepEqual(await page.evaluate(() => [VIEW, S.ex.pfmt, JSON.parse(localStorage.getItem('zandorlab.v1')).ex.pfmt]), ['main', 'png', 'png']);

  // A cancelled folder choice ends the run at once: no toast, the button at rest.
  await page.evaluate(() => {
    window.showDirectoryPicker = () => Promise.reject(new DOMException('cancelled', 'AbortError'));
  });
  await page.click('[data-act="apply"]');
  const after = await page.evaluate(() => {
    const b = document.querySelector('[data-act="apply"]');
    const toastEl = [...document.body.children].find((e) => e.style && e.style.position === 'fixed' && e.textContent);
    return { BUSY, disabled: b.disabled, label: b.querySelector('.t').textContent, bar: b.querySelector('.bar').style.width, toast: toastEl ? toastEl.style.opacity : null };
  });
  assert.deepEqual(after, { BUSY: false, disabled: false, label: 'Anwenden', bar: '', toast: null });
  assert.deepEqual(lab.errors, []);
});
