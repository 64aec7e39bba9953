// End-to-end: an update, from the feed to the new version running. The build
// tree is installed into a temporary prefix as build 41; the release of build
// 42 is the same folder with its manifest saying so, signed with the build
// tree's TEST-ONLY key into an update archive that a local update host
// serves. The installed program finds it, the test presses "Update" as a
// user would (through the accessibility bus), the program downloads, checks
// and stages the archive and starts orvik-installer from its install folder,
// which replaces the folder and reports on the program's session bus.
//
// The installed copy's orvik-installer is the build tree's test-key one: the
// released installer trusts only the release key. Everything runs on a
// private session bus of the test's own, which outlives the old program so
// that the relaunched copy finds it too.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { makeHome, patience, programAvailable, skipUnlessCi, spawnDaemon, startDisplay, startProgram, startService, tempDir, waitFor } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '..', '..');
const buildDir = process.env.ORVIK_BUILD_DIR;
const testInstaller = buildDir && path.join(buildDir, 'src', 'installer', 'orvik-installer-test-key');
const testKey = buildDir && path.join(buildDir, 'src', 'installer', 'TEST-ONLY-update-key.pem');
const skip = skipUnlessCi(!programAvailable() ? 'the orvikdesk program is not built'
  : !buildDir ? 'ORVIK_BUILD_DIR is not set'
  : !fs.existsSync(testInstaller) ? 'the test-key installer is not built' : false);
const appId = 'com.orvik.desk';

function run(command, args) {
  const done = spawnSync(command, args, { encoding: 'utf8' });
  assert.equal(done.status, 0, `${command} ${args.join(' ')}\n${done.stdout}${done.stderr}${done.error ?? ''}`);
  return done.stdout;
}

function setManifest(folder, build, version) {
  const file = path.join(folder, 'manifest.json');
  const manifest = JSON.parse(fs.readFileSync(file, 'utf8'));
  fs.writeFileSync(file, JSON.stringify({ ...manifest, build, version }, null, 2) + '\n');
}

function readManifest(folder) {
  return JSON.parse(fs.readFileSync(path.join(folder, 'manifest.json'), 'utf8'));
}

// The build tree installed (stripped, to keep the archive small) as `build`,
// with the test-key installer; and the signed archive of the next build.
function installAndRelease({ build, next, tamper = false }) {
  const root = tempDir('orvik-e2e-update-');
  const prefix = path.join(root, 'prefix');
  run('cmake', ['--install', buildDir, '--prefix', prefix, '--strip']);
  const folder = path.join(prefix, 'lib', 'orvikdesk');
  fs.copyFileSync(testInstaller, path.join(folder, 'orvik-installer'));
  setManifest(folder, String(build.number), build.version);

  const release = path.join(root, 'release', 'orvikdesk');
  fs.cpSync(folder, release, { recursive: true, verbatimSymlinks: true });
  setManifest(release, String(next.number), next.version);
  const archive = path.join(root, 'release', 'update.tar');
  run(process.execPath, [path.join(sourceDir, 'tools', 'release', 'make-update-archive.mjs'),
    '--install-folder', release, '--key', testKey, '--out', archive]);
  if (tamper) {
    // A file the signed manifest does not list, added after signing.
    fs.writeFileSync(path.join(root, 'release', 'extra.txt'), 'not signed\n');
    run('tar', ['--append', '--file', archive, '--directory', path.join(root, 'release'),
      '--transform', 's,^,orvikdesk/resources/,', 'extra.txt']);
  }
  return { root, prefix, folder, launcher: path.join(prefix, 'bin', 'orvikdesk'), archive };
}

// A Node program that prints one JSON line when ready.
async function startNode(args) {
  const child = spawnDaemon(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const ready = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve(JSON.parse(line)));
    child.once('exit', (code) => reject(new Error(`${args[0]} exited with ${code}`)));
  });
  return { ready, stop: () => stopChild(child) };
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  await exited;
}

