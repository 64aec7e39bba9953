// What a call costs while nothing in it changes but its animations, its
// timer and (in a video call) the cameras' pictures: two copies of the
// program call each other through the local service (each on a display of
// its own, with openbox as its window manager so that a window can be
// minimised), and each state is held and measured in `--windows` windows of
// `--seconds` seconds:
//   - ringing: the callee's incoming-call panel,
//   - audio call visible: a connected audio call, both call windows shown,
//   - audio call minimised: the same call, both windows minimised,
//   - video call visible: a connected video call, both sides sending the
//     test builds' synthetic camera (ORVIK_TEST_CAMERA=bars, 1280×720).
// For each window and copy: CPU in per cent of one core of the copy's whole
// process tree (the program and its WebKit processes) and of its UI thread
// alone, the fresh pages the UI thread touched a second (minor page faults:
// a buffer mapped anew for each frame shows there), and the tree's summed
// proportional set size (PSS).
//
// The build under test is measured beside a reference in the same run, so
// that the machine's load falls on both alike: another build of the program
// (`--reference PATH` or ORVIK_REFERENCE_PROGRAM, e.g. the last release's
// tree), whose pair of copies calls at the same time as this build's pair in
// every round, each state's windows held in the same seconds on both
// (`--in-turn`: one pair after the other, the order swapped from round to
// round), or else a baseline this bench stored earlier on the same machine
// (`--baseline FILE`; `--save-baseline FILE` stores this run's). Each figure
// is printed with the reference's, their ratio, and each round's own ratio: a
// copy costing 1.3 times what the reference does shows as 1.3× in every
// round. Taken in turn, minutes apart, the other programs on a busy machine
// moved one round's audio call by more than that.
//
// And the goals, against a browser in the same call: two Chromium windows of
// the call windows' size, each on a display of its own, in a real WebRTC call
// with each other through the same loopback relay (relay candidates only, as
// the program takes), each sending a 1280×720 camera of the same moving
// colour bars (a canvas's capture stream, VP8 at 1.5 Mbit/s, asked to keep
// both its resolution and its 30 frames a second) and the fake
// microphone, and each showing the other's picture fitted into its window
// beside its own mirrored in a corner, over the audio screen's look (the dark
// screen, the breathing blurred glow, the 1 s timer) in the audio call. One
// browser's whole process tree is one sample, as one copy's is. Ringing is
// the page with that look alone. Goals: the video and the audio call at most
// 0.3× the browser in the same call, ringing at most 0.25× the page, and a
// visible video call's UI thread under 10 % of a core. Each browser page
// reports what it received (frames a second and their size, or the audio
// packets) and the preference it sent with, printed beside its figure, so a
// reference that shows nothing, or less than the program does, is seen as
// such: on a loaded machine without a GPU, the browser's pages sent 4–10
// frames a second of the 30 asked.
//
// `--renderer cairo|gl` sets GSK_RENDERER for the copies (by default the
// program chooses). Not a test: run it from scripts/bench or by hand.
//
//   node bench/call_screen_cost_bench.mjs [--rounds 3] [--windows 3] [--seconds 10] [--reference PATH] [--in-turn]
//     [--baseline FILE] [--save-baseline FILE] [--renderer cairo|gl] [--no-browser] [--states ringing,audio,video]
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import {
  descendants, program, programAvailable, removeTempDir, spawnDaemon, startDisplay, tempDir, waitFor,
} from '../tests/e2e/harness.mjs';
import { callToolsAvailable, kAcceptGreen, pressPanelButton, sleep, startPulse, startTurn, stopChild, withCopies }
  from '../tests/e2e/call_harness.mjs';

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? process.argv[index + 1] : fallback;
}
// `--runs` is the older name of `--rounds` (scripts/bench passes it).
const rounds = Number(option('rounds', option('runs', 3)));
const windows = Number(option('windows', 3));
const seconds = Number(option('seconds', 10));
const renderer = option('renderer', '');
const referenceProgram = option('reference', process.env.ORVIK_REFERENCE_PROGRAM || '');
const baselineFile = option('baseline', '');
const saveBaselineFile = option('save-baseline', '');
const withBrowser = !process.argv.includes('--no-browser');
const states = new Set(option('states', 'ringing,audio,video').split(','));
const ticksPerSecond = 100;  // USER_HZ on Linux
const inTurn = process.argv.includes('--in-turn');
let currentRound = 0;
const kRingingSeconds = 20;  // of the caller's 35 s ring time-out

