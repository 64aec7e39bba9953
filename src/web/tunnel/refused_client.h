// How the tunnel ends a client whose set-up the pin refused after the
// tunnel had answered it: a fatal TLS alert, then the socket closed only
// once the client has closed its own side, or a moment has passed.
//
// A socket closed while bytes of its peer are unread, or still coming,
// answers them with a reset; the client may meet the reset while it still
// writes its request, before it reads the alert, and a reset reads to it as
// a network gone away (it then waits for the network to come back) where
// the alert is the server's failure it is. So the tunnel shuts its sending
// side after the alert, and reads and drops what the client still sends.
//
// May include: GIO, and the tunnel's shared I/O (tunnel_io.h).
// THREAD-SAFETY: the tunnel's thread only.
#pragma once

#include <cstddef>

#include <gio/gio.h>

namespace orvik {

struct RefusedClientLimits {
  // How long a refused client is read for at the most.
  double seconds = 2.0;
  // How many refused clients are read at once; past it one is closed at once.
  std::size_t atOnce = 64;
  // How many bytes of one client are read and dropped at the most.
  std::size_t bytes = 1 << 20;
};

// Sends the alert to `client`, shuts its sending side, and closes it as
// above. `over` (or null) is the tunnel's TLS stream over the client, kept
// until then: freeing it would close the client with it. Takes references
// of its own.
void endRefusedClient(GSocketConnection* client, GIOStream* over, const RefusedClientLimits& limits = {});

// Closes at once every refused client still being read (the tunnel stops).
void closeRefusedClients();

}  // namespace orvik
