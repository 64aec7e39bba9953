#include "platform/audio/pulse_audio_hardware.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/audio/pulse_library.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/process_maps.h"
#include "platform/test_support/pulse_daemon.h"
#include "platform/test_support/wait_for.h"

namespace orvik::platform {
namespace {

// How often the calling thread has given up the processor to wait: each
// time is a wake-up later.
long voluntarySwitchesOfThisThread() {
  std::ifstream status("/proc/self/task/" + std::to_string(gettid()) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

TEST(PulseTransportType, ComesFromBusPortAndClass) {
  using Props = std::map<std::string, std::string>;
  struct Case {
    Props properties;
    std::string port;
    bool hardware;
    AudioTransportType expected;
  };
  const std::vector<Case> cases = {
      {{{"device.bus", "usb"}}, "analog-output", true, AudioTransportType::usb},
      {{{"device.bus", "bluetooth"}}, "headset-output", true, AudioTransportType::bluetooth},
      {{{"device.bus", "pci"}}, "hdmi-output-0 HDMI / DisplayPort", true, AudioTransportType::displayPort},
      {{{"device.bus", "pci"}}, "hdmi-output-1 HDMI 2", true, AudioTransportType::hdmi},
      {{{"device.bus", "pci"}}, "analog-output-speaker Speakers", true, AudioTransportType::builtIn},
      {{{"device.bus", "pci"}}, "iec958-stereo-output Digital", true, AudioTransportType::pci},
      {{{"device.form_factor", "internal"}}, "", true, AudioTransportType::builtIn},
      {{{"device.bus", "firewire"}}, "", true, AudioTransportType::fireWire},
      {{{"device.bus", "thunderbolt"}}, "", true, AudioTransportType::thunderbolt},
      {{{"raop.ip", "127.0.0.1"}}, "", false, AudioTransportType::airPlay},
      {{{"device.class", "abstract"}}, "", false, AudioTransportType::virtualDevice},
      {{{"device.class", "filter"}}, "", true, AudioTransportType::virtualDevice},
      {{}, "", false, AudioTransportType::virtualDevice},
      {{}, "", true, AudioTransportType::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(pulseTransportType(c.properties, c.port, c.hardware), c.expected);
  }
}

TEST(PulseAudioHardwareWithoutServer, AnswersNothingAndMakesNoUnits) {
  PulseAudioHardware hardware("unix:/nonexistent/orvik/native");
  EXPECT_FALSE(hardware.isConnected());
  EXPECT_EQ(hardware.deviceIds(), std::nullopt);
  EXPECT_EQ(hardware.defaultOutputDevice(), std::nullopt);
  EXPECT_EQ(hardware.deviceName(1), std::nullopt);
  EXPECT_EQ(hardware.makeUnit(), nullptr);
  EXPECT_NE(hardware.setDefaultOutputDevice(1), kAudioOk);
}

// The program links a stand-in for the sound server's client library: a
// process that has not asked the audio hardware anything has not loaded it
// (nor the codec libraries it pulls in), and the first question loads it.
// Run in a fresh process, where nothing asked yet.
TEST(PulseLibrary, IsLoadedOnlyWhenTheAudioHardwareIsFirstAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (isPulseLibraryLoaded() || testing::mappingsNamed("libpulse") != 0) {
          std::fprintf(stderr, "loaded before anything asked\n");
          std::_Exit(1);
        }
        PulseAudioHardware hardware("unix:/nonexistent/orvik/native");
        (void)hardware.defaultOutputDevice();
        if (!isPulseLibraryLoaded() || testing::mappingsNamed("libpulse") == 0) {
          std::fprintf(stderr, "not loaded once asked\n");
          std::_Exit(2);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

class PulseAudioHardwareIntegration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.isRunning()) << "pulseaudio did not start"; }

  // Waits for something a real daemon does, running the main queue meanwhile.
  bool waitFor(const std::function<bool()>& done) {
    return testing::waitFor(done, [this] { queue.runUntilIdle(); });
  }

  std::optional<AudioDeviceId> idOf(const std::string& uid) {
    for (AudioDeviceId id : hardware.deviceIds().value_or(std::vector<AudioDeviceId>{})) {
      if (hardware.deviceUID(id) == uid) return id;
    }
    return std::nullopt;
  }

  // An output unit on `device` playing silence at 48 kHz in stereo, started:
  // `onSlice` sees each slice's number, on the sound thread.
  std::unique_ptr<AudioUnit> playSilence(AudioDeviceId device, std::function<void(int)> onSlice) {
    auto unit = hardware.makeUnit();
    EXPECT_EQ(unit->enableIO(AudioScope::output, true), kAudioOk);
    EXPECT_EQ(unit->setDevice(device), kAudioOk);
    EXPECT_EQ(unit->setClientFormat({48000.0, 2}), kAudioOk);
    EXPECT_EQ(unit->setRenderCallback(
                  [onSlice = std::move(onSlice), slice = 0](AudioRenderFlags&, std::uint64_t, std::uint32_t,
                                                            AudioBufferList* list) mutable {
                    std::memset(list->buffers[0].data, 0, list->buffers[0].byteSize);
                    onSlice(slice++);
                    return kAudioOk;
                  }),
              kAudioOk);
    EXPECT_EQ(unit->initialize(), kAudioOk);
    EXPECT_EQ(unit->start(), kAudioOk);
    return unit;
  }

  VirtualQueue queue;
  ScopedMainQueue mainQueue{queue};
  testing::PulseDaemon daemon;
  PulseAudioHardware hardware{daemon.server()};
};

TEST_F(PulseAudioHardwareIntegration, ListsNullSinksAndTheirMonitors) {
  const auto a = idOf("nullA");
  const auto b = idOf("nullB");
  const auto monitor = idOf("nullA.monitor");
  ASSERT_TRUE(a && b && monitor);
  EXPECT_EQ(hardware.deviceName(*a), "nullA");
  EXPECT_EQ(hardware.streamChannels(*a, AudioScope::output), std::vector<std::uint32_t>{2});
  EXPECT_EQ(hardware.streamChannels(*a, AudioScope::input), std::vector<std::uint32_t>{});
  EXPECT_EQ(hardware.streamChannels(*monitor, AudioScope::output), std::vector<std::uint32_t>{});
  EXPECT_EQ(hardware.transportType(*a), AudioTransportType::virtualDevice);
  EXPECT_EQ(hardware.isAlive(*a), true);
  EXPECT_GT(hardware.nominalSampleRate(*a).value_or(0), 0);
  EXPECT_EQ(hardware.defaultOutputDevice(), a);
  EXPECT_EQ(hardware.defaultInputDevice(), monitor);
}

TEST_F(PulseAudioHardwareIntegration, SetsTheDefaultSink) {
  const auto b = idOf("nullB");
  ASSERT_TRUE(b);
  EXPECT_EQ(hardware.setDefaultOutputDevice(*b), kAudioOk);
  EXPECT_EQ(daemon.defaultSink(), "nullB");
  EXPECT_EQ(hardware.defaultOutputDevice(), b);
  EXPECT_NE(hardware.setDefaultOutputDevice(*idOf("nullA.monitor")), kAudioOk);  // a source is no output
}

TEST_F(PulseAudioHardwareIntegration, ListenersHearSinksComeAndGo) {
  int notices = 0;
  hardware.addDeviceListListener([&] { ++notices; });
  const auto module = daemon.loadNullSink("nullC");
  ASSERT_TRUE(module);
  ASSERT_TRUE(waitFor([&] { return notices > 0; }));
  const auto c = idOf("nullC");
  ASSERT_TRUE(c);
  const int afterAdd = notices;
  ASSERT_TRUE(daemon.unloadModule(*module));
  ASSERT_TRUE(waitFor([&] { return notices > afterAdd; }));
  EXPECT_EQ(idOf("nullC"), std::nullopt);
  EXPECT_EQ(hardware.isAlive(*c), std::nullopt);
  auto unit = hardware.makeUnit();
  EXPECT_NE(unit->setDevice(*c), kAudioOk);
}

TEST_F(PulseAudioHardwareIntegration, AnOutputUnitPlays10msSlicesOnItsSink) {
  const auto b = idOf("nullB");
  ASSERT_TRUE(b);
  std::atomic<int> slices{0};
  std::atomic<int> oddSlices{0};
  auto unit = hardware.makeUnit();
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->enableIO(AudioScope::output, true), kAudioOk);
  ASSERT_EQ(unit->setDevice(*b), kAudioOk);
  ASSERT_EQ(unit->setClientFormat({48000.0, 2}), kAudioOk);
  ASSERT_EQ(unit->setRenderCallback([&](AudioRenderFlags&, std::uint64_t, std::uint32_t frames, AudioBufferList* list) {
    if (frames != 480 || list->buffers[0].byteSize != 480 * 4) ++oddSlices;
    std::memset(list->buffers[0].data, 0, list->buffers[0].byteSize);
    ++slices;
    return kAudioOk;
  }), kAudioOk);
  ASSERT_EQ(unit->initialize(), kAudioOk);
  EXPECT_EQ(unit->currentDevice(), b);
  EXPECT_EQ(slices, 0);  // nothing is asked of a unit that has not started

  ASSERT_EQ(unit->start(), kAudioOk);
  EXPECT_TRUE(waitFor([&] { return slices >= 20; }));
  EXPECT_EQ(oddSlices, 0);
  EXPECT_EQ(daemon.sinksWithStreams(), std::vector<std::string>{"nullB"});

  ASSERT_EQ(unit->stop(), kAudioOk);
  const int stopped = slices;
  unit.reset();
  EXPECT_EQ(slices, stopped);
  EXPECT_TRUE(daemon.sinksWithStreams().empty());
}

TEST_F(PulseAudioHardwareIntegration, AnInputUnitDelivers10msSlicesFromAMonitor) {
  const auto monitor = idOf("nullA.monitor");
  ASSERT_TRUE(monitor);
  auto unit = hardware.makeUnit();
  ASSERT_EQ(unit->enableIO(AudioScope::input, true), kAudioOk);
  ASSERT_EQ(unit->setDevice(*monitor), kAudioOk);
  AudioStreamFormat deviceFormat;
  ASSERT_EQ(unit->readDeviceFormat(deviceFormat), kAudioOk);
  ASSERT_GT(deviceFormat.sampleRate, 0);
  const auto expectedFrames = static_cast<std::uint32_t>(deviceFormat.sampleRate / 100);
  ASSERT_EQ(unit->setClientFormat({deviceFormat.sampleRate, 1}), kAudioOk);
  std::atomic<int> slices{0};
  std::atomic<int> oddSlices{0};
  std::vector<std::int16_t> buffer(4096);
  AudioUnit* raw = unit.get();
  ASSERT_EQ(unit->setInputCallback([&](AudioRenderFlags& flags, std::uint64_t time, std::uint32_t frames) {
    AudioBuffer target{1, static_cast<std::uint32_t>(buffer.size() * 2), buffer.data()};
    AudioBufferList list{1, &target};
    if (frames != expectedFrames || raw->render(flags, time, frames, &list) != kAudioOk) ++oddSlices;
    ++slices;
    return kAudioOk;
  }), kAudioOk);
  ASSERT_EQ(unit->initialize(), kAudioOk);
  ASSERT_EQ(unit->start(), kAudioOk);
  EXPECT_TRUE(waitFor([&] { return slices >= 20; }));
  EXPECT_EQ(oddSlices, 0);
}

// Each wake-up of the sound thread costs more than the slice it moves: the
// server hands over and asks for two 10 ms slices at a time, so that about
// every other slice follows the one before within the same wake-up.
TEST_F(PulseAudioHardwareIntegration, AUnitMovesTwoSlicesAtEachWakeUp) {
  struct Case {
    const char* device;
    bool output;
  };
  for (const Case& c : {Case{"nullB", true}, Case{"nullA.monitor", false}}) {
    SCOPED_TRACE(c.device);
    const auto device = idOf(c.device);
    ASSERT_TRUE(device);
    auto unit = hardware.makeUnit();
    ASSERT_EQ(unit->enableIO(c.output ? AudioScope::output : AudioScope::input, true), kAudioOk);
    ASSERT_EQ(unit->setDevice(*device), kAudioOk);
    ASSERT_EQ(unit->setClientFormat({48000.0, 1}), kAudioOk);
    // Written on the sound thread only, read once the unit has stopped.
    std::vector<std::chrono::steady_clock::time_point> times;
    times.reserve(200);
    std::atomic<int> slices{0};
    const auto seen = [&] {
      if (times.size() < times.capacity()) times.push_back(std::chrono::steady_clock::now());
      ++slices;
    };
    if (c.output) {
      ASSERT_EQ(unit->setRenderCallback([&](AudioRenderFlags&, std::uint64_t, std::uint32_t, AudioBufferList* list) {
        std::memset(list->buffers[0].data, 0, list->buffers[0].byteSize);
        seen();
        return kAudioOk;
      }), kAudioOk);
    } else {
      ASSERT_EQ(unit->setInputCallback([&](AudioRenderFlags&, std::uint64_t, std::uint32_t) {
        seen();
        return kAudioOk;
      }), kAudioOk);
    }
    ASSERT_EQ(unit->initialize(), kAudioOk);
    ASSERT_EQ(unit->start(), kAudioOk);
    ASSERT_TRUE(waitFor([&] { return slices >= 60; }));
    ASSERT_EQ(unit->stop(), kAudioOk);
    // The first slices fill the server's buffer at once: they say nothing.
    int together = 0, gaps = 0;
    for (std::size_t i = 11; i < 60; ++i, ++gaps) {
      if (times[i] - times[i - 1] < std::chrono::milliseconds(3)) ++together;
    }
    EXPECT_GE(together, gaps * 2 / 5) << together << " of " << gaps << " slices came with the one before";
  }
}

// A wake-up of the sound thread costs more than the slice it moves, the
// more so on a virtual machine. Playing, the thread wakes when the server
// asks for slices and when it hands back the shared memory they came in,
// one message for each block. With the two slices of a request sent in one
// block, that is at most two wake-ups for two slices (on a busy machine
// fewer, as messages arrive together); with each slice in a block of its
// own, three: about 1.4 a slice on a quiet machine, 1.2 on a busy one. The
// bound leaves a tenth above one a slice for a stray wake-up.
TEST_F(PulseAudioHardwareIntegration, PlayingWakesTheSoundThreadAboutOnceASlice) {
  constexpr int kFirstCounted = 20;  // the first ones fill the server's buffer at once
  constexpr int kCounted = 200;      // two seconds of sound
  const auto b = idOf("nullB");
  ASSERT_TRUE(b);
  // Read on the sound thread itself, at the two slices that bound the count.
  std::atomic<long> first{-1}, last{-1};
  auto unit = playSilence(*b, [&](int slice) {
    if (slice == kFirstCounted) first = voluntarySwitchesOfThisThread();
    if (slice == kFirstCounted + kCounted) last = voluntarySwitchesOfThisThread();
  });
  ASSERT_TRUE(waitFor([&] { return last >= 0; }));
  ASSERT_EQ(unit->stop(), kAudioOk);
  ASSERT_GE(first, 0);
  EXPECT_LE(last - first, kCounted * 11 / 10) << "wake-ups for " << kCounted << " slices";
}

// The server runs a sink at the pace its most hurried stream asks for, and
// every other program playing on it with it: asking for more than a call
// needs had the sink (and the daemon) wake every half millisecond for as
// long as the call lasted, which cost the sound server a quarter of a core.
TEST_F(PulseAudioHardwareIntegration, PlayingLeavesTheSinkBlocksOfAtLeast10ms) {
  const auto b = idOf("nullB");
  ASSERT_TRUE(b);
  const double rate = hardware.nominalSampleRate(*b).value_or(0);
  ASSERT_GT(rate, 0);
  std::atomic<int> slices{0};
  auto unit = playSilence(*b, [&](int) { ++slices; });
  ASSERT_TRUE(waitFor([&] { return slices >= 20; }));
  const auto frames = hardware.bufferFrameSize(*b, AudioScope::output);
  ASSERT_TRUE(frames);
  EXPECT_GE(*frames, static_cast<std::uint32_t>(rate / 100)) << "the sink's block while a call plays, in frames at " << rate << " Hz";
  ASSERT_EQ(unit->stop(), kAudioOk);
}

}  // namespace
}  // namespace orvik::platform