if (!programAvailable()) {
  console.error('call_screen_cost_bench: the orvikdesk program is not built');
  process.exit(2);
}
if (referenceProgram && !fs.existsSync(referenceProgram)) {
  console.error(`call_screen_cost_bench: no reference program at ${referenceProgram}`);
  process.exit(2);
}
const missing = callToolsAvailable();
if (missing) {
  console.error(`call_screen_cost_bench: ${missing}`);
  process.exit(2);
}
for (const tool of ['openbox', 'xdotool', ...(withBrowser ? ['chromium'] : [])]) {
  if (!fs.existsSync(`/usr/bin/${tool}`)) {
    console.error(`call_screen_cost_bench: ${tool} is not installed (scripts/deps)`);
    process.exit(2);
  }
}

// CPU ticks so far of a process tree and of its root's main thread (the
// UI thread), the UI thread's minor page faults (fresh pages it touched) so
// far, and the tree's PSS now.
function usage(root) {
  if (!root) return { ticks: 0, uiTicks: 0, uiFaults: 0, pssKb: 0 };
  const fieldsOf = (file) => {
    const stat = fs.readFileSync(file, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  };
  const ticksOf = (file) => {
    const fields = fieldsOf(file);
    return Number(fields[11]) + Number(fields[12]);  // utime, stime
  };
  let ticks = 0, uiTicks = 0, uiFaults = 0, pssKb = 0;
  try {
    uiTicks = ticksOf(`/proc/${root}/task/${root}/stat`);
    uiFaults = Number(fieldsOf(`/proc/${root}/task/${root}/stat`)[7]);  // minflt
  } catch {}
  for (const pid of [root, ...descendants(root)]) {
    try {
      ticks += ticksOf(`/proc/${pid}/stat`);
      const pss = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (pss) pssKb += Number(pss[1]);
    } catch {}
  }
  return { ticks, uiTicks, uiFaults, pssKb };
}

// Holds `windows` windows of `seconds` and adds, for each window and root,
// the CPU (% of a core) of its tree and UI thread and the tree's PSS (MiB)
// to `into`, with `note(i)`'s word on what the window showed; `count`
// windows where fewer than `--windows` fit.
async function measure(into, roots, note = () => null, count = windows) {
  for (let window = 0; window < count; window++) {
    const before = roots.map((root) => usage(root()));
    const start = Date.now();
    await sleep(seconds * 1000);
    const elapsed = (Date.now() - start) / 1000;
    roots.forEach((root, i) => {
      const after = usage(root());
      const percent = (ticks) => (100 * ticks) / ticksPerSecond / elapsed;
      into.push({ cpu: percent(after.ticks - before[i].ticks), ui: percent(after.uiTicks - before[i].uiTicks),
        faults: (after.uiFaults - before[i].uiFaults) / elapsed, pssMb: after.pssKb / 1024,
        note: note(i), round: currentRound });
    });
  }
}

// Where the two pairs of a round wait for each other, so that a state's
// windows fall in the same seconds for both: `meet(label)` resolves once
// every pair of the round has reached `label`, or after `timeoutMs` (a pair
// whose call failed holds nobody up for long).
let pairsInRound = 1;
const meetings = new Map();
function meet(label, timeoutMs) {
  if (pairsInRound < 2) return Promise.resolve();
  let meeting = meetings.get(label);
  if (!meeting) {
    meeting = { arrived: 0 };
    meeting.done = new Promise((resolve) => { meeting.resolve = resolve; });
    meetings.set(label, meeting);
  }
  if (++meeting.arrived >= pairsInRound) meeting.resolve();
  return Promise.race([meeting.done, sleep(timeoutMs)]);
}

function windowManager(display, home) {
  return spawnDaemon('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display, HOME: home },
    stdio: 'ignore' });
}

