/*
 * Lists PulseAudio sinks and sources, reports their properties and opens playback and record
 * streams on them, over one server connection that is made when first needed and made anew once it
 * is found broken. libpulse runs its callbacks on a threaded main loop; calls from other threads
 * take that loop's lock, start an operation and sleep until a callback signals them. Device
 * queries ask the server afresh and pick the wanted entry from its reply. Units share the
 * connection and cut their audio into 10 ms slices for the render or input callback. Device
 * arrivals and removals are posted to the main queue, where the listeners run.
 */
#include "platform/audio/pulse_audio_hardware.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/platform_log.h"
#include "platform/dispatch/task_queue.h"

namespace orvik::platform {
namespace {

// Sinks and sources are numbered separately by the server, so both can have an index 3; the top
// bit keeps their ids apart.
constexpr AudioDeviceId kSourceBit = 0x80000000u;
// These codes lie far from the negated libpulse error numbers, which the same methods also return,
// so the two kinds cannot be confused.
constexpr AudioStatus kNotConnected = -9000;
constexpr AudioStatus kBadConfiguration = -9001;
constexpr AudioStatus kNoSuchDevice = -9002;

// The shift by one keeps index 0 from giving id 0. Sink 0 becomes 1, and source 3 becomes
// 0x80000004.
AudioDeviceId sinkId(std::uint32_t index) { return index + 1; }
AudioDeviceId sourceId(std::uint32_t index) { return (index + 1) | kSourceBit; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string property(const std::map<std::string, std::string>& properties, const std::string& key) {
  auto it = properties.find(key);
  return it == properties.end() ? std::string() : it->second;
}

// The strings are copied because the list belongs to libpulse. A key whose value is not valid text
// yields null from pa_proplist_gets and is left out.
std::map<std::string, std::string> toMap(const pa_proplist* list) {
  std::map<std::string, std::string> out;
  void* state = nullptr;
  while (const char* key = pa_proplist_iterate(list, &state)) {
    if (const char* value = pa_proplist_gets(list, key)) out[key] = value;
  }
  return out;
}

// Multiplies before dividing, in 64 bits, and drops the fraction: 20000 µs at 48000 Hz is 960
// frames.
std::uint32_t usecToFrames(pa_usec_t usec, std::uint32_t rate) {
  return static_cast<std::uint32_t>(usec * rate / 1000000u);
}

}  // namespace

// The first match wins, so the order of the tests decides. An HDMI output on a PCI card is
// reported as hdmi because the port is looked at before the PCI bus, and a port text naming both
// DisplayPort and HDMI counts as displayPort. A device that is not hardware becomes virtualDevice
// only when nothing earlier identified it.
AudioTransportType pulseTransportType(const std::map<std::string, std::string>& properties,
                                      std::string_view activePort, bool isHardware) {
  const std::string bus = lower(property(properties, "device.bus"));
  const std::string port = lower(activePort);
  // Either sign is enough: the device's API, or a property whose key starts with "raop.".
  const bool raop = lower(property(properties, "device.api")) == "raop" ||
                    std::any_of(properties.begin(), properties.end(),
                                [](const auto& entry) { return entry.first.rfind("raop.", 0) == 0; });
  if (raop) return AudioTransportType::airPlay;
  if (bus == "bluetooth") return AudioTransportType::bluetooth;
  if (bus == "usb") return AudioTransportType::usb;
  if (bus == "thunderbolt") return AudioTransportType::thunderbolt;
  if (bus == "firewire" || bus == "ieee1394") return AudioTransportType::fireWire;
  if (port.find("displayport") != std::string::npos) return AudioTransportType::displayPort;
  if (port.find("hdmi") != std::string::npos) return AudioTransportType::hdmi;
  if (lower(property(properties, "device.form_factor")) == "internal") return AudioTransportType::builtIn;
  // The machine's own codec sits on the PCI bus and exposes analog ports.
  if (bus == "pci") return port.find("analog") != std::string::npos ? AudioTransportType::builtIn : AudioTransportType::pci;
  const std::string deviceClass = lower(property(properties, "device.class"));
  if (deviceClass == "abstract" || deviceClass == "filter" || !isHardware) return AudioTransportType::virtualDevice;
  return AudioTransportType::unknown;
}

// ---------------------------------------------------------------------------

struct PulseAudioHardware::Impl : std::enable_shared_from_this<Impl> {
  // A copy of what the server said at the time of one query; it does not follow later changes of
  // the device.
  struct Device {
    AudioDeviceId id = kNoAudioDevice;
    std::uint32_t index = 0;
    bool isSink = true;
    std::string name;         // PulseAudio name: the UID
    std::string description;  // shown to people
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
    pa_usec_t latency = 0;
    pa_usec_t configuredLatency = 0;
    AudioTransportType transport = AudioTransportType::unknown;
  };

