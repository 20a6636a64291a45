// The page's web process from the outside: finding and killing it (as when the software GL
// driver crashes), and what its web storage has written to disk, outside any page process.
import fs from 'node:fs';
import path from 'node:path';

import { sleep } from './x11.mjs';

// Every process below `pid` whose command is WebKit's web process (the sandbox may sit between).
export function webProcesses(pid) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch (e) { /* gone meanwhile */ }
  }
  const out = [];
  for (let todo = [pid]; todo.length; ) {
    const p = todo.pop();
    for (const c of children.get(p) || []) {
      todo.push(c);
      try {
        if (fs.readFileSync(`/proc/${c}/cmdline`, 'latin1').includes('WebKitWebProcess')) out.push(c);
      } catch (e) { /* gone meanwhile */ }
    }
  }
  return out;
}

export async function until(what, check, ms = 30000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (check()) return;
  throw new Error(`not within ${ms} ms: ${what}`);
}

// Whether web storage under `dataHome` holds `key` on disk, outside any page process (WebKit
// keeps it in SQLite files, text as UTF-8 or UTF-16).
export function stored(dataHome, key) {
  const forms = [Buffer.from(key, 'utf8'), Buffer.from(key, 'utf16le')];
  if (!fs.existsSync(dataHome)) return false;
  const files = fs.readdirSync(dataHome, { recursive: true }).filter((f) => /localstorage/i.test(f));
  return files.some((f) => {
    try {
      const bytes = fs.readFileSync(path.join(dataHome, f));
      return forms.some((k) => bytes.includes(k));
    } catch (e) {
      return false;  // a directory, or gone meanwhile
    }
  });
}

// Ends the program's page process as a crash does; the ids of the processes ended.
export function killWebProcesses(app) {
  const pids = webProcesses(app.proc.pid);
  if (pids.length === 0) throw new Error('the program has no web process');
  for (const p of pids) process.kill(p, 'SIGKILL');
  return pids;
}
