// The page build: deterministic output, --check, loud failures, the module graph it allows
// and the scopes it wires.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const BUILD = path.join(ROOT, 'lab', 'build.mjs');
const lib = import(BUILD);

function tmpDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zandorlab-build-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Runs the build from a folder other than the repository, as the native build may.
function runBuild(args) {
  return spawnSync(process.execPath, [BUILD, ...args], { cwd: os.tmpdir(), encoding: 'utf8' });
}

test('the same sources give the same bytes, and --check tells a stale or missing output', (t) => {
  const dist = tmpDir(t);
  assert.equal(runBuild(['--check', '--dist', dist]).status, 1, 'missing outputs pass the check');
  const first = runBuild(['--dist', dist]);
  assert.equal(first.status, 0, first.stderr);
  const page = path.join(dist, 'zandor-lab', 'index.html');
  const hud = path.join(dist, 'assets', 'zv-zoomhud.js');
  const bytes = [fs.readFileSync(page), fs.readFileSync(hud)];
  assert.equal(runBuild(['--dist', dist]).status, 0);
  assert.ok(fs.readFileSync(page).equals(bytes[0]));
  assert.ok(fs.readFileSync(hud).equals(bytes[1]));
  assert.equal(runBuild(['--check', '--dist', dist]).status, 0);

  fs.appendFileSync(page, ' ');
  const stale = runBuild(['--check', '--dist', dist]);
  assert.equal(stale.status, 1);
  assert.match(stale.stderr, /zandor-lab\/index\.html is out of date/);
  assert.ok(fs.readFileSync(page).subarray(0, -1).equals(bytes[0]), '--check wrote something');
  fs.writeFileSync(page, bytes[0]);
  fs.writeFileSync(hud, 'changed');
  assert.equal(runBuild(['--check', '--dist', dist]).status, 1);
});

test('a faulty module graph stops the build with a message naming the fault, and writes nothing', async (t) => {
  const { build } = await lib;
  const dir = tmpDir(t);
  // A copy of the sources with one line added at the top of one module.
  const variant = (name, file, line) => {
    const src = path.join(dir, name);
    fs.cpSync(path.join(ROOT, 'lab', 'src'), src, { recursive: true });
    const f = path.join(src, file);
    fs.writeFileSync(f, `${line}\n${fs.readFileSync(f, 'utf8')}`);
    return src;
  };
  const cases = [
    ['an import cycle', 'ui/state.js', "import { ZL } from './protocol.js';", /import cycle: ui\/state\.js -> ui\/protocol\.js -> ui\/state\.js/],
    ['the engine importing the interface', 'engine/state.js', "import { toast } from '../ui/toast.js';",
      /lab\/src\/engine\/state\.js imports lab\/src\/ui\/toast\.js: engine may not use ui/],
    ['the interface importing the engine', 'ui/toast.js', "import { ST } from '../engine/state.js';", /ui may not use engine/],
    ['colour importing the catalogue', 'colour/helpers.js', "import { FILMS } from '../catalogue/films.js';", /colour may not use catalogue/],
    ['a missing module', 'ui/startup.js', "import './no-such-module.js';", /bundling ui\/main\.js: .*no-such-module\.js/],
    ['a name the module does not export', 'ui/startup.js', "import { nothing } from './state.js';", /lab\/src\/ui\/startup\.js:1: No matching export .*"nothing"/],
  ];
  for (const [name, file, line, message] of cases) {
    assert.throws(() => build({ srcDir: variant(name.replace(/\W+/g, '-'), file, line) }), message, name);
  }
  const cli = runBuild(['--src', path.join(dir, 'an-import-cycle'), '--dist', dir]);
  assert.equal(cli.status, 1);
  assert.match(cli.stderr, /lab build failed: the module graph:\n  import cycle/);
  assert.equal(fs.existsSync(path.join(dir, 'zandor-lab')), false);
});

