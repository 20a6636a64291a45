// What both video exporters share: the invisible player and its release, its end or stall,
// the WAV beside the clip, and the media-stack warm-up that WebKitGTK needs before its first
// encoder query.

import { errText } from '../../engine/err-text.js';
import { outName } from '../names.js';
import { writeOut } from '../target.js';
import { HIDDEN_PLAYER_CSS, LIMITS, VID } from './consts.js';
import { soundNotes } from './notes.js';
import { within } from './time-limit.js';
import { toWav } from '../wav/to-wav.js';
import { releaseVideo } from '../../media/video.js';

export function hidePlayer(v) {
  v.style.cssText = HIDDEN_PLAYER_CSS;
  document.body.appendChild(v);
}

export function dropPlayer(v) {
  try {
    v.pause();
  } catch (e) {
    // An element that never played has nothing to pause.
  }
  v.remove();
  releaseVideo(v);
}

export function clipDuration(v) {
  return v.duration > 0 ? v.duration : 1;
}

// `ended` resolves at the clip's end and rejects on a media error, on fail(e), or when no
// frame was made (touch) and no end came for VID.stallMs: a clip that stops playing must not
// hold the export for ever.
export function watchPlayback(v) {
  const w = {};
  let last = Date.now();
  w.ended = new Promise((res, rej) => {
    const onEnd = () => {
      w.stop();
      res();
    };
    const onErr = () => w.fail(new Error('Video nicht lesbar'));
    const timer = setInterval(() => {
      if (Date.now() - last > VID.stallMs) w.fail(new Error('Wiedergabe hängt – Clip abgebrochen'));
    }, VID.stallPoll);
    w.stop = () => {
      clearInterval(timer);
      v.removeEventListener('ended', onEnd);
      v.removeEventListener('error', onErr);
    };
    w.fail = (e) => {
      w.stop();
      rej(e);
    };
    v.addEventListener('ended', onEnd);
    v.addEventListener('error', onErr);
  });
  // A failure can come before anyone awaits the end (an encoder error during the first
  // flush); it is not unhandled, it is read where the end is awaited.
  w.ended.catch(() => {});
  w.touch = () => {
    last = Date.now();
  };
  return w;
}

// The clip's sound as a WAV file beside it when the user chose PCM; never fails the clip.
// Resolves to soundNotes: why the WAV is missing, if it is.
export async function saveWav(x, ex, tg) {
  if (ex.acodec !== 'pcm') return [];
  try {
    const b = await within(toWav(x.file, ex.arate, ex.abits), LIMITS.wav, x.file.size);
    if (!b) return soundNotes(null, 'Datei zu groß für die WAV-Datei');
    await writeOut(tg, outName(x.name, 'wav'), b);
    return [];
  } catch (e) {
    console.warn('WAV', e);
    return soundNotes(null, errText(e));
  }
}

// WebKitGTK's web process crashes on the first encoder query unless the media stack has been
// touched before.
const MEDIA = { warm: false };

export function warmMedia() {
  if (MEDIA.warm) return;
  MEDIA.warm = true;
  try {
    document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E"');
  } catch (e) {
    // Only a warm-up.
  }
}

export function copyBytes(d) {
  const v = ArrayBuffer.isView(d) ? new Uint8Array(d.buffer, d.byteOffset, d.byteLength) : new Uint8Array(d);
  return v.slice();
}
