// What the call screens cost while nothing on them changes but their
// animations and the call timer: two copies of the built program call each
// other through the local service (as bench/call_e2e_bench.mjs runs them,
// each copy on a display of its own, here with openbox as its window
// manager so that a window can be minimised), and each state is held for a
// while and measured:
//   - the callee's incoming-call panel ringing,
//   - a connected audio call, both call windows visible,
//   - the same call with both call windows minimised,
//   - a connected video call (the test builds' synthetic camera), visible.
// For each: CPU in per cent of one core of a copy's whole process tree (the
// program, its WebKit processes and its GL threads) and the tree's summed
// proportional set size (PSS). Beside them, in the same run, the reference:
// a browser window (chromium --app) of the audio call window's size showing
// a page with the same look (the dark screen, the breathing blurred glow,
// the 1 s timer), on a display of its own; and for the video call a page of
// the video call window's size showing a <video> of the same kind of stream:
// moving colour bars at the camera's 1280×720 and 30 fps, made at bench time
// with GStreamer (videotestsrc → vp8enc → webmmux) and served on loopback;
// and a fairer one for the same work as a copy in a video call: a page that
// paints the synthetic camera's moving colour bars (1280×720, 30 fps, 8 px a
// frame) on a canvas, sends its capture stream with VP8 through one
// RTCPeerConnection to another in the same page (loopback), and shows the
// received picture fitted into the window beside the mirrored local preview
// in a 192×108 tile, as the video call window does. That page reports its
// received frame rate and size, printed beside its figures, so a reference
// that shows nothing is seen as such.
// Each state is measured in
// `--runs` runs (3) of `--seconds` seconds (20); the median and the spread
// (lowest–highest) are printed. `--renderer cairo|gl` sets GSK_RENDERER for
// the copies (by default the program chooses). Not a test: run it from
// scripts/bench or by hand. `--no-audio` measures the video call alone.
//
//   node bench/call_screen_cost_bench.mjs [--runs 3] [--seconds 20] [--renderer cairo|gl] [--no-video] [--no-audio]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { descendants, programAvailable, spawnDaemon, startDisplay, tempDir, waitFor } from '../tests/e2e/harness.mjs';
import { callToolsAvailable, kAcceptGreen, pressPanelButton, sleep, withCopies } from '../tests/e2e/call_harness.mjs';

function option(name, fallback) {
  const index = process.argv.indexOf(`--${name}`);
  return index > 0 ? process.argv[index + 1] : fallback;
}
const runs = Number(option('runs', 3));
const seconds = Number(option('seconds', 20));
const renderer = option('renderer', '');
const withVideo = !process.argv.includes('--no-video');
const withAudio = !process.argv.includes('--no-audio') || !withVideo;
const ticksPerSecond = 100;  // USER_HZ on Linux

if (!programAvailable()) {
  console.error('call_screen_cost_bench: the orvikdesk program is not built');
  process.exit(2);
}
const missing = callToolsAvailable();
if (missing) {
  console.error(`call_screen_cost_bench: ${missing}`);
  process.exit(2);
}
for (const tool of ['openbox', 'xdotool', 'chromium', ...(withVideo ? ['gst-launch-1.0'] : [])]) {
  if (!fs.existsSync(`/usr/bin/${tool}`)) {
    console.error(`call_screen_cost_bench: ${tool} is not installed`);
    process.exit(2);
  }
}

// CPU ticks so far and PSS now of a process and everything it started.
function usage(root) {
  if (!root) return { ticks: 0, pssKb: 0 };
  let ticks = 0, pssKb = 0;
  for (const pid of [root, ...descendants(root)]) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);  // utime, stime
      const pss = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (pss) pssKb += Number(pss[1]);
    } catch {}
  }
  return { ticks, pssKb };
}

// Holds for `seconds` and returns the CPU (% of a core) and PSS (MiB) of
// each root's tree over that time.
async function measure(roots) {
  const before = roots.map((root) => usage(root()));
  const start = Date.now();
  await sleep(seconds * 1000);
  const elapsed = (Date.now() - start) / 1000;
  return roots.map((root, i) => {
    const after = usage(root());
    return { cpu: (100 * (after.ticks - before[i].ticks)) / ticksPerSecond / elapsed, pssMb: after.pssKb / 1024 };
  });
}

function windowManager(copy) {
  return spawnDaemon('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: copy.display, HOME: copy.home },
    stdio: 'ignore' });
}

function geometry(copy, id) {
  const text = String(copy.x(['xdotool', 'getwindowgeometry', '--shell', id]).stdout);
  return { width: Number(/WIDTH=(\d+)/.exec(text)?.[1]), height: Number(/HEIGHT=(\d+)/.exec(text)?.[1]) };
}

