// Samples of one track read from the file in decode order. Samples that lie back to back are
// read in one slice of at most DEC.readSpan bytes, so a clip costs a few reads per second of
// media and only one span is in memory at a time. Every read has a time limit.

import { DEC, withLimit } from './limits.js';

// Yields each sample's bytes (a view into the span; copy what is kept).
export async function* readSpans(file, samples, span = DEC.readSpan) {
  let i = 0;
  while (i < samples.length) {
    const first = samples[i];
    let end = first.offset + first.size;
    let j = i + 1;
    while (j < samples.length && samples[j].offset === end && end + samples[j].size - first.offset <= span) {
      end += samples[j].size;
      j++;
    }
    if (end > file.size) throw new Error('Videodatei ist unvollständig');
    const buf = new Uint8Array(await withLimit(file.slice(first.offset, end).arrayBuffer(), DEC.readMs, 'Videodatei lässt sich nicht lesen'));
    for (; i < j; i++) yield buf.subarray(samples[i].offset - first.offset, samples[i].offset - first.offset + samples[i].size);
  }
}
