/*
 * Drives the permission manager with a fake authorisation, recording alerts and a recording page,
 * on a queue that runs only when told to. Prompts stay pending until a test answers them, so the
 * time before, during and after an answer can be examined separately. A table covers the
 * combinations of call type, device status and fresh flag; the remaining tests cover the queue
 * hop, the parsing of the page message, a vanished page and a destroyed manager.
 */
#include "app/media_permission_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/capture/capture_authorization.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/temp_dir.h"
#include "web/bridge_dispatcher.h"
#include "web/testing/trusted_bridge_message.h"

namespace orvik {
namespace {

using nlohmann::json;
using platform::CaptureDevice;
using Status = platform::CaptureAuthorizationStatus;
constexpr auto C = CaptureDevice::camera;
constexpr auto M = CaptureDevice::microphone;

// Answers prompts later, as the desktop would: the answers wait until the
// test releases them.
class FakeCaptureAuthorization final : public platform::CaptureAuthorization {
 public:
  // Records each device looked up, which lets a test prove that an audio call never read the
  // camera's status. A device without an entry makes at() throw, so tests must fill in every
  // status that will be read.
  Status status(CaptureDevice device) const override {
    consulted.insert(device);
    return statuses.at(device);
  }
  void request(CaptureDevice device, std::function<void(bool)> done) override {
    asked.push_back(device);
    pending.emplace_back(device, std::move(done));
  }
  // Answers every prompt, including those asked while answering.
  void answerAll() {
    while (!pending.empty()) {
      // The entry is moved out and erased before its callback runs, because answering can append
      // another prompt to the same vector and invalidate references into it.
      auto [device, done] = std::move(pending.front());
      pending.erase(pending.begin());
      done(answers.at(device));
      // Gives the queue a chance to run the step just posted. With both devices undecided, a yes
      // for the camera posts a step, the hook runs it, the microphone prompt is added, and the
      // loop goes round a second time.
      if (answered) answered();
    }
  }
  std::map<CaptureDevice, Status> statuses;
  std::map<CaptureDevice, bool> answers;
  // Mutable because status() is const yet has to record the lookup.
  mutable std::set<CaptureDevice> consulted;
  std::vector<CaptureDevice> asked;
  std::vector<std::pair<CaptureDevice, std::function<void(bool)>>> pending;
  // When empty, answerAll leaves the posted steps waiting in the queue.
  std::function<void()> answered;
};

class RecordingAlerts final : public MediaPermissionAlerts {
 public:
  void showMicrophoneAccessAlert() override { shown.push_back("microphone"); }
  void showCameraAccessAlert() override { shown.push_back("camera"); }
  std::vector<std::string> shown;
};

// Built with the same helper the manager uses, so the comparisons check the Boolean and the number
// of calls, not how the script text is formed.
std::string resultCall(bool granted) {
  return platform::pageFunctionCall("onMediaPermissionResult", {granted});
}

class MediaPermissionTest : public ::testing::Test {
 protected:
  MediaPermissionTest() {
    // Runs the queue between prompts by default; tests that look at the moment before the queue
    // runs take this hook away.
    authorization_.answered = [this] { queue_.runUntilIdle(); };
    manager_->publishRoutes(dispatcher_);
  }

  // Takes the whole route through the dispatcher, so the parsing of the message body is tested
  // along with the flow.
  void send(const json& body) {
    dispatcher_.didReceive(testing::trustedBridgeMessage("nativeApp", body));
    queue_.runUntilIdle();
  }

