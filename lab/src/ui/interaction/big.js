// The large view: opened from the compare area, closed by a click or Escape; B held shows the
// picture before grading.

let bigAfter = '';

function openBig(id) {
  const x = ITEMS.find((i) => i.id === id);
  if (!x) return;
  bigId = id;
  document.getElementById('bigName').textContent = x.name;
  document.getElementById('bigInfo').textContent = x.kelvin ? `· ${x.kelvin} K vorher` : '';
  document.getElementById('bigImg').src = x.after || x.before;
  document.getElementById('big').hidden = false;
  send('big', { id, settings: engineSettings() });
}

function closeBig() {
  document.getElementById('big').hidden = true;
  bigId = null;
  bigAfter = '';
}

function showBefore() {
  const x = ITEMS.find((i) => i.id === bigId);
  if (!x) return;
  const img = document.getElementById('bigImg');
  bigAfter = img.src;
  img.src = x.beforeBig || x.before;
}

function showAfter() {
  document.getElementById('bigImg').src = bigAfter;
  bigAfter = '';
}
