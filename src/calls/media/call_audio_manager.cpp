/*
 * Plays the sounds of a call: one looping tone at a time, a one-shot end tone and a ringtone
 * preview. Public calls that change playback go through onMain, so the sound pointers and the
 * current tone are touched on the main queue alone and need no lock. Starting a tone picks its
 * sound, turns the volume percentage into a gain and keeps the sound only if it really began to
 * play. The current tone is remembered apart from its sound, so a tone can be current yet silent
 * and come back when the volume is raised. Volumes are read from the user defaults at each use, so
 * a change must be stored before it is applied.
 */
#include "calls/media/call_audio_manager.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/native_logger.h"
#include "platform/dispatch/task_queue.h"
#include "platform/identity/app_info.h"

namespace orvik {
namespace {

constexpr const char* kIncomingKey = "incomingRingtone";
// Bends the percentage so that low settings get quieter than a straight line would make them: 50 %
// becomes a gain of about 0.32, and 70 % about 0.55.
constexpr float kGainExponent = 1.66f;

// The order of the extensions is the order of preference: the first file that loads wins, and null
// means that none did.
std::unique_ptr<platform::Sound> loadFirst(platform::SoundPlayer& player, const std::filesystem::path& folder,
                                           std::string_view name, std::initializer_list<std::string_view> extensions) {
  for (std::string_view extension : extensions) {
    if (auto sound = player.load(folder / (std::string(name) + "." + std::string(extension)))) return sound;
  }
  return nullptr;
}

}  // namespace

CallAudioManager::CallAudioManager(platform::SoundPlayer& player, platform::UserDefaults& defaults,
                                   std::filesystem::path resources, RingtoneSource ringtones, LogFunction log)
    : player_(player), defaults_(defaults), resources_(std::move(resources)), ringtones_(std::move(ringtones)),
      log_(std::move(log)) {
  // Must come before the ringtone source is built, because that source keeps its own copy of the
  // log function.
  if (!log_) log_ = [](const std::string& line) { nativeLog(line); };
  // If either function is missing both are replaced, so the stored index and the sound lookup come
  // from the same source.
  if (!ringtones_.storedIncomingRingtone || !ringtones_.ringtoneSound) {
    ringtones_ = bundledRingtones(player_, defaults_, resources_, log_);
  }
  // Settings of older versions: the old per-tone volumes go, and of the
  // current ones only the incoming ringtone's volume is the user's.
  if (defaults_.hasStoredValue(oldVolumesKey)) {
    defaults_.remove(oldVolumesKey);
    log_("[CallAudio] old saved volumes cleared — back to defaults");
  }
  if (auto stored = defaults_.dictionary(volumesKey); stored && stored->is_object()) {
    const bool foreign = std::any_of(stored->items().begin(), stored->items().end(),
                                     [](const auto& item) { return item.key() != kIncomingKey; });
    // Writes just when another key is present: {"incomingRingtone": 40, "ringback": 80} becomes
    // {"incomingRingtone": 40}. Value types are not checked here but in storedVolumes.
    if (foreign) {
      nlohmann::json pruned = nlohmann::json::object();
      if (stored->contains(kIncomingKey)) pruned[kIncomingKey] = (*stored)[kIncomingKey];
      defaults_.setDictionary(volumesKey, pruned);
    }
  }
}

CallAudioManager::~CallAudioManager() = default;

// The returned functions hold the player and the defaults by reference, so both must outlive the
// source; the folder and the log function are copied.
CallAudioManager::RingtoneSource CallAudioManager::bundledRingtones(platform::SoundPlayer& player,
                                                                    platform::UserDefaults& defaults,
                                                                    std::filesystem::path resources, LogFunction log) {
  RingtoneSource source;
  source.storedIncomingRingtone = [&defaults] { return orvik::storedIncomingRingtone(defaults); };
  source.ringtoneSound = [&player, folder = resources / "sounds", log](int index) {
    std::unique_ptr<platform::Sound> sound;
    // Index 3 tries ringtone 3 and then 0, an index out of range goes straight to 0, and 0 itself
    // is tried once. Null comes back when these fail, and makeSound then turns to a system sound.
    for (int attempt : {index, 0}) {
      if (attempt < 0 || attempt >= static_cast<int>(ringtoneNames.size())) continue;
      const std::string file = ringtoneFileName(attempt);
      if ((sound = loadFirst(player, folder, file, {"mp3", "wav"}))) return sound;
      log("[CallAudio] ringtone file " + file + " missing");
      if (attempt == 0) break;  // the default ringtone is the last resort
    }
    return sound;
  };
  return source;
}

std::string_view CallAudioManager::toneName(Tone tone) {
  switch (tone) {
    case Tone::incomingRingtone: return "incomingRingtone";
    case Tone::ringback: return "ringback";
    case Tone::connecting: return "connecting";
    case Tone::callEnd: return "callEnd";
  }
  return "";
}

// Percentages, not gains. The incoming ringtone's is a fallback for when nothing usable is stored;
// the others are fixed.
int CallAudioManager::defaultVolume(Tone tone) {
  switch (tone) {
    case Tone::incomingRingtone: return 70;
    case Tone::ringback: return 22;
    case Tone::connecting: return 10;
    case Tone::callEnd: return 30;
  }
  return 0;
}

// On the main queue the body runs at once, so its effects are there when the call returns. From
// elsewhere it is posted and runs later, or is dropped if the manager is gone by then.
void CallAudioManager::onMain(std::function<void()> body) {
  if (platform::mainQueue().isCurrent()) {
    body();
    return;
  }
  platform::mainQueue().post([weak = lifetime_.weak(this), body = std::move(body)] {
    if (weak.get()) body();
  });
}

// All or nothing: a single value that is not an integer, such as 40.5, discards the whole
// dictionary, and the default of 70 applies.
std::optional<nlohmann::json> CallAudioManager::storedVolumes() const {
  auto stored = defaults_.dictionary(volumesKey);
  if (!stored || !stored->is_object()) return std::nullopt;
  for (const auto& item : stored->items()) {
    if (!item.value().is_number_integer()) return std::nullopt;
  }
  return stored;
}

float CallAudioManager::volumeGain(Tone tone) const {
  std::int64_t percent = defaultVolume(tone);
  if (tone == Tone::incomingRingtone) {
    if (auto stored = storedVolumes(); stored && stored->contains(kIncomingKey)) {
      const auto& value = (*stored)[kIncomingKey];
      // An unsigned value is capped before the conversion, since one beyond the signed range would
      // turn negative and be clamped to 0 instead of 100.
      percent = value.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), 100))
                                           : value.get<std::int64_t>();
    }
  }
  const float fraction = static_cast<float>(std::clamp<std::int64_t>(percent, 0, 100)) / 100.0f;
  // Callers compare with exactly 0 to detect mute. Even 1 % stays above it, at about 0.0005.
  return fraction == 0.0f ? 0.0f : std::pow(fraction, kGainExponent);
}

