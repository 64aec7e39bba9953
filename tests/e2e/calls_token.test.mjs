// End-to-end: the call server rejects a device's token in the middle of a
// connected call. The call stays up: the device takes fresh credentials from
// its page and opens a new signalling connection with them, the running
// peer connection and its media carry on untouched, and frames go out on
// the new connection. A second rejection in the same call ends it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { programAvailable, skipUnlessCi, waitFor } from './harness.mjs';
import { callToolsAvailable, deviceOf, kAcceptGreen, loudestUntil, pressPanelButton, withCopies } from './call_harness.mjs';

const skip = skipUnlessCi(!programAvailable() ? 'the orvikdesk program is not built' : callToolsAvailable() || false);

// A tone on the far side's microphone measures far above this on the near
// side's speaker; silence and comfort noise stay below it.
const kHeard = 0.02;

async function rejectToken(service, address) {
  const response = await fetch(new URL('/fixture/reject-token', service.callServerURL), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ address }) });
  if (response.status !== 204) throw new Error(`reject-token ${response.status}`);
}

// The signalling connections one device opened, in order.
// Printed by the call's timeline: a rejection, and a peer connection's
// first step.
const kRejected = 'call socket rejected the token (invalid_token)';
const kNewConnection = 'peer connection (ICE+DTLS) new → connecting';

function connectionsOf(service, user, device) {
  return service.seen.filter((entry) => entry.event === 'connection' && entry.query.userNumber === user &&
    entry.query.deviceUdid === device);
}

// How many lines a copy printed with `text`, from line `since` on.
function count(copy, text, since = 0) {
  return copy.lines.slice(since).filter((line) => line.includes(text)).length;
}

// Places a call from Alice to Bob and waits until both sides are connected
// and each hears the other.
async function connectedCall(service, alice, bob, since) {
  await service.command('alice', { do: 'call', to: '1002' });
  await pressPanelButton(bob, kAcceptGreen, 'Accept');
  await waitFor(() => count(alice, 'CONNECTED', since) && count(bob, 'CONNECTED', since),
    { what: 'both sides connected', timeoutMs: 45000 });
  await waitFor(async () => (await bob.playedLevel(1000)) > kHeard, { what: 'Bob hearing Alice', timeoutMs: 15000 });
  await waitFor(async () => (await alice.playedLevel(1000)) > kHeard, { what: 'Alice hearing Bob', timeoutMs: 15000 });
}

// Renews the page's token, has the server reject the old one, and checks
// that the call carries on: a new connection with the new token, the old
// one closed, the same peer connection, sound both ways.
async function rejectOnceAndCarryOn(service, copy, other, { user, copyName, expectedToken, since }) {
  const device = deviceOf(service, copyName);
  const before = connectionsOf(service, user, device);
  const callSocket = before[before.length - 1];
  const offersBefore = service.frames('offer').length;
  const answersBefore = service.frames('answer').length;
  assert.equal(count(copy, kNewConnection, since), 1);

  await service.command(copyName, { do: 'renewToken' });
  await waitFor(() => service.phoneEvents(copyName, 'tokenRenewed').some((entry) => entry.data.token === expectedToken),
    { what: `${copyName}'s renewed token` });
  const rejectedAt = Date.now();
  await rejectToken(service, `${user}_${device}`);

  const fresh = await waitFor(() => connectionsOf(service, user, device).find((entry) => entry.at >= rejectedAt),
    { what: `${copyName}'s new signalling connection`, timeoutMs: 20000 });
  assert.equal(fresh.query.token, expectedToken);
  assert.notEqual(fresh.id, callSocket.id);
  await waitFor(() => service.seen.some((entry) => entry.event === 'disconnect' && entry.id === callSocket.id),
    { what: `${copyName}'s rejected connection closed`, timeoutMs: 10000 });
  // The socket reconnects on its own thread with the token the page renewed;
  // the manager hears of the rejection on the main queue, which a loaded
  // machine may reach after the server saw the new connection.
  await waitFor(() => count(copy, kRejected, since) >= 1 &&
      count(copy, '[WebView] credential fetch requested — reason=invalid-token', since) >= 1,
    { what: `${copyName}'s rejection heard and credentials asked for`, timeoutMs: 10000 });
  assert.equal(count(copy, kRejected, since), 1);

  // No second peer connection, no offer or answer (which an ICE restart
  // would send), ICE never left "connected", and the sound goes on both
  // ways over the connection the call began with.
  assert.equal(count(copy, kNewConnection, since), 1);
  assert.equal(count(copy, 'ICE state connected →', since), 0);
  const hears = await loudestUntil(copy, kHeard);
  const otherHears = await loudestUntil(other, kHeard);
  assert.ok(hears > kHeard, `${copyName} still hears the other side (${hears})`);
  assert.ok(otherHears > kHeard, `the other side still hears ${copyName} (${otherHears})`);
  assert.equal(service.frames('offer').length, offersBefore, 'no new offer');
  assert.equal(service.frames('answer').length, answersBefore, 'no new answer');
  assert.equal(copy.audioWindows().length, 1);
  assert.equal(other.audioWindows().length, 1);
  return fresh;
}

