// Drives the built program against the local service: each program runs with
// its own temporary HOME and XDG folders, on a private session bus with an
// unlocked keyring of its own (the keyring lives in that HOME, so a restart
// with the same HOME finds the same device identity).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '..', '..');
export const program = process.env.ORVIK_PROGRAM || path.join(sourceDir, 'build', 'src', 'app', 'orvikdesk');

export function programAvailable() {
  try {
    fs.accessSync(program, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

// A skipped test is a behaviour nobody checked: where CI=true, the reason a
// test would skip for fails its file instead. Returns the reason (or false).
export function skipUnlessCi(reason) {
  if (reason && process.env.CI === 'true') throw new Error(`${reason}: with CI=true a test may not skip`);
  return reason;
}

// Starts a daemon for a test (a server, a display, a sound server, the
// program) that the kernel ends when this test process dies, also when it is
// killed at its time-out and no clean-up runs. setpriv asks for the
// parent-death signal and then becomes the daemon (same pid).
const hasSetpriv = spawnSync('setpriv', ['--help'], { stdio: 'ignore' }).status === 0;
const daemons = new Set();
export function spawnDaemon(command, args, options) {
  const child = hasSetpriv ? spawn('setpriv', ['--pdeathsig', 'KILL', '--', command, ...args], options)
    : spawn(command, args, options);
  daemons.add(child);
  child.once('exit', () => daemons.delete(child));
  return child;
}

// Every folder tempDir() makes goes when this test process ends, however it
// ends (a failed assertion, a throw before a test's own clean-up); a test
// done with one sooner hands it to removeTempDir(). A process killed outright
// removes nothing: a test that kills its stand-in test process gives it a
// TMPDIR of its own to remove.
const madeFolders = new Set();
process.on('exit', () => {
  // A daemon a test left running would write on into its folder: it ends
  // now rather than when the kernel ends it after this process.
  for (const child of daemons) {
    try { child.kill('SIGKILL'); } catch {}
  }
  const deadline = Date.now() + 20000 * patience();
  for (const dir of madeFolders) {
    try {
      removeTempDir(dir, deadline);
    } catch (error) {
      // The others still go; scripts/test names what stayed.
      console.error(`could not remove ${dir}: ${error.message}`);
    }
  }
});
// Interrupted, the process still ends through its exit handlers.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(signal, () => process.exit(128 + os.constants.signals[signal]));
}

export function tempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  madeFolders.add(dir);
  return dir;
}

// Whether a process still has its HOME in `dir`: the keyring daemon leaves
// the program's process group and ends only once it sees its bus gone,
// writing its keyring into that home until then.
function processesHomedIn(dir) {
  const home = `HOME=${dir}`;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    let environ;
    try {
      environ = fs.readFileSync(`/proc/${entry}/environ`, 'latin1');
    } catch {
      continue;
    }
    if (environ.split('\0').includes(home)) return true;
  }
  return false;
}

// Removes a folder tempDir() made once no process has its home there (for
// at most 20 s, stretched by patience()). Synchronous, so that the exit
// handler above can use it. A process still writing there past the wait
// makes the removal meet a folder it has just filled: it tries again.
export function removeTempDir(dir, deadline = Date.now() + 20000 * patience()) {
  const pause = new Int32Array(new SharedArrayBuffer(4));
  while (processesHomedIn(dir) && Date.now() < deadline) Atomics.wait(pause, 0, 0, 100);
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  madeFolders.delete(dir);
}

// How many times longer than on an idle machine a wait may take now: the
// load per core (one-minute average), between 1 and 4. A wait's limit guards
// against a hang and is no measure of speed; on a shared machine running more
// than its cores can, everything a test waits for takes longer.
export function patience() {
  return Math.min(4, Math.max(1, os.loadavg()[0] / os.availableParallelism()));
}

// The latest a delay kept by the program's own timer may be seen to end:
// on a machine loaded past its cores all the program does after the timer
// (the end's own steps, the window's close reaching the X server) comes late
// by the load, so the slack above the delay is stretched by patience() as it
// stands now. A bound that tells one ending from another holds where the
// machine is not overloaded.
export function lateLimit(delay, slack) {
  return delay + slack * patience();
}

// Whether a wait begun at `start` with the limit `timeoutMs` has run out,
// the limit stretched by patience() as it stands now.
export function waitedOut(start, timeoutMs) {
  return Date.now() - start > timeoutMs * patience();
}

