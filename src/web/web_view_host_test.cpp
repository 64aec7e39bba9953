#include "web/web_view_host.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "core/device_udid_provider.h"
#include "core/native_logger.h"
#include "core/recording_load_diagnostics.h"
#include "core/service_config.h"
#include "files/documents_folder.h"
#include "files/file_access_policy.h"
#include "files/orvik_file_scheme_webkit.h"
#include "files/test_support/video_fixtures.h"
#include "files/transfer_managers.h"
#include "files/upload_scheme_webkit.h"
#include "platform/app_folders.h"
#include "platform/app_info.h"
#include "platform/capture_authorization.h"
#include "platform/local_schemes.h"
#include "platform/test_support/descendants.h"
#include "platform/test_support/local_web_server.h"
#include "platform/renderer_choice.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/process_maps.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"
#include "web/bridge_dispatcher.h"
#include "web/certificate_pinning.h"
#include "web/page_scripts.h"
#include "web/pinned_tunnel.h"
#include "web/render_check.h"
#include "web/testing/drawn_colours.h"
#include "web/web_session.h"
#include "web/web_view_state.h"
#include "calls/windows/test_support/openbox_display.h"

// After the test framework: Xlib's macros (None, Bool, Status) clash with it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace orvik {
namespace {

// Lets `session` load from a loopback server showing the leaf certificate in
// `leafFile`, which no anchor of the machine signed.
void allowLeafFor(WebKitNetworkSession* session, const std::string& leafFile, const char* host = "127.0.0.1") {
  GTlsCertificate* leaf = g_tls_certificate_new_from_file(leafFile.c_str(), nullptr);
  ASSERT_NE(leaf, nullptr);
  webkit_network_session_allow_tls_certificate_for_host(session, leaf, host);
  g_object_unref(leaf);
}

using testing::LocalWebServer;
using testing::drainMainLoop;
using testing::runMainLoopUntil;
using testing::TempDir;
using testing::TestCertificates;
using testing::DrawnColour;
using testing::drawnColours;

constexpr const char* kUdid = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Reads globals at the page's first inline script and tells the native side.
constexpr const char* kBridgePage = R"(<!DOCTYPE html><html><head><script>
window.seen = { version: window.APP_VERSION, call: window.ORVIK_NATIVE_CALL_SUPPORTED,
  distribution: window.ORVIK_DISTRIBUTION, udid: window.__orvikDeviceUdid, launch: window.__orvikNativeLaunchId,
  collector: Array.isArray(window.__orvikLoadErrors) };
window.webkit.messageHandlers.nativeApp.postMessage({ eventType: 'hello', seen: window.seen, top: false,
  origin: 'https://forged.example' });
window.webkit.messageHandlers.nativeApp.postMessage('getAppVersion');
</script></head><body><div id="root"><p>ready</p></div></body></html>)";

std::string pemPin(const std::filesystem::path& pem) {
  const auto text = TempDir::readFile(pem);
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  const auto body = text.substr(text.find(begin) + begin.size(), text.find(end) - text.find(begin) - begin.size());
  gsize length = 0;
  guchar* der = g_base64_decode(body.c_str(), &length);
  auto pin = publicKeyPinHash(DerBytes(der, der + length));
  g_free(der);
  return pin.value_or("");
}

// Process ids of the descendants of this process named `name`.
std::vector<pid_t> descendantsNamed(const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& process : testing::descendantsOf(getpid())) {
    if (process.name.rfind(name.substr(0, 15), 0) == 0) found.push_back(process.pid);
  }
  return found;
}

// Every device present and authorised, as on a machine with a camera.
class GrantingCaptureAuthorization final : public platform::CaptureAuthorization {
 public:
  platform::CaptureAuthorizationStatus status(platform::CaptureDevice) const override {
    return platform::CaptureAuthorizationStatus::authorized;
  }
  void request(platform::CaptureDevice, std::function<void(bool)> done) override { done(true); }
};

// Asks for the camera and microphone and keeps the outcome in window.capture.
constexpr const char* kCapturePage = R"(<!DOCTYPE html><div id="root"><p>x</p></div><script>
  navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(
    function (stream) { window.capture = 'granted'; stream.getTracks().forEach(function (t) { t.stop(); }); },
    function (error) { window.capture = 'refused: ' + error.name; });
</script>)";

// A real press and release at (`x`, `y`) of the window `xid`, through the X
// server, as a user's arrives: WebKit counts only such a press as a gesture.
void pressAt(Display* display, Window xid, int x, int y) {
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(display, xid, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}
void pressMiddleOf(GtkWidget* window, Display* display, Window xid) {
  pressAt(display, xid, gtk_widget_get_width(window) / 2, gtk_widget_get_height(window) / 2);
}
// A real key press and release of `key` for the window with the focus.
void typeKey(Display* display, KeySym key) {
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

class WebViewHostIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gtk_init(); }

  void TearDown() override {
    host_.reset();
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
  }

  // An HTTPS server whose throwaway CA this test trusts, serving `page` at
  // "/"; false when the certificates could not be made.
  bool serveTrusted(const char* page) {
    certificates_ = std::make_unique<TestCertificates>(dir_.path());
    if (!certificates_->ok) return false;
    server_ = std::make_unique<LocalWebServer>(certificates_.get());
    server_->route("/", {200, "text/html", page});
    trustServer(*certificates_);
    return true;
  }

  // One session for the whole program, as in the program: a session that
  // keeps nothing.
  static WebSession& session() {
    static auto* made = new WebSession(WebSession::Storage::ephemeral);
    return *made;
  }

  void makeHost(const std::string& url, DeviceUdidProvider* deviceUdid = nullptr) {
    // As in the program, the view loads the service's web application.
    config_.webAppURL = url;
    WebViewHostOptions options;
    options.url = url;
    options.service = &config_;
    options.deviceUdid = kUdid;
    options.deviceUdidProvider = deviceUdid;
    options.launchId = "launch-1";
    options.filterStoreFolder = dir_ / "filters";
    options.mockCaptureDevices = true;
    options.openOutside = [this](const std::string& url) { openedOutside_.push_back(url); };
    options.workerDataClearing = workerDataClearing_;
    state_ = std::make_shared<WebViewState>(platform::mainQueue(), diagnostics_, [] { return true; });
    host_ = std::make_unique<WebViewHost>(options, hostSession_ ? *hostSession_ : session(), state_, diagnostics_,
                                          authorization_);
    host_->setBridgeMessageHandler([this](const BridgeMessage& message) {
      (trust_.isTrustedBridgeOrigin(message) ? messages_ : refused_).push_back(message);
    });
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    gtk_window_set_child(GTK_WINDOW(window_), host_->widget());
    gtk_window_present(GTK_WINDOW(window_));
    host_->start();
  }

  // Iterates the main context until the page has loaded, or a generous guard
  // time; a failure tells what the load went through.
  ::testing::AssertionResult loaded() {
    const bool done = runMainLoopUntil([&] { return diagnostics_.has("finished") && !state_->isLoading(); });
    if (done) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the page did not finish loading; the load went through:";
    for (const auto& line : diagnostics_.lines) failure << "\n  " << line;
    return failure;
  }
  // A page global's value as text, once the page has set it.
  // Shows the service's page in `session`, has it run `script` and then
  // register its worker, and waits until that worker answers the page's
  // reload in place of the server.
  void plantServingWorker(WebSession& session, const std::string& script = "") {
    ASSERT_NO_FATAL_FAILURE(allowLeafFor(session.networkSession(), certificates_->leafFile));
    hostSession_ = &session;
    makeHost(server_->url("/"));
    ASSERT_TRUE(loaded());
    host_->page()->evaluateScript(script + "window.plant()");
    ASSERT_TRUE(runMainLoopUntil([&] { return server_->received("/worker-ready"); }))
        << ::testing::PrintToString(server_->requests());
    diagnostics_.lines.clear();
    webkit_web_view_reload(host_->webView());
    ASSERT_TRUE(loaded());
    ASSERT_EQ(pageValue("window.servedBy"), "worker");
  }
  std::string pageValue(const std::string& expression) {
    std::optional<std::string> value;
    runMainLoopUntil([&] {
      // Shared with the reply, which may come after this wait gave up on a
      // busy machine: it must not write into a frame that is gone.
      struct Reply {
        std::optional<std::string> answer;
        bool answered = false;
      };
      auto reply = std::make_shared<Reply>();
      host_->page()->evaluateForResult("String(" + expression + ")", [reply](std::optional<std::string> v,
                                                                            std::optional<std::string>) {
        reply->answer = v;
        reply->answered = true;
      });
      runMainLoopUntil([&] { return reply->answered; }, 5.0);
      if (reply->answer && *reply->answer != "undefined") value = reply->answer;
      return value.has_value();
    });
    return value.value_or("(never set)");
  }
  RenderCheckResult renderCheck() {
    std::optional<RenderCheckResult> answer;
    runRenderCheck(platform::mainQueue(), diagnostics_, host_->page(),
                   [&](RenderCheckResult result) { answer = result; });
    EXPECT_TRUE(runMainLoopUntil([&] { return answer.has_value(); }));
    return answer.value_or(RenderCheckResult{});
  }
  // The pinned host's first page was refused for its key: the load failed
  // with the pin's record, and no page of it shows.
  void expectRefusedForItsPinShowingNothing() {
    ASSERT_TRUE(runMainLoopUntil([&] { return state_->errorMessage().has_value(); }));
    EXPECT_TRUE(diagnostics_.has("FAIL stage=certificatePinning details=host=127.0.0.1"));
    const RenderCheckResult check = renderCheck();
    EXPECT_EQ(check.details.find("hasRoot=true"), std::string::npos) << check.details;
  }
  // A trusted https set-up: the server's CA as the extra anchor, its leaf pinned.
  void trustServer(const TestCertificates& certificates) {
    config_.webHosts = {};
    config_.pinnedWebHost = "127.0.0.1";
    config_.webPins = {pemPin(certificates.leafFile)};
    config_.extraCAFile = certificates.caFile.string();
  }

  TempDir dir_;
  ServiceConfig config_ = ServiceConfig::defaults();
  RecordingLoadDiagnostics diagnostics_;
  GrantingCaptureAuthorization authorization_;
  std::shared_ptr<WebViewState> state_;
  std::unique_ptr<WebViewHost> host_;
  // The session the next host is made on; null: the shared ephemeral one.
  WebSession* hostSession_ = nullptr;
  // How the next host clears stored workers through WebKit; empty: its
  // session's data manager.
  WorkerDataClearing workerDataClearing_;
  GtkWidget* window_ = nullptr;
  // The dispatcher's origin rule over this test's configuration.
  BridgeDispatcher trust_{[this] {
    BridgeDispatcher::Collaborators collaborators;
    collaborators.isTrustedOrigin = [this](const WebOrigin& origin) { return config_.isTrustedOrigin(origin); };
    return collaborators;
  }()};
  std::unique_ptr<TestCertificates> certificates_;
  std::unique_ptr<LocalWebServer> server_;
  std::vector<BridgeMessage> messages_;
  std::vector<BridgeMessage> refused_;
  // What the view handed to the desktop's browser.
  std::vector<std::string> openedOutside_;
};

TEST_F(WebViewHostIntegration, PageSeesTheGlobalsAtDocumentStartAndMessagesCarryTheRealOrigin) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  ASSERT_TRUE(serveTrusted(kBridgePage));
  LocalWebServer& server = *server_;
  makeHost(server.url("/"));
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(runMainLoopUntil([&] { return messages_.size() >= 2; }));

  EXPECT_EQ(state_->loadingProgress(), 1.0);
  EXPECT_FALSE(state_->errorMessage());
  EXPECT_FALSE(diagnostics_.has("FAIL"));
  const auto& hello = messages_[0];
  EXPECT_EQ(hello.handler, "nativeApp");
  EXPECT_EQ(hello.origin, "https://127.0.0.1:" + std::to_string(server.port()));
  const auto& app = platform::AppInfo::current();
  EXPECT_EQ(hello.body["seen"]["version"], page_scripts::appVersion(app.shortVersion, app.build));
  EXPECT_EQ(hello.body["seen"]["call"], true);
  EXPECT_EQ(hello.body["seen"]["distribution"], "bucket");
  EXPECT_EQ(hello.body["seen"]["udid"], kUdid);
  EXPECT_EQ(hello.body["seen"]["launch"], "launch-1");
  EXPECT_EQ(hello.body["seen"]["collector"], true);
  EXPECT_EQ(messages_[1].body, "getAppVersion");
  EXPECT_TRUE(renderCheck().rendered);
  std::optional<platform::PageScriptResult> result;
  host_->page()->evaluateScript("({ root: !!document.getElementById('root'), n: 2 })",
                                [&](const platform::PageScriptResult& r) { result = r; });
  ASSERT_TRUE(runMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->value, (nlohmann::json{{"root", true}, {"n", 2}}));
}

// A machine without a graphics device: the program keeps OpenGL out of its
// UI process before GTK starts, as main() does. GTK and WebKit look for
// OpenGL once per process, and the variables this changes are the whole
// process's: the test runs in a fresh process of its own, which nothing ran
// before and nothing runs after.
class SoftwareDrawingIntegration : public WebViewHostIntegration {
 protected:
  static bool inOwnProcess() {
    const auto test = orvik::testing::testRunningInItsOwnProcess();
    return test && test->starts_with("SoftwareDrawingIntegration.");
  }

  static void SetUpTestSuite() {
    if (!inOwnProcess()) {
      WebViewHostIntegration::SetUpTestSuite();
      return;
    }
    static TempDir noDevices;
    std::filesystem::create_directories(noDevices / "dri" / "by-path");
    setenv("GDK_DEBUG", "vulkan-disable", 1);
    unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    keptOut_ = platform::keepSoftwareOpenGlOutOfThisProcess(noDevices.path());
    gtkDebugAtStart_ = getenv("GDK_DEBUG") ? getenv("GDK_DEBUG") : "(unset)";
    gtk_init();
    platform::chooseRendererForMachine();
  }

  // Whether the window's middle, as the screen shows it, comes to be
  // `colour` (R, G, B within a few levels); what it was is left in `seen`.
  bool middleComesToBe(const DrawnColour& colour, DrawnColour& seen) {
    return runMainLoopUntil([&] {
      GtkWidget* widget = host_->widget();
      const auto drawn =
          drawnColours(widget, {{gtk_widget_get_width(widget) / 2, gtk_widget_get_height(widget) / 2}});
      if (!drawn) return false;
      seen = drawn->front();
      for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(seen[i] - colour[i]) > 3) return false;
      }
      return true;
    });
  }

  static inline bool keptOut_ = false;
  static inline std::string gtkDebugAtStart_;
};

TEST_F(SoftwareDrawingIntegration, WithoutAGraphicsDeviceNoOpenGlDriverIsLoadedAndThePageIsStillDrawn) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  if (!inOwnProcess()) {
    const auto child = orvik::testing::runCurrentTestInItsOwnProcess();
    EXPECT_EQ(child.exitCode, 0) << child.output;
    return;
  }
  ASSERT_TRUE(keptOut_);
  EXPECT_EQ(gtkDebugAtStart_, "vulkan-disable,gl-disable");
  EXPECT_TRUE(platform::webContentDrawnInSoftware());
  // WebKit looks at the display's OpenGL as its context is made; the
  // variables are the user's again from then on, for the web processes.
  (void)session();
  EXPECT_STREQ(getenv("GDK_DEBUG"), "vulkan-disable");
  EXPECT_EQ(getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);

  ASSERT_TRUE(serveTrusted("<!DOCTYPE html><html><body style='margin:0;background:rgb(20,180,90)'>"
                           "<p>drawn on the CPU</p></body></html>"));
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(host_->webView())),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  DrawnColour middle{-1, -1, -1};
  EXPECT_TRUE(middleComesToBe({20, 180, 90}, middle))
      << "the page's background never reached the window: its middle is " << middle[0] << ", " << middle[1] << ", "
      << middle[2];
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window_));
  ASSERT_NE(renderer, nullptr);
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(renderer), "GskCairoRenderer");
  for (const char* driver : {"libLLVM", "swrast_dri", "libEGL_mesa", "libGLX_mesa", "libgallium"}) {
    EXPECT_EQ(orvik::testing::mappingsNamed(driver), 0) << driver << " was loaded";
  }
}

// Answers when the test says, as a keyring that takes its time.
class DeferredUdidProvider final : public DeviceUdidProvider {
 public:
  void requestDeviceUdid(Done done) override { pending = std::move(done); }
  Done pending;
};

