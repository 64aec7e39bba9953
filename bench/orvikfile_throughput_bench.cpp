// orvikfile:// throughput: a 200 MB file read in 1 MB ranges by fetch() from
// a page in WebKitGTK, against the same ranges read natively with pread().
// Run under a display: xvfb-run -a dbus-run-session -- build/bench/bench_orvikfile_throughput
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "files/documents_folder.h"
#include "files/orvik_file_scheme_webkit.h"
#include "files/test_support/page_function.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/test_support/temp_dir.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Writes a patterned file into a throwaway home, then times how fast its bytes come back through
// pread() and through three scripts run in a web view. The scripts fetch from inside the loaded
// page, so main registers the scheme on the view's context and waits for the load to finish before
// it measures. A round runs the native read first, then the sequential, four-in-flight and
// whole-file scripts, and each way of reading keeps its highest rate. A page read that delivers
// any other total than the file's size ends the run with 1.
constexpr std::size_t kFileSize = 200u * 1024 * 1024;
// kFileSize must stay a whole multiple of this: 200 ranges, the last one from byte 208666624 to
// 209715199, so no loop asks for bytes past the end.
constexpr std::size_t kRange = 1024 * 1024;
constexpr int kRounds = 3;

double nativeReadMBps(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string buffer(kRange, '\0');
  const auto start = Clock::now();
  std::size_t total = 0;
  for (std::size_t at = 0; at < kFileSize; at += kRange) {
    total += static_cast<std::size_t>(::pread(fd, buffer.data(), kRange, static_cast<off_t>(at)));
  }
  // The clock stops before close(), and the open and the buffer's allocation come before it
  // starts, so only the reads are timed.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  return static_cast<double>(total) / (1024.0 * 1024.0) / seconds;
}

nlohmann::json runInPage(WebKitWebView* view, const std::string& body) {
  const auto result = orvik::testing::runAsyncFunctionInPage(view, body);
  // A script error goes to stderr but does not stop the bench here; the caller decides from the
  // shape of the returned value.
  if (!result.error.empty()) std::fprintf(stderr, "page script failed: %s\n", result.error.c_str());
  return result.value;
}

}  // namespace

int main() {
  // The bench's HOME, in the temporary folder (TMPDIR) and removed on every
  // way out of main, the early failures included.
  const orvik::testing::TempDir folder;
  const fs::path& home = folder.path();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  // Comes after the setenv calls because GLib keeps the user directories from their first lookup
  // and would not see a later change.
  gtk_init();
  orvik::platform::GlibMainQueue main;
  orvik::platform::ScopedMainQueue scoped(main);

  const fs::path file = orvik::documentsDirectory() / "big.mp4";
  {
    // The inner scope closes the stream, which flushes the last bytes before anything reads the
    // file.
    std::ofstream out(file, std::ios::binary);
    std::string block(kRange, '\0');
    // The cast keeps the low eight bits, so the pattern repeats every 256 bytes: i = 20 gives 260,
    // stored as 4.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 13);
    for (std::size_t at = 0; at < kFileSize; at += kRange) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  orvik::FileAccessPolicy policy(orvik::FileAccessPolicy::programRoots);
  auto handler =
      std::make_shared<orvik::OrvikFileSchemeHandler>(policy, [](std::string_view) { return true; });
  WebKitWebContext* context = webkit_web_context_new();
  orvik::registerOrvikFileScheme(context, handler);
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  gtk_window_present(GTK_WINDOW(window));
  // Set by the signal handler through its address. The loop below blocks for events instead of
  // spinning, and the handler runs inside those iterations, so a plain bool is enough.
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(view, "<!DOCTYPE html><title>bench</title>", "http://127.0.0.1/");
  while (!loaded) g_main_context_iteration(nullptr, TRUE);

  // dump() quotes and escapes the path, so a quote or backslash in it cannot break the script's
  // string literal.
  const std::string setup = "const url = " + nlohmann::json("orvikfile://" + file.string()).dump() +
                            "; const size = " + std::to_string(kFileSize) + "; const range = " +
                            std::to_string(kRange) + ";";
  // Range ends are inclusive, hence the minus one: the first request is bytes=0-1048575.
  const std::string sequential = setup + R"JS(
    const start = performance.now(); let total = 0;
    for (let at = 0; at < size; at += range) {
      const r = await fetch(url, {headers: {Range: `bytes=${at}-${at + range - 1}`}});
      total += (await r.arrayBuffer()).byteLength;
    }
    return {total, ms: performance.now() - start};
  )JS";
  // The workers share next and advance it with no await in between, so no two take the same range:
  // they begin at 0, 1, 2 and 3 MB. Up to ten replies of the wrong length are kept in bad, which
  // is printed if the total is wrong too.
  const std::string fourInFlight = setup + R"JS(
    const start = performance.now(); let total = 0; let next = 0; const bad = [];
    const worker = async () => {
      while (next < size) {
        const at = next; next += range;
        const r = await fetch(url, {headers: {Range: `bytes=${at}-${at + range - 1}`}});
        const n = (await r.arrayBuffer()).byteLength;
        if (n !== range && bad.length < 10) bad.push([at, r.status, n, r.headers.get('Content-Range'), r.headers.get('Content-Length')]);
        total += n;
      }
    };
    await Promise.all([worker(), worker(), worker(), worker()]);
    return {total, ms: performance.now() - start, bad};
  )JS";
  const std::string whole = setup + R"JS(
    const start = performance.now();
    const total = (await (await fetch(url)).arrayBuffer()).byteLength;
    return {total, ms: performance.now() - start};
  )JS";

  std::printf("file: %zu MB, ranges of %zu KB, best of %d rounds\n", kFileSize >> 20, kRange >> 10, kRounds);
  double native = 0, pageSequential = 0, pageParallel = 0, pageWhole = 0;
  for (int round = 0; round < kRounds; ++round) {
    native = std::max(native, nativeReadMBps(file));
    // The pairs hold pointers, so writing through best updates the page totals declared above the
    // loop.
    for (auto [script, best] : {std::pair{&sequential, &pageSequential}, std::pair{&fourInFlight, &pageParallel},
                                std::pair{&whole, &pageWhole}}) {
      const nlohmann::json r = runInPage(view, *script);
      // is_object() has to come first, since value() throws on anything else; an object without a
      // total counts as 0 and fails.
      if (!r.is_object() || r.value("total", 0.0) != static_cast<double>(kFileSize)) {
        std::printf("page read failed: %s\n", r.dump().c_str());
        return 1;
      }
      *best = std::max(*best, static_cast<double>(kFileSize) / (1024.0 * 1024.0) / (r["ms"].get<double>() / 1000.0));
    }
  }
  std::printf("native pread, 1 MB ranges:            %8.0f MB/s\n", native);
  std::printf("orvikfile:// fetch, 1 MB ranges:      %8.0f MB/s (%.4f of native)\n", pageSequential,
              pageSequential / native);
  std::printf("orvikfile:// fetch, 1 MB, 4 in flight: %7.0f MB/s (%.4f of native)\n", pageParallel,
              pageParallel / native);
  std::printf("orvikfile:// fetch, whole file:       %8.0f MB/s (%.4f of native)\n", pageWhole, pageWhole / native);

  gtk_window_destroy(GTK_WINDOW(window));
  g_object_unref(session);
  g_object_unref(context);
  return 0;
}
