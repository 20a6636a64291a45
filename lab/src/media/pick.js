// How files arrive: the folder picker (or a directory file input where there is none),
// drag and drop anywhere on the page, and the PNG overlay picker.

import { errText } from '../engine/err-text.js';
import { ST } from '../engine/state.js';
import { refuseHugePhoto } from './image-header.js';
import { loadFiles } from './loader.js';

export async function pick() {
  if (typeof window.showDirectoryPicker === 'function') {
    try {
      const dir = await window.showDirectoryPicker({ id: 'zandorlab-in' });
      const out = await walkDir(dir, []);
      await loadFiles(out, dir.name);
    } catch (e) {
      if (e && e.name === 'AbortError') return;
      toast(errText(e));
    }
    return;
  }
  const inp = document.createElement('input');
  inp.type = 'file';
  inp.multiple = true;
  inp.webkitdirectory = true;
  inp.addEventListener('change', () => loadFiles(Array.from(inp.files || [])).catch(loadFailed));
  inp.click();
}

// A load that broke off as a whole (not a single file): its reason, not a silent stop.
function loadFailed(err) {
  console.error(err);
  toast(errText(err));
}

export async function walkDir(dir, out) {
  for await (const h of dir.values()) {
    if (h.name.startsWith('.')) continue;
    if (h.kind === 'file') out.push(await h.getFile());
    else if (h.kind === 'directory') await walkDir(h, out);
  }
  return out;
}

export function entryFiles(entry, out) {
  return new Promise((res) => {
    if (entry.isFile) {
      entry.file((f) => { out.push(f); res(); }, () => res());
    } else if (entry.isDirectory) {
      const rd = entry.createReader();
      const kids = [];
      const batch = () => rd.readEntries(async (list) => {
        if (!list.length) {
          for (const k of kids) await entryFiles(k, out);
          res();
          return;
        }
        kids.push(...list);
        batch();
      }, () => res());
      batch();
    } else res();
  });
}

export async function dropFiles(dt) {
  // The drag data is readable only while the drop event is handled, so the entries are taken
  // before the first wait.
  const entries = [];
  for (const it of Array.from((dt && dt.items) || [])) {
    const en = it.webkitGetAsEntry ? it.webkitGetAsEntry() : null;
    if (en) entries.push(en);
  }
  const plain = Array.from((dt && dt.files) || []);
  if (!entries.length) return plain;
  const out = [];
  for (const en of entries) await entryFiles(en, out);
  return out;
}

function installDrop(doc) {
  const D = { n: 0 };
  doc.addEventListener('dragenter', (e) => {
    e.preventDefault();
    D.n++;
    if (D.n === 1) ZL.dragging(true);
  });
  doc.addEventListener('dragleave', () => {
    D.n--;
    if (D.n <= 0) {
      D.n = 0;
      ZL.dragging(false);
    }
  });
  doc.addEventListener('dragover', (e) => e.preventDefault());
  doc.addEventListener('drop', (e) => {
    e.preventDefault();
    D.n = 0;
    ZL.dragging(false);
    dropFiles(e.dataTransfer).then(loadFiles).catch(loadFailed);
  });
  return D;
}

const dragN = installDrop(document);

export function pickOverlay() {
  const inp = document.createElement('input');
  inp.type = 'file';
  inp.accept = 'image/png';
  inp.addEventListener('change', () => {
    const f = inp.files && inp.files[0];
    if (!f) return;
    const img = new Image();
    const url = URL.createObjectURL(f);
    refuseHugePhoto(f).then(() => {
      img.src = url;
      return img.decode();
    }).then(() => {
      const old = ST.overlayImg;
      ST.overlayImg = img;
      if (old && old.src && old.src.startsWith('blob:')) URL.revokeObjectURL(old.src);
      ZL.onOverlay(f.name);
    }, (e) => {
      URL.revokeObjectURL(url);
      console.warn(`${f.name}: Overlay nicht lesbar`, e);
    });
  });
  inp.click();
}