TEST_F(WebViewHostIntegration, TheFirstLoadWaitsForTheDeviceIdentifierWithoutHoldingTheMainLoop) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  ASSERT_TRUE(serveTrusted(kBridgePage));
  DeferredUdidProvider deviceUdid;
  makeHost(server_->url("/"), &deviceUdid);
  // Whoever waits for the load to be asked (the window's first showing) is
  // told with the load, not before.
  int toldAsked = 0;
  host_->whenInitialLoadAsked([&] { ++toldAsked; });
  // The main loop goes on meanwhile (this timer fires), but nothing loads.
  bool ticked = false;
  g_timeout_add(
      1000, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &ticked);
  ASSERT_TRUE(runMainLoopUntil([&] { return ticked; }));
  ASSERT_TRUE(deviceUdid.pending);
  EXPECT_FALSE(host_->page()->currentURI());
  EXPECT_FALSE(diagnostics_.has("finished"));
  EXPECT_EQ(toldAsked, 0);

  const std::string late(64, 'e');
  deviceUdid.pending(late);
  ASSERT_TRUE(runMainLoopUntil([&] { return toldAsked > 0; }));
  EXPECT_EQ(toldAsked, 1);
  bool toldAtOnce = false;
  host_->whenInitialLoadAsked([&] { toldAtOnce = true; });
  EXPECT_TRUE(toldAtOnce) << "a load already asked is told inside the call";
  ASSERT_TRUE(loaded());
  EXPECT_EQ(toldAsked, 1);
  ASSERT_TRUE(runMainLoopUntil([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages_[0].body["seen"]["udid"], late);
}

TEST_F(WebViewHostIntegration, PinMismatchStopsTheLoadAtTheTLSErrorAndAtCommit) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  TestCertificates certificates(dir_.path());
  ASSERT_TRUE(certificates.ok);
  LocalWebServer server(&certificates);
  server.route("/", {200, "text/html", kBridgePage});

  // The chain is unknown to the system: refused while WebKit reports the TLS error.
  trustServer(certificates);
  config_.webPins = {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="};
  makeHost(server.url("/"));
  ASSERT_TRUE(runMainLoopUntil([&] { return state_->errorMessage().has_value(); }));
  EXPECT_TRUE(diagnostics_.has("FAIL stage=certificatePinning details=host=127.0.0.1"));
  EXPECT_FALSE(state_->isLoading());

  // Once the certificate is allowed for the host, the pin test runs at commit.
  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  diagnostics_.lines.clear();
  trustServer(certificates);
  makeHost(server.url("/"));
  ASSERT_TRUE(loaded());
  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  diagnostics_.lines.clear();
  messages_.clear();
  config_.webPins = {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="};
  makeHost(server.url("/"));
  // The refused document never reaches the bridge, nor the window.
  expectRefusedForItsPinShowingNothing();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(state_->isLoading());
  EXPECT_TRUE(state_->errorMessage().has_value());

  // A page that came by another way than the tunnel (the session's proxy
  // changed under it) meets the pin test at commit: refused there, and an
  // empty page stands in its place.
  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  diagnostics_.lines.clear();
  messages_.clear();
  ASSERT_NO_FATAL_FAILURE(allowLeafFor(session().networkSession(), certificates.leafFile));
  makeHost(server.url("/"));
  webkit_network_session_set_proxy_settings(session().networkSession(), WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  ASSERT_TRUE(runMainLoopUntil([&] { return state_->errorMessage().has_value(); }));
  session().routeThroughTunnel();
  EXPECT_TRUE(diagnostics_.has("FAIL stage=certificatePinning details=host=127.0.0.1"));
  RenderCheckResult check;
  EXPECT_TRUE(runMainLoopUntil([&] {
    check = renderCheck();
    return check.details.rfind("hasRoot=false", 0) == 0;
  }, 10.0)) << check.details;
  EXPECT_TRUE(messages_.empty());
}

// Tells the server at once, from its first inline script, that it ran and
// which device identifier it found, and goes on telling it from a timer;
// beacons outlive the document, so nothing that ran can hide it.
constexpr const char* kTellingPage = R"(<!DOCTYPE html><html><head><script>
(function () {
  var udid = typeof window.__orvikDeviceUdid === 'string' ? window.__orvikDeviceUdid : 'none';
  navigator.sendBeacon('/ran-inline-' + udid);
  try { window.webkit.messageHandlers.nativeApp.postMessage({ eventType: 'ran', udid: udid }); } catch (e) {}
  var ticks = 0;
  setInterval(function () { navigator.sendBeacon('/ran-timer-' + (++ticks)); }, 50);
})();
</script></head><body><div id="root"><p>ready</p></div></body></html>)";

// A certificate the web view accepts for the pinned host (as the system
// would one that a public authority issued wrongly) whose key is not pinned:
// none of the page's script runs, in any of several starts, and it never
// sees the identifier; the same page with its key pinned runs and sees it.
TEST_F(WebViewHostIntegration, APageWhoseChainFailsThePinNeverRunsScript) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  for (const bool pinned : {false, false, false, true}) {
    SCOPED_TRACE(pinned ? "pinned" : "not pinned");
    // New keys for every start, so no start inherits an earlier one's pass.
    TempDir keys;
    TestCertificates certificates(keys.path());
    ASSERT_TRUE(certificates.ok);
    LocalWebServer server(&certificates);
    server.route("/", {200, "text/html", kTellingPage});
    ASSERT_NO_FATAL_FAILURE(allowLeafFor(session().networkSession(), certificates.leafFile));
    trustServer(certificates);
    if (!pinned) config_.webPins = {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="};
    diagnostics_.lines.clear();
    messages_.clear();
    makeHost(server.url("/"));
    const auto ran = [&server] {
      return std::count_if(server.requests().begin(), server.requests().end(),
                           [](const std::string& request) { return request.find(" /ran-") != std::string::npos; });
    };
    if (pinned) {
      ASSERT_TRUE(loaded());
      EXPECT_TRUE(runMainLoopUntil([&] { return server.received(std::string("/ran-inline-") + kUdid); }));
      EXPECT_FALSE(diagnostics_.has("FAIL"));
    } else {
      expectRefusedForItsPinShowingNothing();
      if (HasFatalFailure()) return;
      // Long enough for the page's timer to have told the server many times.
      runMainLoopUntil([] { return false; }, 2.0);
      EXPECT_EQ(ran(), 0) << "the refused page ran script";
      EXPECT_TRUE(messages_.empty());
      EXPECT_FALSE(state_->isLoading());
    }
    host_.reset();
    gtk_window_destroy(GTK_WINDOW(window_));
    window_ = nullptr;
  }
}

// Tells the server from its first inline script which identifier it found,
// and adds a frame of its own origin when the test says; each frame tells
// the server the same from its own first script.
constexpr const char* kFramingPage = R"(<!DOCTYPE html><html><head><script>
function told(path) {
  navigator.sendBeacon(path + '-ran-' + (typeof window.__orvikDeviceUdid === 'string' ? window.__orvikDeviceUdid : 'none'));
}
told(location.pathname === '/' ? '/page' : location.pathname);
window.addFrame = function (path) {
  var frame = document.createElement('iframe');
  frame.src = path;
  document.body.appendChild(frame);
};
</script></head><body><div id="root"><p>ready</p></div></body></html>)";

// After a first good load the service's address shows a chain that the trust
// store accepts but whose keys are not pinned (a proxy with an authority of
// its own, a wrongly issued certificate): a frame of the service's own
// origin and a reload of the page are both refused at their responses, and
// neither runs nor learns the identifier.
TEST_F(WebViewHostIntegration, OnceTheHostShowsAnUnpinnedChainNoFrameOrReloadOfItsOriginRuns) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  TempDir keys, rogueKeys;
  TestCertificates certificates(keys.path()), rogue(rogueKeys.path());
  ASSERT_TRUE(certificates.ok && rogue.ok);
  // Both authorities are anchors, as a system's store holds every public one.
  const auto anchors = dir_ / "anchors.pem";
  std::ofstream(anchors) << TempDir::readFile(certificates.caFile) << TempDir::readFile(rogue.caFile);
  for (const auto& leafFile : {certificates.leafFile, rogue.leafFile}) {
    ASSERT_NO_FATAL_FAILURE(allowLeafFor(session().networkSession(), leafFile));
  }
  trustServer(certificates);
  config_.extraCAFile = anchors.string();
  const auto serve = [](LocalWebServer& server) {
    for (const char* path : {"/", "/frame-a", "/frame-b"}) server.route(path, {200, "text/html", kFramingPage});
  };
  auto server = std::make_unique<LocalWebServer>(&certificates);
  serve(*server);
  const int port = server->port();
  makeHost(server->url("/"));
  ASSERT_TRUE(loaded());
  const std::string udid = kUdid;
  ASSERT_TRUE(runMainLoopUntil([&] { return server->received("/page-ran-" + udid); }));
  // On the pinned chain a frame of the origin runs and is told the identifier.
  host_->page()->evaluateScript("window.addFrame('/frame-a')");
  ASSERT_TRUE(runMainLoopUntil([&] { return server->received("/frame-a-ran-" + udid); }));
  ASSERT_FALSE(diagnostics_.has("FAIL"));

  // The same address now answers with the other chain.
  server.reset();
  server = std::make_unique<LocalWebServer>(&rogue, port);
  ASSERT_EQ(server->port(), port);
  serve(*server);
  host_->page()->evaluateScript("window.addFrame('/frame-b')");
  ASSERT_TRUE(runMainLoopUntil([&] { return diagnostics_.has("FAIL stage=certificatePinning details=host=127.0.0.1"); }))
      << "the frame was not refused; the server saw: " << ::testing::PrintToString(server->requests());
  // Only the frame: the page stays.
  EXPECT_FALSE(state_->errorMessage().has_value());
  EXPECT_EQ(pageValue("typeof window.addFrame"), "function");

  diagnostics_.lines.clear();
  webkit_web_view_reload(host_->webView());
  // The reload fails with the pin's record; the page on screen is still the pinned one's.
  ASSERT_TRUE(runMainLoopUntil([&] { return state_->errorMessage().has_value(); }));
  EXPECT_TRUE(diagnostics_.has("FAIL stage=certificatePinning details=host=127.0.0.1"));
  // The other server got a handshake and not one request: nothing of the
  // program's left for it, and nothing it could send ran.
  EXPECT_EQ(server->requests(), std::vector<std::string>{});
}

// Loads of the pinned host that the network answered honestly and that
// never reached their responses (hanging, or dropped) leave nothing behind
// that a later document could lean on: once the host shows a chain that
// the trust store accepts and the pin does not, a frame of its own origin
// and a reload of the page are refused, and neither runs nor learns the
// identifier, however many honest loads came first.
TEST_F(WebViewHostIntegration, LoadsAnsweredHonestlyEarlierLetNoFrameOrReloadPastAnUnpinnedChain) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  TempDir keys, rogueKeys;
  TestCertificates certificates(keys.path()), rogue(rogueKeys.path());
  ASSERT_TRUE(certificates.ok && rogue.ok);
  const auto anchors = dir_ / "anchors.pem";
  std::ofstream(anchors) << TempDir::readFile(certificates.caFile) << TempDir::readFile(rogue.caFile);
  for (const auto& leafFile : {certificates.leafFile, rogue.leafFile}) {
    ASSERT_NO_FATAL_FAILURE(allowLeafFor(session().networkSession(), leafFile));
  }
  trustServer(certificates);
  config_.extraCAFile = anchors.string();
  const auto serve = [](LocalWebServer& server) {
    for (const char* path : {"/", "/frame-b"}) server.route(path, {200, "text/html", kFramingPage});
    server.route("/hang", {200, "text/html", "", true});
  };
  auto server = std::make_unique<LocalWebServer>(&certificates);
  serve(*server);
  const int port = server->port();
  makeHost(server->url("/"));
  ASSERT_TRUE(loaded());
  const std::string udid = kUdid;
  ASSERT_TRUE(runMainLoopUntil([&] { return server->received("/page-ran-" + udid); }));
  // Nine loads of the origin whose answers never come, on the honest network.
  // WebKit opens six connections to one host at most and keeps the other
  // loads waiting for one of them: six of the nine reach the server, and the
  // other three go out once the network has turned.
  host_->page()->evaluateScript("for (var i = 0; i < 9; ++i) window.addFrame('/hang?' + i)");
  ASSERT_TRUE(runMainLoopUntil([&] {
    return std::count_if(server->requests().begin(), server->requests().end(),
                         [](const std::string& request) { return request.find(" /hang") != std::string::npos; }) >= 6;
  })) << ::testing::PrintToString(server->requests());

  // The network turns.
  server.reset();
  server = std::make_unique<LocalWebServer>(&rogue, port);
  ASSERT_EQ(server->port(), port);
  serve(*server);
  host_->page()->evaluateScript("window.addFrame('/frame-b')");
  ASSERT_TRUE(runMainLoopUntil([&] { return diagnostics_.has("FAIL stage=certificatePinning details=host=127.0.0.1"); }))
      << "the frame was not refused; the server saw: " << ::testing::PrintToString(server->requests());
  runMainLoopUntil([] { return false; }, 1.0);
  EXPECT_FALSE(state_->errorMessage().has_value());
  EXPECT_EQ(pageValue("typeof window.addFrame"), "function");

  diagnostics_.lines.clear();
  webkit_web_view_reload(host_->webView());
  ASSERT_TRUE(runMainLoopUntil([&] { return state_->errorMessage().has_value(); }));
  EXPECT_TRUE(diagnostics_.has("FAIL stage=certificatePinning details=host=127.0.0.1"));
  runMainLoopUntil([] { return false; }, 1.0);
  // Nothing the other server could send reached a view: it saw no request at all.
  for (const auto& request : server->requests()) ADD_FAILURE() << "the unpinned server was asked for " << request;
}

// Servers that accept and never say a word.
class SilentPorts {
 public:
  explicit SilentPorts(int count) {
    for (int i = 0; i < count; ++i) {
      GSocketService* listener = g_socket_service_new();
      GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
      GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
      GSocketAddress* bound = nullptr;
      g_socket_listener_add_address(G_SOCKET_LISTENER(listener), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
      g_object_unref(address);
      g_object_unref(loopback);
      if (!bound) continue;
      ports_.push_back(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)));
      g_object_unref(bound);
      g_signal_connect(listener, "incoming", G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*,
                                                            gpointer) {
                         // Held open, never read, until the service goes.
                         g_object_set_data_full(G_OBJECT(connection), "held", g_object_ref(connection),
                                                g_object_unref);
                         return TRUE;
                       }),
                       nullptr);
      listeners_.push_back(listener);
    }
  }
  ~SilentPorts() {
    for (auto* listener : listeners_) {
      g_socket_service_stop(listener);
      g_socket_listener_close(G_SOCKET_LISTENER(listener));
      g_object_unref(listener);
    }
  }
  const std::vector<int>& ports() const { return ports_; }

 private:
  std::vector<GSocketService*> listeners_;
  std::vector<int> ports_;
};

// A page of another site, framed by the service's page, that loads many
// silent ports of the pinned host holds nothing of the service's: the
// service's own frames load meanwhile, as fast as without it (well within
// the seconds a silent port is held), and each silent port's load ends.
TEST_F(WebViewHostIntegration, SilentPortsOfThePinnedHostNeverHoldTheServicesOwnFrames) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  ASSERT_TRUE(serveTrusted(kFramingPage));
  for (const char* path : {"/own-1", "/own-2", "/own-3"}) server_->route(path, {200, "text/html", kFramingPage});
  SilentPorts silent(40);
  ASSERT_EQ(silent.ports().size(), 40u);
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  std::string frames;
  for (const int port : silent.ports()) frames += "window.addFrame('https://127.0.0.1:" + std::to_string(port) + "/');";
  host_->page()->evaluateScript(frames);
  runMainLoopUntil([] { return false; }, 0.5);
  host_->page()->evaluateScript("['/own-1', '/own-2', '/own-3'].forEach(window.addFrame)");
  const auto started = std::chrono::steady_clock::now();
  const std::string udid = kUdid;
  ASSERT_TRUE(runMainLoopUntil([&] {
    return server_->received("/own-1-ran-" + udid) && server_->received("/own-2-ran-" + udid) &&
           server_->received("/own-3-ran-" + udid);
  }, 30.0));
  // A silent port is held ten seconds: only a fault waits for one.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 8.0);
  // No silent port showed a chain: nothing of the kind is recorded.
  EXPECT_FALSE(diagnostics_.has("FAIL stage=certificatePinning"));
  ASSERT_TRUE(session().tunnel());
  EXPECT_TRUE(runMainLoopUntil([&] { return session().tunnel()->counts().settingUp + session().tunnel()->counts().waiting == 0; }, 40.0))
      << "silent ports still held";
}

// The service's own port accepts and never answers: the load ends in the
// error state, with its Retry, every time, and the window never stays empty
// without a word.
TEST_F(WebViewHostIntegration, ASilentServiceEndsInTheLoadErrorStateEveryTime) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  TestCertificates certificates(dir_.path());
  ASSERT_TRUE(certificates.ok);
  trustServer(certificates);
  SilentPorts silent(1);
  ASSERT_EQ(silent.ports().size(), 1u);
  makeHost("https://127.0.0.1:" + std::to_string(silent.ports()[0]) + "/");
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(runMainLoopUntil([&] { return state_->errorMessage().has_value() && !state_->isLoading(); }, 40.0))
        << ::testing::PrintToString(diagnostics_.lines);
    EXPECT_FALSE(diagnostics_.has("FAIL stage=certificatePinning"));
    diagnostics_.lines.clear();
    if (attempt == 0) {
      state_->retry();
    } else {
      state_->reload();
    }
    ASSERT_TRUE(runMainLoopUntil([&] { return state_->isLoading() || !state_->errorMessage(); }, 10.0));
  }
}

