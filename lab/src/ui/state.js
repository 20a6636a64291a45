// The interface's page state, memory only and rebuilt at every start, and send, the only way
// to the engine. Other modules read the state directly and change it through the setters.

import { releaseDropped } from './pictures.js';

export let VIEW = 'main';
export let ITEMS = [];
export let SEL = null;
export let BUSY = false;
export let HSL_SEL = 'red';
export let CMP_X = 50;
export let exBackup = null;
export let bigId = null;
// The large view's after picture while B is held (empty when not held).
export let bigAfter = '';

export function setView(v) {
  VIEW = v;
}
// Items that leave the page take their pictures with them.
export function setItems(list) {
  releaseDropped(ITEMS, list);
  ITEMS = list;
}
export function setSel(id) {
  SEL = id;
}
export function setBusy(on) {
  BUSY = on;
}
export function setHslSel(band) {
  HSL_SEL = band;
}
export function setCmpX(x) {
  CMP_X = x;
}
export function setExBackup(ex) {
  exBackup = ex;
}
export function setBigId(id) {
  bigId = id;
}
export function setBigAfter(url) {
  bigAfter = url;
}

// Passes a named command to the engine; before or without the engine nothing happens.
// Every answer comes later through ZL.
export function send(cmd, data) {
  if (typeof WEB === 'undefined' || !WEB || typeof WEB.handle !== 'function') return;
  WEB.handle(cmd, data || {});
}
