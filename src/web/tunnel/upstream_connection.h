// The pinned tunnel's connection to a client's server: TCP, through the
// desktop's proxies (or the ones given), and for the pinned host a TLS of
// the tunnel's own whose server chain must pass the pin test
// (web/tunnel/pinned_tls_database.h), judged again on the finished
// connection, since a resumed TLS session never asks the database.
//
//   connectUpstream({host, port, database, 10.0, nullptr}, cancellable,
//                   [](GIOStream* server, UpstreamFailure failure, const std::string& why) { ... });
//
// THREAD-SAFETY: the tunnel's thread; `done` is called there, once, also
// when `cancellable` is cancelled.
#pragma once

#include <functional>
#include <string>

typedef struct _GCancellable GCancellable;
typedef struct _GIOStream GIOStream;
typedef struct _GProxyResolver GProxyResolver;
typedef struct _GTlsDatabase GTlsDatabase;

namespace orvik {

struct UpstreamTarget {
  // The name the server is reached by and, when pinned, judged for.
  std::string host;
  int port = 0;
  // The pin test's database: the connection is TLS and pinned. Null: plain TCP.
  GTlsDatabase* pinned = nullptr;
  // How long the connection and its handshake may take.
  double seconds = 10.0;
  // Null: the desktop's proxy settings.
  GProxyResolver* onward = nullptr;
};

enum class UpstreamFailure {
  none,
  // No connection (refused, unreachable, timed out, cancelled, a handshake that failed).
  unreachable,
  // The server of a pinned connection showed a chain the pin test refuses.
  pinRefused,
};

// `server` is owned by the callee (null on a failure); `why` says what was
// refused.
using UpstreamDone = std::function<void(GIOStream* server, UpstreamFailure failure, const std::string& why)>;

void connectUpstream(const UpstreamTarget& target, GCancellable* cancellable, UpstreamDone done);

}  // namespace orvik