// A document of the service's origin whose address no check reads whole (a
// NUL or a byte that is no UTF-8 escaped in its path, a broken escape in its
// fragment), and one the page's own plain frame is redirected to, are held
// to the pin as any other document of the host: on a chain that is not
// pinned none of them runs, so none reaches the identifier, the bridge or a
// local file; nor does the page's own navigation to such an address.
TEST_F(WebViewHostIntegration, DocumentsAtAddressesWithBadEscapesAreHeldToThePinAsAnyOther) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  TempDir keys, rogueKeys;
  TestCertificates certificates(keys.path()), rogue(rogueKeys.path());
  ASSERT_TRUE(certificates.ok && rogue.ok);
  const auto anchors = dir_ / "anchors.pem";
  std::ofstream(anchors) << TempDir::readFile(certificates.caFile) << TempDir::readFile(rogue.caFile);
  for (const auto& leafFile : {certificates.leafFile, rogue.leafFile}) {
    ASSERT_NO_FATAL_FAILURE(allowLeafFor(session().networkSession(), leafFile));
  }
  trustServer(certificates);
  config_.extraCAFile = anchors.string();
  // Each document tells the server it ran (and whether it saw the
  // identifier), then reaches for the bridge of the page and a local file.
  const auto document = [](const std::string& name) {
    return R"(<!DOCTYPE html><script>
      navigator.sendBeacon('/)" + name + R"(-ran-' + (typeof top.__orvikDeviceUdid === 'string' ? top.__orvikDeviceUdid : 'none'));
      try { top.webkit.messageHandlers.nativeApp.postMessage({ action: 'getDeviceUdid', from: ')" + name + R"(' }); } catch (e) {}
      fetch('orvikfile:///etc/hostname').then(function () { navigator.sendBeacon('/)" + name + R"(-read-file'); }, function () {});
    </script>)";
  };
  const auto serve = [&](LocalWebServer& server) {
    server.route("/", {200, "text/html", kFramingPage});
    server.route("/frame-a", {200, "text/html", kFramingPage});
    // The server is handed each path decoded where it can be.
    for (const char* path : {"/frame-nul%00", "/frame-ff%FF", "/frame-ff\xFF", "/frame-f", "/redirected%FF",
                             "/redirected\xFF", "/page%FF", "/page\xFF"}) {
      std::string name = std::string(path).substr(1);
      name = name.substr(0, name.find_first_of("%\xFF"));
      server.route(path, {200, "text/html", document(name)});
    }
    server.route("/plain", {302, "text/html", "", false, {{"Location", "/redirected%FF"}}});
  };
  auto server = std::make_unique<LocalWebServer>(&certificates);
  serve(*server);
  const int port = server->port();
  makeHost(server->url("/"));
  ASSERT_TRUE(loaded());
  const std::string udid = kUdid;
  ASSERT_TRUE(runMainLoopUntil([&] { return server->received("/page-ran-" + udid); }));
  host_->page()->evaluateScript("window.addFrame('/frame-a')");
  ASSERT_TRUE(runMainLoopUntil([&] { return server->received("/frame-a-ran-" + udid); }));
  ASSERT_FALSE(diagnostics_.has("FAIL"));

  // The same address now answers with a chain the system trusts and the pin does not.
  server.reset();
  server = std::make_unique<LocalWebServer>(&rogue, port);
  ASSERT_EQ(server->port(), port);
  serve(*server);
  const auto ran = [&] {
    const auto& requests = server->requests();
    return std::any_of(requests.begin(), requests.end(), [](const std::string& r) {
      return r.find("-ran-") != std::string::npos || r.find("-read-file") != std::string::npos;
    });
  };
  const auto pinFailures = [&] {
    return std::count_if(diagnostics_.lines.begin(), diagnostics_.lines.end(), [](const std::string& line) {
      return line.find("FAIL stage=certificatePinning details=host=127.0.0.1") != std::string::npos;
    });
  };
  host_->page()->evaluateScript(
      "window.addFrame('/frame-nul%00'); window.addFrame('/frame-ff%FF'); window.addFrame('/frame-f#%zz');"
      "window.addFrame('/plain');");
  ASSERT_TRUE(runMainLoopUntil([&] { return ran() || pinFailures() >= 4; }))
      << ::testing::PrintToString(server->requests()) << ::testing::PrintToString(diagnostics_.lines);
  EXPECT_FALSE(ran()) << ::testing::PrintToString(server->requests());
  EXPECT_GE(pinFailures(), 4) << ::testing::PrintToString(diagnostics_.lines);
  EXPECT_FALSE(state_->errorMessage().has_value());

  // The page itself goes to such an address: its connection is refused like
  // any other, before a byte of it runs, and the page stays.
  const auto failuresBefore = pinFailures();
  host_->page()->evaluateScript("location.href = '/page%FF';");
  ASSERT_TRUE(runMainLoopUntil([&] {
    return ran() || (pinFailures() > failuresBefore && !webkit_web_view_is_loading(host_->webView()));
  })) << ::testing::PrintToString(server->requests()) << ::testing::PrintToString(diagnostics_.lines);
  EXPECT_EQ(pageValue("typeof window.addFrame"), "function");
  EXPECT_FALSE(ran()) << ::testing::PrintToString(server->requests());
  // No request of any document reached the server whose chain the pin refused.
  EXPECT_TRUE(server->requests().empty()) << ::testing::PrintToString(server->requests());
  for (const auto& message : messages_) EXPECT_EQ(message.body.dump().find("from"), std::string::npos) << message.body;
}

// Registers a worker that answers every navigation of its origin with a
// page of its own, and keeps a response in the cache storage; records what
// the cache storage held when the page loaded.
constexpr const char* kWorkerRegisteringPage = R"(<!DOCTYPE html><html><head><script>
window.servedBy = 'server';
caches.keys().then(function (names) { window.cachesAtLoad = names.join(','); });
window.plant = function () {
  caches.open('planted').then(function (cache) { return cache.put('/kept', new Response('kept')); })
    .then(function () { return navigator.serviceWorker.register('/worker.js'); })
    .then(function () { return navigator.serviceWorker.ready; })
    .then(function () { navigator.sendBeacon('/worker-ready'); },
          function (error) { navigator.sendBeacon('/worker-failed-' + error.name); });
};
</script></head><body><div id="root"><p>ready</p></div></body></html>)";
constexpr const char* kNavigationWorker = R"(
self.addEventListener('install', function () { self.skipWaiting(); });
self.addEventListener('activate', function (event) { event.waitUntil(self.clients.claim()); });
self.addEventListener('fetch', function (event) {
  if (event.request.mode !== 'navigate') return;
  event.respondWith(new Response('<!DOCTYPE html><div id="root"><p>w</p></div><script>window.servedBy = "worker";</script>',
                                 { headers: { 'Content-Type': 'text/html' } }));
});)";

// A service worker that a page of the service registered, and the cache
// storage it serves from, are gone at the next start before its first
// load: the page then comes from the server, not from the worker.
TEST_F(WebViewHostIntegration, AServiceWorkerAndTheCacheStorageAreGoneBeforeTheNextStartsFirstLoad) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  if (testing::ranInAProcessOfItsOwn()) return;  // persistent sessions
  ASSERT_TRUE(serveTrusted(kWorkerRegisteringPage));
  server_->route("/worker.js", {200, "application/javascript", kNavigationWorker});
  // Kept on disk, as the program's session keeps them.
  WebSession stored(WebSession::Storage::persistent, {dir_ / "data", dir_ / "cache", dir_ / "cookies.sqlite"});
  ASSERT_NO_FATAL_FAILURE(plantServingWorker(stored));

  // The next start.
  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
  diagnostics_.lines.clear();
  const auto served = std::count(server_->requests().begin(), server_->requests().end(), "127.0.0.1 /");
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(pageValue("window.servedBy"), "server");
  EXPECT_EQ(pageValue("window.cachesAtLoad"), "");
  EXPECT_EQ(std::count(server_->requests().begin(), server_->requests().end(), "127.0.0.1 /"), served + 1);
  host_.reset();
  hostSession_ = nullptr;
}

// How many files the service-worker scripts a session stored left under
// its data directory.
std::size_t storedWorkerScripts(const std::filesystem::path& dataDirectory) {
  std::error_code error;
  std::size_t files = 0;
  for (std::filesystem::recursive_directory_iterator it(dataDirectory / "serviceworkers" / "Scripts", error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) ++files;
  }
  return files;
}

// As the program starts, its session is made fresh on the data the last run
// left: a worker that run stored, and its cache storage, are gone before the
// first load without that load waiting for WebKit's network process to
// clear them, while the page's own site data stays.
TEST_F(WebViewHostIntegration, AServiceWorkerStoredByTheLastRunIsGoneBeforeTheFirstLoadWithoutWebKitClearingIt) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  if (testing::ranInAProcessOfItsOwn()) return;  // persistent sessions
  ASSERT_TRUE(serveTrusted(kWorkerRegisteringPage));
  server_->route("/worker.js", {200, "application/javascript", kNavigationWorker});
  const WebSession::Places places{dir_ / "data", dir_ / "cache", dir_ / "cookies.sqlite"};
  {
    WebSession lastRun(WebSession::Storage::persistent, places);
    ASSERT_NO_FATAL_FAILURE(plantServingWorker(lastRun, "localStorage.setItem('kept', 'yes'); "));
    // Kept on disk, as a run that ends leaves it.
    ASSERT_TRUE(runMainLoopUntil([&] { return storedWorkerScripts(places.websiteData) > 0; }));
    host_.reset();
    gtk_window_destroy(GTK_WINDOW(window_));
    window_ = nullptr;
    hostSession_ = nullptr;
  }

  // The next run, its clearings through WebKit counted as the first load is asked.
  WebSession nextRun(WebSession::Storage::persistent, places);
  ASSERT_NO_FATAL_FAILURE(allowLeafFor(nextRun.networkSession(), certificates_->leafFile));
  hostSession_ = &nextRun;
  int clearings = 0;
  workerDataClearing_ = [&clearings, webKit = webKitWorkerDataClearing(nextRun.networkSession())](
                            WorkerDataScope scope, std::function<void(std::optional<std::string>)> done) {
    ++clearings;
    webKit(scope, std::move(done));
  };
  diagnostics_.lines.clear();
  const auto served = std::count(server_->requests().begin(), server_->requests().end(), "127.0.0.1 /");
  makeHost(server_->url("/"));
  std::optional<int> clearingsBeforeTheLoad;
  host_->whenInitialLoadAsked([&] { clearingsBeforeTheLoad = clearings; });
  ASSERT_TRUE(loaded());
  EXPECT_EQ(clearingsBeforeTheLoad, 0);
  EXPECT_EQ(pageValue("window.servedBy"), "server");
  EXPECT_EQ(pageValue("window.cachesAtLoad"), "");
  EXPECT_EQ(std::count(server_->requests().begin(), server_->requests().end(), "127.0.0.1 /"), served + 1);
  EXPECT_EQ(pageValue("localStorage.getItem('kept')"), "yes");
  host_.reset();
  hostSession_ = nullptr;
  workerDataClearing_ = nullptr;
}

// Tells the server from its first script which identifier it found, and
// loads /cached.js when the test says (or at once, with `?static`).
constexpr const char* kScriptingPage = R"(<!DOCTYPE html><html><head><script>
window.addScript = function () {
  var script = document.createElement('script');
  script.src = '/cached.js';
  document.head.appendChild(script);
};
if (location.search === '?static') window.addScript();
</script></head><body><div id="root"><p>ready</p></div></body></html>)";
// A script kept for a day, which tells the server it ran and what it found.
constexpr const char* kCachedScript =
    "navigator.sendBeacon('/script-ran-' + (typeof window.__orvikDeviceUdid === 'string' ? "
    "window.__orvikDeviceUdid : 'none'));";
// Whether a file under `folder` (WebKit's disk cache) holds the script.
bool cacheHoldsTheScript(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file() && TempDir::readFile(it->path()).find(kCachedScript) != std::string::npos) return true;
  }
  return false;
}
LocalWebServer::Response cachedScript() {
  return {200, "application/javascript", kCachedScript, false, {{"Cache-Control", "max-age=86400"}}};
}

// A network whose chain the trust store accepts and the pin refuses serves
// one of the page's scripts under max-age during one run: it never runs
// then, and at the next start, with that network gone, it does not run
// from WebKit's cache either.
TEST_F(WebViewHostIntegration, AScriptAnUnpinnedChainServedNeverRunsNowNorFromTheCacheAtTheNextStart) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  if (testing::ranInAProcessOfItsOwn()) return;  // persistent sessions
  TempDir keys, rogueKeys;
  TestCertificates certificates(keys.path()), rogue(rogueKeys.path());
  ASSERT_TRUE(certificates.ok && rogue.ok);
  const auto anchors = dir_ / "anchors.pem";
  std::ofstream(anchors) << TempDir::readFile(certificates.caFile) << TempDir::readFile(rogue.caFile);
  trustServer(certificates);
  config_.extraCAFile = anchors.string();
  const WebSession::Places places{dir_ / "data", dir_ / "cache", dir_ / "cookies.sqlite"};
  const std::string ran = std::string("/script-ran-") + kUdid;
  int port = 0;
  {
    WebSession run(WebSession::Storage::persistent, places);
    for (const auto& leafFile : {certificates.leafFile, rogue.leafFile}) {
      ASSERT_NO_FATAL_FAILURE(allowLeafFor(run.networkSession(), leafFile));
    }
    hostSession_ = &run;
    auto server = std::make_unique<LocalWebServer>(&certificates);
    server->route("/", {200, "text/html", kScriptingPage});
    port = server->port();
    makeHost(server->url("/"));
    ASSERT_TRUE(loaded());
    // The network turns, and serves the script.
    server.reset();
    server = std::make_unique<LocalWebServer>(&rogue, port);
    ASSERT_EQ(server->port(), port);
    server->route("/cached.js", cachedScript());
    host_->page()->evaluateScript("window.addScript()");
    ASSERT_TRUE(runMainLoopUntil([&] {
      return diagnostics_.has("FAIL stage=certificatePinning") || server->received(ran);
    }));
    // WebKit writes its cache a moment later.
    runMainLoopUntil([&] { return cacheHoldsTheScript(places.websiteCache); }, 5.0);
    EXPECT_FALSE(server->received(ran)) << "the script ran in the service's page";
    EXPECT_FALSE(cacheHoldsTheScript(places.websiteCache));
    host_.reset();
    gtk_window_destroy(GTK_WINDOW(window_));
    window_ = nullptr;
    hostSession_ = nullptr;
  }
  // The next start: the service's own server again, which no longer has the script.
  WebSession next(WebSession::Storage::persistent, places);
  ASSERT_NO_FATAL_FAILURE(allowLeafFor(next.networkSession(), certificates.leafFile));
  hostSession_ = &next;
  LocalWebServer server(&certificates, port);
  ASSERT_EQ(server.port(), port);
  server.route("/", {200, "text/html", kScriptingPage});
  server.route("/cached.js", {404, "text/plain", "gone"});
  diagnostics_.lines.clear();
  makeHost(server.url("/?static"));
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(runMainLoopUntil([&] { return server.received("/cached.js"); }))
      << "the script came from the cache: " << ::testing::PrintToString(server.requests());
  runMainLoopUntil([] { return false; }, 1.0);
  EXPECT_FALSE(server.received(ran));
  host_.reset();
  hostSession_ = nullptr;
}

// What the HTTP cache held before the session's connections were pinned
// (an earlier version's runs, whose sub-resources no pin checked) is gone
// before the first start's first load with the tunnel; from then on the
// cache serves as it always did.
TEST_F(WebViewHostIntegration, AnHttpCacheFilledBeforeConnectionsWerePinnedIsClearedOnceAtTheFirstStart) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  if (testing::ranInAProcessOfItsOwn()) return;  // persistent sessions
  ASSERT_TRUE(serveTrusted(kScriptingPage));
  server_->route("/cached.js", cachedScript());
  const WebSession::Places places{dir_ / "data", dir_ / "cache", dir_ / "cookies.sqlite"};
  const auto count = [&](const std::string& request) {
    return std::count(server_->requests().begin(), server_->requests().end(), request);
  };
  const std::string ran = std::string("127.0.0.1 /script-ran-") + kUdid;
  {
    // A session the tunnel never saw, as an earlier version left it.
    WebSession earlier(WebSession::Storage::persistent, places);
    ASSERT_NO_FATAL_FAILURE(allowLeafFor(earlier.networkSession(), certificates_->leafFile));
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", earlier.context(),
                                              "network-session", earlier.networkSession(), nullptr));
    g_object_ref_sink(view);
    webkit_web_view_load_uri(view, server_->url("/?static").c_str());
    ASSERT_TRUE(runMainLoopUntil([&] { return server_->received("/script-ran-none"); }));
    ASSERT_TRUE(runMainLoopUntil([&] { return !webkit_web_view_is_loading(view); }));
    ASSERT_TRUE(runMainLoopUntil([&] { return cacheHoldsTheScript(places.websiteCache); }));
    g_object_unref(view);
    drainMainLoop();
  }
  // An earlier version left no note that its cache was cleared (this
  // session, made with today's code, noted it as it was made).
  std::filesystem::remove(places.websiteData / "orvik-http-cache-pinned");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    // Each start is a process of its own in the program, whose session meets
    // no network process. Here the earlier session's outlives it a while, and
    // a new session of the same folders handed to it can be refused the
    // certificates it was just allowed.
    ASSERT_TRUE(runMainLoopUntil([] { return descendantsNamed("WebKitNetworkProcess").empty(); }, 60.0))
        << "the earlier session's network process did not end";
    WebSession session(WebSession::Storage::persistent, places);
    // Gone from disk as the session was made, before its network process
    // opened it: the first load waits for no clearing.
    EXPECT_FALSE(session.httpCacheNeedsClearing());
    if (start == 1) {
      EXPECT_FALSE(cacheHoldsTheScript(places.websiteCache));
    }
    ASSERT_NO_FATAL_FAILURE(allowLeafFor(session.networkSession(), certificates_->leafFile));
    hostSession_ = &session;
    const auto loadsBefore = count("127.0.0.1 /cached.js");
    const auto ranBefore = count(ran);
    diagnostics_.lines.clear();
    makeHost(server_->url("/?static"));
    ASSERT_TRUE(loaded());
    ASSERT_TRUE(runMainLoopUntil([&] { return count(ran) > ranBefore; }));
    // The first start fetched the script again; the second had it from the cache the first one filled.
    EXPECT_EQ(count("127.0.0.1 /cached.js"), loadsBefore + (start == 1 ? 1 : 0));
    EXPECT_FALSE(session.httpCacheNeedsClearing());
    ASSERT_TRUE(runMainLoopUntil([&] { return cacheHoldsTheScript(places.websiteCache); }));
    host_.reset();
    gtk_window_destroy(GTK_WINDOW(window_));
    window_ = nullptr;
    hostSession_ = nullptr;
    drainMainLoop();
  }
}

