// A SoundPlayer for tests that hands every call to a real one and notes which
// files gave a sound and which of those were started, so a test with real
// pipelines sees what its caller chose to play.
//
//   GstSoundPlayer gst(resources, "pulsesink");
//   RecordingSoundPlayer player(gst);
//   ...
//   EXPECT_EQ(player.started(), std::vector<std::string>{"ringtone_default.wav"});
//
// THREAD-SAFETY: the test's main queue, like the player it wraps.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio/sound_player.h"

namespace orvik::platform {

class RecordingSoundPlayer final : public SoundPlayer {
 public:
  explicit RecordingSoundPlayer(SoundPlayer& real) : real_(real), notes_(std::make_shared<Notes>()) {}

  // File names (or "system:<name>") of the sounds that loaded, oldest first.
  const std::vector<std::string>& loaded() const { return notes_->loaded; }
  // Those whose play() started them, oldest first.
  const std::vector<std::string>& started() const { return notes_->started; }
  void clear() { *notes_ = {}; }

  std::unique_ptr<Sound> load(const std::filesystem::path& file) override {
    return noted(real_.load(file), file.filename().string());
  }
  std::unique_ptr<Sound> systemSound(const std::string& name) override {
    return noted(real_.systemSound(name), "system:" + name);
  }
  void beep() override { real_.beep(); }

 private:
  struct Notes {
    std::vector<std::string> loaded;
    std::vector<std::string> started;
  };

  class NotedSound final : public Sound {
   public:
    NotedSound(std::unique_ptr<Sound> real, std::string name, std::shared_ptr<Notes> notes)
        : real_(std::move(real)), name_(std::move(name)), notes_(std::move(notes)) {}
    bool play() override {
      const bool started = real_->play();
      if (started) notes_->started.push_back(name_);
      return started;
    }
    bool stop() override { return real_->stop(); }
    bool isPlaying() const override { return real_->isPlaying(); }
    void setLoops(bool loops) override { real_->setLoops(loops); }
    bool loops() const override { return real_->loops(); }
    void setVolume(float volume) override { real_->setVolume(volume); }
    float volume() const override { return real_->volume(); }

   private:
    std::unique_ptr<Sound> real_;
    std::string name_;
    std::shared_ptr<Notes> notes_;
  };

  std::unique_ptr<Sound> noted(std::unique_ptr<Sound> sound, std::string name) {
    if (!sound) return nullptr;
    notes_->loaded.push_back(name);
    return std::make_unique<NotedSound>(std::move(sound), std::move(name), notes_);
  }

  SoundPlayer& real_;
  std::shared_ptr<Notes> notes_;
};

}  // namespace orvik::platform
