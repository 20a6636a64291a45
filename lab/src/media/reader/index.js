// The reader of MP4 and QuickTime files, for the decoding export and for the loader's frame
// of a clip (clip-frame.js), which is why it lives with media input. It walks the file's top-level
// boxes by their headers, reads the movie box (and any movie fragments) without the media
// data, and gives the first video and the first sound track: coding and decoder configuration
// (descriptions.js), samples with file offset, size, decode and presentation time and key flag
// (sample-tables.js, fragments.js), edit list and rotation (track-header.js). Samples are read
// later, by slices of the file (export/video/samples.js). The export's way from here: the
// frame plan (frame-plan.js), decoding, grading and encoding (decoded.js), the sound
// (sound.js, pcm-sound.js) and the MP4 writer (export/mp4/).
//
// A track whose coding or edit list the export cannot follow keeps `codec: null` or `edit:
// null`, and the clip is played instead; tables that contradict their boxes give a
// DamagedClipError that names the table. Only the tracks that are used are read, and what a
// file may cost is bounded for the whole file (limits.js): a file of many tracks, fragments or
// boxes ends in a named error, not in a full memory.

import {
  DamagedClipError, DemuxError, checkNesting, fileBudget, fourcc, kid, kids, path, readAt, readBody, spendSamples, topBoxes, u32,
} from './boxes.js';
import { isPcmCoding, sampleEntry } from './descriptions.js';
import { readFragments, trexDefaults } from './fragments.js';
import { READER } from './limits.js';
import { checkOffsets, claimedSamples, pcmChunksOfTable, samplesOfTable } from './sample-tables.js';
import { editWindow, elstOf, mdhdOf, tkhdOf } from './track-header.js';

export { DamagedClipError, DemuxError, boxesIn } from './boxes.js';
export { matrixRotation, editWindow } from './track-header.js';
export { hevcCodec, esdsOf, ascInfo } from './descriptions.js';

function handlerOf(trak) {
  const hdlr = path(trak, 'mdia/hdlr');
  return hdlr && hdlr.body.length >= 12 ? fourcc(hdlr.body, 8) : '';
}

// The first video and the first sound track, in file order; the others are never read.
function usedTracks(moov) {
  const first = {};
  for (const trak of kids(moov, 'trak')) {
    const handler = handlerOf(trak);
    if ((handler === 'vide' || handler === 'soun') && !first[handler]) first[handler] = trak;
  }
  return [first.vide, first.soun].filter(Boolean);
}

// PCM chunks that claim more bytes than the stretch of file they lie in repeat the same bytes:
// no writer does that, and the sound made of them could be far longer than the file carries.
function checkPcmBytes(t) {
  let bytes = 0;
  let from = Infinity;
  let to = 0;
  for (const c of t.samples) {
    bytes += c.size;
    from = Math.min(from, c.offset);
    to = Math.max(to, c.offset + c.size);
  }
  if (bytes > to - from) throw new DamagedClipError(`Ton beschädigt: Ton-Chunks überlappen (${bytes} Bytes auf ${to - from} Bytes der Datei)`);
}

// Whether the track's (first) description is uncompressed sound, whose table counts frames.
function isPcmTrack(stbl) {
  const stsd = kid(stbl, 'stsd');
  return !!stsd && stsd.body.length >= 16 && isPcmCoding(fourcc(stsd.body, 12));
}

function trackOf(trak, movieScale, budget) {
  const handler = handlerOf(trak);
  const kind = handler === 'vide' ? 'video' : 'audio';
  const stbl = path(trak, 'mdia/minf/stbl');
  const stsd = kid(stbl, 'stsd');
  const mdhd = path(trak, 'mdia/mdhd');
  const tkhd = kid(trak, 'tkhd');
  if (!stsd || !mdhd || !tkhd) throw new DemuxError(`Spur ohne ${!stsd ? 'stsd' : !mdhd ? 'mdhd' : 'tkhd'}`);
  const { id, rotation } = tkhdOf(tkhd);
  const entry = sampleEntry(stsd, handler);
  // Several descriptions: the track is kept without samples, so that the clip is played
  // rather than exported without it.
  if (!entry) return { kind, id, codec: null, format: '?', samples: [], several: true };
  const { timescale } = mdhdOf(mdhd);
  if (!timescale) throw new DamagedClipError('mdhd beschädigt: Zeitskala 0');
  const samples = entry.pcm ? pcmChunksOfTable(stbl, entry.pcm.framesPer, entry.pcm.frameBytes, budget) : samplesOfTable(stbl);
  if (entry.pcm) entry.pcm.chunks = samples;
  return {
    ...entry,
    id,
    timescale,
    samples,
    edit: editWindow(elstOf(path(trak, 'edts/elst')), movieScale, timescale),
    rotation,
  };
}

