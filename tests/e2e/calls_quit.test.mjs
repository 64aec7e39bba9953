// End-to-end: a program told to end (SIGTERM, as a logout or a polite kill
// does) during a call hangs up first: its end message reaches the call server
// and the peer before the process is gone, and the peer's call ends.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { programAvailable, skipUnlessCi, waitFor } from './harness.mjs';
import { callToolsAvailable, connectAudioCall, withCopies } from './call_harness.mjs';

const skip = skipUnlessCi(!programAvailable() ? 'the orvikdesk program is not built' : callToolsAvailable() || false);

test('a program ended during a call sends its end message before it goes', { skip }, async () => {
  await withCopies([
    { copy: 'alice', user: '1001', peer: '1002' },
    { copy: 'bob', user: '1002', peer: '1001' },
  ], async ({ service, copies: { alice, bob } }) => {
    await connectAudioCall(service, { caller: alice, callerCopy: 'alice', callee: bob, number: '1002' });
    const since = Date.now();
    const pid = alice.run.programPid();
    assert.ok(pid, 'the program runs');
    const child = alice.run.child;
    const gone = new Promise((resolve) => child.once('exit', () => resolve(Date.now())));
    process.kill(pid, 'SIGTERM');
    const goneAt = await gone;
    const ends = service.frames('endCall').filter((entry) => entry.from === '1001' && entry.at >= since);
    assert.ok(ends.length > 0, 'no end message from the quitting side');
    assert.ok(ends[0].at <= goneAt, 'the end message came after the program had gone');
    assert.ok(alice.printed('[AppDelegate] terminate requested during active call — hanging up before quit'));
    await waitFor(() => service.pageCalls('bob', '__orvikNativeCallActiveChanged')
      .some((entry) => entry.at >= since && entry.data.args[0] === false), { what: "Bob's call ending", timeoutMs: 20000 });
  });
});
