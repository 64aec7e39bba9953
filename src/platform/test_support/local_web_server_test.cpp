#include "platform/test_support/local_web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::testing {
namespace {

// A peer that begins its TLS hello and never finishes it (a browser's
// speculative connection, a web process that stopped) holds the server's
// handshake in a read; stopping the server still ends at once, or every test
// that tears one down hangs with it.
TEST(LocalWebServerIntegration, StopsAtOnceWhileAPeerHoldsItsHandshake) {
  TempDir dir;
  TestCertificates certificates(dir.path());
  ASSERT_TRUE(certificates.ok);
  auto server = std::make_unique<LocalWebServer>(&certificates);
  ASSERT_NE(server->port(), 0);

  const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(peer, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(server->port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // A handshake record's header announcing 512 bytes of hello, and nothing after.
  const unsigned char header[] = {0x16, 0x03, 0x01, 0x02, 0x00};
  ASSERT_EQ(send(peer, header, sizeof header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof header));
  // The server has accepted, and its handshake has taken the header and
  // waits for the rest.
  ASSERT_TRUE(runMainLoopUntil([&] {
    const auto served = server->servedConnections();
    int waiting = -1;
    return served.size() == 1 && ioctl(served.front(), FIONREAD, &waiting) == 0 && waiting == 0;
  }));

  // Should the server wait for the peer, the peer gives up after a while,
  // so that the test fails instead of hanging.
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  bool peerGaveUp = false;
  std::thread patience([&] {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return stopped; })) {
      peerGaveUp = true;
      shutdown(peer, SHUT_RDWR);
    }
  });
  server.reset();
  {
    std::lock_guard lock(mutex);
    stopped = true;
  }
  changed.notify_one();
  patience.join();
  close(peer);
  EXPECT_FALSE(peerGaveUp) << "stopping the server waited for the peer's hello";
}

}  // namespace
}  // namespace orvik::testing
