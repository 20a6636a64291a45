// Output file names. They come from the user's own file names, which on Linux may hold
// control characters: a line break in a download name makes the web view show the file instead
// of saving it, so those characters never reach a target.

import { base } from '../media/files.js';

const EXPORT_SUFFIX = '_ZandorLab';
export const ZIP_NAME = 'Zandor Lab Export.zip';

export function outName(name, extension) {
  return base(name) + EXPORT_SUFFIX + '.' + extension;
}

export function cleanName(name) {
  return String(name).replace(/[\u0000-\u001f\u007f-\u009f]/g, '_');
}

// Two items may give the same name (a.jpg and a.png); within one export the later one gets
// "a_ZandorLab (2).jpg" instead of replacing the earlier. Folders may ignore case, so names
// are compared without it.
export function claimName(used, name) {
  const dot = name.lastIndexOf('.');
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const tail = dot > 0 ? name.slice(dot) : '';
  let cand = name;
  for (let k = 2; used.has(cand.toLowerCase()); k++) cand = `${stem} (${k})${tail}`;
  used.add(cand.toLowerCase());
  return cand;
}
