// The MP4 file of an exported clip as one blob. The blob is made of the header, the encoded
// samples themselves and moov, so a long clip's data is held once, never copied into one
// buffer here.

import { mp4Layout } from './layout.js';

export function mp4Mux(V, A) {
  const { head, moov } = mp4Layout(V, A);
  const parts = [head];
  for (const s of V.samples) parts.push(s.data);
  if (A && A.samples) for (const a of A.samples) parts.push(a);
  parts.push(moov);
  return new Blob(parts, { type: 'video/mp4' });
}