std::unique_ptr<platform::Sound> CallAudioManager::bundleSound(std::string_view name,
                                                               std::initializer_list<std::string_view> extensions) {
  return loadFirst(player_, resources_ / "sounds", name, extensions);
}

// The incoming ringtone and the end tone fall back to a system sound, while ringback and
// connecting give null without their files and stay silent. The ringtone choice is read anew each
// time, so a changed setting counts from the next start.
std::unique_ptr<platform::Sound> CallAudioManager::makeSound(Tone tone) {
  switch (tone) {
    case Tone::incomingRingtone: {
      auto sound = ringtones_.ringtoneSound(ringtones_.storedIncomingRingtone());
      return sound ? std::move(sound) : player_.systemSound("Funk");
    }
    case Tone::ringback: return bundleSound("call_ringback", {"mp3", "wav", "caf", "aiff"});
    case Tone::connecting: return bundleSound("call_connecting", {"wav", "caf", "aiff", "mp3"});
    case Tone::callEnd: {
      auto sound = bundleSound("call_end", {"wav", "caf", "aiff", "mp3"});
      return sound ? std::move(sound) : player_.systemSound("Pop");
    }
  }
  return nullptr;
}

void CallAudioManager::startTone(Tone tone) {
  onMain([this, tone] {
    // Starting the current tone again neither restarts the loop nor logs, even if that tone is
    // silent.
    if (currentTone_ == tone) return;
    if (loopSound_) loopSound_->stop();
    loopSound_.reset();
    stopPreview();
    auto sound = makeSound(tone);
    const bool missing = !sound;
    if (sound) sound->setLoops(true);
    const float gain = volumeGain(tone);
    if (sound && gain > 0) {
      sound->setVolume(gain);
      const bool played = sound->play();
      sound->setVolume(gain);
      if (played) loopSound_ = std::move(sound);
    }
    // Set even when nothing plays, so that applyLoopVolume can bring the tone back and
    // previewRingtone keeps out of its way.
    currentTone_ = tone;
    std::string line = "[CallAudio] start " + std::string(toneName(tone));
    if (gain == 0) {
      line += " (muted — volume 0)";
    } else if (missing) {
      line += " (file missing — silent)";
    }
    log_(line);
  });
}

void CallAudioManager::stopTone() {
  onMain([this] {
    if (!currentTone_ && !loopSound_) return;
    log_("[CallAudio] stop " + (currentTone_ ? std::string(toneName(*currentTone_)) : std::string("-")));
    if (loopSound_) loopSound_->stop();
    loopSound_.reset();
    currentTone_.reset();
  });
}