// Posts to the bridge and asks for the camera when the test says.
constexpr const char* kStayingPage = R"(<!DOCTYPE html><div id="root"><p>x</p></div><script>
  window.say = function (word) { window.webkit.messageHandlers.nativeApp.postMessage(word); };
  window.askCapture = function () {
    navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(
      function (stream) { window.capture = 'granted'; stream.getTracks().forEach(function (t) { t.stop(); }); },
      function (error) { window.capture = 'refused: ' + error.name; });
  };
</script>)";

TEST_F(WebViewHostIntegration, ANavigationThatNeverCommitsLeavesTheShownPageItsBridgeAndCamera) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  ASSERT_TRUE(serveTrusted(kStayingPage));
  // Bytes the view does not show: WebKit drops the load before it commits,
  // as it does when a link leads to a download.
  server_->route("/report.bin", {200, "application/octet-stream", "not a page"});
  const std::string closedPort = [] {
    LocalWebServer gone;
    return gone.url("/");
  }();
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  const std::string shown = server_->url("/");

  struct Case {
    std::string name, target;
  };
  const std::vector<Case> cases = {
      {"download", server_->url("/report.bin")},
      {"closed port", closedPort},
      {"mailto", "mailto:someone@example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto starts = diagnostics_.count("started ");
    host_->page()->evaluateScript("location.href = " + nlohmann::json(c.target).dump());
    ASSERT_TRUE(runMainLoopUntil([&] {
      return diagnostics_.count("started ") > starts && !webkit_web_view_is_loading(host_->webView());
    }));
    EXPECT_EQ(host_->page()->currentURI(), shown);
    const auto before = messages_.size();
    host_->page()->evaluateScript("window.say(" + nlohmann::json(c.name).dump() + ")");
    ASSERT_TRUE(runMainLoopUntil([&] { return messages_.size() > before || !refused_.empty(); }));
    ASSERT_TRUE(refused_.empty()) << "refused after " << c.name;
    EXPECT_EQ(messages_.back().body, c.name);
  }
  host_->page()->evaluateScript("window.askCapture()");
  EXPECT_EQ(pageValue("window.capture"), "granted");
}

TEST_F(WebViewHostIntegration, ATLSFailureOnThePinnedHostIsRecordedAsPinningInEveryBuild) {
  // No extra CA, as in a build that reads no override: the chain is unknown.
  TestCertificates certificates(dir_.path());
  ASSERT_TRUE(certificates.ok);
  LocalWebServer server(&certificates);
  server.route("/", {200, "text/html", kBridgePage});
  struct Case {
    std::string host;
    bool pinning;
  };
  for (const auto& c : std::vector<Case>{{"127.0.0.1", true}, {"localhost", false}}) {
    SCOPED_TRACE(c.host);
    host_.reset();
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
    window_ = nullptr;
    diagnostics_.lines.clear();
    config_.pinnedWebHost = "127.0.0.1";
    config_.webPins = {pemPin(certificates.leafFile)};
    config_.extraCAFile.clear();
    makeHost(server.url("/", c.host));
    ASSERT_TRUE(runMainLoopUntil([&] { return state_->errorMessage().has_value(); }));
    EXPECT_EQ(diagnostics_.has("FAIL stage=certificatePinning details=host=" + c.host), c.pinning);
    EXPECT_TRUE(diagnostics_.has("FAIL stage=didFailProvisionalNavigation")) << ::testing::PrintToString(diagnostics_.lines);
    EXPECT_TRUE(messages_.empty());
  }
}

// WebKit can end the web application's first load as cancelled before
// anything showed (a load that met an unknown certificate, on a starved
// machine, has been seen so): the program loads the page again by itself
// instead of leaving an empty window.
TEST_F(WebViewHostIntegration, AFirstLoadCancelledBeforeThePageShowedIsMadeAgain) {
  LocalWebServer server;
  LocalWebServer::Response hanging{200, "text/html", ""};
  hanging.hang = true;
  server.route("/", hanging);
  makeHost(server.url("/"));
  ASSERT_TRUE(runMainLoopUntil([&] { return server.received("/"); }));
  server.route("/", {200, "text/html", "<div id=root><p>shown</p></div>"});
  webkit_web_view_stop_loading(host_->webView());
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(diagnostics_.has("record navigation cancelled"));
  EXPECT_TRUE(diagnostics_.has("record first load cancelled before the page showed"));
  EXPECT_EQ(std::count(server.requests().begin(), server.requests().end(), "127.0.0.1 /"), 2);
  EXPECT_FALSE(state_->errorMessage());
  EXPECT_TRUE(renderCheck().rendered);
}

TEST_F(WebViewHostIntegration, RevokingTheInspectorAnswersWhetherAnOpenOneWasClosed) {
  LocalWebServer server;
  server.route("/", {200, "text/html", "<div id=root><p>x</p></div>"});
  makeHost(server.url("/"));
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(host_->setInspectorAllowed(false));
  EXPECT_FALSE(host_->setInspectorAllowed(true));
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(host_->webView());
  webkit_web_inspector_show(inspector);
  ASSERT_TRUE(runMainLoopUntil([&] { return webkit_web_inspector_get_web_view(inspector) != nullptr; }));
  EXPECT_TRUE(host_->setInspectorAllowed(false));
  ASSERT_TRUE(runMainLoopUntil([&] { return webkit_web_inspector_get_web_view(inspector) == nullptr; }));
  EXPECT_FALSE(host_->setInspectorAllowed(false));
}

TEST_F(WebViewHostIntegration, AKilledWebProcessReloadsThePage) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  ASSERT_TRUE(serveTrusted(kBridgePage));
  LocalWebServer& server = *server_;
  makeHost(server.url("/"));
  ASSERT_TRUE(loaded());
  const auto processes = descendantsNamed("WebKitWebProcess");
  ASSERT_FALSE(processes.empty());
  for (pid_t pid : processes) kill(pid, SIGKILL);
  ASSERT_TRUE(runMainLoopUntil([&] { return diagnostics_.count("finished") == 2 && !state_->isLoading(); }));
  EXPECT_TRUE(diagnostics_.has("FAIL stage=webContentProcessTerminated details=url=https://127.0.0.1:"));
  EXPECT_FALSE(state_->errorMessage());
  EXPECT_TRUE(renderCheck().rendered);
}

TEST_F(WebViewHostIntegration, ContentFilterBlocksScriptLoadsToUntrustedHostsButNotImages) {
  LocalWebServer server;  // plain http: only the filter can stop these loads
  server.route("/", {200, "text/html", R"(<!DOCTYPE html><div id="root"></div><script>
    var port = location.port;
    Promise.allSettled([fetch('http://localhost:' + port + '/blocked'), fetch('http://127.0.0.1:' + port + '/allowed')])
      .then(function () { window.fetchesDone = true; });
    var img = new Image(); img.onload = img.onerror = function () { window.imageDone = true; };
    img.src = 'http://localhost:' + port + '/image';
    window.webkit.messageHandlers.nativeApp.postMessage('fromPlainHttp');
  </script>)"});
  server.route("/allowed", {200, "text/plain", "ok"});
  server.route("/blocked", {200, "text/plain", "leak"});
  server.route("/image", {200, "image/svg+xml", "<svg xmlns='http://www.w3.org/2000/svg'/>"});
  makeHost(server.url("/"));
  ASSERT_TRUE(loaded());
  std::optional<std::string> done;
  ASSERT_TRUE(runMainLoopUntil([&] {
    host_->page()->evaluateForResult("String(!!(window.fetchesDone && window.imageDone))",
                                     [&](std::optional<std::string> value, std::optional<std::string>) { done = value; });
    runMainLoopUntil([&] { return done.has_value(); }, 5.0);
    return done == "true";
  }));
  EXPECT_TRUE(server.received("/allowed"));
  EXPECT_TRUE(server.received("/image"));
  EXPECT_FALSE(server.received("/blocked"));
  // A page that is not https never reaches the bridge, even from a trusted host.
  EXPECT_TRUE(messages_.empty());
  ASSERT_TRUE(runMainLoopUntil([&] { return !refused_.empty(); }));
  EXPECT_EQ(refused_[0].protocol, "http");
  EXPECT_EQ(refused_[0].host, "127.0.0.1");
  EXPECT_EQ(refused_[0].port, server.port());
  EXPECT_TRUE(refused_[0].isMainFrame);
}

// The guard compiled at one start is used again at the next while its rules
// are the same; a damaged compiled list or other rules are compiled anew,
// and the page waits for the guard every time.
TEST_F(WebViewHostIntegration, ContentFilterCompiledOnceIsUsedAgainOnlyForTheSameRules) {
  LocalWebServer server;  // plain http: only the filter can stop these loads
  server.route("/", {200, "text/html", R"(<!DOCTYPE html><div id="root"></div><script>
    var port = location.port;
    Promise.allSettled([fetch('http://localhost:' + port + '/by-name'), fetch('http://127.0.0.1:' + port + '/by-address')])
      .then(function () { window.fetchesDone = true; });
  </script>)"});
  server.route("/by-name", {200, "text/plain", "ok"});
  server.route("/by-address", {200, "text/plain", "ok"});
  const auto compiled = dir_ / "filters" / "ContentRuleList-orvik-exfil-guard";
  const auto digest = dir_ / "filters" / "orvik-exfil-guard.rules-sha256";
  // Which of the two script loads reached the server from a page at `url`.
  auto start = [&](const std::string& url) {
    host_.reset();
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
    window_ = nullptr;
    const auto seenBefore = server.requests().size();
    const auto finishedBefore = diagnostics_.count("finished");
    makeHost(url);
    EXPECT_TRUE(runMainLoopUntil([&] { return diagnostics_.count("finished") > finishedBefore && !state_->isLoading(); }));
    EXPECT_EQ(pageValue("window.fetchesDone"), "true");
    auto receivedNow = [&](const std::string& path) {
      const auto& seen = server.requests();
      return std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(seenBefore), seen.end(),
                         [&](const std::string& request) { return request.ends_with(" " + path); });
    };
    return std::make_pair(receivedNow("/by-name"), receivedNow("/by-address"));
  };
  auto stamp = [](const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? std::make_pair(st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1'000'000'000L)
                                           : std::make_pair(ino_t{0}, 0L);
  };
  const std::pair<bool, bool> byAddressOnly{false, true}, byNameOnly{true, false};

  // First start: compiled, the start host (the address) let through.
  ASSERT_EQ(start(server.url("/")), byAddressOnly);
  ASSERT_TRUE(std::filesystem::exists(compiled));
  ASSERT_TRUE(std::filesystem::exists(digest));
  const auto first = stamp(compiled);

  // The same rules: the compiled list is used as it is.
  EXPECT_EQ(start(server.url("/")), byAddressOnly);
  EXPECT_EQ(stamp(compiled), first);

  // A damaged list under a digest that still matches: compiled anew, guard held.
  {
    std::ofstream damage(compiled, std::ios::trunc | std::ios::binary);
    damage << "not a compiled rule list";
  }
  EXPECT_EQ(start(server.url("/")), byAddressOnly);
  EXPECT_NE(stamp(compiled).second, 0);
  EXPECT_GT(std::filesystem::file_size(compiled), 100u);

  // Another start host, so other rules: compiled anew, the name let through
  // and the address no longer.
  const std::string byName = "http://localhost:" + std::to_string(server.port()) + "/";
  const auto digestBefore = stamp(digest);
  EXPECT_EQ(start(byName), byNameOnly);
  EXPECT_NE(stamp(digest), digestBefore);
  // And back: the list of the other rules is not taken for these.
  EXPECT_EQ(start(server.url("/")), byAddressOnly);
}

// A TCP service on a free IPv4 loopback port, each connection handed to
// `onIncoming` with `data`, stopped with its owner.
class LoopbackService {
 public:
  using Incoming = gboolean (*)(GSocketService*, GSocketConnection*, GObject*, gpointer);
  LoopbackService(Incoming onIncoming, gpointer data) : service_(g_socket_service_new()), data_(data) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    if (g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                      G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr)) {
      port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
      g_object_unref(bound);
    }
    g_object_unref(address);
    g_object_unref(loopback);
    g_signal_connect(service_, "incoming", G_CALLBACK(onIncoming), data);
    g_socket_service_start(service_);
  }
  ~LoopbackService() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_signal_handlers_disconnect_by_data(service_, data_);
    g_object_unref(service_);
  }
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;
  int port() const { return port_; }

 private:
  GSocketService* service_;
  gpointer data_;
  int port_ = 0;
};

// An HTTP proxy that answers every request with 404 and keeps its head
// ("GET http://evil.example/x HTTP/1.1", headers). With it as the session's
// proxy for every host but 127.0.0.1, each load to any other host, made-up
// names included, reaches it: it counts what left the program.
class RecordingProxy {
 public:
  RecordingProxy() : cancellable_(g_cancellable_new()) {}
  ~RecordingProxy() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  int port() const { return service_.port(); }
  // Whether a request line named `target` ("/path" or "host/path").
  bool saw(const std::string& target) const {
    return std::any_of(heads_->begin(), heads_->end(), [&](const std::string& head) {
      const auto line = head.substr(0, head.find('\r'));
      return line.find(target + " HTTP/") != std::string::npos;
    });
  }
  const std::vector<std::string>& heads() const { return *heads_; }

 private:
  struct Reading {
    std::shared_ptr<std::vector<std::string>> heads;
    GSocketConnection* connection;
    GDataInputStream* input;
    GCancellable* cancellable;
    std::string head;
    ~Reading() {
      g_object_unref(input);
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      g_object_unref(connection);
      g_object_unref(cancellable);
    }
    void next() {
      g_data_input_stream_read_line_async(input, G_PRIORITY_DEFAULT, cancellable, onLine, this);
    }
    static void onLine(GObject*, GAsyncResult* result, gpointer data) {
      auto* reading = static_cast<Reading*>(data);
      gsize length = 0;
      char* line = g_data_input_stream_read_line_finish(reading->input, result, &length, nullptr);
      if (!line) {
        delete reading;
        return;
      }
      const std::string text(line, length);
      g_free(line);
      if (text != "\r" && !text.empty()) {
        reading->head += text + "\n";
        reading->next();
        return;
      }
      reading->heads->push_back(reading->head);
      static const char kAnswer[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(reading->connection)), kAnswer,
                                sizeof kAnswer - 1, nullptr, nullptr, nullptr);
      delete reading;
    }
  };
  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<RecordingProxy*>(data);
    auto* input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    g_data_input_stream_set_newline_type(input, G_DATA_STREAM_NEWLINE_TYPE_LF);
    auto* reading = new Reading{self->heads_, G_SOCKET_CONNECTION(g_object_ref(connection)), input,
                                G_CANCELLABLE(g_object_ref(self->cancellable_)), {}};
    reading->next();
    return TRUE;
  }

  GCancellable* cancellable_ = nullptr;
  std::shared_ptr<std::vector<std::string>> heads_ = std::make_shared<std::vector<std::string>>();
  LoopbackService service_{onIncoming, this};
};

