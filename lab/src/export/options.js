// The export choices the in-page engine can write: H.264 in MP4 for video, WAV for the extra
// sound file, JPEG or PNG at 8 bits in sRGB for photos. Stored options are fitted to that once
// after loading, and the export view disables every other choice.

export function fixEx(e) {
  if (e.vcodec !== 'h264') e.vcodec = 'h264';
  e.container = 'mp4';
  if (e.afmt !== 'wav') e.afmt = 'wav';
  if (e.pfmt !== 'jpg' && e.pfmt !== 'png') e.pfmt = 'jpg';
  e.pbits = 8;
  e.pspace = 'srgb';
}

const EXPORT_LOCKED = {
  'ex.vcodec': ['proresproxy', 'proreslt', 'prores422', 'prores422hq', 'prores4444', 'prores4444xq', 'hevc8', 'hevc10'],
  'ex.container': ['mov'],
  'ex.afmt': ['aiff', 'caf'],
  'ex.pfmt': ['tiff', 'heic'],
  'ex.pbits': ['16'],
  'ex.pspace': ['p3', 'adobergb'],
};

export function restrictExport(root) {
  for (const [seg, vals] of Object.entries(EXPORT_LOCKED)) {
    for (const el of root.querySelectorAll('[data-seg]')) {
      if (el.getAttribute('data-seg') !== seg) continue;
      for (const b of el.querySelectorAll('button')) {
        if (!vals.includes(String(b.getAttribute('data-v')))) continue;
        b.disabled = true;
        b.title = 'Nur in der Mac-App';
        b.style.opacity = '0.35';
        b.style.cursor = 'default';
      }
    }
  }
  const act = root.querySelector('.actions');
  if (!act) return;
  const prev = act.previousElementSibling;
  if (prev && prev.classList.contains('hint') && prev.dataset.zlRestrict) return;
  const hint = document.createElement('div');
  hint.className = 'hint';
  hint.dataset.zlRestrict = '1';
  hint.textContent = 'Im Browser: Video als H.264 (MP4), Ton als WAV, Fotos als JPG oder PNG. ProRes, HEVC, TIFF und HEIC gibt es in der Mac-App.';
  act.parentNode.insertBefore(hint, act);
}
