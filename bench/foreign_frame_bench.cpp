// How long the service's page takes to load its own frame, fetch and
// picture beside a frame of another site that asks for 400 pictures and
// style sheets from twenty hosts whose servers never speak or drip a byte
// now and then, against the same page alone, in one run: a real WebKit
// view in the program's web session, every https connection through the
// pinned tunnel. The rounds alternate, alone then beside, so that the
// machine's load falls on both alike. Prints "foreign_frame <figure>
// <value>" lines: each kind's median milliseconds, and their ratio.
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_foreign_frame
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "core/service_config.h"
#include "platform/test_support/local_web_server.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "web/certificate_pinning.h"
#include "web/testing/tarpit.h"
#include "web/web_session.h"
#include "web/web_uri_glue.h"

namespace {

using namespace orvik;

constexpr int kRounds = 5;

// The page: with `frame`, a frame of its own origin's opposite (a data:
// document, an opaque origin) that asks for the starving loads; then, half
// a second on, its own three loads, timed; the time goes to the title.
std::string page(const std::string& starving) {
  return R"(<!DOCTYPE html><body><script>
    var starving = )" + starving + R"(;
    function own() {
      var started = performance.now();
      var frame = document.createElement('iframe');
      var framed = new Promise(function (r) { frame.onload = r; });
      frame.src = '/own-frame?' + Math.random();
      document.body.appendChild(frame);
      var fetched = fetch('/own-fetch?' + Math.random()).then(function (r) { return r.text(); });
      var picture = new Image();
      var pictured = new Promise(function (r) { picture.onload = r; picture.onerror = r; });
      picture.src = '/own-picture?' + Math.random();
      Promise.all([framed, fetched, pictured]).then(function () {
        document.title = 'loaded ' + (performance.now() - started);
      });
    }
    if (starving) {
      var f = document.createElement('iframe');
      f.src = 'data:text/html,' + encodeURIComponent(starving);
      document.body.appendChild(f);
      setTimeout(own, 500);
    } else {
      setTimeout(own, 500);
    }
  </script></body>)";
}

}  // namespace

int main() {
  gtk_init();
  testing::TempDir dir;
  testing::TestCertificates certificates(dir.path());
  if (!certificates.ok) {
    std::fprintf(stderr, "no test certificates\n");
    return 1;
  }
  Tarpit silent(0), dripping(0.5);
  std::string loads;
  for (int i = 0; i < 400; ++i) {
    const std::string address = "https://127.0.0." + std::to_string(2 + i % 20) + ":" +
                                std::to_string(i % 2 ? dripping.port() : silent.port()) + "/r" + std::to_string(i);
    loads += i % 4 < 2 ? "<img src=\"" + address + ".png\">" : "<link rel=stylesheet href=\"" + address + ".css\">";
  }
  testing::LocalWebServer server(&certificates);
  server.route("/alone", {200, "text/html", page("''")});
  server.route("/beside", {200, "text/html", page("'" + loads + "'")});
  server.route("/own-frame", {200, "text/html", "<!DOCTYPE html><p>own frame</p>"});
  server.route("/own-fetch", {200, "text/plain", "own fetch"});
  server.route("/own-picture",
               {200, "image/svg+xml", R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)"});

  ServiceConfig service = ServiceConfig::defaults();
  service.webHosts = {"127.0.0.1"};
  service.webAppURL = server.url("/alone");
  service.pinnedWebHost = "127.0.0.1";
  service.extraCAFile = certificates.caFile.string();
  GTlsCertificate* leaf = g_tls_certificate_new_from_file(certificates.leafFile.c_str(), nullptr);
  const auto pin = leaf ? publicKeyPinHash(chainOf(leaf).front()) : std::nullopt;
  if (!pin) {
    std::fprintf(stderr, "no pin of the test leaf\n");
    return 1;
  }
  service.webPins = {*pin};
  WebSession session(WebSession::Storage::ephemeral);
  if (!session.pinConnections(service)) {
    std::fprintf(stderr, "no pinned tunnel\n");
    return 1;
  }
  webkit_network_session_allow_tls_certificate_for_host(session.networkSession(), leaf, "127.0.0.1");
  g_object_unref(leaf);

  std::vector<double> took[2];
  for (int round = 0; round < 2 * kRounds; ++round) {
    const bool beside = round % 2 == 1;
    // A fresh view each round: nothing of the last round's loads is left in it.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session.networkSession(), nullptr));
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(view, server.url(beside ? "/beside" : "/alone").c_str());
    std::optional<double> ms;
    testing::runMainLoopUntil([&] {
      const char* title = webkit_web_view_get_title(view);
      if (title && std::string_view(title).starts_with("loaded ")) ms = std::stod(title + 7);
      return ms.has_value();
    }, 60.0);
    gtk_window_destroy(GTK_WINDOW(window));
    testing::runMainLoopUntil([] { return false; }, 0.5);
    if (!ms) {
      std::fprintf(stderr, "the page's own loads never ended %s\n", beside ? "beside the frame" : "alone");
      return 1;
    }
    took[beside].push_back(*ms);
  }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double alone = median(took[0]), besideFrame = median(took[1]);
  std::printf("foreign_frame page_alone_ms %.1f\n", alone);
  std::printf("foreign_frame page_beside_starving_frame_ms %.1f\n", besideFrame);
  std::printf("foreign_frame beside_to_alone %.2f\n", besideFrame / alone);
  std::fflush(stdout);
  return 0;
}
