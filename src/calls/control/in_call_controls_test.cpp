// The microphone, speaker and camera buttons on the road the call windows
// take: through the manager to a connection whose peer (Bob's fake one)
// hears the control texts, and a choice made before the connection is built
// reaching its tracks. The buttons' own rules are in
// in_call/in_call_controls_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>

#include "calls/control/native_call_manager.h"
#include "calls/control/test_support/connected_call_harness.h"

namespace orvik::testing {
namespace {

using Strings = std::vector<std::string>;

class InCallControlsTest : public ::testing::Test, public ConnectedCallHarness {
 protected:
  // What Bob received and the screens showed since the marks.
  Strings bobSince(std::size_t from) const {
    return {bobEvents->messages.begin() + static_cast<std::ptrdiff_t>(from), bobEvents->messages.end()};
  }
  std::size_t bobMark() const { return bobEvents->messages.size(); }
};

TEST_F(InCallControlsTest, TheScreensButtonsReachTheTracksAndThePeerThroughTheManager) {
  connectCall(CallType::video);
  const auto bobFrom = bobMark();
  const auto mark = portsMark();
  manager->setMuted(true);
  manager->setSpeakerEnabled(false);
  manager->setCameraOff(true);
  queue.runUntilIdle();
  EXPECT_EQ(bobSince(bobFrom),
            (Strings{R"({"type":"AudioToggled","data":false})", R"({"type":"VideoToggled","data":false})"}));
  EXPECT_EQ(portsSince(mark), (Strings{"stop capture", "muted true", "speaker off true", "camera off true",
                                       "preview none"}));
  EXPECT_FALSE(peer->localAudioEnabled);
  EXPECT_FALSE(peer->remoteAudioEnabled);
  EXPECT_FALSE(peer->localVideoEnabled);
}

TEST_F(InCallControlsTest, AMuteChosenBeforeTheConnectionExistsReachesItsTrackWhenItIsBuilt) {
  signIn();
  placeCall(CallType::video);
  manager->setMuted(true);
  manager->setCameraOff(true);
  queue.runUntilIdle();
  EXPECT_TRUE(manager->state().call.localMuted);
  sendIceServers();
  ASSERT_TRUE(peer->isBuilt());
  EXPECT_FALSE(peer->localAudioEnabled);
  EXPECT_FALSE(peer->localVideoEnabled);
  EXPECT_TRUE(logged("startVideo=false cameraOff=true"));
}

}  // namespace
}  // namespace orvik::testing
