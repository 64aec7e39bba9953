// What every stage of the pinned tunnel shares on the tunnel's thread: the
// count of GIO operations it started and that have not reported yet, the
// one protocol both ends of a relay speak, and how a socket is made to
// send at once and a stream closed without waiting.
//
// THREAD-SAFETY: the tunnel's thread only (the count is the thread's own).
#pragma once

#include <cstddef>

#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

namespace orvik {

// GIO operations and relay pumps of this thread's tunnel started and not
// finished: each tunnel has a thread of its own, and what it started must
// finish before the thread goes, or it would hold its streams for good.
inline thread_local std::size_t tTunnelInFlight = 0;

// Both ends speak HTTP/1.1 over the relay: the bytes pass as they are, so
// the two sides must agree on one protocol, and WebKit's WebSockets ask for
// HTTP/1.1 alone.
inline const char* const kTunnelProtocols[] = {"http/1.1", nullptr};

// A relay passes on each piece as it comes: the one who wrote it already
// chose when to send it. With Nagle's wait a second small write of an
// answer (a body after its head) waits for the peer's delayed
// acknowledgement, tens of milliseconds at every hop.
inline void sendAtOnce(GSocketConnection* connection) {
  g_socket_set_option(g_socket_connection_get_socket(connection), IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
}

// Closed now, not when the last reference goes: the other end hears of it at once.
inline void closeSoon(GIOStream* stream) {
  ++tTunnelInFlight;
  g_io_stream_close_async(
      stream, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        g_io_stream_close_finish(G_IO_STREAM(source), result, nullptr);
        --tTunnelInFlight;
      },
      nullptr);
}

}  // namespace orvik
