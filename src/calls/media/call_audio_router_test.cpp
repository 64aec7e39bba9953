/*
 * Runs the router against fake audio hardware and a virtual main queue, so list notices and
 * delayed work reach it only when a test lets the queue run. The fixture holds one router, a log
 * sink and an optional call device, which the router asks for through a closure. A test acts on
 * the router or the hardware, pumps the queue, then compares where the call plays, which
 * default-output requests were made and which lines were logged. Log lines are matched word for
 * word, so rewording one in the router breaks tests here.
 */
#include "calls/media/call_audio_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "calls/media/call_audio_device.h"
#include "calls/media/test_support/silent_call_audio.h"
#include "platform/audio/fake_audio_hardware.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik {
namespace {

using platform::AudioTransportType;
using platform::FakeAudioDevice;

// Tests that need more devices add them under other ids (3 to 9, 11, 12). The ids also show up in
// expected text, such as "id=2" in the log and "uid-1" among the known outputs.
constexpr platform::AudioDeviceId kSpeakers = 1;
constexpr platform::AudioDeviceId kHeadphones = 2;
constexpr platform::AudioDeviceId kMic = 10;

// Starts each test with two outputs and one microphone, speakers as the default output and no call
// running.
class CallAudioRouterTest : public ::testing::Test {
 protected:
  CallAudioRouterTest() {
    hardware.addDevice(FakeAudioDevice::output(kSpeakers, "Speakers", AudioTransportType::builtIn), false);
    hardware.addDevice(FakeAudioDevice::output(kHeadphones, "Headphones", AudioTransportType::usb), false);
    hardware.addDevice(FakeAudioDevice::input(kMic, "Mic"), false);
    hardware.setDefaultOutput(kSpeakers);
    hardware.setDefaultInput(kMic);
    // The router gets a closure over the member, not a device, so a call that a test starts or
    // drops later is seen at the router's next question.
    router = CallAudioRouter::create(
        hardware, [this] { return callDevice; }, [this](const std::string& line) { lines.push_back(line); });
  }

  // A call whose audio device WebRTC took into use and, optionally, plays.
  void startCall(bool playing = true) {
    // The call device gets a log of its own that discards everything, so `lines` holds router
    // lines only.
    callDevice = std::make_shared<CallAudioDevice>(hardware, [](const std::string&) {});
    // A failed ASSERT leaves only this helper, not the test that called it. It also needs the void
    // return type.
    ASSERT_TRUE(callDevice->initializeWithDelegate(&delegate));
    if (!playing) return;
    ASSERT_TRUE(callDevice->initializePlayout());
    ASSERT_TRUE(callDevice->startPlayout());
  }

  // Asks the hardware which output unit is really running instead of trusting the router's own
  // answer. With no unit running it gives kNoAudioDevice, so a comparison fails rather than
  // following a null pointer.
  platform::AudioDeviceId playingOn() const {
    auto* unit = hardware.runningUnit(platform::AudioScope::output);
    return unit ? unit->device() : platform::kNoAudioDevice;
  }

