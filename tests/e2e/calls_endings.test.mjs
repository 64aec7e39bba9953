// End-to-end: calls that end before anyone talks: the caller cancels while
// it rings, the callee declines, the callee is busy in another call, and a
// busy reply that comes after 25 s of ringing (the callee's own no-answer
// time-out) ends as a missed call, and so does a callee's panel that nobody
// answers. One set of copies places the calls one after another, as a person
// would.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { lateLimit, programAvailable, skipUnlessCi, waitFor } from './harness.mjs';
import {
  callToolsAvailable, deviceOf, kAcceptGreen, kDeclineRed, kPanelTitle, pressPanelButton, sleep, watchWindowsGoing,
  withCopies,
} from './call_harness.mjs';

const skip = skipUnlessCi(!programAvailable() ? 'the orvikdesk program is not built' : callToolsAvailable() || false);


// Frames one user sent after `since`, of one type.
function sent(service, user, type, since) {
  return service.frames(type).filter((entry) => entry.from === user && entry.at >= since);
}

function activeFlags(service, copy, since = 0) {
  return service.pageCalls(copy, '__orvikNativeCallActiveChanged').filter((entry) => entry.at >= since)
    .map((entry) => entry.data.args[0]);
}

// Waits until a copy's call is over and cleaned up: its page was told.
async function idle(service, copy, since) {
  await waitFor(() => activeFlags(service, copy, since).includes(false), { what: `${copy} idle again`, timeoutMs: 20000 });
}


