// The camera's prewarm, take-over, time-out and start/stop races on virtual
// time, against a camera backend that records and answers when told.
#include "calls/media/call_media_capture.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "calls/media/call_peer_connection_internal.h"
#include "calls/media/camera_format.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik {
namespace {

// A camera whose starts complete only when the test says so.
struct ScriptedCamera final : CameraSource {
  // Each action goes into the camera's shared `events` list under the capturer's id, so a test can
  // check order across several capturers. The capturer keeps only a reference to its
  // ScriptedCamera, which therefore has to outlive it.
  struct Capturer final : CameraCapturer {
    explicit Capturer(ScriptedCamera& camera, int id) : camera(camera), id(id) {}
    void setTarget(VideoSourceHandle newTarget) override {
      target = std::move(newTarget);
      camera.events.push_back("target " + std::to_string(id) + (target ? " call" : " none"));
    }
    void start(const CameraDevice&, const CameraFormat& format, int fps, StartCompletion completion) override {
      camera.events.push_back("start " + std::to_string(id) + " " + std::to_string(format.width) + "x" +
                              std::to_string(format.height) + "@" + std::to_string(fps));
      camera.pending.push_back(std::move(completion));
    }
    void stop(std::function<void()> completion) override {
      camera.events.push_back("stop " + std::to_string(id));
      // Unlike a start, a stop answers at once on the calling thread, so the tests hold back only
      // the opening of the camera.
      if (completion) completion();
    }
    CameraSessionHandle session() override { return session_; }
    ScriptedCamera& camera;
    int id;
    VideoSourceHandle target;
    CameraSessionHandle session_ = std::make_shared<CameraSessionRef>();
  };

  std::vector<CameraDevice> captureDevices() override { return devices; }
  std::shared_ptr<CameraCapturer> makeCapturer() override { return std::make_shared<Capturer>(*this, ++made); }

  // Completes the oldest pending start, on another thread as a driver would.
  void finishStart(std::optional<std::string> error = std::nullopt) {
    // Taken out of the queue before it runs, so a completion that starts the camera again can
    // append to `pending` without disturbing this one. The list must not be empty here. After the
    // join the completion has returned, but what it posted to the main queue still waits for the
    // test to run that queue.
    auto completion = std::move(pending.front());
    pending.pop_front();
    std::thread([completion, error] { completion(error); }).join();
  }

  // One camera with two sizes. The tests expect 1280x720 to be chosen over 640x480, at 15 for a
  // prewarm and 30 for a call, both inside the 1 to 60 listed for each size.
  std::vector<CameraDevice> devices{
      {"cam0", "Cam", CameraPosition::unspecified, {{640, 480, {{1, 60}}}, {1280, 720, {{1, 60}}}}}};
  std::vector<std::string> events;
  std::deque<CameraCapturer::StartCompletion> pending;
  // Raised before use, so ids begin at 1, and "start 2" in the events means that a second capturer
  // was made.
  int made = 0;
};

class CallMediaCaptureTest : public ::testing::Test {
 protected:
  CallMediaCaptureTest() {
    capture.videoSource = source;
  }
  // Starts with video; the outcome lands in `outcomes`.
  void startVideo() {
    // A start that ends well reports no error and is stored as "ok", so one list shows the number,
    // order and result of the reports.
    capture.startCapture(true, [this](const std::optional<CaptureError>& error) {
      outcomes.push_back(error ? error->description : "ok");
    });
  }

