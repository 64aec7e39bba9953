// The local service's servers leave nothing in the temporary folder: a state
// folder given with --dir is the giver's, and one a server makes for itself
// goes when the server ends. Each run of the suite starts them dozens of
// times.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { removeTempDir, spawnDaemon, tempDir } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const tools = path.resolve(here, '..', '..', 'tools', 'devservice');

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
    if (given) assert.ok(fs.existsSync(path.join(ready.dir)), `${name}: the given folder is the giver's`);
    removeTempDir(temp);
    if (given) removeTempDir(given);
  }
});
