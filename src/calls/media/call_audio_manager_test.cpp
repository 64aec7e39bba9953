/*
 * Checks which sound a call tone plays, at what gain, and what gets logged, down to the fallbacks
 * when files, system sounds or plugins are missing. The fixture tests drive a CallAudioManager
 * over a fake player that exposes the state of each sound, a defaults store in a temporary folder,
 * and a virtual main queue that moves on only when a test runs it. Tests write placeholder sound
 * files first, then call the manager and compare the player's state, the stored settings and the
 * collected log lines. The last test swaps the fake for real GStreamer playback into a private
 * PulseAudio daemon.
 */
#include "calls/media/call_audio_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/audio/fake_sound_player.h"
#include "platform/audio/gst_sound_player.h"
#include "platform/audio/recording_sound_player.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/log_capture.h"
#include "platform/test_support/pulse_daemon.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/wait_for.h"

namespace orvik {
namespace {

using Tone = CallAudioManager::Tone;
using platform::FakeSound;

// Member order matters here. The queue exists before it is made the main queue, the folder before
// the defaults file inside it, and manager_ comes last so that it is destroyed first, while the
// player, the defaults and the log vector it refers to are still alive.
class CallAudioManagerTest : public ::testing::Test {
 protected:
  CallAudioManagerTest() : defaults(dir / "defaults.json") {
    std::filesystem::create_directories(dir / "sounds");
    // Funk and Pop are the last named fallbacks, for the incoming ringtone and for the end tone.
    // Tests that need the step after them replace this set.
    player.setSystemSounds({"Funk", "Pop"});
  }

  // Four bytes are enough, because the fixture tests ask only whether a file is there and under
  // which name; the fake player never has to decode it.
  void addSounds(std::initializer_list<const char*> files) {
    for (const char* file : files) testing::TempDir::writeFile(dir / "sounds" / file, "RIFF");
  }

  // Built on first use, since construction already rewrites the stored volume settings. A test
  // that stores volumes before its first manager() call gets them pruned, one that stores them
  // afterwards does not.
  CallAudioManager& manager() {
    if (!manager_) {
      manager_ = std::make_unique<CallAudioManager>(player, defaults, dir.path(), CallAudioManager::RingtoneSource{},
                                                    [this](const std::string& line) { lines.push_back(line); });
    }
    return *manager_;
  }

  // Finds a sound only while it plays; one that was loaded and then stopped gives null. Names are
  // file names with their extension, or "system:" and the name for a system sound.
  std::shared_ptr<FakeSound::State> playing(const std::string& name) const {
    for (const auto& state : player.playing()) {
      if (state->name == name) return state;
    }
    return nullptr;
  }

  // The expected curve from percent to linear gain. For example 70 gives 0.7^1.66, about 0.553,
  // and 55 gives about 0.371.
  static float gainOf(int percent) { return percent == 0 ? 0.0f : std::pow(percent / 100.0f, 1.66f); }

