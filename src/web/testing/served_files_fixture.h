// The main web view's host with a foreign site beside the trusted page:
// a second https server reached as another site through a tunnel, the
// program's served-file scheme recording what it was asked for, and the
// page's probes of what each document learns.
#pragma once

#include "web/testing/web_view_host_fixture.h"

namespace orvik {

// ---------------------------------------------------------------- served files and foreign frames

// Probes shared by the trusted page and the foreign frames: each settles to a
// text saying what the document learned.
inline constexpr const char* kProbes = R"JS(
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
// reached as another site (kForeignTestHost). With port 0, to the port the
// CONNECT names: any host name then reaches the loopback server of that
// port, so a test has as many hosts of its own as it names.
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
      if (line && o->port == 0) {
        // "CONNECT host:port HTTP/1.1"
        const std::string_view first(line, length);
        const auto space = first.find(' ', 8);
        const auto colon = first.rfind(':', space);
        if (first.starts_with("CONNECT ") && colon != std::string_view::npos && space != std::string_view::npos) {
          o->port = std::atoi(std::string(first.substr(colon + 1, space - colon - 1)).c_str());
        }
      }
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

}  // namespace orvik
