// The export view: the options of the written files. The engine disables what it cannot write.

import { S } from '../settings.js';
import { VCODECS, labelHTML, pct, seg, slider } from './blocks.js';

export function exportView() {
  const ex = S.ex;
  const prores = String(ex.vcodec).startsWith('prores');
  const field = (label, control) => `<div class="stack">${labelHTML(label)}${control}</div>`;
  const codecs = VCODECS.map(([v, label]) =>
    `<button type="button" data-v="${v}" aria-pressed="${v === ex.vcodec}">${label}</button>`).join('');
  return labelHTML('Video')
    + `<div class="card pad stack" style="gap:8px">${labelHTML('Video-Codec')}`
    + `<div class="pills" data-seg="ex.vcodec">${codecs}</div>`
    + `<div class="exgrid">`
    // ProRes is written into MOV only: the container shows MOV and cannot be changed.
    + field('Container', seg('ex.container', [['mov', 'MOV'], ['mp4', 'MP4']], prores ? 'mov' : ex.container, prores ? 'disabled' : ''))
    + field('Auflösung', seg('ex.res', [['orig', 'Original'], ['4k', '4K'], ['1080', '1080p']], ex.res))
    + `</div></div>`
    + labelHTML('Ton')
    + `<div class="card pad exgrid">`
    + field('Audio-Codec', seg('ex.acodec', [['pcm', 'PCM'], ['aac', 'AAC']], ex.acodec))
    + field('Audioformat', seg('ex.afmt', [['wav', 'WAV'], ['aiff', 'AIFF'], ['caf', 'CAF']], ex.afmt))
    + field('Bit-Tiefe', seg('ex.abits', [[16, '16 Bit'], [24, '24 Bit'], [32, '32 Bit Float']], ex.abits))
    + field('Abtastrate', seg('ex.arate', [[44100, '44,1 kHz'], [48000, '48 kHz'], [96000, '96 kHz']], ex.arate))
    + `</div>`
    + labelHTML('Fotos')
    + `<div class="card pad exgrid">`
    + field('Format', seg('ex.pfmt', [['jpg', 'JPG'], ['tiff', 'TIFF'], ['png', 'PNG'], ['heic', 'HEIC']], ex.pfmt))
    + field('Bit-Tiefe', seg('ex.pbits', [[8, '8 Bit'], [16, '16 Bit']], ex.pbits))
    + field('Farbraum', seg('ex.pspace', [['srgb', 'sRGB'], ['p3', 'Display P3'], ['adobergb', 'Adobe RGB']], ex.pspace))
    + field('Qualität', slider('ex.quality', '', 10, 100, 1, ex.quality, pct))
    + `</div>`
    + '<div class="actions"><button type="button" class="btn" data-act="exback">Abbrechen</button>'
    + '<button type="button" class="btn primary" data-act="exok"><span class="sp"></span><span class="t">Übernehmen</span></button></div>';
}
