// Loopback ports that accept a connection and never say a word, for the
// loads that must not wait on one.
#pragma once

#include <vector>

#include <gio/gio.h>

namespace orvik {

// Servers that accept and never say a word.
class SilentPorts {
 public:
  explicit SilentPorts(int count) {
    for (int i = 0; i < count; ++i) {
      GSocketService* listener = g_socket_service_new();
      GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
      GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
      GSocketAddress* bound = nullptr;
      g_socket_listener_add_address(G_SOCKET_LISTENER(listener), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
      g_object_unref(address);
      g_object_unref(loopback);
      if (!bound) continue;
      ports_.push_back(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)));
      g_object_unref(bound);
      g_signal_connect(listener, "incoming", G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*,
                                                            gpointer) {
                         // Held open, never read, until the service goes.
                         g_object_set_data_full(G_OBJECT(connection), "held", g_object_ref(connection),
                                                g_object_unref);
                         return TRUE;
                       }),
                       nullptr);
      listeners_.push_back(listener);
    }
  }
  ~SilentPorts() {
    for (auto* listener : listeners_) {
      g_socket_service_stop(listener);
      g_socket_listener_close(G_SOCKET_LISTENER(listener));
      g_object_unref(listener);
    }
  }
  const std::vector<int>& ports() const { return ports_; }

 private:
  std::vector<GSocketService*> listeners_;
  std::vector<int> ports_;
};

}  // namespace orvik