  // Starts the loop's thread but does not connect; the first Locked::ok() does that.
  explicit Impl(std::string server) : server(std::move(server)) {
    mainloop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(mainloop, "orvik.pulse");
    pa_threaded_mainloop_start(mainloop);
  }

  // The context is dropped under the lock, but the lock must be released before the loop is
  // stopped: stopping joins the loop's thread, which needs the lock to finish.
  ~Impl() {
    pa_threaded_mainloop_lock(mainloop);
    dropContextLocked();
    pa_threaded_mainloop_unlock(mainloop);
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
  }

  // Holds the main-loop lock; refuses (ok() false) on the main loop's thread.
  class Locked {
   public:
    // The loop's own thread must not take the lock or wait here: the signal it would wait for is
    // one that only it can deliver.
    explicit Locked(Impl& impl) : impl_(impl), owned_(!pa_threaded_mainloop_in_thread(impl.mainloop)) {
      if (owned_) pa_threaded_mainloop_lock(impl_.mainloop);
    }
    ~Locked() {
      if (owned_) pa_threaded_mainloop_unlock(impl_.mainloop);
    }
    // More than a query: it connects or reconnects when needed and can block until the server
    // answers. Callers that only need the lock leave it out.
    bool ok() const { return owned_ && impl_.ensureConnectedLocked(); }

   private:
    Impl& impl_;
    bool owned_;
  };

  // Needs the lock. The callbacks are removed first so that the disconnect does not call back into
  // this object, and clearing the pointer makes a second call do nothing.
  void dropContextLocked() {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }

