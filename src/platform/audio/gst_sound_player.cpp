#include "platform/audio/gst_sound_player.h"

#include <gst/base/gsttypefindhelper.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/base/platform_log.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/task_queue.h"
#include "platform/identity/app_info.h"

namespace orvik::platform {
namespace {

constexpr GstClockTime kPrerollTimeout = 5 * GST_SECOND;
// Enough of a file for every sound format's signature (an ID3 tag's size
// comes first; the frames' own headers follow).
constexpr std::size_t kSniffBytes = 4096;

// Making a sound's pipeline sets GStreamer up (the first time) and loads
// plugins: dlopen, and their libraries' constructors. A process that exits
// under a preparation tears those libraries down while they load (seen as an
// abort in a plugin's threading library), so exit waits for every
// preparation posted, even one that has not started yet.
class PreparationsInFlight {
 public:
  static PreparationsInFlight& instance() {
    // Reached from the exit handler: never destroyed.
    static auto* preparations = new PreparationsInFlight();
    return *preparations;
  }
  // Held until the preparation has run, or been dropped unrun with its
  // queue: either way it no longer keeps exit waiting.
  std::shared_ptr<void> begin() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    return std::shared_ptr<void>(nullptr, [](void*) { instance().done(); });
  }

 private:
  PreparationsInFlight() {
    std::atexit([] { instance().waitUntilNone(); });
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    none_.notify_all();
  }
  void waitUntilNone() {
    std::unique_lock lock(mutex_);
    none_.wait(lock, [this] { return count_ == 0; });
  }

  std::mutex mutex_;
  std::condition_variable none_;
  int count_ = 0;
};

// Reads GStreamer's plugin registry (and, on an account that has none yet,
// loads every installed plugin to write it): seconds, and megabytes of heap
// a run that plays no sound should not carry. Only the sounds' threads and
// prepareInBackground() call it while GStreamer is not yet set up.
void ensureGstreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    gst_pb_utils_init();
  });
}

// Whether an installed decoder, demuxer or parser takes `caps`, as playbin
// would look for one. Each format is looked up once: the lookup takes a
// reference on every one of the thousand-odd factories a desktop's plugins
// register, on the main queue, and every tone is loaded anew when it starts
// (the connecting tone as a call is accepted). GStreamer reads its registry
// once, at gst_init, so a format's answer holds for the process. Asked by
// load() on the main queue and by every player's sounds' thread.
bool someElementReads(GstCaps* caps) {
  // The program's own sounds are all of one or two formats; a user's odd
  // ringtones cannot grow the map past this.
  constexpr std::size_t kFormatsKept = 32;
  static std::mutex mutex;
  static std::map<std::string, bool> known;
  gchar* text = gst_caps_to_string(caps);
  const std::string format = text ? text : "";
  g_free(text);
  {
    std::lock_guard lock(mutex);
    if (const auto it = known.find(format); it != known.end()) return it->second;
  }
  const auto kinds = GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_DEMUXER |
                     GST_ELEMENT_FACTORY_TYPE_PARSER;
  GList* all = gst_element_factory_list_get_elements(kinds, GST_RANK_MARGINAL);
  GList* readers = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
  const bool any = readers != nullptr;
  gst_plugin_feature_list_free(readers);
  gst_plugin_feature_list_free(all);
  std::lock_guard lock(mutex);
  if (known.size() < kFormatsKept) known.emplace(format, any);
  return any;
}

// Why the file cannot be a sound here, from its first bytes: a text or a
// picture renamed ".wav", or a sound format no installed plugin reads (named
// as GStreamer's own missing-plugin notices name it). Empty when it may play;
// a broken stream behind a good header is found by the preroll.
std::string whyNoSound(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, kSniffBytes> head{};
  in.read(head.data(), head.size());
  const auto got = static_cast<gsize>(in.gcount());
  if (got == 0) return "the file is empty";
  GstCaps* caps = gst_type_find_helper_for_data(nullptr, reinterpret_cast<const guint8*>(head.data()), got, nullptr);
  if (!caps) return "no sound format GStreamer knows";
  const std::string_view type = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  bool sound = type.starts_with("audio/");
  for (const std::string_view holder : {"application/x-id3", "application/x-apetag", "application/ogg",
                                        "video/quicktime", "application/x-3gp"}) {
    sound = sound || type == holder;
  }
  std::string why;
  if (!sound) {
    why = "no sound but " + std::string(type);
  } else if (!someElementReads(caps)) {
    gchar* description = gst_pb_utils_get_decoder_description(caps);
    why = std::string(type) + " (no " + (description ? description : std::string(type) + " reader") + " installed)";
    g_free(description);
  }
  gst_caps_unref(caps);
  return why;
}

