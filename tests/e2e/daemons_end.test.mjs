// The daemons a test starts end with it: a test process killed outright (a
// crash, the time-out's SIGKILL) runs no clean-up, and its relay, servers,
// displays and sound servers must not live on.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { removeTempDir, skipUnlessCi, tempDir, waitFor } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// Running, not merely an unreaped zombie.
function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

test('a killed test process takes its relay and call server with it', async (t) => {
  if (spawnSync('sh', ['-c', 'command -v turnserver']).status !== 0) {
    t.skip(skipUnlessCi('coturn is not installed'));
    return;
  }
  // A stand-in test process: starts the call service as the call tests do,
  // prints the daemons' pids, and waits to be killed.
  const script = `
    import { startCallService } from ${JSON.stringify(path.join(here, 'call_harness.mjs'))};
    const service = await startCallService();
    console.log(JSON.stringify(service.daemonPids()));
    setInterval(() => {}, 1000);
  `;
  // Killed outright, the stand-in removes none of the folders it made: they
  // are made in a temporary folder of this test's.
  const temp = tempDir('orvik-e2e-stand-in-');
  t.after(() => removeTempDir(temp));
  const child = spawn(process.execPath, ['--input-type=module', '-e', script],
    { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, TMPDIR: temp } });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the stand-in ended with ${code}`)));
  });
  const pids = JSON.parse(line);
  assert.ok(pids.length >= 3, line);
  for (const pid of pids) assert.ok(alive(pid), `${pid} runs while its test does`);
  child.kill('SIGKILL');
  try {
    await waitFor(() => pids.every((pid) => !alive(pid)), { what: 'the daemons to end', timeoutMs: 10000 });
  } finally {
    for (const pid of pids.filter(alive)) {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
  }
});
