// Start-up cost of OrvikDesk against the least a WebKitGTK program needs to
// show the same page: the built program and bench_minimal_web_window are
// started in alternation against one local service (tools/devservice). The
// window runs twice per round: once making the renderer choices the program
// makes on this machine (--renderer-choice: OpenGL kept out of the process
// without a GPU, cairo, pages drawn without acceleration), the reference the
// goals are set against, and once bare, leaving every choice to GTK and
// WebKit, printed beside it. For each start the bench takes
//   - start → first paint: from spawning the process to the page's "painted"
//     report (two animation frames after its text is in the document), and
//   - PSS once settled: proportional set size of the process and all its
//     descendants (the WebKit web and network processes), and of the UI
//     process alone. Sampled every second from 10 s after the start until
//     three samples in a row agree (within 2 %, at most 30 s), the median of
//     those three, by the same rule for every side: the program gives its
//     start-up's freed memory back and loads its sound libraries some seconds
//     after the first load, which a single sample at a fixed time caught on
//     either side of, depending on the machine's load.
//     PSS shares a library's pages among every process on the machine that
//     maps them, so the UI process's share of WebKit's and GTK's code moves
//     with how many other WebKit programs run beside the bench (6 MiB and
//     more of it between two samples of one process); the UI process's
//     private memory (pages no other process maps) is printed beside it,
//     which the other programs on the machine do not move.
// The program also writes its own start-up timeline (ORVIK_STARTUP_TIMELINE,
// development builds): each step's mark, on the clock the bench starts its
// timer by. At the end the bench prints, for every step up to the page's
// first paint, when it was reached and what it took since the mark before
// it (medians over all counted rounds), with its share of the first paint,
// and beside it when the window making the program's choices reached the
// same step. A warm-up round (not counted), then R runs of N rounds each; a
// run's figures are the medians of its rounds and the ratios program /
// window. At the end, every figure's median over the runs and its spread
// (lowest - highest) is printed with each window's beside it and the ratios,
// the goals against the window making the program's choices.
//
//   xvfb-run -a dbus-run-session -- node bench/startup_bench.mjs [--runs R] [--rounds N]
//
// With ORVIK_REFERENCE_PROGRAM naming another build of the program (the tree
// before a change), that build starts in every round too, in turn with this
// one and with a HOME of its own, and its figures are printed beside this
// build's with their ratio: a change's effect is then measured under the
// same load as the figures themselves.
//
// (scripts/bench startup runs it so.) All run with the same environment,
// each with a HOME of its own kept over its rounds, on the bench's session
// bus with an unlocked keyring.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { descendants, makeHome, program, startService, tempDir, waitFor } from '../tests/e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = path.resolve(here, '..');
const minimalWindow = process.env.ORVIK_MINIMAL_WINDOW ||
  path.join(sourceDir, 'build', 'bench', 'bench_minimal_web_window');
function option(name, fallback) {
  const index = process.argv.indexOf(name);
  return index > 0 ? Number(process.argv[index + 1]) : fallback;
}
const runs = option('--runs', 1);
const rounds = option('--rounds', 5);
const settleMs = 10000;
const sampleEveryMs = 1000;
const sampleUntilMs = 30000;
const referenceProgram = process.env.ORVIK_REFERENCE_PROGRAM || '';

if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) {
  console.error('startup_bench: needs a display; run it as xvfb-run -a dbus-run-session -- node bench/startup_bench.mjs');
  process.exit(2);
}
for (const file of [program, minimalWindow, ...(referenceProgram ? [referenceProgram] : [])]) {
  if (!fs.existsSync(file)) {
    console.error(`startup_bench: ${file} is not built`);
    process.exit(2);
  }
}

function environment(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    GSK_RENDERER: process.env.GSK_RENDERER || 'cairo',
  };
}

