// The settings document S: every choice of the user, kept in web storage as one JSON text and
// read back at the next start; and what is read from it: RenderSettings, the record the engine
// renders with, the current look and the colour table the settings give.

import { CAMERAS, FORMATS2, LENSES2, camById, fmtById, lensById } from '../catalogue/cameras.js';
import { lookList } from '../catalogue/looks.js';
import { DEF_MAN, N3, buildLUTFor } from '../colour/model.js';

const STORE_KEY = 'zandorlab.v1';

export const DEF = {
  material: 'photo',
  mode: 'auto',
  auto: { exp: true, con: true, wb: true, skin: true, noFilter: false },
  overlay: { on: false, name: '' },
  fx: { grain: 30, denoise: 40, glow: 15, glowOn: true },
  man: { ...DEF_MAN },
  look: { group: 'analog', id: 'portra400' },
  cam: { camera: 'none', format: '35mm', lens: 'wide' },
  ex: {
    vcodec: 'prores422hq', container: 'mov', res: 'orig', acodec: 'pcm', afmt: 'wav',
    abits: 24, arate: 48000, pfmt: 'jpg', pbits: 8, pspace: 'srgb', quality: 90,
  },
};

// The document for a parsed stored value (anything JSON.parse can give, or null when nothing
// is stored): the defaults, with every valid stored entry in place of its default, plus any
// further top-level key the stored document brought. Its checks stay inside, out of the module's names.
const settingsFrom = (() => {
  const VCODEC_IDS = ['proresproxy', 'proreslt', 'prores422', 'prores422hq', 'prores4444', 'prores4444xq', 'h264', 'hevc8', 'hevc10'];
  const LOOK_GROUP_IDS = ['club', 'firma', 'hochzeit', 'analog'];

  // What a stored value must look like to be taken. A stored document may come from an older
  // or newer version, or be damaged; whatever fails its check gets the default instead, so a
  // bad entry never keeps the Lab from starting and never costs the entries beside it.
  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const isBool = (v) => typeof v === 'boolean';
  const isText = (v) => typeof v === 'string';
  const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
  const oneOf = (...vals) => (v) => vals.includes(v);
  const within = (lo, hi) => (v) => isNum(v) && v >= lo && v <= hi;

  // Fields of the records that a stored document brings back whole. A stored boolean that is
  // missing stays missing and reads as off, like every reader takes it; a missing text or
  // number, which readers cannot do without, gets its default.
  const RECORD_RULES = {
    auto: { exp: isBool, con: isBool, wb: isBool, skin: isBool, noFilter: isBool },
    overlay: { on: isBool, name: isText },
    fx: { grain: within(0, 100), denoise: within(0, 100), glow: within(0, 100), glowOn: isBool },
    look: { group: oneOf(...LOOK_GROUP_IDS), id: isText },
    // The camera may be absent: the reset of the manual view writes format and lens only.
    cam: { camera: isText, format: isText, lens: isText },
  };
  const OPTIONAL_FIELDS = { cam: ['camera'] };

  const EX_RULES = {
    vcodec: oneOf(...VCODEC_IDS),
    container: oneOf('mov', 'mp4'),
    res: oneOf('orig', '4k', '1080'),
    acodec: oneOf('pcm', 'aac'),
    afmt: oneOf('wav', 'aiff', 'caf'),
    abits: oneOf(16, 24, 32),
    arate: oneOf(44100, 48000, 96000),
    pfmt: oneOf('jpg', 'tiff', 'png', 'heic'),
    pbits: oneOf(8, 16),
    pspace: oneOf('srgb', 'p3', 'adobergb'),
    quality: within(10, 100),
  };

  const TOP_RULES = { material: oneOf('photo', 'video'), mode: oneOf('auto', 'manual') };

  // Own keys of a parsed record without "__proto__", which assignment would turn into a
  // prototype change instead of a key.
  function storedKeys(rec) {
    return Object.keys(rec).filter((k) => k !== '__proto__');
  }

  // A record stored whole: its own fields as stored where they pass their check (unknown
  // fields included), defaults where they fail.
  function readRecord(key, stored) {
    const def = DEF[key];
    if (!isRecord(stored)) return JSON.parse(JSON.stringify(def));
    const rules = RECORD_RULES[key];
    const optional = OPTIONAL_FIELDS[key] || [];
    const out = {};
    for (const k of storedKeys(stored)) out[k] = stored[k];
    for (const k of Object.keys(rules)) {
      const has = Object.hasOwn(stored, k);
      if (has && rules[k](stored[k])) continue;
      if (!has && (optional.includes(k) || rules[k] === isBool)) continue;
      out[k] = def[k];
    }
    return out;
  }

  // A record that keys added in later versions must reach: the defaults, overlaid key by key
  // with what was stored. Unknown keys are kept as stored.
  function overlayRecord(def, stored, check) {
    const out = { ...def };
    if (!isRecord(stored)) return out;
    for (const k of storedKeys(stored)) {
      if (Object.hasOwn(def, k) ? check(k, stored[k]) : true) out[k] = stored[k];
    }
    return out;
  }

  return function settingsFrom(stored) {
    const doc = JSON.parse(JSON.stringify(DEF));
    doc.man = { ...DEF_MAN };
    if (!isRecord(stored)) return doc;
    for (const k of storedKeys(stored)) {
      const v = stored[k];
      if (Object.hasOwn(TOP_RULES, k)) {
        if (TOP_RULES[k](v)) doc[k] = v;
      } else if (Object.hasOwn(RECORD_RULES, k)) {
        doc[k] = readRecord(k, v);
      } else if (k === 'man') {
        doc.man = overlayRecord(DEF_MAN, v, (_, x) => isNum(x));
      } else if (k === 'ex') {
        doc.ex = overlayRecord(DEF.ex, v, (key, x) => EX_RULES[key](x));
      } else {
        doc[k] = v;
      }
    }
    return doc;
  };
})();

