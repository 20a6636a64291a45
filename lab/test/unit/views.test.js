// The views as HTML text built from the settings document and the page state.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fresh } from '../bundle.js';

const FILES = ['ui/views/blocks.js', 'ui/views/main.js', 'ui/views/manual.js', 'ui/views/export.js',
  'ui/settings.js', 'ui/state.js', 'catalogue/looks.js'];

// A fresh interface copy: the views, the settings and the page state.
function ui(stored) {
  const store = new Map(stored ? [['zandorlab.v1', JSON.stringify(stored)]] : []);
  return fresh(FILES, {
    localStorage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, v) },
  });
}

const ITEM = (id, extra = {}) => ({ id, name: id + '.jpg', kind: 'photo', kelvin: 5600, before: 'data:b-' + id, after: null, ...extra });

// The values of the pressed buttons inside the control with data-seg = seg.
function pressed(html, seg) {
  const at = html.indexOf(`data-seg="${seg}"`);
  assert.ok(at >= 0, `no control ${seg}`);
  const end = html.indexOf('</div>', at);
  return [...html.slice(at, end).matchAll(/<button[^>]*data-v="([^"]*)"[^>]*aria-pressed="true"/g)].map((m) => m[1]);
}

test('formatters and the formatter of each slider key', () => {
  const m = ui();
  const cases = [
    ['pct(30)', m.pct(30), '30 %'], ['pct(29.5)', m.pct(29.5), '30 %'],
    ['sgn(12)', m.sgn(12), '+12'], ['sgn(-7)', m.sgn(-7), '\u22127'], ['sgn(0)', m.sgn(0), '0'], ['sgn(-0.4)', m.sgn(-0.4), '0'],
    ['sgn(-7.5)', m.sgn(-7.5), '\u22127'],
    ['ev(0.35)', m.ev(0.35), '+0,35'], ['ev(-1)', m.ev(-1), '\u22121,00'], ['ev(0)', m.ev(0), '0,00'],
    ['fmtFor("temp")(5600)', m.fmtFor('temp')(5600), '5600 K'], ['fmtFor("iso")(3)', m.fmtFor('iso')(3), '800'],
    ['fmtFor("iso")(7)', m.fmtFor('iso')(7), '12800'],
    ['fmtFor("exposure")(-0.25)', m.fmtFor('exposure')(-0.25), '\u22120,25'], ['fmtFor("gsH")(200)', m.fmtFor('gsH')(200), '200°'],
    ['fmtFor("fade")(12)', m.fmtFor('fade')(12), '12 %'],
    ['fmtFor("gmA")(5)', m.fmtFor('gmA')(5), '5 %'], ['fmtFor("tint")(-3)', m.fmtFor('tint')(-3), '\u22123'],
    ['fmtFor("brightness")(5)', m.fmtFor('brightness')(5), '+5'],
    ['fmtFor("h_red")(-20)', m.fmtFor('h_red')(-20), '\u221220'], ['fmtFor("grain")(30)', m.fmtFor('grain')(30), '30 %'],
    ['fmtFor("ex.quality")(90)', m.fmtFor('ex.quality')(90), '90 %'],
  ];
  for (const [expr, got, want] of cases) assert.equal(got, want, expr);
});

test('esc replaces exactly the four markup characters', () => {
  const m = ui();
  assert.equal(m.esc('<a href="x">&\'</a>'), '&lt;a href=&quot;x&quot;&gt;&amp;\'&lt;/a&gt;');
  assert.equal(m.esc(24), '24');
});

test('controls: choices compare as texts, switches, sliders with their ids and labels', () => {
  const m = ui();
  assert.deepEqual(pressed(m.seg('ex.abits', [[16, '16 Bit'], [24, '24 Bit']], 24), 'ex.abits'), ['24']);
  assert.deepEqual(pressed(m.seg('cam.format', [['66', '6 × 6']], '66'), 'cam.format'), ['66']);
  assert.equal(m.tog('auto.exp', true), '<input class="tg" type="checkbox" data-tog="auto.exp" checked aria-label="auto.exp">');
  assert.equal(m.tog('fx.glowOn', undefined).includes('checked'), false);
  const s = m.slider('temp', 'Temperatur', 2000, 12000, 50, 5600, m.fmtFor('temp'), 'temp', false);
  assert.equal(s, '<div class="sl wb"><label for="s_temp">Temperatur</label><input type="range" id="s_temp" class="temp" min="2000" max="12000" step="50" value="5600" data-sl="temp"><output data-out="temp">5600 K</output></div>');
  assert.match(m.slider('ex.quality', '', 10, 100, 1, 90, m.pct), /^<div class="sl"><label><\/label>/);
  assert.match(m.slider('gsA', 'Stärke', 0, 100, 1, 0, m.pct, 'bi', true), /^<div class="sl compact">/);
});