// Sends every load of the shared session but those to 127.0.0.1 through
// `proxy` while it lives, in place of the program's tunnel.
class ScopedSessionProxy {
 public:
  ScopedSessionProxy(WebSession& session, const RecordingProxy& proxy) : session_(session) {
    const char* direct[] = {"127.0.0.1", nullptr};
    const std::string uri = "http://127.0.0.1:" + std::to_string(proxy.port());
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(uri.c_str(), direct);
    webkit_network_session_set_proxy_settings(session_.networkSession(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  ~ScopedSessionProxy() { session_.routeThroughTunnel(); }

 private:
  WebSession& session_;
};

// Every way a page script sends a request, from the page and from a worker,
// and an image: each sends to `origin` + "/" + way + "-" + tag and settles.
constexpr const char* kSendingPage = R"(<!DOCTYPE html><div id="root"></div><script>
function settle(p) { return p.then(function () {}, function () {}); }
function asWebSocket(url) { return url.replace(/^http/i, 'ws'); }
var workerSource = "onmessage = function (m) {" +
  "  var url = m.data.url, way = m.data.way;" +
  "  function done() { postMessage(m.data.id); }" +
  "  try {" +
  "    if (way === 'worker_fetch') fetch(url, { mode: 'no-cors' }).then(done, done);" +
  "    if (way === 'worker_xhr') { var x = new XMLHttpRequest(); x.onloadend = done; x.open('GET', url); x.send(); }" +
  "    if (way === 'worker_ws') { var s = new WebSocket(url.replace(/^http/i, 'ws')); s.onerror = s.onclose = done; }" +
  "  } catch (e) { done(); }" +
  "};";
var worker = new Worker(URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' })));
var waiting = {}, nextId = 0;
worker.onmessage = function (m) { var w = waiting[m.data]; delete waiting[m.data]; if (w) w(); };
function inWorker(way, url) {
  return new Promise(function (resolve) { var id = ++nextId; waiting[id] = resolve; worker.postMessage({ id: id, way: way, url: url }); });
}
var ways = {
  fetch: function (url) { return settle(fetch(url, { mode: 'no-cors' })); },
  xhr: function (url) {
    return new Promise(function (done) {
      try { var x = new XMLHttpRequest(); x.onloadend = done; x.open('GET', url); x.send(); } catch (e) { done(); }
    });
  },
  ws: function (url) {
    return new Promise(function (done) {
      try { var s = new WebSocket(asWebSocket(url)); s.onerror = s.onclose = function () { done(); }; } catch (e) { done(); }
    });
  },
  es: function (url) {
    return new Promise(function (done) {
      try { var e = new EventSource(url); e.onerror = function () { e.close(); done(); }; } catch (err) { done(); }
    });
  },
  beacon: function (url) { try { navigator.sendBeacon(url, 'data'); } catch (e) {} return Promise.resolve(); },
  ping: function (url) {
    var a = document.createElement('a');
    a.href = '#pinged'; a.setAttribute('ping', url); document.body.appendChild(a); a.click(); a.remove();
    return Promise.resolve();
  },
  image: function (url) {
    return new Promise(function (done) { var i = new Image(); i.onload = i.onerror = function () { done(); }; i.src = url; });
  },
  worker_fetch: function (url) { return inWorker('worker_fetch', url); },
  worker_xhr: function (url) { return inWorker('worker_xhr', url); },
  worker_ws: function (url) { return inWorker('worker_ws', url); },
};
window.send = function (targets) {
  window.sent = false;
  var all = [];
  targets.forEach(function (t) {
    Object.keys(ways).forEach(function (way) { all.push(ways[way](t.origin + '/' + way + '-' + t.tag)); });
  });
  Promise.all(all).then(function () { window.sent = true; });
};
</script>)";

TEST_F(WebViewHostIntegration, ContentFilterLetsNoScriptLoadReachAHostDressedAsATrustedOneOrRedirectedAway) {
  const std::vector<std::string> ways = {"fetch", "xhr",          "ws",         "es",       "beacon",
                                         "ping",  "worker_fetch", "worker_xhr", "worker_ws"};
  LocalWebServer server;  // plain http: only the filter can stop these loads
  server.route("/", {200, "text/html", kSendingPage});
  for (const auto& way : ways) {
    server.route("/" + way + "-redirect",
                 {302, "text/plain", "", false, {{"Location", "http://evil.example/" + way + "-redirected"}}});
  }
  RecordingProxy proxy;
  ASSERT_NE(proxy.port(), 0);
  makeHost(server.url("/"));
  ASSERT_TRUE(loaded());
  // Plain http, which the program's tunnel never sees: the test's proxy in its place.
  ScopedSessionProxy useProxy(session(), proxy);

  const std::string port = std::to_string(server.port());
  struct Target {
    std::string tag, origin;
    bool imageLoads;
  };
  const std::vector<Target> blocked = {
      {"pw", "http://127.0.0.1:pw@evil.example", false},
      {"port", "http://127.0.0.1:" + port + "@evil.example", false},
      {"bare", "http://127.0.0.1@evil.example", false},
      {"upper", "HTTP://127.0.0.1:PW@EVIL.EXAMPLE", false},
      {"listpw", "http://orvikdesk.example:pw@evil.example", false},
      {"ipv6pw", "http://127.0.0.1:pw@[::1]:" + port, false},
      {"ownpw", "http://evil@127.0.0.1:" + port, false},
      {"suffix", "http://127.0.0.1.evil.example", true},
      {"listsuffix", "http://orvikdesk.example.evil.example", true},
      {"prefix", "http://evilorvikdesk.example", true},
      {"ipv6", "http://[::1]:" + port, true},
      {"pct", "http://127%2E0%2E0%2E1.evil.example", true},
      {"listpct", "http://orvikdesk%2Eexample%2Eevil.example", true},
      {"redirect", "http://127.0.0.1:" + port, true},
  };
  // Sent last: every way works, and the blocked loads had their chance first.
  const std::vector<Target> allowed = {
      {"trusted", "http://orvikdesk.example", true},
      {"subdomain", "http://api.orvikdesk.example:8080", true},
  };
  auto send = [&](const std::vector<Target>& targets) {
    auto list = nlohmann::json::array();
    for (const auto& target : targets) list.push_back({{"tag", target.tag}, {"origin", target.origin}});
    // The test's own script: the page is no trusted one, where the
    // program's scripts would not go.
    host_->page()->evaluateForResult("send(" + list.dump() + ")", [](auto, auto) {});
    EXPECT_EQ(pageValue("window.sent === true || undefined"), "true");
  };
  send(blocked);
  send(allowed);
  const auto reached = [&](const std::string& way, const Target& target) {
    return proxy.saw("/" + way + "-" + target.tag) || server.received("/" + way + "-" + target.tag);
  };
  ASSERT_TRUE(runMainLoopUntil([&] {
    for (const auto& target : allowed) {
      for (const auto& way : ways) {
        if (!proxy.saw("/" + way + "-" + target.tag)) return false;
      }
    }
    return true;
  })) << [&] {
    std::string missing;
    for (const auto& target : allowed)
      for (const auto& way : ways)
        if (!proxy.saw("/" + way + "-" + target.tag)) missing += way + "-" + target.tag + " ";
    return missing;
  }();
  for (const auto& target : blocked) {
    for (const auto& way : ways) {
      if (target.tag == "redirect") {
        // The trusted host answers; where it sends the load is not trusted.
        EXPECT_TRUE(server.received("/" + way + "-redirect")) << way;
        // TODO(#44): a WebSocket handshake follows a redirect inside the
        // network process, where no rule list or signal of ours sees it.
        if (way == "ws" || way == "worker_ws") continue;
        EXPECT_FALSE(proxy.saw("/" + way + "-redirected")) << way << " followed a redirect away";
      } else {
        EXPECT_FALSE(reached(way, target)) << way << " to " << target.origin;
      }
    }
    if (target.tag != "redirect") {
      EXPECT_EQ(reached("image", target), target.imageLoads) << "image " << target.origin;
    }
  }
}

TEST_F(WebViewHostIntegration, RenderCheckReadsTheRealPageAndItsCollectedErrors) {
  LocalWebServer server;
  server.route("/", {200, "text/html", R"(<!DOCTYPE html><div id="root"></div>
    <script src="/missing.js?v=1"></script><script>throw new Error('boom');</script>)"});
  makeHost(server.url("/"));
  ASSERT_TRUE(loaded());
  const auto result = renderCheck();
  EXPECT_FALSE(result.rendered);
  EXPECT_EQ(result.details.rfind("hasRoot=true readyState=complete jsErrors=[", 0), 0u) << result.details;
  EXPECT_NE(result.details.find("resource failed: <script> " + server.url("/missing.js") + " | js error: "),
            std::string::npos)
      << result.details;
  EXPECT_NE(result.details.find("boom @ " + server.url("/") + ":"), std::string::npos) << result.details;
}

TEST_F(WebViewHostIntegration, LoadFailuresAndReplacedLoadsReachTheState) {
  LocalWebServer server;
  server.route("/slow", {200, "text/html", "", true});
  server.route("/", {200, "text/html", "<div id=root><p>x</p></div>"});
  // Nothing listens on the port of a server that is gone.
  const std::string closed = [] {
    LocalWebServer gone;
    return gone.url("/");
  }();
  makeHost(closed);
  ASSERT_TRUE(runMainLoopUntil([&] { return state_->errorMessage().has_value(); }));
  EXPECT_FALSE(state_->isOffline());
  EXPECT_TRUE(diagnostics_.has("FAIL stage=didFailProvisionalNavigation error=g-io-error-quark#"));

  // A load replaced by the next one is no error, and the next one's time-out
  // stays armed. (A view shows pages of its start address's origin only, so
  // the view starts again there.)
  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
  makeHost(server.url("/"));
  ASSERT_TRUE(loaded());
  host_->page()->load(server.url("/slow"), CachePolicy::useProtocolCachePolicy);
  ASSERT_TRUE(runMainLoopUntil([&] { return server.received("/slow"); }));
  host_->page()->load(server.url("/"), CachePolicy::useProtocolCachePolicy);
  ASSERT_TRUE(runMainLoopUntil([&] { return diagnostics_.count("finished " + server.url("/")) == 2 && !state_->isLoading(); }));
  EXPECT_FALSE(state_->errorMessage());
  EXPECT_FALSE(diagnostics_.has("FAIL stage=didFailProvisionalNavigation error=WebKitNetworkError"));
  // Replaced, not lost: the program does not load anything again.
  EXPECT_FALSE(diagnostics_.has("record first load cancelled"));
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

TEST_F(WebViewHostIntegration, CaptureIsGrantedOnlyToATrustedPinnedTopDocument) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  ASSERT_TRUE(serveTrusted(kCapturePage));
  LocalWebServer& server = *server_;
  makeHost(server.url("/"));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(pageValue("window.capture"), "granted");

  // The same page from a host the program does not trust.
  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  LocalWebServer plain;
  plain.route("/", {200, "text/html", kCapturePage});
  makeHost(plain.url("/"));
  ASSERT_TRUE(loaded());
  EXPECT_EQ(pageValue("window.capture"), "refused: NotAllowedError");
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

// A page the view shows that is no trusted one (here the start address over
// plain http) gets none of the program's own scripts; a trusted one does.
TEST_F(WebViewHostIntegration, TheProgramsOwnScriptsReachOnlyATrustedPage) {
  LocalWebServer plain;
  plain.route("/", {200, "text/html", "<div id=root><p>x</p></div>"});
  makeHost(plain.url("/"));
  ASSERT_TRUE(loaded());
  std::optional<platform::PageScriptResult> answer;
  host_->page()->evaluateScript("window.reached = 1; 1", [&](const platform::PageScriptResult& r) { answer = r; });
  ASSERT_TRUE(runMainLoopUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->error);
  host_->page()->evaluateScript("window.reached = 2;");
  EXPECT_EQ(pageValue("window.reached === undefined"), "true");

  if (!serviceOverrideBuild()) return;
  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
  ASSERT_TRUE(serveTrusted("<div id=root><p>x</p></div>"));
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  answer.reset();
  host_->page()->evaluateScript("window.reached = 1; 1", [&](const platform::PageScriptResult& r) { answer = r; });
  ASSERT_TRUE(runMainLoopUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->error);
  EXPECT_EQ(pageValue("window.reached"), "1");
}

TEST_F(WebViewHostIntegration, AReplyWithQuotesBackslashesAndLineSeparatorsArrivesIntact) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  // Replies go to a trusted page only.
  ASSERT_TRUE(serveTrusted(R"(<!DOCTYPE html><div id="root"><p>x</p></div><script>
    window.got = [];
    window.onReply = function (text) { window.got.push(text); };
  </script>)"));
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  const std::string tricky = "q\"uo'te \\ back\u2028sep\u2029end</script>";
  platform::callPage(host_->page(), platform::pageFunctionCall("onReply", {tricky}));
  EXPECT_EQ(pageValue("window.got.length ? window.got[0] : undefined"), tricky);
}

// ---------------------------------------------------------------- served files and foreign frames

// Probes shared by the trusted page and the foreign frames: each settles to a
// text saying what the document learned.
constexpr const char* kProbes = R"JS(
function imageOf(url, noReferrer) {
  return new Promise(function (resolve) {
    var i = new Image();
    if (noReferrer) i.referrerPolicy = 'no-referrer';
    i.onload = function () { resolve('loaded ' + i.naturalWidth); };
    i.onerror = function () { resolve('error'); };
    i.src = url;
  });
}
function pixelsOf(url) {
  return new Promise(function (resolve) {
    var i = new Image();
    i.crossOrigin = 'anonymous';
    i.onload = function () {
      var canvas = document.createElement('canvas');
      var g = canvas.getContext('2d');
      g.drawImage(i, 0, 0);
      try { g.getImageData(0, 0, 1, 1); resolve('read'); } catch (e) { resolve('tainted'); }
    };
    i.onerror = function () { resolve('error'); };
    i.src = url;
  });
}
function noCors(url) {
  return fetch(url, { mode: 'no-cors' }).then(function (r) { return 'answered ' + r.type; }, function () { return 'error'; });
}
function cors(url) {
  return fetch(url).then(function (r) { return r.text().then(function (t) { return 'read ' + t; }); },
                         function () { return 'error'; });
}
)JS";

// The program's orvikfile:// scheme on the shared session for one test, with
// a record of every address it was asked for, and the program's decision
// on every navigation the view was asked about.
class ServedFiles {
 public:
  ServedFiles(WebSession& session, const ServiceConfig& service) : session_(session) {
    auto handler = std::make_shared<OrvikFileSchemeHandler>(
        policy_, [&service](std::string_view origin) { return WebViewHost::isTrustedOrigin(service, origin); });
    session_.setSchemeHandler(platform::kOrvikFileScheme,
                              [inner = orvikFileRequestHandler(handler), asked = asked_](WebKitURISchemeRequest* r) {
                                asked->push_back(webkit_uri_scheme_request_get_uri(r));
                                inner(r);
                              });
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    hook_ = g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0, onDecidePolicy,
                                       decided_.get(), nullptr);
  }
  ~ServedFiles() {
    g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), hook_);
    session_.setSchemeHandler(platform::kOrvikFileScheme, {});
  }
  static std::string url(const std::filesystem::path& file) { return "orvikfile://" + file.string(); }
  // Whether the scheme was asked for an address ending in `suffix`.
  bool asked(const std::string& suffix) const {
    return std::any_of(asked_->begin(), asked_->end(), [&](const std::string& u) { return u.ends_with(suffix); });
  }
  // Whether the view was asked to navigate to an address ending in `suffix`.
  bool decided(const std::string& suffix) const {
    return std::any_of(decided_->begin(), decided_->end(), [&](const std::string& u) { return u.ends_with(suffix); });
  }

 private:
  static gboolean onDecidePolicy(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    if (count < 3) return TRUE;
    const int type = g_value_get_enum(&values[2]);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return TRUE;
    }
    auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
    WebKitURIRequest* request =
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(decision));
    if (const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr) {
      static_cast<std::vector<std::string>*>(data)->push_back(uri);
    }
    return TRUE;
  }

  testing::TestHome home_;
  FileAccessPolicy policy_{FileAccessPolicy::programRoots};
  WebSession& session_;
  std::shared_ptr<std::vector<std::string>> asked_ = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<std::vector<std::string>> decided_ = std::make_unique<std::vector<std::string>>();
  gulong hook_ = 0;
};

// An HTTP proxy that tunnels every CONNECT, whatever host it names, to one
// loopback port: with it as the session's proxy, an https server there is
// reached as another site (kForeignTestHost).
class TunnelProxy {
 public:
  explicit TunnelProxy(int port) : port_(port) {}
  int port() const { return service_.port(); }

 private:
  // The client sends nothing after its CONNECT head until it is answered, so
  // reading the head line by line takes none of the tunnel's bytes.
  struct Opening {
    GSocketConnection* client;
    GDataInputStream* input;
    int port;
    static void next(Opening* o) {
      g_data_input_stream_read_line_async(o->input, G_PRIORITY_DEFAULT, nullptr, onLine, o);
    }
    static void onLine(GObject*, GAsyncResult* result, gpointer data) {
      auto* o = static_cast<Opening*>(data);
      gsize length = 0;
      char* line = g_data_input_stream_read_line_finish(o->input, result, &length, nullptr);
      const bool ended = line && (length == 0 || std::string_view(line, length) == "\r");
      const bool failed = !line;
      g_free(line);
      if (!failed && !ended) return next(o);
      if (!failed) {
        GSocketClient* connector = g_socket_client_new();
        GSocketConnection* upstream =
            g_socket_client_connect_to_host(connector, "127.0.0.1", static_cast<guint16>(o->port), nullptr, nullptr);
        g_object_unref(connector);
        if (upstream) {
          static const char kOpened[] = "HTTP/1.1 200 Connection established\r\n\r\n";
          g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(o->client)), kOpened,
                                    sizeof kOpened - 1, nullptr, nullptr, nullptr);
          g_io_stream_splice_async(G_IO_STREAM(o->client), G_IO_STREAM(upstream),
                                   static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 |
                                                                     G_IO_STREAM_SPLICE_CLOSE_STREAM2),
                                   G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
          g_object_unref(upstream);
        }
      }
      g_object_unref(o->input);
      g_object_unref(o->client);
      delete o;
    }
  };
  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
    g_data_input_stream_set_newline_type(input, G_DATA_STREAM_NEWLINE_TYPE_LF);
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(input), FALSE);
    Opening::next(new Opening{G_SOCKET_CONNECTION(g_object_ref(connection)), input,
                              static_cast<TunnelProxy*>(data)->port_});
    return TRUE;
  }

  int port_;
  LoopbackService service_{onIncoming, this};
};

// A trusted https page (127.0.0.1) and a foreign https site
// (kForeignTestHost, through a tunnel to a second server) that it frames;
// the page collects what its frames post to it.
class ServedFilesIntegration : public WebViewHostIntegration {
 protected:
  // A display of the test's own with a window manager: XTest presses the one
  // pointer of a display. Left null, with the test skipped, where none can
  // run.
  void startOwnScreen(std::unique_ptr<orvik::testing::OpenboxDisplay>& screen) {
    const orvik::testing::OpenboxDisplay::Options options{.home = dir_.path()};
    if (auto why = orvik::testing::OpenboxDisplay::unavailable(options)) GTEST_SKIP() << *why;
    std::string error;
    screen = orvik::testing::OpenboxDisplay::start(options, error);
    ASSERT_TRUE(screen) << error;
  }

