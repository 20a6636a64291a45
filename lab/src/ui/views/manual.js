// The manual form of the main view: basic settings, colour, look, camera and effects.

import { CAMERAS, FORMATS2, LENSES2, camById, fmtById, lensById } from '../../catalogue/cameras.js';
import { FILMS } from '../../catalogue/films.js';
import { GROUPS, filmName, lookList, swatch } from '../../catalogue/looks.js';
import { HSL_C } from '../../colour/model.js';
import { S, currentLook } from '../settings.js';
import { HSL_SEL } from '../state.js';
import { ICON, esc, fmtFor, labelHTML, rnd, seg, slider } from './blocks.js';
import { applyHTML, compareHTML, fxHTML, headHTML, overlayHTML, overviewHTML } from './main.js';

// [key, label, min, max, step, track class]
const LIGHT_SLIDERS = [
  ['iso', 'ISO', 0, 7, 1, 'bi'],
  ['exposure', 'Belichtung', -3, 3, 0.05, 'bi'],
  ['brightness', 'Helligkeit', -100, 100, 1, 'bi'],
  ['contrast', 'Kontrast', -100, 100, 1, 'bi'],
  ['highlights', 'Lichter', -100, 100, 1, 'bi'],
  ['shadows', 'Tiefen', -100, 100, 1, 'bi'],
  ['whites', 'Weiß', -100, 100, 1, 'bi'],
  ['blacks', 'Schwarz', -100, 100, 1, 'bi'],
  ['fade', 'Matt', 0, 100, 1, ''],
];
const PRESENCE_SLIDERS = [
  ['structure', 'Struktur', -100, 100, 1, 'bi'],
  ['clarity', 'Klarheit', -100, 100, 1, 'bi'],
  ['dehaze', 'Dunst entfernen', -100, 100, 1, 'bi'],
  ['vibrance', 'Dynamik', -100, 100, 1, 'bi'],
  ['saturation', 'Sättigung', -100, 100, 1, 'bi'],
  ['skin', 'Hauttöne', -100, 100, 1, 'skin'],
];

// The ISO slider's position for the stored ISO value (800 stands at 3).
function isoPos(iso) {
  const v = rnd(Math.log2(iso / 100));
  return Number.isFinite(v) ? Math.min(7, Math.max(0, v)) : 3;
}

function manSlider(m, [key, label, min, max, step, track], compact = true) {
  const v = key === 'iso' ? isoPos(m.iso) : m[key];
  return slider(key, label, min, max, step, v, fmtFor(key), track, compact);
}

function basicHTML() {
  const m = S.man;
  const col = (head, rows) => `<div class="stack"><div class="h">${head}</div>${rows.map((r) => manSlider(m, r)).join('')}</div>`;
  return labelHTML('Grundeinstellungen')
    + `<div class="card pad grund"><div class="h">Weißabgleich</div>`
    + manSlider(m, ['temp', 'Temperatur', 2000, 12000, 50, 'temp'], false)
    + manSlider(m, ['tint', 'Tönung', -100, 100, 1, 'tint'], false)
    + `<hr><div class="cols">${col('Licht', LIGHT_SLIDERS)}${col('Präsenz', PRESENCE_SLIDERS)}</div></div>`;
}

// Whether any of the colour's three HSL values is moved.
export function hslModified(m, key) {
  return ['h_', 's_', 'l_'].some((p) => (m[p + key] || 0) !== 0);
}

export function colorHTML(m) {
  const cur = HSL_C.find((c) => c.key === HSL_SEL) || HSL_C[0];
  const dots = HSL_C.map((c) => {
    const cls = [c === cur ? 'on' : '', hslModified(m, c.key) ? 'mod' : ''].filter(Boolean).join(' ');
    return `<button type="button"${cls ? ` class="${cls}"` : ''} data-hsl="${esc(c.key)}" style="--c:${esc(c.dot)}" title="${esc(c.name)}" aria-label="${esc(c.name)}" aria-pressed="${c === cur}"></button>`;
  }).join('');
  const k = cur.key;
  const hsl = [['h_', 'Farbton'], ['s_', 'Sättigung'], ['l_', 'Luminanz']]
    .map(([p, label]) => manSlider(m, [p + k, label, -100, 100, 1, 'bi'])).join('');
  const hues = [['gsH', 'Tiefen'], ['gmH', 'Mitten'], ['ghH', 'Lichter']]
    .map(([key, label]) => manSlider(m, [key, label, 0, 360, 1, 'hue'])).join('');
  const amounts = ['gsA', 'gmA', 'ghA'].map((key) => manSlider(m, [key, 'Stärke', 0, 100, 1, 'bi'])).join('');
  return `<div class="lblrow"><span class="lbl">Farbe</span><button type="button" class="linkb" data-colreset>Zurücksetzen</button></div>`
    + `<div class="card pad grund"><div class="h">HSL · Farbton, Sättigung, Luminanz</div>`
    + `<div class="hslpick" role="group" aria-label="Farbe wählen">${dots}<span>${esc(cur.name)}</span></div>`
    + hsl
    + `<hr><div class="h">Color Grading</div>`
    + `<div class="cols pairs"><div class="stack">${hues}</div><div class="stack">${amounts}</div></div>`
    + manSlider(m, ['gBal', 'Balance', -100, 100, 1, 'bi'])
    + `</div>`;
}

