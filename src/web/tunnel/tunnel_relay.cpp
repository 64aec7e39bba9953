#include "web/tunnel/tunnel_relay.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "web/tunnel/tunnel_io.h"

namespace orvik {
namespace {

// One direction of a relay. GIO's own splice moves 8 KiB a turn of the
// main loop; this takes what the stream has ready, up to a larger buffer,
// before it writes, so that a download costs a few turns per megabyte.
struct Pump {
  GInputStream* from;
  GOutputStream* to;
  GCancellable* cancellable;
  std::function<void(std::size_t)> sent;
  std::function<void()> ended;
  std::vector<char> buffer = std::vector<char>(kRelayFirstBufferBytes);
  std::size_t filled = 0;

  Pump(GInputStream* from, GOutputStream* to, GCancellable* cancellable, std::function<void(std::size_t)> sent,
       std::function<void()> ended)
      : from(G_INPUT_STREAM(g_object_ref(from))),
        to(G_OUTPUT_STREAM(g_object_ref(to))),
        cancellable(G_CANCELLABLE(g_object_ref(cancellable))),
        sent(std::move(sent)),
        ended(std::move(ended)) {
    ++tTunnelInFlight;
  }
  ~Pump() {
    g_object_unref(from);
    g_object_unref(to);
    g_object_unref(cancellable);
    --tTunnelInFlight;
  }

  void read() { g_input_stream_read_async(from, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable, onRead, this); }
  void end() {
    if (!g_cancellable_is_cancelled(cancellable)) ended();
    delete this;
  }
  static void onRead(GObject*, GAsyncResult* result, gpointer data) {
    auto* pump = static_cast<Pump*>(data);
    const gssize got = g_input_stream_read_finish(pump->from, result, nullptr);
    if (got <= 0 || g_cancellable_is_cancelled(pump->cancellable)) return pump->end();
    pump->filled = static_cast<std::size_t>(got);
    if (G_IS_POLLABLE_INPUT_STREAM(pump->from) &&
        g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(pump->from))) {
      while (pump->filled < pump->buffer.size()) {
        const gssize more = g_pollable_input_stream_read_nonblocking(
            G_POLLABLE_INPUT_STREAM(pump->from), pump->buffer.data() + pump->filled,
            pump->buffer.size() - pump->filled, nullptr, nullptr);
        // Nothing more ready now, the end, or a failure the next read meets.
        if (more <= 0) break;
        pump->filled += static_cast<std::size_t>(more);
      }
    }
    if (pump->sent) pump->sent(pump->filled);
    // A read that filled half the buffer or more is a download's: the next
    // read takes twice as much (a TLS record of 16 KiB fills the first one).
    if (2 * pump->filled >= pump->buffer.size() && pump->buffer.size() < kRelayLargestBufferBytes) {
      pump->buffer.resize(std::min(pump->buffer.size() * 2, kRelayLargestBufferBytes));
    }
    g_output_stream_write_all_async(pump->to, pump->buffer.data(), pump->filled, G_PRIORITY_DEFAULT,
                                    pump->cancellable, onWritten, pump);
  }
  static void onWritten(GObject*, GAsyncResult* result, gpointer data) {
    auto* pump = static_cast<Pump*>(data);
    const bool written = g_output_stream_write_all_finish(pump->to, result, nullptr, nullptr);
    if (!written || g_cancellable_is_cancelled(pump->cancellable)) return pump->end();
    pump->read();
  }
};

}  // namespace

void relayBoth(GIOStream* near, GIOStream* far, GCancellable* cancellable,
               std::function<void(std::size_t bytes)> farSent, std::function<void()> ended) {
  // Either side's end ends both, as a tunnel does.
  (new Pump(g_io_stream_get_input_stream(near), g_io_stream_get_output_stream(far), cancellable, nullptr, ended))
      ->read();
  (new Pump(g_io_stream_get_input_stream(far), g_io_stream_get_output_stream(near), cancellable, std::move(farSent),
            std::move(ended)))
      ->read();
}

}  // namespace orvik
