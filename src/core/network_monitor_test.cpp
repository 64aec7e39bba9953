/*
 * Drives the monitor with a fake path and two virtual queues, so each hop of a report, from path
 * queue to main queue, happens only when a test runs that queue. Running one without the other
 * shows the states in between. The last test uses GIO's real monitor instead.
 */
#include "core/network_monitor.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/desktop/fake_network_path.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik {
namespace {

using platform::NetworkPathStatus;

class NetworkMonitorTest : public ::testing::Test {
 protected:
  NetworkMonitorTest() {
    auto owned = std::make_unique<platform::FakeNetworkPath>();
    // The monitor takes ownership of the fake; this raw pointer is for sending reports and is
    // valid only while the monitor lives.
    path = owned.get();
    monitor = std::make_unique<NetworkMonitor>(std::move(owned), &pathQueue);
    subscription = monitor->addObserver([this](bool connected) { seen.push_back(connected); });
  }

  platform::VirtualQueue mainQueue;
  platform::ScopedMainQueue main{mainQueue};
  // Shares the main queue's clock, so both queues agree on the time.
  platform::VirtualQueue pathQueue{&mainQueue.clock()};
  platform::FakeNetworkPath* path = nullptr;
  std::unique_ptr<NetworkMonitor> monitor;
  std::vector<bool> seen;
  platform::Subscription subscription;
};

TEST_F(NetworkMonitorTest, ConnectedUntilTheSystemSaysOtherwise) {
  EXPECT_EQ(path->starts, 1);
  EXPECT_TRUE(monitor->isConnected());
  mainQueue.advance(60.0);
  EXPECT_TRUE(monitor->isConnected());
}

TEST_F(NetworkMonitorTest, ReportsArePublishedOnTheMainQueueOnly) {
  path->report(NetworkPathStatus::unsatisfied);
  pathQueue.runUntilIdle();
  EXPECT_TRUE(monitor->isConnected()) << "published before reaching the main queue";
  mainQueue.runUntilIdle();
  EXPECT_FALSE(monitor->isConnected());
}

TEST_F(NetworkMonitorTest, EveryReportIsToldToObservers) {
  for (auto status : {NetworkPathStatus::unsatisfied, NetworkPathStatus::satisfied, NetworkPathStatus::satisfied,
                      NetworkPathStatus::requiresConnection}) {
    path->report(status);
    pathQueue.runUntilIdle();
    mainQueue.runUntilIdle();
  }
  // The repeated satisfied report is told again, and requiresConnection arrives as false.
  EXPECT_EQ(seen, (std::vector<bool>{false, true, true, false}));
  EXPECT_FALSE(monitor->isConnected());
}

TEST_F(NetworkMonitorTest, AReportOnItsWayWhenTheMonitorGoesFindsNobody) {
  path->report(NetworkPathStatus::unsatisfied);
  pathQueue.runUntilIdle();  // now waiting on the main queue
  // Destroys the shared state the waiting task refers to, so the task finds its weak pointer empty
  // and notifies nobody.
  monitor.reset();
  mainQueue.runUntilIdle();
  EXPECT_TRUE(seen.empty());
}

TEST(NetworkMonitorIntegration, PublishesWhatGioAnnounces) {
  platform::VirtualQueue mainQueue;
  platform::ScopedMainQueue main{mainQueue};
  platform::VirtualQueue pathQueue{&mainQueue.clock()};
  NetworkMonitor monitor(platform::makeGioNetworkPath(), &pathQueue);
  pathQueue.runUntilIdle();
  mainQueue.runUntilIdle();
  EXPECT_EQ(monitor.isConnected(), g_network_monitor_get_network_available(g_network_monitor_get_default()) != FALSE);

  // Emits the signal by hand with FALSE, so the flag must turn false even on a machine that is
  // online.
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", FALSE);
  pathQueue.runUntilIdle();
  mainQueue.runUntilIdle();
  EXPECT_FALSE(monitor.isConnected());
}

}  // namespace
}  // namespace orvik
