// What a process tree costs, read from /proc: CPU-seconds (user + system) and resident memory,
// for the benchmarks' figures. CPU-seconds do not change with the machine's load the way wall
// time does, so they compare a multi-threaded program fairly with single-threaded peers.
import fs from 'node:fs';
import { execFile } from 'node:child_process';

// Clock ticks per second of the times in /proc/PID/stat (100 on Linux/x86 and arm64).
const HZ = 100;

// The fields of /proc/PID/stat after the command name (which may hold spaces and brackets).
function statFields(file) {
  const s = fs.readFileSync(file, 'utf8');
  return s.slice(s.lastIndexOf(')') + 2).split(' ');
}

// utime, stime, cutime and cstime (the last two: children that ended and were waited for) of
// one process, in seconds; null when it is gone.
function procCpu(pid) {
  try {
    const f = statFields(`/proc/${pid}/stat`);
    // After the name: state(0) ppid(1) … utime(11) stime(12) cutime(13) cstime(14).
    return { own: (Number(f[11]) + Number(f[12])) / HZ, kids: (Number(f[13]) + Number(f[14])) / HZ };
  } catch (e) {
    return null;
  }
}

function comm(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch (e) {
    return '';
  }
}

// Parent pid → child pids, for every process now.
function childMap() {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(statFields(`/proc/${d}/stat`)[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(d));
    } catch (e) {
      // Gone meanwhile.
    }
  }
  return kids;
}

// The pids of pid's tree (pid first), leaving out whole subtrees whose command `skip` names.
export function treePids(pid, skip = () => false) {
  const kids = childMap();
  const out = [];
  const walk = (p) => {
    if (skip(comm(p))) return;
    out.push(p);
    for (const k of kids.get(p) || []) walk(k);
  };
  walk(pid);
  return out;
}

// CPU-seconds of pid's whole tree so far: every live process's own time plus that of its
// children that have ended (the kernel adds a child's time to its parent's once it is waited
// for). Two readings around a step give the step's cost, threads and helper processes included.
export function treeCpu(pid, skip) {
  let s = 0;
  for (const p of treePids(pid, skip)) {
    const c = procCpu(p);
    if (c) s += c.own + c.kids;
  }
  return s;
}

// CPU-seconds of the trees of this process's live children (e.g. a web view and its helper
// processes), leaving out those whose command `skip` names (e.g. the X server).
export function childrenCpu(skip = (name) => name === 'Xvfb') {
  let s = 0;
  for (const p of treePids(process.pid, (name) => skip(name))) {
    if (p === process.pid) continue;
    const c = procCpu(p);
    if (c) s += c.own + c.kids;
  }
  return s;
}

// CPU-seconds of this process's children that have ended and been waited for: the cost of
// peers run with execFile, read before and after them (nothing else of ours may end between).
export function endedChildrenCpu() {
  return procCpu(process.pid).kids;
}

// Runs a command to its end (its cost: run it inside `measured`).
export function runCommand(cmd, args) {
  return new Promise((resolve, reject) => {
    execFile(cmd, args, { maxBuffer: 1 << 24 }, (err, stdout, stderr) => (err ? reject(new Error(`${cmd}: ${stderr || err.message}`)) : resolve()));
  });
}

// Wall and CPU-seconds of fn(), which only runs child commands to their end.
export async function measured(fn) {
  const c0 = endedChildrenCpu();
  const t0 = performance.now();
  await fn();
  return { s: (performance.now() - t0) / 1000, cpu: endedChildrenCpu() - c0 };
}

// CPU-seconds of each thread of one process, summed by thread name ("llvmpipe-3" → "llvmpipe"),
// to see where a process's time goes: read before and after a step and subtract (threadDelta).
export function threadCpu(pid) {
  const out = {};
  let dir = [];
  try {
    dir = fs.readdirSync(`/proc/${pid}/task`);
  } catch (e) {
    return out;
  }
  for (const t of dir) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim().replace(/[-:]?\d+$/, '');
      const f = statFields(`/proc/${pid}/task/${t}/stat`);
      // Per thread: the thread's own time, keyed by tid so that threads that end are kept by the
      // caller's earlier reading only.
      out[`${name}\t${t}`] = (Number(f[11]) + Number(f[12])) / HZ;
    } catch (e) {
      // Ended meanwhile.
    }
  }
  return out;
}

// The CPU-seconds each thread name used between two threadCpu readings (threads that ended
// in between are lost: their time went to the process but not to a name).
export function threadDelta(before, after) {
  const by = {};
  for (const [k, v] of Object.entries(after)) {
    const name = k.split('\t')[0];
    by[name] = (by[name] || 0) + v - (before[k] || 0);
  }
  return by;
}

// The first process in pid's tree whose command starts with `prefix` (e.g. the web process).
export function findInTree(pid, prefix) {
  return treePids(pid).find((p) => comm(p).startsWith(prefix)) || null;
}

function rssMB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
    return m ? Number(m[1]) / 1024 : 0;
  } catch (e) {
    return 0;
  }
}

// Resident memory of pid's whole tree and of its WebKit web processes, in MB.
export function memory(pid) {
  let tree = 0;
  let web = 0;
  for (const p of treePids(pid)) {
    const mb = rssMB(p);
    tree += mb;
    if (comm(p).startsWith('WebKitWebProces')) web += mb;
  }
  return { tree, web };
}

// min / median / max of a list of numbers
export function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const mid = s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  return { min: s[0], med: mid, max: s[s.length - 1] };
}
export function mmm(xs, f = (v) => v.toFixed(1)) {
  if (!xs || !xs.length) return 'n/a';
  const s = stats(xs);
  return `${f(s.min)} / ${f(s.med)} / ${f(s.max)}`;
}
// Ratios taken pairwise within each repetition (neighbours on a shared machine weigh less
// there), as min / median / max.
export function ratios(a, b) {
  if (!a || !b || !a.length || a.length !== b.length) return 'n/a';
  return mmm(a.map((v, i) => v / b[i]), (v) => v.toFixed(2));
}
