// The web call window against the local stand-in service under Xvfb: the
// main page (calls.html) opens the call page (callwindow.html) with
// window.open, the main web view makes the call-window web view and the
// NativeCallWindow shows it. Camera and microphone answers come from a fake
// authorisation; WebKit's mock capture devices stand in for the hardware.
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "calls/control/call_bridge_messages.h"
#include "calls/control/shared/call_strings.h"
#include "calls/control/test_support/recording_call_message_operations.h"
#include "calls/windows/native_call_window.h"
#include "core/native_logger.h"
#include "core/recording_load_diagnostics.h"
#include "core/service_config.h"
#include "platform/capture/fake_capture_authorization.h"
#include "platform/dispatch/task_queue.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/test_support/background_process.h"
#include "platform/test_support/local_web_server.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "web/bridge_dispatcher.h"
#include "web/call_window_handlers.h"
#include "web/call_window_web_view.h"
#include "web/certificate_pinning.h"
#include "web/page_scripts.h"
#include "web/testing/silent_ports.h"
#include "web/testing/trusted_bridge_message.h"
#include "web/web_session.h"
#include "web/web_uri_glue.h"
#include "web/web_view_host.h"
#include "web/web_view_state.h"

namespace orvik {
namespace {

using platform::CaptureAuthorizationStatus;
using platform::CaptureDevice;
using testing::drainMainLoop;
using testing::runMainLoopUntil;

constexpr const char* kUdid = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// ---------------------------------------------------------------- handlers

class RecordingSignals final : public CallWindowSignals {
 public:
  void revealWindow() override { calls.push_back("revealWindow"); }
  void cameraReady() override { calls.push_back("cameraReady"); }
  std::vector<std::string> calls;
};

TEST(CallWindowHandlers, OnlyTheExactCameraReadyTextShowsTheHiddenWindowAnythingElseRevealsIt) {
  const std::vector<std::pair<nlohmann::json, std::string>> rows = {
      {"cameraReady", "cameraReady"},  {"CameraReady", "revealWindow"},  {"ready", "revealWindow"},
      {"", "revealWindow"},            {nlohmann::json::object({{"a", 1}}), "revealWindow"},
      {42, "revealWindow"},            {true, "revealWindow"},
  };
  for (const auto& [body, expected] : rows) {
    RecordingSignals signals;
    CallWindowReadyHandler(signals).didReceive(body);
    EXPECT_EQ(signals.calls, std::vector<std::string>{expected}) << body.dump();
  }
}

TEST(CallWindowHandlers, ALogLineNeedsATextLevelAndATextMessage) {
  const CallWindowLogHandler handler;
  EXPECT_TRUE(handler.didReceive({{"level", "warn"}, {"msg", "x"}}));
  EXPECT_TRUE(handler.didReceive({{"level", "debug"}, {"msg", ""}}));
  EXPECT_FALSE(handler.didReceive({{"level", "warn"}}));
  EXPECT_FALSE(handler.didReceive({{"level", 2}, {"msg", "x"}}));
  EXPECT_FALSE(handler.didReceive(nlohmann::json::object()));
  EXPECT_FALSE(handler.didReceive("log"));
}

TEST(CallWindowAddress, TheMarkerAnywhereMakesACallWindowAndTheFirstCallTypeDecides) {
  struct Row {
    const char* url;
    bool marker, audio;
  };
  const std::vector<Row> rows = {
      {"https://h/c?callWindow=true&callType=video", true, false},
      {"https://h/c?callWindow=true&callType=AUDIO", true, false},
      {"https://h/c?callWindow=true&callType=audio&callType=video", true, true},
      {"https://h/c?callType=video&callType=audio&callWindow=true", true, false},
      {"https://h/c?callWindow=true", true, true},
      {"https://h/c?callWindow=true&callType=", true, true},
      {"https://h/c#callWindow=true", true, true},
      {"https://h/c?callWindow=false&callType=video", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CallWindowWebViews::hasMarker(row.url), row.marker) << row.url;
    EXPECT_EQ(CallWindowWebViews::isAudioCall(row.url), row.audio) << row.url;
  }
}

// ---------------------------------------------------------------- the dispatcher's names

TEST(CallMessageNames, EveryCallMessageIsANameOfTheDispatcherAndReachesTheCallMessages) {
  platform::VirtualQueue queue;
  platform::ScopedMainQueue main{queue};
  orvik::testing::RecordingCallMessageOperations operations;
  operations.preCallActive = true;
  CallStrings strings;
  CallBridgeMessages messages({operations, operations, strings, queue, {}, {}, {}});
  std::vector<std::string> lines;
  auto logger = std::make_shared<NativeLogger>([&lines](const std::string& line) { lines.push_back(line); });
  BridgeDispatcher::Collaborators collaborators;
  collaborators.isTrustedOrigin = [](const WebOrigin&) { return true; };
  collaborators.hasCredentials = [] { return true; };
  collaborators.logger = logger.get();
  collaborators.print = [](const std::string&) {};
  BridgeDispatcher dispatcher(collaborators);
  for (const auto name : CallBridgeMessages::messageNames()) {
    EXPECT_TRUE(dispatcher.route(name, [](const nlohmann::json&) {})) << name;
  }
  messages.publishRoutes(dispatcher);
  // Each name, in its own form, reaches the call messages: none is left "not handled yet".
  dispatcher.didReceive(orvik::testing::trustedBridgeMessage("nativeApp", "setCallStrings:{}"));
  for (const auto name : CallBridgeMessages::messageNames()) {
    if (name == CallStrings::kMessagePrefix) continue;
    dispatcher.didReceive(orvik::testing::trustedBridgeMessage("nativeApp", {{"eventType", name}}));
  }
  queue.advance(1.0);
  for (const auto& line : lines) EXPECT_EQ(line.find("not handled yet"), std::string::npos) << line;
  EXPECT_FALSE(operations.calls.empty());
}

// ---------------------------------------------------------------- against the local service

// `expression` evaluated in `view` as text; nothing when it failed.
std::optional<std::string> evaluateIn(WebKitWebView* view, const std::string& expression) {
  std::optional<std::string> answer;
  bool answered = false;
  const std::string script = "String(" + expression + ")";
  struct Pending {
    std::optional<std::string>* answer;
    bool* answered;
  };
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) {
          char* text = jsc_value_to_string(value);
          *pending->answer = text;
          g_free(text);
          g_object_unref(value);
        }
        *pending->answered = true;
        delete pending;
      },
      new Pending{&answer, &answered});
  runMainLoopUntil([&] { return answered; }, 10.0);
  return answer;
}
// Waits until `expression` in `view` reads `expected`; the last reading.
std::string waitForValueIn(WebKitWebView* view, const std::string& expression, const std::string& expected,
                           double seconds) {
  std::string last = "(never read)";
  runMainLoopUntil([&] {
    last = evaluateIn(view, expression).value_or("(failed)");
    return last == expected;
  }, seconds);
  return last;
}

