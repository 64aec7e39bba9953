// What a frame of another site can take of the page's network, measured
// from the page in the real view: WebKit's own pool of connections, which
// a load waits in before it ever reaches the pinned tunnel, and the
// service's loads beside a frame that fills it.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "web/testing/served_files_fixture.h"
#include "web/testing/tarpit.h"
#include "web/tunnel/tunnel_admission.h"

namespace orvik {
namespace {

// An https proxy that takes every CONNECT and never answers it, counting
// the connections WebKit holds open to it at once, by the host they ask
// for: each is a place of WebKit's pool, taken until WebKit gives it up.
class HoldingProxy {
 public:
  HoldingProxy() = default;
  ~HoldingProxy() {
    // Each connection's read ends cancelled, on a later turn, and frees it there.
    for (auto* held : held_) {
      if (held->closed) {
        delete held;
        continue;
      }
      g_cancellable_cancel(held->cancellable);
      g_io_stream_close(G_IO_STREAM(held->connection), nullptr, nullptr);
    }
  }
  HoldingProxy(const HoldingProxy&) = delete;
  HoldingProxy& operator=(const HoldingProxy&) = delete;
  std::string uri() const { return "http://127.0.0.1:" + std::to_string(service_.port()); }
  std::size_t open() const {
    return static_cast<std::size_t>(std::count_if(held_.begin(), held_.end(), [](const Held* h) { return !h->closed; }));
  }
  // The most connections held at once for any one host.
  std::size_t mostForOneHost() const {
    std::map<std::string, std::size_t> perHost;
    std::size_t most = 0;
    for (const auto* held : held_) {
      if (!held->closed) most = std::max(most, ++perHost[held->host]);
    }
    return most;
  }

 private:
  struct Held {
    GSocketConnection* connection;
    GDataInputStream* input;
    GCancellable* cancellable;
    std::string host;
    bool closed;
    ~Held() {
      g_object_unref(cancellable);
      g_object_unref(input);
      g_object_unref(connection);
    }
  };
  static void onLine(GObject*, GAsyncResult* result, gpointer data) {
    auto* held = static_cast<Held*>(data);
    char* line = g_data_input_stream_read_line_finish(held->input, result, nullptr, nullptr);
    if (!line) {
      // Cancelled by the proxy's end, which left it to this turn; or WebKit
      // closed it, and the proxy's end frees it.
      if (g_cancellable_is_cancelled(held->cancellable)) {
        delete held;
      } else {
        held->closed = true;
      }
      return;
    }
    const std::string text(line);
    g_free(line);
    if (text.rfind("CONNECT ", 0) == 0) held->host = text.substr(8, text.find(':', 8) - 8);
    g_data_input_stream_read_line_async(held->input, G_PRIORITY_DEFAULT, held->cancellable, onLine, held);
  }
  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<HoldingProxy*>(data);
    auto* held = new Held{G_SOCKET_CONNECTION(g_object_ref(connection)),
                          g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection))),
                          g_cancellable_new(), {}, false};
    g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(held->input), FALSE);
    self->held_.push_back(held);
    g_data_input_stream_read_line_async(held->input, G_PRIORITY_DEFAULT, held->cancellable, onLine, held);
    return TRUE;
  }

  std::vector<Held*> held_;
  LoopbackService service_{onIncoming, this};
};

// The session's proxy is the tunnel again when the test ends, however it ends.
struct TunnelRouteBack {
  WebSession& session;
  ~TunnelRouteBack() { session.routeThroughTunnel(); }
};

