// Building blocks of the views: HTML text for the controls, the value formatters, the line
// icons, and the selected item. Every text that does not belong to the Lab itself (file names,
// ids, look and camera names) goes through esc.

import { ITEMS, SEL, setSel } from '../state.js';

// A fragment of the parsed HTML text.
export function h(html) {
  const t = document.createElement('template');
  t.innerHTML = String(html).trim();
  return t.content;
}

export function esc(v) {
  return String(v).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// Halves round up, also below zero.
export function rnd(x) {
  return Math.floor(x + 0.5);
}

export function pct(v) {
  return rnd(v) + ' %';
}

export function sgn(v) {
  const r = rnd(v);
  if (r > 0) return '+' + r;
  if (r < 0) return '\u2212' + -r;
  return '0';
}

export function ev(v) {
  const a = Math.abs(v).toFixed(2).replace('.', ',');
  if (v > 0) return '+' + a;
  if (v < 0) return '\u2212' + a;
  return '0,00';
}

const deg = (v) => rnd(v) + '°';

// Formatters of the slider keys that are not shown the usual way (see fmtFor). The ISO slider
// stands at the exponent v of 100 · 2^v.
const FMT = {
  temp: (v) => rnd(v) + ' K',
  tint: sgn,
  iso: (v) => String(rnd(100 * 2 ** v)),
  exposure: ev,
  fade: pct, gsA: pct, gmA: pct, ghA: pct,
  gsH: deg, gmH: deg, ghH: deg,
};

// The settings path of a slider key: export keys are paths already, the effects live in fx,
// everything else in man.
export function SL_PATH(k) {
  if (k.startsWith('ex.')) return k;
  if (k === 'grain' || k === 'denoise' || k === 'glow') return 'fx.' + k;
  return 'man.' + k;
}

export function fmtFor(k) {
  if (Object.hasOwn(FMT, k)) return FMT[k];
  return SL_PATH(k).startsWith('man.') ? sgn : pct;
}

// A segmented control; values compare as texts, so stored numbers press their button.
export function seg(key, pairs, cur, extra) {
  const btns = pairs.map(([v, label]) =>
    `<button type="button" data-v="${esc(v)}" aria-pressed="${String(v) === String(cur)}">${esc(label)}</button>`).join('');
  return `<div class="seg${extra ? ' ' + extra : ''}" data-seg="${esc(key)}">${btns}</div>`;
}

export function tog(path, on) {
  return `<input class="tg" type="checkbox" data-tog="${esc(path)}"${on ? ' checked' : ''} aria-label="${esc(path)}">`;
}

// A slider row. An empty label text makes a label linked to nothing.
export function slider(key, label, min, max, step, value, fmt, track, compact) {
  let cls = 'sl';
  if (compact) cls += ' compact';
  if (track === 'temp' || track === 'tint') cls += ' wb';
  const id = 's_' + key;
  const lab = label ? `<label for="${esc(id)}">${esc(label)}</label>` : '<label></label>';
  return `<div class="${cls}">${lab}<input type="range" id="${esc(id)}" class="${track || ''}" min="${min}" max="${max}" step="${step}" value="${esc(value)}" data-sl="${esc(key)}"><output data-out="${esc(key)}">${esc(fmt(value))}</output></div>`;
}

export const ICON = (() => {
  const svg = (body, { cap, join } = {}) =>
    `<svg class="ic" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6"${cap ? ' stroke-linecap="round"' : ''}${join ? ' stroke-linejoin="round"' : ''}>${body}</svg>`;
  const p = (d) => `<path d="${d}"/>`;
  return {
    sun: svg('<circle cx="12" cy="12" r="4"/>' + p('M12 2v2M12 20v2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M2 12h2M20 12h2M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4'), { cap: 1 }),
    arrows: svg(p('M3 12h18M7 8l-4 4 4 4M17 8l4 4-4 4'), { cap: 1, join: 1 }),
    therm: svg(p('M10 14V5a2 2 0 1 1 4 0v9a4 4 0 1 1-4 0z') + p('M12 9v7'), { cap: 1 }),
    face: svg('<circle cx="12" cy="12" r="9"/>' + p('M8.5 14.5a4.5 4.5 0 0 0 7 0') + p('M9 9.5h.01M15 9.5h.01'), { cap: 1 }),
    none: svg('<circle cx="12" cy="12" r="8"/>' + p('M6.5 17.5l11-11')),
    image: svg('<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="9" cy="10" r="2"/>' + p('M21 16l-5-5-8 9'), { join: 1 }),
    upload: '<svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="#B79CFF" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">'
      + p('M12 16V4') + p('M7 9l5-5 5 5') + p('M4 16v3a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-3') + '</svg>',
  };
})();

export const VCODECS = [
  ['proresproxy', 'ProRes 422 Proxy'], ['proreslt', 'ProRes 422 LT'], ['prores422', 'ProRes 422'],
  ['prores422hq', 'ProRes 422 HQ'], ['prores4444', 'ProRes 4444'], ['prores4444xq', 'ProRes 4444 XQ'],
  ['h264', 'H.264'], ['hevc8', 'HEVC 8 Bit'], ['hevc10', 'HEVC 10 Bit'],
];

// The selected item; a SEL that names no item falls back to the first one.
export function selItem() {
  let x = ITEMS.find((i) => i.id === SEL);
  if (!x && ITEMS.length) {
    x = ITEMS[0];
    setSel(x.id);
  }
  return x || null;
}

export function labelHTML(text) {
  return `<div class="lbl">${text}</div>`;
}