// Waits until the main page has loaded; a load that never did tells what it
// went through, so a stuck load is told from a slow one.
::testing::AssertionResult mainPageLoaded(const RecordingLoadDiagnostics& diagnostics, const WebViewState& state) {
  if (runMainLoopUntil([&] { return diagnostics.has("finished") && !state.isLoading(); }, 60.0)) {
    return ::testing::AssertionSuccess();
  }
  auto failure = ::testing::AssertionFailure() << "the page did not load (loading=" << state.isLoading() << "):";
  for (const std::string& line : diagnostics.lines) failure << "\n  " << line;
  return failure;
}

// One session for the whole program, as in the program.
WebSession& sharedSession() {
  static auto* made = new WebSession(WebSession::Storage::ephemeral);
  return *made;
}

// tools/devservice/web-server.js, started once for the suite.
struct LocalService {
  // The server's state folder is the test's: a server killed with its test
  // removes nothing. Declared first, it goes after the server has ended.
  testing::TempDir dir;
  std::unique_ptr<testing::BackgroundProcess> process;
  nlohmann::json ready;
  ServiceConfig config = ServiceConfig::defaults();
  std::string error;

  static std::unique_ptr<LocalService>& instance() {
    static std::unique_ptr<LocalService> service;
    return service;
  }
  static LocalService& shared() {
    auto& service = instance();
    if (service) return *service;
    service = std::make_unique<LocalService>();
    const auto script = std::filesystem::path(ORVIK_SOURCE_DIR) / "tools" / "devservice" / "web-server.js";
    service->process = testing::BackgroundProcess::start(
        {"node", script.string(), "--dir", service->dir.path().string(), "--page", "/calls.html"});
    if (!service->process) {
      service->error = "node could not be started";
      return *service;
    }
    const auto line = service->process->waitForLine(
        [](const std::string& text) { return text.find("\"ready\"") != std::string::npos; }, 60.0);
    if (!line) {
      service->error = "the local service did not start";
      return *service;
    }
    service->ready = nlohmann::json::parse(*line);
    auto loaded = ServiceConfig::load(service->ready["config"].get<std::string>(), service->error);
    if (loaded) service->config = *loaded;
    return *service;
  }
  // Ends the service: a server left running would hold the test's output open.
  static void stop() { instance().reset(); }
};

class CallWindowIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(); }
  static void TearDownTestSuite() { LocalService::stop(); }

  void SetUp() override {
    if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
    auto& service = LocalService::shared();
    ASSERT_TRUE(service.error.empty()) << service.error;
    authorization_.statuses = {{CaptureDevice::camera, CaptureAuthorizationStatus::authorized},
                               {CaptureDevice::microphone, CaptureAuthorizationStatus::authorized}};
    WebViewHostOptions options;
    options.url = service.ready["url"].get<std::string>();
    options.service = &service.config;
    options.deviceUdid = kUdid;
    options.filterStoreFolder = dir_ / "filters";
    options.mockCaptureDevices = true;
    options.openOutside = [this](const std::string& url) { openedOutside_.push_back(url); };
    state_ = std::make_shared<WebViewState>(platform::mainQueue(), diagnostics_, [] { return true; });
    host_ = std::make_unique<WebViewHost>(options, session(), state_, diagnostics_, authorization_);
    // Real time: only the fail-safe test waits for the real 4.0 s; the others
    // must not race it on a busy machine (virtual time covers it exactly in
    // native_call_window_test.cpp).
    const bool failSafeTest =
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()).find("FailSafe") !=
        std::string::npos;
    callWindow_ = std::make_unique<NativeCallWindow>(NativeCallWindow::Collaborators{
        platform::mainQueue(), authorization_, strings_, [] { return false; },
        [this](const std::string& line) { printed_.push_back(line); },
        failSafeTest ? NativeCallWindow::kVideoFailSafeSeconds : 120.0});
    callWindow_->setMainPage(host_->page());
    host_->setCallWindow(callWindow_.get(), [this](CallPageView page) { callWindow_->showWindow(std::move(page)); });
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_window_set_child(GTK_WINDOW(window_), host_->widget());
    gtk_window_present(GTK_WINDOW(window_));
    host_->start();
    ASSERT_TRUE(mainPageLoaded(diagnostics_, *state_));
  }

  void TearDown() override {
    callWindow_.reset();
    host_.reset();
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
    drainMainLoop();
  }

  static WebSession& session() { return sharedSession(); }

  static std::optional<std::string> evaluate(WebKitWebView* view, const std::string& expression) {
    return evaluateIn(view, expression);
  }
  static std::string waitForValue(WebKitWebView* view, const std::string& expression, const std::string& expected,
                                  double seconds = 20.0) {
    return waitForValueIn(view, expression, expected, seconds);
  }
  WebKitWebView* mainView() const { return host_->webView(); }
  WebKitWebView* callView() const { return WEBKIT_WEB_VIEW(callWindow_->callWebView()); }
  bool callWindowMapped() const {
    return callWindow_->window() && gtk_widget_get_mapped(GTK_WIDGET(callWindow_->window()));
  }
  // Opens the call page from the main page (replacing an open one) and waits
  // until it has started.
  void openCall(const std::string& type) {
    GtkWidget* before = callWindow_->callWebView();
    ASSERT_EQ(evaluate(mainView(), "openCall('" + type + "')"), "true");
    ASSERT_TRUE(runMainLoopUntil([&] {
      return callWindow_->callWebView() != nullptr && callWindow_->callWebView() != before;
    }, 10.0));
    ASSERT_EQ(waitForValue(callView(), "window.seen && window.seen.ready", "true"), "true");
  }

  testing::TempDir dir_;
  RecordingLoadDiagnostics diagnostics_;
  platform::FakeCaptureAuthorization authorization_;
  CallStrings strings_;
  std::shared_ptr<WebViewState> state_;
  std::unique_ptr<WebViewHost> host_;
  std::unique_ptr<NativeCallWindow> callWindow_;
  std::vector<std::string> printed_;
  // What the views handed to the desktop's browser.
  std::vector<std::string> openedOutside_;
  GtkWidget* window_ = nullptr;
};