function geometry(copy, id) {
  const text = String(copy.x(['xdotool', 'getwindowgeometry', '--shell', id]).stdout);
  return { width: Number(/WIDTH=(\d+)/.exec(text)?.[1]), height: Number(/HEIGHT=(\d+)/.exec(text)?.[1]) };
}

const count = (copy, text) => copy.lines.filter((line) => line.includes(text)).length;
const add = (figures, state) => (figures[state] ??= []);

// One call of two copies of `executable`, video or audio; adds each state's
// figures to `figures` and returns the shown call window's size.
async function programCall(figures, executable, { video }) {
  // Without --renderer the program chooses for itself (the tests' harness
  // would otherwise hold it to cairo).
  const env = { GSK_RENDERER: renderer || null, ...(video ? { ORVIK_TEST_CAMERA: 'bars' } : {}) };
  let size = null;
  await withCopies([{ copy: 'alice', user: '1001', peer: '1002', env, executable },
    { copy: 'bob', user: '1002', peer: '1001', env, executable }], async ({ service, copies: { alice, bob } }) => {
    const managers = [windowManager(alice.display, alice.home), windowManager(bob.display, bob.home)];
    try {
      const roots = [() => alice.run.programPid(), () => bob.run.programPid()];
      // Settled and idle first: nothing of start-up in the figures.
      await sleep(4000);
      await meet(`${currentRound} ${video} call`, 60000);
      await service.command('alice', { do: 'call', to: '1002', video });
      if (!video && states.has('ringing')) {
        await waitFor(() => bob.windows('Orvik').length > 0, { what: "bob's incoming panel", timeoutMs: 60000 });
        await sleep(1000);
        process.stderr.write(`measuring ringing of ${executable}: program pids ${roots[1]()}\n`);
        // The caller gives up after 35 s of ringing: no more windows than
        // leave time to answer, even when the panel came late.
        await measure(add(figures, 'ringing'), [roots[1]], undefined,
          Math.max(1, Math.min(windows, Math.floor(kRingingSeconds / seconds))));
      }
      await pressPanelButton(bob, kAcceptGreen, 'Accept');
      await waitFor(() => count(alice, 'CONNECTED') && count(bob, 'CONNECTED'),
        { what: 'the call connected', timeoutMs: 60000 });
      await sleep(2000);
      const state = video ? 'video call visible' : 'audio call visible';
      await meet(`${currentRound} ${state}`, 15000);
      const shown = video ? alice.windows('Orvik – Video Call') : alice.audioWindows();
      if (shown.length) size = geometry(alice, shown[0]);
      // Tells a profiler which processes to look at, and when.
      process.stderr.write(`measuring ${state} of ${executable}: program pids ${roots.map((root) => root()).join(' ')}\n`);
      await measure(add(figures, state), roots);
      if (!video) {
        const windowsShown = [...alice.audioWindows().map((id) => [alice, id]), ...bob.audioWindows().map((id) => [bob, id])];
        for (const [copy, id] of windowsShown) copy.x(['xdotool', 'windowminimize', id]);
        await waitFor(() => alice.audioWindows().length === 0 && bob.audioWindows().length === 0,
          { what: 'both call windows minimised', timeoutMs: 10000 });
        await sleep(1000);
        await meet(`${currentRound} audio call minimised`, 15000);
        await measure(add(figures, 'audio call minimised'), roots);
      }
      await service.command('alice', { do: 'hangUp' });
      await sleep(3000);
    } finally {
      for (const manager of managers) manager.kill('SIGTERM');
    }
  });
  return size;
}

