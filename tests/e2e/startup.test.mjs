// End-to-end: the program starts and shows the page whatever the session's
// Secret Service can do, keeps one device identity across starts, and ends on
// SIGTERM. Nobody answers a keyring prompt here: a start that waited for one
// would never show the page.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { descendants, makeHome, patience, program, programAvailable, programIn, skipUnlessCi, startProgram, startService, tempDir, waitFor } from './harness.mjs';

const skip = skipUnlessCi(programAvailable() ? false : 'the orvikdesk program is not built');
const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// Hang guards, not speed goals (bench/startup_bench measures speed): a start
// that waits on the keyring never reports at all, while a start on a machine
// loaded several times over its cores (a shared CI machine) may take a minute.
const pageGuardMs = 120000;
// The program's own deadline after SIGTERM is 5 s; this allows for a loaded
// machine.
const exitGuardMs = 15000 * patience();

function udidFile(home) {
  return path.join(home, '.config', 'com.orvik.desk', 'device-udid');
}

async function terminate(run) {
  const pid = await waitFor(() => run.programPid(), { what: 'the program process' });
  const exited = new Promise((resolve) => run.child.once('exit', resolve));
  const sent = Date.now();
  process.kill(pid, 'SIGTERM');
  const guard = new Promise((resolve) => setTimeout(() => resolve('still running'), exitGuardMs));
  const outcome = await Promise.race([exited.then(() => 'ended'), guard]);
  assert.equal(outcome, 'ended', `SIGTERM did not end the program:\n${run.lines.slice(-20).join('\n')}`);
  return Date.now() - sent;
}

// The page's globals report of the start-th start. A start that hangs is
// found by what the program said last.
async function pageReport(service, run, start) {
  try {
    const [report] = await waitFor(() => {
      const seen = service.reports('globals');
      return seen.length >= start && seen.slice(start - 1);
    }, { timeoutMs: pageGuardMs, what: `the page report of start ${start}` });
    return report;
  } catch (error) {
    throw new Error(`${error.message}; the program said:\n${run.lines.slice(-40).join('\n')}`);
  }
}

const described = { none: 'no Secret Service', nobus: 'no session bus', locked: 'a locked keyring',
  fresh: 'a keyring daemon with no keyring yet' };
for (const keyring of ['none', 'locked', 'fresh', 'nobus']) {
  test(`with ${described[keyring]} the page gets a device ` +
    'identifier that survives a restart, and SIGTERM ends the program', { skip }, async () => {
    const service = await startService();
    const home = makeHome();
    const runs = [];
    try {
      const identifiers = [];
      for (let start = 1; start <= 2; start += 1) {
        const run = startProgram({ home, config: service.config, keyring });
        runs.push(run);
        const report = await pageReport(service, run, start);
        assert.match(report.data.__orvikDeviceUdid, /^[0-9a-f]{64}$/, run.lines.join('\n'));
        identifiers.push(report.data.__orvikDeviceUdid);
        await terminate(run);
      }
      assert.equal(identifiers[1], identifiers[0]);
      // The keyring could not take the item: the private file keeps it.
      const stat = fs.statSync(udidFile(home));
      assert.equal(stat.mode & 0o777, 0o600);
      assert.equal(fs.readFileSync(udidFile(home), 'utf8'), identifiers[0]);
    } finally {
      for (const run of runs) await run.stop();
      await service.stop();
    }
  });
}

test('a cookie the page keeps for a year is still there after a restart, in the program\'s data folder',
  { skip }, async () => {
    const service = await startService();
    const home = makeHome();
    const runs = [];
    try {
      const cookies = [];
      for (let start = 1; start <= 2; start += 1) {
        const run = startProgram({ home, config: service.config });
        runs.push(run);
        const report = await pageReport(service, run, start);
        cookies.push(report.data.cookie);
        // The page sets its cookie right after its report.
        await waitFor(() => fs.existsSync(path.join(home, '.local', 'share', 'com.orvik.desk', 'cookies.sqlite')),
          { what: 'the cookie file' });
        await terminate(run);
      }
      assert.equal(cookies[0], '');
      assert.equal(cookies[1], 'fixtureSession=signed-in');
    } finally {
      for (const run of runs) await run.stop();
      await service.stop();
    }
  });