  platform::VirtualQueue queue;
  platform::ScopedMainQueue mainQueue{queue};
  testing::TempDir dir;
  platform::UserDefaults defaults;
  platform::FakeSoundPlayer player;
  std::vector<std::string> lines;
  std::unique_ptr<CallAudioManager> manager_;
};

TEST_F(CallAudioManagerTest, GainFollowsTheStoredIncomingVolumeOnly) {
  // With nothing stored each tone uses its default volume. On the curve of gainOf these four gains
  // correspond to 70, 22, 10 and 30 percent.
  EXPECT_NEAR(manager().volumeGain(Tone::incomingRingtone), 0.553f, 0.001f);
  EXPECT_NEAR(manager().volumeGain(Tone::ringback), 0.081f, 0.001f);
  EXPECT_NEAR(manager().volumeGain(Tone::connecting), 0.022f, 0.001f);
  EXPECT_NEAR(manager().volumeGain(Tone::callEnd), 0.136f, 0.001f);

  struct Case {
    nlohmann::json stored;
    float incoming;
  };
  // Out-of-range integers are clamped to 0 to 100. The huge one is 2^64 - 1, which would turn into
  // -1, and so into silence, if it were read as a signed number; it has to count as 100. A
  // dictionary without a usable incoming volume gives the default of 70.
  const std::vector<Case> cases = {
      {{{"incomingRingtone", 0}}, 0.0f},
      {{{"incomingRingtone", 100}}, 1.0f},
      {{{"incomingRingtone", 150}}, 1.0f},
      {{{"incomingRingtone", -5}}, 0.0f},
      {{{"incomingRingtone", 55}}, gainOf(55)},
      {{{"incomingRingtone", 18446744073709551615ull}}, 1.0f},
      {{{"incomingRingtone", 55.5}}, gainOf(70)},                    // not an integer: defaults apply
      {{{"incomingRingtone", 55}, {"ringback", "loud"}}, gainOf(70)},  // one bad value spoils it all
      {{{"ringback", 90}}, gainOf(70)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    // The manager already exists at this point, so the dictionary is read exactly as stored,
    // without the pruning done at creation. It also shows that the gain is read from the defaults
    // on each call and not cached.
    defaults.setDictionary(CallAudioManager::volumesKey, c.stored);
    EXPECT_FLOAT_EQ(manager().volumeGain(Tone::incomingRingtone), c.incoming);
    // Holds for the cases that store a ringback value too: a stored 90 does not move ringback from
    // its default.
    EXPECT_NEAR(manager().volumeGain(Tone::ringback), 0.081f, 0.001f);
  }
}

TEST_F(CallAudioManagerTest, ALoopingToneStartsOnceAndStopsOnce) {
  addSounds({"call_ringback.wav"});
  manager().startTone(Tone::ringback);
  manager().startTone(Tone::ringback);  // not restarted
  ASSERT_EQ(player.loaded().size(), 1u);
  // Keeps a shared handle to the sound's state, so that it can still be examined after the manager
  // has replaced the sound.
  const auto ringback = player.loaded().front();
  EXPECT_TRUE(ringback->playing);
  EXPECT_TRUE(ringback->loops);
  EXPECT_EQ(ringback->plays, 1);
  EXPECT_NEAR(ringback->volume, 0.081f, 0.001f);
  EXPECT_EQ(manager().currentTone(), Tone::ringback);

  // Another tone replaces it directly.
  addSounds({"call_connecting.wav"});
  manager().startTone(Tone::connecting);
  EXPECT_FALSE(ringback->playing);
  EXPECT_NE(playing("call_connecting.wav"), nullptr);

  manager().stopTone();
  manager().stopTone();  // nothing current: no line
  EXPECT_TRUE(player.playing().empty());
  EXPECT_EQ(manager().currentTone(), std::nullopt);
  // Replacing ringback writes no stop line; only the explicit stopTone does, and only the first of
  // the two.
  EXPECT_EQ(lines, (std::vector<std::string>{"[CallAudio] start ringback", "[CallAudio] start connecting",
                                             "[CallAudio] stop connecting"}));
}

TEST_F(CallAudioManagerTest, ToneSoundsAreFoundByTheirExtensionOrder) {
  // Ringback prefers mp3, connecting prefers wav.
  addSounds({"call_ringback.wav", "call_ringback.mp3", "call_connecting.mp3", "call_connecting.wav"});
  manager().startTone(Tone::ringback);
  EXPECT_NE(playing("call_ringback.mp3"), nullptr);
  manager().startTone(Tone::connecting);
  EXPECT_NE(playing("call_connecting.wav"), nullptr);
}

TEST_F(CallAudioManagerTest, AMissingOrMutedToneIsSilentButCurrent) {
  // No sound file exists yet. The tone still becomes current, so the state of the call does not
  // depend on whether anything can be heard.
  manager().startTone(Tone::connecting);
  EXPECT_EQ(manager().currentTone(), Tone::connecting);
  EXPECT_FALSE(manager().hasLoopSound());
  EXPECT_EQ(lines.back(), "[CallAudio] start connecting (file missing — silent)");

  addSounds({"ringtone_default.wav"});
  defaults.setDictionary(CallAudioManager::volumesKey, {{"incomingRingtone", 0}});
  // No ringtone choice is stored, which resolves to ringtone_default. The file is there, so the
  // silence comes from the volume alone.
  manager().startTone(Tone::incomingRingtone);
  EXPECT_EQ(manager().currentTone(), Tone::incomingRingtone);
  EXPECT_TRUE(player.playing().empty());
  EXPECT_EQ(lines.back(), "[CallAudio] start incomingRingtone (muted — volume 0)");

  // Raising the volume while it still rings starts the ringtone.
  manager().setToneVolumes({{"incomingRingtone", 55}});
  auto ringtone = playing("ringtone_default.wav");
  ASSERT_NE(ringtone, nullptr);
  EXPECT_TRUE(ringtone->loops);
  EXPECT_FLOAT_EQ(ringtone->volume, gainOf(55));

  // Down to 0 silences it, the tone stays current; a later raise restarts it.
  manager().setToneVolumes({{"incomingRingtone", 0}});
  EXPECT_TRUE(player.playing().empty());
  EXPECT_EQ(manager().currentTone(), Tone::incomingRingtone);
  manager().setToneVolumes({{"incomingRingtone", 20}});
  // Looked up again, because the handle from before the mute belongs to a sound that has been
  // stopped.
  ringtone = playing("ringtone_default.wav");
  ASSERT_NE(ringtone, nullptr);
  manager().setToneVolumes({{"incomingRingtone", 80}});
  // Checked on the handle taken at 20 percent: a change between two audible volumes adjusts the
  // playing sound in place and does not start another.
  EXPECT_FLOAT_EQ(ringtone->volume, gainOf(80));
}

TEST_F(CallAudioManagerTest, TheIncomingRingtoneFallsBackStepByStep) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    std::set<std::string> systemSounds;
    std::string expectedSound;  // empty: silent
    std::vector<std::string> expectedLines;
  };
  // The order is the chosen ringtone as mp3, then as wav, then the default ringtone, then the
  // system sound Funk, then silence. A missing ringtone gives one log line, not one for each
  // extension tried.
  const std::vector<Case> cases = {
      {"chosen wav", {"ringtone_calm.wav", "ringtone_default.wav"}, {"Funk"}, "ringtone_calm.wav",
       {"[CallAudio] start incomingRingtone"}},
      {"chosen mp3 first", {"ringtone_calm.mp3", "ringtone_calm.wav"}, {"Funk"}, "ringtone_calm.mp3",
       {"[CallAudio] start incomingRingtone"}},
      {"chosen missing", {"ringtone_default.wav"}, {"Funk"}, "ringtone_default.wav",
       {"[CallAudio] ringtone file ringtone_calm missing", "[CallAudio] start incomingRingtone"}},
      {"default missing too", {}, {"Funk"}, "system:Funk",
       {"[CallAudio] ringtone file ringtone_calm missing", "[CallAudio] ringtone file ringtone_default missing",
        "[CallAudio] start incomingRingtone"}},
      {"nothing at all", {}, {}, "",
       {"[CallAudio] ringtone file ringtone_calm missing", "[CallAudio] ringtone file ringtone_default missing",
        "[CallAudio] start incomingRingtone (file missing — silent)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own folder, defaults and player, so that no file or sound of an earlier
    // case can satisfy a later one.
    testing::TempDir folder;
    std::filesystem::create_directories(folder / "sounds");
    for (const char* file : c.files) testing::TempDir::writeFile(folder / "sounds" / file, "RIFF");
    platform::UserDefaults store(folder / "defaults.json");
    // The choice is stored by name, while previewRingtone takes an index.
    store.setString(CallAudioManager::incomingRingtoneKey, "calm");
    platform::FakeSoundPlayer sounds;
    sounds.setSystemSounds(c.systemSounds);
    std::vector<std::string> logged;
    CallAudioManager audio(sounds, store, folder.path(), {}, [&](const std::string& line) { logged.push_back(line); });
    audio.startTone(Tone::incomingRingtone);
    const auto now = sounds.playing();
    if (c.expectedSound.empty()) {
      EXPECT_TRUE(now.empty());
    } else {
      ASSERT_EQ(now.size(), 1u);
      EXPECT_EQ(now.front()->name, c.expectedSound);
    }
    // Compares the whole log, so the order counts too: the lines about missing files come before
    // the start line.
    EXPECT_EQ(logged, c.expectedLines);
  }
}

TEST_F(CallAudioManagerTest, AnUnknownStoredRingtoneMeansTheDefault) {
  addSounds({"ringtone_default.wav", "ringtone_bell.wav"});
  // Stored names are matched with their case. The bell file is present, so a match that ignored
  // case would play it and fail the test.
  defaults.setString(CallAudioManager::incomingRingtoneKey, "Bell");
  manager().startTone(Tone::incomingRingtone);
  EXPECT_NE(playing("ringtone_default.wav"), nullptr);
}

TEST_F(CallAudioManagerTest, TheEndToneEndsTheLoopAndFallsBackToPopThenBeep) {
  addSounds({"call_ringback.wav", "call_end.wav"});
  manager().startTone(Tone::ringback);
  // The end tone takes over from the loop by itself, with no stopTone before it. That is why the
  // expected log has no stop line for ringback.
  manager().playEndTone();
  EXPECT_EQ(manager().currentTone(), std::nullopt);
  EXPECT_EQ(playing("call_ringback.wav"), nullptr);
  auto end = playing("call_end.wav");
  ASSERT_NE(end, nullptr);
  EXPECT_FALSE(end->loops);
  EXPECT_NEAR(end->volume, 0.136f, 0.001f);
  // The token goes up by one for every end tone, so it tells two of them apart even when they
  // sound the same.
  EXPECT_EQ(manager().endToneToken(), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"[CallAudio] start ringback", "[CallAudio] end tone"}));

