// The rules the audio and the video call window share, run against each of
// them on the call windows' test bench.
#include "calls/windows/call_window_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls/windows/native_audio_call_window.h"
#include "calls/windows/native_video_call_window.h"
#include "calls/windows/test_support/call_window_bench.h"

namespace orvik {
namespace {

using testing::Lines;

// Left undefined, so the typed suite compiles only for a window that has a specialization with its
// log name, its factory and its two sample requests.
template <typename Window>
struct WindowKind;

template <>
struct WindowKind<NativeAudioCallWindow> {
  static constexpr const char* kLogName = "AudioCallWindow";
  static std::shared_ptr<NativeAudioCallWindow> create(testing::CallWindowBench& bench) {
    // The bench builds from the setup and the delegate alone, so the lambda drops the view model
    // and the actions. It keeps the bench by reference, so the bench has to outlive the window.
    return NativeAudioCallWindow::create(
        {bench.collaborators(), [&bench](const CallWindowSetup& setup, AudioCallViewModel&, AudioCallActions,
                                         CallWindowDelegate& delegate) { return bench.build(setup, delegate); }});
  }
  // Filled by position, in the order the assembly's audio opener uses. The last flag is true for
  // an outgoing call and false for an incoming one.
  static AudioCallWindowRequest outgoing() { return {"Bob", "4711", "", false, true, false, true}; }
  static AudioCallWindowRequest incoming() { return {"Ann", "815", "", true, false, false, false}; }
};

template <>
struct WindowKind<NativeVideoCallWindow> {
  static constexpr const char* kLogName = "VideoCallWindow";
  static std::shared_ptr<NativeVideoCallWindow> create(testing::CallWindowBench& bench) {
    // The two empty arguments stand where the program passes the local identity and the
    // picture-in-picture lookup; the shared rules run without either.
    return NativeVideoCallWindow::create({bench.collaborators(),
                                          {},
                                          {},
                                          [&bench](const CallWindowSetup& setup, VideoCallViewModel&,
                                                   VideoCallActions, CallWindowDelegate& delegate) {
                                            return bench.build(setup, delegate);
                                          }});
  }
  static VideoCallWindowRequest outgoing() {
    return videoCallRequest(VideoCallEntry::outgoing, {"Bob", "4711", ""}, false, true);
  }
  static VideoCallWindowRequest incoming() {
    return videoCallRequest(VideoCallEntry::incoming, {"Ann", "815", ""}, true, false);
  }
};

template <typename Window>
class CallWindowControllerTest : public ::testing::Test, protected testing::CallWindowBench {
 protected:
  using Kind = WindowKind<Window>;
  // The bench is a base class, so it is complete before the window is created from it and is
  // destroyed after it.
  std::shared_ptr<Window> window = Kind::create(*this);
};

using BothWindows = ::testing::Types<NativeAudioCallWindow, NativeVideoCallWindow>;
TYPED_TEST_SUITE(CallWindowControllerTest, BothWindows);

// The window may stay only if makeCall itself moves the call state on. The third row starts in
// `connected` and changes nothing, so a call that was already running does not count as the one
// placed for this window.
TYPED_TEST(CallWindowControllerTest, ARefusedCallClosesTheWindowOpenedForIt) {
  struct Row {
    const char* name;
    CallState before;
    std::function<void()> manager;
    bool stays;
  };
  const std::vector<Row> rows = {
      {"placed", CallState(), [this] { this->calls.state = CallState(CallState::Kind::calling); }, true},
      {"refused: nothing changes", CallState(), [] {}, false},
      {"ignored: another call runs", CallState(CallState::Kind::connected), [] {}, false},
  };
  const std::string refusalLine =
      std::string("[") + TestFixture::Kind::kLogName + "] makeCall refused — closing the window opened for it";
  for (const Row& row : rows) {
    this->calls.state = row.before;
    this->calls.onMakeCall = row.manager;
    // A refusal line logged for an earlier row would otherwise still count for this one.
    this->logged.clear();
    this->window->open(TestFixture::Kind::outgoing());
    EXPECT_EQ(this->window->hasWindow(), row.stays) << row.name;
    EXPECT_EQ(this->wasLogged(refusalLine), !row.stays) << row.name;
    // The rows share one window and one queue; closing and draining keeps one row's work out of
    // the next.
    this->window->close();
    this->queue.runUntilIdle();
  }
}

TYPED_TEST(CallWindowControllerTest, KeyChangesDriveTheFloatingPanel) {
  this->window->open(TestFixture::Kind::incoming());
  // Drops what opening has logged, so that only the two key changes are compared.
  this->log.clear();
  this->window->windowDidBecomeKey();
  this->window->windowDidResignKey();
  EXPECT_EQ(this->log, (Lines{"panel hide", "panel showIfNeeded"}));
}

}  // namespace
}  // namespace orvik
