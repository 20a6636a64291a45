// Output file names. They come from the user's own file names, which on Linux may hold
// control characters: a line break in a download name makes the web view show the file instead
// of saving it, so those characters never reach a target. They may also be as long as the file
// system allows, and the export's suffix would then push them past it: the user's part gives way.

import { base } from '../media/files.js';

const EXPORT_SUFFIX = '_ZandorLab';
export const ZIP_NAME = 'Zandor Lab Export.zip';

// The longest file name the usual file systems take, in UTF-8 bytes.
const NAME_MAX_BYTES = 255;
// Kept free in every output name for the " (n)" of a name given out twice (up to " (99999)").
const COUNTER_ROOM = 8;

function utf8Length(cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

function utf8Bytes(text) {
  let n = 0;
  for (const ch of text) n += utf8Length(ch.codePointAt(0));
  return n;
}

// The longest start of `text` that takes at most `max` bytes in UTF-8; never cuts a character.
function utf8Prefix(text, max) {
  let n = 0;
  let end = 0;
  for (const ch of text) {
    n += utf8Length(ch.codePointAt(0));
    if (n > max) break;
    end += ch.length;
  }
  return text.slice(0, end);
}

export function outName(name, extension) {
  const tail = EXPORT_SUFFIX + '.' + extension;
  return utf8Prefix(base(name), NAME_MAX_BYTES - COUNTER_ROOM - utf8Bytes(tail)) + tail;
}

export function cleanName(name) {
  return String(name).replace(/[\u0000-\u001f\u007f-\u009f]/g, '_');
}

// Two items may give the same name (a.jpg and a.png); within one export the later one gets
// "a_ZandorLab (2).jpg" instead of replacing the earlier. Folders may ignore case, so names
// are compared without it. A name that the counter would make too long loses the end of its
// stem instead.
export function claimName(used, name) {
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const tail = dot > 0 ? name.slice(dot) : '';
  const fit = (tag) => utf8Prefix(stem, NAME_MAX_BYTES - utf8Bytes(tag + tail)) + tag + tail;
  let cand = fit('');
  for (let k = 2; used.has(cand.toLowerCase()); k++) cand = fit(` (${k})`);
  used.add(cand.toLowerCase());
  return cand;
}