const count = (copy, text) => copy.lines.filter((line) => line.includes(text)).length;

// One run of the program's states; adds each copy's figures to `into`.
async function programRun(into, { video }) {
  // Without --renderer the program chooses for itself (the tests' harness
  // would otherwise hold it to cairo).
  const env = { GSK_RENDERER: renderer || null, ...(video ? { ORVIK_TEST_CAMERA: 'bars' } : {}) };
  let size = null;
  await withCopies([{ copy: 'alice', user: '1001', peer: '1002', env }, { copy: 'bob', user: '1002', peer: '1001', env }],
    async ({ service, copies: { alice, bob } }) => {
      const managers = [windowManager(alice), windowManager(bob)];
      try {
        await sleep(1000);
        const roots = [() => alice.run.programPid(), () => bob.run.programPid()];
        // Settled and idle first: nothing of start-up in the figures.
        await sleep(3000);
        await service.command('alice', { do: 'call', to: '1002', video });
        if (!video) {
          await waitFor(() => bob.windows('Orvik').length > 0, { what: "bob's incoming panel", timeoutMs: 30000 });
          await sleep(1000);
          // The panel rings on the callee's side.
          const ringing = await measure([roots[1]]);
          (into.ringing ??= []).push(ringing[0]);
        }
        await pressPanelButton(bob, kAcceptGreen, 'Accept');
        await waitFor(() => count(alice, 'CONNECTED') && count(bob, 'CONNECTED'),
          { what: 'the call connected', timeoutMs: 60000 });
        await sleep(2000);
        const state = video ? 'video call visible' : 'audio call visible';
        const shown = video ? alice.windows('Orvik – Video Call') : alice.audioWindows();
        if (shown.length) size = geometry(alice, shown[0]);
        // Tells a profiler which processes to look at, and when.
        process.stderr.write(`measuring ${state}: program pids ${roots.map((root) => root()).join(' ')}\n`);
        const visible = await measure(roots);
        (into[state] ??= []).push(...visible);
        if (!video) {
          const windows = [...alice.audioWindows().map((id) => [alice, id]), ...bob.audioWindows().map((id) => [bob, id])];
          for (const [copy, id] of windows) copy.x(['xdotool', 'windowminimize', id]);
          await waitFor(() => alice.audioWindows().length === 0 && bob.audioWindows().length === 0,
            { what: 'both call windows minimised', timeoutMs: 10000 });
          await sleep(1000);
          const minimised = await measure(roots);
          (into['audio call minimised'] ??= []).push(...minimised);
        }
        await service.command('alice', { do: 'hangUp' });
        await sleep(3000);
      } finally {
        for (const manager of managers) manager.kill('SIGTERM');
      }
    });
  return size;
}

// The same look in a browser: the screen's dark gradient, the glow
// breathing (scale 1 → 1.15, opacity 0.6 → 0.2, 2.2 s each way, blurred)
// and a timer that changes once a second.
const kReferencePage = `<!doctype html><html><head><meta charset="utf-8"><style>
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
</style></head><body><div class="party"><div class="group"><div class="glow"></div><div class="avatar"></div></div>
<div class="name">bob</div><div class="timer" id="t">00:00</div></div>
<script>let s = 0; setInterval(() => { s++; document.getElementById('t').textContent =
  String(Math.floor(s / 60)).padStart(2, '0') + ':' + String(s % 60).padStart(2, '0'); }, 1000);</script>
</body></html>`;

// The video reference: the remote picture filling the window, looping.
const kVideoPage = `<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: black; overflow: hidden; }
video { width: 100%; height: 100%; object-fit: cover; }
</style></head><body><video src="/bars.webm" autoplay loop muted playsinline></video></body></html>`;

