// Rebuilding the main area after every change of a choice: the view, the slider fills, the
// column layout of a wide window and the look-chip row with its arrows.

import { nextLookId } from './change.js';
import { paintProgress, schedule } from './requests.js';
import { S, save } from '../settings.js';
import { BUSY, VIEW } from '../state.js';
import { h } from '../views/blocks.js';
import { exportView } from '../views/export.js';
import { autoView } from '../views/main.js';
import { manualView } from '../views/manual.js';

export const WIDE_MIN = 940;
const CHIP_MARGIN = 20;
const DRAG_MIN = 4;
// The selected tile's ring lies this far outside the tile.
const TILE_RING = 3;

export function paintRange(r) {
  const min = Number(r.min);
  const max = Number(r.max);
  const p = max > min ? ((Number(r.value) - min) / (max - min)) * 100 : 0;
  r.style.setProperty('--p', p + '%');
}

export function render() {
  const main = document.getElementById('main');
  const y = main.scrollTop;
  const colY = [...main.children].filter((c) => c.classList.contains('col')).map((c) => c.scrollTop);
  const oldRow = main.querySelector('.chips');
  const chipX = oldRow ? oldRow.scrollLeft : 0;
  const oldStrip = main.querySelector('.strip.scroll');
  const stripX = oldStrip ? oldStrip.scrollLeft : 0;

  main.replaceChildren();
  main.classList.remove('wide', 'wide3');
  const html = VIEW === 'export' ? exportView() : S.mode === 'manual' ? manualView() : autoView();
  main.appendChild(h(html));
  for (const r of main.querySelectorAll('input[type="range"]')) paintRange(r);
  if (VIEW === 'export' && typeof WEB !== 'undefined' && WEB && typeof WEB.restrictExport === 'function') WEB.restrictExport(main);
  main.scrollTop = y;
  if (VIEW === 'main') splitWide(colY);
  const strip = main.querySelector('.strip.scroll');
  if (strip) keepTileInView(strip, stripX);
  if (BUSY) paintProgress();

  const row = main.querySelector('.chips');
  if (row) {
    // Wrap first: moving the row into its wrapper drops its scroll position, and inside the
    // wrapper it scrolls smoothly, so the old position is put back instantly.
    chipArrows(row);
    row.scrollTo({ left: chipX, behavior: 'instant' });
    const on = row.querySelector('.chip[aria-pressed="true"]');
    if (on) requestAnimationFrame(() => centreChip(row, on));
  }
}

// The overview strip stays where it was, moved only as far as needed to show the selected tile.
function keepTileInView(strip, x) {
  strip.scrollLeft = x;
  const tile = strip.querySelector('.tile.sel');
  if (!tile) return;
  const sb = strip.getBoundingClientRect();
  const tb = tile.getBoundingClientRect();
  if (tb.left - TILE_RING < sb.left) strip.scrollLeft += tb.left - TILE_RING - sb.left;
  else if (tb.right + TILE_RING > sb.right) strip.scrollLeft += tb.right + TILE_RING - sb.right;
}

// Scrolls the pressed chip to the middle of its row when it is near or beyond an edge.
function centreChip(row, chip) {
  if (!chip.isConnected) return;
  const rb = row.getBoundingClientRect();
  const cb = chip.getBoundingClientRect();
  if (cb.left < rb.left + CHIP_MARGIN || cb.right > rb.right - CHIP_MARGIN) {
    row.scrollTo({ left: row.scrollLeft + (cb.left - rb.left) - rb.width / 2 + cb.width / 2, behavior: 'smooth' });
  }
}

// In a wide main area: a left column with head, pictures, overview and the actions, and one or
// two columns with the settings.
function splitWide(colY) {
  const main = document.getElementById('main');
  if (main.clientWidth < WIDE_MIN) return;
  const col = (cls) => {
    const d = document.createElement('div');
    d.className = 'col ' + cls;
    return d;
  };
  const L = col('colL');
  const A = col('colA');
  const B = col('colB');
  const kids = [...main.children];
  const isStrip = (el) => !!el && el.classList.contains('strip') && el.classList.contains('ov');
  const manual = S.mode === 'manual';
  const place = kids.map((el, i) => {
    const c = el.classList;
    if (c.contains('actions') || (i === 0 && c.contains('two')) || c.contains('cmp')
      || (c.contains('drop') && c.contains('big')) || c.contains('cmpinfo') || isStrip(el)
      || (c.contains('lblrow') && isStrip(kids[i + 1]))) return 'L';
    return null;
  });
  let inB = false;
  kids.forEach((el, i) => {
    if (place[i] === 'L') {
      L.appendChild(el);
      return;
    }
    if (!inB) {
      inB = manual
        ? el.classList.contains('lblrow') && el.textContent.trim().startsWith('Look')
        : el.matches('[data-act="overlay"]') || !!el.querySelector('[data-act="overlay"]');
    }
    (inB ? B : A).appendChild(el);
  });
  main.append(L, A);
  if (B.children.length) main.append(B);
  main.classList.add('wide');
  if (B.children.length) main.classList.add('wide3');
  const cols = [L, A, B].filter((c) => c.parentNode === main);
  cols.forEach((c, i) => {
    if (colY && colY[i]) c.scrollTop = colY[i];
  });
}

// Steps through "none" and the looks of the group; manual mode, main view only.
export function stepLook(d) {
  if (S.mode !== 'manual' || VIEW !== 'main') return;
  S.look.id = nextLookId(d);
  save();
  render();
  schedule();
}

// Arrows beside the chip row, mouse drag-scrolling and vertical wheel as horizontal scroll.
function chipArrows(row) {
  if (row.parentElement && row.parentElement.classList.contains('chipwrap')) return;
  const wrap = document.createElement('div');
  wrap.className = 'chipwrap';
  row.parentNode.insertBefore(wrap, row);
  const arrow = (side, text, label, d) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'carr ' + side;
    b.textContent = text;
    b.setAttribute('aria-label', label);
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      stepLook(d);
    });
    return b;
  };
  wrap.append(arrow('l', '‹', 'Vorheriger Filter', -1), row, arrow('r', '›', 'Nächster Filter', 1));

  let startX = null;
  let startScroll = 0;
  let moved = false;
  row.addEventListener('pointerdown', (e) => {
    if (e.pointerType !== 'mouse') return;
    startX = e.clientX;
    startScroll = row.scrollLeft;
    moved = false;
  });
  row.addEventListener('pointermove', (e) => {
    if (startX === null) return;
    const dx = e.clientX - startX;
    if (Math.abs(dx) <= DRAG_MIN) return;
    moved = true;
    // The class first: it turns the smooth scrolling off while the row follows the mouse.
    row.classList.add('drag');
    row.scrollLeft = startScroll - dx;
  });
  // The click that follows a release on the row comes within the same event; after that,
  // and after a release outside the row, the next click (a key, a tap) chooses again.
  const end = () => {
    startX = null;
    setTimeout(() => {
      row.classList.remove('drag');
      moved = false;
    }, 0);
  };
  row.addEventListener('pointerup', end);
  row.addEventListener('pointerleave', end);
  // The release after a drag must not choose a chip.
  row.addEventListener('click', (e) => {
    if (!moved || e.detail === 0) return;
    moved = false;
    e.stopPropagation();
    e.preventDefault();
  }, true);
  row.addEventListener('wheel', (e) => {
    if (Math.abs(e.deltaY) <= Math.abs(e.deltaX)) return;
    row.scrollLeft += e.deltaY;
    e.preventDefault();
  }, { passive: false });
}
