/*
 * Checks how page messages are matched, refused, echoed and logged, and how the envelope text
 * around a message is read. The fixture replaces each collaborator with a recorder, so a test
 * sends a message through didReceive and then compares what was received, logged, printed and
 * fetched. Routes start out empty: a test that expects handlers to run calls routeAll or route
 * first. Lines meant for the page's console are seen through the logger's pendingLines, where they
 * wait because no page ever becomes ready here.
 */
#include "web/bridge_dispatcher.h"
#include "web/testing/trusted_bridge_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/native_logger.h"

namespace orvik {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

BridgeMessage trusted(std::string handler, json body) {
  return testing::trustedBridgeMessage(std::move(handler), std::move(body));
}

// Every name routed to a recorder; credentials and output recorded.
class BridgeDispatcherTest : public ::testing::Test {
 protected:
  // The sink captures only `this`, because logged_ is declared after logger_ and does not exist
  // yet when this initializer runs. It may be called only once the members are constructed.
  BridgeDispatcherTest() : logger_([this](const std::string& line) { logged_.push_back(line); }) {
    BridgeDispatcher::Collaborators collaborators;
    collaborators.isTrustedOrigin = [](const WebOrigin& origin) {
      return origin == WebOrigin{"https", "app.orvik.test", 8443};
    };
    // Reads the member at each call, so a test can change hasCredentials_ after the dispatcher is
    // built.
    collaborators.hasCredentials = [this] { return hasCredentials_; };
    collaborators.fetchCredentials = [this](const std::string& reason) { fetches_.push_back(reason); };
    collaborators.print = [this](const std::string& line) { printed_.push_back(line); };
    // The dispatcher keeps a bare pointer, so logger_ must outlive it; dispatcher_ is declared
    // last and is therefore destroyed first.
    collaborators.logger = &logger_;
    dispatcher_ = std::make_unique<BridgeDispatcher>(std::move(collaborators));
  }
  void routeAll() {
    for (const auto& entry : BridgeDispatcher::textNames()) routeRecording(entry.name);
    for (auto name : BridgeDispatcher::dictionaryNames()) routeRecording(name);
  }
  void routeRecording(std::string_view name) {
    // The name is copied into the handler so that the recorder does not depend on the caller's
    // view. It records the table's name beside the body, which lets a test tell the matched name
    // from the text that was sent.
    ASSERT_TRUE(dispatcher_->route(name, [this, name = std::string(name)](const json& body) {
      received_.emplace_back(name, body);
    }));
  }