test('graph faults: cycles of any length, and imports across the layers', async () => {
  const { graphFaults } = await lib;
  const cases = [
    ['a clean graph', { 'ui/a.js': ['ui/b.js', 'colour/c.js'], 'ui/b.js': ['colour/c.js'], 'colour/c.js': [] }, []],
    ['a module importing itself', { 'ui/a.js': ['ui/a.js'] }, ['import cycle: ui/a.js -> ui/a.js']],
    ['a cycle of three reached from outside it', { 'ui/m.js': ['ui/a.js'], 'ui/a.js': ['ui/b.js'], 'ui/b.js': ['ui/c.js'], 'ui/c.js': ['ui/a.js'] },
      ['import cycle: ui/a.js -> ui/b.js -> ui/c.js -> ui/a.js']],
    ['the engine scope downwards: commands, export, media, engine', { 'commands/a.js': ['export/b.js', 'engine/d.js'], 'export/b.js': ['media/c.js', 'engine/d.js'], 'media/c.js': ['engine/d.js'], 'engine/d.js': ['catalogue/e.js'], 'catalogue/e.js': [] }, []],
    ['the engine calling a batch loader and the export driver back', { 'engine/a.js': ['media/b.js', 'export/c.js'], 'media/b.js': [], 'export/c.js': [] },
      ['lab/src/engine/a.js imports lab/src/media/b.js: engine may not use media', 'lab/src/engine/a.js imports lab/src/export/c.js: engine may not use export']],
    ['media input or export reaching up to the command table', { 'media/a.js': ['export/b.js'], 'export/b.js': ['commands/c.js'], 'commands/c.js': [] },
      ['lab/src/media/a.js imports lab/src/export/b.js: media may not use export', 'lab/src/export/b.js imports lab/src/commands/c.js: export may not use commands']],
    ['the catalogue reaching up', { 'catalogue/a.js': ['ui/b.js'], 'ui/b.js': [] }, ['lab/src/catalogue/a.js imports lab/src/ui/b.js: catalogue may not use ui']],
    ['an unknown folder', { 'misc/a.js': [] }, ['lab/src/misc/a.js lies outside the known subsystems']],
  ];
  for (const [name, graph, faults] of cases) assert.deepEqual(graphFaults(graph), faults, name);
});