test('main view without items: the large drop zone for the material, no compare area, no overview', () => {
  for (const [material, word] of [['photo', 'Fotos'], ['video', 'Videos']]) {
    const m = ui({ material });
    const html = m.autoView();
    assert.ok(html.includes(`<div class="drop big" data-act="pick">`));
    assert.ok(html.includes(`<span>${word} oder einen Ordner hierher ziehen · oder klicken</span>`));
    assert.ok(!html.includes('id="cmp"') && !html.includes('data-sel') && !html.includes('Hochgeladen'));
    assert.ok(!m.manualView().includes('id="cmp"'));
  }
});

test('compare area and overview: pictures in their order of preference, counts, units, selection', async (t) => {
  await t.test('a SEL that names no item selects the first; before stands in for missing previews', () => {
    const m = ui();
    m.setItems([ITEM('a'), ITEM('b')]);
    m.setSel('gone');
    const html = m.compareHTML() + m.overviewHTML();
    assert.equal(m.SEL, 'a');
    assert.ok(html.includes('<img class="b" src="data:b-a"'));
    assert.ok(html.includes('<div class="a"><img src="data:b-a"'));
    assert.ok(html.includes('data-big="a" title="Groß ansehen">⤢</button>'));
    assert.ok(html.includes('<div class="cmpinfo"><span>a.jpg</span><span>5600 K vorher</span></div>'));
    assert.ok(html.includes('<div class="tile sel" data-sel="a" title="a.jpg"><div class="ph" style="background-image:url(&quot;data:b-a&quot;)"></div><div class="cap">1 · a.jpg</div>'));
    assert.ok(html.includes('<div class="tile" data-sel="b"'));
    assert.ok(html.includes('style="--x:50%"'));
  });

  await t.test('large pictures before previews before the unedited picture; the divider where it was left', () => {
    const m = ui();
    m.setItems([ITEM('a', { after: 'data:a-a', beforeBig: 'data:BB', afterBig: 'data:AB', kelvin: 0 })]);
    m.setCmpX(23.5);
    const html = m.compareHTML() + m.overviewHTML();
    assert.ok(html.includes('<img class="b" src="data:BB"') && html.includes('<div class="a"><img src="data:AB"'));
    assert.ok(html.includes('url(&quot;data:a-a&quot;)'));
    assert.ok(html.includes('<span>a.jpg</span><span></span>'), 'kelvin 0 shows nothing');
    assert.ok(html.includes('--x:23.5%'));
  });

  await t.test('count and unit', () => {
    for (const [material, n, label] of [['photo', 1, '1 Foto'], ['photo', 3, '3 Fotos'], ['video', 1, '1 Clip'], ['video', 2, '2 Clips']]) {
      const m = ui({ material });
      m.setItems(Array.from({ length: n }, (_, i) => ITEM('f' + i)));
      assert.ok(m.overviewHTML().includes(`<span class="lbl">Hochgeladen · ${label}</span><span class="r" data-act="pick" style="cursor:pointer">+ Hinzufügen</span>`), label);
    }
  });
});

test('file names with markup characters are shown as written, never as markup', () => {
  const m = ui({ overlay: { on: true, name: 'l<o>"&.png' } });
  m.setItems([ITEM('x', { name: '<img src=x onerror=alert(1)>&"b.jpg' })]);
  const html = m.autoView();
  assert.ok(!html.includes('<img src=x'));
  const safe = '&lt;img src=x onerror=alert(1)&gt;&amp;&quot;b.jpg';
  assert.ok(html.includes(`title="${safe}"`) && html.includes(`1 · ${safe}</div>`) && html.includes(`<span>${safe}</span>`));
  assert.ok(html.includes('>l&lt;o&gt;&quot;&amp;.png · PNG erneut wählen</span>'));
  m.setOverlayLoaded(true);
  assert.ok(m.autoView().includes('>l&lt;o&gt;&quot;&amp;.png über alle Fotos und Videos</span>'));
});

test('overlay card: the stored name asks for its picture again until it is loaded', () => {
  // stored name, switch, picture loaded → the line and whether the switch shows on
  const cases = [
    ['', false, false, '[logo].png über alle Fotos und Videos · klicken zum Wählen', false],
    ['logo.png', true, false, 'logo.png · PNG erneut wählen', false],
    ['logo.png', true, true, 'logo.png über alle Fotos und Videos', true],
    ['logo.png', false, true, 'logo.png über alle Fotos und Videos', false],
  ];
  for (const [name, on, loaded, line, shown] of cases) {
    const m = ui({ overlay: { on, name } });
    m.setOverlayLoaded(loaded);
    const html = m.overlayHTML();
    assert.ok(html.includes(`<span data-act="overlay" style="cursor:pointer">${line}</span>`), html);
    assert.equal(html.includes('data-tog="overlay.on" checked'), shown, JSON.stringify({ name, on, loaded }));
  }
});