void useProxy(WebSession& session, const std::string& uri) {
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(nullptr, nullptr);
  webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", uri.c_str());
  webkit_network_session_set_proxy_settings(session.networkSession(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

class ForeignLoadsIntegration : public ServedFilesIntegration {
 protected:
  // Adds a frame of the foreign site's `path` to the page, waits until its
  // page has posted {from: reporter}, then runs `then` in the page.
  void frame(const std::string& path, const std::string& reporter, const std::string& then = "") {
    ASSERT_EQ(run(R"JS(
      var frame = document.createElement('iframe');
      frame.src = )JS" + nlohmann::json(foreign(path)).dump() + R"JS(;
      document.body.appendChild(frame);
      await reportOf()JS" + nlohmann::json(reporter).dump() + R"JS();
      )JS" + then + R"JS(
      window.result = 'framed';)JS"),
              "framed");
  }
  // Pictures the page asks for, `perHost` from each of `hosts` hosts.
  void askPictures(int hosts, int perHost, const std::string& tag) {
    run(R"JS(
      for (var h = 0; h < )JS" + std::to_string(hosts) + R"JS(; h++) {
        for (var i = 0; i < )JS" + std::to_string(perHost) + R"JS(; i++) {
          var img = new Image();
          img.src = 'https://pool-' + h + '.example/)JS" + tag + R"JS(' + i + '.png';
          document.body.appendChild(img);
        }
      }
      window.result = 'asked';)JS");
  }
  // Waits until the proxy holds `count` connections, then a while more:
  // the count it settled on.
  std::size_t settledAt(const HoldingProxy& proxy, std::size_t count) {
    runMainLoopUntil([&] { return proxy.open() >= count; }, 20.0);
    // WebKit opens what its pool allows at once; more would come now.
    runMainLoopUntil([] { return false; }, 1.5);
    return proxy.open();
  }
};

// WebKit's pool, which the tunnel's budgets are set inside: 6 connections
// for one host, 256 in all, whatever the page asks for. The other hosts'
// share of the tunnel leaves the service's host its own places of WebKit's
// in all.
TEST_F(ForeignLoadsIntegration, WebKitsPoolHoldsSixConnectionsAHostAndTwoHundredFiftySixInAll) {
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  TunnelRouteBack routeBack{session()};
  {
    HoldingProxy proxy;
    useProxy(session(), proxy.uri());
    askPictures(1, 40, "one-");
    EXPECT_EQ(settledAt(proxy, kWebKitPoolPerHost), kWebKitPoolPerHost);
    EXPECT_EQ(proxy.mostForOneHost(), kWebKitPoolPerHost);
  }
  // The first proxy's connections closed: those loads failed and gave their places back.
  {
    HoldingProxy proxy;
    useProxy(session(), proxy.uri());
    askPictures(50, 7, "all-");
    EXPECT_EQ(settledAt(proxy, kWebKitPoolConnections), kWebKitPoolConnections);
    EXPECT_LE(proxy.mostForOneHost(), kWebKitPoolPerHost);
  }
  const TunnelAdmission::Budgets budgets;
  EXPECT_LE(2 * budgets.otherConnections, kWebKitPoolConnections)
      << "a foreign frame's share of the tunnel leaves the service less than half of WebKit's pool";
}

// A frame of another site in the service's page asks for 400 pictures and
// style sheets from twenty hosts whose servers take the connection and
// never speak, or drip a byte now and then. The page's own frame, fetch,
// picture and reports meanwhile all reach its server: the tunnel gives
// the frame's hosts a share of WebKit's pool and refuses the rest at once,
// so WebKit's places go back to the page's loads.
TEST_F(ForeignLoadsIntegration, TheServicesLoadsArriveWhileAForeignFrameHoldsHundredsOfDrippingAndSilentLoads) {
  Tarpit silent(0), dripping(0.5);
  // The frame's twenty hosts: names the tunnel's way on sends to the
  // loopback port each load names, whatever its host.
  TunnelProxy byPort(0);
  const std::string onwardProxy = "http://127.0.0.1:" + std::to_string(byPort.port());
  const char* direct[] = {"127.0.0.1", nullptr};
  GProxyResolver* onward = g_simple_proxy_resolver_new(onwardProxy.c_str(), const_cast<char**>(direct));
  session().tunnel()->setOnwardProxyResolver(onward);
  g_object_unref(onward);
  std::string loads;
  for (int i = 0; i < 400; ++i) {
    const std::string address = "https://starve-" + std::to_string(i % 20) + ".example:" +
                                std::to_string(i % 2 ? dripping.port() : silent.port()) + "/r" + std::to_string(i);
    loads += i % 4 < 2 ? "<img src=\"" + address + ".png\">" : "<link rel=stylesheet href=\"" + address + ".css\">";
  }
  // It says it is there first: its style sheets hold its later scripts.
  foreign_->route("/starver.html", {200, "text/html", R"(<!DOCTYPE html><body><script>
    top.postMessage(JSON.stringify({ from: 'starver' }), '*');
  </script>)" + loads + "</body>"});
  server_->route("/own-frame", {200, "text/html", "<!DOCTYPE html><p>own frame</p>"});
  server_->route("/own-fetch", {200, "text/plain", "own fetch"});
  server_->route("/own-picture", {200, "image/svg+xml", kPicture});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  // The foreign site too, on its own port.
  ASSERT_NO_FATAL_FAILURE(frame("/starver.html", "starver"));
  // The frame's loads hold what they can.
  ASSERT_TRUE(runMainLoopUntil([&] { return session().tunnel()->counts().open >= 4; }, 20.0));
  host_->page()->evaluateScript(R"JS(
    var own = document.createElement('iframe');
    own.src = '/own-frame';
    document.body.appendChild(own);
    fetch('/own-fetch').catch(function () {});
    var picture = new Image();
    picture.src = '/own-picture';
    document.body.appendChild(picture);
    var n = 0;
    var timer = setInterval(function () {
      fetch('/report-' + n++, { method: 'POST', body: 'seen' }).catch(function () {});
      if (n === 12) clearInterval(timer);
    }, 250);)JS");
  std::vector<std::string> missing;
  runMainLoopUntil([&] {
    missing.clear();
    for (const std::string path : {"/own-frame", "/own-fetch", "/own-picture"}) {
      if (!server_->received(path)) missing.push_back(path);
    }
    for (int i = 0; i < 12; ++i) {
      if (!server_->received("/report-" + std::to_string(i))) missing.push_back("/report-" + std::to_string(i));
    }
    return missing.empty();
  }, 20.0);
  EXPECT_EQ(missing, std::vector<std::string>{}) << "the frame's loads held them; the tunnel held "
                                                 << session().tunnel()->counts().open;
  EXPECT_EQ(session().tunnel()->counts().waiting, 0u) << "a load of the frame's hosts held a place waiting";
}

// A frame of another site asks for 300 WebSockets to the service's own
// origin: none reaches the service's server (each would be counted as the
// service's own, and hold two relay buffers), while the page's own
// WebSocket and fetches there go on.
TEST_F(ForeignLoadsIntegration, AForeignFramesWebSocketsNeverReachTheServicesOriginAndThePagesOwnDo) {
  const std::string socket = "wss://127.0.0.1:" + std::to_string(server_->port());
  foreign_->route("/sockets.html", {200, "text/html", R"(<!DOCTYPE html><script>
    var opened = 0, failed = 0;
    for (var i = 0; i < 300; i++) {
      try {
        var ws = new WebSocket()" + nlohmann::json(socket + "/frame-ws-").dump() + R"( + i);
        ws.onerror = function () { failed++; };
      } catch (e) { failed++; }
    }
    fetch()" + nlohmann::json(server_->url("/frame-fetch")).dump() + R"(, { mode: 'no-cors' }).catch(function () {});
    top.postMessage(JSON.stringify({ from: 'sockets' }), '*');
  </script>)"});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  ASSERT_NO_FATAL_FAILURE(frame("/sockets.html", "sockets",
                                "new WebSocket(" + nlohmann::json(socket + "/own-ws").dump() + R"JS();
      for (var i = 0; i < 8; i++) fetch('/own-' + i).catch(function () {});)JS"));
  std::vector<std::string> missing;
  runMainLoopUntil([&] {
    missing.clear();
    for (int i = 0; i < 8; ++i) {
      if (!server_->received("/own-" + std::to_string(i))) missing.push_back("/own-" + std::to_string(i));
    }
    if (!server_->received("/own-ws")) missing.push_back("/own-ws");
    return missing.empty();
  }, 20.0);
  EXPECT_EQ(missing, std::vector<std::string>{});
  // A while more for anything of the frame's on its way.
  runMainLoopUntil([] { return false; }, 1.0);
  const auto& seen = server_->requests();
  const auto frames = std::count_if(seen.begin(), seen.end(), [](const std::string& r) {
    return r.find("/frame-") != std::string::npos;
  });
  EXPECT_EQ(frames, 0) << ::testing::PrintToString(seen);
}

}  // namespace
}  // namespace orvik