function lookHTML() {
  const group = GROUPS.find((g) => g.key === S.look.group);
  const grp = group ? group.label : '';
  const look = currentLook();
  const chips = lookList(S.look.group).map((e) =>
    `<button type="button" class="chip" data-look="${esc(e.id)}" aria-pressed="${e.id === S.look.id}">`
    + `<span class="sw" style="background:${swatch(e.F)}"></span><span class="nm">${esc(e.name)}</span></button>`).join('');
  return `<div class="lblrow"><span class="lbl">Look</span><span class="r">${esc(grp)} · ${look ? esc(look.name) : 'Ohne Filter'}</span></div>`
    + '<div class="hint">Filter anklicken, dann mit ‹ ›, den Pfeiltasten ← → oder per Wischen auf der Vorschau durchblättern</div>'
    + seg('lookgroup', GROUPS.map((g) => [g.key, g.label]), S.look.group)
    + `<div class="sub">${esc(grp)} ausgeklappt</div>`
    + `<div class="chips"><button type="button" class="chip none" data-look="none" aria-pressed="${S.look.id === 'none'}">`
    + `<span class="sw">${ICON.none}</span><span class="nm">Ohne Filter</span></button>${chips}</div>`;
}

// Pills over a camera table; the sub line is shown in the pill except for the cameras.
function pillsHTML(path, rows, pressed, cameras) {
  const btns = rows.map((r) =>
    `<button type="button" data-v="${esc(r.id)}" title="${esc(r.sub || '')}" aria-pressed="${r.id === pressed}">`
    + esc(r.name) + (r.sub && !cameras ? `<small>${esc(r.sub)}</small>` : '') + '</button>').join('');
  return `<div class="pills cp" data-seg="${esc(path)}">${btns}</div>`;
}

function cameraHTML() {
  const camId = S.cam.camera == null ? 'none' : S.cam.camera;
  const cam = camById(camId);
  const fmt = fmtById(S.cam.format);
  const lens = lensById(S.cam.lens);
  const parts = [];
  if (cam.id !== 'none') parts.push(cam.name);
  if (fmt.id !== 'none') parts.push(fmt.name);
  if (lens.id !== 'none') parts.push(lens.name + ' ' + lens.sub);
  let sub = '';
  if (cam.id !== 'none') {
    const film = cam.film ? FILMS.find((f) => f.id === cam.film) : null;
    sub = `<div class="camsub">${esc(cam.name)} · ${esc(cam.sub)} · setzt Format, Linse und Film${film ? ` (${esc(filmName(film))})` : ''}</div>`;
  }
  return `<div class="lblrow"><span class="lbl">Kamera &amp; Linse</span><span class="r">${parts.length ? esc(parts.join(' · ')) : 'Ohne'}</span></div>`
    + `<div class="card pad cam2"><div class="h">Kamera</div>`
    // An unknown stored camera presses no pill; unknown formats and lenses press their "none" row.
    + pillsHTML('cam.camera', CAMERAS, camId, true) + sub
    + `<hr><div class="h">Format</div>${pillsHTML('cam.format', FORMATS2, fmt.id, false)}`
    + `<hr><div class="h">Linse</div>${pillsHTML('cam.lens', LENSES2, lens.id, false)}`
    + `</div>`;
}

export function manualView() {
  return headHTML() + compareHTML() + overviewHTML()
    + basicHTML()
    + colorHTML(S.man)
    + lookHTML()
    + overlayHTML()
    + cameraHTML()
    + fxHTML()
    + `<div class="actions"><button type="button" class="btn" data-act="reset">Zurücksetzen</button>${applyHTML()}</div>`;
}