// A call view sent to another site's page, directly or through a redirect of
// the service's own, keeps the call page; with no press of the user's in the
// view, the address is kept from the browser too.
TEST_F(CallWindowIntegration, ACallViewNeverShowsAnotherSitesPage) {
  const std::string foreign = LocalService::shared().ready["foreign"].get<std::string>();
  auto lines = std::make_shared<std::vector<std::string>>();
  NativeLogger::shared().setPrintFunction([lines](const std::string& line) { lines->push_back(line); });
  const auto keptBack = [&] {
    return std::count_if(lines->begin(), lines->end(), [](const std::string& line) {
      return line.find("[WebView] call window: top-level page of ") != std::string::npos &&
             line.find("kept from the browser") != std::string::npos;
    });
  };
  openCall("audio");
  const std::string shown = webkit_web_view_get_uri(callView());
  ASSERT_EQ(evaluate(callView(), "(location.href = " + nlohmann::json(foreign).dump() + ", 1)"), "1");
  EXPECT_TRUE(runMainLoopUntil([&] { return keptBack() == 1; }, 20.0)) << ::testing::PrintToString(*lines);
  ASSERT_EQ(evaluate(callView(), "(location.href = '/go-foreign', 1)"), "1");
  EXPECT_TRUE(runMainLoopUntil([&] { return keptBack() == 2; }, 20.0)) << ::testing::PrintToString(*lines);
  NativeLogger::shared().setPrintFunction({});
  EXPECT_EQ(openedOutside_, std::vector<std::string>{});
  EXPECT_EQ(evaluate(callView(), "location.href"), shown);
  EXPECT_EQ(webkit_web_view_get_uri(callView()), shown);
  EXPECT_EQ(evaluate(callView(), "window.seen && window.seen.ready"), "true");
}

// A call page saves no file either: its frame of a type the view cannot show
// ends there, and its `download` link's download is cancelled as it starts,
// before WebKit asks where to put it. Each refusal is logged once.
TEST_F(CallWindowIntegration, ACallViewSavesNoFile) {
  auto lines = std::make_shared<std::vector<std::string>>();
  NativeLogger::shared().setPrintFunction([lines](const std::string& line) { lines->push_back(line); });
  const auto logged = [&](const std::string& part) {
    return std::count_if(lines->begin(), lines->end(),
                         [&](const std::string& line) { return line.find(part) != std::string::npos; });
  };
  // Told, before WebKit's own handler could name a file, of every download
  // that got as far as asking for a destination.
  auto destinationsAsked = std::make_shared<int>(0);
  const gulong started = g_signal_connect(
      session().networkSession(), "download-started",
      G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer asked) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, char*, gpointer asked) {
                           ++*static_cast<int*>(asked);
                           webkit_download_cancel(d);
                           return TRUE;
                         }),
                         asked);
      }),
      destinationsAsked.get());
  openCall("audio");
  EXPECT_EQ(evaluate(callView(), R"((function () {
    var f = document.createElement('iframe');
    f.src = 'data:application/octet-stream,planted';
    document.body.appendChild(f);
    var a = document.createElement('a');
    a.download = 'notes.txt';
    a.href = URL.createObjectURL(new Blob(['planted'], { type: 'text/plain' }));
    document.body.appendChild(a);
    a.click();
    return 1;
  })())"), "1");
  const std::string frameRefused =
      "[WebView] call window: download refused: a data: address sent application/octet-stream";
  const std::string linkRefused = "[WebView] download refused: a blob: address (the program did not ask for it)";
  EXPECT_TRUE(runMainLoopUntil([&] { return logged(frameRefused) > 0 && logged(linkRefused) > 0; }, 20.0))
      << ::testing::PrintToString(*lines);
  drainMainLoop();
  g_signal_handler_disconnect(session().networkSession(), started);
  NativeLogger::shared().setPrintFunction({});
  EXPECT_EQ(logged(frameRefused), 1);
  EXPECT_EQ(logged(linkRefused), 1);
  EXPECT_EQ(*destinationsAsked, 0);
  EXPECT_EQ(evaluate(callView(), "window.seen && window.seen.ready"), "true");
}

TEST_F(CallWindowIntegration, AVideoCallWindowStaysUnmappedUntilTheCallPageSaysCameraReady) {
  openCall("video");
  // The call page runs in its own view, with its own settings and identity.
  EXPECT_NE(webkit_web_view_get_settings(callView()), webkit_web_view_get_settings(mainView()));
  EXPECT_EQ(evaluate(callView(), "window.seen.ua"), page_scripts::kCallWindowUserAgent);
  EXPECT_EQ(evaluate(callView(), "window.seen.udid"), kUdid);
  EXPECT_EQ(evaluate(callView(), "window.__orvikCallLogHooked"), "true");
  EXPECT_EQ(evaluate(mainView(), "String(window.__orvikCallLogHooked)"), "undefined");
  EXPECT_FALSE(callWindowMapped());
  EXPECT_EQ(printed_, std::vector<std::string>{"📞 [NativeCallWindow] Video call — window hidden, waiting for cameraReady..."});

  ASSERT_EQ(evaluate(callView(), "(ready('ready'), 1)"), "1");
  drainMainLoop();
  EXPECT_FALSE(callWindowMapped()) << "only cameraReady shows a hidden video window";
  ASSERT_EQ(evaluate(callView(), "(ready('cameraReady'), 1)"), "1");
  ASSERT_TRUE(runMainLoopUntil([&] { return callWindowMapped(); }, 3.0));
  EXPECT_EQ(printed_.back(), "📞 [NativeCallWindow] Window revealed — camera ready ✅");
  EXPECT_EQ(gtk_window_get_title(callWindow_->window()),
            std::string("You are making a secure end to end encrypted call"));
}