test('cancel, decline, busy and a late busy end with their frames, page reports and timings', { skip }, async () => {
  await withCopies([
    { copy: 'alice', user: '1001', peer: '1002' },
    { copy: 'bob', user: '1002', peer: '1001' },
    { copy: 'carol', user: '1003', peer: '1002' },
  ], async ({ service, copies: { alice, bob, carol } }) => {
    const aliceDevice = deviceOf(service, 'alice');
    const aliceWindows = await watchWindowsGoing(alice);

    // 1. Alice cancels while Bob's device rings.
    let since = Date.now();
    await service.command('alice', { do: 'call', to: '1002' });
    await waitFor(() => sent(service, '1002', 'offerReceived', since).length, { what: 'ringing', timeoutMs: 30000 });
    await waitFor(() => bob.windows(kPanelTitle).length === 1, { what: "Bob's panel" });
    await service.command('alice', { do: 'hangUp' });
    const [cancel] = await waitFor(() => sent(service, '1001', 'endCall', since).length && sent(service, '1001', 'endCall', since),
      { what: 'the cancel' });
    // Not connected: the cancel goes to every device of the callee.
    assert.equal(cancel.frame.to, '1002');
    await waitFor(() => sent(service, '1001', 'StopRinging', since).some((entry) => entry.frame.to === '1002'),
      { what: '"StopRinging"' });
    const aliceClosedAfterCancel = await aliceWindows.callWindowsClosedAfter(cancel.at, "Alice's window after the cancel");
    // 0.3 s by design; the bound leaves room for a loaded machine and still
    // tells it from the 2.0 s and 4.0 s endings.
    assert.ok(aliceClosedAfterCancel < lateLimit(300, 2300), `closed ${aliceClosedAfterCancel} ms after the cancel (0.3 s wanted)`);
    await waitFor(() => bob.windows(kPanelTitle).length === 0, { what: "Bob's panel closing after the cancel" });
    await idle(service, 'alice', since);
    await idle(service, 'bob', since);

    // 2. Bob declines: the caller hears busy, Bob's devices and page are told.
    since = Date.now();
    await service.command('alice', { do: 'call', to: '1002' });
    await waitFor(() => sent(service, '1002', 'offerReceived', since).length, { what: 'ringing again', timeoutMs: 30000 });
    await pressPanelButton(bob, kDeclineRed, 'Decline');
    const [decline] = await waitFor(() => sent(service, '1002', 'userBusy', since).length && sent(service, '1002', 'userBusy', since),
      { what: 'the decline' });
    assert.equal(decline.frame.to, '1001');
    await waitFor(() => service.seen.some((entry) => entry.event === 'sendToMyDevices' && entry.from === '1002' &&
      entry.at >= since && JSON.stringify(entry.notice).includes('rejectCall')), { what: '"rejectCall" to my devices' });
    await waitFor(() => service.pageCalls('bob', '__orvikBroadcastReject').some((entry) => entry.at >= since),
      { what: "Bob's page told of the decline" });
    // Bob's page records the declined call as missed.
    await waitFor(() => service.pageCalls('bob', '__orvikUpdateCallStatus').some((entry) => entry.at >= since &&
      entry.data.args[0] === 'missed'), { what: 'the declined call recorded as missed' });
    await waitFor(() => bob.windows(kPanelTitle).length === 0, { what: "Bob's panel closing after Decline" });
    // Busy shows for 2.5 s, the window closes at 4.0 s.
    const aliceClosedAfterDecline = await aliceWindows.callWindowsClosedAfter(decline.at, "Alice's window after the decline");
    assert.ok(aliceClosedAfterDecline >= 3300 && aliceClosedAfterDecline < lateLimit(4000, 2500),
      `closed ${aliceClosedAfterDecline} ms after the decline (4.0 s wanted)`);
    await idle(service, 'alice', since);
    await idle(service, 'bob', since);

    // 3. Bob is in a call with Carol when Alice calls: Bob's device answers busy.
    since = Date.now();
    await service.command('carol', { do: 'call', to: '1002' });
    await waitFor(() => sent(service, '1002', 'offerReceived', since).length, { what: 'Bob ringing for Carol', timeoutMs: 30000 });
    await pressPanelButton(bob, kAcceptGreen, 'Accept');
    await waitFor(() => sent(service, '1002', 'answer', since).length, { what: "Bob's answer to Carol", timeoutMs: 30000 });
    const busySince = Date.now();
    await service.command('alice', { do: 'call', to: '1002' });
    const [busy] = await waitFor(() => sent(service, '1002', 'userBusy', busySince).length &&
      sent(service, '1002', 'userBusy', busySince), { what: 'busy for Alice', timeoutMs: 30000 });
    assert.equal(busy.frame.to, '1001');
    const aliceClosedAfterBusy = await aliceWindows.callWindowsClosedAfter(busy.at, "Alice's window after busy");
    assert.ok(aliceClosedAfterBusy >= 3300 && aliceClosedAfterBusy < lateLimit(4000, 2500),
      `closed ${aliceClosedAfterBusy} ms after busy (4.0 s wanted)`);
    // Bob's call with Carol goes on.
    assert.equal(bob.audioWindows().length, 1);
    assert.equal(carol.audioWindows().length, 1);
    await service.command('carol', { do: 'hangUp' });
    await idle(service, 'carol', since);
    await idle(service, 'bob', since);
    await idle(service, 'alice', busySince);

    // 4. A busy reply after 25 s of ringing is the callee's no-answer: missed.
    since = Date.now();
    await service.command('alice', { do: 'call', to: '1002' });
    await waitFor(() => sent(service, '1002', 'offerReceived', since).length, { what: 'ringing a last time', timeoutMs: 30000 });
    await sleep(Math.max(0, since + 26500 - Date.now()));
    const lateBusyAt = Date.now();
    await service.send(`1001_${aliceDevice}`, { type: 'userBusy', to: '1001', from: `1002_${deviceOf(service, 'bob')}` });
    const [expiry] = await waitFor(() => sent(service, '1001', 'endCall', lateBusyAt).length &&
      sent(service, '1001', 'endCall', lateBusyAt), { what: 'the no-answer end frames', timeoutMs: 5000 });
    // Before the 35 s ring timer: the late busy ended it, as missed.
    assert.ok(expiry.at - since < 33000, `ended ${expiry.at - since} ms after placing`);
    assert.equal(expiry.frame.to, '1002');
    await waitFor(() => sent(service, '1001', 'StopRinging', lateBusyAt).length, { what: '"StopRinging" at expiry' });
    // Counted from Alice's end frames, sent as her copy takes the call for
    // missed and starts the window's 2.0 s: how long the late busy took to
    // reach her copy is no part of it.
    const aliceClosedAfterMissed = await aliceWindows.callWindowsClosedAfter(expiry.at, "Alice's window after the late busy");
    assert.ok(aliceClosedAfterMissed >= 1500 && aliceClosedAfterMissed < lateLimit(2000, 1900),
      `closed ${aliceClosedAfterMissed} ms after the late busy ended the call (2.0 s wanted)`);
    await idle(service, 'alice', since);
    await idle(service, 'bob', since);

    // 5. Nobody answers Bob's panel: after its 30 s it declines, and Alice's
    // copy, after that long a ring, takes his busy for no answer.
    since = Date.now();
    const aliceLinesBefore = alice.lines.length;
    await service.command('alice', { do: 'call', to: '1002' });
    await waitFor(() => bob.windows(kPanelTitle).length === 1, { what: "Bob's panel, left alone", timeoutMs: 30000 });
    const [unanswered] = await waitFor(() => sent(service, '1002', 'userBusy', since).length &&
      sent(service, '1002', 'userBusy', since), { what: "Bob's unanswered panel declining", timeoutMs: 40000 });
    assert.equal(unanswered.frame.to, '1001');
    assert.ok(unanswered.at - since >= 29000, `declined ${unanswered.at - since} ms after placing (30 s wanted)`);
    assert.equal(sent(service, '1002', 'endCall', since).length, 0, 'no "endCall" from the unanswered panel');
    await waitFor(() => service.seen.some((entry) => entry.event === 'sendToMyDevices' && entry.from === '1002' &&
      entry.at >= since && JSON.stringify(entry.notice).includes('rejectCall')), { what: '"rejectCall" to my devices' });
    await waitFor(() => bob.windows(kPanelTitle).length === 0, { what: "Bob's panel closing after its time-out" });
    const aliceSaid = () => alice.lines.slice(aliceLinesBefore);
    await waitFor(() => aliceSaid().some((line) => line.includes('· state calling → missed')),
      { what: 'Alice taking it for no answer', timeoutMs: 5000 });
    assert.ok(!aliceSaid().some((line) => line.includes('· state calling → busy')), 'Alice never shows busy');
    // No answer closes after 2.0 s; busy would show for 2.5 s and close at
    // 4.0 s. Counted, as above, from Alice's end frame.
    const [gaveUp] = await waitFor(() => {
      const frames = sent(service, '1001', 'endCall', unanswered.at);
      return frames.length && frames;
    }, { what: "Alice's end frame for no answer", timeoutMs: 5000 });
    const aliceClosedAfterNoAnswer = await aliceWindows.callWindowsClosedAfter(gaveUp.at, "Alice's window after no answer");
    assert.ok(aliceClosedAfterNoAnswer >= 1500 && aliceClosedAfterNoAnswer < lateLimit(2000, 1300),
      `closed ${aliceClosedAfterNoAnswer} ms after no answer ended the call (2.0 s wanted)`);
  });
});