  // Needs the lock. A context that is not ready is thrown away and built again, because a failed
  // or terminated context cannot be connected a second time. That is how a connection lost to a
  // server restart comes back on the next call.
  bool ensureConnectedLocked() {
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return true;
    dropContextLocked();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "OrvikDesk");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "com.orvik.desk");
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop), "OrvikDesk", props);
    pa_proplist_free(props);
    if (!context) return false;
    pa_context_set_state_callback(context, &Impl::onContextState, this);
    // An empty server name becomes null, which lets libpulse choose its default server.
    // NOAUTOSPAWN means that no daemon is started when none is running.
    if (pa_context_connect(context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      dropContextLocked();
      return false;
    }
    // The state is checked before each sleep, since a signal may have been meant for another
    // waiter and the state may already have moved on.
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        dropContextLocked();
        return false;
      }
      // The wait gives up the lock while it sleeps, which lets the loop's thread run
      // onContextState, and takes it again before returning.
      pa_threaded_mainloop_wait(mainloop);
    }
    pa_context_set_subscribe_callback(context, &Impl::onSubscription, this);
    // The reply is not waited for; the unref drops only this reference and the request still goes
    // through. Just sinks and sources are subscribed to, so a change of the default device alone
    // brings no notice.
    if (pa_operation* op = pa_context_subscribe(
            context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE),
            nullptr, nullptr)) {
      pa_operation_unref(op);
    }
    return true;
  }

  // Needs the lock, and takes over the caller's reference to the operation. A null operation, one
  // that could not be started, returns at once and leaves the request's results at their initial
  // values. Cancelled operations end the wait as finished ones do.
  void waitLocked(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(mainloop);
    pa_operation_unref(op);
  }

  // Wakes the waiters whatever the new state is; each looks at its own condition again.
  static void onContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Impl*>(self)->mainloop, 0);
  }

  // Runs on the loop's thread, so it does no more than post to the main queue. Changes to an
  // existing device, such as its volume, are ignored.
  static void onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* data) {
    auto* self = static_cast<Impl*>(data);
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind != PA_SUBSCRIPTION_EVENT_NEW && kind != PA_SUBSCRIPTION_EVENT_REMOVE) return;
    // A sink comes with its monitor source: one notice covers both.
    if (self->noticePending.exchange(true)) return;
    // The weak pointer turns a notice that is still queued when the connection object goes away
    // into a no-op.
    mainQueue().post([weak = self->weak_from_this()] {
      auto impl = weak.lock();
      if (!impl) return;
      // Cleared before the listeners run, so a device that comes or goes while they are running
      // posts a new notice instead of being lost.
      impl->noticePending = false;
      // The listeners are copied and called outside the mutex, so one of them can add or remove
      // listeners without a deadlock.
      std::vector<std::function<void()>> listeners;
      {
        std::lock_guard guard(impl->listenerMutex);
        for (const auto& [id, listener] : impl->listeners) listeners.push_back(listener);
      }
      for (const auto& listener : listeners) listener();
    });
  }

  struct ListRequest {
    Impl* impl;
    std::vector<Device>* devices;
  };

  // Sinks and sources come in look-alike structs: one reader serves both.
  template <typename Info>
  static void onDeviceInfo(pa_context*, const Info* info, int eol, void* data) {
    // Picks the id scheme and the hardware flag at compile time, as the two structs differ in flag
    // type but share the field names read here.
    constexpr bool isSink = std::is_same_v<Info, pa_sink_info>;
    auto* request = static_cast<ListRequest*>(data);
    // The server's reply arrives as one call per device and a last one with eol set, positive at
    // the end and negative on an error. That last call must signal, or waitLocked() would go on
    // sleeping.
    if (eol || !info) {
      pa_threaded_mainloop_signal(request->impl->mainloop, 0);
      return;
    }
    Device device;
    device.id = isSink ? sinkId(info->index) : sourceId(info->index);
    device.index = info->index;
    device.isSink = isSink;
    // The info and its strings are valid only during this call, hence the copies; absent strings
    // become empty.
    device.name = info->name ? info->name : "";
    device.description = info->description ? info->description : "";
    device.rate = info->sample_spec.rate;
    device.channels = info->sample_spec.channels;
    device.latency = info->latency;
    device.configuredLatency = info->configured_latency;
    std::string port;
    if (info->active_port) {
      // Name and description are joined so that a word such as "hdmi" is found in either.
      port = std::string(info->active_port->name ? info->active_port->name : "") + " " +
             (info->active_port->description ? info->active_port->description : "");
    }
    const unsigned hardwareFlag = isSink ? unsigned{PA_SINK_HARDWARE} : unsigned{PA_SOURCE_HARDWARE};
    const bool hardware = (static_cast<unsigned>(info->flags) & hardwareFlag) != 0;
    device.transport = pulseTransportType(toMap(info->proplist), port, hardware);
    request->devices->push_back(std::move(device));
  }

  // Nothing means there is no connection, which differs from an empty list. Sinks come first, then
  // sources, and the sources include the monitor the server makes for each sink. The request lives
  // on this stack, which works because waitLocked() returns only after the operation is over.
  std::optional<std::vector<Device>> devices() {
    Locked locked(*this);
    if (!locked.ok()) return std::nullopt;
    std::vector<Device> list;
    ListRequest request{this, &list};
    waitLocked(pa_context_get_sink_info_list(context, &Impl::onDeviceInfo<pa_sink_info>, &request));
    waitLocked(pa_context_get_source_info_list(context, &Impl::onDeviceInfo<pa_source_info>, &request));
    return list;
  }

  // Each lookup fetches the whole list again, so the answer is current but costs round trips to
  // the server and blocks the caller for them.
  std::optional<Device> find(AudioDeviceId id) {
    if (id == kNoAudioDevice) return std::nullopt;
    auto list = devices();
    if (!list) return std::nullopt;
    for (auto& device : *list) {
      if (device.id == id) return std::move(device);
    }
    return std::nullopt;
  }

  struct ServerDefaults {
    Impl* impl;
    std::string sink;
    std::string source;
  };

  static void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* request = static_cast<ServerDefaults*>(data);
    if (info) {
      request->sink = info->default_sink_name ? info->default_sink_name : "";
      request->source = info->default_source_name ? info->default_source_name : "";
    }
    pa_threaded_mainloop_signal(request->impl->mainloop, 0);
  }

  // The server gives its defaults by name, so a second query turns the name into an id. No
  // connection, no default and a default that vanished between the two queries all give nothing.
  std::optional<AudioDeviceId> defaultDevice(bool sink) {
    ServerDefaults defaults{this, {}, {}};
    {
      // This block ends before devices() takes the lock for itself: a wait inside a nested hold
      // would give up one level only and keep the loop's thread out.
      Locked locked(*this);
      if (!locked.ok()) return std::nullopt;
      waitLocked(pa_context_get_server_info(context, &Impl::onServerInfo, &defaults));
    }
    const std::string& name = sink ? defaults.sink : defaults.source;
    if (name.empty()) return std::nullopt;
    auto list = devices();
    if (!list) return std::nullopt;
    for (const auto& device : *list) {
      if (device.isSink == sink && device.name == name) return device.id;
    }
    return std::nullopt;
  }

  struct SuccessRequest {
    Impl* impl;
    // Starts as a failure, so an operation that never ran or was cancelled is not taken for a
    // success.
    int success = 0;
  };

  static void onSuccess(pa_context*, int success, void* data) {
    auto* request = static_cast<SuccessRequest*>(data);
    request->success = success;
    pa_threaded_mainloop_signal(request->impl->mainloop, 0);
  }

  // The id is resolved before the lock is taken, as find() takes it too. A source id is refused,
  // and so is one that is no longer listed.
  AudioStatus setDefaultSink(AudioDeviceId id) {
    auto device = find(id);
    if (!device || !device->isSink) return kNoSuchDevice;
    Locked locked(*this);
    if (!locked.ok()) return kNotConnected;
    SuccessRequest request{this};
    waitLocked(pa_context_set_default_sink(context, device->name.c_str(), &Impl::onSuccess, &request));
    return request.success ? kAudioOk : -pa_context_errno(context);
  }

  std::string server;
  pa_threaded_mainloop* mainloop = nullptr;
  pa_context* context = nullptr;
  // True from the posting of a notice until it starts to run; events in between add no second one.
  std::atomic<bool> noticePending{false};
  // Guards listeners and nextListener. It is separate from the main-loop lock, so the main queue
  // can read the list without waiting for the loop's thread.
  std::mutex listenerMutex;
  std::map<ListenerId, std::function<void()>> listeners;
  ListenerId nextListener = 0;
};