export async function waitFor(check, { timeoutMs = 60000, what = 'condition' } = {}) {
  const start = Date.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    if (waitedOut(start, timeoutMs)) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Starts tools/devservice/web-server.js; resolves when it printed where it is.
// `updateReady`: the ready line of a running update-feed.js, whose feed, pins
// and CA become the update host's.
export async function startService({ page = '/', wrongPin = false, updateReady = null } = {}) {
  const dir = tempDir('orvik-e2e-service-');
  const args = [path.join(sourceDir, 'tools', 'devservice', 'web-server.js'), '--dir', dir, '--page', page];
  if (wrongPin) args.push('--wrong-pin');
  if (updateReady) args.push('--update-ready', JSON.stringify(updateReady));
  const child = spawnDaemon(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const ready = await new Promise((resolve, reject) => {
    lines.once('line', (line) => resolve(JSON.parse(line)));
    child.once('exit', (code) => reject(new Error(`devservice exited with ${code}`)));
  });
  return {
    ...ready,
    reports(kind) {
      const text = fs.readFileSync(ready.reports, 'utf8');
      const all = text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
      return kind ? all.filter((entry) => entry.kind === kind) : all;
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((resolve) => child.once('exit', resolve));
      }
      removeTempDir(dir);
    },
  };
}

export function makeHome() {
  const home = tempDir('orvik-e2e-home-');
  for (const sub of ['.config', '.local/share', '.cache', 'runtime']) {
    fs.mkdirSync(path.join(home, sub), { recursive: true, mode: 0o700 });
  }
  setStandInBrowser(home);
  return home;
}

// The desktop's browser and mail program, for the program run in `home`: a
// stand-in that writes each address it is handed as a line of
// handedToBrowser(home), so that no test starts a real browser and a test can
// see what the program handed on.
function setStandInBrowser(home) {
  const script = path.join(home, 'stand-in-browser');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${handedFile(home)}'\n`, { mode: 0o755 });
  const applications = path.join(home, '.local', 'share', 'applications');
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(path.join(applications, 'orvik-stand-in-browser.desktop'),
    '[Desktop Entry]\nType=Application\nName=Stand-in browser\nNoDisplay=true\n' +
    `Exec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n`);
  fs.writeFileSync(path.join(home, '.config', 'mimeapps.list'), '[Default Applications]\n' +
    ['http', 'https', 'mailto'].map((scheme) => `x-scheme-handler/${scheme}=orvik-stand-in-browser.desktop\n`).join(''));
}

function handedFile(home) {
  return path.join(home, 'handed-to-browser');
}

// The addresses the program handed to the desktop's browser so far.
export function handedToBrowser(home) {
  try {
    return fs.readFileSync(handedFile(home), 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// How the program's session bus offers a Secret Service:
//   unlocked  gnome-keyring with an unlocked login keyring (the default)
//   locked    gnome-keyring whose login keyring is locked: storing needs a
//             password prompt that nobody answers
//   fresh     nothing started, but the bus starts gnome-keyring on demand,
//             with no keyring yet (a first login on a fresh machine)
//   none      no Secret Service at all: the bus starts no services
//   nobus     no session bus at all
const keyringScripts = {
  unlocked: 'eval "$(printf test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" >/dev/null; ',
  locked: 'eval "$(printf test | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" >/dev/null; ' +
    'gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets ' +
    '--method org.freedesktop.Secret.Service.Lock "[\'/org/freedesktop/secrets/collection/login\']" >/dev/null; ',
  fresh: '',
  none: '',
};

// A session bus configuration without service folders: nothing is started
// on demand. Its socket is in the home's runtime folder, which goes with the
// home, also when the bus is killed before it removes it.
function busWithoutServices(home) {
  const file = path.join(home, 'session-no-services.conf');
  fs.writeFileSync(file, '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n' +
    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
    `<busconfig><type>session</type><listen>unix:dir=${path.join(home, 'runtime')}</listen><auth>EXTERNAL</auth>` +
    '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
    '<allow own="*"/></policy></busconfig>\n');
  return file;
}

// A virtual display of its own; resolves with its name (":N"). For a test
// whose display must outlive one program (a relaunched copy joins it).
export async function startDisplay() {
  const child = spawnDaemon('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const name = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return {
    child,
    name,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

// Runs the command after it on a virtual display of its own, made for it
// and gone with it: nothing of another program's session (its windows, the
// accessibility bus the display advertises) is shared. The display's number
// is the free one the server itself picks.
const ownDisplayScript = `
fifo=$(mktemp -u) && mkfifo "$fifo" || exit 71
# The server dies with this script even when the script is killed outright.
deathsig=; command -v setpriv >/dev/null && deathsig="setpriv --pdeathsig KILL --"
$deathsig Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
server=$!
read -r number < "$fifo"
rm -f "$fifo"
[ -n "$number" ] || exit 71
export DISPLAY=":$number"
trap 'kill $server 2>/dev/null' EXIT
trap 'kill $child 2>/dev/null' TERM INT
"$@" &
child=$!
wait $child
status=$?
# A forwarded SIGTERM ended the first wait early: wait for the program.
if kill -0 $child 2>/dev/null; then wait $child; status=$?; fi
exit $status
`;

// Starts the program with `home` and the service's override file. Resolves
// at once; `lines` collects its standard output.
// `executable` is the built program unless told otherwise (an installed copy);
// `env` adds to or replaces the environment; without a DISPLAY there, the
// program gets a display of its own, made for it and gone with it.
// `busAddress`: run on that session bus instead of one of its own, for
// tests whose bus must outlive the program (a relaunched copy joins it).
export function startProgram({ home, config, keyring = 'unlocked', executable = program, env: extra = {},
  busAddress = null }) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'runtime'),
    ORVIK_SERVICE_CONFIG: config,
    GSK_RENDERER: 'cairo',
    ...extra,
  };
  // A variable given as null is left unset (the program's own choice).
  for (const [name, value] of Object.entries(env)) if (value === null) delete env[name];
  if (keyring === 'nobus') delete env.DBUS_SESSION_BUS_ADDRESS;
  if (busAddress) env.DBUS_SESSION_BUS_ADDRESS = busAddress;
  const script = (keyringScripts[keyring] ?? '') + 'exec "$0"';
  const bus = keyring === 'none' ? ['--config-file', busWithoutServices(home)] : [];
  const deathSig = hasSetpriv ? ['setpriv', '--pdeathsig', 'KILL', '--'] : [];
  const onBus = keyring === 'nobus' || busAddress ? ['bash', '-c', script, executable]
    : ['dbus-run-session', ...bus, '--', ...deathSig, 'bash', '-c', script, executable];
  const command = extra.DISPLAY ? onBus : ['bash', '-c', ownDisplayScript, 'own-display', ...onBus];
  const child = spawnDaemon(command[0], command.slice(1), {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const lines = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  readline.createInterface({ input: child.stderr }).on('line', (line) => lines.push(line));
  return {
    child,
    lines,
    // The program's own process id, once it runs.
    programPid() {
      try {
        if (fs.readFileSync(`/proc/${child.pid}/comm`, 'utf8').trim() === 'orvikdesk') return child.pid;
      } catch {}
      return programIn(child.pid);
    },
    diagnosticsFile: path.join(home, '.local', 'share', 'com.orvik.desk', 'web_load_diagnostics.log'),
    diagnostics() {
      try {
        return fs.readFileSync(this.diagnosticsFile, 'utf8');
      } catch {
        return '';
      }
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      // The session bus runner's children: the program and its helpers.
      for (const pid of descendants(child.pid)) {
        try { process.kill(pid, 'SIGTERM'); } catch {}
      }
      const exited = new Promise((resolve) => child.once('exit', resolve));
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// Every process below `root`, read from /proc: [pid, name, parent pid].
export function descendantsWithNames(root) {
  const parent = new Map();
  const name = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const open = stat.indexOf('('), close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    parent.set(Number(entry), Number(fields[1]));
    name.set(Number(entry), stat.slice(open + 1, close));
  }
  const found = [];
  for (const [pid] of parent) {
    for (let up = parent.get(pid); up && up > 1; up = parent.get(up)) {
      if (up === root) {
        found.push([pid, name.get(pid), parent.get(pid)]);
        break;
      }
    }
  }
  return found;
}

// The program's own process among root's descendants. A process the program
// forks carries its name until it execs (or for good, where the exec fails:
// with no session bus GLib forks for a bus launcher at every try), and once
// process ids wrap such a child may be listed before the program: the
// program is the one whose parent is not the program.
export function programIn(root) {
  const named = descendantsWithNames(root).filter(([, name]) => name === 'orvikdesk');
  const pids = new Set(named.map(([pid]) => pid));
  const found = named.find(([, , parent]) => !pids.has(parent));
  return found ? found[0] : null;
}

export function descendants(root) {
  return descendantsWithNames(root).map(([pid]) => pid);
}