// Libraries only a call, an update or a document viewer uses are opened
// when first needed: at start the dynamic loader would open and relocate
// each of them (and those they pull in) before main, for a feature the run
// may never use.
const libraryKeptOut = [
  ['libsrtp2.so', 'the SRTP library a call encrypts its media with'],
  ['libnss3.so', 'NSS, the SRTP library\'s cryptography'],
  ['libarchive.so', 'the archive library word-processing documents are unpacked with'],
  ['libXtst.so', 'the X extension a remote-controlled call injects input through'],
  ['libXcomposite.so', 'the X extension a shared window is captured through'],
];
test('a started program has done its notification set-up and has not loaded the libraries only calls and viewers use',
  { skip }, async () => {
    const service = await startService();
    const run = startProgram({ home: makeHome(), config: service.config });
    try {
      await waitFor(() => service.reports('globals').length > 0, { timeoutMs: pageGuardMs, what: 'the page report' });
      // The start's deferred set-up is done too.
      await waitFor(() => run.lines.some((line) => line.includes('[Notifications] launch set-up done')),
        { what: 'the notification set-up' });
      const pid = await waitFor(() => run.programPid(), { what: 'the program process' });
      const mapped = new Set(fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n')
        .map((line) => path.basename(line.split(/\s+/)[5] || '')).filter(Boolean));
      const loaded = libraryKeptOut.filter(([name]) => [...mapped].some((file) => file.startsWith(name)))
        .map(([name, what]) => `${name} (${what})`);
      assert.deepEqual(loaded, []);
    } finally {
      await run.stop();
      await service.stop();
    }
  });

test('without a display the program says so and ends with an error', { skip }, async () => {
  const home = makeHome();
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'), XDG_RUNTIME_DIR: path.join(home, 'runtime') };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(program, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const timer = setTimeout(() => child.kill('SIGKILL'), exitGuardMs);
  const [code, signal] = await new Promise((resolve) => child.once('exit', (c, s) => resolve([c, s])));
  clearTimeout(timer);
  assert.equal(signal, null, output);
  assert.equal(code, 1, output);
  assert.match(output, /\[Launch\] ❌ no display server: neither WAYLAND_DISPLAY nor DISPLAY is set/);
});

test('a keyring that holds the identifier is used and nothing is written beside it', { skip }, async () => {
  const service = await startService();
  const home = makeHome();
  const runs = [];
  try {
    const identifiers = [];
    for (let start = 1; start <= 2; start += 1) {
      const run = startProgram({ home, config: service.config, keyring: 'unlocked' });
      runs.push(run);
      const [report] = await waitFor(() => {
        const seen = service.reports('globals');
        return seen.length >= start && seen.slice(start - 1);
      }, { timeoutMs: pageGuardMs, what: `the page report of start ${start}` });
      identifiers.push(report.data.__orvikDeviceUdid);
      await terminate(run);
    }
    assert.match(identifiers[0], /^[0-9a-f]{64}$/);
    assert.equal(identifiers[1], identifiers[0]);
    assert.equal(fs.existsSync(udidFile(home)), false);
  } finally {
    for (const run of runs) await run.stop();
    await service.stop();
  }
});

// What scripts/run starts once it has built: the local service and the
// program, here as a new user whose session bus starts a keyring daemon on
// demand and has no keyring unlocked.
test('the program started through the local service runner shows the fixture page on a fresh account', { skip },
  async () => {
    const home = makeHome();
    const state = tempDir('orvik-e2e-runner-');
    const env = {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_RUNTIME_DIR: path.join(home, 'runtime'),
      ORVIK_DEVSERVICE_STATE: state,
      GSK_RENDERER: 'cairo',
    };
    const runner = path.join(sourceDir, 'tools', 'devservice', 'with-local-service');
    const child = spawn('dbus-run-session', ['--', runner, program], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const lines = [];
    readline.createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
    readline.createInterface({ input: child.stderr }).on('line', (line) => lines.push(line));
    const exited = new Promise((resolve) => child.once('exit', resolve));
    const reports = path.join(state, 'web', 'reports.jsonl');
    try {
      const globals = await waitFor(() => {
        let text = '';
        try { text = fs.readFileSync(reports, 'utf8'); } catch { return null; }
        return text.split('\n').filter(Boolean).map((line) => JSON.parse(line)).find((entry) => entry.kind === 'globals');
      }, { timeoutMs: pageGuardMs, what: 'the fixture page report' });
      assert.match(globals.data.__orvikDeviceUdid, /^[0-9a-f]{64}$/, lines.join('\n'));
      assert.equal(globals.data.bridge, true);
    } finally {
      // The runner stops its servers when the program ends.
      const found = programIn(child.pid);
      for (const pid of found ? [found] : descendants(child.pid)) {
        try { process.kill(pid, 'SIGTERM'); } catch {}
      }
      const timer = setTimeout(() => {
        for (const pid of descendants(child.pid)) {
          try { process.kill(pid, 'SIGKILL'); } catch {}
        }
        child.kill('SIGKILL');
      }, exitGuardMs);
      await exited;
      clearTimeout(timer);
    }
  });
