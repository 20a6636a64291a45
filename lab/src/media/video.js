// Video elements for clips: opening, seeking, grabbing one frame and letting go of the
// element's media. A clip that never answers must not hold up a batch, so both waits end after
// a time limit. A clip's frame is decoded from its file where the page can (clip-frame.js); the
// player is the way for the rest.

import { decodedFrame } from './clip-frame.js';
import { DamagedClipError, readMovie, refuseDeepNesting } from './reader/index.js';
import { scaled } from './files.js';

export const VIDEO_WAIT = { open: 15000, seek: 10000 };

// A file whose boxes nest deeper than the player can take is refused by name before any
// element gets it: the platform's player crashes the page process on it.
export async function openVideo(file) {
  await refuseDeepNesting(file);
  return new Promise((res, rej) => {
    const v = document.createElement('video');
    // Only the metadata: with "auto", WebKitGTK's media pipeline buffers a blob: source in a
    // way that makes its demuxer read wrong bytes once the file passes about 2 MiB, and the
    // clip fails to open. Seeking and playing load the rest as needed.
    v.preload = 'metadata';
    v.playsInline = true;
    v.muted = true;
    let done = false;
    const end = (ok) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      v.onloadedmetadata = null;
      v.onerror = null;
      if (ok) res(v);
      else {
        releaseVideo(v);
        rej(new Error('Video nicht lesbar'));
      }
    };
    const timer = setTimeout(() => end(false), VIDEO_WAIT.open);
    v.onloadedmetadata = () => end(true);
    v.onerror = () => end(false);
    v.src = URL.createObjectURL(file);
  });
}

// A media error while seeking (WebKitGTK reports a demuxer that lost its place this way) fails
// the seek at once instead of after its time limit.
export function seekTo(v, t, limit = VIDEO_WAIT.seek) {
  return new Promise((res, rej) => {
    let timer = 0;
    const unlisten = () => {
      v.removeEventListener('seeked', done);
      v.removeEventListener('error', broken);
      if (v._zlSeek === unlisten) v._zlSeek = null;
    };
    const detach = () => {
      unlisten();
      clearTimeout(timer);
    };
    const done = () => {
      detach();
      res();
    };
    const broken = () => {
      detach();
      rej(new Error('Video nicht lesbar'));
    };
    // A newer seek replaces the handlers of an earlier one, which then ends by its time limit.
    if (v._zlSeek) v._zlSeek();
    v._zlSeek = unlisten;
    v.addEventListener('seeked', done);
    v.addEventListener('error', broken);
    timer = setTimeout(() => {
      detach();
      rej(new Error('Video lässt sich nicht positionieren'));
    }, limit);
    v.currentTime = t;
  });
}

// Where the thumbnail frame is taken: halfway into a short clip, at 1 s into a longer one (also
// one of unknown, infinite length), at the start when the duration is missing.
function frameTime(d) {
  return d ? Math.min(1, d / 2) : 0;
}

// The frame without a player where the page decodes the clip itself: a player's seek can
// time out on a busy machine (during an export) and fails for good on fragmented files. A file
// with damaged tables is refused with the reader's text, not handed to the player.
export async function videoFrame(file, max) {
  const decoded = await decodedFrame(file, max, frameTime).catch((e) => {
    if (e instanceof DamagedClipError) throw e;
    console.info(`${file.name}: Bild wird vom Player geholt –`, e.message);
    return null;
  });
  if (decoded) return decoded;
  const v = await openVideo(file).catch(async (e) => {
    throw await withReadersReason(e, file);
  });
  try {
    const d = v.duration;
    await seekTo(v, frameTime(d));
    if (!v.videoWidth || !v.videoHeight) throw new Error('Video nicht lesbar');
    const c = scaled(v, max);
    return { c, info: { w: v.videoWidth, h: v.videoHeight, dur: d } };
  } finally {
    releaseVideo(v);
  }
}

// The player's "Video nicht lesbar" says nothing of why; where the reader found a fault in the
// file's boxes (a size past the end, a damaged box), its text goes with it.
async function withReadersReason(e, file) {
  if (!e || e.message !== 'Video nicht lesbar') return e;
  const why = await readMovie(file).then(() => null, (err) => err.message);
  return why ? new Error(`Video nicht lesbar: ${why}`, { cause: e }) : e;
}

// Gives back what the element holds: its object URL and, through load() without a source, its
// media pipeline and decoded frames. A dropped element keeps them until it is collected.
export function releaseVideo(v) {
  URL.revokeObjectURL(v.src);
  v.removeAttribute('src');
  v.load();
}