  NativeLogger logger_;
  std::vector<std::string> logged_, printed_, fetches_;
  std::vector<std::pair<std::string, json>> received_;
  // True by default, so tests that are not about credentials cause no fetch.
  bool hasCredentials_ = true;
  std::unique_ptr<BridgeDispatcher> dispatcher_;
};

TEST_F(BridgeDispatcherTest, EveryNameReachesItsHandlerInItsOwnFormOnly) {
  routeAll();
  // 15 text names, 53 dictionary names of the dispatcher's own and 10 from FileTransferMessages
  // make 78. Adding or removing a name in any of the three tables means changing this number.
  EXPECT_EQ(BridgeDispatcher::textNames().size() + BridgeDispatcher::dictionaryNames().size(), 78u);
  for (const auto& entry : BridgeDispatcher::textNames()) {
    const std::string name(entry.name);
    received_.clear();
    // A prefix name sent without a payload still matches, since a text starts with itself. Getting
    // the same name back also shows that no earlier entry of the table hides it.
    dispatcher_->didReceive(trusted("nativeApp", name));
    ASSERT_EQ(received_.size(), 1u) << name;
    EXPECT_EQ(received_[0].first, name);
    EXPECT_EQ(received_[0].second, name);
    // The other form is another name space.
    received_.clear();
    dispatcher_->didReceive(trusted("nativeApp", {{"eventType", name}}));
    EXPECT_TRUE(received_.empty()) << name;
  }
  for (auto entry : BridgeDispatcher::dictionaryNames()) {
    const std::string name(entry);
    // The extra member shows that the handler gets the whole dictionary, not just the name.
    const json body = {{"eventType", name}, {"extra", 1}};
    received_.clear();
    dispatcher_->didReceive(trusted("nativeApp", body));
    ASSERT_EQ(received_.size(), 1u) << name;
    EXPECT_EQ(received_[0].first, name);
    EXPECT_EQ(received_[0].second, body);
    received_.clear();
    dispatcher_->didReceive(trusted("nativeApp", name));
    EXPECT_TRUE(received_.empty()) << name;
  }
  // With every name routed, a line here could only come from a message sent in the wrong form, and
  // those must be dropped without one.
  EXPECT_TRUE(logged_.empty());
}

TEST_F(BridgeDispatcherTest, TextFormTestsExactAndPrefixNamesInTableOrder) {
  routeAll();
  struct Case {
    const char* body;
    const char* handler;  // nullptr: dropped
  };
  // "checkForUpdatesNow" matches because that prefix has no colon to end it, while
  // "setUnreadTotal" lacks the colon its prefix requires. "themeChanged" is a dictionary name and
  // so unknown as text.
  for (const Case& c : std::initializer_list<Case>{
           {"accept:image/*,video/mp4", "accept:"},
           {"getDeviceInfo:", nullptr},
           {"getDeviceInfox", nullptr},
           {"checkForUpdates", "checkForUpdates"},
           {"checkForUpdates:120", "checkForUpdates"},
           {"checkForUpdatesNow", "checkForUpdates"},
           {"setUnreadTotal:3", "setUnreadTotal:"},
           {"setUnreadTotal", nullptr},
           {"updateAnchor:10", "updateAnchor:"},
           {"themeChanged", nullptr},
           {"", nullptr},
       }) {
    received_.clear();
    dispatcher_->didReceive(trusted("nativeApp", c.body));
    if (c.handler) {
      ASSERT_EQ(received_.size(), 1u) << c.body;
      EXPECT_EQ(received_[0].first, c.handler) << c.body;
      EXPECT_EQ(received_[0].second, c.body);
    } else {
      EXPECT_TRUE(received_.empty()) << c.body;
    }
  }
  EXPECT_TRUE(logged_.empty());
}

TEST_F(BridgeDispatcherTest, MalformedAndUnknownMessagesAreDroppedSilently) {
  routeAll();
  // The first body carries a name that is routed, but only as text; the others have an unknown
  // name, a name that is not a string, no eventType, or no dictionary at all.
  for (const json& body : {json{{"eventType", "getDeviceInfo"}}, json{{"eventType", "noSuchName"}},
                           json{{"eventType", 3}}, json{{"type", "themeChanged"}}, json(42), json(nullptr),
                           json::array({"themeChanged"})}) {
    dispatcher_->didReceive(trusted("nativeApp", body));
  }
  // The body is valid, so only the bridge name, neither "nativeApp" nor "logger", can be the
  // reason it is dropped.
  dispatcher_->didReceive(trusted("callWindowLogger", {{"eventType", "themeChanged"}}));
  EXPECT_TRUE(received_.empty());
  EXPECT_TRUE(logged_.empty());
  EXPECT_TRUE(printed_.empty());
  EXPECT_FALSE(dispatcher_->route("noSuchName", [](const json&) {}));
}

TEST_F(BridgeDispatcherTest, UntrustedSendersAreRefusedWithOneLineAndNothingElse) {
  routeAll();
  // Credentials are missing on purpose: a refused message that got as far as the credential check
  // would leave an entry in fetches_.
  hasCredentials_ = false;
  struct Case {
    const char* what;
    std::function<void(BridgeMessage&)> change;
    const char* line;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"subframe", [](BridgeMessage& m) { m.isMainFrame = false; },
            "[NATIVE] [WebView] Ignored bridge 'nativeApp' from untrusted origin https://app.orvik.test:8443 "
            "mainFrame=false"},
           {"other host", [](BridgeMessage& m) { m.host = "evil.test"; m.port = 0; },
            "[NATIVE] [WebView] Ignored bridge 'nativeApp' from untrusted origin https://evil.test:0 mainFrame=true"},
           {"letter case", [](BridgeMessage& m) { m.host = "App.orvik.test"; },
            "[NATIVE] [WebView] Ignored bridge 'nativeApp' from untrusted origin https://App.orvik.test:8443 "
            "mainFrame=true"},
           {"other port", [](BridgeMessage& m) { m.port = 8444; },
            "[NATIVE] [WebView] Ignored bridge 'nativeApp' from untrusted origin https://app.orvik.test:8444 "
            "mainFrame=true"},
           {"default port", [](BridgeMessage& m) { m.port = 0; },
            "[NATIVE] [WebView] Ignored bridge 'nativeApp' from untrusted origin https://app.orvik.test:0 "
            "mainFrame=true"},
           {"plain http", [](BridgeMessage& m) { m.protocol = "http"; },
            "[NATIVE] [WebView] Ignored bridge 'nativeApp' from untrusted origin http://app.orvik.test:8443 "
            "mainFrame=true"},
           {"unverified document", [](BridgeMessage& m) { m.documentVerified = false; },
            "[NATIVE] [WebView] Ignored bridge 'nativeApp' from untrusted origin https://app.orvik.test:8443 "
            "mainFrame=true"},
       }) {
    logged_.clear();
    // A fresh message for each case, so that one change does not carry over into the next.
    auto message = trusted("nativeApp", "getDeviceInfo");
    c.change(message);
    EXPECT_FALSE(dispatcher_->isTrustedBridgeOrigin(message)) << c.what;
    dispatcher_->didReceive(message);
    EXPECT_THAT(logged_, ElementsAre(c.line)) << c.what;
  }
  auto console = trusted("logger", {{"type", "warn"}, {"args", {"x"}}});
  console.isMainFrame = false;
  // Removes the line of the last case above, so that only the console message's refusal is
  // compared.
  logged_.clear();
  dispatcher_->didReceive(console);
  EXPECT_THAT(logged_, ElementsAre("[NATIVE] [WebView] Ignored bridge 'logger' from untrusted origin "
                                   "https://app.orvik.test:8443 mainFrame=false"));
  EXPECT_TRUE(received_.empty());
  EXPECT_TRUE(printed_.empty());
  EXPECT_TRUE(fetches_.empty());  // no credential fetch for a refused message
  // Seven cases and one console message make 8. Clearing logged_ does not touch the logger's own
  // buffer, so it still holds them all.
  EXPECT_EQ(logger_.pendingLines().size(), 8u);  // each refusal is meant for the page's console too
}