  // A second end tone stops the first one.
  manager().playEndTone();
  EXPECT_FALSE(end->playing);
  EXPECT_EQ(player.playing().size(), 1u);
  EXPECT_EQ(manager().endToneToken(), 2);

  // The file is looked up anew for each end tone, so removing it takes effect on the next call,
  // which falls back to the system sound Pop.
  std::filesystem::remove(dir / "sounds" / "call_end.wav");
  manager().playEndTone();
  EXPECT_NE(playing("system:Pop"), nullptr);
  EXPECT_EQ(player.beeps(), 0);

  // With neither the file nor a system sound left, the player's beep is the last resort.
  player.setSystemSounds({});
  manager().playEndTone();
  EXPECT_EQ(player.beeps(), 1);

  addSounds({"call_end.wav"});
  // Here the file is found but refuses to play. The system sounds are still empty from the step
  // above, so this ends in a beep as well, and the count goes from 1 to 2.
  player.failPlayOf("call_end.wav");
  manager().playEndTone();
  EXPECT_EQ(player.beeps(), 2);
  EXPECT_EQ(lines.back(), "[CallAudio] end tone");
}

TEST_F(CallAudioManagerTest, VolumesFromThePageAreCutClampedAndStored) {
  struct Case {
    nlohmann::json given;
    nlohmann::json stored;
  };
  // The cases build on each other through one store. The fourth leaves 100 behind, which the last
  // two expect to find unchanged. Fractions are cut, not rounded: 55.7 becomes 55. The value 1e300
  // fits no integer type, so it must be limited before it is converted.
  const std::vector<Case> cases = {
      {{{"incomingRingtone", 150}}, {{"incomingRingtone", 100}}},
      {{{"incomingRingtone", -5}}, {{"incomingRingtone", 0}}},
      {{{"incomingRingtone", 55.7}}, {{"incomingRingtone", 55}}},
      {{{"incomingRingtone", 1e300}}, {{"incomingRingtone", 100}}},
      {{{"incomingRingtone", "55"}}, {{"incomingRingtone", 100}}},  // not a number: left as it was
      {{{"ringback", 10}, {"callEnd", 0}}, {{"incomingRingtone", 100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.dump());
    manager().setToneVolumes(c.given);
    EXPECT_EQ(defaults.dictionary(CallAudioManager::volumesKey), c.stored);
    // The line shows the dictionary as stored afterwards, not as given, and is written even when
    // the call changed nothing.
    EXPECT_EQ(lines.back(), "[CallAudio] volumes → " + c.stored.dump());
  }
  // A stored dictionary with a foreign value starts over from nothing.
  defaults.setDictionary(CallAudioManager::volumesKey, {{"incomingRingtone", "x"}});
  manager().setToneVolumes({{"ringback", 10}});
  EXPECT_EQ(defaults.dictionary(CallAudioManager::volumesKey), nlohmann::json::object());
}

TEST_F(CallAudioManagerTest, PreviewPlaysOnceAndGivesWayToCallTones) {
  addSounds({"ringtone_bell.wav", "ringtone_default.wav", "call_ringback.wav"});
  // Index 5 is "bell" and index 0 is "default" in the list of ringtones.
  manager().previewRingtone(5);
  auto bell = playing("ringtone_bell.wav");
  ASSERT_NE(bell, nullptr);
  EXPECT_FALSE(bell->loops);
  EXPECT_NEAR(bell->volume, 0.553f, 0.001f);
  EXPECT_TRUE(manager().hasPreviewSound());

  manager().setToneVolumes({{"incomingRingtone", 30}});
  // A preview follows the volume while it plays, so moving the slider can be heard at once.
  EXPECT_FLOAT_EQ(bell->volume, gainOf(30));
  manager().setToneVolumes({{"incomingRingtone", 0}});
  // At volume 0 the preview is dropped altogether, unlike a ringing tone, which stays current and
  // comes back when the volume is raised.
  EXPECT_FALSE(bell->playing);
  EXPECT_FALSE(manager().hasPreviewSound());
  // Brings the stored volume back above 0, so that the next steps do not run on a muted ringtone.
  manager().setToneVolumes({{"incomingRingtone", 30}});

  manager().previewRingtone(5);
  manager().startTone(Tone::ringback);  // a call tone stops the preview
  EXPECT_EQ(playing("ringtone_bell.wav"), nullptr);
  manager().previewRingtone(0);  // and refuses a new one
  EXPECT_EQ(lines.back(), "[CallAudio] ringtone preview default skipped — call tone playing");
  EXPECT_EQ(playing("ringtone_default.wav"), nullptr);

  // Previews are refused only while a call tone is current, so one works again right after the
  // stop.
  manager().stopTone();
  manager().previewRingtone(0);
  EXPECT_NE(playing("ringtone_default.wav"), nullptr);
  manager().stopRingtonePreview();
  EXPECT_TRUE(player.playing().empty());
  manager().stopRingtonePreview();  // nothing playing: nothing happens
}

TEST_F(CallAudioManagerTest, CreationPrunesOldAndForeignVolumeSettings) {
  struct Case {
    nlohmann::json stored;
    nlohmann::json expected;
  };
  // Pruning goes by key and not by value: "incomingRingtone" stays even when it holds the text
  // "x", and the other tones go. If nothing is left, an empty dictionary remains.
  const std::vector<Case> cases = {
      {{{"incomingRingtone", 40}, {"ringback", 10}}, {{"incomingRingtone", 40}}},
      {{{"ringback", 10}}, nlohmann::json::object()},
      {{{"incomingRingtone", 40}}, {{"incomingRingtone", 40}}},
      {{{"incomingRingtone", "x"}, {"connecting", 1}}, {{"incomingRingtone", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.dump());
    // All cases share this file, so both keys are written again before each manager is built.
    platform::UserDefaults store(dir / "prune.json");
    store.setDictionary(CallAudioManager::volumesKey, c.stored);
    store.setDictionary(CallAudioManager::oldVolumesKey, {{"ringback", 50}});
    std::vector<std::string> logged;
    CallAudioManager audio(player, store, dir.path(), {}, [&](const std::string& line) { logged.push_back(line); });
    EXPECT_EQ(store.dictionary(CallAudioManager::volumesKey), c.expected);
    EXPECT_FALSE(store.hasStoredValue(CallAudioManager::oldVolumesKey));
    // The old key is present in every case, so the line appears even where the current dictionary
    // needed no change, and it appears once however much was cleared.
    EXPECT_EQ(logged, (std::vector<std::string>{"[CallAudio] old saved volumes cleared — back to defaults"}));
  }
}

TEST_F(CallAudioManagerTest, CallsFromOtherThreadsRunOnTheMainQueue) {
  addSounds({"call_ringback.wav"});
  // Builds the manager on the test's own thread. The worker then uses manager_ directly, so that
  // it does not run the creating code in manager().
  manager();
  std::thread([this] { manager_->startTone(Tone::ringback); }).join();
  // The join guarantees that the call has returned, yet nothing has changed: the work waits on the
  // virtual queue until the next line runs it.
  EXPECT_EQ(manager().currentTone(), std::nullopt);
  queue.runUntilIdle();
  EXPECT_EQ(manager().currentTone(), Tone::ringback);
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

// Real GStreamer pipelines on a private PulseAudio daemon's null sink: a tone
// file that is there but that no installed plugin reads is logged, and the
// program's own tone of that kind plays in its place.
TEST(CallAudioManagerIntegration, AToneNoInstalledPluginReadsGivesWayToTheProgramsOwn) {
  testing::PulseDaemon daemon({"nullA"});
  ASSERT_TRUE(daemon.isRunning()) << "pulseaudio did not start";
  testing::ScopedEnvironment environment;
  // Has to be set before GStreamer opens its first stream, or the sounds would go to the
  // PulseAudio server of the session.
  environment.set("PULSE_SERVER", daemon.server());
  platform::VirtualQueue queue;
  platform::ScopedMainQueue mainQueue{queue};
  const std::filesystem::path shipped = std::filesystem::path(ORVIK_SOURCE_DIR) / "resources" / "sounds";
  const std::filesystem::path unreadable = std::filesystem::path(ORVIK_SOURCE_DIR) / "tests/fixtures/sounds/pcm_in_caf.caf";
  // The player refuses such a file at load once GStreamer is set up; the
  // run's first sound sets it up off the main queue, too late to refuse.
  platform::GstSoundPlayer::prepareInBackground();
  ASSERT_TRUE(testing::waitFor([] { return platform::GstSoundPlayer::isPrepared(); }, {}, 60.0));

  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::filesystem::path>> files;  // name in the folder, content
    std::optional<Tone> tone;                                          // none: the end tone
    std::vector<std::string> started;
    std::vector<std::string> logged;  // the player's lines, each the start of one
  };
  // The unreadable file is copied under ordinary mp3 and wav names, so it passes the search by
  // name and is refused only for its content. The ringtone then falls to the default, ringback to
  // its next extension, and the end tone to Pop.
  const std::vector<Case> cases = {
      {"chosen ringtone unreadable",
       {{"ringtone_calm.mp3", unreadable}, {"ringtone_default.wav", shipped / "ringtone_default.wav"}},
       Tone::incomingRingtone,
       {"ringtone_default.wav"},
       {"[Sound] cannot play ringtone_calm.mp3: "}},
      {"chosen ringtone readable",
       {{"ringtone_calm.wav", shipped / "ringtone_calm.wav"}, {"ringtone_default.wav", shipped / "ringtone_default.wav"}},
       Tone::incomingRingtone,
       {"ringtone_calm.wav"},
       {}},
      {"ringback unreadable", {{"call_ringback.mp3", unreadable}, {"call_ringback.wav", shipped / "call_ringback.wav"}},
       Tone::ringback, {"call_ringback.wav"}, {"[Sound] cannot play call_ringback.mp3: "}},
      {"end tone unreadable", {{"call_end.wav", unreadable}}, std::nullopt, {"system:Pop"},
       {"[Sound] cannot play call_end.wav: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir resources;
    std::filesystem::create_directories(resources / "sounds" / "system");
    std::filesystem::copy_file(shipped / "system" / "Pop.wav", resources / "sounds" / "system" / "Pop.wav");
    for (const auto& [name, content] : c.files) std::filesystem::copy_file(content, resources / "sounds" / name);
    platform::UserDefaults store(resources / "defaults.json");
    store.setString(CallAudioManager::incomingRingtoneKey, "calm");
    platform::GstSoundPlayer gst(resources.path(), "pulsesink");
    // Wraps the real player and records the names of the sounds that were started, while the
    // playing itself stays real.
    platform::RecordingSoundPlayer player(gst);
    testing::LogCapture log(testing::LogCapture::Source::platformLog);
    {
      // The manager's own lines are thrown away here; only the player's lines in the platform log
      // are compared below.
      CallAudioManager audio(player, store, resources.path(), {}, [](const std::string&) {});
      if (c.tone) {
        audio.startTone(*c.tone);
      } else {
        audio.playEndTone();
      }
      EXPECT_EQ(player.started(), c.started);
      // Started is not yet audible. This waits up to 10 seconds for a stream to reach the null
      // sink, and runs the main queue meanwhile so that posted work can proceed.
      EXPECT_TRUE(testing::waitFor([&] { return daemon.sinksWithStreams() == std::vector<std::string>{"nullA"}; },
                                   [&] { queue.runUntilIdle(); }, 10.0));
      audio.stopTone();
    }
    // Read after the inner block has destroyed the manager, so that a line written during teardown
    // would also break the exact count.
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), c.logged.size()) << ::testing::PrintToString(lines);
    // A match at position 0 means "starts with". The reason after the colon comes from the player
    // and is left unchecked.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.logged[i], 0), 0u) << lines[i];
  }
}

}  // namespace
}  // namespace orvik