// The stored value, parsed; null when nothing is stored, the text is not JSON or the storage
// cannot be read.
function readStoredSettings() {
  try {
    const text = localStorage.getItem(STORE_KEY);
    return text == null ? null : JSON.parse(text);
  } catch (e) {
    return null;
  }
}

// Written after every change the user makes. A full or missing storage is not an error:
// the Lab goes on with the document in memory.
export function save() {
  try {
    localStorage.setItem(STORE_KEY, JSON.stringify(S));
  } catch (e) {
    // nothing to do
  }
}

export const S = settingsFrom(readStoredSettings());
if (typeof WEB !== 'undefined' && WEB && typeof WEB.fixEx === 'function') WEB.fixEx(S.ex);

// Whether the engine holds the overlay picture. Only its name is stored: after a restart the
// picture must be chosen again, and until then no preview or export draws an overlay.
export let overlayLoaded = false;
export function setOverlayLoaded(on) {
  overlayLoaded = on;
}

// The record the engine renders with, read from S at the moment a command is sent. In the
// automatic mode looks and the camera simulation do not act.
export function engineSettings() {
  const manual = S.mode === 'manual';
  const fx = S.fx;
  const noFilter = !manual && S.auto.noFilter;
  const out = {
    mode: S.mode,
    material: S.material,
    auto: manual
      ? { exposure: false, contrast: false, wb: false }
      : { exposure: S.auto.exp, contrast: S.auto.con, wb: S.auto.wb },
    man: manual ? S.man : null,
    fx: noFilter
      ? { grain: 0, denoise: fx.denoise, glow: 0 }
      : { grain: fx.grain, denoise: fx.denoise, glow: fx.glowOn ? fx.glow : 0 },
    cam: null,
    film: null,
    overlay: S.overlay.on && overlayLoaded,
    lutSize: N3,
  };
  if (manual) {
    out.cam = {
      ...S.cam,
      fmt: fmtById(S.cam.format),
      lensP: lensById(S.cam.lens),
      camP: camById(S.cam.camera == null ? 'none' : S.cam.camera),
    };
    const look = S.look.group === 'analog' ? currentLook() : null;
    if (look) out.film = { iso: look.F.iso == null ? 200 : look.F.iso, hal: look.F.hal == null ? 0 : look.F.hal };
  } else {
    out.cam = { format: 'none', lens: 'none', fmt: FORMATS2[0], lensP: LENSES2[0], camP: CAMERAS[0] };
  }
  return out;
}

// The chosen look as a LookEntry, or null for "none" and for an id that its group does not hold.
export function currentLook() {
  const look = S.look;
  if (!look || look.id === 'none') return null;
  return lookList(look.group).find((e) => e.id === look.id) || null;
}

// The table's inputs as the settings document has them now.
export function lutContext() {
  const manual = S.mode === 'manual';
  const entry = manual ? currentLook() : null;
  return { manual, man: S.man, auto: S.auto, look: entry ? entry.F : null };
}

// The 33-step colour table for the current settings.
export function buildLUT() {
  return buildLUTFor(lutContext());
}
