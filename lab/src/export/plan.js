// The plan of a folder export, kept in web storage after every file it writes, so that a page
// loaded again after its process was lost can go on with it (resume.js): the files in order,
// the settings and colour table it started with, how far it got and what it wrote and named.

export const PLAN_KEY = 'zandorlab.resume.v1';

// The window's hand-back of a lost page's folders; absent outside the desktop window.
export function folders() {
  return typeof window !== 'undefined' ? window.zlResumeFolders : undefined;
}

function storage() {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch (e) {
    return null;
  }
}

// The colour table as text: web storage keeps strings only.
export function tableText(lut) {
  const bytes = new Uint8Array(lut.buffer, lut.byteOffset, lut.byteLength);
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

export function tableFrom(text) {
  const s = atob(text);
  const bytes = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) bytes[i] = s.charCodeAt(i);
  return new Float32Array(bytes.buffer);
}

// The plan of an export about to start, or null where a lost page could not go on with it: the
// batch must come from a folder the window can hand back (not dropped files), go into a folder,
// and need nothing the page cannot keep (an overlay picture is not stored).
export function newPlan({ items, origin, tg, set, ex, lut }) {
  if (!folders() || !origin || !tg.dir || set.overlay || !(lut instanceof Float32Array)) return null;
  return {
    material: items.length ? items[0].kind : null,
    input: origin,
    target: tg.dir.name,
    names: items.map((x) => x.name),
    settings: set,
    ex,
    lut: tableText(lut),
    next: 0,
    used: [],
    written: [],
    failed: [],
    lacking: [],
  };
}

// After item i: what has been written and what failed so far, so that a resumed export names
// them in its closing message too.
export function advancePlan(plan, i, tg, failed, lacking) {
  plan.next = i + 1;
  plan.used = [...tg.used];
  plan.written = tg.written.slice();
  plan.failed = failed.slice();
  plan.lacking = [...lacking].map(([what, list]) => [what, list.slice()]);
}

export function keepPlan(plan) {
  const st = storage();
  if (!plan || !st) return;
  try {
    st.setItem(PLAN_KEY, JSON.stringify(plan));
  } catch (e) {
    // A full storage only costs the chance to go on after a crash.
    console.warn('Exportplan nicht gespeichert', e);
  }
}

export function dropPlan() {
  const st = storage();
  if (!st) return;
  try {
    st.removeItem(PLAN_KEY);
  } catch (e) {
    // nothing to do
  }
}

export function readPlan() {
  const st = storage();
  if (!st) return null;
  try {
    const p = JSON.parse(st.getItem(PLAN_KEY));
    return p && Array.isArray(p.names) && Number.isInteger(p.next) && p.next < p.names.length ? p : null;
  } catch (e) {
    return null;
  }
}