// ---------------------------------------------------------------------------

namespace {

// One playback or record stream. The stream's callbacks run on the main
// loop's thread with its lock held; start, stop and disposal take that lock,
// so once they return no callback is running.
class PulseAudioUnit final : public AudioUnit {
 public:
  static constexpr std::uint32_t kSlicesPerWake = 2;

  explicit PulseAudioUnit(std::shared_ptr<PulseAudioHardware::Impl> impl) : impl_(std::move(impl)) {}
  // The stream's callbacks hold a bare pointer to this unit, so the stream has to go before the
  // unit does.
  ~PulseAudioUnit() override { uninitialize(); }

  // Only notes the choice; initialize() wants exactly one of the two directions switched on.
  AudioStatus enableIO(AudioScope scope, bool enable) override {
    (scope == AudioScope::output ? output_ : input_) = enable;
    return kAudioOk;
  }

  // Keeps the copy that find() returned. initialize() later opens the device by the name in it,
  // and readDeviceFormat() answers from it without asking the server.
  AudioStatus setDevice(AudioDeviceId device) override {
    auto found = impl_->find(device);
    if (!found) return kNoSuchDevice;
    device_ = *found;
    return kAudioOk;
  }

  AudioStatus readDeviceFormat(AudioStreamFormat& format) override {
    if (device_.id == kNoAudioDevice) return kNoSuchDevice;
    format.sampleRate = device_.rate;
    format.channels = device_.channels;
    return kAudioOk;
  }

  // This is the format of the callbacks' audio; the server converts between it and the device's
  // own. The limits also keep the casts in initialize() in range, where the channel count is
  // narrowed to eight bits.
  AudioStatus setClientFormat(const AudioStreamFormat& format) override {
    if (format.sampleRate < 1 || format.sampleRate > PA_RATE_MAX || format.channels < 1 ||
        format.channels > PA_CHANNELS_MAX) {
      return kBadConfiguration;
    }
    format_ = format;
    return kAudioOk;
  }

  // Zero means no limit. initialize() refuses a slice longer than this rather than splitting it.
  AudioStatus setMaxFramesPerSlice(std::uint32_t frames) override {
    maxFrames_ = frames;
    return kAudioOk;
  }