// { video, audio }: the first track of each kind (null when there is none). A track:
//   kind 'video' | 'audio', id, format (the sample entry's type), codec (WebCodecs' text, or
//   'pcm-s16' and the like, or null), timescale, edit ({ delay s, start, length } or null),
//   rotation (0, 90, 180, 270 or null for a mirror);
//   video: width, height, description (avcC / hvcC bytes);
//   sound: channels, rate; AAC: asc, ascRate, ascChannels; PCM: pcm { bits, float, bigEndian,
//   unsigned, channels, rate, framesPer, frameBytes, chunks (= samples) };
//   samples in decode order: { offset, size, dts, cts, dur, key }, times in the timescale; a
//   PCM track's samples are its chunks, each with its `frames`;
//   several: true for a track with more than one description (then without samples).
export async function readMovie(file) {
  const budget = fileBudget();
  const tops = await topBoxes(file, budget);
  const top = tops.find((t) => t.type === 'moov');
  if (!top) {
    // A file of boxes that all lie within it, none of them a movie box, is no clip any player
    // could show: refused here rather than handed to one.
    const last = tops[tops.length - 1];
    const whole = tops.length > 0 && last.at + last.size <= file.size;
    throw new (whole ? DamagedClipError : DemuxError)(whole ? 'Video nicht lesbar: Kein moov gefunden' : 'Kein moov gefunden');
  }
  const moov = await readBody(file, top, READER.moovMax, 'moov', budget);
  checkNesting(moov);
  const mvhd = kid(moov, 'mvhd');
  if (!mvhd || mvhd.body.length < 20) throw new DemuxError('mvhd fehlt');
  const movieScale = mvhd.body[0] === 1 ? u32(mvhd.body, 20) : u32(mvhd.body, 12);
  if (!movieScale) throw new DamagedClipError('mvhd beschädigt: Zeitskala 0');
  const used = usedTracks(moov);
  // What the tables claim is charged before any track's samples are made: a file whose two
  // tracks together claim more than the budget fails without making either.
  for (const trak of used) {
    const stbl = path(trak, 'mdia/minf/stbl');
    if (stbl && !isPcmTrack(stbl)) spendSamples(budget, claimedSamples(stbl));
  }
  const tracks = used.map((trak) => trackOf(trak, movieScale, budget));
  if (tops.some((t) => t.type === 'moof')) {
    const byId = new Map(tracks.filter((t) => !t.several).map((t) => [t.id, t]));
    await readFragments(file, tops, byId, trexDefaults(moov), budget);
    for (const t of byId.values()) if (!t.pcm) checkOffsets(t.samples, 'trun');
  }
  for (const t of tracks) if (t.pcm && t.samples.length) checkPcmBytes(t);
  const out = { video: null, audio: null };
  for (const t of tracks) if (!out[t.kind] && (t.samples.length || t.several)) out[t.kind] = t;
  return out;
}

// Boxes that never hold boxes: the media data and the space fillers.
const FLAT = ['mdat', 'free', 'skip', 'wide'];

// Refuses a file whose boxes nest deeper than READER.depthMax (DamagedClipError), for the way
// to the platform's player, which crashes the page process on such a file. Every top-level box
// that may hold boxes is looked into, also one cut short by the file's end; a file that is no
// box file at all is left to the player to refuse.
export async function refuseDeepNesting(file) {
  const budget = fileBudget();
  let tops;
  try {
    tops = await topBoxes(file, budget);
  } catch (e) {
    if (e instanceof DamagedClipError) throw e;
    return;
  }
  for (const top of tops) {
    if (FLAT.includes(top.type)) continue;
    const len = Math.min(top.size, file.size - top.at);
    if (len > READER.moovMax) throw new DamagedClipError(`${top.type} zu groß: ${top.size} Bytes (höchstens ${READER.moovMax})`);
    const body = (await readAt(file, top.at, len)).subarray(top.head);
    checkNesting({ type: top.type, body, budget });
  }
}
