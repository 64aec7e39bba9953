// tools/devservice/second-copy starts the copy whatever the sound server
// does: without one it says so and starts the program all the same.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { skipUnlessCi, tempDir } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const script = path.resolve(here, '..', '..', 'tools', 'devservice', 'second-copy');

function have(name) {
  return spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;
}

test('without a sound server the second copy says so and starts anyway', (t) => {
  if (!have('dbus-run-session') || !have('gnome-keyring-daemon')) {
    t.skip(skipUnlessCi('needs dbus-run-session and gnome-keyring-daemon'));
    return;
  }
  const cases = [
    { name: 'no runtime folder', runtime: null },
    { name: 'a runtime folder without a server in it', runtime: 'empty' },
  ];
  for (const c of cases) {
    const dir = tempDir('orvik-second-copy-');
    try {
      const marker = path.join(dir, 'started');
      // The stand-in program notes that it ran and with which sound server.
      const program = path.join(dir, 'program');
      fs.writeFileSync(program, `#!/bin/sh\necho "PULSE_SERVER=\${PULSE_SERVER:-}" > "${marker}"\n`, { mode: 0o755 });
      const config = path.join(dir, 'config.json');
      fs.writeFileSync(config, '{}');
      // Without a runtime folder, the sound server's client makes one in the
      // temporary folder and leaves it: this test's temporary folder.
      const env = { ...process.env, HOME: dir, TMPDIR: path.join(dir, 'tmp') };
      fs.mkdirSync(env.TMPDIR);
      for (const name of ['PULSE_SERVER', 'PULSE_COOKIE', 'XDG_RUNTIME_DIR', 'XDG_CONFIG_HOME', 'AT_SPI_BUS_ADDRESS']) {
        delete env[name];
      }
      if (c.runtime) {
        env.XDG_RUNTIME_DIR = path.join(dir, c.runtime);
        fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
      }
      const run = spawnSync(script, [program, config], { env, encoding: 'utf8', timeout: 60000 });
      assert.equal(run.status, 0, `${c.name}: ${run.stderr}`);
      assert.ok(fs.existsSync(marker), `${c.name}: the copy never started\n${run.stderr}`);
      assert.equal(fs.readFileSync(marker, 'utf8'), 'PULSE_SERVER=\n', c.name);
      assert.match(run.stderr, /no sound server found; starting the copy without one/, c.name);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});