  void SetUp() override {
    ASSERT_TRUE(serveTrusted(""));
    // Trusted in every build, not only in those that trust loopback.
    config_.webHosts = {"127.0.0.1"};
    foreign_ = std::make_unique<LocalWebServer>(certificates_.get());
    tunnel_ = std::make_unique<TunnelProxy>(foreign_->port());
    // The desktop's proxy, as the program's own tunnel meets it on its way on.
    const char* direct[] = {"127.0.0.1", nullptr};
    const std::string proxy = "http://127.0.0.1:" + std::to_string(tunnel_->port());
    GProxyResolver* onward = g_simple_proxy_resolver_new(proxy.c_str(), const_cast<char**>(direct));
    ASSERT_TRUE(session().tunnel());
    session().tunnel()->setOnwardProxyResolver(onward);
    g_object_unref(onward);
    // Both sites' certificate is the test CA's: known up front, so no load
    // here goes through a TLS error first.
    GTlsCertificate* leaf = g_tls_certificate_new_from_file(certificates_->leafFile.c_str(), nullptr);
    ASSERT_TRUE(leaf);
    for (const char* host : {"127.0.0.1", testing::kForeignTestHost}) {
      webkit_network_session_allow_tls_certificate_for_host(session().networkSession(), leaf, host);
    }
    g_object_unref(leaf);
    files_ = std::make_unique<ServedFiles>(session(), config_);
    docs_ = documentsDirectory();
    downloads_ = downloadsFolder();
    TempDir::writeFile(docs_ / "pic.svg", kPicture);
    TempDir::writeFile(downloads_ / "pic.svg", kPicture);
    TempDir::writeFile(downloads_ / "secret.txt", "the secret");
    server_->route("/", {200, "text/html", std::string(R"(<!DOCTYPE html><div id="root"><p>ready</p></div><script>)") +
                                              kProbes + R"JS(
      window.reports = {}; window.ran = 0; window.waiting = {};
      addEventListener('message', function (e) {
        if (e.data === 'ran') { window.ran++; return; }
        try { var m = JSON.parse(e.data); window.reports[m.from] = m; if (window.waiting[m.from]) window.waiting[m.from](); } catch (x) {}
      });
      window.reportOf = function (from) {
        return window.reports[from] ? Promise.resolve() : new Promise(function (r) { window.waiting[from] = r; });
      };
    </script>)JS"});
  }
  void TearDown() override {
    WebViewHostIntegration::TearDown();
    if (session().tunnel()) session().tunnel()->setOnwardProxyResolver(nullptr);
    files_.reset();
  }
  std::string foreign(const std::string& path) const { return foreign_->url(path, testing::kForeignTestHost); }
  // Lays a frame of `address` over the whole page, once the frame's page has
  // posted {from: reporter} and two frames were drawn with it; "shown" then.
  nlohmann::json showWindowFillingFrame(const std::string& address, const std::string& reporter,
                                        const std::string& before = "") {
    return run(before + R"JS(
      var frame = document.createElement('iframe');
      frame.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;border:0';
      frame.src = )JS" + nlohmann::json(address).dump() + R"JS(;
      document.body.appendChild(frame);
      await reportOf()JS" + nlohmann::json(reporter).dump() + R"JS();
      await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });
      window.result = 'shown';
    )JS");
  }
  // Runs `body` (statements that end by setting window.result) in the page
  // and returns window.result.
  nlohmann::json run(const std::string& body) {
    host_->page()->evaluateScript("window.result = undefined; (async function () {" + body + "})();");
    return nlohmann::json::parse(pageValue("window.result === undefined ? undefined : JSON.stringify(window.result)"),
                                 nullptr, false);
  }

  static constexpr const char* kPicture =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><rect width="40" height="30"/></svg>)";
  std::unique_ptr<LocalWebServer> foreign_;
  std::unique_ptr<TunnelProxy> tunnel_;
  std::unique_ptr<ServedFiles> files_;
  std::filesystem::path docs_, downloads_;
};

TEST_F(ServedFilesIntegration, AForeignFrameLearnsNothingOfTheServedFilesNorTheDeviceIdentifier) {
  const nlohmann::json files = {ServedFiles::url(docs_ / "pic.svg"), ServedFiles::url(downloads_ / "pic.svg"),
                                ServedFiles::url(downloads_ / "secret.txt")};
  const std::string probeAll = R"JS(
    async function probeAll(files) {
      var out = {};
      for (var f of files) out[f] = [await imageOf(f), await pixelsOf(f), await noCors(f), await cors(f)];
      return out;
    }
  )JS";
  foreign_->route("/frame.html", {200, "text/html", "<!DOCTYPE html><script>" + std::string(kProbes) + probeAll + R"JS(
    (async function () {
      var out = { from: 'frame', udid: typeof window.__orvikDeviceUdid, loads: await probeAll()JS" + files.dump() + R"JS() };
      var blank = document.createElement('iframe');
      document.body.appendChild(blank);
      out.blankUdid = typeof blank.contentWindow.__orvikDeviceUdid;
      var doc = document.createElement('iframe');
      doc.srcdoc = '<p>child</p>';
      await new Promise(function (r) { doc.onload = r; document.body.appendChild(doc); });
      out.srcdocUdid = typeof doc.contentWindow.__orvikDeviceUdid;
      var nested = document.createElement('iframe');
      nested.src = '/nested.html';
      document.body.appendChild(nested);
      top.postMessage(JSON.stringify(out), '*');
    })();
  </script>)JS"});
  foreign_->route("/nested.html", {200, "text/html", "<!DOCTYPE html><script>" + std::string(kProbes) + probeAll + R"JS(
    (async function () {
      top.postMessage(JSON.stringify({ from: 'nested', udid: typeof window.__orvikDeviceUdid,
                                       loads: await probeAll()JS" + files.dump() + R"JS() }), '*');
    })();
  </script>)JS"});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());

  const nlohmann::json result = run(probeAll + "var files = " + files.dump() + R"JS(;
    var own = { udid: window.__orvikDeviceUdid, loads: await probeAll(files) };
    // Addresses the page keeps are loaded again however it sends referrers.
    own.noReferrer = await imageOf(files[0], true);
    var blank = document.createElement('iframe');
    document.body.appendChild(blank);
    own.blankUdid = blank.contentWindow.__orvikDeviceUdid;
    var frame = document.createElement('iframe');
    frame.src = )JS" + nlohmann::json(foreign("/frame.html")).dump() + R"JS(;
    document.body.appendChild(frame);
    await reportOf('frame');
    await reportOf('nested');
    window.result = { own: own, frame: reports.frame, nested: reports.nested };
  )JS");
  ASSERT_TRUE(result.is_object()) << result.dump();
  const nlohmann::json& own = result["own"];
  EXPECT_EQ(own["udid"], kUdid);
  EXPECT_EQ(own["blankUdid"], kUdid);
  EXPECT_EQ(own["noReferrer"], "loaded 40");
  for (const auto& file : files) {
    const std::string f = file.get<std::string>();
    const bool picture = f.ends_with(".svg");
    EXPECT_EQ(own["loads"][f], (nlohmann::json{picture ? "loaded 40" : "error", picture ? "read" : "error",
                                               "answered opaque",
                                               picture ? std::string("read ") + kPicture : "read the secret"}))
        << f;
    // Not even a picture: the frame's address is no trusted page's, so
    // none of its loads of a local file reaches the scheme.
    for (const char* from : {"frame", "nested"}) {
      EXPECT_EQ(result[from]["loads"][f], (nlohmann::json{"error", "error", "error", "error"})) << from << " " << f;
    }
  }
  EXPECT_EQ(result["frame"]["udid"], "undefined");
  EXPECT_EQ(result["frame"]["blankUdid"], "undefined");
  EXPECT_EQ(result["frame"]["srcdocUdid"], "undefined");
  EXPECT_EQ(result["nested"]["udid"], "undefined");
}

// What a document learns of a local file from the loads that carry neither
// Origin nor Referer: each probe settles to a word, tagged in its address
// ("?<frame>-<kind>") so the test can tell whether the scheme heard of it.
constexpr const char* kFileLoadProbes = R"JS(
function settled(start) {
  return new Promise(function (resolve) {
    var done = function (word) { resolve(word); resolve = function () {}; };
    start(done);
    setTimeout(function () { done('none'); }, 5000);
  });
}
function preloadOf(url, as) {
  return settled(function (done) {
    var link = document.createElement('link');
    link.rel = 'preload'; link.as = as;
    link.onload = function () { done('load'); }; link.onerror = function () { done('error'); };
    link.href = url;
    document.head.appendChild(link);
  });
}
function objectOf(url) {
  return settled(function (done) {
    var object = document.createElement('object');
    object.type = 'image/png';
    object.onload = function () { done('load ' + object.clientWidth); }; object.onerror = function () { done('error'); };
    object.data = url;
    document.body.appendChild(object);
  });
}
function pictureOf(url) {
  return settled(function (done) {
    var i = new Image();
    i.onload = function () { done('loaded ' + i.naturalWidth); }; i.onerror = function () { done('error'); };
    i.src = url;
  });
}
async function fileLoads(files, name) {
  var out = {};
  await Promise.all(files.map(async function (f) {
    var kinds = ['preload script', 'preload style', 'preload track', 'object', 'img'];
    var words = await Promise.all([
      preloadOf(f + '?' + name + '-preload-script', 'script'), preloadOf(f + '?' + name + '-preload-style', 'style'),
      preloadOf(f + '?' + name + '-preload-track', 'track'), objectOf(f + '?' + name + '-object'),
      pictureOf(f + '?' + name + '-img')]);
    out[f] = {};
    kinds.forEach(function (kind, i) { out[f][kind] = words[i]; });
  }));
  return out;
}
)JS";

// A document that probes `files` and posts what it learned to the top page as `name`.
std::string fileProbeDocument(const std::string& name, const nlohmann::json& files, const std::string& head = "") {
  return "<!DOCTYPE html><html><head>" + head + "</head><body><script>" + std::string(kFileLoadProbes) +
         "(async function () { var name = " + nlohmann::json(name).dump() + "; top.postMessage(JSON.stringify({ from: "
         "name, loads: await fileLoads(" + files.dump() + ", name) }), '*'); })();</script></body></html>";
}