  platform::VirtualQueue queue;
  // Declared before `capture`, so the virtual main queue is in place when the capture is built and
  // is still there when it is destroyed, members being destroyed in reverse order.
  platform::ScopedMainQueue main{queue};
  ScriptedCamera camera;
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<std::string> lines;
  CallMediaCapture capture{camera, [this](const std::string& t, const std::string& m) { alerts.emplace_back(t, m); },
                           [this](const std::string& line) { lines.push_back(line); }};
  VideoSourceHandle source = std::make_shared<VideoSourceRef>();
  std::vector<std::string> outcomes;
};

TEST_F(CallMediaCaptureTest, APrewarmRunsAt15FpsAndIsTakenOverWithoutARestart) {
  capture.prewarmCamera();
  capture.prewarmCamera();  // the first capturer exists: nothing
  EXPECT_EQ(camera.events, (std::vector<std::string>{"start 1 1280x720@15"}));
  camera.finishStart();
  queue.runUntilIdle();

  // Five seconds is well inside the prewarm's 20, so the call finds the camera running and gets
  // its "ok" without another turn of the queue.
  queue.advance(5.0);
  startVideo();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok"}));
  EXPECT_TRUE(capture.isCapturing);
  // Past the 20 s a taken-over camera keeps running.
  queue.advance(30.0);
  EXPECT_EQ(camera.events, (std::vector<std::string>{"start 1 1280x720@15", "target 1 call"}));
  EXPECT_TRUE(capture.hasCapturer());
}

TEST_F(CallMediaCaptureTest, APrewarmNoCallTookOverStopsAfter20Seconds) {
  capture.prewarmCamera();
  camera.finishStart();
  queue.runUntilIdle();
  queue.advance(19.9);
  EXPECT_TRUE(capture.hasCapturer());
  // 19.9 + 0.2 = 20.1 seconds, just past the limit, while the check before it stood just short of
  // it.
  queue.advance(0.2);
  EXPECT_FALSE(capture.hasCapturer());
  EXPECT_EQ(camera.events.back(), "stop 1");
}

TEST_F(CallMediaCaptureTest, AnOldPrewarmTimeOutLeavesALaterPrewarmItsOwn20Seconds) {
  capture.prewarmCamera();
  camera.finishStart();
  queue.runUntilIdle();
  // The first prewarm starts at 0 and would time out at 20. The second starts at 10 and is due at
  // 30, so the checks fall at 25, when only the old limit has passed, and at 30.1.
  queue.advance(10.0);
  capture.stopCapture();  // the call was declined
  capture.prewarmCamera();
  camera.finishStart();
  queue.runUntilIdle();
  queue.advance(15.0);  // the first prewarm's time-out has passed
  EXPECT_TRUE(capture.hasCapturer());
  queue.advance(5.1);
  EXPECT_FALSE(capture.hasCapturer());
}

TEST_F(CallMediaCaptureTest, AFailedPrewarmIsDroppedSoTheCallOpensTheCameraAgain) {
  capture.prewarmCamera();
  camera.finishStart("device busy");
  queue.runUntilIdle();
  EXPECT_FALSE(capture.hasCapturer());

  startVideo();
  // Id 2 shows a new capturer, and 30 frames a second shows that it was opened for the call and
  // not as another prewarm.
  EXPECT_EQ(camera.events.back(), "start 2 1280x720@30");
  EXPECT_TRUE(outcomes.empty());  // only once the camera runs
  camera.finishStart();
  queue.runUntilIdle();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok"}));
  EXPECT_TRUE(capture.isCapturing);
}

// A call that takes over a prewarm whose camera is still opening must hear
// how that start ends: a camera that then fails is a failed start, never a
// call that captures with no picture.
TEST_F(CallMediaCaptureTest, ATakeOverOfAStartingPrewarmReportsHowTheCameraStarted) {
  struct Case {
    const char* name;
    std::optional<std::string> startError;
    bool stopFirst;
    std::string outcome;
    std::string domain;
    bool capturing;
    bool keepsCapturer;
  };
  const Case cases[] = {
      {"the camera starts", std::nullopt, false, "ok", "", true, true},
      {"the camera fails", "device busy", false, "device busy", "Camera", false, false},
      {"the call stops first", std::nullopt, true, "camera capture was stopped before it started", "CallMediaCapture",
       false, false},
  };
  for (const auto& c : cases) {
    // Every row gets its own camera and capture, so `made` counts from zero and no capturer is
    // left over from the row before.
    ScriptedCamera cameras;
    CallMediaCapture fresh{cameras, {}, [](const std::string&) {}};
    fresh.videoSource = source;
    fresh.prewarmCamera();
    // A list rather than a single value, so that a second report for the same start would show up
    // in the size check.
    std::vector<std::optional<CaptureError>> reported;
    fresh.startCapture(true, [&](const std::optional<CaptureError>& error) { reported.push_back(error); });
    EXPECT_TRUE(reported.empty()) << c.name << ": reported before the camera started";
    EXPECT_FALSE(fresh.isCapturing) << c.name;
    // The stop comes while the start is still pending. The camera then reports success, and that
    // late success must not bring the capture back.
    if (c.stopFirst) fresh.stopCapture();
    cameras.finishStart(c.startError);
    queue.runUntilIdle();
    // An ASSERT, because the lines below index `reported[0]` and must not run on an empty list.
    ASSERT_EQ(reported.size(), 1u) << c.name;
    EXPECT_EQ(reported[0] ? reported[0]->description : "ok", c.outcome) << c.name;
    EXPECT_EQ(reported[0] ? reported[0]->domain : "", c.domain) << c.name;
    EXPECT_EQ(fresh.isCapturing, c.capturing) << c.name;
    EXPECT_EQ(fresh.hasCapturer(), c.keepsCapturer) << c.name;
    EXPECT_EQ(cameras.made, 1) << c.name << ": the prewarmed camera is taken over, not opened again";
  }

  // After a failed take-over the next start opens the camera again.
  capture.prewarmCamera();
  startVideo();
  camera.finishStart("device busy");
  queue.runUntilIdle();
  startVideo();
  camera.finishStart();
  queue.runUntilIdle();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"device busy", "ok"}));
  EXPECT_TRUE(capture.isCapturing);
  // Two in all: the prewarm that the failed call took over, and the one opened for the retry.
  EXPECT_EQ(camera.made, 2);
}

