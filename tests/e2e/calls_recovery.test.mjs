// End-to-end: a connected call whose path drops because the callee's program
// freezes (SIGSTOP). First for a while: the caller shows "Reconnecting..."
// with its call time held, restarts ICE, and once the callee runs again the
// restart is answered and the call goes on, its time counting on from where
// it stopped. Then for good: after the 45 s reconnect window the call ends,
// saying why. One call serves both, so the long wait is paid once.
//
// The relay (coturn) is not the one stopped: when it is, the caller's
// restart gathers again without the relay-only policy, and on a machine
// whose address counts as public the copies then meet directly, so the
// path never stays down.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { lateLimit, programAvailable, skipUnlessCi, waitFor } from './harness.mjs';
import { callToolsAvailable, connectAudioCall, deviceOf, loudestUntil, sleep, withCopies } from './call_harness.mjs';
import { callScreen, clockSeconds, freeze, thaw } from './call_screen.mjs';

const skip = skipUnlessCi(!programAvailable() ? 'the orvikdesk program is not built' : callToolsAvailable() || false);

const kHeard = 0.02;
const kReconnecting = 'Reconnecting...';
// The call timeline's lines (the program prints them; its call manager's own
// lines are left out of a shipped build's output).
const kDropped = 'connection DROPPED mid-call — Reconnecting… (45s window)';
const kRecovered = 'connection RECOVERED after a drop';
const kGaveUp = 'END — connection lost mid-call and did not recover in 45s';

// The lines a copy printed from `offset` on that contain `text`.
function printedSince(copy, offset, text) {
  return copy.lines.slice(offset).some((line) => line.includes(text));
}

function activeFlags(service, copy) {
  return service.pageCalls(copy, '__orvikNativeCallActiveChanged').map((entry) => entry.data.args[0]);
}

