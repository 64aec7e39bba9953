// What the tests and the local service make in the temporary folder goes
// again: a run of the suite starts them dozens of times, and a shared
// machine's disk fills with what each run leaves.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { removeTempDir, spawnDaemon, tempDir } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const tools = path.resolve(here, '..', '..', 'tools', 'devservice');

// A state folder given with --dir is the giver's, and one a server makes for
// itself goes when the server ends.
test('the local service servers leave nothing in the temporary folder', async () => {
  const cases = [
    { script: 'web-server.js', given: false },
    { script: 'web-server.js', given: true },
    { script: 'update-feed.js', given: false },
    { script: 'update-feed.js', given: true },
  ];
  for (const c of cases) {
    const name = `${c.script} ${c.given ? 'given a folder' : 'with a folder of its own'}`;
    // The server's temporary folder, and the folder given to it, apart.
    const temp = tempDir('orvik-e2e-devservice-tmp-');
    const given = c.given ? tempDir('orvik-e2e-devservice-state-') : null;
    const args = [path.join(tools, c.script), ...(given ? ['--dir', given] : [])];
    const child = spawnDaemon(process.execPath, args,
      { env: { ...process.env, TMPDIR: temp }, stdio: ['ignore', 'pipe', 'inherit'] });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    const ready = await new Promise((resolve, reject) => {
      readline.createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line)));
      child.once('exit', (code) => reject(new Error(`${name}: exited with ${code}`)));
    });
    assert.ok(fs.existsSync(path.join(ready.dir, 'ca.pem')) || fs.existsSync(path.join(ready.dir, 'root.pem')),
      `${name}: its state is in ${ready.dir}`);
    child.kill('SIGTERM');
    await exited;
    assert.deepEqual(fs.readdirSync(temp), [], `${name}: left in the temporary folder`);
    if (given) assert.ok(fs.existsSync(given), `${name}: the given folder is the giver's`);
    removeTempDir(temp);
    if (given) removeTempDir(given);
  }
});

// A test process that fails before its own clean-up, or is interrupted,
// still removes the homes and folders the harness made for it.
test('a test process that fails or is interrupted leaves nothing in the temporary folder', async () => {
  for (const how of ['throws', 'SIGTERM', 'SIGINT']) {
    const temp = tempDir('orvik-e2e-stand-in-');
    const script = `
      import { makeHome, startService, tempDir } from ${JSON.stringify(path.join(here, 'harness.mjs'))};
      makeHome();
      tempDir('orvik-e2e-left-');
      await startService();
      if (${JSON.stringify(how)} === 'throws') throw new Error('a failed assertion');
      console.log('ready');
      setInterval(() => {}, 1000);
    `;
    const child = spawn(process.execPath, ['--input-type=module', '-e', script],
      { env: { ...process.env, TMPDIR: temp }, stdio: ['ignore', 'pipe', 'ignore'] });
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve(code ?? signal)));
    if (how !== 'throws') {
      await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve));
      child.kill(how);
    }
    assert.notEqual(await exited, 0, how);
    assert.deepEqual(fs.readdirSync(temp), [], `${how}: left in the temporary folder`);
    removeTempDir(temp);
  }
});