// A session bus of the test's own; what it starts (the accessibility bus
// among them) sees `display`.
async function startBus(display) {
  const child = spawnDaemon('dbus-daemon', ['--session', '--nofork', '--print-address=1'],
    { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { address, stop: () => stopChild(child) };
}

// The installer's signals as the bus carried them: [{member, text}].
function monitorInstaller(address) {
  const child = spawnDaemon('dbus-monitor', ['--address', address,
    "type='signal',interface='com.orvik.desk.Installer'"], { stdio: ['ignore', 'pipe', 'inherit'] });
  const signals = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const member = /^signal .*interface=com\.orvik\.desk\.Installer; member=(\w+)/.exec(line);
    if (member) signals.push({ member: member[1], text: '' });
    else if (signals.length) signals[signals.length - 1].text += line.trim() + ' ';
  });
  // dbus-monitor has subscribed once it printed its own NameAcquired signal.
  return { signals, stop: () => stopChild(child) };
}

// Presses the button showing `text` in whatever program on `address` has it.
async function pressButton(address, text) {
  const child = spawn('/usr/bin/python3', [path.join(here, 'press-button.py'), text, String(120 * patience())],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['ignore', 'inherit', 'inherit'] });
  const code = await new Promise((resolve) => child.once('exit', resolve));
  assert.equal(code, 0, `the "${text}" button could not be pressed`);
}