TEST_F(CallWindowIntegration, FocusReachesTheMainPageAndClosingSendsTheClosedNoticeOnce) {
  openCall("audio");
  ASSERT_TRUE(runMainLoopUntil([&] { return callWindowMapped(); }, 5.0)) << "an audio window shows at once";
  EXPECT_EQ(gtk_window_get_title(callWindow_->window()), std::string("Orvik – Audio Call"));
  EXPECT_EQ(waitForValue(mainView(), "window.focusLog.indexOf(true) >= 0", "true"), "true");
  gtk_window_present(GTK_WINDOW(window_));
  EXPECT_EQ(waitForValue(mainView(), "window.focusLog[window.focusLog.length - 1]", "false"), "false");
  EXPECT_EQ(evaluate(mainView(), "window.__orvikCallWindowFocused"), "false");

  // The user's close button.
  gtk_window_close(callWindow_->window());
  EXPECT_EQ(waitForValue(mainView(), "window.closedCount", "1"), "1");
  EXPECT_EQ(callWindow_->window(), nullptr);
  callWindow_->closeWindow();
  drainMainLoop();
  EXPECT_EQ(evaluate(mainView(), "window.closedCount"), "1");
  EXPECT_EQ(evaluate(mainView(), "window.focusLog.slice(-2).join()"), "closed,true");
}

TEST_F(CallWindowIntegration, TheFailSafeRevealsAVideoWindowWhoseCameraNeverComes) {
  openCall("video");
  EXPECT_FALSE(callWindowMapped());
  ASSERT_TRUE(runMainLoopUntil([&] { return callWindowMapped(); }, 15.0));
  EXPECT_EQ(printed_.back(), "📞 [NativeCallWindow] Window revealed — camera ready ✅");
  // The page's late cameraReady changes nothing and prints nothing.
  const auto count = printed_.size();
  ASSERT_EQ(evaluate(callView(), "(ready('cameraReady'), 1)"), "1");
  drainMainLoop();
  EXPECT_EQ(printed_.size(), count);
}

TEST_F(CallWindowIntegration, TheCallPageGetsTheCameraOnlyWithBothDevicesAuthorisedAndNeverInAForeignFrame) {
  // WebKit keeps a page's answer for its document: each case gets a new call
  // page. Audio windows: WebKitGTK holds the requests of a page not yet seen.
  authorization_.statuses[CaptureDevice::microphone] = CaptureAuthorizationStatus::denied;
  openCall("audio");
  ASSERT_EQ(evaluate(callView(), "(askCamera(), 1)"), "1");
  EXPECT_EQ(waitForValue(callView(), "window.capture", "refused: NotAllowedError"), "refused: NotAllowedError");

  authorization_.statuses[CaptureDevice::microphone] = CaptureAuthorizationStatus::authorized;
  openCall("audio");
  ASSERT_EQ(evaluate(callView(), "(askCamera(), 1)"), "1");
  EXPECT_EQ(waitForValue(callView(), "window.capture", "granted"), "granted");

  ASSERT_EQ(evaluate(callView(), "(addForeignFrame(), 1)"), "1");
  const auto frame = waitForValue(callView(), "window.frameCapture.indexOf('refused') === 0", "true");
  EXPECT_EQ(frame, "true") << evaluate(callView(), "window.frameCapture").value_or("");
  EXPECT_TRUE(authorization_.asked.empty()) << "nobody is prompted";
}

TEST_F(CallWindowIntegration, ACallWindowAddressOnAnUntrustedHostOpensNothing) {
  const std::string foreign = LocalService::shared().ready["foreign"].get<std::string>();
  EXPECT_EQ(evaluate(mainView(), "!!window.open('" + foreign + "?callWindow=true&callType=audio', '_blank')"),
            "false");
  EXPECT_EQ(evaluate(mainView(), "!!window.open('https://127.0.0.2:1/c?callWindow=true&callType=video', '_blank')"),
            "false");
  drainMainLoop();
  EXPECT_EQ(callWindow_->window(), nullptr);
  EXPECT_EQ(callWindow_->callWebView(), nullptr);
}

// ---------------------------------------------------------------- whose page speaks

// The page of the main window: it opens call windows.
constexpr const char* kOpeningPage = R"(<!DOCTYPE html><div id="root"><p>main</p></div><script>
window.openCall = function (url) { return !!window.open(url, '_blank'); };
</script>)";

// A call page that tries every handler at its first script and keeps which
// ones it could post to.
constexpr const char* kSpeakingCallPage = R"(<!DOCTYPE html><div id="root"><p>call</p></div><script>
window.sent = [];
function post(name, body) {
  try { window.webkit.messageHandlers[name].postMessage(body); window.sent.push(name); }
  catch (e) { window.sent.push(name + ' unavailable'); }
}
post('logger', { type: 'log', args: ['a call page speaking as the main window'] });
post('nativeApp', 'getAppVersion');
post('nativeApp', { eventType: 'getDeviceInfo' });
post('callWindowLogger', { level: 'log', msg: 'call page up' });
window.ready = function (body) { post('callWindowReady', body); };
</script>)";

std::string pinOfLeaf(const std::filesystem::path& pem) {
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem.c_str(), nullptr);
  if (!certificate) return {};
  const auto chain = chainOf(certificate);
  g_object_unref(certificate);
  return chain.empty() ? std::string() : publicKeyPinHash(chain.front()).value_or("");
}

