/*
 * Checks the start values, the change notices and the effect of an opening on the call screen's
 * model. The tests write through set(), the track setters or applyOpening(), then compare the
 * fields and count how often an observer ran. Tables of named rows check many fields at once, so a
 * failure names the field or case that broke. The texts come from the fixture's CallStrings, which
 * a test may fill before it builds its model.
 */
#include "calls/screens/video_call_view_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "calls/control/shared/call_strings.h"
#include "platform/dispatch/virtual_queue.h"

#include "calls/control/shared/test_support/recording_call_ports.h"
#include "calls/media/call_peer_connection_internal.h"

namespace orvik {
namespace {

// gtest builds a new fixture for each test, so call strings set in one test don't reach the next.
class VideoCallViewModelTest : public ::testing::Test {
 protected:
  platform::VirtualQueue queue;
  // Built from queue, so it must stay declared after it; members are destroyed in reverse order,
  // so main goes first.
  platform::ScopedMainQueue main{queue};
  CallStrings strings{[](const std::string&) {}};
};

TEST_F(VideoCallViewModelTest, ANewModelHasTheStartValuesOfEveryField) {
  VideoCallViewModel model(strings);
  const VideoCallFields& f = model.fields();
  struct Row {
    const char* field;
    bool holds;
  };
  // Each row stores a result already computed, so all rows are checked and every failing field is
  // reported, not just the first.
  const std::vector<Row> rows = {
      {"calleeName", f.calleeName.empty()},
      {"calleeOrvikID", f.calleeOrvikID.empty()},
      {"imageUrl", f.imageUrl.empty()},
      {"localName", f.localName.empty()},
      {"localImageUrl", f.localImageUrl.empty()},
      {"isConnected", !f.isConnected},
      {"isMuted", !f.isMuted},
      {"isCameraOff", !f.isCameraOff},
      {"isSpeakerOff", !f.isSpeakerOff},
      {"timerText", f.timerText == "Calling..."},
      {"hasRemoteVideo", !f.hasRemoteVideo},
      {"cameraSession", f.cameraSession == nullptr},
      {"isIncoming", !f.isIncoming},
      {"isSubscribed", !f.isSubscribed},
      {"callEnded", !f.callEnded},
      {"remoteMuted", !f.remoteMuted},
      {"remoteVideoOff", !f.remoteVideoOff},
      {"isScreenSharing", !f.isScreenSharing},
      {"remoteScreenSharing", !f.remoteScreenSharing},
      {"isSwapped", !f.isSwapped},
      {"screenShareOptions", f.screenShareOptions == nullptr},
      {"showScreenSharePrimer", !f.showScreenSharePrimer},
      {"showScreenRecordingDenied", !f.showScreenRecordingDenied},
      {"limitWarning", !f.limitWarning.has_value()},
      {"callLimitCanExtend", !f.callLimitCanExtend},
      {"isDarkMode", f.isDarkMode},
      {"remoteVideoTrack (plain)", model.remoteVideoTrack() == nullptr},
      {"localScreenTrack (plain)", model.localScreenTrack() == nullptr},
  };
  // The count catches a row added or removed here, not a new member of VideoCallFields; that needs
  // its own row and a higher number.
  EXPECT_EQ(rows.size(), 28u);  // 26 published and 2 plain
  for (const Row& row : rows) EXPECT_TRUE(row.holds) << row.field;
}

TEST_F(VideoCallViewModelTest, TheStartStatusIsThePagesCallingTextWhenItSentOne) {
  // Must come before the model is built: the constructor copies the text into timerText once, and
  // later strings would not reach it.
  strings.setCallStrings(R"(setCallStrings:{"calling":"Llamando...","lang":"es"})");
  VideoCallViewModel model(strings);
  EXPECT_EQ(model->timerText, "Llamando...");
}

TEST_F(VideoCallViewModelTest, ObserversHearChangedPublishedFieldsOnlyAndPlainFieldsChangeSilently) {
  VideoCallViewModel model(strings);
  int notices = 0;
  // The subscription has to be kept in a variable, because the observer is removed once it is
  // reset, as the end of this test shows.
  auto subscription = model.addObserver([&] { ++notices; });
  model.set(&VideoCallFields::isSwapped, true);
  EXPECT_EQ(notices, 1);
  model.set(&VideoCallFields::isSwapped, true);  // unchanged
  EXPECT_EQ(notices, 1);
  // The field is an optional string; set() builds the optional from the plain string before it
  // compares, so going from empty to a text counts as a change.
  model.set(&VideoCallFields::limitWarning, std::string("5 minutes left"));
  EXPECT_EQ(notices, 2);
  model.setRemoteVideoTrack(std::make_shared<VideoTrackRef>());
  model.setLocalScreenTrack(std::make_shared<VideoTrackRef>());
  EXPECT_EQ(notices, 2);
  // The track is seen with the next published change.
  bool sawTrack = false;
  // This observer reads the track from inside the notice, as a view would. It finds the track
  // because the silent setter ran before the published write; in the other order it would see
  // null.
  auto reader = model.addObserver([&] { sawTrack = model.remoteVideoTrack() != nullptr; });
  model.set(&VideoCallFields::hasRemoteVideo, true);
  EXPECT_TRUE(sawTrack);
  subscription.reset();
  model.set(&VideoCallFields::isMuted, true);
  // The three are isSwapped, limitWarning and hasRemoteVideo.
  EXPECT_EQ(notices, 3);  // the removed observer heard hasRemoteVideo, not isMuted
}

// What a window opening rewrites, and what it keeps from the call before.
TEST_F(VideoCallViewModelTest, AnOpeningRewritesTheWindowsFieldsAndKeepsTheCallManagersOnes) {
  VideoCallViewModel model(strings);
  auto session = std::make_shared<CameraSessionRef>();
  auto track = std::make_shared<VideoTrackRef>();
  // A previous call left everything set.
  for (auto field : {&VideoCallFields::isConnected, &VideoCallFields::isMuted, &VideoCallFields::isCameraOff,
                     &VideoCallFields::isSpeakerOff, &VideoCallFields::hasRemoteVideo, &VideoCallFields::isIncoming,
                     &VideoCallFields::callEnded, &VideoCallFields::remoteMuted, &VideoCallFields::remoteVideoOff,
                     &VideoCallFields::isScreenSharing, &VideoCallFields::remoteScreenSharing,
                     &VideoCallFields::isSwapped, &VideoCallFields::showScreenSharePrimer,
                     &VideoCallFields::showScreenRecordingDenied, &VideoCallFields::callLimitCanExtend}) {
    // The list holds only pointers to bool members, so it has a single type to loop over; fields
    // of other types are set one by one below.
    model.set(field, true);
  }
  // True is the start value and also what the opening below passes, so false is needed here to
  // show that the opening rewrites the field.
  model.set(&VideoCallFields::isDarkMode, false);
  model.set(&VideoCallFields::cameraSession, session);
  model.set(&VideoCallFields::limitWarning, std::string("2 minutes left"));
  model.set(&VideoCallFields::screenShareOptions, std::make_shared<const ShareableContent>());
  model.setRemoteVideoTrack(track);
  model.setLocalScreenTrack(std::make_shared<VideoTrackRef>());

  // Counting starts after the setup, so the many notices from the writes above are left out.
  int notices = 0;
  auto subscription = model.addObserver([&] { ++notices; });
  // The values follow the declaration order of VideoCallOpening. The five flags are isConnected
  // false, isSubscribed true, isDarkMode true, isUpgrade false and isOutgoing true.
  model.applyOpening({"anna_lee", "1234", "https://a/x.png", "me", "https://a/me.png", false, true, true, false, true});
  EXPECT_EQ(notices, 1) << "one change for the whole opening";
  const VideoCallFields& f = model.fields();

  struct Row {
    const char* field;
    bool holds;
  };
  const std::vector<Row> rewritten = {
      {"calleeName", f.calleeName == "anna_lee"},
      {"calleeOrvikID", f.calleeOrvikID == "1234"},
      {"imageUrl", f.imageUrl == "https://a/x.png"},
      {"localName", f.localName == "me"},
      {"localImageUrl", f.localImageUrl == "https://a/me.png"},
      {"isConnected", !f.isConnected},
      {"isSubscribed", f.isSubscribed},
      {"isDarkMode", f.isDarkMode},
      {"callEnded", !f.callEnded},
      {"isMuted", !f.isMuted},
      {"isCameraOff", !f.isCameraOff},
      {"isSpeakerOff", !f.isSpeakerOff},
      {"remoteMuted", !f.remoteMuted},
      {"remoteVideoOff", !f.remoteVideoOff},
      {"isScreenSharing", !f.isScreenSharing},
      {"remoteScreenSharing", !f.remoteScreenSharing},
      {"isSwapped", !f.isSwapped},
      {"screenShareOptions", f.screenShareOptions == nullptr},
      {"showScreenSharePrimer", !f.showScreenSharePrimer},
      {"showScreenRecordingDenied", !f.showScreenRecordingDenied},
      {"localScreenTrack", model.localScreenTrack() == nullptr},
      {"isIncoming", !f.isIncoming},
      {"timerText", f.timerText == "Calling..."},
  };
  for (const Row& row : rewritten) EXPECT_TRUE(row.holds) << "rewritten: " << row.field;
  // The session and the track are compared with the very handles set above, so a replacement
  // object would fail as well as a null one.
  const std::vector<Row> kept = {
      {"hasRemoteVideo", f.hasRemoteVideo},
      {"cameraSession", f.cameraSession == session},
      {"remoteVideoTrack", model.remoteVideoTrack() == track},
      {"limitWarning", f.limitWarning == "2 minutes left"},
      {"callLimitCanExtend", f.callLimitCanExtend},
  };
  for (const Row& row : kept) EXPECT_TRUE(row.holds) << "kept: " << row.field;
}

TEST_F(VideoCallViewModelTest, TheOpeningsStatusFollowsUpgradeAndDirection) {
  // Only the connecting text is sent, so the outgoing case also shows that the calling text falls
  // back to its default.
  strings.setCallStrings(R"(setCallStrings:{"connecting":"Conectando...","lang":"es"})");
  struct Case {
    bool isUpgrade;
    bool isOutgoing;
    const char* timerText;
    bool isIncoming;
  };
  for (const Case& c : std::vector<Case>{{false, true, "Calling...", false},
                                         {false, false, "Incoming call", true},
                                         {true, false, "Conectando...", false},
                                         {true, true, "Conectando...", false}}) {
    // A new model for each case keeps the text and the direction of one opening from hiding a
    // fault in the next.
    VideoCallViewModel model(strings);
    VideoCallOpening opening;
    opening.isUpgrade = c.isUpgrade;
    opening.isOutgoing = c.isOutgoing;
    model.applyOpening(opening);
    // The two flags are added to the message because the cases have no names of their own.
    EXPECT_EQ(model->timerText, c.timerText) << c.isUpgrade << c.isOutgoing;
    EXPECT_EQ(model->isIncoming, c.isIncoming) << c.isUpgrade << c.isOutgoing;
  }
}

TEST_F(VideoCallViewModelTest, AnOpeningThatChangesNothingTellsNobody) {
  VideoCallViewModel model(strings);
  int notices = 0;
  auto subscription = model.addObserver([&] { ++notices; });
  // A default opening matches a new model: the strings are empty, isDarkMode is true, and an
  // outgoing call gives isIncoming false and the calling text. applyOpening() therefore returns
  // before it notifies.
  model.applyOpening({});
  EXPECT_EQ(notices, 0);
}

}  // namespace
}  // namespace orvik
