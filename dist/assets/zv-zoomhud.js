// Zoom indicator: shows the page zoom level for a moment after it changes.
(() => {
  // zoomhud/zoomhud.js
  var ZOOM_LEVELS = [25, 33, 50, 63, 67, 75, 80, 85, 90, 100, 110, 115, 125, 150, 175, 200, 250, 300, 400, 500];
  var ZOOM_SHOW_MS = 1800;
  function snapZoom(r) {
    let best = 100;
    for (const level of ZOOM_LEVELS) {
      if (Math.abs(level - r) < Math.abs(best - r)) best = level;
    }
    return best;
  }
  function zoomWord(level) {
    return level === 100 ? "Standard" : level < 100 ? "kleiner" : "größer";
  }
  var ZOOM_CSS = '.zv-zoomhud{position:fixed;top:calc(env(safe-area-inset-top,0px) + 14px);right:16px;z-index:100000;display:flex;align-items:center;gap:8px;padding:7px 12px 7px 10px;border-radius:999px;background:rgba(24,24,24,.78);-webkit-backdrop-filter:blur(16px) saturate(180%);backdrop-filter:blur(16px) saturate(180%);border:1px solid rgba(255,255,255,.12);color:#fff;font:11px/1.2 "Benzin","Helvetica Neue",Helvetica,Arial,sans-serif;letter-spacing:.08em;pointer-events:none;opacity:0;transform:translateY(-6px);transition:opacity .3s cubic-bezier(.22,.61,.36,1),transform .3s cubic-bezier(.22,.61,.36,1)}.zv-zoomhud.on{opacity:1;transform:none}.zv-zoomhud i{width:6px;height:6px;border-radius:50%;background:#8567ab}.zv-zoomhud small{font:10px system-ui,-apple-system,sans-serif;letter-spacing:.02em;color:rgba(255,255,255,.55)}@media print{.zv-zoomhud{display:none}}';
  function zoomHud() {
    if (!window.matchMedia("(pointer:fine)").matches || window.innerWidth <= 900) return;
    if (document.querySelector(".zv-zoomhud")) return;
    const style = document.createElement("style");
    style.textContent = ZOOM_CSS;
    document.head.appendChild(style);
    const hud = document.createElement("div");
    hud.id = "zv-zoomhud";
    hud.className = "zv-zoomhud";
    hud.setAttribute("aria-live", "polite");
    const dot = document.createElement("i");
    const num = document.createElement("span");
    const word = document.createElement("small");
    hud.append(dot, num, word);
    document.body.appendChild(hud);
    const rootZoom = parseFloat(getComputedStyle(document.documentElement).zoom);
    if (rootZoom > 0 && rootZoom !== 1) hud.style.zoom = String(1 / rootZoom);
    const level = () => snapZoom(window.outerWidth / window.innerWidth * 100);
    let last = level();
    let timer = 0;
    window.addEventListener("resize", () => {
      const now = level();
      if (now === last) return;
      last = now;
      num.textContent = `${now} %`;
      word.textContent = zoomWord(now);
      hud.classList.add("on");
      clearTimeout(timer);
      timer = setTimeout(() => hud.classList.remove("on"), ZOOM_SHOW_MS);
    });
  }

  // zoomhud/main.js
  zoomHud();
})();