// Two https servers on 127.0.0.1: `pinned_` holds the key the configuration
// pins; `unpinned_` a certificate the session accepts for the same host but
// another key, as a wrongly issued one would be, on another port (so another
// origin). The main page comes from `pinned_`, the service's web
// application; the main view's messages go to a recorder.
class CallWindowTrustIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(); }

  void SetUp() override {
    if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
    std::filesystem::create_directories(dir_ / "a");
    std::filesystem::create_directories(dir_ / "b");
    pinnedCertificates_ = std::make_unique<testing::TestCertificates>(dir_ / "a");
    unpinnedCertificates_ = std::make_unique<testing::TestCertificates>(dir_ / "b");
    ASSERT_TRUE(pinnedCertificates_->ok && unpinnedCertificates_->ok);
    pinned_ = std::make_unique<testing::LocalWebServer>(pinnedCertificates_.get());
    unpinned_ = std::make_unique<testing::LocalWebServer>(unpinnedCertificates_.get());
    pinned_->route("/", {200, "text/html", kOpeningPage});
    pinned_->route("/call", {200, "text/html", kSpeakingCallPage});
    unpinned_->route("/", {200, "text/html", kOpeningPage});
    unpinned_->route("/call", {200, "text/html", kSpeakingCallPage});
    config_.webHosts = {};
    config_.webAppURL = pinned_->url("/");
    config_.pinnedWebHost = "127.0.0.1";
    config_.webPins = {pinOfLeaf(pinnedCertificates_->leafFile)};
    ASSERT_FALSE(config_.webPins[0].empty());
    config_.extraCAFile = pinnedCertificates_->caFile.string();
    // Stands in for a certificate a public authority would have accepted.
    GTlsCertificate* other = g_tls_certificate_new_from_file(unpinnedCertificates_->leafFile.c_str(), nullptr);
    ASSERT_NE(other, nullptr);
    webkit_network_session_allow_tls_certificate_for_host(sharedSession().networkSession(), other, "127.0.0.1");
    g_object_unref(other);

    authorization_.statuses = {{CaptureDevice::camera, CaptureAuthorizationStatus::authorized},
                               {CaptureDevice::microphone, CaptureAuthorizationStatus::authorized}};
    WebViewHostOptions options;
    options.url = pinned_->url("/");
    options.service = &config_;
    options.deviceUdid = kUdid;
    options.filterStoreFolder = dir_ / "filters";
    options.mockCaptureDevices = true;
    // Pages of other origins are handed on, never to the machine's browser.
    options.openOutside = [this](const std::string& url) { openedOutside_.push_back(url); };
    state_ = std::make_shared<WebViewState>(platform::mainQueue(), diagnostics_, [] { return true; });
    host_ = std::make_unique<WebViewHost>(options, sharedSession(), state_, diagnostics_, authorization_);
    host_->setBridgeMessageHandler([this](const BridgeMessage& message) { messages_.push_back(message); });
    callWindow_ = std::make_unique<NativeCallWindow>(NativeCallWindow::Collaborators{
        platform::mainQueue(), authorization_, strings_, [] { return false; },
        [this](const std::string& line) { printed_.push_back(line); }, 120.0});
    callWindow_->setMainPage(host_->page());
    host_->setCallWindow(callWindow_.get(), [this](CallPageView page) { callWindow_->showWindow(std::move(page)); });
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_window_set_child(GTK_WINDOW(window_), host_->widget());
    gtk_window_present(GTK_WINDOW(window_));
    host_->start();
    ASSERT_TRUE(mainPageLoaded(diagnostics_, *state_));
  }

  // From now on the service's own origin answers with another key, as with a
  // wrongly issued certificate: the pinned server's port, the unpinned key.
  void answerWithAnotherKey() {
    const int port = pinned_->port();
    pinned_.reset();
    pinned_ = std::make_unique<testing::LocalWebServer>(unpinnedCertificates_.get(), port);
    ASSERT_EQ(pinned_->port(), port);
  }

  void TearDown() override {
    callWindow_.reset();
    host_.reset();
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
    drainMainLoop();
  }

  WebKitWebView* mainView() const { return host_->webView(); }
  WebKitWebView* callView() const { return WEBKIT_WEB_VIEW(callWindow_->callWebView()); }
  static std::string evaluate(WebKitWebView* view, const std::string& expression) {
    return evaluateIn(view, expression).value_or("(failed)");
  }
  static std::string waitForValue(WebKitWebView* view, const std::string& expression, const std::string& expected) {
    return waitForValueIn(view, expression, expected, 20.0);
  }
  // Opens a call window at `url` from the main page.
  void openCall(const std::string& url) {
    ASSERT_EQ(evaluate(mainView(), "openCall('" + url + "')"), "true");
    ASSERT_TRUE(runMainLoopUntil([&] { return callWindow_->callWebView() != nullptr; }, 10.0));
  }
  // The messages that reached the main window's handlers from a call page.
  std::vector<std::string> fromCallPages() const {
    std::vector<std::string> found;
    for (const auto& message : messages_) {
      if (message.href.find("/call") != std::string::npos) found.push_back(message.handler + " " + message.body.dump());
    }
    return found;
  }

  testing::TempDir dir_;
  ServiceConfig config_ = ServiceConfig::defaults();
  std::unique_ptr<testing::TestCertificates> pinnedCertificates_, unpinnedCertificates_;
  std::unique_ptr<testing::LocalWebServer> pinned_, unpinned_;
  RecordingLoadDiagnostics diagnostics_;
  platform::FakeCaptureAuthorization authorization_;
  CallStrings strings_;
  std::shared_ptr<WebViewState> state_;
  std::unique_ptr<WebViewHost> host_;
  std::unique_ptr<NativeCallWindow> callWindow_;
  std::vector<std::string> printed_;
  std::vector<BridgeMessage> messages_;
  std::vector<std::string> openedOutside_;
  GtkWidget* window_ = nullptr;
};

