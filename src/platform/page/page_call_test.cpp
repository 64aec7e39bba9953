/*
 * Checks the script text the builders produce and the way callPage delivers it. The text tests
 * compare whole strings, so any change to the guards or the spacing shows up here. The delivery
 * tests put a VirtualQueue in place of the main queue and a recording sink in place of the page,
 * which lets them look at the moment between posting and evaluation. The last test runs a built
 * script in Node.js.
 */
#include "platform/page/page_call.h"

#include <gtest/gtest.h>

#include "platform/base/platform_log.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/test_support/log_capture.h"
#include "platform/test_support/subprocess.h"

namespace orvik::platform {
namespace {

TEST(PageCall, GuardsTheCallAndEncodesEveryArgumentAsJson) {
  EXPECT_EQ(pageFunctionCall("__orvikOnTheme", {true, 3, "it's", nullptr}),
            "if (typeof window.__orvikOnTheme === 'function') window.__orvikOnTheme(true, 3, \"it's\", null);");
  EXPECT_EQ(pageFunctionCall("onReady"), "if (typeof window.onReady === 'function') window.onReady();");
  EXPECT_EQ(pageMethodCall("__orvikNativeConsole", "warn", {"x"}),
            "if (window.__orvikNativeConsole && typeof window.__orvikNativeConsole.warn === 'function') "
            "window.__orvikNativeConsole.warn(\"x\");");
  // The inner braces make a JSON object with one member. The apostrophe needs no escape, since
  // literals use double quotes.
  EXPECT_EQ(pageFunctionCall("f", {nlohmann::json{{"path", "/a'b"}}}),
            "if (typeof window.f === 'function') window.f({\"path\":\"/a'b\"});");
}

TEST(PageCall, EscapesLineSeparatorsAndReplacesInvalidUtf8) {
  EXPECT_EQ(jsLiteral("a\u2028b\u2029c"), "\"a\\u2028b\\u2029c\"");
  // The byte 0xff cannot occur in UTF-8; the expected bytes ef bf bd are U+FFFD, the replacement
  // character.
  EXPECT_EQ(jsLiteral(std::string("bad\xff")), "\"bad\xef\xbf\xbd\"");
  EXPECT_EQ(jsLiteral("</script>\n"), "\"</script>\\n\"");
}

TEST(PageCall, AValueNestedDeeperThanAnyMessageGoesAsNull) {
  nlohmann::json deep = nlohmann::json::array();
  // Each turn wraps the value in one more array, moving it so that no turn copies the levels
  // below. The result is 200001 levels deep, enough to exhaust the stack if it were printed
  // recursively.
  for (int i = 0; i < 200000; ++i) deep = nlohmann::json::array({std::move(deep)});
  EXPECT_EQ(jsLiteral(deep), "null");
  std::vector<nlohmann::json> args;
  args.emplace_back(1);
  args.push_back(std::move(deep));  // moved: a copy would recurse as deeply
  EXPECT_EQ(pageFunctionCall("f", args), "if (typeof window.f === 'function') window.f(1, null);");
  nlohmann::json shallow = 1;
  // The other side of the limit: 64 levels are still encoded in full.
  for (int i = 0; i < 64; ++i) shallow = nlohmann::json::array({std::move(shallow)});
  EXPECT_EQ(jsLiteral(shallow), std::string(64, '[') + "1" + std::string(64, ']'));
}

TEST(PageCall, RefusesNamesThatAreNotIdentifiers) {
  // Each refusal writes a log line, which the capture keeps in for the length of this test.
  const orvik::testing::LogCapture quiet(orvik::testing::LogCapture::Source::platformLog);
  // The names cover an empty one, a member path, a call, a second statement, a leading digit and a
  // space. Each is tried as a function and as a method of a valid object.
  for (const char* name : {"", "a.b", "f()", "x;alert(1)", "1abc", "a b"}) {
    EXPECT_EQ(pageFunctionCall(name, {1}), "") << name;
    EXPECT_EQ(pageMethodCall("obj", name), "") << name;
  }
  EXPECT_TRUE(isPageIdentifier("$_a9"));
}

TEST(PageCall, EvaluatesOnTheMainQueueOnlyWhileTheSinkLives) {
  VirtualQueue queue;
  // The queue is declared first so that it outlives the object that installs it. Posted work then
  // waits until runUntilIdle.
  ScopedMainQueue main(queue);
  auto sink = std::make_shared<RecordingPageScriptSink>();
  callPage(sink, "first();");
  callPage(sink, "");
  // Nothing may be evaluated inside callPage itself, even when it is called on the main thread.
  EXPECT_TRUE(sink->scripts.empty());
  queue.runUntilIdle();
  EXPECT_EQ(sink->scripts, std::vector<std::string>{"first();"});

  std::weak_ptr<RecordingPageScriptSink> watch = sink;
  callPage(sink, "second();");
  sink.reset();
  // The queued call must not keep the sink alive; this would fail if the task held a shared
  // pointer.
  EXPECT_TRUE(watch.expired());
  // The task still runs and counts as one, but finds no sink and evaluates nothing.
  EXPECT_EQ(queue.runUntilIdle(), 1u);
}

TEST(PageCall, PresenceReportingCallsAndObjectLiterals) {
  // The keys come out in the order given. A nlohmann::json object would sort them and put callId
  // first, which is why the function takes a list of pairs.
  const std::string object = jsObjectLiteral({{"toUserNumber", "+47 \"9\"\n"}, {"isAudio", true}, {"callId", nullptr}}).text;
  EXPECT_EQ(object, "{ toUserNumber: \"+47 \\\"9\\\"\\n\", isAudio: true, callId: null }");
  EXPECT_EQ(pageFunctionCallReportingPresence("__orvikUpdateCallStatus", {"missed", 12}),
            "(function(){ if (window.__orvikUpdateCallStatus) { window.__orvikUpdateCallStatus(\"missed\", 12); "
            "return true; } return false; })();");
  // The object literal arrives as an expression, so it appears without quotes round it.
  EXPECT_EQ(pageFunctionCallReportingPresence("f", {jsObjectLiteral({{"a", 1}})}),
            "(function(){ if (window.f) { window.f({ a: 1 }); return true; } return false; })();");
}

TEST(PageCall, ResultsComeBackThroughTheMainQueue) {
  VirtualQueue queue;
  ScopedMainQueue main(queue);
  auto sink = std::make_shared<RecordingPageScriptSink>();
  sink->reply = [](const std::string&) { return PageScriptResult{std::nullopt, true}; };
  std::vector<nlohmann::json> results;
  callPage(sink, "x();", [&](const PageScriptResult& r) { results.push_back(r.value); });
  // The result has to wait for the queue as well: it may not arrive before callPage has returned.
  EXPECT_TRUE(results.empty());
  queue.runUntilIdle();
  EXPECT_EQ(results, std::vector<nlohmann::json>{true});
}

// Evaluates the built script in a real JavaScript engine and checks that the
// page function receives exactly the arguments the native side passed.
TEST(PageCallIntegration, ArgumentsArriveUnchangedInARealJavaScriptEngine) {
  if (!orvik::testing::hasProgram("node")) GTEST_SKIP() << "node is not installed";
  // The strings hold the characters that could end or break a literal: both quotes, the backslash,
  // and each line terminator JavaScript knows.
  const std::vector<nlohmann::json> args = {
      "apostrophe ' backslash \\ quote \" CR \r LF \n LS \u2028 PS \u2029 end",
      "emoji 📞 and </script>",
      nlohmann::json{{"nested", {1, 2.5, false, nullptr}}},
  };
  const std::string script = pageFunctionCall("receive", args);
  // Node.js has no `window`, so the global object takes that name and the guard in the script
  // finds `receive` there. The function prints its arguments as a JSON array.
  const std::string program =
      "const window = globalThis;\n"
      "window.receive = (...a) => process.stdout.write(JSON.stringify(a));\n" +
      script + "\n";
  auto result = orvik::testing::runProcess({"node", "-e", program});
  // This stops the test when the script failed, since parsing its output would then throw and hide
  // the cause.
  ASSERT_EQ(result.exitCode, 0);
  // Parsed values are compared rather than text, so differences in how the two sides escape
  // characters do not matter.
  EXPECT_EQ(nlohmann::json::parse(result.output), nlohmann::json(args));
}

}  // namespace
}  // namespace orvik::platform