// Proportional set size and private memory in KiB, from smaps_rollup.
function memoryKiB(pid) {
  let text = '';
  try {
    text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  } catch {}
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
  return { pss: field('Pss'), private: field('Private_Clean') + field('Private_Dirty') };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The program's marks, as milliseconds since `spawnedNs`, in time order.
function readTimeline(file, spawnedNs) {
  let text = '';
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch {
    return [];
  }
  const marks = [];
  for (const line of text.split('\n')) {
    const match = /^(\d+) (.+)$/.exec(line);
    if (match) marks.push({ step: match[2], ms: Number(BigInt(match[1]) - spawnedNs) / 1e6 });
  }
  return marks.sort((a, b) => a.ms - b.ms);
}

async function measure(name, command, args, env, service, timeline) {
  const before = service.reports('painted').length;
  if (timeline) fs.rmSync(timeline, { force: true });
  const started = Date.now();
  const spawnedNs = process.hrtime.bigint();
  const child = spawn(command, args, {
    env: timeline ? { ...env, ORVIK_STARTUP_TIMELINE: timeline } : env,
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try {
    const painted = await waitFor(() => {
      const seen = service.reports('painted');
      return seen.length > before && seen[before];
    }, { timeoutMs: 60000, what: `${name}'s first paint` });
    const paintMs = painted.at - started;
    const marks = timeline ? readTimeline(timeline, spawnedNs).filter((mark) => mark.ms <= paintMs) : [];
    const samples = [];
    const steady = () => samples.length >= 3 && samples.slice(-3).every((sample) =>
      ['totalPssMiB', 'uiPssMiB'].every((key) =>
        Math.abs(sample[key] - samples.at(-1)[key]) <= 0.02 * samples.at(-1)[key]));
    for (let at = started + settleMs; !steady() && at <= started + sampleUntilMs; at += sampleEveryMs) {
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, at - Date.now())));
      const tree = [child.pid, ...descendants(child.pid)];
      const ui = memoryKiB(child.pid);
      samples.push({
        totalPssMiB: tree.reduce((sum, pid) => sum + (pid === child.pid ? ui : memoryKiB(pid)).pss, 0) / 1024,
        uiPssMiB: ui.pss / 1024,
        uiPrivateMiB: ui.private / 1024,
        processes: tree.length,
        atMs: at - started,
      });
    }
    const last = samples.slice(-3);
    return {
      marks,
      paintMs,
      totalPssMiB: median(last.map((sample) => sample.totalPssMiB)),
      uiPssMiB: median(last.map((sample) => sample.uiPssMiB)),
      uiPrivateMiB: median(last.map((sample) => sample.uiPrivateMiB)),
      processes: samples.at(-1).processes,
      settledMs: samples.at(-1).atMs,
      steady: steady(),
    };
  } finally {
    child.kill('SIGTERM');
    const timer = setTimeout(() => {
      for (const pid of descendants(child.pid)) {
        try { process.kill(pid, 'SIGKILL'); } catch {}
      }
      child.kill('SIGKILL');
    }, 10000);
    await exited;
    clearTimeout(timer);
  }
}