// The same work as one copy in a video call: the synthetic camera's bars
// painted at 1280×720 and 30 fps, encoded with VP8, sent over loopback to a
// second peer connection, decoded and shown fitted into the window (as the
// stage fits the remote picture), with the local picture mirrored in the
// tile where the stage puts it while the controls are hidden. Every 2 s the
// page posts what it received to /stats.
const kWebRtcPage = `<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: black; overflow: hidden; }
#remote { width: 100%; height: 100%; object-fit: contain; }
#local { position: absolute; right: 16px; bottom: 24px; width: 192px; height: 108px; object-fit: cover;
  transform: scaleX(-1); border-radius: 12px; }
</style></head><body><video id="remote" autoplay muted playsinline></video>
<video id="local" autoplay muted playsinline></video>
<script>
const width = 1280, height = 720, step = 8;
const bars = ['#fff', '#ff0', '#0ff', '#0f0', '#f0f', '#f00', '#00f', '#000'];
const canvas = document.createElement('canvas');
canvas.width = width;
canvas.height = height;
const context = canvas.getContext('2d');
let frame = 0;
function paint() {
  const shift = (frame++ * step) % width, bar = width / bars.length;
  bars.forEach((colour, i) => {
    context.fillStyle = colour;
    const x = (i * bar - shift + width) % width;
    context.fillRect(x, 0, bar, height);
    if (x + bar > width) context.fillRect(x - width, 0, bar, height);
  });
}
paint();
setInterval(paint, 1000 / 30);
const stream = canvas.captureStream(30);
document.getElementById('local').srcObject = stream;
const sender = new RTCPeerConnection(), receiver = new RTCPeerConnection();
sender.onicecandidate = (e) => e.candidate && receiver.addIceCandidate(e.candidate);
receiver.onicecandidate = (e) => e.candidate && sender.addIceCandidate(e.candidate);
receiver.ontrack = (e) => { document.getElementById('remote').srcObject = new MediaStream([e.track]); };
const transceiver = sender.addTransceiver(stream.getVideoTracks()[0], { direction: 'sendonly' });
transceiver.setCodecPreferences(RTCRtpSender.getCapabilities('video').codecs.filter((c) => c.mimeType === 'video/VP8'));
(async () => {
  await sender.setLocalDescription(await sender.createOffer());
  await receiver.setRemoteDescription(sender.localDescription);
  await receiver.setLocalDescription(await receiver.createAnswer());
  await sender.setRemoteDescription(receiver.localDescription);
  // The program's camera sender: at most 1.5 Mbit/s, keeping the frame rate.
  const parameters = transceiver.sender.getParameters();
  parameters.encodings[0].maxBitrate = 1500000;
  parameters.degradationPreference = 'maintain-framerate';
  await transceiver.sender.setParameters(parameters);
})();
let last = null;
setInterval(async () => {
  let inbound = null;
  (await receiver.getStats()).forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'video') inbound = r; });
  if (!inbound) return;
  const now = { t: performance.now(), frames: inbound.framesDecoded || 0 };
  const fps = last ? (1000 * (now.frames - last.frames)) / (now.t - last.t) : 0;
  last = now;
  fetch('/stats', { method: 'POST', body: JSON.stringify({ fps, width: inbound.frameWidth, height: inbound.frameHeight,
    codec: inbound.codecId }) });
}, 2000);
</script></body></html>`;

// Moving colour bars as the synthetic camera sends them: 1280×720 at 30 fps,
// VP8 in WebM, `length` seconds (the page loops it).
function makeClip(file, length = 10) {
  const result = spawnSync('gst-launch-1.0', ['-q', 'videotestsrc', `num-buffers=${30 * length}`, 'pattern=smpte',
    'horizontal-speed=4', '!', 'video/x-raw,width=1280,height=720,framerate=30/1', '!', 'vp8enc', 'deadline=1',
    'cpu-used=8', 'target-bitrate=2000000', 'threads=4', 'keyframe-max-dist=60', '!', 'webmmux', '!', 'filesink',
    `location=${file}`], { encoding: 'utf8' });
  if (result.status !== 0 || !fs.existsSync(file)) throw new Error(`gst-launch-1.0 made no clip: ${result.stderr}`);
}

