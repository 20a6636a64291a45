// In-page part of the full-page benchmark, put after the Lab's own scripts: drops the photos
// onto the page, then moves the grain slider, and times each until every overview tile shows
// its own item's new preview and two frames have been drawn. Whether all are shown is checked
// right after each group of previews has been put in place (not by polling, whose reading of
// every tile's style would weigh on the page it measures).
/* global ITEMS, ZL, WEB, buildLUT */
(() => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const until = async (fn) => { while (!fn()) await sleep(4); };

  // Every item has a preview other than `old` and its tile shows exactly that preview.
  function allShown(n, old) {
    if (ITEMS.length !== n || !ITEMS.every((x) => x.after && !(old && old.get(x.id) === x.after))) return false;
    const tiles = document.querySelectorAll('.strip .tile[data-sel]');
    if (tiles.length !== n) return false;
    const byId = new Map(ITEMS.map((x) => [x.id, x]));
    for (const t of tiles) {
      const x = byId.get(t.getAttribute('data-sel'));
      if (!x || !x.after || (old && old.get(x.id) === x.after)) return false;
      const ph = t.querySelector('.ph');
      if (!ph || !ph.style.backgroundImage.includes(x.after)) return false;
    }
    return true;
  }

  // Every group of previews the page puts in place: when it arrived and how long onAfter took;
  // after each, the waiting test (if any) is tried.
  const groups = [];
  let waiter = null;
  const onAfter = ZL.onAfter;
  ZL.onAfter = (map) => {
    const t = performance.now();
    onAfter(map);
    groups.push([t, performance.now() - t]);
    if (waiter && waiter.test()) {
      const w = waiter;
      waiter = null;
      w.done();
    }
  };
  const shownAfterGroups = (test) => new Promise((done) => { waiter = { test, done }; });

  async function labBench() {
    await until(() => ITEMS.length === 5 && ITEMS.every((x) => x.after));
    const names = await (await fetch('/photos/list.json')).json();
    const files = [];
    for (const n of names) files.push(new File([await (await fetch('/photos/' + n)).blob()], n, { type: 'image/jpeg' }));
    await sleep(1500);
    const R = {};

    // The page's own drop listener, handed the files as a drop of plain files would carry
    // them (a scripted drag event brings no files in WebKitGTK).
    const drop = window.__benchDrop;
    // Three drops of the same photos: each replaces the batch.
    let t0;
    R.pick = [];
    for (let k = 0; k < 3; k++) {
      const prev = ITEMS;
      const shown = shownAfterGroups(() => ITEMS !== prev && allShown(files.length, null));
      t0 = performance.now();
      drop({ preventDefault() {}, dataTransfer: { items: [], files } });
      await shown;
      await frames();
      R.pick.push(performance.now() - t0);
      await sleep(2500);
    }
    R.n = ITEMS.length;

    // The colour table that every preview request builds on the page's thread.
    const lutMs = [];
    for (let k = 0; k < 5; k++) {
      const t = performance.now();
      buildLUT();
      lutMs.push(performance.now() - t);
    }
    R.lutMs = lutMs.sort((a, b) => a - b)[2];

    // When the page sends its render command (after its 140 ms pause and the colour table).
    let sent = 0;
    const handle = WEB.handle;
    WEB.handle = (cmd, data) => {
      if (cmd === 'render') sent = performance.now();
      return handle(cmd, data);
    };
    const regrade = [];
    const fromRender = [];
    const timelines = [];
    for (let k = 0; k < 5; k++) {
      groups.length = 0;
      const old = new Map(ITEMS.map((x) => [x.id, x.after]));
      const sl = document.querySelector('input[data-sl="grain"]');
      sl.value = String(k % 2 ? 30 : 45);
      t0 = performance.now();
      const shown = shownAfterGroups(() => allShown(files.length, old));
      sl.dispatchEvent(new Event('input', { bubbles: true }));
      await shown;
      await frames();
      regrade.push(performance.now() - t0);
      fromRender.push(performance.now() - sent);
      timelines.push(groups.map(([t, d]) => [Math.round(t - t0), Math.round(d * 10) / 10]));
      await sleep(2500);
    }
    WEB.handle = handle;
    R.fromRender = fromRender;
    R.timeline = timelines[regrade.indexOf([...regrade].sort((a, b) => a - b)[Math.floor(regrade.length / 2)])];
    R.regradeRuns = regrade;
    R.regrade = [...regrade].sort((a, b) => a - b)[Math.floor(regrade.length / 2)];
    return R;
  }

  window.addEventListener('load', () => {
    labBench().then(
      (r) => fetch('/results', { method: 'POST', body: JSON.stringify(r) }),
      (e) => fetch('/results', { method: 'POST', body: JSON.stringify({ error: String(e && e.stack || e) }) }),
    ).finally(() => { document.title = 'done'; });
  });
})();