TEST_F(CallMediaCaptureTest, AFailedCallStartReportsTheErrorAndTheNextStartTriesAgain) {
  startVideo();
  camera.finishStart("no permission");
  queue.runUntilIdle();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"no permission"}));
  EXPECT_FALSE(capture.isCapturing);
  // The failed capturer has to be gone, or the next start would find it and not open the camera
  // again.
  EXPECT_FALSE(capture.hasCapturer());

  startVideo();
  camera.finishStart();
  queue.runUntilIdle();
  EXPECT_EQ(outcomes.back(), "ok");
  EXPECT_EQ(camera.made, 2);
}

TEST_F(CallMediaCaptureTest, AStopDuringAPendingStartWinsAndNothingReportsARunningCamera) {
  startVideo();
  capture.stopCapture();
  camera.finishStart();
  queue.runUntilIdle();
  EXPECT_FALSE(capture.isCapturing);
  EXPECT_FALSE(capture.hasCapturer());
  ASSERT_EQ(outcomes.size(), 1u);
  // Only the fact of an error is checked here; the exact text is checked in the take-over table.
  EXPECT_NE(outcomes[0], "ok");
}

// In each of these cases the answer comes before startCapture returns, so the queue is not run and
// no camera start is pending. The audio-only row also leaves the source out, which shows that a
// source is needed only for video. A machine without a camera still counts as capturing, just
// without a capturer.
TEST_F(CallMediaCaptureTest, StartWithoutSourceWithoutCameraOrWithoutVideo) {
  struct Case {
    const char* name;
    bool withVideo;
    bool attachSource;
    bool hasCamera;
    std::string outcome;
    bool capturing;
  };
  const Case cases[] = {
      {"audio only", false, false, true, "ok", true},
      {"no source attached", true, false, true, CallMediaCapture::kNoVideoSourceError, false},
      {"no camera on this machine", true, true, false, "ok", true},
  };
  for (const auto& c : cases) {
    CallMediaCapture fresh{camera, {}, [](const std::string&) {}};
    if (c.attachSource) fresh.videoSource = source;
    auto devices = camera.devices;
    if (!c.hasCamera) camera.devices.clear();
    std::optional<CaptureError> error;
    bool called = false;
    fresh.startCapture(c.withVideo, [&](const std::optional<CaptureError>& e) {
      called = true;
      error = e;
    });
    // The rows share the fixture's camera, so the device list cleared for one row is put back for
    // the next.
    camera.devices = devices;
    EXPECT_TRUE(called) << c.name << ": reported before returning";
    EXPECT_EQ(error ? error->description : "ok", c.outcome) << c.name;
    if (error) {
      EXPECT_EQ(error->domain, "CallMediaCapture");
      EXPECT_EQ(error->code, -1);
    }
    EXPECT_EQ(fresh.isCapturing, c.capturing) << c.name;
    EXPECT_FALSE(fresh.hasCapturer()) << c.name;
  }
}

TEST_F(CallMediaCaptureTest, AStartWhileCapturingOnlyMovesTheFramesToTheNewSource) {
  startVideo();
  camera.finishStart();
  queue.runUntilIdle();
  auto upgraded = std::make_shared<VideoSourceRef>();
  capture.videoSource = upgraded;
  startVideo();
  EXPECT_EQ(camera.made, 1);
  EXPECT_EQ(camera.events.back(), "target 1 call");
  // The second "ok" arrives with no further finishStart, as the running camera is kept and only
  // its target changes.
  EXPECT_EQ(outcomes, (std::vector<std::string>{"ok", "ok"}));
}

TEST_F(CallMediaCaptureTest, TheMicrophoneAlertAskedFromAnotherThreadIsShownOnceOnTheMainQueue) {
  std::thread([&] { capture.showMicrophonePermissionAlert(); }).join();
  EXPECT_TRUE(alerts.empty());
  queue.runUntilIdle();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "Microphone Access Needed");

  std::optional<bool> granted;
  std::thread([&] { CallMediaCapture::microphoneAccessCompletion(true, [&](bool g) { granted = g; }); }).join();
  // The optional is still unset, which is different from false: the answer has been posted to the
  // main queue but not delivered.
  EXPECT_FALSE(granted);
  queue.runUntilIdle();
  EXPECT_EQ(granted, true);
}

}  // namespace
}  // namespace orvik
