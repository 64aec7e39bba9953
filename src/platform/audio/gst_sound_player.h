// SoundPlayer on GStreamer: each Sound is a playbin on one file. Loading
// refuses a file whose first bytes are no sound format, and starts the
// pipeline's preroll on the player's own thread ("com.orvik.sounds"); every
// state change of a pipeline happens there, in the order asked, so neither a
// slow preroll nor an audio server that answers late ever holds the main
// queue: play() returns at once and the sound starts when its preroll is
// done. A file that exists but cannot be played is logged with the reason,
// under "[Sound]": one that is no sound, or whose format no installed plugin
// reads, is refused at load (the caller's stand-in plays instead); one that
// fails later (a broken stream behind a good header) ends as a sound that
// ends by itself does, and never plays. A new player prepares GStreamer's
// playback machinery (its plugins, the output's) on that thread at once, so
// the first ringtone of a run finds it loaded. Looping restarts the file from the
// beginning at its end. The named system sounds and the beep are files of
// the program's resources ("sounds/system/<name>.wav").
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

  // Sets GStreamer up on a thread of its own and returns at once; a player
  // made later finds it ready. GStreamer reads its plugin registry then, and
  // on an account that has none yet loads every installed plugin to write
  // it: seconds the first sound of the run would otherwise spend on the
  // main queue. Nothing is played or loaded beyond the registry.
  static void prepareInBackground();
  // Whether GStreamer is set up (by either).
  static bool isPrepared();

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
