// The blocks that both forms of the main view share: head, compare area, overview, overlay
// card, effects and the apply button.

import { S, overlayLoaded } from '../settings.js';
import { CMP_X, ITEMS } from '../state.js';
import { ICON, esc, labelHTML, pct, seg, selItem, slider, tog } from './blocks.js';

export function headHTML() {
  return `<div class="two">`
    + `<div class="stack">${labelHTML('Material')}${seg('material', [['photo', 'Fotos'], ['video', 'Video']], S.material)}</div>`
    + `<div class="stack">${labelHTML('Modus')}${seg('mode', [['auto', 'Automatisch'], ['manual', 'Manuell']], S.mode)}</div>`
    + `</div>`;
}

function kelvinText(x) {
  return x.kelvin ? `${esc(x.kelvin)} K vorher` : '';
}

// The before/after comparison of the selected item, or the drop zone while there is none.
export function compareHTML() {
  const x = selItem();
  if (!x) {
    const what = S.material === 'video' ? 'Videos' : 'Fotos';
    return `<div class="drop big" data-act="pick">${ICON.upload}<span>${what} oder einen Ordner hierher ziehen · oder klicken</span></div>`;
  }
  const before = x.beforeBig || x.before;
  const after = x.afterBig || x.after || x.before;
  return `<div class="cmp" id="cmp" style="--x:${CMP_X}%">`
    + `<img class="b" src="${esc(before)}" alt="" draggable="false">`
    + `<div class="a"><img src="${esc(after)}" alt="" draggable="false"></div>`
    + `<div class="hd"><i></i></div>`
    + `<span class="tag l">Vorher</span><span class="tag r">Nachher</span>`
    + `<button type="button" class="zoom" data-big="${esc(x.id)}" title="Groß ansehen">⤢</button>`
    + `</div>`
    + `<div class="cmpinfo"><span>${esc(x.name)}</span><span>${kelvinText(x)}</span></div>`;
}

export function overviewHTML() {
  if (!ITEMS.length) return '';
  const sel = selItem();
  const n = ITEMS.length;
  const unit = S.material === 'video' ? (n === 1 ? 'Clip' : 'Clips') : (n === 1 ? 'Foto' : 'Fotos');
  const tiles = ITEMS.map((x, i) =>
    `<div class="tile${x === sel ? ' sel' : ''}" data-sel="${esc(x.id)}" title="${esc(x.name)}">`
    + `<div class="ph" style="background-image:url(&quot;${esc(x.after || x.before)}&quot;)"></div>`
    + `<div class="cap">${i + 1} · ${esc(x.name)}</div></div>`).join('');
  return `<div class="lblrow"><span class="lbl">Hochgeladen · ${n} ${unit}</span>`
    + `<span class="r" data-act="pick" style="cursor:pointer">+ Hinzufügen</span></div>`
    + `<div class="strip scroll ov">${tiles}</div>`;
}

// A stored name without its picture (after a restart) asks for the PNG again.
export function overlayHTML() {
  const name = S.overlay.name;
  let line = '[logo].png über alle Fotos und Videos · klicken zum Wählen';
  if (name) line = esc(name) + (overlayLoaded ? ' über alle Fotos und Videos' : ' · PNG erneut wählen');
  return `<div class="card opt">${ICON.image}`
    + `<div class="tx"><b>PNG-Overlay</b><span data-act="overlay" style="cursor:pointer">${line}</span></div>`
    + `${tog('overlay.on', S.overlay.on && overlayLoaded)}</div>`;
}

export function fxHTML() {
  const fx = S.fx;
  return labelHTML('Effekte')
    + `<div class="card pad fx">`
    + slider('grain', 'Körnung hinzufügen', 0, 100, 1, fx.grain, pct)
    + slider('denoise', 'Rauschen entfernen', 0, 100, 1, fx.denoise, pct)
    + `<div class="glow">${slider('glow', 'Glow', 0, 100, 1, fx.glow, pct)}${tog('fx.glowOn', fx.glowOn)}</div>`
    + `</div>`;
}

export function applyHTML() {
  return '<button type="button" class="btn primary" data-act="apply"><span class="bar"></span><span class="sp"></span><span class="t">Anwenden</span></button>';
}

const AUTO_OPTS = {
  exp: ['sun', 'Belichtung angleichen', 'Alles auf ein Level'],
  con: ['arrows', 'Kontrast angleichen', 'Jeder Clip einzeln'],
  wb: ['therm', 'Weißabgleich (Kelvin)', 'Farbtemperatur neutral'],
  skin: ['face', 'Hauttöne korrigieren', 'Farbstiche entfernen'],
  noFilter: ['none', 'Ohne Filter', 'Nur korrigieren, keine Effekte'],
};

function optHTML(key) {
  const [icon, title, sub] = AUTO_OPTS[key];
  return `<div class="card opt">${ICON[icon]}<div class="tx"><b>${title}</b><span>${sub}</span></div>${tog('auto.' + key, S.auto[key])}</div>`;
}

export function autoView() {
  return headHTML() + compareHTML() + overviewHTML()
    + labelHTML('Automatische Korrektur')
    + `<div class="two">${optHTML('exp')}${optHTML('con')}</div>`
    + `<div class="two">${optHTML('wb')}${optHTML('skin')}</div>`
    + optHTML('noFilter')
    + overlayHTML()
    + '<div class="hint">Looks für Club, Firmenfeier, Hochzeit und Analog gibt es im manuellen Modus</div>'
    + fxHTML()
    + `<div class="actions"><button type="button" class="btn" data-act="export">Export-Einstellungen</button>${applyHTML()}</div>`;
}
