// Where the files of one export go: a folder chosen by the user (written at once through the
// standard File System Access calls only, so any page-provided picker of that shape works), or
// else downloads, collected in memory and delivered at the end as one file or one ZIP.
// Every target remembers the names it has given out and the files it holds.

import { ZIP_NAME, claimName, cleanName } from './names.js';

const PICKER = { mode: 'readwrite', id: 'zandorlab-export' };
const REVOKE_MS = 60000;

// Packing stores without compression: copying and a checksum, well over 20 MB/s even in a slow
// web view. An archive that is not done by this limit has stopped, and the export says so.
export const ZIP_LIMIT = { baseMs: 60000, msPerMB: 50 };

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

// `t`: the folder (dir) or the archive's list (zip); a target taken over from an export that
// went before brings the names it gave out and the files it wrote.
export function newTarget(t) {
  return { used: new Set(), written: [], ...t };
}

// Resolves with the name the file got.
export async function writeOut(tg, name, blob) {
  const real = claimName(tg.used, cleanName(name));
  if (tg.dir) {
    const fh = await tg.dir.getFileHandle(real, { create: true });
    const ws = await fh.createWritable();
    try {
      await ws.write(blob);
      await ws.close();
    } catch (e) {
      // Without an abort the half-written part file would stay in the user's folder.
      await Promise.resolve()
        .then(() => ws.abort())
        .catch((err) => console.warn(`${real}: Abbruch des Schreibens fehlgeschlagen`, err));
      throw e;
    }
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
  let bytes = 0;
  for (const f of tg.zip) {
    z.file(f.name, f.blob, { binary: true });
    bytes += f.blob.size || 0;
  }
  ZL.onProgress(1, 'Packe ZIP …');
  download(await packWithin(z, ZIP_LIMIT.baseMs + (bytes / 1e6) * ZIP_LIMIT.msPerMB), ZIP_NAME);
}

// The archive as a blob, or a clear error once `ms` have passed (the packing is then paused, so
// it stops taking time and memory).
function packWithin(z, ms) {
  const stream = z.generateInternalStream({ type: 'blob', compression: 'STORE' });
  let timer;
  const late = new Promise((res, rej) => {
    timer = setTimeout(() => {
      stream.pause();
      rej(new Error(`ZIP-Archiv nach ${Math.round(ms / 1000)} s nicht fertig`));
    }, ms);
  });
  return Promise.race([stream.accumulate(), late]).finally(() => clearTimeout(timer));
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
