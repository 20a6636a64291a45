// Photo decoding on worker threads. Some web views (WebKitGTK among them) decode an image
// bitmap on the page's own thread, so the loader's four decodes ran one after another there;
// in a worker each decode has a thread of its own. The decoded bitmap is handed over without a
// copy. Where workers cannot be made, or one fails, decoding falls back to the page.
// Such a bitmap serves 2D canvases only: WebKitGTK refuses it as a WebGL texture.

// Photos decoded at once, each on a thread of its own where workers are possible.
export const LOAD_WORKERS = 4;

const DECODE_WORKER = `
self.onmessage = async (e) => {
  try {
    const bm = await createImageBitmap(e.data, { imageOrientation: 'from-image' });
    self.postMessage({ bm }, [bm]);
  } catch (err) {
    self.postMessage({ error: String(err && err.message || err) });
  }
};`;

export const DECODERS = { idle: [], made: 0, waiting: [], broken: typeof Worker !== 'function' || typeof URL.createObjectURL !== 'function', url: null };

export function decodeOnPage(file) {
  return createImageBitmap(file, { imageOrientation: 'from-image' });
}

function makeDecoder() {
  if (!DECODERS.url) DECODERS.url = URL.createObjectURL(new Blob([DECODE_WORKER], { type: 'text/javascript' }));
  return new Worker(DECODERS.url);
}

// A free worker: an idle one, a new one while fewer than the loader's count exist, or the
// next one to finish.
function takeDecoder() {
  if (DECODERS.idle.length) return Promise.resolve(DECODERS.idle.pop());
  if (DECODERS.made < LOAD_WORKERS) {
    DECODERS.made++;
    return Promise.resolve(makeDecoder());
  }
  return new Promise((res) => DECODERS.waiting.push(res));
}

function giveBack(w) {
  const next = DECODERS.waiting.shift();
  if (next) next(w);
  else DECODERS.idle.push(w);
}

function decodeInWorker(w, file) {
  return new Promise((res, rej) => {
    w.onmessage = (e) => (e.data && e.data.bm ? res(e.data.bm) : rej(new Error((e.data && e.data.error) || 'Bild nicht lesbar')));
    // A worker that cannot run at all (refused script, no decoder there) reports here.
    w.onerror = (e) => {
      e.preventDefault();
      rej(Object.assign(new Error('Dekodier-Worker nicht verfügbar'), { broken: true }));
    };
    w.postMessage(file);
  });
}

// The file decoded with its EXIF orientation applied, as an image bitmap.
export async function decodeBitmap(file) {
  if (DECODERS.broken) return decodeOnPage(file);
  let w;
  try {
    w = await takeDecoder();
  } catch (e) {
    DECODERS.broken = true;
    return decodeOnPage(file);
  }
  // Handed null: the workers broke while this decode waited for one.
  if (!w) return decodeOnPage(file);
  try {
    const bm = await decodeInWorker(w, file);
    giveBack(w);
    return bm;
  } catch (e) {
    if (!e.broken) {
      giveBack(w);
      throw e;
    }
    DECODERS.broken = true;
    w.terminate();
    for (const res of DECODERS.waiting.splice(0)) res(null);
    return decodeOnPage(file);
  }
}
