/*
 * Checks which messages are muted, when lines are printed, buffered, sent or dropped, and what the
 * page script does in a JavaScript engine. The fixture collects printed lines in a vector and page
 * scripts in a recording sink. Its main queue is virtual, so tests call runUntilIdle before
 * looking at the sink, while the buffer can be read at once. The logger's three conditions (view,
 * readiness, permission) are set separately, so a test can leave out just the one it is about.
 */
#include "core/native_logger.h"

#include <gtest/gtest.h>

#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/test_support/subprocess.h"

namespace orvik {
namespace {

using platform::RecordingPageScriptSink;
using platform::ScopedMainQueue;
using platform::VirtualQueue;

struct MuteCase {
  const char* message;
  bool muted;
};

class MuteTest : public ::testing::TestWithParam<MuteCase> {};

TEST_P(MuteTest, MutesOnlyCallEngineTagsNearTheStart) {
  EXPECT_EQ(isMutedCallLogLine(GetParam().message), GetParam().muted) << GetParam().message;
}

// The pairs probe the edges of the rule: "abcd[CALL]" has four characters before the bracket and
// is muted, "abcde[CALL]" has five and is not. Only the first bracket counts, so a muted tag later
// in the line changes nothing. Tests are named by index, because messages hold characters that are
// not allowed in test names.
INSTANTIATE_TEST_SUITE_P(
    Lines, MuteTest,
    ::testing::Values(
        MuteCase{"📞 [IncomingCall] ringing", true}, MuteCase{"📞 [CallFlow] ringing", false},
        MuteCase{"📞 [WebView] loaded", false}, MuteCase{"[NativeCallMgr] state", true},
        MuteCase{"abcd[CALL] x", true}, MuteCase{"abcde[CALL] x", false},
        MuteCase{"[Call] x", false}, MuteCase{"[CALL x", false}, MuteCase{"[] x", false},
        MuteCase{"[WebView] then [Signaling]", false}, MuteCase{"no bracket at all", false},
        MuteCase{"", false}, MuteCase{"[Signaling]", true}, MuteCase{"[signaling] lower case", false},
        // Four user-perceived characters, whatever their bytes: a family emoji
        // joined by ZWJs, a flag and a skin-toned hand are one character each.
        MuteCase{"👨‍👩‍👧‍👦🇳🇴👋🏽 [PeerConn] x", true}, MuteCase{"👨‍👩‍👧‍👦🇳🇴👋🏽a [PeerConn] x", false},
        MuteCase{"e\u0301e\u0301e\u0301 [ICEMgr] x", true}, MuteCase{"e\u0301e\u0301e\u0301ee[ICEMgr] x", false},
        MuteCase{"\r\n\r\n\r\n\r\n[CALL] crlf pairs are single characters", true},
        MuteCase{"\r\n\r\n\r\n\r\n\r[CALL] five", false}, MuteCase{"é [CallAudio] x", true}),
    [](const auto& info) { return "Line" + std::to_string(info.index); });

class NativeLoggerTest : public ::testing::Test {
 protected:
  std::shared_ptr<NativeLogger> makeLogger() {
    // The lambda writes into the fixture's vector, so a logger must not be used after the fixture
    // is gone; the tests keep it in a local variable.
    return std::make_shared<NativeLogger>([this](const std::string& line) { printed.push_back(line); });
  }