TEST_F(CallWindowTrustIntegration, ACallPageReachesOnlyTheCallWindowsHandlersPinnedOrNot) {
  for (const bool pinned : {true, false}) {
    SCOPED_TRACE(pinned ? "pinned" : "unpinned");
    if (!pinned) {
      ASSERT_NO_FATAL_FAILURE(answerWithAnotherKey());
      pinned_->route("/call", {200, "text/html", kSpeakingCallPage});
    }
    openCall(pinned_->url("/call?callWindow=true&callType=video"));
    if (pinned) {
      ASSERT_EQ(waitForValue(callView(), "window.sent.length", "4"), "4");
      // Its own handler answers, after the messages it sent before.
      ASSERT_EQ(evaluate(callView(), "(ready('cameraReady'), 1)"), "1");
      EXPECT_TRUE(runMainLoopUntil([&] {
        return callWindow_->window() && gtk_widget_get_mapped(GTK_WIDGET(callWindow_->window()));
      }, 5.0));
    } else {
      // Refused at commit and replaced by an empty page.
      ASSERT_TRUE(runMainLoopUntil([&] {
        const char* uri = webkit_web_view_get_uri(callView());
        return uri && std::string(uri) == "about:blank" && !webkit_web_view_is_loading(callView());
      }, 20.0));
      EXPECT_FALSE(callWindow_->window() && gtk_widget_get_mapped(GTK_WIDGET(callWindow_->window())));
    }
    drainMainLoop();
    EXPECT_EQ(fromCallPages(), std::vector<std::string>{}) << "no answer, no log line";
    callWindow_->closeWindow();
    drainMainLoop();
  }
}

TEST_F(CallWindowTrustIntegration, APinnedCallPageIsHeardWhileTheMainPageIsNotVerified) {
  openCall(pinned_->url("/call?callWindow=true&callType=video"));
  ASSERT_EQ(waitForValue(callView(), "window.sent.length", "4"), "4");
  // The main window's page, loaded again, fails the pin test: the service's
  // own origin now answers with another key.
  ASSERT_NO_FATAL_FAILURE(answerWithAnotherKey());
  pinned_->route("/", {200, "text/html", kOpeningPage});
  evaluate(mainView(), "(location.reload(), 1)");
  ASSERT_TRUE(runMainLoopUntil([&] { return diagnostics_.has("FAIL stage=certificatePinning"); }, 20.0));
  drainMainLoop();
  // The call page routes itself: its address no longer names a call window.
  ASSERT_EQ(evaluate(callView(), "(history.replaceState(null, '', '/call?callType=video'), 1)"), "1");
  EXPECT_FALSE(callWindow_->window() && gtk_widget_get_mapped(GTK_WIDGET(callWindow_->window())));
  ASSERT_EQ(evaluate(callView(), "(ready('cameraReady'), 1)"), "1");
  EXPECT_TRUE(runMainLoopUntil([&] {
    return callWindow_->window() && gtk_widget_get_mapped(GTK_WIDGET(callWindow_->window()));
  }, 5.0));
}

// A call page that tells the server at once, from its first inline script,
// that it ran, and goes on telling it from a timer.
constexpr const char* kTellingCallPage = R"(<!DOCTYPE html><div id="root"><p>call</p></div><script>
navigator.sendBeacon('/ran-inline');
setInterval(function () { navigator.sendBeacon('/ran-timer'); }, 50);
</script>)";

TEST_F(CallWindowTrustIntegration, ACallPageOfAHostThatShowedNoPinnedChainNeverRunsScript) {
  openCall(pinned_->url("/call?callWindow=true&callType=video"));
  ASSERT_EQ(waitForValue(callView(), "window.sent.length", "4"), "4");
  // The service's own origin now answers with another key; the main page,
  // loaded again, is refused when it commits, and the host has to show a
  // pinned chain again before any more of its documents.
  ASSERT_NO_FATAL_FAILURE(answerWithAnotherKey());
  pinned_->route("/", {200, "text/html", kOpeningPage});
  pinned_->route("/again", {200, "text/html", kTellingCallPage});
  evaluate(mainView(), "(location.reload(), 1)");
  ASSERT_TRUE(runMainLoopUntil([&] { return diagnostics_.has("FAIL stage=certificatePinning"); }, 20.0));
  drainMainLoop();
  // The call page goes on to another of the host's pages: refused before it runs.
  ASSERT_EQ(evaluate(callView(), "(location.href = '/again?callWindow=true&callType=video', 1)"), "1");
  ASSERT_TRUE(runMainLoopUntil([&] {
    const char* uri = webkit_web_view_get_uri(callView());
    return uri && std::string(uri) == "about:blank" && !webkit_web_view_is_loading(callView());
  }, 20.0));
  // Long enough for the page's timer to have told the server many times.
  runMainLoopUntil([] { return false; }, 2.0);
  EXPECT_FALSE(pinned_->received("/ran-inline"));
  EXPECT_FALSE(pinned_->received("/ran-timer"));
  EXPECT_EQ(fromCallPages(), std::vector<std::string>{});
}

// Honest loads of the service's origin in a call window that never got
// their answers leave nothing a later document could lean on: once the
// origin answers with another key, a frame of it inside the honest call
// window, and the call page it goes on to, are refused before a byte of
// theirs is asked for; the main view and the call view share no pass.
TEST_F(CallWindowTrustIntegration, AfterHonestLoadsThatNeverAnsweredNoFrameOrCallPageOfAnUnpinnedChainRuns) {
  pinned_->route("/hang", {200, "text/html", "", true});
  openCall(pinned_->url("/call?callWindow=true&callType=video"));
  ASSERT_EQ(waitForValue(callView(), "window.sent.length", "4"), "4");
  ASSERT_EQ(evaluate(callView(), R"((function () {
    for (var i = 0; i < 9; ++i) {
      var frame = document.createElement('iframe');
      frame.src = '/hang?' + i;
      document.body.appendChild(frame);
    }
    return 1;
  })())"), "1");
  evaluate(mainView(), "(function () { for (var i = 0; i < 9; ++i) fetch('/hang?main' + i); return 1; })()");
  // WebKit opens six connections to one host at most, for the main view and
  // the call view together, and keeps the other loads waiting for one of
  // them: six of the eighteen reach the server.
  ASSERT_TRUE(runMainLoopUntil([&] {
    return std::count_if(pinned_->requests().begin(), pinned_->requests().end(), [](const std::string& request) {
             return request.find(" /hang") != std::string::npos;
           }) >= 6;
  }, 20.0)) << ::testing::PrintToString(pinned_->requests());

  ASSERT_NO_FATAL_FAILURE(answerWithAnotherKey());
  pinned_->route("/frame", {200, "text/html", kTellingCallPage});
  pinned_->route("/again", {200, "text/html", kTellingCallPage});
  ASSERT_EQ(evaluate(callView(), R"((function () {
    var frame = document.createElement('iframe');
    frame.src = '/frame';
    document.body.appendChild(frame);
    return 1;
  })())"), "1");
  ASSERT_TRUE(runMainLoopUntil([&] { return diagnostics_.has("FAIL stage=certificatePinning"); }, 20.0));
  ASSERT_EQ(evaluate(callView(), "(location.href = '/again?callWindow=true&callType=video', 1)"), "1");
  // Long enough for a page's timer to have told the server many times.
  runMainLoopUntil([] { return false; }, 3.0);
  EXPECT_EQ(pinned_->requests(), std::vector<std::string>{}) << "the server with the other key was asked for something";
  EXPECT_EQ(fromCallPages(), std::vector<std::string>{});
}