// The error's own words; empty for any other message.
std::string errorText(GstMessage* message) {
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return {};
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Shared between a sound, the tasks on the pipelines' thread and those its
// pipeline posts, which may arrive after the sound is gone. Main queue only,
// but for `playbin`, which only the pipelines' thread makes and drives.
struct PipelineState {
  GstElement* playbin = nullptr;  // none until made, or when it cannot be
  std::string name;  // the file's, for the log
  bool playing = false;
  bool failed = false;  // the preroll or the stream broke: play() refuses
  bool loops = false;
  float volume = 1.0f;
};

// Said on the main queue, once, for a sound that will never play.
void failOnMainQueue(const std::weak_ptr<PipelineState>& weak, std::string why) {
  mainQueue().post([weak, why = std::move(why)] {
    if (auto state = weak.lock()) {
      // The bus's error, where it came first, has said why.
      if (!state->failed) platformLog("[Sound] cannot play " + state->name + ": " + why);
      state->failed = true;
      state->playing = false;
    }
  });
}

void rewind(GstElement* playbin) {
  gst_element_seek_simple(playbin, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH), 0);
}

void pauseAndRewind(GstElement* playbin) {
  gst_element_set_state(playbin, GST_STATE_PAUSED);
  rewind(playbin);
}

void onMainQueue(const std::weak_ptr<PipelineState>& weak, GstMessageType type, const std::string& error,
                 SerialQueue& pipelines) {
  auto state = weak.lock();
  if (!state) return;
  // A sound that breaks is never dropped in silence, once.
  if (type == GST_MESSAGE_ERROR && !state->failed) platformLog("[Sound] cannot play " + state->name + ": " + error);
  if (type == GST_MESSAGE_ERROR) state->failed = true;
  if (!state->playing) return;
  if (type == GST_MESSAGE_EOS && state->loops) {
    pipelines.post([state] { rewind(state->playbin); });
    return;
  }
  state->playing = false;
  if (!state->failed) pipelines.post([state] { pauseAndRewind(state->playbin); });
}

struct BusContext {
  std::weak_ptr<PipelineState> state;
  std::weak_ptr<SerialQueue> pipelines;
};

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
    const BusContext context = *static_cast<BusContext*>(data);
    mainQueue().post([context, type, error = errorText(message)] {
      if (auto pipelines = context.pipelines.lock()) onMainQueue(context.state, type, error, *pipelines);
    });
  }
  return GST_BUS_DROP;
}

// How a sound's pipeline is made on the pipelines' thread.
struct PipelineRecipe {
  std::filesystem::path file;  // absolute
  std::string audioSink;       // factory name; the desktop's default output when empty
  // Whether load() has already found the file to be a sound a plugin reads
  // (GStreamer was set up); otherwise the pipelines' thread finds out.
  bool checked = false;
};

class GstSound final : public Sound {
 public:
  GstSound(PipelineRecipe recipe, std::shared_ptr<SerialQueue> pipelines)
      : state_(std::make_shared<PipelineState>()), pipelines_(std::move(pipelines)) {
    state_->name = recipe.file.filename().string();
    // Everything asked of the sound before its pipeline is made (play,
    // stop, volume) is posted behind this task, so it reaches the pipeline
    // in order once it is there.
    pipelines_->post([state = state_, recipe = std::move(recipe), weakPipelines = std::weak_ptr(pipelines_),
                      preparing = PreparationsInFlight::instance().begin()] {
      ensureGstreamer();
      if (!recipe.checked) {
        if (std::string why = whyNoSound(recipe.file); !why.empty()) {
          failOnMainQueue(state, std::move(why));
          return;
        }
      }
      if (!makePipeline(state, recipe, weakPipelines)) {
        failOnMainQueue(state, "GStreamer has no playbin");
        return;
      }
      preroll(state);
    });
  }

  ~GstSound() override {
    // Stopping joins the streaming threads: never on the main queue.
    pipelines_->post([state = state_] {
      if (!state->playbin) return;
      gst_element_set_state(state->playbin, GST_STATE_NULL);
      GstBus* bus = gst_element_get_bus(state->playbin);
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
      gst_object_unref(bus);
      gst_object_unref(state->playbin);
    });
  }

  bool play() override {
    if (state_->playing || state_->failed) return false;
    state_->playing = true;
    pipelines_->post([state = state_] {
      if (state->playbin) gst_element_set_state(state->playbin, GST_STATE_PLAYING);
    });
    return true;
  }

  bool stop() override {
    const bool was = state_->playing;
    state_->playing = false;
    if (was) {
      pipelines_->post([state = state_] {
        if (state->playbin) pauseAndRewind(state->playbin);
      });
    }
    return was;
  }