TEST_F(BridgeDispatcherTest, ConsoleLinesArePrintedAndOnlyWarningsAndErrorsLoggedNeverForwarded) {
  // Before the page is ready a line meant for its console waits in the buffer.
  dispatcher_->didReceive(trusted("logger", {{"type", "info"}, {"args", {"a", 2, json{{"k", true}}}}}));
  dispatcher_->didReceive(trusted("logger", {{"type", "warn"}, {"args", {"careful"}}}));
  dispatcher_->didReceive(trusted("logger", {{"type", "error"}, {"args", {"bad", "thing"}}}));
  // In turn: no dictionary, no args, a type that is not a string, and args that are not an array.
  // None may add to the printed lines compared below.
  for (const json& malformed : {json("text"), json{{"type", "log"}}, json{{"type", 1}, {"args", json::array()}},
                                json{{"type", "log"}, {"args", "x"}}}) {
    dispatcher_->didReceive(trusted("logger", malformed));
  }
  // Strings appear without quotes, the number and the dictionary as compact JSON, joined by single
  // spaces.
  EXPECT_THAT(printed_, ElementsAre("🌐 [Web] a 2 {\"k\":true}", "⚠️  [Web] careful", "❌  [Web] bad thing"));
  EXPECT_THAT(logged_, ElementsAre("[NATIVE] [Web] careful", "[NATIVE] [Web] bad thing"));
  EXPECT_TRUE(logger_.pendingLines().empty());
}