test('a dropped path reconnects after an ICE restart with the call time held, and one that stays down ends at 45 s',
  { skip }, async () => {
    await withCopies([{ copy: 'alice', user: '1001', peer: '1002' }, { copy: 'bob', user: '1002', peer: '1001', tone: 660 }],
      async ({ service, copies: { alice, bob } }) => {
        const bobDevice = deviceOf(service, 'bob');
        const screens = { alice: await callScreen(alice), bob: await callScreen(bob) };
        try {
          await connectAudioCall(service, { caller: alice, callerCopy: 'alice', callee: bob, number: '1002' });
          // Both windows count the call's time.
          for (const name of ['alice', 'bob']) {
            await waitFor(async () => (await screens[name].callSeconds()) >= 3, { what: `${name}'s call time`, timeoutMs: 20000 });
          }

          // 1. The callee freezes. The caller keeps the last time it showed
          // and shows "Reconnecting..." instead.
          let aliceOffset = alice.lines.length;
          const frozeAt = Date.now();
          freeze(screens.bob.pid);
          let shownTime = null, shownAt = 0;
          await waitFor(async () => {
            const texts = await screens.alice.texts();
            const time = texts.map(clockSeconds).find((value) => value !== null);
            if (time !== undefined) {
              shownTime = time;
              shownAt = Date.now();
            }
            return texts.includes(kReconnecting);
          }, { what: `"${kReconnecting}" on the caller`, timeoutMs: 30000 });
          assert.ok(shownTime !== null, 'the caller showed its call time before the drop');
          assert.ok(printedSince(alice, aliceOffset, kDropped), "the caller's call timeline shows the drop");
          // 6 s into the drop the caller restarts ICE; the frozen callee
          // cannot answer yet.
          const restart = await waitFor(() => service.frames('iceRestartOffer').find((entry) => entry.from === '1001' &&
            entry.at >= frozeAt), { what: "the caller's ICE restart offer", timeoutMs: 30000 });
          assert.equal(restart.frame.to, `1002_${bobDevice}`);
          assert.equal(restart.frame.iceRestartV1, true);
          assert.ok(restart.frame.iceRestartAttempt >= 1, `attempt ${restart.frame.iceRestartAttempt}`);
          // While the path is down no time is shown: the count is held.
          for (let i = 0; i < 3; i++) {
            assert.equal(await screens.alice.callSeconds(), null, 'no call time while reconnecting');
            await sleep(300);
          }

          // The callee runs again: it answers the restart and both connect.
          const thawedAt = Date.now();
          thaw(screens.bob.pid);
          const answer = await waitFor(() => service.frames('iceRestartAnswer').find((entry) => entry.from === '1002' &&
            entry.at >= thawedAt), { what: "the callee's ICE restart answer", timeoutMs: 30000 });
          assert.equal(answer.frame.iceRestartV1, true);
          assert.ok(printedSince(alice, aliceOffset, 'ICE restart 1/2'), "the caller's timeline shows the restart");
          await waitFor(() => printedSince(alice, aliceOffset, kRecovered),
            { what: 'the caller recovered', timeoutMs: 30000 });
          // The time goes on from where it stopped: the span of the drop is
          // not counted (at least the 6 s before the restart).
          const resumed = await waitFor(async () => {
            const time = await screens.alice.callSeconds();
            return time !== null && { time, at: Date.now() };
          }, { what: "the caller's call time back", timeoutMs: 15000 });
          const counted = resumed.time - shownTime;
          const elapsed = (resumed.at - shownAt) / 1000;
          assert.ok(counted >= 0, `the time went back from ${shownTime} to ${resumed.time}`);
          assert.ok(elapsed - counted >= 5, `only ${elapsed - counted} s of the ${elapsed} s drop were held`);
          await waitFor(async () => (await screens.alice.callSeconds()) >= resumed.time + 2,
            { what: "the caller's call time running again", timeoutMs: 10000 });
          // The media flow again both ways.
          const bobHears = await loudestUntil(bob, kHeard);
          const aliceHears = await loudestUntil(alice, kHeard);
          assert.ok(bobHears > kHeard, `the callee hears the caller after the restart (${bobHears})`);
          assert.ok(aliceHears > kHeard, `the caller hears the callee after the restart (${aliceHears})`);

          // 2. The callee freezes for good: the caller restarts ICE in vain,
          // and its call ends 45 s after the drop showed, saying why.
          aliceOffset = alice.lines.length;
          freeze(screens.bob.pid);
          const opened = await waitFor(() => printedSince(alice, aliceOffset, kDropped) && Date.now(),
            { what: "the caller's second reconnect window", timeoutMs: 30000 });
          await waitFor(() => screens.alice.shows(kReconnecting), { what: `"${kReconnecting}" again`, timeoutMs: 15000 });
          const endedAt = await waitFor(() => printedSince(alice, aliceOffset, kGaveUp) && Date.now(),
            { what: 'the end of the reconnect window', timeoutMs: 70000 });
          const window = (endedAt - opened) / 1000;
          // The reason is printed when the call is cleaned up, 2.6 s after it ended.
          assert.ok(window >= 44 && window < lateLimit(45, 8), `the call ended ${window} s after the drop (45 s wanted)`);
          const end = service.frames('endCall').find((entry) => entry.from === '1001' && entry.at >= opened);
          assert.ok(end, 'the caller told the callee the call ended');
          assert.equal(end.frame.to, `1002_${bobDevice}`);
          await waitFor(() => alice.audioWindows().length === 0, { what: "the caller's window closed", timeoutMs: 15000 });
          await waitFor(() => activeFlags(service, 'alice').at(-1) === false,
            { what: "the caller's page told the call ended", timeoutMs: 15000 });
          const [record] = service.pageCalls('alice', '__orvikLogNativeCall');
          assert.equal(record.data.args[0].wasConnected, true);
        } finally {
          thaw(screens.bob.pid);
          screens.alice.close();
          screens.bob.close();
        }
      });
  });
