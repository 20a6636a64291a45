// The one place that chooses how a clip is exported: decoded frame by frame from its own file
// wherever the page has WebCodecs' decoder and encoder and this program can read the file and
// its codings; otherwise by playing it (WebCodecs' encoder) or, without an encoder, by recording.

import { exportVideoDecoded, decoderConfig, NoH264Error } from './decoded.js';
import { DamagedClipError, readMovie } from '../../media/reader/index.js';
import { exportVideoRec } from './recorder.js';
import { exportVideoWC } from './webcodecs.js';

// The demuxed movie and decoder configuration when the decoding way can take the clip, else null.
export async function decodingPlan(file) {
  if (typeof VideoDecoder === 'undefined' || typeof VideoEncoder === 'undefined' || typeof EncodedVideoChunk === 'undefined') return null;
  let movie;
  try {
    movie = await readMovie(file);
  } catch (e) {
    // A file whose tables contradict themselves fails with the reader's text: a player fed
    // the same tables can hang or fill the memory.
    if (e instanceof DamagedClipError) throw e;
    console.info('Clip wird abgespielt statt decodiert:', e.message);
    return null;
  }
  const v = movie.video;
  // Edit lists of several segments, mirrored pictures and sound in a coding this reader does
  // not know (or in several codings) are left to the player.
  if (!v || !v.edit || v.rotation === null || (movie.audio && !movie.audio.codec)) return null;
  const cfg = await decoderConfig(v);
  return cfg ? { movie, cfg } : null;
}

// Resolves to what the written clip lacks (soundNotes of player.js): [] when nothing.
export async function exportVideo(x, set, ex, tg, prog, look) {
  const plan = await decodingPlan(x.file);
  if (plan) {
    try {
      return await exportVideoDecoded(x, set, ex, tg, prog, look, plan.movie, plan.cfg);
    } catch (e) {
      if (!(e instanceof NoH264Error)) throw e;
      return exportVideoRec(x, set, ex, tg, prog, look);
    }
  }
  const way = typeof VideoEncoder !== 'undefined' ? exportVideoWC : exportVideoRec;
  return way(x, set, ex, tg, prog, look);
}