// A frame of another origin (the trusted host on another port) inside the
// service's page names the service's own call page with the marker, on a
// click of the user's (the page forwards its gesture by a message, as
// WebKit lets it), every way it can: no call window opens, whatever the
// frame's referrer policy. The service's page itself still opens one.
TEST_F(CallWindowTrustIntegration, AFrameOfAnotherOriginOpensNoCallWindow) {
  const std::string call = pinned_->url("/call?callWindow=true&callType=audio");
  const std::string opener = R"(<body><script>
    var call = )" + nlohmann::json(call).dump() + R"(;
    var child = document.createElement('iframe');
    document.body.appendChild(child);
    addEventListener('message', function (e) {
      var opened = null;
      try {
        if (e.data === 'own') opened = !!window.open(call, '_blank');
        if (e.data === 'child') opened = !!child.contentWindow.open(call, '_blank');
      } catch (x) { opened = 'threw ' + x.name; }
      top.postMessage(JSON.stringify({ from: location.pathname, way: e.data, opened: opened }), '*');
    });
    top.postMessage('loaded', '*');
  </script>)";
  // With the service's own pinned chain: the frames pass every pin check
  // and are still of another origin.
  testing::LocalWebServer otherPort(pinnedCertificates_.get());
  otherPort.route("/opener", {200, "text/html", "<!DOCTYPE html>" + opener});
  otherPort.route("/quiet", {200, "text/html",
                             R"(<!DOCTYPE html><meta name="referrer" content="no-referrer">)" + opener});
  ASSERT_EQ(evaluate(mainView(), R"((function () {
    window.heard = [];
    addEventListener('message', function (e) { window.heard.push(e.data); });
    for (var path of ['/opener', '/quiet']) {
      var frame = document.createElement('iframe');
      frame.src = )" + nlohmann::json(otherPort.url("")).dump() + R"( + path;
      document.body.appendChild(frame);
    }
    return 1;
  })())"), "1");
  ASSERT_EQ(waitForValue(mainView(), "window.heard.length", "2"), "2");
  struct Attempt {
    int frame;
    const char* way;
    const char* path;
  };
  for (const Attempt& a : {Attempt{0, "own", "/opener"}, Attempt{0, "child", "/opener"}, Attempt{1, "own", "/quiet"},
                           Attempt{1, "child", "/quiet"}}) {
    SCOPED_TRACE(std::string(a.path) + " " + a.way);
    const auto before = evaluate(mainView(), "window.heard.length");
    // Run as the user's action: the message carries its gesture to the frame.
    ASSERT_EQ(evaluate(mainView(), "(frames[" + std::to_string(a.frame) + "].postMessage('" + a.way + "', '*'), 1)"),
              "1");
    ASSERT_NE(waitForValue(mainView(), "window.heard.length > " + before, "true"), "(failed)");
    EXPECT_EQ(nlohmann::json::parse(evaluate(mainView(), "window.heard[window.heard.length - 1]"), nullptr, false),
              (nlohmann::json{{"from", a.path}, {"way", a.way}, {"opened", false}}));
    drainMainLoop();
    EXPECT_EQ(callWindow_->callWebView(), nullptr);
    EXPECT_EQ(callWindow_->window(), nullptr);
  }

  openCall(call);
  EXPECT_EQ(waitForValue(callView(), "window.sent.length", "4"), "4");
}

// A sandboxed srcdoc child of the service's page, allowed popups that escape
// its sandbox, opens the service's call page (its Referer is its parent's),
// then sends the call window to an empty page it writes its own content into
// and waits for what the main page hands the call page: the call view keeps
// the call page, and the child reads nothing.
TEST_F(CallWindowTrustIntegration, ASandboxedChildCannotBlankTheCallWindowNorReadWhatTheMainPageHandsIt) {
  const std::string call = pinned_->url("/call?callWindow=true&callType=audio");
  const std::string child = R"(<script>
    var call = )" + nlohmann::json(call).dump() + R"(, w = null;
    function tell(what) { parent.postMessage(JSON.stringify(what), '*'); }
    addEventListener('message', function (e) {
      if (e.data === 'open') { w = window.open(call, '_blank'); tell({ step: 'open', ok: !!w }); }
      if (e.data === 'blank') {
        try { w.location = 'about:blank'; } catch (x) {}
        var tries = 0;
        (function write() {
          try {
            w.document.open();
            w.document.write('<p id="phish">PHISHING IN THE CALL WINDOW</p>');
            w.document.close();
            tell({ step: 'blank', ok: true });
          } catch (x) {
            if (++tries < 150) setTimeout(write, 20); else tell({ step: 'blank', ok: false });
          }
        })();
      }
      if (e.data === 'read') {
        var got;
        try { got = String(w.secret); } catch (x) { got = 'unreadable'; }
        tell({ step: 'read', ok: got });
      }
    });
    tell({ step: 'loaded', ok: true });
  </script>)";
  ASSERT_EQ(evaluate(mainView(), R"((function () {
    window.heard = [];
    addEventListener('message', function (e) { try { window.heard.push(JSON.parse(e.data)); } catch (x) {} });
    var frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts allow-popups allow-popups-to-escape-sandbox');
    frame.srcdoc = )" + nlohmann::json(child).dump() + R"(;
    document.body.appendChild(frame);
    return 1;
  })())"), "1");
  ASSERT_EQ(waitForValue(mainView(), "window.heard.length", "1"), "1");
  // The user's click, carried to the child by a message.
  ASSERT_EQ(evaluate(mainView(), "(frames[0].postMessage('open', '*'), 1)"), "1");
  ASSERT_EQ(waitForValue(mainView(), "JSON.stringify(window.heard[1])", R"({"step":"open","ok":true})"),
            R"({"step":"open","ok":true})");
  ASSERT_TRUE(runMainLoopUntil([&] { return callWindow_->callWebView() != nullptr; }, 10.0));
  ASSERT_EQ(waitForValue(callView(), "window.sent.length", "4"), "4");

  ASSERT_EQ(evaluate(mainView(), "(frames[0].postMessage('blank', '*'), 1)"), "1");
  ASSERT_NE(waitForValue(mainView(), "window.heard.length > 2", "true"), "(failed)");
  EXPECT_EQ(evaluate(mainView(), "JSON.stringify(window.heard[2])"), R"({"step":"blank","ok":false})");
  // What the main page hands its call page (callWindowSetVar).
  callWindow_->evaluateInCallWindow("window.secret = 'the call key';");
  drainMainLoop();
  ASSERT_EQ(evaluate(mainView(), "(frames[0].postMessage('read', '*'), 1)"), "1");
  ASSERT_NE(waitForValue(mainView(), "window.heard.length > 3", "true"), "(failed)");
  EXPECT_EQ(evaluate(mainView(), "JSON.stringify(window.heard[3])"), R"({"step":"read","ok":"unreadable"})");
  // The call view shows the call page, which got what was handed to it.
  EXPECT_EQ(webkit_web_view_get_uri(callView()), call);
  EXPECT_EQ(evaluate(callView(), "document.body.innerText.indexOf('PHISHING')"), "-1");
  EXPECT_EQ(evaluate(callView(), "String(window.secret)"), "the call key");
}