// Serves the folder's files on loopback, with byte ranges (the browser's
// media player asks for them).
async function serve(folder, stats) {
  const types = { '.html': 'text/html', '.webm': 'video/webm' };
  const server = http.createServer((request, response) => {
    if (request.method === 'POST') {
      let body = '';
      request.on('data', (chunk) => { body += chunk; });
      request.on('end', () => {
        try { stats.push(JSON.parse(body)); } catch {}
        response.writeHead(204).end();
      });
      return;
    }
    const file = path.join(folder, path.basename(new URL(request.url, 'http://localhost').pathname));
    if (!fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    const total = fs.statSync(file).size;
    const headers = { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream', 'Accept-Ranges': 'bytes' };
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? '');
    if (!range) {
      response.writeHead(200, { ...headers, 'Content-Length': total });
      fs.createReadStream(file).pipe(response);
      return;
    }
    const start = range[1] ? Number(range[1]) : Math.max(0, total - Number(range[2]));
    const end = range[1] && range[2] ? Math.min(Number(range[2]), total - 1) : total - 1;
    response.writeHead(206, { ...headers, 'Content-Length': end - start + 1, 'Content-Range': `bytes ${start}-${end}/${total}` });
    fs.createReadStream(file, { start, end }).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

// One browser window on a display of its own showing `page` (a file in
// `folder`), measured once into `into[state]`.
async function referenceRun(into, state, size, { page, html, clip }) {
  const folder = tempDir('orvik-bench-reference-');
  fs.writeFileSync(path.join(folder, page), html);
  if (clip) makeClip(path.join(folder, 'bars.webm'));
  const stats = [];
  const server = await serve(folder, stats);
  const display = await startDisplay();
  const browser = spawnDaemon('chromium', ['--no-sandbox', '--no-first-run', '--no-default-browser-check',
    `--user-data-dir=${path.join(folder, 'profile')}`, `--window-size=${size.width},${size.height}`,
    '--disable-background-networking', '--disable-component-update', '--autoplay-policy=no-user-gesture-required',
    `--app=http://127.0.0.1:${server.address().port}/${page}`],
  { env: { ...process.env, DISPLAY: display.name }, stdio: 'ignore' });
  try {
    await sleep(6000);
    const [figures] = await measure([() => browser.pid]);
    const received = stats.at(-1);
    if (received) figures.note = `${received.fps.toFixed(0)} fps of ${received.width}×${received.height} received`;
    (into[state] ??= []).push(figures);
  } finally {
    const exited = new Promise((resolve) => browser.once('exit', resolve));
    browser.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    await display.stop();
    server.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const figures = {};
let size = { width: 560, height: 640 };
let videoSize = { width: 960, height: 640 };
for (let run = 0; run < runs; run++) {
  if (withAudio) size = (await programRun(figures, { video: false })) ?? size;
  if (withVideo) videoSize = (await programRun(figures, { video: true })) ?? videoSize;
  if (withAudio) await referenceRun(figures, 'reference page', size, { page: 'call.html', html: kReferencePage });
  if (withVideo) {
    await referenceRun(figures, 'reference video page', videoSize, { page: 'video.html', html: kVideoPage, clip: true });
    await referenceRun(figures, 'reference WebRTC page', videoSize, { page: 'webrtc.html', html: kWebRtcPage });
  }
  process.stderr.write(`run ${run + 1} of ${runs} done\n`);
}

console.log(`call_screen_cost: ${os.cpus().length} cores, renderer ${renderer || "the program's choice"}, ` +
  `${runs} runs of ${seconds} s, audio window ${size.width}×${size.height}` +
  `${withVideo ? `, video window ${videoSize.width}×${videoSize.height}` : ''}; per copy: median (lowest–highest)`);
// Each state beside its reference: the video call beside the page showing
// the same stream, the rest beside the page with the audio screen's look;
// the ringing and visible audio call also beside the minimised call.
const referenceOf = (state) => (state === 'video call visible' ? 'reference video page' : 'reference page');
const medianOf = (state, key) => median((figures[state] ?? []).map((f) => f[key]));
for (const [state, values] of Object.entries(figures)) {
  const cpu = values.map((f) => f.cpu);
  const pss = values.map((f) => f.pssMb);
  let ratio = '';
  const notes = values.map((f) => f.note).filter(Boolean);
  if (notes.length) ratio = `   (${notes.join('; ')})`;
  if (!state.startsWith('reference')) {
    const reference = referenceOf(state);
    ratio = `   ${(median(cpu) / medianOf(reference, 'cpu')).toFixed(2)}× the ${reference} CPU, ` +
      `${(median(pss) / medianOf(reference, 'pssMb')).toFixed(2)}× its PSS`;
    if (state === 'video call visible' && figures['reference WebRTC page']) {
      ratio += `; ${(median(cpu) / medianOf('reference WebRTC page', 'cpu')).toFixed(2)}× the reference WebRTC page CPU, ` +
        `${(median(pss) / medianOf('reference WebRTC page', 'pssMb')).toFixed(2)}× its PSS`;
    }
    if ((state === 'ringing' || state === 'audio call visible') && figures['audio call minimised']) {
      ratio += `, ${(median(cpu) / medianOf('audio call minimised', 'cpu')).toFixed(2)}× the minimised call's CPU`;
    }
  }
  console.log(`${state.padEnd(22)} CPU ${median(cpu).toFixed(1)} % (${Math.min(...cpu).toFixed(1)}–${Math.max(...cpu).toFixed(1)})` +
    `  PSS ${median(pss).toFixed(0)} MiB (${Math.min(...pss).toFixed(0)}–${Math.max(...pss).toFixed(0)})${ratio}`);
}