TEST_F(BridgeDispatcherTest, AConsoleLineNestedTooDeeplyIsPrintedWithoutWalkingIt) {
  // Built as a value: whatever skipped the envelope's depth check, printing it
  // must not recurse through every level.
  json deep = json::array();
  // Each round wraps the value in one more array. Moving it keeps a round cheap; a copy would
  // itself recurse through all the levels built so far.
  for (int i = 0; i < 200000; ++i) deep = json::array({std::move(deep)});
  dispatcher_->didReceive(trusted("logger", {{"type", "warn"}, {"args", {"x", std::move(deep)}}}));
  // Only the argument that is too deep is replaced; the "x" before it is still printed.
  EXPECT_THAT(printed_, ElementsAre("⚠️  [Web] x <nested too deeply>"));
}

TEST(BridgeEnvelope, ReadsTheForwardersEnvelopeAndRefusesDeepOrMalformedText) {
  const auto message = bridgeMessageFromEnvelope(
      "nativeApp",
      R"({"body":{"eventType":"getAppVersion"},"top":true,"origin":"https://app.orvik.test:8443","view":"v-1"})");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->handler, "nativeApp");
  EXPECT_EQ(message->body, (json{{"eventType", "getAppVersion"}}));
  EXPECT_TRUE(message->isMainFrame);
  EXPECT_EQ(message->protocol, "https");
  EXPECT_EQ(message->host, "app.orvik.test");
  EXPECT_EQ(message->port, 8443);
  EXPECT_EQ(message->view, "v-1");
  // The envelope's text does not make a document verified, so a message read from it is refused by
  // didReceive until that flag is set elsewhere.
  EXPECT_FALSE(message->documentVerified);

  // Covers the defaults: no "top" means not the main frame, an origin without a port gives 0, and
  // a "view" that is not a string gives an empty one.
  const auto plain = bridgeMessageFromEnvelope("logger", R"({"body":"text","origin":"https://h","view":7})");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->isMainFrame);
  EXPECT_EQ(plain->port, 0);
  EXPECT_EQ(plain->view, "");

  // The brackets balance, so this is well-formed JSON and only its depth of 100000 can be the
  // reason for refusing it.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& text : {"{\"body\":" + deep + ",\"top\":true}", std::string("[1]"), std::string("{"),
                                  std::string("")}) {
    EXPECT_FALSE(bridgeMessageFromEnvelope("nativeApp", text)) << text.substr(0, 20);
  }
}

TEST_F(BridgeDispatcherTest, WithoutCredentialsEveryAcceptedMessageFirstAsksForAFetch) {
  std::vector<std::string> order;
  ASSERT_TRUE(dispatcher_->route("getAppVersion", [&](const json&) { order.push_back("handler"); }));
  hasCredentials_ = false;
  dispatcher_->didReceive(trusted("nativeApp", {{"eventType", "getAppVersion"}}));
  dispatcher_->didReceive(trusted("nativeApp", {{"eventType", "noSuchName"}}));
  dispatcher_->didReceive(trusted("nativeApp", 12));
  dispatcher_->didReceive(trusted("logger", {{"type", "log"}, {"args", {"x"}}}));
  // One fetch for each "nativeApp" message, including the unknown name and the number, and none
  // for the console line.
  EXPECT_THAT(fetches_, ElementsAre("bridge-message", "bridge-message", "bridge-message"));
  hasCredentials_ = true;
  dispatcher_->didReceive(trusted("nativeApp", {{"eventType", "getAppVersion"}}));
  EXPECT_EQ(fetches_.size(), 3u);
  // The handler ran both with and without credentials, so a missing credential does not hold a
  // message back.
  EXPECT_THAT(order, ElementsAre("handler", "handler"));
}

TEST_F(BridgeDispatcherTest, AKnownNameWithoutItsSubsystemIsLoggedAsNotHandledYet) {
  dispatcher_->didReceive(trusted("nativeApp", {{"eventType", "openNativeAudioUI"}}));
  dispatcher_->didReceive(trusted("nativeApp", "setCallStrings:{}"));
  // The second line shows the table's name without the payload "{}", because dispatch is given the
  // matched entry and not the text.
  EXPECT_THAT(logged_, ElementsAre("[NATIVE] [WebView] bridge message 'openNativeAudioUI' not handled yet",
                                   "[NATIVE] [WebView] bridge message 'setCallStrings:' not handled yet"));
}

}  // namespace
}  // namespace orvik
