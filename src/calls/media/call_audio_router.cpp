/*
 * Lists the output devices, picks the one a call plays on, and follows devices as they come and
 * go. A selection goes to the call's audio device while that is initialized, and otherwise changes
 * the system default output. With auto-switching on, each change of the device list is compared
 * with the UIDs seen last: a new output is selected, and a call whose output vanished moves to the
 * system default. The public entry points that touch devices assert the main queue, and delayed or
 * posted work holds only a weak reference to the router.
 */
#include "calls/media/call_audio_router.h"

#include <map>

#include "calls/media/call_audio_device.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {
namespace {
using platform::AudioDeviceId;
using platform::AudioScope;
using platform::AudioTransportType;
}  // namespace

// The router must be owned by a shared_ptr. Otherwise weak_from_this gives empty pointers, and the
// listener, the read-back and the posted notice would all silently do nothing.
std::shared_ptr<CallAudioRouter> CallAudioRouter::create(platform::AudioHardware& hardware,
                                                         CurrentDevice currentDevice, LogFunction log) {
  return std::shared_ptr<CallAudioRouter>(new CallAudioRouter(hardware, std::move(currentDevice), std::move(log)));
}

CallAudioRouter::CallAudioRouter(platform::AudioHardware& hardware, CurrentDevice currentDevice, LogFunction log)
    : hardware_(hardware), currentDevice_(std::move(currentDevice)), log_(std::move(log)) {
  if (!currentDevice_) currentDevice_ = [] { return std::shared_ptr<CallAudioDevice>(); };
  if (!log_) log_ = [](const std::string& line) { nativeLog(line); };
}

CallAudioRouter::~CallAudioRouter() {
  if (listener_) hardware_.removeDeviceListListener(*listener_);
}

// An empty result means there is no label worth showing, and displayName then leaves the name
// bare.
std::optional<std::string> CallAudioRouter::transportLabel(std::optional<AudioTransportType> type) {
  if (!type) return std::nullopt;
  switch (*type) {
    case AudioTransportType::builtIn: return "Built-in";
    case AudioTransportType::usb: return "USB";
    case AudioTransportType::bluetooth:
    case AudioTransportType::bluetoothLE: return "Bluetooth";
    case AudioTransportType::hdmi: return "HDMI";
    case AudioTransportType::displayPort: return "DisplayPort";
    case AudioTransportType::airPlay: return "AirPlay";
    case AudioTransportType::thunderbolt: return "Thunderbolt";
    case AudioTransportType::virtualDevice:
    case AudioTransportType::aggregate: return "Virtual";
    case AudioTransportType::unknown:
    case AudioTransportType::pci:
    case AudioTransportType::fireWire: return std::nullopt;
  }
  return std::nullopt;
}

// A failed query counts as an empty list.
std::vector<AudioDeviceId> CallAudioRouter::allDeviceIDs() { return hardware_.deviceIds().value_or(std::vector<AudioDeviceId>{}); }

std::vector<AudioOutputDevice> CallAudioRouter::outputDevices() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  std::vector<AudioOutputDevice> devices;
  for (AudioDeviceId id : allDeviceIDs()) {
    const auto channels = hardware_.streamChannels(id, AudioScope::output);
    if (!channels || channels->empty()) continue;
    bool hasOutput = false;
    // Channel counts come per stream, and one stream with channels is enough: {0, 2} is kept, {0,
    // 0} is skipped as having no output.
    for (auto count : *channels) hasOutput = hasOutput || count > 0;
    if (!hasOutput) continue;
    const auto name = hardware_.deviceName(id);
    if (!name || name->empty()) continue;
    devices.push_back({id, *name, transportLabel(hardware_.transportType(id))});
  }
  return devices;
}

std::string CallAudioRouter::displayName(const AudioOutputDevice& device, const std::vector<AudioOutputDevice>& list) {
  std::size_t sameName = 0;
  for (const auto& other : list) sameName += other.name == device.name ? 1 : 0;
  // The list is expected to contain the device itself, so a count of 2 means that another one
  // shares its name. Two devices "Headset" become "Headset (USB)" and "Headset (Bluetooth)".
  if (sameName >= 2 && device.transportLabel) return device.name + " (" + *device.transportLabel + ")";
  return device.name;
}

std::optional<AudioDeviceId> CallAudioRouter::currentOutputDeviceID() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (auto device = currentDevice_()) {
    const AudioDeviceId id = device->outputDeviceID();
    // The call's device is believed only once its playout is set up and it names a real device;
    // until then the system default is the answer.
    if (device->isPlayoutInitialized() && id != platform::kNoAudioDevice) return id;
  }
  return hardware_.defaultOutputDevice();
}

