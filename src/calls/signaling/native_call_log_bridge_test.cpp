/*
 * Feeds the bridge hand-built call contexts and checks its two outputs: the scripts that reach a
 * recording page and the lines written to a captured log. Scripts wait on a virtual main queue, so
 * a test runs the queue until idle before it looks at the page. The bridge's duplicate guards
 * carry over from one report to the next within a test, so the order of the reports and the resets
 * between them decide which scripts appear. The last test runs the scripts in node instead of
 * matching their text.
 */
#include "calls/signaling/native_call_log_bridge.h"

#include <gtest/gtest.h>

#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/test_support/subprocess.h"

namespace orvik {
namespace {

using platform::PageScriptResult;

class NativeCallLogBridgeTest : public ::testing::Test {
 protected:
  NativeCallLogBridgeTest() {
    // The end-call script answers with the path it took, the others with true for "function
    // found". The first field is the error text, so nullopt means the script ran.
    page->reply = [](const std::string& script) {
      return script.find("EndOutgoingCallOnServer") != std::string::npos ? PageScriptResult{std::nullopt, "ordered"}
                                                                          : PageScriptResult{std::nullopt, true};
    };
  }

  // The number reaches the call records unchanged but the server end as its digits, 47912, and
  // later expectations rely on both forms. Contexts made with the default session id count as the
  // same call for the session guards.
  CallLogContext outgoing(std::optional<std::int64_t> callId = std::nullopt, std::string session = "session-1") {
    CallLogContext context;
    context.direction = CallDirection::outgoing;
    context.callId = callId;
    context.remoteUserNumber = "+47 (9) 12";
    context.isAudio = true;
    context.sessionId = std::move(session);
    context.webView = page;
    return context;
  }
  CallLogContext incoming(std::optional<std::int64_t> callId, bool connected) {
    CallLogContext context = outgoing(callId, "incoming-session");
    context.direction = CallDirection::incoming;
    // The bridge reads the same virtual clock, so a connect time 42 seconds back must come out as
    // durationSeconds 42.
    if (connected) context.connectedAt = queue.clock().now() - std::chrono::seconds(42);
    return context;
  }

