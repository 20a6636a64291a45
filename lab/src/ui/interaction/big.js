// The large view: opened from the compare area, closed by a click or Escape; B held shows the
// picture before grading.

import { engineSettings } from '../settings.js';
import { ITEMS, bigAfter, bigId, send, setBigAfter, setBigId } from '../state.js';

export function openBig(id) {
  const x = ITEMS.find((i) => i.id === id);
  if (!x) return;
  setBigId(id);
  document.getElementById('bigName').textContent = x.name;
  document.getElementById('bigInfo').textContent = x.kelvin ? `· ${x.kelvin} K vorher` : '';
  const img = document.getElementById('bigImg');
  img.src = x.after || x.before;
  document.getElementById('big').hidden = false;
  // Making the large picture can hold the page for a second: the small one reaches the screen
  // first, and the click is answered before that work starts.
  afterPaint(img, () => {
    if (bigId === id) send('big', { id, settings: engineSettings() });
  });
}

// Calls fn once img is decoded and the next frame has been drawn.
function afterPaint(img, fn) {
  img.decode().catch(() => {}).then(() => requestAnimationFrame(() => setTimeout(fn, 0)));
}

export function closeBig() {
  document.getElementById('big').hidden = true;
  setBigId(null);
  setBigAfter('');
}

export function showBefore() {
  const x = ITEMS.find((i) => i.id === bigId);
  if (!x) return;
  const img = document.getElementById('bigImg');
  setBigAfter(img.src);
  img.src = x.beforeBig || x.before;
}

// The item's newest after picture: the one saved when B went down may have been replaced, and
// released, while B was held.
export function showAfter() {
  const x = ITEMS.find((i) => i.id === bigId);
  document.getElementById('bigImg').src = x ? x.afterBig || x.after || x.before : bigAfter;
  setBigAfter('');
}
