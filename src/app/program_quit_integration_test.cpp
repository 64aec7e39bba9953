// Quitting during a call between two call engines of this project (through
// the local call server and a coturn relay): the quitting side hangs up the
// way the hang-up button does, its end message reaches the server and the
// peer before the program quits, and the quit still comes, a bounded while
// later. Every way out (menu, signal, relaunch, manual update) is this path.
#include "app/program_quit.h"

#include <gtest/gtest.h>

#include "calls/windows/call_engine_ports.h"
#include "calls/control/test_support/recording_call_control.h"
#include "calls/control/test_support/relay_call.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/test_support/subprocess.h"

namespace orvik::testing {
namespace {

using Kind = CallState::Kind;

class ProgramQuitIntegration : public ::testing::Test {
 protected:
  platform::GlibMainQueue queue_;
  platform::ScopedMainQueue main_{queue_};
};

TEST_F(ProgramQuitIntegration, QuittingDuringARelayedCallSendsTheEndBeforeTheProgramGoes) {
  if (!hasProgram("turnserver")) GTEST_SKIP() << "coturn is not installed";
  std::string error;
  auto call = RelayCall::start(error);
  ASSERT_TRUE(call) << error;
  ASSERT_EQ(call->connect(), "");
  ManagerCallControl annCalls(*call->ann->manager);
  const auto mark = call->server->reportCount();
  const auto endFromAnn = [](const nlohmann::json& r) {
    return r.value("event", "") == "call" && r.value("from", "") == "4711" && r.contains("frame") &&
           r["frame"].value("type", "") == "endCall";
  };

  int holds = 0, releases = 0, quits = 0;
  bool endSeenAtQuit = false;
  Kind peerAtQuit = Kind::connected;
  std::vector<std::string> lines;
  ProgramQuit quit({queue_, [&] { return &annCalls; }, [&] { ++holds; }, [&] { ++releases; },
                    [&] {
                      ++quits;
                      endSeenAtQuit = call->server->waitForReport(endFromAnn, 0.0, mark).has_value();
                      peerAtQuit = call->bob->state();
                    },
                    [&](const std::string& line) { lines.push_back(line); }});
  quit.request("relaunch");
  EXPECT_EQ(quits, 0) << "the call is hung up first";
  EXPECT_EQ(holds, 1);
  EXPECT_TRUE(call->ann->logged("hangUpCurrentCall — ending active call"));
  // A second way out while the first waits (a signal after the menu) changes nothing.
  quit.request("signal");
  EXPECT_EQ(holds, 1);

  ASSERT_TRUE(runMainLoopUntil([&] { return quits > 0; }, 10.0)) << "the program never quit";
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(releases, 1);
  EXPECT_TRUE(endSeenAtQuit) << "the end message had not reached the call server when the program quit";
  EXPECT_NE(peerAtQuit, Kind::connected) << "the peer was still in the call when the program quit";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[Quit] quit requested (relaunch)",
                       "[AppDelegate] terminate requested during active call — hanging up before quit"}));
  runMainLoopUntil([&] { return call->bob->state() == Kind::idle; }, 10.0);
}

TEST_F(ProgramQuitIntegration, WithoutACallTheProgramQuitsAtOnce) {
  struct Case {
    const char* name;
    bool hasCalls;
  };
  const Case cases[] = {{"before the call engine exists", false}, {"no call in progress", true}};
  for (const auto& c : cases) {
    RecordingCallControl calls;
    int holds = 0, quits = 0;
    ProgramQuit quit({queue_, [&]() -> CallControl* { return c.hasCalls ? &calls : nullptr; }, [&] { ++holds; }, [] {},
                      [&] { ++quits; }, [](const std::string&) {}});
    quit.request("menu");
    EXPECT_EQ(quits, 1) << c.name;
    EXPECT_EQ(holds, 0) << c.name;
    EXPECT_TRUE(calls.calls.empty()) << c.name;
  }
}

}  // namespace
}  // namespace orvik::testing