const service = await startService();
const keyringHome = makeHome();
try {
  // One unlocked keyring for the whole run, as a desktop session has.
  try {
    const exported = execFileSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'],
      { input: 'bench', env: environment(keyringHome) }).toString();
    for (const line of exported.split('\n')) {
      const [key, ...value] = line.split('=');
      if (key && value.length) process.env[key] = value.join('=');
    }
  } catch {
    console.error('startup_bench: no gnome-keyring-daemon; the program keeps its identifier in its private file');
  }
  const programEnv = { ...environment(makeHome()), ORVIK_SERVICE_CONFIG: service.config };
  const windowEnv = environment(makeHome());
  const bareEnv = environment(makeHome());
  const referenceEnv = { ...environment(makeHome()), ORVIK_SERVICE_CONFIG: service.config };
  const leaf = path.join(service.dir, 'leaf.pem');
  const timeline = path.join(tempDir('orvik-startup-timeline-'), 'timeline.txt');
  // Per step of the program's start: when it was reached and what it took,
  // one of each per counted round; and the first paint of each round.
  const steps = new Map();
  const paints = [];
  const paintedStep = 'page painted (its report reached the service)';
  // Per figure: the program's, the two windows' and the ratios, one of each
  // per run. The goals hold against the window making the program's choices.
  const figures = [
    { label: 'start → first paint (ms)', key: 'paintMs', goal: 1.1 },
    { label: 'total PSS, settled (MiB)', key: 'totalPssMiB', goal: 1.1 },
    { label: 'UI process PSS, settled (MiB)', key: 'uiPssMiB', goal: 1.25 },
    { label: 'UI process private, settled (MiB)', key: 'uiPrivateMiB' },
  ].map((figure) => ({ ...figure, program: [], window: [], bare: [], reference: [], ratio: [], bareRatio: [],
    referenceRatio: [], referenceWindowRatio: [] }));
  const describe = (one) => `${one.paintMs} ms, ${one.totalPssMiB.toFixed(1)} MiB ` +
    `(UI ${one.uiPssMiB.toFixed(1)}, private ${one.uiPrivateMiB.toFixed(1)}; ${one.steady ? 'settled' : 'NOT settled'} at ${one.settledMs / 1000} s)`;
  for (let run = 1; run <= runs; run += 1) {
    const measured = { program: [], window: [], bare: [], reference: [] };
    // The HOMEs are kept over the runs: only the first needs a warm-up.
    for (let round = run === 1 ? 0 : 1; round <= rounds; round += 1) {
      // Which build starts first swaps each round, so neither always meets
      // the machine as the other left it.
      const referenceFirst = referenceProgram && round % 2 === 1;
      const referenceRun = referenceFirst ?
        await measure('the reference build', referenceProgram, [], referenceEnv, service, timeline) : null;
      const programRun = await measure('orvikdesk', program, [], programEnv, service, timeline);
      const windowRun = await measure('the minimal window', minimalWindow, ['--renderer-choice', service.url, leaf],
        windowEnv, service, timeline);
      const bareRun = await measure('the bare window', minimalWindow, [service.url, leaf], bareEnv, service);
      const laterReference = referenceProgram && !referenceFirst ?
        await measure('the reference build', referenceProgram, [], referenceEnv, service, timeline) : null;
      const referenceOne = referenceFirst ? referenceRun : laterReference;
      const tag = `run ${run}, ${round === 0 ? 'warm-up' : `round ${round}`}`;
      console.error(`${tag} (load ${os.loadavg()[0].toFixed(1)}): orvikdesk ${describe(programRun)}; ` +
        `window ${describe(windowRun)}; bare window ${describe(bareRun)}` +
        (referenceOne ? `; reference build ${describe(referenceOne)}` : ''));
      if (round === 0) continue;
      for (const [who, one] of [['program', programRun], ['window', windowRun],
        ...(referenceOne ? [['reference', referenceOne]] : [])]) {
        let previous = 0;
        const marks = [...one.marks, { step: paintedStep, ms: one.paintMs }];
        for (const mark of marks) {
          const key = `${who}\u0000${mark.step}`;
          if (!steps.has(key)) steps.set(key, { at: [], took: [] });
          steps.get(key).at.push(mark.ms);
          steps.get(key).took.push(mark.ms - previous);
          previous = mark.ms;
        }
      }
      paints.push(programRun.paintMs);
      measured.program.push(programRun);
      measured.window.push(windowRun);
      measured.bare.push(bareRun);
      if (referenceOne) measured.reference.push(referenceOne);
    }
    for (const figure of figures) {
      const [ours, theirs, bare] = ['program', 'window', 'bare'].map((who) =>
        median(measured[who].map((one) => one[figure.key])));
      figure.program.push(ours);
      figure.window.push(theirs);
      figure.bare.push(bare);
      figure.ratio.push(ours / theirs);
      figure.bareRatio.push(ours / bare);
      if (measured.reference.length) {
        const before = median(measured.reference.map((one) => one[figure.key]));
        figure.reference.push(before);
        figure.referenceRatio.push(ours / before);
        figure.referenceWindowRatio.push(before / theirs);
      }
    }
  }
  const spread = (values, digits) =>
    `${median(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)} - ${Math.max(...values).toFixed(digits)})`;
  console.log(`startup: ${runs} run(s) of ${rounds} rounds; median over the runs (lowest - highest); ` +
    `load ${os.loadavg().map((load) => load.toFixed(1)).join(' ')}`);
  console.log('against the minimal window making the program\'s renderer choices (the goals):');
  console.log(`${'figure'.padEnd(32)} ${'orvikdesk'.padStart(24)} ${'minimal window'.padStart(24)} ` +
    `${'ratio'.padStart(24)}   goal`);
  for (const figure of figures) {
    const ratio = median(figure.ratio);
    console.log(`${figure.label.padEnd(32)} ${spread(figure.program, 1).padStart(24)} ` +
      `${spread(figure.window, 1).padStart(24)} ${spread(figure.ratio, 3).padStart(24)}   ` +
      (figure.goal ? `≤ ${figure.goal} ${ratio <= figure.goal ? 'met' : 'NOT met'}` : '-'));
  }
  console.log('against the bare window, every choice left to GTK and WebKit:');
  console.log(`${'figure'.padEnd(32)} ${'orvikdesk'.padStart(24)} ${'bare window'.padStart(24)} ` +
    `${'ratio'.padStart(24)}`);
  for (const figure of figures) {
    console.log(`${figure.label.padEnd(32)} ${spread(figure.program, 1).padStart(24)} ` +
      `${spread(figure.bare, 1).padStart(24)} ${spread(figure.bareRatio, 3).padStart(24)}`);
  }
  if (referenceProgram) {
    console.log(`against the reference build (${referenceProgram}), in the same rounds:`);
    console.log(`${'figure'.padEnd(32)} ${'orvikdesk'.padStart(24)} ${'reference build'.padStart(24)} ` +
      `${'ratio'.padStart(24)} ${'reference / window'.padStart(24)}`);
    for (const figure of figures) {
      console.log(`${figure.label.padEnd(32)} ${spread(figure.program, 1).padStart(24)} ` +
        `${spread(figure.reference, 1).padStart(24)} ${spread(figure.referenceRatio, 3).padStart(24)} ` +
        `${spread(figure.referenceWindowRatio, 3).padStart(24)}`);
    }
  }
  // Steps reached in fewer rounds than the others (a frame drawn before the
  // page in some rounds only) say so in their count.
  const paintMedian = median(paints);
  console.log(`\norvikdesk's start, step by step: medians over ${paints.length} rounds; ` +
    `"took" is the time since the step before it, its share is of the first paint (${paintMedian.toFixed(1)} ms)`);
  console.log(`${'step'.padEnd(60)} ${'reached (ms)'.padStart(13)} ${'took (ms)'.padStart(10)} ` +
    `${'share'.padStart(7)} ${'rounds'.padStart(7)} ${'window (ms)'.padStart(14)}` +
    (referenceProgram ? ` ${'reference (ms)'.padStart(15)}` : ''));
  const ordered = [...steps.entries()].filter(([key]) => key.startsWith('program\u0000'))
    .sort((a, b) => median(a[1].at) - median(b[1].at));
  for (const [key, times] of ordered) {
    const step = key.slice('program\u0000'.length);
    const took = median(times.took);
    const window = steps.get(`window\u0000${step}`);
    console.log(`${step.padEnd(60)} ${median(times.at).toFixed(1).padStart(13)} ${took.toFixed(1).padStart(10)} ` +
      `${`${(100 * took / paintMedian).toFixed(1)}%`.padStart(7)} ${String(times.at.length).padStart(7)} ` +
      `${window ? median(window.at).toFixed(1).padStart(14) : ''.padStart(14)}` +
      (referenceProgram ? ` ${steps.has(`reference\u0000${step}`) ?
        median(steps.get(`reference\u0000${step}`).at).toFixed(1).padStart(15) : ''.padStart(15)}` : ''));
  }
  // Steps of the reference build's start that this build no longer takes.
  for (const [key, times] of steps) {
    if (!key.startsWith('reference\u0000')) continue;
    const step = key.slice('reference\u0000'.length);
    if (steps.has(`program\u0000${step}`)) continue;
    console.log(`reference build only: ${step.padEnd(60)} reached ${median(times.at).toFixed(1)} ms`);
  }
} finally {
  await service.stop();
}