  // The order of these members matters, since they are destroyed from the bottom up: the router
  // goes before the log lines, call device and hardware it refers to, and the main-queue scope
  // ends before its queue does.
  platform::VirtualQueue queue;
  platform::ScopedMainQueue mainQueue{queue};
  platform::FakeAudioHardware hardware;
  testing::SilentCallAudio delegate;
  std::shared_ptr<CallAudioDevice> callDevice;
  std::vector<std::string> lines;
  std::shared_ptr<CallAudioRouter> router;
};

TEST(CallAudioRouterLabels, EachTransportHasItsLabel) {
  // Two pairs share a label: both Bluetooth kinds, and virtual with aggregate. The last four rows
  // expect no label, including a device whose transport could not be read at all.
  const std::vector<std::pair<std::optional<AudioTransportType>, std::optional<std::string>>> cases = {
      {AudioTransportType::builtIn, "Built-in"},   {AudioTransportType::usb, "USB"},
      {AudioTransportType::bluetooth, "Bluetooth"}, {AudioTransportType::bluetoothLE, "Bluetooth"},
      {AudioTransportType::hdmi, "HDMI"},           {AudioTransportType::displayPort, "DisplayPort"},
      {AudioTransportType::airPlay, "AirPlay"},     {AudioTransportType::thunderbolt, "Thunderbolt"},
      {AudioTransportType::virtualDevice, "Virtual"}, {AudioTransportType::aggregate, "Virtual"},
      {AudioTransportType::pci, std::nullopt},      {AudioTransportType::fireWire, std::nullopt},
      {AudioTransportType::unknown, std::nullopt},  {std::nullopt, std::nullopt},
  };
  for (const auto& [type, label] : cases) EXPECT_EQ(CallAudioRouter::transportLabel(type), label);
}

// Of the eleven devices present at the end, six are listed. The microphone, the output with no
// channels, the empty name, the unreadable name and the unreadable channel layout are left out.
TEST_F(CallAudioRouterTest, ListsNamedOutputDevicesInOrderWithDisplayNames) {
  hardware.addDevice(FakeAudioDevice::output(3, "Headset", AudioTransportType::usb), false);
  hardware.addDevice(FakeAudioDevice::output(4, "Headset", AudioTransportType::bluetooth), false);
  hardware.addDevice(FakeAudioDevice::output(5, "Headset"), false);  // no label
  auto silent = FakeAudioDevice::output(6, "Silent");
  // Two streams of zero channels each: having streams is not enough to be listed, the channels
  // must add up to more than none.
  silent.outputChannels = std::vector<std::uint32_t>{0, 0};
  hardware.addDevice(silent, false);
  auto unnamed = FakeAudioDevice::output(7, "");
  hardware.addDevice(unnamed, false);
  auto unreadable = FakeAudioDevice::output(8, "x");
  unreadable.name = std::nullopt;
  hardware.addDevice(unreadable, false);
  auto noConfig = FakeAudioDevice::output(9, "NoConfig");
  noConfig.outputChannels = std::nullopt;
  hardware.addDevice(noConfig, false);
  hardware.addDevice(FakeAudioDevice::output(11, "Aggregate", AudioTransportType::aggregate), false);

  const auto devices = router->outputDevices();
  std::vector<std::string> shown;
  // The whole list is passed along because a label is shown only where names clash. "Speakers"
  // stays bare although it has the label "Built-in", while the three headsets need telling apart;
  // the one without a label keeps its plain name.
  for (const auto& device : devices) shown.push_back(CallAudioRouter::displayName(device, devices));
  EXPECT_EQ(shown, (std::vector<std::string>{"Speakers", "Headphones", "Headset (USB)", "Headset (Bluetooth)",
                                             "Headset", "Aggregate"}));
  EXPECT_EQ(devices[0], (AudioOutputDevice{kSpeakers, "Speakers", "Built-in"}));
  EXPECT_EQ(devices[4].transportLabel, std::nullopt);
  EXPECT_NE(devices[2], devices[3]);

  // A failed read of the device list gives an empty picker, not the list from the earlier call.
  hardware.setDeviceListReadable(false);
  EXPECT_TRUE(router->outputDevices().empty());
}

TEST_F(CallAudioRouterTest, CurrentOutputIsTheCallsPlayoutElseTheDefault) {
  EXPECT_EQ(router->currentOutputDeviceID(), kSpeakers);
  startCall(false);
  EXPECT_EQ(router->currentOutputDeviceID(), kSpeakers);  // taken into use, no playout yet
  hardware.setDefaultOutput(kHeadphones);
  EXPECT_EQ(router->currentOutputDeviceID(), kHeadphones);
  ASSERT_TRUE(callDevice->initializePlayout());
  // Pulls the two answers apart: the default is now 1 and the call is switched to 2, so a result
  // of 2 can only come from the call.
  hardware.setDefaultOutput(kSpeakers);
  ASSERT_TRUE(callDevice->switchOutputDevice(kHeadphones));
  EXPECT_EQ(router->currentOutputDeviceID(), kHeadphones);
  // With no call the router falls back to the default, and with no default either it answers
  // nothing rather than a made-up id.
  callDevice.reset();
  hardware.setDefaultOutput(std::nullopt);
  EXPECT_EQ(router->currentOutputDeviceID(), std::nullopt);
}

TEST_F(CallAudioRouterTest, DuringACallAChoiceMovesOnlyTheCallsPlayout) {
  startCall();
  int changes = 0;
  router->onDevicesChanged = [&] { ++changes; };
  EXPECT_TRUE(router->selectOutputDevice(kHeadphones));
  EXPECT_EQ(playingOn(), kHeadphones);
  EXPECT_EQ(hardware.defaultOutputDevice(), kSpeakers);
  // Checks the requests as well as the resulting default, since a request for the device that is
  // already the default would leave no other trace.
  EXPECT_TRUE(hardware.setDefaultRequests().empty());
  EXPECT_EQ(changes, 0);  // told on the main queue, after the switch
  queue.runUntilIdle();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(lines.empty());
}

TEST_F(CallAudioRouterTest, BeforePlayoutAChoiceOnlyWaitsForIt) {
  startCall(false);
  EXPECT_TRUE(router->selectOutputDevice(kHeadphones));
  // No unit is made for the choice alone. The call device keeps it until initializePlayout, which
  // then opens 2 although the default is still 1.
  EXPECT_EQ(hardware.unitsMade(), 0);
  EXPECT_TRUE(hardware.setDefaultRequests().empty());
  ASSERT_TRUE(callDevice->initializePlayout());
  EXPECT_EQ(callDevice->outputDeviceID(), kHeadphones);
}

TEST_F(CallAudioRouterTest, OutsideACallAChoiceSetsTheDefaultAndReadsItBack) {
  EXPECT_TRUE(router->selectOutputDevice(kHeadphones));
  EXPECT_EQ(hardware.defaultOutputDevice(), kHeadphones);
  EXPECT_EQ(lines, (std::vector<std::string>{"[AudioRouter] setDefaultOutputDevice OK → requested Headphones (id=2)"}));
  // Stops just short of kReadBackDelay: at 0.29 s only the OK line is there, and the next 0.01 s
  // brings the read-back.
  queue.advance(0.29);
  EXPECT_EQ(lines.size(), 1u);
  queue.advance(0.01);
  EXPECT_EQ(lines.back(),
            "[AudioRouter] readback 0.3s later — system default is now Headphones (id=2) — matches requested: true");

  // Something else changed the default meanwhile, then it vanished.
  EXPECT_TRUE(router->selectOutputDevice(kSpeakers));
  // The request for the speakers succeeded, yet the read-back reports what it finds 0.3 s later:
  // no default, hence "unknown", "nil" and no match.
  hardware.setDefaultOutput(std::nullopt);
  queue.advance(0.3);
  EXPECT_EQ(lines.back(),
            "[AudioRouter] readback 0.3s later — system default is now unknown (id=nil) — matches requested: false");
}

TEST_F(CallAudioRouterTest, ARefusedDefaultIsLoggedWithTheNameOrTheId) {
  hardware.setDefaultOutputFailure(-9);
  EXPECT_FALSE(router->selectOutputDevice(kHeadphones));
  // No device has id 42, so there is no name to look up and the id stands in for it: "42 (id=42)".
  EXPECT_FALSE(router->selectOutputDevice(42));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[AudioRouter] setDefaultOutputDevice FAILED — requested Headphones (id=2) status=-9",
                       "[AudioRouter] setDefaultOutputDevice FAILED — requested 42 (id=42) status=-9",
                   }));
  queue.advance(1.0);
  EXPECT_EQ(lines.size(), 2u);  // no read-back after a refusal
}