// The browser's page: the audio screen's look (the dark gradient, the glow
// breathing from scale 1 to 1.15 and opacity 0.6 to 0.2 in 2.2 s each way,
// blurred, a timer changing once a second); in a call (?call=audio|video)
// also a peer connection to the other browser's page, signalled through
// this bench's server, relayed through the loopback TURN server; a video
// call shows the remote picture fitted into the window (over the look) and
// the own picture mirrored in a 192×108 corner tile, as the video call
// window does.
const kBrowserPage = `<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: rgb(14, 6, 32); color: white; font: 15px sans-serif; overflow: hidden; }
body { background-image: radial-gradient(circle 380px at 50% -10%, rgba(100, 40, 180, 0.45), rgba(30, 10, 60, 0.95) 50%, transparent); }
.party { position: absolute; left: 50%; top: 40%; transform: translate(-50%, -50%); text-align: center; }
.group { position: relative; width: 150px; height: 150px; margin: 0 auto; }
.glow { position: absolute; inset: 0; border-radius: 50%; background: rgba(155, 48, 255, 0.15); filter: blur(8px);
  animation: breathe 2.2s ease-in-out infinite alternate; }
@keyframes breathe { from { transform: scale(1); opacity: 0.6; } to { transform: scale(1.15); opacity: 0.2; } }
.avatar { position: absolute; inset: 10px; border-radius: 50%; background: rgb(72, 46, 122); border: 3px solid rgb(158, 158, 158); }
.name { font: bold 24px sans-serif; margin-top: 12px; }
.timer { margin-top: 16px; color: rgb(201, 168, 76); letter-spacing: 1.5px; font-variant-numeric: tabular-nums; }
#remote { position: absolute; inset: 0; width: 100%; height: 100%; object-fit: contain; background: black; }
#local { position: absolute; right: 16px; bottom: 24px; width: 192px; height: 108px; object-fit: cover;
  transform: scaleX(-1); border-radius: 12px; }
</style></head><body><div class="party"><div class="group"><div class="glow"></div><div class="avatar"></div></div>
<div class="name">bob</div><div class="timer" id="t">00:00</div></div>
<script>
let s = 0;
setInterval(() => { s++; document.getElementById('t').textContent =
  String(Math.floor(s / 60)).padStart(2, '0') + ':' + String(s % 60).padStart(2, '0'); }, 1000);
const query = new URLSearchParams(location.search);
const call = query.get('call'), me = query.get('me'), other = me === 'a' ? 'b' : 'a';
let kept = '';
const post = (where, what) => fetch(where, { method: 'POST', body: JSON.stringify(what) });
function colourBars() {
  const width = 1280, height = 720, step = 8;
  const bars = ['#fff', '#ff0', '#0ff', '#0f0', '#f0f', '#f00', '#00f', '#000'];
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  let frame = 0;
  const paint = () => {
    const shift = (frame++ * step) % width, bar = width / bars.length;
    bars.forEach((colour, i) => {
      context.fillStyle = colour;
      const x = (i * bar - shift + width) % width;
      context.fillRect(x, 0, bar, height);
      if (x + bar > width) context.fillRect(x - width, 0, bar, height);
    });
  };
  paint();
  setInterval(paint, 1000 / 30);
  return canvas.captureStream(30);
}
async function start() {
  const pc = new RTCPeerConnection({ iceServers: JSON.parse(query.get('ice')), iceTransportPolicy: 'relay' });
  const microphone = await navigator.mediaDevices.getUserMedia({ audio: true });
  pc.addTrack(microphone.getAudioTracks()[0], microphone);
  if (call === 'video') {
    const camera = colourBars();
    const local = document.createElement('video');
    local.id = 'local';
    Object.assign(local, { autoplay: true, muted: true, playsInline: true, srcObject: camera });
    const transceiver = pc.addTransceiver(camera.getVideoTracks()[0], { direction: 'sendrecv', streams: [camera] });
    transceiver.setCodecPreferences(RTCRtpSender.getCapabilities('video').codecs.filter((c) => c.mimeType === 'video/VP8'));
    const remote = document.createElement('video');
    remote.id = 'remote';
    Object.assign(remote, { autoplay: true, muted: true, playsInline: true });
    document.body.append(remote, local);
    pc.addEventListener('track', (e) => { if (e.track.kind === 'video') remote.srcObject = new MediaStream([e.track]); });
    pc.addEventListener('connectionstatechange', async () => {
      if (pc.connectionState !== 'connected') return;
      // The program's camera sender's bitrate (at most 1.5 Mbit/s), and the
      // whole 1280×720 picture at the camera's 30 frames a second kept: left
      // to keep only its frame rate, the browser lowers its resolution on a
      // loaded machine (to 480×270 here), and left to keep only its
      // resolution, its frame rate (to 7 a second), and so does a fraction of
      // the program's work. Browsers without the preference that keeps both
      // keep the resolution.
      const parameters = transceiver.sender.getParameters();
      parameters.encodings[0].maxBitrate = 1500000;
      parameters.encodings[0].scaleResolutionDownBy = 1;
      parameters.degradationPreference = 'maintain-framerate-and-resolution';
      await transceiver.sender.setParameters(parameters).catch(() => {
        parameters.degradationPreference = 'maintain-resolution';
        return transceiver.sender.setParameters(parameters);
      });
      kept = transceiver.sender.getParameters().degradationPreference;
    });
  }
  const speaker = new Audio();
  speaker.autoplay = true;
  pc.addEventListener('track', (e) => { if (e.track.kind === 'audio') speaker.srcObject = new MediaStream([e.track]); });
  pc.addEventListener('icecandidate', (e) => { if (e.candidate) post('/signal/' + other, { candidate: e.candidate }); });
  if (me === 'a') {
    await pc.setLocalDescription(await pc.createOffer());
    post('/signal/' + other, { description: pc.localDescription });
  }
  // Signalling until connected, then no more polling.
  const held = [];
  while (pc.connectionState !== 'connected') {
    const messages = await (await fetch('/signal/' + me)).json();
    for (const message of messages) {
      if (message.description) {
        await pc.setRemoteDescription(message.description);
        if (message.description.type === 'offer') {
          await pc.setLocalDescription(await pc.createAnswer());
          post('/signal/' + other, { description: pc.localDescription });
        }
        for (const candidate of held.splice(0)) await pc.addIceCandidate(candidate);
      } else if (message.candidate) {
        if (pc.remoteDescription) await pc.addIceCandidate(message.candidate); else held.push(message.candidate);
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  let last = null;
  setInterval(async () => {
    const now = { t: performance.now(), frames: 0, packets: 0, width: 0, height: 0 };
    (await pc.getStats()).forEach((r) => {
      if (r.type !== 'inbound-rtp') return;
      if (r.kind === 'video') Object.assign(now, { frames: r.framesDecoded || 0, width: r.frameWidth, height: r.frameHeight });
      if (r.kind === 'audio') now.packets = r.packetsReceived || 0;
    });
    if (last) {
      const per = (key) => (1000 * (now[key] - last[key])) / (now.t - last.t);
      post('/stats/' + me, { fps: per('frames'), packets: per('packets'), width: now.width, height: now.height, kept });
    }
    last = now;
  }, 2000);
}
if (call) start().catch((error) => post('/stats/' + me, { error: String(error) }));
</script></body></html>`;

