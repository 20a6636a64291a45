// The one message line at the foot of the window. Engine, media input and export speak to the
// user only through it.

const TOAST_MS = 4200;
const TOAST_CSS = [
  'position:fixed', 'left:50%', 'bottom:46px', 'transform:translateX(-50%)',
  'background:rgba(44,44,46,.96)', 'color:#F5F5F7',
  'font:500 11px/1.3 Inter,-apple-system,system-ui,sans-serif',
  'padding:8px 13px', 'border-radius:8px', 'border:1px solid rgba(255,255,255,.08)',
  'box-shadow:0 8px 24px rgba(0,0,0,.4)', 'z-index:50', 'pointer-events:none',
  'transition:opacity .2s', 'max-width:80%', 'text-align:center', 'opacity:0',
].join(';');

let toastBox = null;
let toastTimer = 0;

// Shows msg as the only message; it fades after 4.2 s unless stay is set, in which case it
// remains until the next call. An empty message hides the box at once.
export function toast(msg, stay) {
  if (!toastBox) {
    toastBox = document.createElement('div');
    toastBox.style.cssText = TOAST_CSS;
    document.body.appendChild(toastBox);
  }
  clearTimeout(toastTimer);
  toastTimer = 0;
  const text = msg == null ? '' : String(msg);
  toastBox.textContent = text;
  toastBox.style.opacity = text ? '1' : '0';
  if (text && !stay) {
    toastTimer = setTimeout(() => {
      toastTimer = 0;
      toastBox.style.opacity = '0';
    }, TOAST_MS);
  }
}
