// Pressure for benchmarks that must hold under a busy machine: busy loops, a process that keeps
// memory allocated and touched, and the resident memory of a process tree. Whatever is started
// here is ended on any exit of the benchmark, also on an error or Ctrl-C.
import fs from 'node:fs';
import os from 'node:os';
import { spawn } from 'node:child_process';

const started = new Set();

function endAll() {
  for (const p of started) {
    try {
      p.kill('SIGKILL');
    } catch (e) {
      // Gone already.
    }
  }
  started.clear();
}
process.on('exit', endAll);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(sig, () => {
    endAll();
    process.exit(130);
  });
}

// `n` processes that spin for ever.
export function busyLoops(n) {
  for (let i = 0; i < n; i++) started.add(spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
}

// The memory the kernel could still give (MemAvailable), in GB.
export function availableGB() {
  const m = fs.readFileSync('/proc/meminfo', 'utf8').match(/MemAvailable:\s+(\d+)/);
  return Number(m[1]) / 1024 / 1024;
}

// A process holding `gb` GB, every page written and written again every few seconds so that it
// stays resident; resolves once all of it is held.
export function holdMemory(gb) {
  const code = `
    const parts = [];
    for (let i = 0; i < ${Math.round(gb * 4)}; i++) { const b = Buffer.allocUnsafe(256 << 20); b.fill(i & 255); parts.push(b); }
    process.stdout.write('held\\n');
    let k = 0;
    setInterval(() => { k++; for (const b of parts) for (let o = 0; o < b.length; o += 4096) b[o] = k & 255; }, 3000);`;
  const p = spawn(process.execPath, ['--max-old-space-size=256', '-e', code], { stdio: ['ignore', 'pipe', 'inherit'] });
  started.add(p);
  return new Promise((resolve, reject) => {
    p.stdout.on('data', (d) => { if (String(d).includes('held')) resolve(p); });
    p.on('exit', (code, sig) => reject(new Error(`the memory holder ended (${sig || code})`)));
  });
}

// Ends everything started here.
export function endLoad() {
  endAll();
}

// Resident memory of a process and all its descendants, in MB.
export function treeRss(pid) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(fs.readFileSync(`/proc/${d}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch (e) {
      // Gone meanwhile.
    }
  }
  let kb = 0;
  const walk = (p) => {
    try {
      const m = fs.readFileSync(`/proc/${p}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
      if (m) kb += Number(m[1]);
    } catch (e) {
      return;
    }
    for (const k of kids.get(p) || []) walk(k);
  };
  walk(pid);
  return kb / 1024;
}

export const CORES = os.cpus().length;
