// The Lab as users see it in the program's maximized window on screens of three sizes: the
// frame is desktop-styled from the first paint and fills the window, nothing scrolls
// sideways or lies under a scroll bar, and the switch titles are readable in full.
// Screenshots go to <build>/e2e-screens/ for people to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { BUILD, withApp, waitForPicture, colourfulness, savePng } from './x11.mjs';
import { upstream } from './upstream.mjs';

const SCREENS = path.join(BUILD, 'e2e-screens');

// Screens; readable says whether every switch text must show in full at that size. The first
// gives the window its least size, 960 × 600, under openbox's 19 px title bar.
const SCREENS_TO_TRY = [
  { width: 960, height: 619, readable: false },
  { width: 1440, height: 900, readable: true },
  { width: 1920, height: 1080, readable: true },
];

const near = (a, b, tol = 1) => a.length === b.length && a.every((v, i) => Math.abs(v - b[i]) <= tol);

function checkFrame(look, what) {
  assert.equal(look.radius, '0px', `${what}: square frame corners`);
  assert.equal(look.lights, 'none', `${what}: no title-bar dots`);
  assert.ok(near(look.rect, [0, 0, look.view[0], look.view[1]]), `${what}: frame ${look.rect} fills the window ${look.view}`);
}

function checkView(v, what, readable) {
  for (const s of v.scrollers) {
    if (s.past !== undefined) {
      assert.ok(s.past <= 0, `${what}: ${s.widest} reaches ${s.past} px past the right edge of ${s.name}`);
      assert.equal(s.sideways, false, `${what}: ${s.name} scrolls sideways`);
      if (s.overflowsDown) assert.ok(s.barRoom >= 6, `${what}: the scroll bar of ${s.name} lies over its content`);
    } else if (s.overflowsSideways) {
      assert.ok(s.barRoom >= 6, `${what}: the scroll bar of ${s.name} lies over its content`);
    }
  }
  if (readable) assert.deepEqual(v.cut, [], `${what}: cut switch texts`);
  // Every slider keeps a track to move (its knob is 14 px) and a readable value, at every size.
  assert.ok(v.sliders.length > 0, `${what}: sliders measured`);
  for (const s of v.sliders) {
    assert.ok(s.track >= 64, `${what}: the track of ${s.key} is ${s.track} px wide`);
    assert.ok(s.labelOverTrack <= 0, `${what}: the label of ${s.key} runs ${s.labelOverTrack} px into its track`);
    assert.ok(s.trackOverValue <= 0, `${what}: the track of ${s.key} runs ${s.trackOverValue} px into its value`);
    assert.equal(s.valueCut, false, `${what}: the value of ${s.key} is cut`);
  }
  // The view's buttons are in sight as it opens, without scrolling.
  assert.ok(v.actions.length === 2, `${what}: two buttons in the last row`);
  for (const b of v.actions) assert.ok(b.inSight, `${what}: "${b.text}" at ${b.box} is out of sight`);
}

for (const screen of SCREENS_TO_TRY) {
  test(`the Lab in a maximized window on a ${screen.width} × ${screen.height} screen`, { timeout: 180000 }, async () => {
    const up = await upstream({ scenario: 'zandor-lab/e2e.html' });
    await withApp({ server: up.server, screen, windowManager: true }, async ({ display, window }) => {
      const lab = await up.wait('lab', 90000);
      assert.deepEqual(lab.errors, []);
      const L = lab.layout;
      const [w, h] = L.frame.view;
      assert.ok(w >= 960 && h >= 600 && w <= screen.width && h <= screen.height, `window ${w} × ${h}`);

      assert.ok(L.early.loading, 'the probe ran while the page was parsed');
      checkFrame(L.early.parsing, 'before DOMContentLoaded');
      checkFrame(L.early.firstFrame, 'first frame');
      checkFrame(L.frame, 'loaded');

      // The large view covers exactly the area between title bar and footer; a toast lies
      // inside the frame, above the footer.
      assert.deepEqual(L.big, [0, L.bars.title[3], w, L.bars.foot[1]]);
      assert.ok(L.toast && L.toast[0] >= 0 && L.toast[2] <= w && L.toast[3] <= L.bars.foot[1], `toast ${L.toast}`);

      checkView(L.auto, 'automatic', screen.readable);
      // The left column fits without scrolling at these sizes, the apply button's sparkles included.
      if (screen.readable) assert.ok(L.auto.scrollers.find((s) => s.name.includes('colL')).spareHeight >= 0, 'the left column scrolls');
      checkView(L.manual, 'manual', screen.readable);
      checkView(L.export, 'export', false);
      assert.equal(L.arrows.length, 2);
      for (const a of L.arrows) assert.ok(a.inside >= 0, `chip arrow ${a.arrow} is ${-a.inside} px under the scroll bar`);

      const id = await window();
      // An X grab can show an older frame for a while (long on a busy machine): wait for the
      // pictures, and keep the last grab either way; whether pictures show is the Lab test's.
      const seen = await waitForPicture(display, id, (img) => colourfulness(img) > 150, 30000);
      await savePng(seen.img, path.join(SCREENS, `lab-window-${w}x${h}.png`));
    });
  });
}
