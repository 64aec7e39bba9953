// Servers of other hosts for the loads that must not hold the service's
// place: they take every connection and never say a word, or say one byte
// now and then.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvik {

// Servers of other hosts that take every connection and never say a word,
// or say one byte now and then: on a thread of their own, with plain
// sockets, listening on every address so that 127.0.0.2 and the like are
// hosts of their own.
class Tarpit {
 public:
  // `dripSeconds` 0: silent; else `dripBytes` every `dripSeconds`.
  explicit Tarpit(double dripSeconds, std::size_t dripBytes = 1) : dripSeconds_(dripSeconds), drip_(dripBytes, 'x') {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4096);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Tarpit() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void run() {
    auto nextDrip = std::chrono::steady_clock::now();
    while (!stop_) {
      pollfd listening{listener_, POLLIN, 0};
      poll(&listening, 1, 20);
      for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) held_.push_back(fd);
      if (dripSeconds_ > 0 && std::chrono::steady_clock::now() >= nextDrip) {
        nextDrip += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(dripSeconds_));
        for (int fd : held_) send(fd, drip_.data(), drip_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
  }

  double dripSeconds_;
  std::string drip_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace orvik