bool CallAudioRouter::selectOutputDevice(AudioDeviceId id) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (auto device = currentDevice_(); device && device->isInitialized()) {
    const bool switched = device->switchOutputDevice(id);
    // Posted, so onDevicesChanged runs after this method has returned. It is sent even when the
    // switch failed.
    platform::mainQueue().post([weak = weak_from_this()] {
      if (auto self = weak.lock(); self && self->onDevicesChanged) self->onDevicesChanged();
    });
    return switched;
  }
  return setDefaultOutputDevice(id);
}

std::string CallAudioRouter::nameOrId(AudioDeviceId id) {
  auto name = hardware_.deviceName(id);
  return name ? *name : std::to_string(id);
}

bool CallAudioRouter::setDefaultOutputDevice(AudioDeviceId id) {
  const platform::AudioStatus status = hardware_.setDefaultOutputDevice(id);
  if (status != platform::kAudioOk) {
    log_("[AudioRouter] setDefaultOutputDevice FAILED — requested " + nameOrId(id) + " (id=" + std::to_string(id) +
         ") status=" + std::to_string(status));
    return false;
  }
  log_("[AudioRouter] setDefaultOutputDevice OK → requested " + nameOrId(id) + " (id=" + std::to_string(id) + ")");
  // An OK status only says that the request was accepted. The delayed read-back logs what the
  // system really uses by then and changes nothing.
  platform::mainQueue().postAfter(kReadBackDelay, [weak = weak_from_this(), id] {
    if (auto self = weak.lock()) self->readBackDefaultOutput(id);
  });
  return true;
}

void CallAudioRouter::readBackDefaultOutput(AudioDeviceId requested) {
  const auto now = hardware_.defaultOutputDevice();
  const auto name = now ? hardware_.deviceName(*now) : std::nullopt;
  // An absent default compares unequal to any id, so it is logged as "nil" and "false".
  log_("[AudioRouter] readback 0.3s later — system default is now " + name.value_or("unknown") +
       " (id=" + (now ? std::to_string(*now) : std::string("nil")) +
       ") — matches requested: " + (now == requested ? "true" : "false"));
}

void CallAudioRouter::startAutoSwitching() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (autoSwitching_) return;
  autoSwitching_ = true;
  // The devices present now form the baseline, taken before the listener is added. Without it the
  // first notice would treat every connected output as new and switch to one.
  knownOutputUIDs_.clear();
  for (const auto& device : outputDevices()) {
    if (auto uid = hardware_.deviceUID(device.id)) knownOutputUIDs_.insert(*uid);
  }
  listener_ = hardware_.addDeviceListListener([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->handleDeviceListChange();
  });
  log_("[AudioRouter] auto-switch started (" + std::to_string(knownOutputUIDs_.size()) + " output devices)");
}

void CallAudioRouter::handleDeviceListChange() {
  // A notice already on its way when the listener was removed is dropped.
  if (!listener_) return;
  const auto devices = outputDevices();
  std::map<std::string, AudioDeviceId> byUID;
  // Emplace keeps the first device when two report the same UID. Devices without a UID are left
  // out and so never trigger a switch.
  for (const auto& device : devices) {
    if (auto uid = hardware_.deviceUID(device.id)) byUID.emplace(*uid, device.id);
  }
  std::optional<AudioDeviceId> added;
  std::set<std::string> uids;
  for (const auto& [uid, id] : byUID) {
    uids.insert(uid);
    // The map is sorted by UID, so of several new devices the lowest UID wins: with A known and A,
    // C and B present, B is chosen.
    if (!added && !knownOutputUIDs_.count(uid)) added = id;
  }
  // Replaced, not merged: an unplugged device is forgotten, so plugging it in again counts as new.
  knownOutputUIDs_ = std::move(uids);
  if (onDevicesChanged) onDevicesChanged();

  if (added) {
    log_("[AudioRouter] new output device connected → switching");
    (void)selectOutputDevice(*added);
    return;
  }
  // Reached only when nothing new appeared. A vanished device matters only to a call that has set
  // up its playout and whose device is no longer listed.
  auto device = currentDevice_();
  if (!device || !device->isPlayoutInitialized()) return;
  const AudioDeviceId playing = device->outputDeviceID();
  for (const auto& listed : devices) {
    if (listed.id == playing) return;
  }
  if (auto fallback = hardware_.defaultOutputDevice()) {
    log_("[AudioRouter] call output device removed → back to the default output");
    (void)selectOutputDevice(*fallback);
  }
}

void CallAudioRouter::stopAutoSwitching() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (autoSwitching_ && listener_) {
    autoSwitching_ = false;
    hardware_.removeDeviceListListener(*listener_);
    // Emptying listener_ is also what makes handleDeviceListChange ignore a late notice.
    listener_.reset();
    knownOutputUIDs_.clear();
    log_("[AudioRouter] auto-switch stopped");
    return;
  }
  autoSwitching_ = false;
}

}  // namespace orvik
