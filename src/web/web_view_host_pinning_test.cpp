// The pin on every page of the pinned host: at the TLS error, in the
// session's tunnel and at each commit; and what a refused chain leaves behind.
#include "web/testing/web_view_host_fixture.h"

namespace orvik {
namespace {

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

// After a first good load the service's address shows a chain that the trust
// store accepts but whose keys are not pinned (a proxy with an authority of
// its own, a wrongly issued certificate): a frame of the service's own
// origin and a reload of the page are both refused at their responses, and
// neither runs nor learns the identifier.
TEST_F(WebViewHostIntegration, OnceTheHostShowsAnUnpinnedChainNoFrameOrReloadOfItsOriginRuns) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "a local CA and loopback pages are trusted only in override builds";
  TwoChains chains(dir_.path());
  ASSERT_TRUE(chains.ok());
  ASSERT_NO_FATAL_FAILURE(trustFirstOf(chains));
  const auto& [certificates, rogue] = std::tie(chains.certificates, chains.rogue);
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

  // The reload fails with the pin's record; the page on screen is still the pinned one's.
  ASSERT_NO_FATAL_FAILURE(expectReloadRefusedForItsPin());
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
  TwoChains chains(dir_.path());
  ASSERT_TRUE(chains.ok());
  ASSERT_NO_FATAL_FAILURE(trustFirstOf(chains));
  const auto& [certificates, rogue] = std::tie(chains.certificates, chains.rogue);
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

  ASSERT_NO_FATAL_FAILURE(expectReloadRefusedForItsPin());
  runMainLoopUntil([] { return false; }, 1.0);
  // Nothing the other server could send reached a view: it saw no request at all.
  for (const auto& request : server->requests()) ADD_FAILURE() << "the unpinned server was asked for " << request;
}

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
  TwoChains chains(dir_.path());
  ASSERT_TRUE(chains.ok());
  ASSERT_NO_FATAL_FAILURE(trustFirstOf(chains));
  const auto& [certificates, rogue] = std::tie(chains.certificates, chains.rogue);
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
  TwoChains chains(dir_.path());
  ASSERT_TRUE(chains.ok());
  const auto& [certificates, rogue] = std::tie(chains.certificates, chains.rogue);
  trustServer(certificates);
  config_.extraCAFile = chains.anchors.string();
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
  // Each ends, whether the load state heard of it or it was refused at its
  // start (another port is another site's page).
  int ends = 0;
  const auto counted = +[](WebKitWebView*, WebKitLoadEvent event, gpointer count) {
    if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(count);
  };
  const gulong watch = g_signal_connect(host_->webView(), "load-changed", G_CALLBACK(counted), &ends);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int endsBefore = ends;
    host_->page()->evaluateScript("location.href = " + nlohmann::json(c.target).dump());
    ASSERT_TRUE(runMainLoopUntil([&] { return ends > endsBefore && !webkit_web_view_is_loading(host_->webView()); }));
    EXPECT_EQ(host_->page()->currentURI(), shown);
    const auto before = messages_.size();
    host_->page()->evaluateScript("window.say(" + nlohmann::json(c.name).dump() + ")");
    ASSERT_TRUE(runMainLoopUntil([&] { return messages_.size() > before || !refused_.empty(); }));
    ASSERT_TRUE(refused_.empty()) << "refused after " << c.name;
    EXPECT_EQ(messages_.back().body, c.name);
  }
  g_signal_handler_disconnect(host_->webView(), watch);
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

}  // namespace
}  // namespace orvik