// The end tone replaces loop and preview. Clearing the current tone lets the next startTone begin
// even with the same tone.
void CallAudioManager::playEndTone() {
  onMain([this] {
    if (loopSound_) loopSound_->stop();
    loopSound_.reset();
    currentTone_.reset();
    if (endSound_) endSound_->stop();
    stopPreview();
    ++endToneToken_;
    const float gain = volumeGain(Tone::callEnd);
    if (gain == 0) {
      endSound_.reset();
      log_("[CallAudio] end tone muted (volume 0)");
      return;
    }
    endSound_ = makeSound(Tone::callEnd);
    bool played = false;
    if (endSound_) {
      endSound_->setVolume(gain);
      played = endSound_->play();
      endSound_->setVolume(gain);
    }
    // The last resort when neither the file nor the system sound plays. A muted end tone has
    // already returned above and does not beep.
    if (!played) player_.beep();
    log_("[CallAudio] end tone");
  });
}

void CallAudioManager::setToneVolumes(const nlohmann::json& volumes) {
  onMain([this, volumes] {
    nlohmann::json stored = storedVolumes().value_or(nlohmann::json::object());
    if (volumes.is_object() && volumes.contains(kIncomingKey) && volumes[kIncomingKey].is_number()) {
      // Clamped before the conversion: a page may send any number.
      const double value = std::trunc(volumes[kIncomingKey].get<double>());
      // Fractions are cut and the range enforced: 42.7 is stored as 42, -5 as 0 and 150 as 100.
      // Storing an integer also keeps the dictionary valid for storedVolumes.
      stored[kIncomingKey] = static_cast<std::int64_t>(std::clamp(value, 0.0, 100.0));
    }
    // Stored first, because volumeGain below reads the new value back from the defaults.
    defaults_.setDictionary(volumesKey, stored);
    log_("[CallAudio] volumes → " + stored.dump());
    if (currentTone_) applyLoopVolume();
    // Unlike the loop, a preview turned down to 0 ends for good; raising the volume later does not
    // restart it.
    if (previewToneKey_ && previewSound_) {
      const float gain = volumeGain(*previewToneKey_);
      if (gain == 0) {
        stopPreview();
      } else {
        previewSound_->setVolume(gain);
      }
    }
  });
}

// Needs a current tone, which the caller checks before the call.
void CallAudioManager::applyLoopVolume() {
  const Tone tone = *currentTone_;
  const float gain = volumeGain(tone);
  if (gain == 0) {
    // Silent, but the tone stays current: a later raise brings it back.
    if (loopSound_) loopSound_->stop();
    loopSound_.reset();
    return;
  }
  if (loopSound_) {
    if (loopSound_->isPlaying()) loopSound_->setVolume(gain);
    return;
  }
  // No loop is held because the tone was muted, its file was missing or it failed to play, so it
  // is built again and starts from the beginning.
  if (auto sound = makeSound(tone)) {
    sound->setLoops(true);
    sound->setVolume(gain);
    const bool played = sound->play();
    sound->setVolume(gain);
    if (played) loopSound_ = std::move(sound);
  }
}

void CallAudioManager::previewRingtone(int ringtone) {
  onMain([this, ringtone] {
    // An unknown index is ignored before anything is stopped, so a running preview goes on.
    if (ringtone < 0 || ringtone >= static_cast<int>(ringtoneNames.size())) return;
    if (currentTone_) {
      log_("[CallAudio] ringtone preview " + std::string(ringtoneNames[static_cast<std::size_t>(ringtone)]) +
           " skipped — call tone playing");
      return;
    }
    if (previewSound_) previewSound_->stop();
    previewSound_.reset();
    // Loads the ringtone asked for, not the stored choice, but plays it once at the incoming
    // ringtone's volume.
    auto sound = ringtones_.ringtoneSound(ringtone);
    if (sound) sound->setLoops(false);
    const float gain = volumeGain(Tone::incomingRingtone);
    if (sound && gain > 0) {
      sound->setVolume(gain);
      const bool played = sound->play();
      sound->setVolume(gain);
      if (played) previewSound_ = std::move(sound);
    }
    previewToneKey_ = Tone::incomingRingtone;
  });
}

void CallAudioManager::stopRingtonePreview() {
  onMain([this] { stopPreview(); });
}

// Runs inside onMain bodies. The key is cleared with the sound, so a later volume change finds no
// preview to adjust.
void CallAudioManager::stopPreview() {
  if (previewSound_) previewSound_->stop();
  previewSound_.reset();
  previewToneKey_.reset();
}

}  // namespace orvik