  // Declared before the manager, which holds references to the queue and the fakes, so these are
  // destroyed after it.
  platform::VirtualQueue queue_;
  platform::ScopedMainQueue mainQueue_{queue_};
  testing::TempDir dir_;
  platform::UserDefaults defaults_{dir_ / "defaults.json"};
  FakeCaptureAuthorization authorization_;
  RecordingAlerts alerts_;
  // The manager receives just a weak pointer to this, so resetting it here makes the page expire.
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  std::unique_ptr<MediaPermissionManager> manager_ =
      std::make_unique<MediaPermissionManager>(MediaPermissionManager::Collaborators{
          queue_, authorization_, defaults_, alerts_, page_});
  BridgeDispatcher dispatcher_{{[](const WebOrigin& origin) { return origin == WebOrigin{"https", "app.orvik.test", 8443}; },
                                [] { return true; }, {}, [](const std::string&) {}, nullptr}};
};

TEST_F(MediaPermissionTest, AnswersOncePerRequestFromTheDevicesTheCallNeeds) {
  // `asked` lists the expected prompts in order and `alerts` the dialogs shown; `freshAfter` is
  // the flag once all is settled. The two answer fields matter only for devices that are prompted.
  struct Case {
    const char* name;
    bool isVideo, fresh;
    Status camera, microphone;
    bool cameraAnswer, microphoneAnswer;
    bool granted;
    std::vector<CaptureDevice> asked;
    std::vector<std::string> alerts;
    bool freshAfter;
    bool cameraConsulted;
  };
  const auto A = Status::authorized, D = Status::denied, R = Status::restricted, N = Status::notDetermined;
  // Two rules show in the last column but one. A yes to a prompt clears the flag: in "camera
  // allowed, microphone denied" the camera prompt clears it, then the denied microphone gives an
  // alert and a false result. Without a prompt the flag stays: "fresh flag with both authorised"
  // answers true and leaves it set.
  const std::vector<Case> cases = {
      // An audio call never depends on the camera.
      {"audio, microphone authorised", false, false, D, A, false, false, true, {}, {}, false, false},
      {"audio, microphone denied", false, false, A, D, false, false, false, {}, {"microphone"}, false, false},
      {"audio, microphone restricted", false, false, A, R, false, false, false, {}, {"microphone"}, false, false},
      {"audio, microphone allowed when asked", false, true, A, N, false, true, true, {M}, {}, false, false},
      {"audio, microphone refused when asked", false, true, A, N, false, false, false, {M}, {}, true, false},
      {"audio, fresh flag with the microphone authorised", false, true, D, A, false, false, true, {}, {}, true, false},
      {"video, both authorised", true, false, A, A, false, false, true, {}, {}, false, true},
      {"video, camera denied", true, false, D, A, false, false, false, {}, {"camera"}, false, true},
      {"video, camera restricted", true, false, R, N, false, false, false, {}, {"camera"}, false, true},
      {"video, both asked and allowed", true, true, N, N, true, true, true, {C, M}, {}, false, true},
      {"video, camera refused when asked", true, true, N, N, false, true, false, {C}, {}, true, true},
      {"video, camera allowed, microphone refused", true, true, N, N, true, false, false, {C, M}, {}, false, true},
      {"video, camera allowed, microphone denied", true, true, N, D, true, false, false, {C}, {"microphone"}, false,
       true},
      {"video, camera authorised, microphone denied", true, false, A, D, false, false, false, {}, {"microphone"},
       false, true},
      {"video, fresh flag with both authorised", true, true, A, A, false, false, true, {}, {}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    defaults_.setBool(MediaPermissionManager::kNeedsFreshPermissionKey, c.fresh);
    authorization_.statuses = {{C, c.camera}, {M, c.microphone}};
    authorization_.answers = {{C, c.cameraAnswer}, {M, c.microphoneAnswer}};
    // One manager serves all rows, so what the fakes recorded is emptied each time; otherwise a
    // row would see the calls of the one before.
    authorization_.consulted.clear();
    authorization_.asked.clear();
    alerts_.shown.clear();
    page_->scripts.clear();

    manager_->requestMediaPermission(c.isVideo);
    // Shows any alert posted by an immediate refusal, before prompts are answered.
    queue_.runUntilIdle();
    authorization_.answerAll();
    queue_.runUntilIdle();

    // ElementsAre with a single element fails on a missing answer as well as on a second one.
    EXPECT_THAT(page_->scripts, ::testing::ElementsAre(resultCall(c.granted)));
    EXPECT_EQ(authorization_.asked, c.asked);
    EXPECT_EQ(alerts_.shown, c.alerts);
    EXPECT_EQ(defaults_.boolValue(MediaPermissionManager::kNeedsFreshPermissionKey), c.freshAfter);
    EXPECT_EQ(authorization_.consulted.count(C) == 1, c.cameraConsulted);
  }
}

TEST_F(MediaPermissionTest, TheAnswerWaitsForThePromptAndIsGivenOnTheQueue) {
  authorization_.answered = nullptr;
  // The microphone is already authorised, so the camera is the one prompt and answerAll needs no
  // hook to find a follow-up.
  authorization_.statuses = {{C, Status::notDetermined}, {M, Status::authorized}};
  authorization_.answers = {{C, true}, {M, true}};
  manager_->requestMediaPermission(true);
  queue_.runUntilIdle();
  EXPECT_TRUE(page_->scripts.empty());

  authorization_.answerAll();
  // The prompt's callback has run by now, but it has merely posted its step; the page hears
  // nothing until the queue runs.
  EXPECT_TRUE(page_->scripts.empty()) << "answered outside the queue";
  queue_.runUntilIdle();
  EXPECT_THAT(page_->scripts, ::testing::ElementsAre(resultCall(true)));
}

TEST_F(MediaPermissionTest, TheBridgeReadsTheVideoFlagStrictly) {
  struct Case {
    json body;
    bool cameraConsulted;
  };
  const std::vector<Case> cases = {
      {{{"eventType", "requestMediaPermission"}, {"isVideo", true}}, true},
      {{{"eventType", "requestMediaPermission"}, {"isVideo", false}}, false},
      {{{"eventType", "requestMediaPermission"}}, false},
      {{{"eventType", "requestMediaPermission"}, {"isVideo", "true"}}, false},
  };
  // With both devices authorised each row answers true, so the camera lookup is what tells a video
  // request from an audio one.
  authorization_.statuses = {{C, Status::authorized}, {M, Status::authorized}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    authorization_.consulted.clear();
    page_->scripts.clear();
    send(c.body);
    EXPECT_THAT(page_->scripts, ::testing::ElementsAre(resultCall(true)));
    EXPECT_EQ(authorization_.consulted.count(C) == 1, c.cameraConsulted);
  }
}

TEST_F(MediaPermissionTest, NothingIsAskedOrAnsweredWithoutAPage) {
  authorization_.statuses = {{C, Status::notDetermined}, {M, Status::notDetermined}};
  // Drops the last strong reference while manager and route stay in place. Both devices are
  // undecided, so a request that got past the page check would show up as a camera lookup and a
  // prompt.
  page_.reset();
  send({{"eventType", "requestMediaPermission"}, {"isVideo", true}});
  EXPECT_TRUE(authorization_.consulted.empty());
  EXPECT_TRUE(authorization_.asked.empty());
}

TEST_F(MediaPermissionTest, APromptAnsweredAfterTheManagerWentIsDropped) {
  authorization_.answered = nullptr;
  authorization_.statuses = {{C, Status::authorized}, {M, Status::notDetermined}};
  authorization_.answers = {{C, true}, {M, true}};
  // Set so that a step that ran by mistake would leave a trace: a yes to the microphone prompt
  // clears this flag.
  defaults_.setBool(MediaPermissionManager::kNeedsFreshPermissionKey, true);
  manager_->requestMediaPermission(false);
  queue_.runUntilIdle();
  // The pending prompt still holds its callback. Answering it posts to the queue, which the
  // fixture keeps alive, and the task then finds the manager gone.
  manager_.reset();
  authorization_.answerAll();
  queue_.runUntilIdle();
  EXPECT_TRUE(page_->scripts.empty());
  EXPECT_TRUE(defaults_.boolValue(MediaPermissionManager::kNeedsFreshPermissionKey));
}

}  // namespace
}  // namespace orvik