// A call view that shows no trusted page (the pinned host answered with
// another key: refused, an empty page in its place) runs none of the
// program's scripts for the call page.
// A call page that sends its own window to a port of the pinned host that
// never speaks (another origin: refused) keeps its own loads going: WebKit
// would fail each of them until that navigation ended, which the port
// holds off for seconds. The reports it posts over the next second all
// reach its server, and the call page stays.
TEST_F(CallWindowTrustIntegration, ARefusedNavigationOfTheCallWindowLeavesTheCallPagesLoadsGoing) {
  SilentPorts silent(1);
  ASSERT_EQ(silent.ports().size(), 1u);
  const std::string call = pinned_->url("/call?callWindow=true&callType=audio");
  openCall(call);
  ASSERT_EQ(waitForValue(callView(), "window.sent.length", "4"), "4");
  const std::string away = "https://127.0.0.1:" + std::to_string(silent.ports()[0]) + "/";
  ASSERT_EQ(evaluate(callView(), "(function () { location.href = " + nlohmann::json(away).dump() + R"JS(;
      var n = 0;
      var timer = setInterval(function () {
        fetch('/call-report-' + n++, { method: 'POST', body: 'seen' }).catch(function () {});
        if (n === 10) clearInterval(timer);
      }, 100);
      return 1; })())JS"),
            "1");
  std::vector<std::string> missing;
  runMainLoopUntil([&] {
    missing.clear();
    for (int i = 1; i < 10; ++i) {
      const std::string report = "/call-report-" + std::to_string(i);
      if (!pinned_->received(report)) missing.push_back(report);
    }
    return missing.empty();
  }, 10.0);
  EXPECT_EQ(missing, std::vector<std::string>{}) << ::testing::PrintToString(pinned_->requests());
  EXPECT_EQ(webkit_web_view_get_uri(callView()), call);
  callWindow_->closeWindow();
  drainMainLoop();
}

TEST_F(CallWindowTrustIntegration, ScriptsForTheCallPageRunOnlyInTheTrustedCallPage) {
  ASSERT_NO_FATAL_FAILURE(answerWithAnotherKey());
  pinned_->route("/call", {200, "text/html", kSpeakingCallPage});
  openCall(pinned_->url("/call?callWindow=true&callType=audio"));
  ASSERT_TRUE(runMainLoopUntil([&] {
    const char* uri = webkit_web_view_get_uri(callView());
    return uri && std::string(uri) == "about:blank" && !webkit_web_view_is_loading(callView());
  }, 20.0));
  callWindow_->evaluateInCallWindow("window.secret = 'the call key';");
  drainMainLoop();
  EXPECT_EQ(evaluate(callView(), "String(window.secret)"), "undefined");
}

// The view's record of the document it shows trails the web process: a
// script for the call page that reaches a document of another origin (one
// that took the call page's place a moment ago) ends at its first statement.
TEST(CallPageScriptIntegration, AScriptForTheCallPageRunsOnlyInADocumentOfTheCallPagesOrigin) {
  gtk_init();
  platform::FakeCaptureAuthorization authorization;
  CallStrings strings;
  NativeCallWindow callWindow(NativeCallWindow::Collaborators{platform::mainQueue(), authorization, strings,
                                                              [] { return false; }, [](const std::string&) {}, 120.0});
  for (const char* shown : {"https://127.0.0.2/call", "https://127.0.0.1/call"}) {
    SCOPED_TRACE(shown);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_object_ref_sink(view);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(view, "<p>call</p>", shown);
    ASSERT_TRUE(runMainLoopUntil([&] { return loaded; }, 20.0));
    g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &loaded);
    // The view's record says: the trusted call page of https://127.0.0.1.
    callWindow.showWindow(CallPageView{g_object_ref(view), true, [] { return true; },
                                       [] { return std::string("https://127.0.0.1"); }});
    drainMainLoop();
    callWindow.evaluateInCallWindow("window.secret = 'the call key';");
    drainMainLoop();
    EXPECT_EQ(evaluateIn(view, "String(window.secret)"),
              std::string(shown).starts_with("https://127.0.0.1/") ? "the call key" : "undefined");
    callWindow.closeWindow();
    drainMainLoop();
    g_object_unref(view);
  }
}

}  // namespace
}  // namespace orvik