test('the page carries its parts in order, the charset early, and the engine in a closed scope', async () => {
  const { build, bundle, OUTPUTS } = await lib;
  const html = build()[OUTPUTS.page];
  assert.ok(Buffer.from(html).indexOf('<meta charset="utf8">') < 1024 - 21);
  const order = ['<meta name="robots" content="noindex, nofollow">', '<style id="zv-common">', '<meta charset="utf8">',
    '<link rel="manifest" href="manifest.webmanifest">', '<style id="lh-fit">', '<style id="lh-labcolor">', '<style id="lh-wide">',
    '<div class="zv-back">', '<title>Zandor Lab</title>', '<div class="win">', '<div class="big" id="big" hidden>',
    'JSZip v3.10.1', 'window.WEB = WEB', '// ui/settings.js', '// ui/window-names.js', "document.querySelector('.zv-back a')",
    '<script defer src="../assets/zv-zoomhud.js"></script>'];
  const at = order.map((s) => html.indexOf(s));
  assert.ok(at.every((i) => i >= 0), `missing: ${order.filter((s, i) => at[i] < 0)}`);
  assert.deepEqual([...at].sort((a, b) => a - b), at);
  assert.ok(!/@@\w/.test(html));

  const scripts = [...html.matchAll(/<script>\n([\s\S]*?)\n<\/script>/g)].map((m) => m[1]);
  assert.equal(scripts.length, 3);
  // Two scopes, each a function of its own: the engine's, then the interface's.
  const scopes = scripts[1].split(/\n(?=\(\(\) => \{\n)/);
  assert.equal(scopes.length, 2);
  assert.ok(scopes[0].includes('// commands/main.js') && !scopes[0].includes('// ui/'));
  assert.ok(scopes[1].includes('// ui/window-names.js') && !/\/\/ (engine|media|export|commands)\//.test(scopes[1]));
  assert.ok(scopes.every((c) => c.startsWith('(() => {\n') && c.endsWith('})();')));

  // The engine scope gives the page WEB and no other name (here in a page without WebGL).
  const engine = bundle('commands/main.js').code;
  const window = {};
  const document = { createElement: () => ({ getContext: () => null }), addEventListener() {} };
  const ctx = vm.createContext({ window, document });
  vm.runInContext(engine, ctx);
  assert.deepEqual(Object.keys(window), ['WEB']);
  assert.equal(typeof window.WEB.handle, 'function');
  assert.equal(typeof window.WEB.fixEx, 'function');
  assert.deepEqual(Object.keys(ctx).sort(), ['document', 'window']);
});

test('both word marks are the one 400 x 81 indexed PNG with transparency; anything else stops the build', async (t) => {
  const { build, wordMarkUrl, OUTPUTS } = await lib;
  const html = build()[OUTPUTS.page];
  const srcs = [...html.matchAll(/<img class="wm" src="([^"]+)" alt="ORVELLE">/g)].map((m) => m[1]);
  assert.equal(srcs.length, 2);
  assert.equal(srcs[0], srcs[1]);
  assert.ok(srcs[0].startsWith('data:image/png;base64,'));
  const png = Buffer.from(srcs[0].slice('data:image/png;base64,'.length), 'base64');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [400, 81, 8, 3]);
  assert.ok(png.includes(Buffer.from('tRNS')));

  const dir = tmpDir(t);
  const good = path.join(ROOT, 'lab', 'page', 'wordmark.png');
  const variant = (name, edit) => {
    const b = Buffer.from(fs.readFileSync(good));
    edit(b);
    fs.writeFileSync(path.join(dir, name), b);
    return path.join(dir, name);
  };
  const cases = [
    ['missing', path.join(dir, 'none.png'), /word mark: cannot read/],
    ['not a PNG', variant('svg.png', (b) => b.write('<svg')), /must be a 400 x 81 indexed-colour PNG/],
    ['other size', variant('size.png', (b) => b.writeUInt32BE(81, 16)), /must be a 400 x 81/],
    ['true colour', variant('rgba.png', (b) => { b[25] = 6; }), /indexed-colour/],
  ];
  for (const [name, file, message] of cases) assert.throws(() => wordMarkUrl(file), message, name);
});

test('inline scripts cannot end their element early, and mean the same', async () => {
  const { scriptSafe } = await lib;
  const code = 'x = "</script><!--" + `</SCRIPT>`; y = /<\\/script>/.test("</script>")';
  const safe = scriptSafe(code);
  assert.ok(!/<\/script|<!--/i.test(safe));
  const a = {};
  const b = {};
  vm.runInNewContext(code, a);
  vm.runInNewContext(safe, b);
  assert.deepEqual([b.x, b.y], [a.x, a.y]);
});

test('the zoom indicator script keeps its names to itself', async () => {
  const { build, OUTPUTS } = await lib;
  const src = build()[OUTPUTS.zoomhud];
  const ctx = vm.createContext({ window: { matchMedia: () => ({ matches: false }), innerWidth: 1440 } });
  vm.runInContext(src, ctx);
  assert.deepEqual(Object.keys(ctx), ['window']);
});

test('the manifest', () => {
  const m = JSON.parse(fs.readFileSync(path.join(ROOT, 'dist', 'zandor-lab', 'manifest.webmanifest'), 'utf8'));
  assert.deepEqual(m, {
    name: 'Zandor Lab', short_name: 'Lab', id: '/zandor-lab/', start_url: './', scope: './', display: 'standalone',
    background_color: '#0d0d10', theme_color: '#1C1C1E', lang: 'de', description: 'Zandor Lab – Orvelle',
    icons: [
      { src: '../assets/appicons/zandor-lab-512.png', sizes: '512x512', type: 'image/png', purpose: 'any' },
      { src: '../assets/appicons/zandor-lab-180.png', sizes: '180x180', type: 'image/png' },
    ],
  });
});