test('automatic form: blocks in order with their texts and switches', () => {
  const m = ui({ auto: { exp: true, con: false, wb: true, skin: true, noFilter: false } });
  const html = m.autoView();
  const order = ['data-seg="material"', 'data-seg="mode"', 'Automatische Korrektur', 'data-tog="auto.exp"', 'data-tog="auto.con"',
    'data-tog="auto.wb"', 'data-tog="auto.skin"', 'data-tog="auto.noFilter"', 'PNG-Overlay', 'Looks für Club, Firmenfeier, Hochzeit und Analog gibt es im manuellen Modus',
    '>Effekte</div>', 'data-sl="grain"', 'data-sl="denoise"', 'data-sl="glow"', 'data-tog="fx.glowOn"', 'data-act="export">Export-Einstellungen', 'data-act="apply"'];
  const at = order.map((s) => html.indexOf(s));
  assert.ok(at.every((i, k) => i >= 0 && (k === 0 || i > at[k - 1])), JSON.stringify(order.filter((s, k) => at[k] < 0 || (k && at[k] < at[k - 1]))));
  assert.ok(html.includes('<div class="tx"><b>Kontrast angleichen</b><span>Jeder Clip einzeln</span></div><input class="tg" type="checkbox" data-tog="auto.con" aria-label'));
  assert.ok(html.includes('[logo].png über alle Fotos und Videos · klicken zum Wählen'));
  assert.ok(html.includes('<button type="button" class="btn primary" data-act="apply"><span class="bar"></span><span class="sp"></span><span class="t">Anwenden</span></button>'));
  assert.deepEqual(pressed(html, 'material'), ['photo']);
  assert.deepEqual(pressed(html, 'mode'), ['auto']);
});