test('a token rejected mid-call is renewed from the page and the call carries on; a second rejection ends it',
  { skip }, async () => {
    await withCopies([{ copy: 'alice', user: '1001', peer: '1002' }, { copy: 'bob', user: '1002', peer: '1001' }],
      async ({ service, copies: { alice, bob } }) => {
        const aliceDevice = deviceOf(service, 'alice');

        // 1. The callee's token is rejected once; afterwards its hang-up
        //    goes out on the new connection and reaches the caller.
        let since = { alice: alice.lines.length, bob: bob.lines.length };
        await connectedCall(service, alice, bob, since);
        const fresh = await rejectOnceAndCarryOn(service, bob, alice,
          { user: '1002', copyName: 'bob', expectedToken: 'token-1002-1', since: since.bob });
        assert.equal(service.frames('endCall').length, 0, 'nobody ended the call');
        const hangUpAt = Date.now();
        await service.command('bob', { do: 'hangUp' });
        const end = await waitFor(() => service.frames('endCall').find((entry) => entry.from === '1002' && entry.at >= hangUpAt),
          { what: "Bob's end frame", timeoutMs: 15000 });
        assert.equal(end.frame.to, `1001_${aliceDevice}`);
        assert.ok(!service.seen.some((entry) => entry.event === 'disconnect' && entry.id === fresh.id && entry.at < end.at),
          "the end went out while Bob's new connection was open");
        await waitFor(() => alice.audioWindows().length === 0 && bob.audioWindows().length === 0,
          { what: 'both call windows closing', timeoutMs: 15000 });
        await waitFor(() => service.pageCalls('alice', '__orvikNativeCallActiveChanged').filter((entry) => entry.data.args[0] === false).length === 1 &&
          service.pageCalls('bob', '__orvikNativeCallActiveChanged').filter((entry) => entry.data.args[0] === false).length === 1,
        { what: 'both pages told the call ended' });

        // 2. The caller's token: the first rejection is renewed, the second
        //    in the same call fails it on the caller's side.
        since = { alice: alice.lines.length, bob: bob.lines.length };
        await connectedCall(service, alice, bob, since);
        await rejectOnceAndCarryOn(service, alice, bob,
          { user: '1001', copyName: 'alice', expectedToken: 'token-1001-1', since: since.alice });
        await rejectToken(service, `1001_${aliceDevice}`);
        await waitFor(() => count(alice, kRejected, since.alice) === 2,
          { what: "Alice's second rejection", timeoutMs: 10000 });
        await waitFor(() => alice.audioWindows().length === 0, { what: "Alice's call window closing", timeoutMs: 15000 });
        const records = await waitFor(() => {
          const all = service.pageCalls('alice', '__orvikLogNativeCall');
          return all.length === 2 && all;
        }, { what: "Alice's second call record" });
        assert.equal(records[1].data.args[0].wasConnected, true);
        await service.command('bob', { do: 'hangUp' });
        await waitFor(() => bob.audioWindows().length === 0, { what: "Bob's call window closing", timeoutMs: 15000 });
      });
  });

