// What a written clip lacks, for the closing message: [{ what, why }], what being "ohne Ton"
// (the MP4 has no sound while its source has) or "ohne WAV" (the WAV asked for is missing).
export function soundNotes(lost, wavLost) {
  const out = [];
  if (lost) out.push({ what: 'ohne Ton', why: lost });
  if (wavLost) out.push({ what: 'ohne WAV', why: wavLost });
  return out;
}