test('manual form with the defaults: Analog with Portra 400, 35 mm and wide lens, no camera line', () => {
  const m = ui({ mode: 'manual' });
  const html = m.manualView();
  assert.ok(html.includes('<span class="lbl">Look</span><span class="r">Analog · Kodak Portra 400</span>'));
  assert.deepEqual([...html.matchAll(/data-look="([^"]*)" aria-pressed="true"/g)].map((m) => m[1]), ['portra400']);
  assert.deepEqual(pressed(html, 'lookgroup'), ['analog']);
  assert.ok(html.includes('<div class="sub">Analog ausgeklappt</div>'));
  assert.deepEqual(pressed(html, 'cam.camera'), ['none']);
  assert.deepEqual(pressed(html, 'cam.format'), ['35mm']);
  assert.deepEqual(pressed(html, 'cam.lens'), ['wide']);
  assert.ok(!html.includes('camsub'));
  assert.ok(html.includes('<span class="lbl">Kamera &amp; Linse</span><span class="r">Kleinbild · Weitwinkel 24 mm</span>'));
  assert.ok(html.includes('<input type="range" id="s_iso" class="bi" min="0" max="7" step="1" value="3" data-sl="iso"><output data-out="iso">800</output>'));
  // one chip per look of the group, after "Ohne Filter"
  assert.equal((html.match(/class="chip"/g) || []).length, m.lookList('analog').length);
  assert.ok(html.includes('<button type="button" class="chip none" data-look="none" aria-pressed="false"><span class="sw"><svg'));
  assert.ok(html.includes('data-act="reset">Zurücksetzen</button>'));
  for (const s of ['Grundeinstellungen', 'Weißabgleich', 'Licht', 'Präsenz', 'Farbe', 'Color Grading', 'Filter anklicken, dann mit ‹ ›, den Pfeiltasten ← → oder per Wischen auf der Vorschau durchblättern']) {
    assert.ok(html.includes(s), s);
  }
});

test('look and camera labels for other choices', () => {
  const cases = [
    // a look the group does not hold presses no chip
    [{ look: { group: 'club', id: 'portra400' } }, 'Club · Ohne Filter', [], 'Kleinbild · Weitwinkel 24 mm'],
    [{ look: { group: 'analog', id: 'none' }, cam: { format: 'none', lens: 'none' } }, 'Analog · Ohne Filter', ['none'], 'Ohne'],
    [{ cam: { camera: 'hasselblad', format: '66', lens: 'normal' } }, 'Analog · Kodak Portra 400', ['portra400'], 'Hasselblad 500C/M · 6 × 6 · Normal 50 mm'],
  ];
  for (const [doc, lookLabel, chips, camLabel] of cases) {
    const html = ui({ mode: 'manual', ...doc }).manualView();
    assert.ok(html.includes(`<span class="lbl">Look</span><span class="r">${lookLabel}</span>`), lookLabel);
    assert.deepEqual([...html.matchAll(/data-look="([^"]*)" aria-pressed="true"/g)].map((m) => m[1]), chips);
    assert.ok(html.includes(`Linse</span><span class="r">${camLabel}</span>`), camLabel);
  }
  const h = ui({ mode: 'manual', cam: { camera: 'hasselblad', format: '66', lens: 'normal' } }).manualView();
  assert.ok(h.includes('<div class="camsub">Hasselblad 500C/M · 1970 · 6 × 6 · setzt Format, Linse und Film (Kodak Portra 400)</div>'));
  assert.ok(h.includes('title="Mittelformat" aria-pressed="true">6 × 6<small>Mittelformat</small></button>'));
  // cameras show no sub line in their pills
  assert.ok(h.includes('title="1970 · 6 × 6" aria-pressed="true">Hasselblad 500C/M</button>'));
  // unknown stored camera, format and lens
  const u = ui({ mode: 'manual', cam: { camera: 'box', format: 'huge', lens: 'glass' } }).manualView();
  assert.deepEqual([pressed(u, 'cam.camera'), pressed(u, 'cam.format'), pressed(u, 'cam.lens')], [[], ['none'], ['none']]);
});

test('colour card: the chosen colour, moved colours marked, its three sliders', () => {
  const m = ui({ man: { s_green: 12, l_red: -3 } });
  m.setHslSel('blue');
  const html = m.colorHTML(m.S.man);
  const dots = [...html.matchAll(/<button type="button"(?: class="([^"]*)")? data-hsl="(\w+)"[^>]*aria-pressed="(\w+)"/g)].map((m) => [m[2], m[1] || '', m[3]]);
  assert.deepEqual(dots, [['red', 'mod', 'false'], ['orange', '', 'false'], ['yellow', '', 'false'], ['green', 'mod', 'false'],
    ['aqua', '', 'false'], ['blue', 'on', 'true'], ['purple', '', 'false'], ['magenta', '', 'false']]);
  assert.ok(html.includes('style="--c:#4f7bff" title="Blau" aria-label="Blau"'));
  assert.ok(html.includes('</button><span>Blau</span></div>'));
  assert.deepEqual([...html.matchAll(/data-sl="([^"]+)"/g)].map((m) => m[1]), ['h_blue', 's_blue', 'l_blue', 'gsH', 'gmH', 'ghH', 'gsA', 'gmA', 'ghA', 'gBal']);
  assert.ok(html.includes('<button type="button" class="linkb" data-colreset>Zurücksetzen</button>'));
  assert.ok(html.includes('id="s_gsH" class="hue" min="0" max="360" step="1" value="200" data-sl="gsH"><output data-out="gsH">200°</output>'));
});

test('export view: stored numbers press their buttons, ProRes fixes the container to MOV', () => {
  const m = ui();
  m.S.ex = { ...m.S.ex, vcodec: 'h264', container: 'mp4', abits: 24, arate: 44100, pbits: 8, res: '1080' };
  let html = m.exportView();
  assert.deepEqual(['ex.vcodec', 'ex.container', 'ex.res', 'ex.abits', 'ex.arate', 'ex.pbits', 'ex.pfmt'].map((s) => pressed(html, s)),
    [['h264'], ['mp4'], ['1080'], ['24'], ['44100'], ['8'], ['jpg']]);
  assert.ok(html.includes('<div class="seg" data-seg="ex.container">'));
  assert.ok(html.includes('<div class="pills" data-seg="ex.vcodec">'));
  assert.ok(html.includes('data-v="32" aria-pressed="false">32 Bit Float</button>'));
  assert.ok(html.includes('<div class="sl"><label></label><input type="range" id="s_ex.quality" class="" min="10" max="100" step="1" value="90" data-sl="ex.quality"><output data-out="ex.quality">90 %</output></div>'));
  assert.ok(html.includes('<div class="actions"><button type="button" class="btn" data-act="exback">Abbrechen</button><button type="button" class="btn primary" data-act="exok"><span class="sp"></span><span class="t">Übernehmen</span></button></div>'));
  m.S.ex.vcodec = 'prores422';
  html = m.exportView();
  assert.ok(html.includes('<div class="seg disabled" data-seg="ex.container">'));
  assert.deepEqual(pressed(html, 'ex.container'), ['mov']);
});