// Processes running a program from under `folder`, the relaunched copy too
// (it belongs to no process tree of ours).
function processesUnder(folder) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`).startsWith(folder)) found.push(Number(entry));
    } catch {}
  }
  return found;
}

function installerLog(home) {
  try {
    return fs.readFileSync(path.join(home, '.local', 'state', appId, 'OrvikUpdateInstaller.log'), 'utf8');
  } catch {
    return '';
  }
}

async function withUpdate({ tamper }, body) {
  const installed = installAndRelease({ build: { number: 41, version: '4.1.0' },
    next: { number: 42, version: '4.2.0' }, tamper });
  const feed = await startNode([path.join(sourceDir, 'tools', 'devservice', 'update-feed.js'),
    '--dir', path.join(installed.root, 'feed'), '--archive', installed.archive, '--build', '42',
    '--version', '4.2.0']);
  const service = await startService({ updateReady: feed.ready });
  // Like the bus, the display outlives the first program: the relaunched
  // copy joins both. Its buttons are pressed through the accessibility bus
  // of this session bus, which a display shared with other tests could
  // advertise as another session's.
  const display = await startDisplay();
  const bus = await startBus(display.name);
  const monitor = monitorInstaller(bus.address);
  const home = makeHome();
  const program = startProgram({ home, config: service.config, executable: installed.launcher,
    busAddress: bus.address, env: { DISPLAY: display.name } });
  try {
    await body({ installed, home, program, monitor, bus, service });
  } finally {
    for (const pid of processesUnder(path.dirname(installed.folder))) {
      try { process.kill(pid, 'SIGTERM'); } catch {}
    }
    await program.stop();
    await monitor.stop();
    await bus.stop();
    await display.stop();
    await service.stop();
    await feed.stop();
    fs.rmSync(installed.root, { recursive: true, force: true });
  }
}

// The installer's result as the bus carried it. Without one, what the
// program and the installer said of the update is the failure's message.
async function installerResult({ program, monitor, home }) {
  try {
    return await waitFor(() => monitor.signals.find((signal) => signal.member === 'updateResult'),
      { timeoutMs: 120000, what: 'the installer result' });
  } catch (error) {
    const said = program.lines.filter((line) => /Updat|Install|Download|Relaunch|didFinish/.test(line)).slice(-60);
    error.message += `\nsignals: ${JSON.stringify(monitor.signals)}\ninstaller log:\n${installerLog(home)}` +
      `\nthe program:\n${said.join('\n')}`;
    throw error;
  }
}

// Each page load hides the card until a check after it shows it again. A
// card shown by a check is realized at the next frame, and GTK activates
// only a realized button: the launch's own check may show the card just
// before the page starts loading, whose hiding of it then comes before that
// frame, and a press then does nothing. So the offer looked for is one the
// program printed after the page reported: the load's hiding of the card
// was queued on the main loop before the page could run, and the frame
// after that offer comes long before the press-button helper has started
// and walked the accessibility tree.
async function offeredAndPressed({ program, bus, service }) {
  await waitFor(() => service.reports('globals').length > 0, { timeoutMs: 120000, what: 'the fixture page' });
  const afterLoad = program.lines.length;
  const saidAfterLoad = (text) => program.lines.slice(afterLoad).find((line) => line.includes(text));
  await waitFor(() => saidAfterLoad('[UpdateService] Current build: 41 | Remote build: 42'),
    { timeoutMs: 120000, what: 'the update check of build 41 after the page loaded' });
  await waitFor(() => saidAfterLoad('Update available → 4.2.0 (42)'), { what: 'the update offer after the page loaded' });
  await pressButton(bus.address, 'Update');
}

test('the installed build 41 downloads build 42, orvik-installer replaces the install folder, reports ' +
  'progress then success, cleans up, and build 42 starts after the relaunch prompt', { skip }, async () => {
  await withUpdate({ tamper: false }, async ({ installed, home, program, monitor, bus, service }) => {
    await offeredAndPressed({ program, bus, service });
    await installerResult({ program, monitor, home });
    const log = installerLog(home);
    assert.deepEqual(monitor.signals.map((signal) => signal.member), ['installProgress', 'updateResult'], log);
    assert.match(monitor.signals[0].text, /"needsAdmin" variant\s+boolean false/);
    assert.match(monitor.signals[1].text, /"success" variant\s+boolean true/);
    assert.doesNotMatch(monitor.signals[1].text, /"error"/);

    assert.equal(readManifest(installed.folder).build, '42');
    assert.equal(fs.existsSync(`${installed.folder}.orvik-update-old`), false);
    assert.equal(fs.existsSync(`${installed.folder}.orvik-update-staging`), false);
    assert.deepEqual(fs.readdirSync(path.dirname(installed.folder)).filter((name) => name.includes('.orvik-update')),
      [], 'no private folder is left beside the install folder');
    const pending = path.join(home, '.cache', appId, 'pending-update');
    assert.deepEqual(fs.readdirSync(pending), [], 'the job and the archive are gone');
    assert.match(log, /^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] 🟢 \[Installer\] Helper launched, PID=\d+$/m);
    const progress = log.indexOf('Sending progress to main app — needsAdmin=false');
    const result = log.indexOf('Sending result to main app — success=true error=none');
    assert.ok(progress >= 0 && result > progress, log);

    // The old program asks to quit; the installer, waiting for it, starts build 42.
    await pressButton(bus.address, 'Quit & Relaunch');
    await waitFor(() => program.lines.find((line) => line.includes('[UpdateService] Current build: 42 | Remote build: 42')),
      { timeoutMs: 90000, what: 'the check of the relaunched build 42' });
    await waitFor(() => program.lines.find((line) => line.includes('[UpdateService] App is up to date')),
      { what: 'build 42 finding itself up to date' });
  });
});

test('a tampered archive is refused with "Invalid signature" and the install folder stays build 41',
  { skip }, async () => {
    await withUpdate({ tamper: true }, async ({ installed, home, program, monitor, bus, service }) => {
      await offeredAndPressed({ program, bus, service });
      await installerResult({ program, monitor, home });
      const log = installerLog(home);
      assert.deepEqual(monitor.signals.map((signal) => signal.member), ['updateResult'], log);
      assert.match(monitor.signals[0].text, /"success" variant\s+boolean false/);
      assert.match(monitor.signals[0].text, /"error" variant\s+string "Invalid signature"/);
      assert.match(log, /BLOCKED — signature\/requirement check failed/);
      assert.equal(readManifest(installed.folder).build, '41');
      assert.equal(fs.existsSync(path.join(installed.folder, 'resources', 'extra.txt')), false);
      // The blocking "Update Blocked — Invalid Signature" alert, closed as a user would.
      await pressButton(bus.address, 'OK');
      // The old program runs on; nothing was relaunched.
      assert.equal(program.child.exitCode, null);
      assert.equal(program.lines.some((line) => line.includes('Current build: 42')), false);
    });
  });