  AudioStatus setRenderCallback(AudioRenderCallback callback) override {
    render_ = std::move(callback);
    return kAudioOk;
  }

  AudioStatus setInputCallback(AudioInputCallback callback) override {
    inputCallback_ = std::move(callback);
    return kAudioOk;
  }

  // Opens the stream paused and waits until the server has accepted or refused it; start() then
  // sets it going. While a stream is open this does nothing, so changed settings take effect only
  // after uninitialize().
  AudioStatus initialize() override {
    if (stream_) return kAudioOk;
    // Equal flags mean both directions or neither, and one stream serves only one. The next two
    // checks require the device and the callback to match that direction.
    if (output_ == input_ || device_.id == kNoAudioDevice) return kBadConfiguration;
    if (output_ != device_.isSink) return kBadConfiguration;
    if (output_ ? !render_ : !inputCallback_) return kBadConfiguration;
    const auto rate = static_cast<std::uint32_t>(format_.sampleRate);
    // One hundredth of a second: 48000 Hz gives 480 frames, and with two bytes a frame 960 bytes.
    // The lower bound of one frame keeps the division by sliceBytes_ in fillLocked() from being by
    // zero at rates under 100 Hz.
    sliceFrames_ = std::max<std::uint32_t>(rate / 100, 1);
    if (maxFrames_ && sliceFrames_ > maxFrames_) return kBadConfiguration;
    sliceBytes_ = sliceFrames_ * format_.bytesPerFrame();
    slice_.assign(sliceBytes_, std::byte{0});
    filled_ = 0;

    PulseAudioHardware::Impl::Locked locked(*impl_);
    if (!locked.ok()) return kNotConnected;
    pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, rate, static_cast<std::uint8_t>(format_.channels)};
    pa_channel_map map;
    pa_channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(impl_->context, output_ ? "Call playout" : "Call capture", &sampleFormat, &map);
    if (!stream_) return -pa_context_errno(impl_->context);
    // Without this callback nothing would wake the loop below when the stream becomes ready or
    // fails.
    pa_stream_set_state_callback(stream_, &PulseAudioUnit::onState, this);
    pa_buffer_attr attr;
    // The largest 32-bit value tells the server to pick its own default, here and for the fields
    // that do not apply to the stream's direction.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // The server hands over (and asks for) two slices at a time: the thread
    // wakes every 20 ms each way instead of every 10, and each wake-up costs
    // more than the slice's own work. Playout keeps 60 ms queued: the server
    // spends what a stream's target leaves above two requests' worth on the
    // sink's own block, half of it, so 40 ms left the sink nothing and ran
    // it (and the daemon, for every program playing on it) half a
    // millisecond at a time; 60 ms gives it 10 ms blocks.
    attr.tlength = output_ ? sliceBytes_ * 6 : static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    // With 960-byte slices a playback stream asks for 1920 bytes at a time against a target of
    // 5760.
    attr.minreq = output_ ? sliceBytes_ * kSlicesPerWake : static_cast<std::uint32_t>(-1);
    attr.fragsize = output_ ? static_cast<std::uint32_t>(-1) : sliceBytes_ * kSlicesPerWake;
    // Starting corked keeps audio from flowing before start(). ADJUST_LATENCY makes the target
    // cover the device's own buffer too, so the server adapts the device's block size to it.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    int result;
    if (output_) {
      pa_stream_set_write_callback(stream_, &PulseAudioUnit::onWrite, this);
      result = pa_stream_connect_playback(stream_, device_.name.c_str(), &attr, flags, nullptr, nullptr);
    } else {
      pa_stream_set_read_callback(stream_, &PulseAudioUnit::onRead, this);
      result = pa_stream_connect_record(stream_, device_.name.c_str(), &attr, flags);
    }
    if (result == 0) {
      for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) return kAudioOk;
        if (!PA_STREAM_IS_GOOD(state)) break;
        pa_threaded_mainloop_wait(impl_->mainloop);
      }
    }
    // Read before the release, whose own libpulse calls could replace the error.
    const AudioStatus status = -pa_context_errno(impl_->context);
    releaseStreamLocked();
    // If libpulse recorded no error, the failure still must not be returned as success.
    return status == kAudioOk ? kNoSuchDevice : status;
  }

  void uninitialize() override {
    if (!stream_) return;
    // Takes the lock without calling ok(): a reconnect here would put a new context in place of
    // the one the stream belongs to. start(), stop() and currentDevice() do the same.
    PulseAudioHardware::Impl::Locked locked(*impl_);
    running_ = false;
    releaseStreamLocked();
  }

  // Uncorks without waiting for the server's reply. For playback the first slices are rendered
  // right here, on the caller's thread and with the main-loop lock held, so the render callback
  // can run before start() returns.
  AudioStatus start() override {
    PulseAudioHardware::Impl::Locked locked(*impl_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return kNotConnected;
    running_ = true;
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
    // The server asked for data while corked; answer it now.
    if (output_) fillLocked();
    return kAudioOk;
  }

  // Pauses the stream but keeps it connected, so start() can resume it. Resetting filled_ discards
  // a partly gathered slice; otherwise the next capture would begin with old samples.
  AudioStatus stop() override {
    if (!stream_) return kAudioOk;
    PulseAudioHardware::Impl::Locked locked(*impl_);
    running_ = false;
    filled_ = 0;
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      if (pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr)) pa_operation_unref(op);
    }
    return kAudioOk;
  }

  // Asks the stream rather than device_, because the server can move a running stream to another
  // device.
  std::optional<AudioDeviceId> currentDevice() override {
    PulseAudioHardware::Impl::Locked locked(*impl_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return std::nullopt;
    const std::uint32_t index = pa_stream_get_device_index(stream_);
    if (index == PA_INVALID_INDEX) return std::nullopt;
    return output_ ? sinkId(index) : sourceId(index);
  }

  // Meant to be called from inside the input callback, the moment when slice_ holds a full slice.
  // It copies from the start of the slice, limited by the frames asked for, the caller's buffer
  // and what has been gathered, and does not use the data up: a second call in the same callback
  // gets the same bytes.
  AudioStatus render(AudioRenderFlags&, std::uint64_t, std::uint32_t frames, AudioBufferList* buffers) override {
    if (!buffers || buffers->count < 1 || !buffers->buffers[0].data) return kBadConfiguration;
    const std::size_t bytes = std::min<std::size_t>({static_cast<std::size_t>(frames) * format_.bytesPerFrame(),
                                                     buffers->buffers[0].byteSize, filled_});
    std::memcpy(buffers->buffers[0].data, slice_.data(), bytes);
    return kAudioOk;
  }

 private:
  // Needs the lock. The callbacks are taken off first so that none reaches this unit during the
  // disconnect. A stream that has already failed or ended is not disconnected, only released.
  void releaseStreamLocked() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  static void onState(pa_stream*, void* data) {
    pa_threaded_mainloop_signal(static_cast<PulseAudioUnit*>(data)->impl_->mainloop, 0);
  }

  static void onWrite(pa_stream*, std::size_t, void* data) {
    auto* self = static_cast<PulseAudioUnit*>(data);
    // A request that comes while the unit is stopped is dropped; the room stays free in the
    // buffer, and start() fills it.
    if (self->running_) self->fillLocked();
  }

  // Writes the whole 10 ms slices the server has room for, all in one block.
  // Every block the server takes from the shared memory comes back to this
  // thread in a release message of its own, a wake-up each: one block for
  // the slices asked for together keeps it to one per request.
  void fillLocked() {
    const std::size_t writable = pa_stream_writable_size(stream_);
    if (writable == static_cast<std::size_t>(-1)) return;
    // Only whole slices are written: with 960-byte slices and 2000 bytes of room, two go out and
    // 80 bytes wait for the next request.
    std::size_t slices = writable / sliceBytes_;
    while (slices > 0) {
      void* target = nullptr;
      // Both a request and an answer: pa_stream_begin_write may hand back a smaller block than was
      // asked for.
      std::size_t size = slices * sliceBytes_;
      if (pa_stream_begin_write(stream_, &target, &size) < 0 || !target || size < sliceBytes_) {
        // A block that was granted but is not used has to be given back before other data is
        // written.
        if (target) pa_stream_cancel_write(stream_);
        target = slice_.data();  // the server's buffer is too small: go through ours
        size = sliceBytes_;
      }
      // May be fewer than asked for, in which case the outer loop goes round again for the rest.
      // On the way through slice_ it is one.
      const std::size_t count = std::min(slices, size / sliceBytes_);
      // Each callback gets exactly one slice at its own offset in the block. Nothing clears the
      // memory beforehand, so the callback has to fill the slice completely, with silence when it
      // has no audio.
      for (std::size_t i = 0; i < count; ++i) {
        AudioBuffer buffer{format_.channels, static_cast<std::uint32_t>(sliceBytes_),
                           static_cast<std::byte*>(target) + i * sliceBytes_};
        AudioBufferList list{1, &buffer};
        AudioRenderFlags flags = 0;
        render_(flags, sampleTime_, sliceFrames_, &list);
        sampleTime_ += sliceFrames_;
      }
      // Without a free function libpulse copies data that is not from its own block, so slice_ can
      // be used again at once.
      if (pa_stream_write(stream_, target, count * sliceBytes_, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      slices -= count;
    }
  }

  static void onRead(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseAudioUnit*>(data);
    const void* bytes = nullptr;
    std::size_t size = 0;
    // Several fragments may be waiting, and each must be dropped before the next can be peeked at.
    while (pa_stream_readable_size(stream) > 0) {
      // Size zero means there is nothing to read, and then pa_stream_drop must not be called.
      if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
      // A null pointer with a size is a gap in the recording: there is nothing to copy, but it
      // still has to be dropped to get past it. Audio arriving while the unit is stopped is
      // dropped too, so it does not turn up after the next start().
      if (bytes && self->running_) self->collect(static_cast<const std::byte*>(bytes), size);
      pa_stream_drop(stream);
    }
  }

  // Gathers captured bytes into 10 ms slices and hands each one on.
  void collect(const std::byte* bytes, std::size_t size) {
    // Fragments need not match slices: with 900 of 960 bytes gathered and 200 arriving, 60
    // complete the slice, the callback runs, and 140 begin the next one.
    while (size > 0) {
      const std::size_t take = std::min(size, sliceBytes_ - filled_);
      std::memcpy(slice_.data() + filled_, bytes, take);
      filled_ += take;
      bytes += take;
      size -= take;
      if (filled_ == sliceBytes_) {
        AudioRenderFlags flags = 0;
        // filled_ is reset only after this call, because render() uses it to know how much it may
        // copy.
        inputCallback_(flags, sampleTime_, sliceFrames_);
        sampleTime_ += sliceFrames_;
        filled_ = 0;
      }
    }
  }

  // Shared, so the connection and its loop stay alive while the unit does, even after the
  // PulseAudioHardware that made it is gone.
  std::shared_ptr<PulseAudioHardware::Impl> impl_;
  bool output_ = false;
  bool input_ = false;
  PulseAudioHardware::Impl::Device device_;
  AudioStreamFormat format_;
  std::uint32_t maxFrames_ = 0;
  AudioRenderCallback render_;
  AudioInputCallback inputCallback_;
  pa_stream* stream_ = nullptr;
  bool running_ = false;  // guarded by the main-loop lock
  std::uint32_t sliceFrames_ = 0;
  std::size_t sliceBytes_ = 0;
  // For capture, the slice being gathered; for playback, a spare buffer used when the server's
  // block is too small.
  std::vector<std::byte> slice_;
  // Bytes gathered in slice_; used for capture only, and zero throughout for playback.
  std::size_t filled_ = 0;
  // Frames handled since the unit was made. Neither stop() nor uninitialize() sets it back, so the
  // callbacks see a time that only grows.
  std::uint64_t sampleTime_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------

PulseAudioHardware::PulseAudioHardware(std::string server) : impl_(std::make_shared<Impl>(std::move(server))) {}

// Drops one reference only; units still in use keep the connection.
PulseAudioHardware::~PulseAudioHardware() = default;

// Tries to connect if there is no connection, so it may block, and a true answer can be the result
// of this very call.
bool PulseAudioHardware::isConnected() {
  Impl::Locked locked(*impl_);
  return locked.ok();
}

// Nothing when the server cannot be reached, an empty list when it has no devices.
std::optional<std::vector<AudioDeviceId>> PulseAudioHardware::deviceIds() {
  auto list = impl_->devices();
  if (!list) return std::nullopt;
  std::vector<AudioDeviceId> ids;
  for (const auto& device : *list) ids.push_back(device.id);
  return ids;
}

std::optional<AudioDeviceId> PulseAudioHardware::defaultOutputDevice() { return impl_->defaultDevice(true); }
std::optional<AudioDeviceId> PulseAudioHardware::defaultInputDevice() { return impl_->defaultDevice(false); }
AudioStatus PulseAudioHardware::setDefaultOutputDevice(AudioDeviceId device) { return impl_->setDefaultSink(device); }

std::optional<std::string> PulseAudioHardware::deviceName(AudioDeviceId id) {
  auto device = impl_->find(id);
  if (!device) return std::nullopt;
  // Falls back to the server's internal name so that a device without a description still has
  // something to show.
  return device->description.empty() ? device->name : device->description;
}

// The id comes from an index the server hands out anew when a device returns, so the name is the
// one to store.
std::optional<std::string> PulseAudioHardware::deviceUID(AudioDeviceId id) {
  auto device = impl_->find(id);
  return device ? std::optional<std::string>(device->name) : std::nullopt;
}

std::optional<bool> PulseAudioHardware::isAlive(AudioDeviceId id) {
  // A device that is listed can be opened; a vanished one reads as unreadable.
  return impl_->find(id) ? std::optional<bool>(true) : std::nullopt;
}

std::optional<double> PulseAudioHardware::nominalSampleRate(AudioDeviceId id) {
  auto device = impl_->find(id);
  return device ? std::optional<double>(device->rate) : std::nullopt;
}

std::optional<std::uint32_t> PulseAudioHardware::bufferFrameSize(AudioDeviceId id, AudioScope scope) {
  auto device = impl_->find(id);
  // A device has one direction only, so asking for the other has no answer; the two methods below
  // follow the same rule.
  if (!device || device->isSink != (scope == AudioScope::output)) return std::nullopt;
  return usecToFrames(device->configuredLatency, device->rate);
}

std::optional<std::uint32_t> PulseAudioHardware::latencyFrames(AudioDeviceId id, AudioScope scope) {
  auto device = impl_->find(id);
  if (!device || device->isSink != (scope == AudioScope::output)) return std::nullopt;
  return usecToFrames(device->latency, device->rate);
}

std::optional<std::uint32_t> PulseAudioHardware::safetyOffsetFrames(AudioDeviceId id, AudioScope scope) {
  // PulseAudio folds its safety margins into the reported latency.
  auto device = impl_->find(id);
  if (!device || device->isSink != (scope == AudioScope::output)) return std::nullopt;
  return 0u;
}

std::optional<std::vector<std::uint32_t>> PulseAudioHardware::streamChannels(AudioDeviceId id, AudioScope scope) {
  auto device = impl_->find(id);
  if (!device) return std::nullopt;
  // A known device asked about its other direction has no streams there, which is a valid empty
  // answer; nothing is returned only for an unknown device.
  if (device->isSink != (scope == AudioScope::output)) return std::vector<std::uint32_t>{};
  return std::vector<std::uint32_t>{device->channels};
}

std::optional<AudioTransportType> PulseAudioHardware::transportType(AudioDeviceId id) {
  auto device = impl_->find(id);
  return device ? std::optional<AudioTransportType>(device->transport) : std::nullopt;
}

// The listener is kept even if the connection fails, and it starts getting notices once a later
// call connects. Ids count up from 1 and are not given out again after a removal.
AudioHardware::ListenerId PulseAudioHardware::addDeviceListListener(std::function<void()> listener) {
  {
    Impl::Locked locked(*impl_);
    (void)locked.ok();  // connects, so that the subscription is in place
  }
  std::lock_guard guard(impl_->listenerMutex);
  impl_->listeners[++impl_->nextListener] = std::move(listener);
  return impl_->nextListener;
}

// A round of notices that has already copied the list still calls the removed listener once.
void PulseAudioHardware::removeDeviceListListener(ListenerId id) {
  std::lock_guard guard(impl_->listenerMutex);
  impl_->listeners.erase(id);
}

// Null when there is no server to connect to. The unit is returned unconfigured: direction,
// device, format and callback must be set before initialize().
std::unique_ptr<AudioUnit> PulseAudioHardware::makeUnit() {
  if (!isConnected()) return nullptr;
  return std::make_unique<PulseAudioUnit>(impl_);
}

}  // namespace orvik::platform
