// A SoundPlayer made the first time a sound is asked for: a run that plays
// no sound, and every start-up before its first sound, carries no player
// (GStreamer's sets GStreamer up with its first sound, on a thread of its
// own, and keeps that thread and its plugins from then on).
//
//   DeferredSoundPlayer sounds([] { return std::make_unique<GstSoundPlayer>(); });
//   sounds.load(file);   // the player is made here, once
//
// THREAD-SAFETY: main queue only, as the player it makes.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/audio/sound_player.h"

namespace orvik::platform {

class DeferredSoundPlayer final : public SoundPlayer {
 public:
  explicit DeferredSoundPlayer(std::function<std::unique_ptr<SoundPlayer>()> make) : make_(std::move(make)) {}

  std::unique_ptr<Sound> load(const std::filesystem::path& file) override { return player().load(file); }
  std::unique_ptr<Sound> systemSound(const std::string& name) override { return player().systemSound(name); }
  void beep() override { player().beep(); }

  bool isMade() const { return player_ != nullptr; }

 private:
  SoundPlayer& player() {
    if (!player_) player_ = make_();
    return *player_;
  }

  std::function<std::unique_ptr<SoundPlayer>()> make_;
  std::unique_ptr<SoundPlayer> player_;
};

}  // namespace orvik::platform
