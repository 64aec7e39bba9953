// SoundPlayer on GStreamer: each Sound is a playbin on one file. GStreamer
// is set up when the first sound is loaded, on the player's own thread
// ("com.orvik.sounds"), never on the main queue: a run that plays no sound
// never reads the plugin registry, and load() returns at once. Each sound's
// pipeline is made, prerolled and driven on that thread, in the order asked,
// so neither the set-up, a slow preroll nor an audio server that answers
// late ever holds the main queue: play() returns at once and the sound
// starts when its pipeline is ready; play, stop and volume asked before then
// reach it in order. A file that exists but cannot be played is logged with
// the reason, under "[Sound]": one that is no sound, or whose format no
// installed plugin reads, is refused at load once GStreamer is set up (the
// caller's stand-in plays instead); before that (the run's first sound), and
// for one that fails later (a broken stream behind a good header), the sound
// ends as a sound that ends by itself does, and never plays. Looping
// restarts the file from the beginning at its end. The named system sounds
// and the beep are files of the program's resources
// ("sounds/system/<name>.wav").
//
// THREAD-SAFETY: main queue only; the pipelines' messages come from their
// streaming threads and are posted to the main queue before they touch a
// sound.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio/sound_player.h"

namespace orvik::platform {

class SerialQueue;

class GstSoundPlayer final : public SoundPlayer {
 public:
  // `resources`: the program's resource folder (AppInfo's when empty).
  // `audioSink`: the output element's factory name ("pulsesink"); the
  // desktop's default output when empty.
  explicit GstSoundPlayer(std::filesystem::path resources = {}, std::string audioSink = {});
  ~GstSoundPlayer() override;

  // Sets GStreamer up on a thread of its own and returns at once, for one
  // who knows sounds will follow and wants them refused at load. GStreamer
  // reads its plugin registry then, and on an account that has none yet
  // loads every installed plugin to write it. Nothing is played or loaded
  // beyond the registry.
  static void prepareInBackground();
  // Whether an earlier run wrote this account's GStreamer registry (where
  // GST_REGISTRY_1_0 or GST_REGISTRY names it, else in the user's cache
  // folder). With one, the first sound's set-up reads it in tens of
  // milliseconds; without, it loads every installed plugin to write it,
  // seconds a first ringtone should not wait.
  static bool hasWrittenRegistry();
  // Whether GStreamer is set up (by a sound, by prepareInBackground() or by
  // anyone else in the process).
  static bool isPrepared();

  // Nothing for a missing file; never waits for GStreamer's set-up.
  std::unique_ptr<Sound> load(const std::filesystem::path& file) override;
  std::unique_ptr<Sound> systemSound(const std::string& name) override;
  void beep() override;

 private:
  std::filesystem::path resources_;
  std::string audioSink_;
  // Shared with the sounds, which may outlive the player.
  std::shared_ptr<SerialQueue> pipelines_;
  std::unique_ptr<Sound> beep_;
};

}  // namespace orvik::platform
