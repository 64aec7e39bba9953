// The host's start, its page scripts and messages, the content filter, the
// load state it tells, and the camera.
#include "web/testing/web_view_host_fixture.h"

namespace orvik {
namespace {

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

}  // namespace
}  // namespace orvik