// The page's server on loopback: the page, the two pages' mailboxes for
// signalling and what each page last reported.
async function pageServer() {
  const mailboxes = { a: [], b: [] };
  const stats = { a: null, b: null };
  const server = http.createServer((request, response) => {
    const [, kind, who] = new URL(request.url, 'http://localhost').pathname.split('/');
    if (request.method === 'POST') {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        try {
          if (kind === 'signal' && who in mailboxes) mailboxes[who].push(JSON.parse(body));
          if (kind === 'stats' && who in stats) stats[who] = JSON.parse(body);
        } catch {}
        response.writeHead(204).end();
      });
      return;
    }
    if (kind === 'signal' && who in mailboxes) {
      response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(mailboxes[who].splice(0)));
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' }).end(kBrowserPage);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, stats, port: server.address().port };
}

// One Chromium window of `size` on a display of its own, with its own
// sound server, showing `url`.
async function startBrowser(url, size) {
  const home = tempDir('orvik-bench-browser-');
  const runtime = path.join(home, 'runtime');
  fs.mkdirSync(runtime, { mode: 0o700 });
  // Chromium leaves its single-instance socket's folder behind in the
  // temporary folder when it is stopped: it goes with the browser's home.
  const temporary = path.join(home, 'tmp');
  fs.mkdirSync(temporary, { mode: 0o700 });
  const display = await startDisplay();
  const pulse = await startPulse(runtime);
  const manager = windowManager(display.name, home);
  const browser = spawnDaemon('chromium', ['--no-sandbox', '--no-first-run', '--no-default-browser-check',
    `--user-data-dir=${path.join(home, 'profile')}`, `--window-size=${size.width},${size.height}`,
    '--disable-background-networking', '--disable-component-update', '--autoplay-policy=no-user-gesture-required',
    '--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--app=${url}`],
  { env: { ...pulse.env, HOME: home, TMPDIR: temporary, DISPLAY: display.name, DBUS_SESSION_BUS_ADDRESS: 'disabled:' },
    stdio: 'ignore' });
  return {
    pid: () => browser.pid,
    async stop() {
      await stopChild(browser);
      manager.kill('SIGTERM');
      await stopChild(pulse.child);
      await display.stop();
      removeTempDir(home);
    },
  };
}

const received = (report) => (!report ? 'nothing received'
  : report.error ? report.error
    : report.width ? `${report.fps.toFixed(0)} fps of ${report.width}×${report.height} received` +
      (report.kept ? ` (sending with ${report.kept})` : '')
      : `${report.packets.toFixed(0)} audio packets/s received`);

// The browser in each state: the page with the look alone (ringing), two
// pages in an audio call and two in a video call.
async function browserRound(figures, sizes) {
  const turn = await startTurn();
  const { server, stats, port } = await pageServer();
  try {
    const page = (me, call) => `http://127.0.0.1:${port}/call.html?` +
      new URLSearchParams({ me, ...(call ? { call, ice: JSON.stringify(turn.iceServers) } : {}) });
    if (states.has('ringing')) {
      const browser = await startBrowser(page('a', ''), sizes.audio);
      try {
        await sleep(6000);
        await measure(add(figures, 'ringing'), [browser.pid]);
      } finally {
        await browser.stop();
      }
    }
    for (const call of ['audio', 'video']) {
      if (!states.has(call)) continue;
      stats.a = stats.b = null;
      const size = call === 'video' ? sizes.video : sizes.audio;
      const browsers = [await startBrowser(page('a', call), size), await startBrowser(page('b', call), size)];
      try {
        await waitFor(() => stats.a && stats.b, { what: `the browsers' ${call} call`, timeoutMs: 60000 });
        await sleep(2000);
        await measure(add(figures, `${call} call visible`), browsers.map((browser) => browser.pid),
          (i) => received(stats[i ? 'b' : 'a']));
      } finally {
        for (const browser of browsers) await browser.stop();
      }
    }
  } finally {
    server.close();
    await turn.stop();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const underTest = {}, reference = {}, browser = {};
const sizes = { audio: { width: 560, height: 640 }, video: { width: 960, height: 640 } };
// A call that fails on a busy machine (a panel that never showed) costs its
// figures, not the run: the other rounds still count.
async function programRound(figures, executable) {
  const call = async (video) => {
    try {
      return await programCall(figures, executable, { video });
    } catch (error) {
      process.stderr.write(`a ${video ? 'video' : 'audio'} call of ${executable} failed: ${error.message}\n`);
      return null;
    }
  };
  if (states.has('ringing') || states.has('audio')) sizes.audio = (await call(false)) ?? sizes.audio;
  if (states.has('video')) sizes.video = (await call(true)) ?? sizes.video;
}
for (let round = 0; round < rounds; round++) {
  currentRound = round;
  // The order swapped every round: neither build always runs first.
  const builds = [[underTest, program], ...(referenceProgram ? [[reference, referenceProgram]] : [])];
  if (round % 2) builds.reverse();
  if (inTurn) {
    for (const [figures, executable] of builds) await programRound(figures, executable);
  } else {
    pairsInRound = builds.length;
    await Promise.all(builds.map(([figures, executable]) => programRound(figures, executable)));
  }
  if (withBrowser) {
    await browserRound(browser, sizes).catch((error) => process.stderr.write(`the browsers' round failed: ${error.message}\n`));
  }
  process.stderr.write(`round ${round + 1} of ${rounds} done\n`);
}

const summary = (values, key) => {
  const list = (values ?? []).map((f) => f[key]);
  return list.length ? { median: median(list), low: Math.min(...list), high: Math.max(...list), n: list.length } : null;
};
let baseline = null;
if (!referenceProgram && baselineFile) baseline = JSON.parse(fs.readFileSync(baselineFile, 'utf8'));
const referenceOf = (state, key) => (referenceProgram ? summary(reference[state], key)
  : baseline?.figures?.[state]?.[key] ?? null);
const order = ['ringing', 'audio call visible', 'audio call minimised', 'video call visible'];
const goals = { ringing: 0.25, 'audio call visible': 0.3, 'video call visible': 0.3 };

const load = os.loadavg().map((value) => value.toFixed(1)).join(' ');
console.log(`call_screen_cost: ${os.cpus().length} cores, load ${load}, renderer ${renderer || "the program's choice"}, ` +
  `${rounds} rounds of ${windows} windows of ${seconds} s, audio window ${sizes.audio.width}×${sizes.audio.height}, ` +
  `video window ${sizes.video.width}×${sizes.video.height}; per copy: median (lowest–highest)`);
console.log(`build under test: ${program}`);
console.log(`reference: ${referenceProgram || (baseline ? `baseline ${baselineFile} of ${baseline.date}` : 'none')}`);
const range = (s, unit = ' %') => (s ? `${s.median.toFixed(1)}${unit} (${s.low.toFixed(1)}–${s.high.toFixed(1)})` : '–');
const ratio = (a, b) => (a && b && b.median > 0 ? `${(a.median / b.median).toFixed(2)}×` : '–');
for (const state of order) {
  if (!underTest[state]) continue;
  const cpu = summary(underTest[state], 'cpu'), ui = summary(underTest[state], 'ui');
  const pss = summary(underTest[state], 'pssMb');
  const refCpu = referenceOf(state, 'cpu'), refUi = referenceOf(state, 'ui'), refPss = referenceOf(state, 'pssMb');
  console.log(`${state}:`);
  console.log(`  CPU        ${range(cpu).padEnd(22)} reference ${range(refCpu).padEnd(22)} ratio ${ratio(cpu, refCpu)}`);
  if (referenceProgram && rounds > 1) {
    // Each round's own ratio: a change has to show in every one of them,
    // not only in the medians of all.
    const ofRound = (values, round) => values?.filter((f) => f.round === round);
    const perRound = Array.from({ length: rounds }, (_, round) =>
      ratio(summary(ofRound(underTest[state], round), 'cpu'), summary(ofRound(reference[state], round), 'cpu')));
    console.log(`  CPU ratio by round: ${perRound.join(' ')}`);
  }
  console.log(`  UI thread  ${range(ui).padEnd(22)} reference ${range(refUi).padEnd(22)} ratio ${ratio(ui, refUi)}` +
    (state === 'video call visible' ? `   goal < 10 %: ${ui.median < 10 ? 'met' : 'NOT met'}` : ''));
  const faults = summary(underTest[state], 'faults'), refFaults = referenceOf(state, 'faults');
  console.log(`  UI faults  ${range(faults, '/s').padEnd(22)} reference ${range(refFaults, '/s').padEnd(22)} ` +
    `ratio ${ratio(faults, refFaults)}`);
  console.log(`  PSS        ${range(pss, ' MiB').padEnd(22)} reference ${range(refPss, ' MiB').padEnd(22)} ratio ${ratio(pss, refPss)}`);
  const page = summary(browser[state], 'cpu');
  if (page && goals[state]) {
    const share = cpu.median / page.median;
    const notes = [...new Set((browser[state] ?? []).map((f) => f.note).filter(Boolean))];
    console.log(`  browser    ${range(page).padEnd(22)} PSS ${range(summary(browser[state], 'pssMb'), ' MiB')}` +
      `${notes.length ? `  (${notes.join('; ')})` : ''}`);
    console.log(`  against the browser: ${share.toFixed(2)}×, goal ≤ ${goals[state]}×: ${share <= goals[state] ? 'met' : 'NOT met'}`);
  }
}

if (saveBaselineFile) {
  const figures = Object.fromEntries(Object.entries(underTest).map(([state, values]) =>
    [state, { cpu: summary(values, 'cpu'), ui: summary(values, 'ui'), faults: summary(values, 'faults'),
      pssMb: summary(values, 'pssMb') }]));
  fs.writeFileSync(saveBaselineFile, JSON.stringify({ date: new Date().toISOString(), cores: os.cpus().length,
    cpu: os.cpus()[0]?.model, program, windows, seconds, rounds, figures }, null, 2));
  console.log(`baseline stored in ${saveBaselineFile}`);
}
