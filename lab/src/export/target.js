// Where the files of one export go: a folder chosen by the user (written at once through the
// standard File System Access calls only, so any page-provided picker of that shape works), or
// else downloads, collected in memory and delivered at the end as one file or one ZIP.
// Every target remembers the names it has given out and the files it holds.

import { ZIP_NAME, claimName, cleanName } from './names.js';

const PICKER = { mode: 'readwrite', id: 'zandorlab-export' };
const REVOKE_MS = 60000;

export async function pickTarget() {
  const w = typeof window === 'undefined' ? {} : window;
  if (typeof w.showDirectoryPicker === 'function') {
    try {
      return newTarget({ dir: await w.showDirectoryPicker(PICKER) });
    } catch (e) {
      if (e && e.name === 'AbortError') return null;
    }
  }
  return newTarget({ zip: [] });
}

function newTarget(t) {
  return { ...t, used: new Set(), written: [] };
}

// Resolves with the name the file got.
export async function writeOut(tg, name, blob) {
  const real = claimName(tg.used, cleanName(name));
  if (tg.dir) {
    const fh = await tg.dir.getFileHandle(real, { create: true });
    const ws = await fh.createWritable();
    await ws.write(blob);
    await ws.close();
  } else {
    tg.zip.push({ name: real, blob });
  }
  tg.written.push(real);
  return real;
}

// Nothing to deliver gives no download at all: an empty archive would only look like success.
export async function finishTarget(tg) {
  if (tg.dir || !tg.zip.length) return;
  if (tg.zip.length === 1) {
    download(tg.zip[0].blob, tg.zip[0].name);
    return;
  }
  const z = new JSZip();
  for (const f of tg.zip) z.file(f.name, f.blob, { binary: true });
  ZL.onProgress(1, 'Packe ZIP …');
  download(await z.generateAsync({ type: 'blob', compression: 'STORE' }), ZIP_NAME);
}

export function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = cleanName(name);
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_MS);
}

export function toBlob(c, type, q) {
  return new Promise((res) => c.toBlob(res, type, q));
}