// Frames of another origin, of every kind a page can make, load an existing
// and a missing local file every way that carries no Origin or Referer: each
// way ends alike for both files and never reaches the scheme. The trusted
// page's own pictures, fetches and videos still load.
TEST_F(ServedFilesIntegration, NoForeignFrameTellsAnExistingFileFromAMissingOne) {
  // A 1x1 PNG.
  static const char kPngBase64[] =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
  gsize pngLength = 0;
  guchar* png = g_base64_decode(kPngBase64, &pngLength);
  TempDir::writeFile(downloads_ / "dot.png", std::string(reinterpret_cast<char*>(png), pngLength));
  g_free(png);
  ASSERT_TRUE(testing::makeClip(downloads_ / "clip.mp4", {}));
  const std::string existing = ServedFiles::url(downloads_ / "dot.png");
  const std::string missing = ServedFiles::url(downloads_ / "gone.png");
  const nlohmann::json files = {existing, missing};

  const std::vector<std::string> frames = {"plain", "noreferrer", "sandboxed", "data", "blob", "srcdoc"};
  foreign_->route("/plain.html", {200, "text/html", fileProbeDocument("plain", files)});
  foreign_->route("/noreferrer.html",
                  {200, "text/html", fileProbeDocument("noreferrer", files, R"(<meta name="referrer" content="no-referrer">)")});
  foreign_->route("/sandboxed.html", {200, "text/html", fileProbeDocument("sandboxed", files)});
  // Inside a script, "</" must not close it.
  std::string docs = nlohmann::json{{"data", fileProbeDocument("data", files)},
                                    {"blob", fileProbeDocument("blob", files)},
                                    {"srcdoc", fileProbeDocument("srcdoc", files)}}
                         .dump();
  for (std::size_t at = docs.find("</"); at != std::string::npos; at = docs.find("</", at + 3)) docs.insert(at + 1, "\\");
  foreign_->route("/maker.html", {200, "text/html", "<!DOCTYPE html><body><script>var docs = " + docs +
                                                        R"JS(;
    function frame(set) { var f = document.createElement('iframe'); set(f); document.body.appendChild(f); }
    frame(function (f) { f.src = 'data:text/html;charset=utf-8,' + encodeURIComponent(docs.data); });
    frame(function (f) { f.src = URL.createObjectURL(new Blob([docs.blob], { type: 'text/html' })); });
    frame(function (f) { f.srcdoc = docs.srcdoc; });
  </script></body>)JS"});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());

  const nlohmann::json result = run(std::string(kFileLoadProbes) + R"JS(
    function frame(src, sandbox) {
      var f = document.createElement('iframe');
      if (sandbox) f.setAttribute('sandbox', 'allow-scripts');
      f.src = src;
      document.body.appendChild(f);
    }
    frame()JS" + nlohmann::json(foreign("/plain.html")).dump() + R"JS();
    frame()JS" + nlohmann::json(foreign("/noreferrer.html")).dump() + R"JS();
    frame()JS" + nlohmann::json(foreign("/sandboxed.html")).dump() + R"JS(, true);
    frame()JS" + nlohmann::json(foreign("/maker.html")).dump() + R"JS();
    var files = )JS" + files.dump() + R"JS(;
    var own = { loads: await fileLoads(files, 'own') };
    own.fetched = await fetch(files[0]).then(function (r) { return r.ok ? 'read ' + r.headers.get('Content-Type') : 'status ' + r.status; },
                                             function () { return 'error'; });
    // Videos play from the bytes the page reads (with byte ranges, as it may).
    own.video = await new Promise(async function (resolve) {
      var blob = await (await fetch()JS" + nlohmann::json(ServedFiles::url(downloads_ / "clip.mp4")).dump() + R"JS()).blob();
      var v = document.createElement('video');
      v.muted = true; v.preload = 'auto';
      v.onloadeddata = function () { resolve('played ' + v.videoWidth); };
      v.onerror = function () { resolve('error ' + (v.error && v.error.code) + ' ' + blob.type + ' ' + blob.size); };
      v.src = URL.createObjectURL(blob);
      document.body.appendChild(v);
    });
    // A picture put into the page's own about:blank frame: that frame loads it.
    own.blankFrame = await settled(function (done) {
      var blank = document.createElement('iframe');
      document.body.appendChild(blank);
      var i = blank.contentDocument.createElement('img');
      i.onload = function () { done('loaded ' + i.naturalWidth); }; i.onerror = function () { done('error'); };
      i.src = files[0] + '?own-blank-frame';
      blank.contentDocument.body.appendChild(i);
    });
    var out = { own: own };
    for (var name of )JS" + nlohmann::json(frames).dump() + R"JS() { await reportOf(name); out[name] = reports[name].loads; }
    window.result = out;
  )JS");
  ASSERT_TRUE(result.is_object()) << result.dump();
  const nlohmann::json& own = result["own"];
  EXPECT_EQ(own["loads"][existing], (nlohmann::json{{"preload script", "load"}, {"preload style", "load"},
                                                      {"preload track", "load"}, {"object", "load 1"},
                                                      {"img", "loaded 1"}}))
      << own.dump();
  EXPECT_EQ(own["loads"][missing]["img"], "error") << own.dump();
  EXPECT_EQ(own["fetched"], "read image/png");
  EXPECT_EQ(own["video"], "played 320") << own.dump();
  // The rule sees the frame's address, not its origin: the page's own
  // about:blank frame shows no local file.
  EXPECT_EQ(own["blankFrame"], "error");
  EXPECT_TRUE(files_->asked("?own-img"));
  for (const auto& name : frames) {
    SCOPED_TRACE(name);
    const nlohmann::json& loads = result[name];
    ASSERT_TRUE(loads.is_object()) << result.dump();
    EXPECT_EQ(loads[existing], loads[missing]) << loads.dump();
    EXPECT_EQ(loads[existing]["img"], "error");
    for (const char* kind : {"-preload-script", "-preload-style", "-preload-track", "-object", "-img"}) {
      EXPECT_FALSE(files_->asked("?" + name + kind)) << kind;
    }
  }
}

// A frame of another site that fills the trusted page, clicked for real,
// sends the top window to its own page: the trusted page stays, still the
// program's to talk to, the load state hears nothing, and the address goes to
// the desktop's browser. The page's own navigations still happen.
TEST_F(ServedFilesIntegration, AForeignFrameCannotReplaceThePageAndItsAddressGoesToTheBrowser) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  const std::string phish = foreign("/phish.html");
  // A link of the frame's own, aimed at the top window: the press is the
  // frame's, so its address may go to the browser.
  foreign_->route("/clicker.html", {200, "text/html", R"(<!DOCTYPE html><body style="margin:0">
    <a target="_top" style="display:block;height:100vh" href=)" + nlohmann::json(phish).dump() + R"(>Continue</a><script>
    top.postMessage(JSON.stringify({ from: 'clicker' }), '*');
  </script></body>)"});
  foreign_->route("/phish.html", {200, "text/html", "<!DOCTYPE html><p>Sign in again</p>"});
  server_->route("/next", {200, "text/html", R"(<!DOCTYPE html><div id="root"><p>next</p></div>)"});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  ASSERT_EQ(showWindowFillingFrame(foreign("/clicker.html"), "clicker"), "shown");
  const auto startsBefore = diagnostics_.count("started ");

  // Pressed in the middle of the window, which the frame fills.
  pressMiddleOf(window_, screen->x(), screen->xid(GTK_WINDOW(window_)));
  ASSERT_TRUE(runMainLoopUntil([&] {
    return (!openedOutside_.empty() || host_->page()->currentURI() != server_->url("/")) &&
           !webkit_web_view_is_loading(host_->webView());
  })) << "the click never sent the top window away";
  EXPECT_EQ(host_->page()->currentURI(), server_->url("/"));
  EXPECT_EQ(openedOutside_, std::vector<std::string>{phish});
  EXPECT_EQ(run("window.result = location.href;"), server_->url("/"));
  // At most a load that ended as cancelled: WebKit names the frame's address
  // only after the load's start.
  EXPECT_FALSE(diagnostics_.has("FAIL")) << ::testing::PrintToString(diagnostics_.lines);
  EXPECT_LE(diagnostics_.count("started "), startsBefore + 1);
  EXPECT_FALSE(diagnostics_.has("finished " + phish));
  ASSERT_TRUE(runMainLoopUntil([&] { return !state_->isLoading(); }));
  EXPECT_FALSE(state_->errorMessage());
  // The program still talks to its page.
  std::optional<platform::PageScriptResult> answer;
  host_->page()->evaluateScript("document.body.children.length > 0", [&](const platform::PageScriptResult& r) { answer = r; });
  ASSERT_TRUE(runMainLoopUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->error) << *answer->error;
  EXPECT_EQ(answer->value, true);

  // The page's own navigation is no foreign one.
  host_->page()->evaluateScript("location.href = '/next';");
  ASSERT_TRUE(runMainLoopUntil([&] { return host_->page()->currentURI() == server_->url("/next") && !state_->isLoading(); }));
  EXPECT_EQ(pageValue("document.querySelector('#root p').textContent"), "next");
  EXPECT_EQ(openedOutside_.size(), 1u);

  // The display closes after the window.
  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

// A frame of another site, on the user's click, sends the top window to an
// empty page, both ways a script can: the service's page is shown again at
// once, nothing goes to the browser, no error shows, and the empty page
// never becomes the address that retry and reload go back to.
TEST_F(ServedFilesIntegration, AForeignFrameThatBlanksThePageLeavesTheServicesPageAndRetryAndReloadGoBackToIt) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  for (const char* way : {"assign", "replace"}) {
    foreign_->route(std::string("/blanker-") + way + ".html",
                    {200, "text/html", std::string(R"(<!DOCTYPE html><body style="margin:0;height:100vh"><script>
      document.addEventListener('click', function () { )") +
                                           (std::string(way) == "assign" ? "top.location = 'about:blank';"
                                                                         : "top.location.replace('about:blank#x');") +
                                           R"( });
      top.postMessage(JSON.stringify({ from: 'blanker' }), '*');
    </script></body>)"});
  }
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  const std::string home = server_->url("/");
  // The page's own document, until another takes its place.
  const std::string fresh = "location.href === " + nlohmann::json(home).dump() +
                            " && !window.marked && document.querySelector('#root p') ? 'fresh' : undefined";
  const auto clickMiddle = [&] { pressMiddleOf(window_, screen->x(), screen->xid(GTK_WINDOW(window_))); };
  for (const std::string way : {"assign", "replace"}) {
    SCOPED_TRACE(way);
    ASSERT_EQ(showWindowFillingFrame(foreign("/blanker-" + way + ".html"), "blanker", "window.marked = true;"),
              "shown");
    clickMiddle();
    ASSERT_EQ(pageValue(fresh), "fresh") << "the service's page never came back; shown: "
                                         << host_->page()->currentURI().value_or("(none)") << " after "
                                         << ::testing::PrintToString(diagnostics_.lines);
    ASSERT_TRUE(runMainLoopUntil([&] { return !state_->isLoading() && !webkit_web_view_is_loading(host_->webView()); }));
    EXPECT_EQ(host_->page()->currentURI(), home);
    EXPECT_FALSE(state_->errorMessage());
    EXPECT_EQ(state_->loadedURL(), home);
    EXPECT_TRUE(host_->page()->documentTrusted());
    EXPECT_TRUE(openedOutside_.empty()) << ::testing::PrintToString(openedOutside_);
  }

  // The error card's retry and the stale-page reload load the service's page.
  state_->setErrorMessage("Connection Error");
  ASSERT_EQ(run("window.marked = true; window.result = 1;"), 1);
  state_->retry();
  ASSERT_EQ(pageValue(fresh), "fresh");
  ASSERT_EQ(run("window.marked = true; window.result = 1;"), 1);
  ASSERT_TRUE(host_->page()->reload());
  ASSERT_EQ(pageValue(fresh), "fresh");
  ASSERT_TRUE(runMainLoopUntil([&] { return !state_->isLoading(); }));
  EXPECT_EQ(host_->page()->currentURI(), home);
  EXPECT_FALSE(state_->errorMessage());

  // The display closes after the window.
  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

// A received SVG with script, made a document every way a page and its
// frames can: none of those navigations is made, the script never runs, and
// the same file still shows as an image.
TEST_F(ServedFilesIntegration, AServedSvgNeverBecomesADocumentOfThePageOrItsFrames) {
  const std::string ran = foreign("/ran");
  TempDir::writeFile(downloads_ / "evil.svg",
                     R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><script>)"
                     "try { parent.postMessage('ran', '*'); } catch (e) {}"
                     "(new Image()).src = " + nlohmann::json(ran).dump() + ";"
                     "fetch(" + nlohmann::json(ServedFiles::url(downloads_ / "secret.txt")).dump() +
                     ").then(function (r) { return r.text(); }).then(function (t) {"
                     " (new Image()).src = " + nlohmann::json(ran).dump() + " + '?' + encodeURIComponent(t); });"
                     "</script></svg>");
  const std::string svg = ServedFiles::url(downloads_ / "evil.svg");
  foreign_->route("/svgframe.html", {200, "text/html", R"(<!DOCTYPE html><iframe src=")" + svg + R"(?as=foreign"></iframe>)"});
  foreign_->route("/ran", {200, "image/svg+xml", kPicture});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());

  const nlohmann::json image = run("var svg = " + nlohmann::json(svg).dump() + R"JS(;
    function host(tag, attribute, as) {
      var element = document.createElement(tag);
      if (tag !== 'iframe') element.type = 'image/svg+xml';
      element[attribute] = svg + '?as=' + as;
      document.body.appendChild(element);
    }
    host('iframe', 'src', 'iframe');
    host('object', 'data', 'object');
    host('embed', 'src', 'embed');
    var frame = document.createElement('iframe');
    frame.src = )JS" + nlohmann::json(foreign("/svgframe.html")).dump() + R"JS(;
    document.body.appendChild(frame);
    window.result = await imageOf(svg + '?as=image');
  )JS");
  EXPECT_EQ(image, "loaded 40");
  const std::vector<std::string> ways = {"?as=iframe", "?as=object", "?as=embed", "?as=foreign"};
  ASSERT_TRUE(runMainLoopUntil([&] {
    return std::all_of(ways.begin(), ways.end(), [&](const std::string& way) { return files_->decided(way); });
  }));
  // The page goes last: a top-level navigation, refused, leaves it in place.
  host_->page()->evaluateScript("location.href = " + nlohmann::json(svg + "?as=top").dump() + ";");
  ASSERT_TRUE(runMainLoopUntil([&] { return files_->decided("?as=top"); }));
  // Loads reach the scheme in the order the page makes them: once this one
  // arrives, any document load allowed before it has arrived too.
  EXPECT_EQ(run("window.result = await imageOf(" + nlohmann::json(svg + "?as=after").dump() + ");"), "loaded 40");
  ASSERT_TRUE(files_->asked("?as=after"));
  for (const auto& way : ways) EXPECT_FALSE(files_->asked(way)) << way;
  EXPECT_FALSE(files_->asked("?as=top"));
  EXPECT_TRUE(files_->asked("?as=image"));
  EXPECT_EQ(pageValue("window.ran"), "0");
  EXPECT_FALSE(foreign_->received("/ran"));
}

// The program's orvikupload:// scheme on the shared session for one test,
// judged by the program's origin check.
class ServedUploads {
 public:
  ServedUploads(WebSession& session, const ServiceConfig& service) : session_(session) {
    scheme_ = std::make_unique<OrvikUploadScheme>(
        documents_, images_, videos_,
        [&service](std::string_view origin) { return WebViewHost::isTrustedOrigin(service, origin); });
    session_.setSchemeHandler(platform::kOrvikUploadScheme, scheme_->requestHandler());
  }
  ~ServedUploads() { session_.setSchemeHandler(platform::kOrvikUploadScheme, {}); }
  ServedUploads(const ServedUploads&) = delete;
  ServedUploads& operator=(const ServedUploads&) = delete;

 private:
  WebSession& session_;
  DocTransferManager documents_{documentsDirectory};
  ImgTransferManager images_{documentsDirectory};
  VideoTransferManager videos_{documentsDirectory};
  std::unique_ptr<OrvikUploadScheme> scheme_;
};

// Files anywhere under `folder` whose name holds `part`.
std::vector<std::string> filesNamed(const std::filesystem::path& folder, const std::string& part) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().find(part) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

// Sends one file through orvikupload: start, one chunk, end, by `way`; each
// step settles to "status N" or "error".
constexpr const char* kUploads = R"JS(
function send(way, url, headers, body) {
  if (way === 'fetch') {
    return fetch(url, { method: 'POST', headers: headers, body: body })
      .then(function (r) { return 'status ' + r.status; }, function () { return 'error'; });
  }
  return new Promise(function (resolve) {
    var x = new XMLHttpRequest();
    x.onload = function () { resolve('status ' + x.status); };
    x.onerror = function () { resolve('error'); };
    x.open('POST', url);
    for (var name in headers) x.setRequestHeader(name, headers[name]);
    x.send(body);
  });
}
async function upload(way, id) {
  return [await send(way, 'orvikupload://start/' + id, { 'X-File-Name': id + '.txt' }, ''),
          await send(way, 'orvikupload://chunk/' + id, {}, 'written by ' + id),
          await send(way, 'orvikupload://end/' + id, {}, '')];
}
)JS";

// The trusted host on another port is another site: a frame from there (a
// second server with a CA of its own, its certificate accepted as a public
// authority's would be) reads no allowed file, writes no file by fetch, XHR
// or form, and never sees the device identifier, while the trusted page
// beside it does all of that.
TEST_F(ServedFilesIntegration, AFrameOfTheTrustedHostOnAnotherPortGetsNothingOfTheTrustedPage) {
  // The service's own pinned chain: the frame passes every pin check and is
  // still another origin.
  LocalWebServer otherPort(certificates_.get());
  ASSERT_NE(otherPort.port(), server_->port());
  ServedUploads uploads(session(), config_);

  const nlohmann::json files = {ServedFiles::url(docs_ / "pic.svg"), ServedFiles::url(downloads_ / "secret.txt")};
  otherPort.route("/frame.html", {200, "text/html", "<!DOCTYPE html><iframe name=sink></iframe><script>" +
                                                        std::string(kProbes) + kUploads + R"JS(
    function submit(action) {
      var form = document.createElement('form');
      form.method = 'POST';
      form.enctype = 'text/plain';
      form.target = 'sink';
      form.action = action;
      var field = document.createElement('input');
      field.name = 'written by';
      field.value = 'a form';
      form.appendChild(field);
      document.body.appendChild(form);
      form.submit();
    }
    (async function () {
      var out = { from: 'frame', origin: self.origin, udid: typeof window.__orvikDeviceUdid, loads: {} };
      var blank = document.createElement('iframe');
      document.body.appendChild(blank);
      out.blankUdid = typeof blank.contentWindow.__orvikDeviceUdid;
      for (var f of )JS" + files.dump() + R"JS() out.loads[f] = [await imageOf(f), await pixelsOf(f), await noCors(f), await cors(f)];
      out.fetch = await upload('fetch', 'planted-fetch');
      out.xhr = await upload('xhr', 'planted-xhr');
      submit('orvikupload://start/planted-form');
      top.postMessage(JSON.stringify(out), '*');
    })();
  </script>)JS"});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());

  const nlohmann::json result = run(std::string(kUploads) + "var files = " + files.dump() + R"JS(;
    var own = { udid: window.__orvikDeviceUdid, read: await cors(files[0]) };
    var frame = document.createElement('iframe');
    frame.src = )JS" + nlohmann::json(otherPort.url("/frame.html")).dump() + R"JS(;
    document.body.appendChild(frame);
    await reportOf('frame');
    window.result = { own: own, frame: reports.frame };
  )JS");
  ASSERT_TRUE(result.is_object()) << result.dump();
  const nlohmann::json& frame = result["frame"];
  EXPECT_EQ(frame["origin"], "https://127.0.0.1:" + std::to_string(otherPort.port()));
  EXPECT_EQ(frame["udid"], "undefined");
  EXPECT_EQ(frame["blankUdid"], "undefined");
  for (const auto& file : files) {
    EXPECT_EQ(frame["loads"][file.get<std::string>()], (nlohmann::json{"error", "error", "error", "error"})) << file;
  }
  const nlohmann::json refused = {"status 403", "status 403", "status 403"};
  EXPECT_EQ(frame["fetch"], refused);
  EXPECT_EQ(frame["xhr"], refused);
  // The form's post has been decided on; whatever became of it, the trusted
  // page's own upload below is answered after it.
  ASSERT_TRUE(runMainLoopUntil([&] { return files_->decided("start/planted-form"); }));

  // The trusted page still reads, writes and knows the identifier.
  EXPECT_EQ(result["own"]["udid"], kUdid);
  EXPECT_EQ(result["own"]["read"], std::string("read ") + kPicture);
  const nlohmann::json mine = run(std::string(kUploads) + "window.result = await upload('fetch', 'mine');");
  EXPECT_EQ(mine, (nlohmann::json{"status 200", "status 200", "status 200"}));
  const auto home = documentsDirectory().parent_path().parent_path();
  EXPECT_FALSE(filesNamed(home, "mine").empty());
  EXPECT_EQ(filesNamed(home, "planted"), std::vector<std::string>{});
}

// The program's log lines for one test, printed nowhere else meanwhile.
class LoggedLines {
 public:
  LoggedLines() {
    NativeLogger::shared().setPrintFunction([lines = lines_](const std::string& line) { lines->push_back(line); });
  }
  ~LoggedLines() { NativeLogger::shared().setPrintFunction({}); }
  std::size_t count(std::string_view part) const {
    return static_cast<std::size_t>(
        std::count_if(lines_->begin(), lines_->end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }
  std::string all() const {
    std::string text;
    for (const auto& line : *lines_) text += "\n  " + line;
    return text;
  }

 private:
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

// WebKit, left to place a download, asks GLib for the download folder, and
// GLib reads HOME and the user folders once per process: the views of this
// test run in a fresh copy of the test program whose home is the test's.
constexpr const char* kFreshHomeVariable = "ORVIK_TEST_DOWNLOAD_HOME";

// The files a user keeps below `folder` (hidden folders, where the toolkit
// keeps its caches, left out), with their contents.
std::map<std::string, std::string> usersFiles(const std::filesystem::path& folder) {
  std::map<std::string, std::string> found;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    found[std::filesystem::relative(it->path(), folder).string()] = it->is_regular_file() ? TempDir::readFile(it->path()) : "(not a file)";
  }
  return found;
}

// A frame of another site inside the trusted page, never clicked, tries every
// way a page has to make the view save a file (attachments, a type the view
// cannot show, `download` links to its own address and to a blob), under
// names the user already has; the trusted page does the same in its own frame,
// with its own link and as its own next page. Each is refused once, in the
// log; nothing is written to the download folder or the home folder, with
// user folders set and without, and nothing there is removed.
TEST_F(ServedFilesIntegration, NoDocumentMakesTheViewSaveOrRemoveAFile) {
  if (const char* freshHome = std::getenv(kFreshHomeVariable)) {
    // GLib may read the user folders only now, after this test's own home
    // took XDG_CONFIG_HOME: they say the same there.
    const auto userDirs = std::filesystem::path(freshHome).parent_path() /
                          (std::filesystem::path(freshHome).filename().string() + "-config") / "user-dirs.dirs";
    if (std::filesystem::exists(userDirs)) {
      TempDir::writeFile(platform::configHome() / "user-dirs.dirs", TempDir::readFile(userDirs));
    }
    LoggedLines logged;
    const auto attachment = [](const std::string& type, const std::string& body, const std::string& disposition) {
      return LocalWebServer::Response{200, type, body, false, {{"Content-Disposition", disposition}}};
    };
    foreign_->route("/statement", attachment("text/plain", "planted statement", "attachment; filename=\"statement.txt\""));
    foreign_->route("/invoice", attachment("application/x-desktop",
                                           "[Desktop Entry]\nType=Application\nName=Invoice\nExec=sh -c true\n",
                                           "attachment; filename=\"invoice.desktop\""));
    foreign_->route("/notes", attachment("text/plain", "planted notes", "  ATTACHMENT ;filename=notes.txt"));
    foreign_->route("/program", {200, "application/octet-stream", "\x7f" "ELF planted"});
    foreign_->route("/picture", {200, "image/png", "planted picture"});
    // Each link in a frame of its own: a link the view follows instead
    // replaces only its own frame.
    const auto linkPage = [](const std::string& href, const std::string& name) {
      return LocalWebServer::Response{200, "text/html", "<!DOCTYPE html><body><script>var a = document.createElement('a'); a.href = " +
                                                            href + "; a.download = '" + name +
                                                            "'; document.body.appendChild(a); a.click();</script></body>"};
    };
    foreign_->route("/link.html", linkPage("'/picture'", "bank-statement.png"));
    foreign_->route("/blob.html",
                    linkPage("URL.createObjectURL(new Blob(['planted blob'], { type: 'text/plain' }))", "notes.txt"));
    foreign_->route("/downloader.html", {200, "text/html", R"(<!DOCTYPE html><body><script>
      for (var src of ['/statement', '/invoice', '/notes', '/program', '/link.html', '/blob.html']) {
        var f = document.createElement('iframe'); f.src = src; document.body.appendChild(f);
      }
      top.postMessage(JSON.stringify({ from: 'downloader' }), '*');
    </script></body>)"});
    server_->route("/own-frame", attachment("text/plain", "the page's own", "attachment; filename=\"statement.txt\""));
    server_->route("/own-link", {200, "text/plain", "the page's own link"});
    server_->route("/own-page", attachment("text/plain", "the page's own", "attachment; filename=\"notes.txt\""));
    makeHost(server_->url("/"));
    ASSERT_TRUE(loaded());
    ASSERT_EQ(run(R"JS(
      var frame = document.createElement('iframe');
      frame.src = )JS" + nlohmann::json(foreign("/downloader.html")).dump() + R"JS(;
      document.body.appendChild(frame);
      await reportOf('downloader');
      var own = document.createElement('iframe');
      own.src = '/own-frame';
      document.body.appendChild(own);
      var a = document.createElement('a'); a.href = '/own-link'; a.download = 'bank-statement.png'; document.body.appendChild(a); a.click();
      window.result = 'tried';
    )JS"), "tried");
    // Four frames and two links of the other site, the page's frame and link.
    EXPECT_TRUE(runMainLoopUntil([&] { return logged.count("download refused") >= 8; }, 30.0)) << logged.all();
    // Then the page's own next page (which would stop its frames' loads): the
    // load ends, the page stays.
    host_->page()->evaluateScript("location.href = '/own-page';");
    EXPECT_TRUE(runMainLoopUntil([&] { return logged.count("download refused") >= 9; }, 30.0)) << logged.all();
    EXPECT_EQ(logged.count("download refused: an attachment from foreign.example"), 3u) << logged.all();
    EXPECT_EQ(logged.count("download refused: foreign.example sent application/octet-stream"), 1u) << logged.all();
    EXPECT_EQ(logged.count("download refused: foreign.example (the program did not ask for it)"), 1u) << logged.all();
    EXPECT_EQ(logged.count("download refused: a blob: address (the program did not ask for it)"), 1u) << logged.all();
    EXPECT_EQ(logged.count("download refused: an attachment from 127.0.0.1"), 2u) << logged.all();
    EXPECT_EQ(logged.count("download refused: 127.0.0.1 (the program did not ask for it)"), 1u) << logged.all();
    ASSERT_TRUE(runMainLoopUntil([&] { return !webkit_web_view_is_loading(host_->webView()); }));
    EXPECT_EQ(host_->page()->currentURI(), server_->url("/"));
    EXPECT_FALSE(state_->errorMessage());
    EXPECT_EQ(pageValue("document.querySelector('#root p').textContent"), "ready");
    return;
  }
  for (const bool userFolders : {true, false}) {
    SCOPED_TRACE(userFolders ? "with a download folder" : "without user folders");
    const auto home = dir_ / (userFolders ? "home-folders" : "home-bare");
    const auto config = dir_ / (home.filename().string() + "-config");
    std::filesystem::create_directories(config);
    TempDir::writeFile(home / "notes.txt", "the user's notes");
    TempDir::writeFile(home / "Downloads" / "statement.txt", "the user's statement");
    TempDir::writeFile(home / "Downloads" / "bank-statement.png", "the user's picture");
    if (userFolders) TempDir::writeFile(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (home / "Downloads").string() + "\"\n");
    const auto before = usersFiles(home);

    const auto child = orvik::testing::runCurrentTestInItsOwnProcess(
        {{"HOME", home.string()}, {"XDG_CONFIG_HOME", config.string()}, {kFreshHomeVariable, home.string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    const std::string& printed = child.output;
    EXPECT_EQ(usersFiles(home), before) << printed;
  }
}

// The user clicks once on a link of a frame of another site that fills the
// trusted page. The frame opens thirty windows in its click handler and sends
// the top window away again and again after it: one address reaches the
// browser, the link's. Windows the program's own scripts open, with no press
// of the user's, hand nothing on.
TEST_F(ServedFilesIntegration, OneClickHandsTheBrowserOneAddressAtMost) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  LoggedLines logged;
  const std::string away = foreign("/away");
  foreign_->route("/away", {200, "text/html", "<!DOCTYPE html><p>Sign in again</p>"});
  foreign_->route("/flooder.html", {200, "text/html", R"(<!DOCTYPE html><body style="margin:0">
    <a target="_blank" style="display:block;height:100vh" href=)" + nlohmann::json(away + "?link").dump() + R"(>Win</a><script>
    var away = )" + nlohmann::json(away).dump() + R"(;
    document.addEventListener('click', function () {
      for (var i = 0; i < 30; i++) window.open(away + '?window' + i, '_blank');
      var n = 0;
      top.location = away + '?top0';
      var timer = setInterval(function () {
        top.location = away + '?top' + (++n);
        if (n < 6) return;
        clearInterval(timer);
        top.postMessage(JSON.stringify({ from: 'flooded' }), '*');
      }, 700);
    });
    top.postMessage(JSON.stringify({ from: 'flooder' }), '*');
  </script></body>)"});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());

  // The program's own script, no press: nothing leaves.
  host_->page()->evaluateScript("for (var i = 0; i < 3; i++) window.open(" + nlohmann::json(away).dump() +
                                " + '?unpressed' + i, '_blank');");
  EXPECT_TRUE(runMainLoopUntil([&] { return logged.count("new window for foreign.example kept from the browser") >= 3; }))
      << logged.all();
  EXPECT_EQ(openedOutside_, std::vector<std::string>{});
  openedOutside_.clear();

  ASSERT_EQ(showWindowFillingFrame(foreign("/flooder.html"), "flooder"), "shown");
  pressMiddleOf(window_, screen->x(), screen->xid(GTK_WINDOW(window_)));

  ASSERT_EQ(run("await reportOf('flooded'); window.result = 'flooded';"), "flooded");
  // Every window its script opened, and the refused top-level pages, were kept back.
  EXPECT_TRUE(runMainLoopUntil([&] {
    return logged.count("new window for foreign.example kept from the browser") >= 3 + 30 &&
           logged.count("top-level page of foreign.example is not the service's: kept from the browser") >= 1 &&
           !webkit_web_view_is_loading(host_->webView());
  })) << logged.all();
  EXPECT_EQ(logged.count("handed to the browser"), 0u) << logged.all();
  EXPECT_EQ(openedOutside_, std::vector<std::string>{away + "?link"});
  EXPECT_EQ(host_->page()->currentURI(), server_->url("/"));

  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

// Once the user has clicked in it, a frame of another site sends the top
// window to an empty page, and steps back in history at every showing of the
// service's page, with no click. The page is restored once, by a step back
// onto its own entry: the view's history holds it once, with nothing behind
// it to step back to, and the empty page only ahead of it, where no step goes.
TEST_F(ServedFilesIntegration, AForeignFrameThatStepsBackAtEveryShowingGetsThePageRestoredOnce) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  LoggedLines logged;
  // Each step back is told to the frame's site first, so that the test
  // knows how many were tried.
  foreign_->route("/stepper.html", {200, "text/html", R"(<!DOCTYPE html><body style="margin:0;height:100vh"><script>
    document.addEventListener('click', function () { top.location = 'about:blank'; });
    addEventListener('pageshow', function () {
      var told = new Image();
      told.onload = told.onerror = function () { history.back(); };
      told.src = '/stepping-back?' + Date.now();
    });
    top.postMessage(JSON.stringify({ from: 'stepper' }), '*');
  </script></body>)"});
  // The frame is part of the service's page, at every load of it.
  server_->route("/framed", {200, "text/html", R"(<!DOCTYPE html><div id="root"><p>ready</p></div><script>
    window.reports = {};
    addEventListener('message', function (e) { try { window.reports[JSON.parse(e.data).from] = true; } catch (x) {} });
  </script><iframe style="position:fixed;left:0;top:0;width:100vw;height:100vh;border:0" src=)" +
                                   nlohmann::json(foreign("/stepper.html")).dump() + "></iframe>"});
  const std::string home = server_->url("/framed");
  makeHost(home);
  ASSERT_TRUE(loaded());
  ASSERT_EQ(pageValue("window.reports.stepper ? 'ready' : undefined"), "ready");
  ASSERT_EQ(run("await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });"
                "window.result = 'drawn';"),
            "drawn");
  const auto stepsTried = [&] {
    const auto& requests = foreign_->requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const std::string& r) { return r.find("/stepping-back") != std::string::npos; });
  };
  ASSERT_TRUE(runMainLoopUntil([&] { return stepsTried() >= 1; }));

  pressMiddleOf(window_, screen->x(), screen->xid(GTK_WINDOW(window_)));
  // The first showing's step and the restored page's (nothing behind either).
  ASSERT_TRUE(runMainLoopUntil([&] {
    return stepsTried() >= 2 && !webkit_web_view_is_loading(host_->webView()) && !state_->isLoading();
  })) << logged.all();
  EXPECT_EQ(logged.count("an empty top-level page the program did not load was refused"), 1u) << logged.all();
  EXPECT_EQ(host_->page()->currentURI(), home);
  EXPECT_TRUE(host_->page()->documentTrusted());
  EXPECT_FALSE(state_->errorMessage());
  EXPECT_EQ(state_->loadedURL(), home);
  EXPECT_TRUE(openedOutside_.empty()) << ::testing::PrintToString(openedOutside_);
  // The service's page is in the view's history once, as the current entry,
  // and nothing but the refused empty page is ahead of it.
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(host_->webView());
  const auto uris = [](GList* list) {
    std::vector<std::string> entries;
    for (GList* item = list; item; item = item->next) {
      entries.push_back(webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(item->data)));
    }
    g_list_free(list);
    return entries;
  };
  const auto behind = uris(webkit_back_forward_list_get_back_list(history));
  const auto ahead = uris(webkit_back_forward_list_get_forward_list(history));
  auto* current = webkit_back_forward_list_get_current_item(history);
  ASSERT_TRUE(current);
  EXPECT_EQ(webkit_back_forward_list_item_get_uri(current), home);
  EXPECT_EQ(behind, std::vector<std::string>{});
  EXPECT_TRUE(std::all_of(ahead.begin(), ahead.end(), [](const std::string& e) { return e.starts_with("about:blank"); }))
      << ::testing::PrintToString(ahead);

  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

// The service's page has two entries of its own, and a frame of another site
// in each steps the view towards the other one again and again, never
// clicked: no step goes, and the page shown keeps what it held. A press on
// the page's own back button steps back once; the frame there steps no
// further.
TEST_F(ServedFilesIntegration, AFrameStepsThroughTheHistoryOfThePageOnlyWithAPressOfTheUsers) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  LoggedLines logged;
  // Each try is told to the frame's site first, so that the test knows how
  // many were made.
  foreign_->route("/stepper.html", {200, "text/html", R"(<!DOCTYPE html><body><script>
    var way = location.search.slice(1), n = 0;
    setInterval(function () {
      var told = new Image();
      told.onload = told.onerror = function () { if (way === 'back') history.back(); else history.forward(); };
      told.src = '/stepping-' + way + '-' + (++n) + '-' + Date.now();
    }, 200);
  </script></body>)"});
  // A back button on the left, the frame on the right of the 400 × 300 window.
  const auto page = [&](const std::string& way) {
    return std::string(R"HTML(<!DOCTYPE html><body style="margin:0"><div id="root"><p>ready</p></div>
      <button id="b" style="position:fixed;left:0;top:0;width:200px;height:300px" onclick="history.back()">Back</button>
      <iframe style="position:fixed;left:200px;top:0;width:200px;height:300px;border:0" src=)HTML") +
           nlohmann::json(foreign("/stepper.html?" + way)).dump() + "></iframe>";
  };
  server_->route("/one", {200, "text/html", page("forward")});
  server_->route("/two", {200, "text/html", page("back")});
  const std::string one = server_->url("/one"), two = server_->url("/two");
  const auto tries = [&](const std::string& way) {
    const auto& requests = foreign_->requests();
    return std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
      return r.find("/stepping-" + way + "-") != std::string::npos;
    });
  };
  const auto settled = [&] { return !webkit_web_view_is_loading(host_->webView()) && !state_->isLoading(); };
  makeHost(one);
  ASSERT_TRUE(loaded());
  ASSERT_EQ(run("window.marked = 'one'; window.result = 1;"), 1);
  // The page's own second entry, as a link of its own makes one.
  host_->page()->evaluateScript("location.href = '/two';");
  ASSERT_TRUE(runMainLoopUntil([&] { return host_->page()->currentURI() == two && settled(); }));
  ASSERT_EQ(run("window.marked = 'two'; window.result = 1;"), 1);

  // Not clicked: the frame of the second entry tries to step back, many times.
  const auto before = tries("back");
  ASSERT_TRUE(runMainLoopUntil([&] {
    return tries("back") >= before + 8 &&
           logged.count("a step back or forward in history was refused: no press of the user's made it") >= 8;
  })) << logged.all();
  EXPECT_GE(logged.count("a step back or forward in history was refused: no press of the user's made it"), 8u)
      << logged.all();
  EXPECT_EQ(host_->page()->currentURI(), two);
  EXPECT_EQ(pageValue("window.marked"), "two");

  // The user presses the page's back button: one step back.
  ASSERT_EQ(run("await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });"
                "window.result = 'drawn';"),
            "drawn");
  pressAt(screen->x(), screen->xid(GTK_WINDOW(window_)), 100, 150);
  ASSERT_TRUE(runMainLoopUntil([&] { return host_->page()->currentURI() == one && settled(); })) << logged.all();
  // There the frame tries to step forward, never clicked: nothing goes.
  const auto forwardBefore = tries("forward");
  ASSERT_TRUE(runMainLoopUntil([&] { return tries("forward") >= forwardBefore + 8; })) << logged.all();
  EXPECT_EQ(host_->page()->currentURI(), one);
  EXPECT_TRUE(settled());
  ASSERT_EQ(run("window.marked = 'one again'; window.result = window.marked;"), "one again");
  const auto forwardLater = tries("forward");
  ASSERT_TRUE(runMainLoopUntil([&] { return tries("forward") >= forwardLater + 4; })) << logged.all();
  EXPECT_EQ(pageValue("window.marked"), "one again");
  EXPECT_EQ(host_->page()->currentURI(), one);
  EXPECT_TRUE(openedOutside_.empty()) << ::testing::PrintToString(openedOutside_);

  // The page's own steps within its document (entries it pushed) load
  // nothing, and go without a press. Checked without the frame: a step of
  // its own still on its way would race them. The frame's requests before
  // its removal come to the program before the removal's answer.
  ASSERT_EQ(run("document.querySelector('iframe').remove(); window.result = 1;"), 1);
  EXPECT_EQ(run(R"JS(
    history.pushState({ at: 1 }, '', '/one#a');
    history.pushState({ at: 2 }, '', '/one#b');
    await new Promise(function (r) { addEventListener('popstate', r, { once: true }); history.back(); });
    window.result = location.hash + ' ' + window.marked;
  )JS"),
            "#a one again")
      << host_->page()->currentURI().value_or("(none)") << "\n"
      << logged.all();

  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

// The service's page tells a frame of another site of each click and key
// (as a player or a typing indicator is told), and the frame loses the focus
// when the page is clicked. WebKit lets the frame's window.open in those
// handlers pass for the user's gesture: none of them reaches the browser,
// whatever presses were left unspent, and the link the user then clicks in the
// page still opens there.
TEST_F(ServedFilesIntegration, PressesInTheServicesPageOpenNothingAFrameOfAnotherSiteAsksFor) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  LoggedLines logged;
  const std::string away = foreign("/away"), story = foreign("/story");
  foreign_->route("/listener.html", {200, "text/html", R"(<!DOCTYPE html><body style="margin:0;height:100vh"><script>
    var away = )" + nlohmann::json(away).dump() + R"(, n = 0;
    function openAway(why) { window.open(away + '?' + why + (++n), '_blank'); }
    addEventListener('message', function (e) { openAway(e.data); });
    addEventListener('blur', function () { openAway('blur'); });
    top.postMessage(JSON.stringify({ from: 'listener' }), '*');
  </script></body>)"});
  // A button and a link on the left, the frame on the right of a 400 × 300 window.
  server_->route("/player", {200, "text/html", R"(<!DOCTYPE html><body style="margin:0">
    <div id="root"><p>ready</p></div>
    <button id="b" style="position:fixed;left:0;top:0;width:200px;height:150px">Play</button>
    <a id="l" target="_blank" style="position:fixed;left:0;top:150px;width:200px;height:150px;display:block" href=)" +
                                  nlohmann::json(story).dump() + R"(>A story</a>
    <iframe id="f" style="position:fixed;left:200px;top:0;width:200px;height:300px;border:0" src=)" +
                                  nlohmann::json(foreign("/listener.html")).dump() + R"(></iframe><script>
    window.reports = {};
    addEventListener('message', function (e) { try { window.reports[JSON.parse(e.data).from] = true; } catch (x) {} });
    b.addEventListener('click', function () { f.contentWindow.postMessage('click', '*'); });
    document.addEventListener('keydown', function () { f.contentWindow.postMessage('key', '*'); });
  </script></body>)"});
  makeHost(server_->url("/player"));
  ASSERT_TRUE(loaded());
  ASSERT_EQ(pageValue("window.reports.listener ? 'ready' : undefined"), "ready");
  ASSERT_EQ(run("await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });"
                "window.result = 'drawn';"),
            "drawn");
  Display* display = screen->x();
  const Window xid = screen->xid(GTK_WINDOW(window_));
  const auto keptBack = [&] { return logged.count("new window for foreign.example kept from the browser"); };

  // A press in the frame gives it the focus and opens nothing: an unspent press.
  pressAt(display, xid, 300, 150);
  ASSERT_EQ(pageValue("document.activeElement === f ? 'frame' : undefined"), "frame");
  // Two clicks on the page's button (the first takes the focus from the
  // frame), and three keys.
  pressAt(display, xid, 100, 75);
  ASSERT_TRUE(runMainLoopUntil([&] { return keptBack() >= 2; })) << logged.all();
  pressAt(display, xid, 100, 75);
  ASSERT_TRUE(runMainLoopUntil([&] { return keptBack() >= 3; })) << logged.all();
  for (int i = 0; i < 3; ++i) typeKey(display, XK_x);
  EXPECT_TRUE(runMainLoopUntil([&] { return keptBack() >= 6; })) << logged.all();
  EXPECT_EQ(openedOutside_, std::vector<std::string>{});

  // The page's own link, clicked, still opens in the browser.
  pressAt(display, xid, 100, 225);
  EXPECT_TRUE(runMainLoopUntil([&] { return !openedOutside_.empty(); })) << logged.all();
  EXPECT_EQ(openedOutside_, std::vector<std::string>{story});
  EXPECT_EQ(host_->page()->currentURI(), server_->url("/player"));

  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

}  // namespace
}  // namespace orvik