  // Scripts that reached the page, and how many of them call `function`.
  std::size_t callsOf(const std::string& function) {
    // The reports are only queued until this runs. The count covers the whole test so far, not
    // just the time since the last check.
    queue.runUntilIdle();
    return static_cast<std::size_t>(std::count_if(page->scripts.begin(), page->scripts.end(), [&](const auto& s) {
      // Looks for the existence check around the page function, so a script that names the
      // function in some other way is not counted.
      return s.find("if (window." + function + ")") != std::string::npos;
    }));
  }
  // Does not run the queue: lines that depend on a script's answer appear only after the test has
  // done so.
  bool logged(const std::string& text) const {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
  }

  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  std::shared_ptr<platform::RecordingPageScriptSink> page = std::make_shared<platform::RecordingPageScriptSink>();
  std::vector<std::string> lines;
  // Declared last because it uses the queue's clock and its log function writes to `lines`; both
  // must be built before it and destroyed after it.
  NativeCallLogBridge bridge{&queue.clock(), [this](const std::string& line) { lines.push_back(line); }};
};

// clearLogged() is not called here, so both the per-call flag and the session list are in force.
// "ringTimeout" on its own would be enough for a server end, so a count of 1 means that the first
// "endCall" already covered the session.
TEST_F(NativeCallLogBridgeTest, OneOutgoingRecordAndOneServerEndWhateverTheTriggers) {
  bridge.finalize(outgoing(), "endCall");
  bridge.finalize(outgoing(), "remoteEnd");
  bridge.finalize(outgoing(), "ringTimeout");
  EXPECT_EQ(callsOf("__orvikLogNativeCall"), 1u);
  EXPECT_EQ(callsOf("__orvikUpdateCallStatus"), 0u);
  EXPECT_EQ(callsOf("__orvikEndOutgoingCallOnServer"), 1u);
  EXPECT_TRUE(logged("[CallLog] logOutgoing — JS bridge received it; see JS [CallLog] lines for save+send outcome"));
  EXPECT_TRUE(logged("[CallEnd] serverEnd — JS path: ordered"));
}

TEST_F(NativeCallLogBridgeTest, ALateTriggerAfterTheResetIsCaughtByTheSessionList) {
  bridge.finalize(outgoing(), "endCall");
  // Drops the per-call flag, which leaves the session id as the only thing that can stop the
  // second record.
  bridge.clearLogged();
  bridge.logOutgoing(outgoing(), "remoteEnd");
  EXPECT_EQ(callsOf("__orvikLogNativeCall"), 1u);
  EXPECT_TRUE(logged("logOutgoing SKIP — this session was already logged (late trigger after reset)"));
}

TEST_F(NativeCallLogBridgeTest, UnansweredCallEndsOnTheServerAtOnceAndCleansTheRecordWhenTheIdArrives) {
  bridge.finalize(outgoing(), "endCall");
  // Same session, now with an id. The end-call request has already gone out, so only the record
  // clean-up is left: skipApi turns true and the id is 77.
  bridge.serverEnd(outgoing(77), "lateCallId");
  queue.runUntilIdle();
  // In order: the outgoing record, the immediate server end without an id, and the clean-up with
  // the id.
  ASSERT_EQ(page->scripts.size(), 3u);
  EXPECT_NE(page->scripts[1].find("({ otherUserId: \"47912\", status: \"missed\", callId: null, skipApi: false })"),
            std::string::npos);
  EXPECT_NE(page->scripts[2].find("({ otherUserId: \"47912\", status: \"missed\", callId: 77, skipApi: true })"),
            std::string::npos);
  EXPECT_TRUE(logged("[CallEnd] ⚠️ serverEnd — no callId yet; endCall API now, record cleanup when the id arrives"));
}

struct ServerEndCase {
  const char* trigger;
  bool connected;
  bool expectScript;
};

// Each row gets a new fixture and so a new bridge; no session or call id remembered from one row
// can suppress the script of another.
class ServerEndTriggerTest : public NativeCallLogBridgeTest, public ::testing::WithParamInterface<ServerEndCase> {};

TEST_P(ServerEndTriggerTest, OnlyUnansweredOutgoingCallsEndedLocallyReachTheServer) {
  CallLogContext context = outgoing(5);
  // Having a connect time is what counts as answered, even when it equals the current time and the
  // call lasted zero seconds.
  if (GetParam().connected) context.connectedAt = queue.clock().now();
  bridge.serverEnd(context, GetParam().trigger);
  EXPECT_EQ(callsOf("__orvikEndOutgoingCallOnServer"), GetParam().expectScript ? 1u : 0u);
}

// "remoteEnd" and "busyOrRemoteDecline" expect no script although the call was unanswered. The
// last row pairs a trigger that normally sends one with an answered call, which must win.
INSTANTIATE_TEST_SUITE_P(Triggers, ServerEndTriggerTest,
                         ::testing::Values(ServerEndCase{"endCall", false, true}, ServerEndCase{"ringTimeout", false, true},
                                           ServerEndCase{"iceFailed", false, true}, ServerEndCase{"authFailed", false, true},
                                           ServerEndCase{"lateCallId", false, true}, ServerEndCase{"remoteEnd", false, false},
                                           ServerEndCase{"busyOrRemoteDecline", false, false},
                                           ServerEndCase{"endCall", true, false}),
                         [](const auto& info) {
                           // "endCall" occurs in two rows and gtest needs unique test names, hence
                           // the suffix.
                           return std::string(info.param.trigger) + (info.param.connected ? "Connected" : "Unanswered");
                         });

TEST_F(NativeCallLogBridgeTest, OtherUserIdKeepsOnlyAsciiDigits) {
  EXPECT_EQ(NativeCallLogBridge::numericUserId("+9 (8) 7"), "987");
  EXPECT_EQ(NativeCallLogBridge::numericUserId("٣١²"), "");  // other scripts' digits are not a user id
  EXPECT_EQ(NativeCallLogBridge::numericUserId(std::nullopt), "");
  CallLogContext context = outgoing(9);
  context.remoteUserNumber = "";
  // An empty number gives no user id to name in the request, but record 9 can still be cleaned up,
  // so the script goes out with skipApi true.
  bridge.serverEnd(context, "endCall");
  queue.runUntilIdle();
  ASSERT_EQ(page->scripts.size(), 1u);
  EXPECT_NE(page->scripts[0].find("callId: 9, skipApi: true"), std::string::npos);
}

TEST_F(NativeCallLogBridgeTest, ServerEndWithoutAPageIsTriedAgainLater) {
  CallLogContext context = outgoing();
  context.webView.reset();
  // The aborted attempt must not mark the session as ended, or the second call would be suppressed
  // or lose its request. skipApi false below shows that the request is still due.
  bridge.serverEnd(context, "endCall");
  EXPECT_TRUE(logged("[CallEnd] serverEnd ABORT — webView is nil, JS bridge unreachable"));
  bridge.serverEnd(outgoing(), "ringTimeout");
  queue.runUntilIdle();
  ASSERT_EQ(page->scripts.size(), 1u);
  EXPECT_NE(page->scripts[0].find("skipApi: false"), std::string::npos);
}

TEST_F(NativeCallLogBridgeTest, IncomingCallsReportTheRecordAndTheStatus) {
  bridge.finalize(incoming(31, true), "remoteEnd");
  queue.runUntilIdle();
  ASSERT_EQ(page->scripts.size(), 2u);
  EXPECT_NE(page->scripts[0].find("window.__orvikLogNativeIncomingCall({ fromUserNumber: \"+47 (9) 12\", isAudio: true, "
                                  "wasConnected: true, durationSeconds: 42, callId: 31 })"),
            std::string::npos);
  EXPECT_NE(page->scripts[1].find("window.__orvikUpdateCallStatus(\"complete\", 31)"), std::string::npos);

  bridge.clearLogged();
  // The session is the same as before, yet its status is still attempted, as "missed" because this
  // call never connected. Without an id it cannot be sent, so the count stays at the 1 from the
  // first call.
  bridge.finalize(incoming(std::nullopt, false), "remoteEnd");
  EXPECT_EQ(callsOf("__orvikUpdateCallStatus"), 1u);
  EXPECT_TRUE(logged("⚠️ sendStatus(missed) SKIP — incoming call but no callId known"));
}

// The scripts run in the order of the calls. The status and the record identify the call by its
// id, the reject request by the session id.
TEST_F(NativeCallLogBridgeTest, DecliningSendsStatusThenRejectThenRecord) {
  const CallLogContext context = incoming(8, false);
  bridge.sendStatus("missed", context, "reject");
  bridge.postRejectApi(context);
  bridge.logRejected(context, "reject");
  queue.runUntilIdle();
  ASSERT_EQ(page->scripts.size(), 3u);
  EXPECT_NE(page->scripts[0].find("__orvikUpdateCallStatus(\"missed\", 8)"), std::string::npos);
  EXPECT_NE(page->scripts[1].find("__orvikPostRejectCallApi(\"incoming-session\")"), std::string::npos);
  EXPECT_NE(page->scripts[2].find("__orvikLogNativeIncomingRejectedCall({ fromUserNumber: \"+47 (9) 12\", isAudio: "
                                  "true, callId: 8 })"),
            std::string::npos);
}

TEST_F(NativeCallLogBridgeTest, RemembersTheNewest50Sessions) {
  // Stores 51 sessions, s0 to s50, in a list that holds 50, so s50 pushes out s0. The reset after
  // each record leaves the session list as the only guard.
  for (int i = 0; i <= 50; ++i) {
    bridge.logOutgoing(outgoing(std::nullopt, "s" + std::to_string(i)), "endCall");
    bridge.clearLogged();
  }
  EXPECT_EQ(callsOf("__orvikLogNativeCall"), 51u);
  bridge.logOutgoing(outgoing(std::nullopt, "s50"), "late");
  bridge.clearLogged();
  bridge.logOutgoing(outgoing(std::nullopt, "s0"), "late");  // evicted: logged again
  EXPECT_EQ(callsOf("__orvikLogNativeCall"), 52u);
}

TEST_F(NativeCallLogBridgeTest, ServerEndSetsEvictTheOldestNotTheNewest) {
  // Session and call id both change each round, so both remembered sets go past 50 and each has to
  // drop its own oldest entry.
  for (int i = 0; i <= 50; ++i) bridge.serverEnd(outgoing(i, "s" + std::to_string(i)), "endCall");
  EXPECT_EQ(callsOf("__orvikEndOutgoingCallOnServer"), 51u);
  bridge.serverEnd(outgoing(50, "s50"), "endCall");  // just added: still remembered
  EXPECT_EQ(callsOf("__orvikEndOutgoingCallOnServer"), 51u);
  bridge.serverEnd(outgoing(0, "s0"), "endCall");  // the oldest made room
  EXPECT_EQ(callsOf("__orvikEndOutgoingCallOnServer"), 52u);
}

TEST_F(NativeCallLogBridgeTest, MissingPageFunctionIsLoggedNotAnError) {
  // An answer of false means the script ran but found no such function; an error text, as in the
  // second half, means the script itself failed. Each has its own log line.
  page->reply = [](const std::string&) { return PageScriptResult{std::nullopt, false}; };
  bridge.logOutgoing(outgoing(), "endCall");
  queue.runUntilIdle();
  EXPECT_TRUE(logged("[CallLog] logOutgoing — window.__orvikLogNativeCall NOT FOUND in JS, nothing was logged"));
  page->reply = [](const std::string&) { return PageScriptResult{"ReferenceError: boom", nullptr}; };
  bridge.sendStatus("accepted", incoming(3, false), "accept");
  queue.runUntilIdle();
  EXPECT_TRUE(logged("[CallLog] sendStatus — JS bridge call FAILED: ReferenceError: boom"));
}

TEST_F(NativeCallLogBridgeTest, WithoutAPageTheRecordIsNotMarkedAndAFutureConnectTimeCountsZero) {
  CallLogContext context = outgoing();
  context.webView.reset();
  bridge.logOutgoing(context, "endCall");
  // Neither guard may be set without a page: the next record uses the same session with no reset
  // between and must still go out.
  EXPECT_FALSE(bridge.logged());
  context = outgoing();
  // A connect time 30 seconds ahead would give a duration of -30; it is reported as 0, while the
  // call still counts as connected.
  context.connectedAt = queue.clock().now() + std::chrono::seconds(30);
  bridge.logOutgoing(context, "endCall");
  queue.runUntilIdle();
  ASSERT_EQ(page->scripts.size(), 1u);
  EXPECT_NE(page->scripts[0].find("wasConnected: true, durationSeconds: 0"), std::string::npos);
}

// The scripts run in a real JavaScript engine: the page functions get exactly
// the objects above, even for numbers holding quotes and line breaks, and the
// end-call script answers with its path.
std::string withoutSemicolon(const std::string& script) {
  // A trailing semicolon would be a syntax error where the script is placed as an argument inside
  // seen.push(...).
  return script.ends_with(";") ? script.substr(0, script.size() - 1) : script;
}

class NativeCallLogBridgeIntegration : public NativeCallLogBridgeTest {};

TEST_F(NativeCallLogBridgeIntegration, ScriptsRunInARealEngine) {
  if (!orvik::testing::hasProgram("node")) GTEST_SKIP() << "node is not installed";
  CallLogContext context = outgoing(std::nullopt, "sess\"ion");
  // U+2028 is a line separator that older JavaScript engines reject inside a string literal, so it
  // tests the escaping along with the quotes and the line break.
  context.remoteUserNumber = "+47 \"12\"\n\u2028'3";
  bridge.logOutgoing(context, "endCall");
  bridge.serverEnd(context, "endCall");
  queue.runUntilIdle();
  ASSERT_EQ(page->scripts.size(), 2u);
  // While the first push evaluates its argument, the page function adds its own entry, so seen[0]
  // is the record object, seen[1] the first script's answer and seen[2] the second's. The delete
  // function is defined only after both scripts have run, so the end-call script finds no page
  // function to use.
  const std::string program =
      "const window = globalThis; const seen = [];\n"
      "window.__orvikLogNativeCall = (o) => seen.push(o);\n"
      "seen.push(" + withoutSemicolon(page->scripts[0]) + ");\n"
      "seen.push(" + withoutSemicolon(page->scripts[1]) + ");\n"
      "window.__orvikDeleteCallRecord = (id) => seen.push(['deleted', id]);\n"
      "process.stdout.write(JSON.stringify(seen));\n";
  auto result = orvik::testing::runProcess({"node", "-e", program});
  ASSERT_EQ(result.exitCode, 0) << program;
  const auto seen = nlohmann::json::parse(result.output);
  EXPECT_EQ(seen[0], (nlohmann::json{{"toUserNumber", "+47 \"12\"\n\u2028'3"}, {"isAudio", true}, {"wasConnected", false},
                                     {"durationSeconds", 0}, {"callId", nullptr}, {"sessionKey", "sess\"ion"}}));
  EXPECT_EQ(seen[1], true);
  EXPECT_EQ(seen[2], "none");  // no end-call function and no id: nothing to do
}

}  // namespace
}  // namespace orvik
