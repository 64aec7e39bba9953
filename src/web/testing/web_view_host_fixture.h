// The main web view's host against real WebKit views under Xvfb: the
// fixture the host's integration tests share (a trusted https page, the
// program's session, what the host told and handed on), with the servers
// and helpers more than one of them use.
#pragma once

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

#include "calls/windows/test_support/openbox_display.h"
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
#include "platform/capture/capture_authorization.h"
#include "platform/identity/app_folders.h"
#include "platform/identity/app_info.h"
#include "platform/page/local_schemes.h"
#include "platform/test_support/descendants.h"
#include "platform/test_support/local_web_server.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/process_maps.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/renderer_choice.h"
#include "web/bridge_dispatcher.h"
#include "web/certificate_pinning.h"
#include "web/page_scripts.h"
#include "web/render_check.h"
#include "web/testing/drawn_colours.h"
#include "web/testing/silent_ports.h"
#include "web/tunnel/pinned_tunnel.h"
#include "web/web_session.h"
#include "web/web_view_state.h"

// After the test framework: Xlib's macros (None, Bool, Status) clash with it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace orvik {


// Lets `session` load from a loopback server showing the leaf certificate in
// `leafFile`, which no anchor of the machine signed.
inline void allowLeafFor(WebKitNetworkSession* session, const std::string& leafFile, const char* host = "127.0.0.1") {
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
using testing::TwoChains;
using testing::DrawnColour;
using testing::drawnColours;

inline constexpr const char* kUdid = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Reads globals at the page's first inline script and tells the native side.
inline constexpr const char* kBridgePage = R"(<!DOCTYPE html><html><head><script>
window.seen = { version: window.APP_VERSION, call: window.ORVIK_NATIVE_CALL_SUPPORTED,
  distribution: window.ORVIK_DISTRIBUTION, udid: window.__orvikDeviceUdid, launch: window.__orvikNativeLaunchId,
  collector: Array.isArray(window.__orvikLoadErrors) };
window.webkit.messageHandlers.nativeApp.postMessage({ eventType: 'hello', seen: window.seen, top: false,
  origin: 'https://forged.example' });
window.webkit.messageHandlers.nativeApp.postMessage('getAppVersion');
</script></head><body><div id="root"><p>ready</p></div></body></html>)";

inline std::string pemPin(const std::filesystem::path& pem) {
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
inline std::vector<pid_t> descendantsNamed(const std::string& name) {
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
inline constexpr const char* kCapturePage = R"(<!DOCTYPE html><div id="root"><p>x</p></div><script>
  navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(
    function (stream) { window.capture = 'granted'; stream.getTracks().forEach(function (t) { t.stop(); }); },
    function (error) { window.capture = 'refused: ' + error.name; });
</script>)";

// A real press and release at (`x`, `y`) of the window `xid`, through the X
// server, as a user's arrives: WebKit counts only such a press as a gesture.
inline void pressAt(Display* display, Window xid, int x, int y) {
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(display, xid, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}
inline void pressMiddleOf(GtkWidget* window, Display* display, Window xid) {
  pressAt(display, xid, gtk_widget_get_width(window) / 2, gtk_widget_get_height(window) / 2);
}
// A real key press and release of `key` for the window with the focus.
inline void typeKey(Display* display, KeySym key) {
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
  // The first of two chains trusted and pinned, the other trusted alone,
  // each leaf allowed for the address in the shared session.
  void trustFirstOf(const TwoChains& chains) {
    for (const auto& leafFile : {chains.certificates.leafFile, chains.rogue.leafFile}) {
      ASSERT_NO_FATAL_FAILURE(allowLeafFor(session().networkSession(), leafFile));
    }
    trustServer(chains.certificates);
    config_.extraCAFile = chains.anchors.string();
  }
  // The reload of the page fails with the pin's record.
  void expectReloadRefusedForItsPin() {
    diagnostics_.lines.clear();
    webkit_web_view_reload(host_->webView());
    const bool failed = runMainLoopUntil([&] { return state_->errorMessage().has_value(); });
    auto said = ::testing::Message() << "the load went through:";
    for (const auto& line : diagnostics_.lines) said << "\n  " << line;
    ASSERT_TRUE(failed) << "the reload did not fail; " << said;
    EXPECT_TRUE(diagnostics_.has("FAIL stage=certificatePinning details=host=127.0.0.1")) << said;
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


// Tells the server from its first inline script which identifier it found,
// and adds a frame of its own origin when the test says; each frame tells
// the server the same from its own first script.
inline constexpr const char* kFramingPage = R"(<!DOCTYPE html><html><head><script>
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

}  // namespace orvik