  VirtualQueue queue;
  // Refers to `queue` and is therefore declared after it: members are destroyed in reverse order,
  // so the queue goes last.
  ScopedMainQueue main{queue};
  // The fixture owns the sink. The logger holds it weakly and would treat it as gone without this
  // reference.
  std::shared_ptr<RecordingPageScriptSink> sink = std::make_shared<RecordingPageScriptSink>();
  std::vector<std::string> printed;
};

TEST_F(NativeLoggerTest, MutedMessagesAreNeitherPrintedNorEmitted) {
  auto logger = makeLogger();
  logger->log("📞 [IncomingCall] ring", "NATIVE", NativeLogger::ForwardToWeb{true});
  EXPECT_TRUE(printed.empty());
  EXPECT_TRUE(logger->pendingLines().empty());
  // The counterpart that must get through, showing that the empty results above come from the mute
  // test. No view is attached, so the line stays in the buffer, where it can be counted.
  logger->log("[WebView] loaded", "NATIVE", NativeLogger::ForwardToWeb{true});
  EXPECT_EQ(printed, std::vector<std::string>{"[NATIVE] [WebView] loaded"});
  EXPECT_EQ(logger->pendingLines().size(), 1u);
}

TEST_F(NativeLoggerTest, ExplicitLevelBypassesTheMuteTest) {
  auto logger = makeLogger();
  // The same tag would be muted by the overload that takes ForwardToWeb.
  logger->warn("[Signaling] reconnect failed", "NATIVE");
  EXPECT_EQ(printed, std::vector<std::string>{"[NATIVE] [Signaling] reconnect failed"});
  ASSERT_EQ(logger->pendingLines().size(), 1u);
  EXPECT_EQ(logger->pendingLines()[0].second, "warn");
}

TEST_F(NativeLoggerTest, EchoWithoutForwardingIsPrintedButNeverBufferedOrSent) {
  auto logger = makeLogger();
  // View, readiness and permission are all in place, so only the false flag can keep the line from
  // the page.
  logger->attachWebView(sink);
  logger->setReady();
  logger->setWebConsoleAllowed(true);
  logger->log("page says hi", "JS", NativeLogger::ForwardToWeb{false});
  queue.runUntilIdle();
  EXPECT_EQ(printed, std::vector<std::string>{"[JS] page says hi"});
  EXPECT_TRUE(logger->pendingLines().empty());
  EXPECT_TRUE(sink->scripts.empty());
}

TEST_F(NativeLoggerTest, KeepsTheNewest400LinesAndForwardsThemInOrderOnceAllowed) {
  auto logger = makeLogger();
  logger->attachWebView(sink);
  for (int i = 0; i < 401; ++i) logger->emit("line " + std::to_string(i), "log");
  auto pending = logger->pendingLines();
  ASSERT_EQ(pending.size(), 400u);
  EXPECT_EQ(pending.front().first, "line 1");

  logger->setWebConsoleAllowed(true);  // not ready yet: stays buffered
  queue.runUntilIdle();
  EXPECT_TRUE(sink->scripts.empty());
  EXPECT_EQ(logger->pendingLines().size(), 400u);

  // setReady does not flush, so the test has to ask for it. All three conditions now hold.
  logger->setReady();
  logger->flushPending();
  queue.runUntilIdle();
  ASSERT_EQ(sink->scripts.size(), 400u);
  EXPECT_EQ(sink->scripts.front(), NativeLogger::consoleScript("line 1", "log"));
  EXPECT_EQ(sink->scripts.back(), NativeLogger::consoleScript("line 400", "log"));
  EXPECT_TRUE(logger->pendingLines().empty());

  // With the buffer empty and forwarding possible, a line goes to the page without being buffered.
  logger->emit("live", "error");
  queue.runUntilIdle();
  EXPECT_EQ(sink->scripts.back(), NativeLogger::consoleScript("live", "error"));
}

TEST_F(NativeLoggerTest, DenyingThePermissionDropsTheBufferAndLaterLines) {
  auto logger = makeLogger();
  logger->attachWebView(sink);
  logger->setReady();
  // The permission is still undecided at this point, so the line is buffered; the denial then has
  // something to discard.
  logger->emit("before", "log");
  logger->setWebConsoleAllowed(false);
  EXPECT_TRUE(logger->pendingLines().empty());
  logger->emit("after", "log");
  queue.runUntilIdle();
  EXPECT_TRUE(logger->pendingLines().empty());
  EXPECT_TRUE(sink->scripts.empty());
}

TEST_F(NativeLoggerTest, LinesWaitWhileTheWebViewIsGone) {
  auto logger = makeLogger();
  logger->setReady();
  logger->setWebConsoleAllowed(true);
  // Ready and allowed, but a weak pointer that was never set counts as expired, so the line waits
  // instead of being lost.
  logger->emit("no view yet", "log");
  EXPECT_EQ(logger->pendingLines().size(), 1u);
  logger->attachWebView(sink);
  logger->flushPending();
  queue.runUntilIdle();
  EXPECT_EQ(sink->scripts.size(), 1u);
}

TEST_F(NativeLoggerTest, UnknownLevelsGoToTheConsoleLogFunction) {
  EXPECT_EQ(NativeLogger::consoleScript("x", "info"), NativeLogger::consoleScript("x", "log"));
  EXPECT_NE(NativeLogger::consoleScript("x", "warn"), NativeLogger::consoleScript("x", "log"));
  // Equal scripts alone would not show which method is called, so the name is looked up in the
  // text as well.
  EXPECT_NE(NativeLogger::consoleScript("x", "info").find("__orvikNativeConsole.log("), std::string::npos);
}

TEST(ShortToken, ShowsEightCharactersAndTheLength) {
  EXPECT_EQ(shortToken("abcdefghijklmnopqrst"), "abcdefgh…(len=20)");
  EXPECT_EQ(shortToken(""), "EMPTY");
  // Two characters in four bytes: a length counted in bytes would read 4 here.
  EXPECT_EQ(shortToken("åß"), "åß…(len=2)");
  // Nine two-byte characters are cut to eight, with the last one kept whole.
  EXPECT_EQ(firstCharacters("ééééééééé", 8), "éééééééé");
}

// The produced console script, run by a real JavaScript engine, hands the page
// console exactly "📱 " followed by the line.
TEST(NativeLoggerIntegration, LinesReachThePageConsoleUnchanged) {
  if (!orvik::testing::hasProgram("node")) GTEST_SKIP() << "node is not installed";
  // Holds what a JavaScript string literal cannot take unescaped or could misread: a quote, a
  // backslash, CR, LF and the two Unicode line separators.
  const std::string line = "it's a \\ back\rslash\nand \u2028 and \u2029 end";
  for (const char* level : {"log", "warn", "error", "info"}) {
    // Node has no `window`, so the global object stands in for it. The stub methods record their
    // own name and argument, and the JSON output carries both back for an exact comparison.
    const std::string program =
        "const window = globalThis; const seen = [];\n"
        "window.__orvikNativeConsole = {log: (s) => seen.push(['log', s]), warn: (s) => seen.push(['warn', s]),"
        " error: (s) => seen.push(['error', s])};\n" +
        NativeLogger::consoleScript(line, level) + "\nprocess.stdout.write(JSON.stringify(seen));\n";
    auto result = orvik::testing::runProcess({"node", "-e", program});
    ASSERT_EQ(result.exitCode, 0);
    // "info" has no method of its own on the page object and must arrive through `log`.
    const std::string expectedLevel = std::string(level) == "info" ? "log" : level;
    EXPECT_EQ(nlohmann::json::parse(result.output), nlohmann::json::array({{expectedLevel, "📱 " + line}}));
  }
  // Without the page object nothing happens and nothing throws.
  auto result = orvik::testing::runProcess(
      {"node", "-e", "const window = globalThis;\n" + NativeLogger::consoleScript(line, "log")});
  // An uncaught JavaScript exception would make node exit with a non-zero code.
  EXPECT_EQ(result.exitCode, 0);
}

}  // namespace
}  // namespace orvik
