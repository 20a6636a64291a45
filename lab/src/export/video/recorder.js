// A clip recorded in real time: the graded canvas and the clip's sound through MediaRecorder,
// for pages without a usable H.264 encoder.

import { outC } from '../../engine/compose.js';
import { exportLook, exportShot } from '../look.js';
import { outName } from '../names.js';
import { writeOut } from '../target.js';
import { LIMITS, REC, VID, recBitrate, sizeMode } from './consts.js';
import { clipDuration, dropPlayer, hidePlayer, saveWav, watchPlayback } from './player.js';
import { within } from './time-limit.js';
import { openVideo, seekTo } from '../../media/video.js';

export function recMime() {
  if (typeof MediaRecorder === 'undefined') return '';
  return REC.mimes.find((m) => MediaRecorder.isTypeSupported(m)) || '';
}

export async function exportVideoRec(x, set, ex, tg, prog, look = exportLook()) {
  const v = await openVideo(x.file);
  v.muted = false;
  v.volume = 1;
  const mode = sizeMode(ex.res);
  let actx = null;
  let dest = null;
  try {
    actx = new AudioContext();
    dest = actx.createMediaStreamDestination();
    actx.createMediaElementSource(v).connect(dest);
  } catch (e) {
    // The recording goes without sound.
    dest = null;
  }
  let rec = null;
  let watch = null;
  let stream = null;
  let done = false;
  try {
    await seekTo(v, 0);
    const shoot = () => exportShot(look, v, v.videoWidth, v.videoHeight, x.st, set, mode, true);
    const r = shoot();
    stream = outC.captureStream(VID.fps);
    if (dest) for (const t of dest.stream.getAudioTracks()) stream.addTrack(t);
    const mime = recMime();
    if (!mime) throw new Error('Dieser Browser kann kein Video aufnehmen');
    rec = new MediaRecorder(stream, { mimeType: mime, videoBitsPerSecond: recBitrate(r.w, r.h), audioBitsPerSecond: REC.audioBitrate });
    const chunks = [];
    rec.ondataavailable = (e) => {
      if (e.data && e.data.size) chunks.push(e.data);
    };
    const stopped = new Promise((res) => {
      rec.onstop = res;
    });
    hidePlayer(v);
    watch = watchPlayback(v);
    let lastT = -1;
    const draw = () => {
      const t = v.currentTime;
      if (t === lastT) return;
      lastT = t;
      shoot();
      prog(t / clipDuration(v));
      watch.touch();
    };
    const loop = (ask) => {
      const tick = () => {
        if (done) return;
        try {
          draw();
        } catch (e) {
          watch.fail(e);
          return;
        }
        ask(tick);
      };
      ask(tick);
    };
    if (typeof v.requestVideoFrameCallback === 'function') loop((f) => v.requestVideoFrameCallback(f));
    loop((f) => requestAnimationFrame(f));
    rec.start(REC.slice);
    if (actx) actx.resume().catch(() => {});
    v.play().catch(() => {
      v.muted = true;
      toast('Browser hat den Ton blockiert – Clip ohne Ton exportiert.');
      v.play().catch((e) => watch.fail(e));
    });
    await watch.ended;
    done = true;
    rec.stop();
    // The last data arrives just before the stop; without the stop the file would be cut.
    await within(stopped, LIMITS.recorderStop);
    const blob = new Blob(chunks, { type: mime.split(';')[0] });
    // Some recorders claim a format and deliver nothing; an empty file is no export.
    if (!blob.size) throw new Error('Aufnahme hat keine Daten geliefert');
    await writeOut(tg, outName(x.name, mime.startsWith('video/mp4') ? 'mp4' : 'webm'), blob);
  } finally {
    done = true;
    if (watch) watch.stop();
    if (rec && rec.state !== 'inactive') rec.stop();
    // Capture and sound tracks run on until stopped, each holding its source.
    for (const t of stream ? stream.getTracks() : []) t.stop();
    for (const t of dest ? dest.stream.getTracks() : []) t.stop();
    if (actx) actx.close().catch(() => {});
    dropPlayer(v);
  }
  return saveWav(x, ex, tg);
}
