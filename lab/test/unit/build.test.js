'use strict';
// The page build: deterministic output, --check, loud failures, and the scopes it wires.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const vm = require('node:vm');
const { spawnSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..', '..', '..');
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

test('a bad module list stops the build with a message naming the fault', async (t) => {
  const { build } = await lib;
  const dir = tmpDir(t);
  const real = JSON.parse(fs.readFileSync(path.join(ROOT, 'lab', 'modules.json'), 'utf8'));
  const cases = [
    ['a missing module', { ...real, interface: [...real.interface, 'ui/no-such-module.js'] }, /missing module: lab\/src\/ui\/no-such-module\.js/],
    ['a module listed twice', { ...real, interface: [...real.interface, real.engine[0]] }, /listed twice/],
    ['a path leaving the sources', { ...real, engine: ['../build.mjs'] }, /not a path like/],
    ['no engine', { interface: real.interface }, /"engine" must be a non-empty list/],
    ['a stub that is not listed', { ...real, stubs: ['engine/other.js'] }, /"stubs"/],
  ];
  for (const [name, list, message] of cases) {
    const file = path.join(dir, 'modules.json');
    fs.writeFileSync(file, JSON.stringify(list));
    assert.throws(() => build({ modulesFile: file }), message, name);
  }
  fs.writeFileSync(path.join(dir, 'bad.json'), '{"engine": [');
  assert.throws(() => build({ modulesFile: path.join(dir, 'bad.json') }), /not valid JSON/);
  const cli = runBuild(['--modules', path.join(dir, 'bad.json'), '--dist', dir]);
  assert.equal(cli.status, 1);
  assert.match(cli.stderr, /lab build failed: module list/);
  assert.equal(fs.existsSync(path.join(dir, 'zandor-lab')), false);
});

test('the page carries its parts in order, the charset early, and the engine in a closed scope', async () => {
  const { build, engineScript, OUTPUTS } = await lib;
  const html = build()[OUTPUTS.page];
  assert.ok(Buffer.from(html).indexOf('<meta charset="utf8">') < 1024 - 21);
  const order = ['<meta name="robots" content="noindex, nofollow">', '<style id="zv-common">', '<meta charset="utf8">',
    '<link rel="manifest" href="manifest.webmanifest">', '<style id="lh-fit">', '<style id="lh-labcolor">', '<style id="lh-wide">',
    '<div class="zv-back">', '<title>Zandor Lab</title>', '<div class="win">', '<div class="big" id="big" hidden>',
    'JSZip v3.10.1', 'window.WEB = WEB', '// ---- ui/settings.js', "document.querySelector('.zv-back a')",
    '<script defer src="../assets/zv-zoomhud.js"></script>'];
  const at = order.map((s) => html.indexOf(s));
  assert.ok(at.every((i) => i >= 0), `missing: ${order.filter((s, i) => at[i] < 0)}`);
  assert.deepEqual([...at].sort((a, b) => a - b), at);
  assert.ok(!/@@\w/.test(html));

  const scripts = [...html.matchAll(/<script>\n([\s\S]*?)\n<\/script>/g)].map((m) => m[1]);
  assert.equal(scripts.length, 3);
  assert.ok(scripts[1].startsWith('(() => {\n'));

  // The engine scope gives the page WEB and no other name.
  const engine = engineScript(['export/options.js', 'engine/handlers.js']);
  const window = {};
  const ctx = vm.createContext({ window });
  vm.runInContext(engine, ctx);
  assert.deepEqual(Object.keys(window), ['WEB']);
  assert.equal(typeof window.WEB.handle, 'function');
  assert.equal(typeof window.WEB.fixEx, 'function');
  assert.deepEqual(Object.keys(ctx).sort(), ['window']);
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