TEST_F(CallAudioRouterTest, ReadBackNeverOutlivesTheRouter) {
  EXPECT_TRUE(router->selectOutputDevice(kHeadphones));
  router.reset();
  // Runs well past the 0.3 s delay. The pending read-back finds its weak router gone and logs
  // nothing, leaving just the OK line.
  queue.advance(1.0);
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(CallAudioRouterTest, DuringAutoSwitchingTheCallFollowsDevicesComingAndGoing) {
  startCall();
  int changes = 0;
  router->onDevicesChanged = [&] { ++changes; };
  router->startAutoSwitching();
  router->startAutoSwitching();  // one listener only
  EXPECT_EQ(lines, (std::vector<std::string>{"[AudioRouter] auto-switch started (2 output devices)"}));
  // Only outputs are remembered, so the microphone's UID is absent. A later device counts as new
  // when its UID is not in this set.
  EXPECT_EQ(router->knownOutputUIDs(), (std::set<std::string>{"uid-1", "uid-2"}));

  // Headphones plugged in.
  hardware.addDevice(FakeAudioDevice::output(3, "Headset", AudioTransportType::bluetooth));
  queue.runUntilIdle();
  // Only the call's playout moves to the headset; the system default stays on the speakers, which
  // is where the call goes back to when the headset leaves.
  EXPECT_EQ(playingOn(), 3u);
  EXPECT_EQ(lines.back(), "[AudioRouter] new output device connected → switching");
  EXPECT_EQ(hardware.defaultOutputDevice(), kSpeakers);

  // ... and pulled out: back to the default output.
  hardware.removeDevice(3);
  queue.runUntilIdle();
  EXPECT_EQ(playingOn(), kSpeakers);
  EXPECT_EQ(lines.back(), "[AudioRouter] call output device removed → back to the default output");
  EXPECT_EQ(changes, 2 + 2);  // each list change, and each live switch

  // A microphone coming changes nothing.
  const auto before = lines.size();
  // The list does change here, but no unknown output appears and the call's own output is still
  // present, so nothing is switched or logged.
  hardware.addDevice(FakeAudioDevice::input(12, "USB Mic"));
  queue.runUntilIdle();
  EXPECT_EQ(lines.size(), before);
  EXPECT_EQ(playingOn(), kSpeakers);

  router->stopAutoSwitching();
  EXPECT_EQ(lines.back(), "[AudioRouter] auto-switch stopped");
  EXPECT_FALSE(router->isAutoSwitching());
  EXPECT_TRUE(router->knownOutputUIDs().empty());
  hardware.addDevice(FakeAudioDevice::output(4, "Dock", AudioTransportType::usb));
  queue.runUntilIdle();
  EXPECT_EQ(playingOn(), kSpeakers);
  EXPECT_EQ(lines.back(), "[AudioRouter] auto-switch stopped");
}

// Stopping cannot take back a notice already on the main queue. The router must therefore heed its
// stopped state when the notice runs, or the call would jump to the headset after the stop.
TEST_F(CallAudioRouterTest, ANoticeAlreadyQueuedWhenStoppedIsIgnored) {
  startCall();
  router->startAutoSwitching();
  hardware.addDevice(FakeAudioDevice::output(3, "Headset"));  // notice queued
  router->stopAutoSwitching();
  queue.runUntilIdle();
  EXPECT_EQ(playingOn(), kSpeakers);
}

// With no call there is no playout to bring back, so the removal leads to neither a log line nor a
// change of the system default.
TEST_F(CallAudioRouterTest, WithoutAPlayingCallARemovalChangesNothing) {
  router->startAutoSwitching();
  hardware.removeDevice(kHeadphones);
  queue.runUntilIdle();
  EXPECT_EQ(lines, (std::vector<std::string>{"[AudioRouter] auto-switch started (2 output devices)"}));
  EXPECT_TRUE(hardware.setDefaultRequests().empty());
}

// A stop may come without a start, and then it logs nothing, so callers need not check first.
TEST_F(CallAudioRouterTest, StopWithoutStartOnlyClearsTheFlag) {
  router->stopAutoSwitching();
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(router->isAutoSwitching());
}

}  // namespace
}  // namespace orvik