  bool isPlaying() const override { return state_->playing; }
  void setLoops(bool loops) override { state_->loops = loops; }
  bool loops() const override { return state_->loops; }

  void setVolume(float volume) override {
    state_->volume = volume < 0 ? 0.0f : (volume > 1 ? 1.0f : volume);
    pipelines_->post([state = state_, volume = static_cast<gdouble>(state_->volume)] {
      if (state->playbin) g_object_set(state->playbin, "volume", volume, nullptr);
    });
  }
  float volume() const override { return state_->volume; }

 private:
  // On the pipelines' thread. False when GStreamer has no playbin.
  static bool makePipeline(const std::shared_ptr<PipelineState>& state, const PipelineRecipe& recipe,
                           const std::weak_ptr<SerialQueue>& pipelines) {
    gchar* uri = g_filename_to_uri(recipe.file.c_str(), nullptr, nullptr);
    GstElement* playbin = uri ? gst_element_factory_make("playbin", nullptr) : nullptr;
    if (!playbin) {
      g_free(uri);
      return false;
    }
    gst_object_ref_sink(playbin);
    g_object_set(playbin, "uri", uri, nullptr);
    g_free(uri);
    if (!recipe.audioSink.empty()) {
      if (GstElement* sink = gst_element_factory_make(recipe.audioSink.c_str(), nullptr)) {
        g_object_set(playbin, "audio-sink", sink, nullptr);
      }
    }
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, &onBusMessage, new BusContext{state, pipelines},
                             [](gpointer data) { delete static_cast<BusContext*>(data); });
    gst_object_unref(bus);
    state->playbin = playbin;
    return true;
  }

  // A file that is no sound after all fails here, off the main queue, and
  // its error reaches the sound through the bus.
  static void preroll(const std::shared_ptr<PipelineState>& state) {
    GstStateChangeReturn result = gst_element_set_state(state->playbin, GST_STATE_PAUSED);
    if (result == GST_STATE_CHANGE_ASYNC) {
      result = gst_element_get_state(state->playbin, nullptr, nullptr, kPrerollTimeout);
    }
    if (result == GST_STATE_CHANGE_FAILURE) failOnMainQueue(state, "the pipeline refused to start");
  }

  std::shared_ptr<PipelineState> state_;
  std::shared_ptr<SerialQueue> pipelines_;
};

}  // namespace

GstSoundPlayer::GstSoundPlayer(std::filesystem::path resources, std::string audioSink)
    : resources_(resources.empty() ? AppInfo::current().resourcesFolder : std::move(resources)),
      audioSink_(std::move(audioSink)),
      pipelines_(std::make_shared<SerialQueue>("com.orvik.sounds")) {}

GstSoundPlayer::~GstSoundPlayer() = default;

void GstSoundPlayer::prepareInBackground() {
  static std::once_flag started;
  std::call_once(started, [] {
    std::thread([preparing = PreparationsInFlight::instance().begin()] { ensureGstreamer(); }).detach();
  });
}

bool GstSoundPlayer::hasWrittenRegistry() {
  std::error_code ec;
  for (const char* variable : {"GST_REGISTRY_1_0", "GST_REGISTRY"}) {
    if (const char* file = g_getenv(variable); file && *file) return std::filesystem::is_regular_file(file, ec);
  }
  // GStreamer names the file after the machine it was built for
  // ("registry.x86_64.bin").
  const std::filesystem::path folder = std::filesystem::path(g_get_user_cache_dir()) / "gstreamer-1.0";
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("registry.") && name.ends_with(".bin") && entry.is_regular_file(ec)) return true;
  }
  return false;
}

bool GstSoundPlayer::isPrepared() { return gst_is_initialized(); }

std::unique_ptr<Sound> GstSoundPlayer::load(const std::filesystem::path& file) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return nullptr;
  PipelineRecipe recipe{std::filesystem::absolute(file, ec), audioSink_, isPrepared()};
  if (ec) return nullptr;
  if (recipe.checked) {
    // Set up already (the registry is read, gst_init has returned): the
    // rest is quick. A file that is there but no sound is refused now, for
    // the caller's stand-in plays instead.
    ensureGstreamer();
    if (const std::string why = whyNoSound(file); !why.empty()) {
      platformLog("[Sound] cannot play " + file.filename().string() + ": " + why);
      return nullptr;
    }
  }
  return std::make_unique<GstSound>(std::move(recipe), pipelines_);
}

std::unique_ptr<Sound> GstSoundPlayer::systemSound(const std::string& name) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  return load(resources_ / "sounds" / "system" / (name + ".wav"));
}

void GstSoundPlayer::beep() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (beep_) beep_->stop();
  beep_ = systemSound("Beep");
  if (beep_) beep_->play();
}

}  // namespace orvik::platform
