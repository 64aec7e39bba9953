#include "platform/audio/gst_sound_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <thread>

#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/log_capture.h"
#include "platform/test_support/pulse_daemon.h"
#include "platform/test_support/wait_for.h"
#include "platform/test_support/temp_dir.h"

namespace orvik::platform {
namespace {

// The program's own sounds, played on a private PulseAudio daemon's null sink.
class GstSoundPlayerIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon.isRunning()) << "pulseaudio did not start";
    setenv("PULSE_SERVER", daemon.server().c_str(), 1);
    player = std::make_unique<GstSoundPlayer>(std::filesystem::path(ORVIK_SOURCE_DIR) / "resources", "pulsesink");
  }
  void TearDown() override {
    player.reset();
    unsetenv("PULSE_SERVER");
  }

  std::filesystem::path sound(const std::string& name) const {
    return std::filesystem::path(ORVIK_SOURCE_DIR) / "resources" / "sounds" / name;
  }

  // Waits for what the pipeline does, running the main queue meanwhile.
  bool waitFor(const std::function<bool()>& done, double seconds = 10.0) {
    return testing::waitFor(done, [this] { queue.runUntilIdle(); }, seconds);
  }

  VirtualQueue queue;
  ScopedMainQueue mainQueue{queue};
  testing::PulseDaemon daemon{{"nullA"}};
  std::unique_ptr<GstSoundPlayer> player;
};

TEST_F(GstSoundPlayerIntegration, LoadsOnlyFilesThatAreSounds) {
  testing::TempDir dir;
  testing::TempDir::writeFile(dir / "notes.wav", "not a sound at all");
  EXPECT_EQ(player->load(dir / "missing.wav"), nullptr);
  EXPECT_EQ(player->load(dir / "notes.wav"), nullptr);
  EXPECT_NE(player->load(sound("call_end.wav")), nullptr);
  EXPECT_NE(player->systemSound("Pop"), nullptr);
  EXPECT_NE(player->systemSound("Funk"), nullptr);
  EXPECT_EQ(player->systemSound("NoSuchSound"), nullptr);
}

// A file that is there but that no installed plugin reads is refused like
// one that is no sound, and the log says which and why, so that whoever hears
// the stand-in knows what became of the sound they chose.
TEST_F(GstSoundPlayerIntegration, AFileNoInstalledPluginReadsIsRefusedAndLogged) {
  testing::TempDir dir;
  std::filesystem::copy_file(std::filesystem::path(ORVIK_SOURCE_DIR) / "tests/fixtures/sounds/pcm_in_caf.caf",
                             dir / "ringtone_calm.caf");
  // A WAV header naming a codec no decoder knows (format tag 0x1234).
  std::string unknownCodec("RIFF\x24\x04\0\0WAVEfmt \x10\0\0\0\x34\x12\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data"
                           "\x00\x04\0\0", 44);
  unknownCodec += std::string(1024, '\x11');
  testing::TempDir::writeFile(dir / "call_end.wav", unknownCodec);
  testing::TempDir::writeFile(dir / "message_banner_high.mp3", std::string(4096, '\x5a'));

  struct Case {
    const char* file;
    const char* logged;
    // How the line ends: the missing plugin, when GStreamer names one.
    const char* missing;
  };
  const Case cases[] = {
      {"ringtone_calm.caf", "[Sound] cannot play ringtone_calm.caf: ", "demuxer installed)"},
      {"call_end.wav", "[Sound] cannot play call_end.wav: ", ""},
      {"message_banner_high.mp3", "[Sound] cannot play message_banner_high.mp3: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::LogCapture log(testing::LogCapture::Source::platformLog);
    EXPECT_EQ(player->load(dir / c.file), nullptr);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << lines[0];
    EXPECT_TRUE(std::string_view(lines[0]).ends_with(c.missing)) << lines[0];
  }

  // A missing file is no news, and a sound that plays says nothing.
  testing::LogCapture log(testing::LogCapture::Source::platformLog);
  EXPECT_EQ(player->load(dir / "missing.wav"), nullptr);
  auto end = player->load(sound("call_end.wav"));
  ASSERT_NE(end, nullptr);
  EXPECT_TRUE(end->play());
  EXPECT_TRUE(waitFor([&] { return daemon.sinksWithStreams() == std::vector<std::string>{"nullA"}; }));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(GstSoundPlayerIntegration, ASoundPlaysToItsEndAndCanPlayAgain) {
  auto end = player->load(sound("call_end.wav"));
  ASSERT_NE(end, nullptr);
  end->setVolume(0.25f);
  EXPECT_FLOAT_EQ(end->volume(), 0.25f);
  EXPECT_TRUE(end->play());
  EXPECT_FALSE(end->play());  // already playing
  EXPECT_TRUE(waitFor([&] { return daemon.sinksWithStreams() == std::vector<std::string>{"nullA"}; }));
  EXPECT_TRUE(waitFor([&] { return !end->isPlaying(); }));
  EXPECT_TRUE(end->play());
  EXPECT_TRUE(end->stop());
  EXPECT_FALSE(end->isPlaying());
}

TEST_F(GstSoundPlayerIntegration, ALoopingSoundKeepsPlayingUntilStopped) {
  auto pop = player->systemSound("Pop");  // 60 ms long
  ASSERT_NE(pop, nullptr);
  pop->setLoops(true);
  ASSERT_TRUE(pop->play());
  // Well past several ends of the file it still plays.
  EXPECT_FALSE(waitFor([&] { return !pop->isPlaying(); }, 1.0));
  EXPECT_TRUE(pop->stop());
  EXPECT_FALSE(pop->isPlaying());
}

}  // namespace
}  // namespace orvik::platform
