#include "platform/audio/gst_sound_player.h"

#include <dlfcn.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/log_capture.h"
#include "platform/test_support/pulse_daemon.h"
#include "platform/test_support/wait_for.h"
#include "platform/test_support/temp_dir.h"

// GStreamer's set-up, held while a test says so: this gst_init comes before
// the library's own for every call in the test executable, and notes a call
// made on the test's main thread, which it never holds.
namespace {
namespace gstreamer_set_up {
std::mutex mutex;
std::condition_variable released;
bool held = false;
std::thread::id mainThread;
std::atomic<bool> calledOnMainThread = false;

void hold(bool hold) {
  {
    std::lock_guard lock(mutex);
    held = hold;
  }
  released.notify_all();
}
}  // namespace gstreamer_set_up
}  // namespace

extern "C" void gst_init(int* argc, char*** argv) {
  namespace gate = gstreamer_set_up;
  if (std::this_thread::get_id() == gate::mainThread) {
    gate::calledOnMainThread = true;
  } else {
    std::unique_lock lock(gate::mutex);
    gate::released.wait(lock, [] { return !gate::held; });
  }
  using GstInit = void (*)(int*, char***);
  static const auto real = reinterpret_cast<GstInit>(dlsym(RTLD_NEXT, "gst_init"));
  real(argc, argv);
}

namespace orvik::platform {
namespace {

// Refusing a file at load is what a player does once GStreamer is set up;
// before that (the first sound of a run) it is found off the main queue.
void setUpGStreamer() {
  GstSoundPlayer::prepareInBackground();
  ASSERT_TRUE(testing::waitFor([] { return GstSoundPlayer::isPrepared(); }, {}, 60.0));
}

// The program's own sounds, played on a private PulseAudio daemon's null sink.
class GstSoundPlayerIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon.isRunning()) << "pulseaudio did not start";
    setenv("PULSE_SERVER", daemon.server().c_str(), 1);
    setUpGStreamer();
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
  // Found from the file's first bytes, at load.
  const Case cases[] = {
      {"ringtone_calm.caf", "[Sound] cannot play ringtone_calm.caf: ", "demuxer installed)"},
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
  {
    // A good header over a stream nothing decodes is found by the preroll,
    // off the main queue: the sound never plays, and says why once.
    testing::LogCapture log(testing::LogCapture::Source::platformLog);
    auto broken = player->load(dir / "call_end.wav");
    ASSERT_NE(broken, nullptr);
    EXPECT_TRUE(waitFor([&] { return !log.lines().empty(); }));
    EXPECT_FALSE(broken->play());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[Sound] cannot play call_end.wav: ", 0), 0u) << lines[0];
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

// An audio server that takes the connection and never answers: opening the
// output waits on it, and so would anything that waited for the preroll.
class SilentAudioServer {
 public:
  explicit SilentAudioServer(const std::filesystem::path& socketPath) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 8) == 0;
    thread_ = std::thread([this] {
      while (true) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
      }
    });
  }
  ~SilentAudioServer() { hangUp(); }

  bool isListening() const { return bound_; }
  int connections() {
    std::lock_guard lock(mutex_);
    return int(clients_.size());
  }
  // Closes every connection: the waiting client fails.
  void hangUp() {
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    listener_ = -1;
    thread_.join();
    std::lock_guard lock(mutex_);
    for (int client : clients_) ::close(client);
    clients_.clear();
  }

 private:
  int listener_ = -1;
  bool bound_ = false;
  std::mutex mutex_;
  std::vector<int> clients_;
  std::thread thread_;
};

// Loading and playing return at once while the output is still opening off
// the main queue; the sound plays as far as it can: here it fails once the
// server hangs up, and then ends as a sound that ends by itself does.
TEST(GstSoundPlayer, LoadingAndPlayingNeverWaitForTheOutput) {
  VirtualQueue queue;
  ScopedMainQueue mainQueue{queue};
  testing::TempDir dir;
  SilentAudioServer server(dir / "native");
  ASSERT_TRUE(server.isListening());
  setenv("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str(), 1);
  auto player = std::make_unique<GstSoundPlayer>(std::filesystem::path(ORVIK_SOURCE_DIR) / "resources", "pulsesink");

  // The safety net: a main queue stuck on the server is let go after a while.
  std::atomic<bool> returned = false, hungUp = false;
  std::thread watchdog([&] {
    for (int i = 0; i < 100 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!returned) {
      hungUp = true;
      server.hangUp();
    }
  });
  auto sound = player->systemSound("Pop");
  const bool played = sound && sound->play();
  returned = true;
  watchdog.join();
  EXPECT_FALSE(hungUp) << "loading or playing waited for the audio server";
  ASSERT_NE(sound, nullptr);
  EXPECT_TRUE(played);
  EXPECT_TRUE(sound->isPlaying());
  EXPECT_TRUE(testing::waitFor([&] { return server.connections() > 0; }, [&] { queue.runUntilIdle(); }, 10.0));

  server.hangUp();
  EXPECT_TRUE(testing::waitFor([&] { return !sound->isPlaying(); }, [&] { queue.runUntilIdle(); }, 30.0));
  EXPECT_FALSE(sound->play());  // a broken output stays broken
  sound.reset();
  player.reset();
  unsetenv("PULSE_SERVER");
}

// The first sound of a run sets GStreamer up on the sounds' thread: load()
// and play() return while the set-up is held, and once it is done the sound
// plays to its end through a real pipeline, or, when the file turns out to
// be no sound, says why once and never plays. Run in a fresh process, where
// nothing has set GStreamer up.
TEST(GstSoundPlayer, TheFirstSoundSetsGStreamerUpOffTheMainQueue) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    const char* file;  // under the program's sounds; a text when none
    bool plays;
  };
  const Case cases[] = {
      {"a sound", "call_end.wav", true},
      {"no sound", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          gstreamer_set_up::mainThread = std::this_thread::get_id();
          VirtualQueue queue;
          ScopedMainQueue mainQueue{queue};
          testing::PulseDaemon daemon{{"nullA"}};
          setenv("PULSE_SERVER", daemon.server().c_str(), 1);
          testing::TempDir dir;
          testing::TempDir::writeFile(dir / "notes.wav", "not a sound at all");
          const std::filesystem::path resources = std::filesystem::path(ORVIK_SOURCE_DIR) / "resources";
          const std::filesystem::path file = c.file ? resources / "sounds" / c.file : dir / "notes.wav";
          testing::LogCapture log(testing::LogCapture::Source::platformLog);
          const auto fail = [&](const char* why) {
            std::fprintf(stderr, "%s\n", why);
            std::_Exit(1);
          };

          gstreamer_set_up::hold(true);
          GstSoundPlayer player(resources, "pulsesink");
          auto sound = player.load(file);
          if (!sound) fail("load() refused a file while GStreamer was not set up");
          sound->setVolume(0.5f);
          if (!sound->play() || !sound->isPlaying()) fail("play() refused");
          if (gstreamer_set_up::calledOnMainThread || gst_is_initialized()) fail("set up on the main thread");
          gstreamer_set_up::hold(false);

          const auto run = [&] { queue.runUntilIdle(); };
          if (c.plays) {
            if (!testing::waitFor([&] { return daemon.sinksWithStreams() == std::vector<std::string>{"nullA"}; }, run))
              fail("the sound never reached the audio server");
            if (!testing::waitFor([&] { return !sound->isPlaying(); }, run)) fail("the sound never ended");
            if (!log.lines().empty()) fail("a sound that plays logged");
          } else {
            if (!testing::waitFor([&] { return !log.lines().empty(); }, run)) fail("nothing logged");
            run();
            const auto lines = log.lines();
            if (lines.size() != 1 || lines[0].rfind("[Sound] cannot play notes.wav: ", 0) != 0) fail("not logged once");
            if (sound->isPlaying() || sound->play()) fail("a file that is no sound plays");
          }
          if (gstreamer_set_up::calledOnMainThread) fail("set up on the main thread");
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// A quit while the first sound is still setting GStreamer up and loading
// its playback machinery waits for it: the libraries being loaded are never
// torn down under the load. Here exit comes right after the sound is
// loaded, and what the process's own exit handlers find loaded is everything
// the first sound's preparation loads.
TEST(GstSoundPlayer, AnExitWhileTheFirstSoundIsPreparedWaitsForIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        VirtualQueue queue;
        ScopedMainQueue mainQueue{queue};
        GstSoundPlayer player(std::filesystem::path(ORVIK_SOURCE_DIR) / "resources", "fakesink");
        // Registered before the preparation's own handler, so it runs after it.
        std::atexit([] {
          bool all = gst_is_initialized();
          for (const char* name : {"playback", "wavparse", "typefindfunctions"}) {
            GstPlugin* plugin = all ? gst_registry_find_plugin(gst_registry_get(), name) : nullptr;
            all = all && plugin && gst_plugin_is_loaded(plugin);
            if (plugin) gst_object_unref(plugin);
          }
          std::_Exit(all ? 0 : 3);
        });
        auto sound = player.load(std::filesystem::path(ORVIK_SOURCE_DIR) / "resources" / "sounds" / "ringtone_default.wav");
        std::exit(sound ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// Counts, through GStreamer's own tracing hook, the element factories the
// thread that made it takes a reference on.
struct FactoryRefCounter {
  GstTracer parent;
  GThread* thread;
  int reffed;
};
struct FactoryRefCounterClass {
  GstTracerClass parent;
};
G_DEFINE_TYPE(FactoryRefCounter, factory_ref_counter, GST_TYPE_TRACER)
void factory_ref_counter_class_init(FactoryRefCounterClass*) {}
void factory_ref_counter_init(FactoryRefCounter* self) {
  self->thread = g_thread_self();
  gst_tracing_register_hook(GST_TRACER(self), "object-reffed",
                            G_CALLBACK(+[](FactoryRefCounter* counter, GstClockTime, GstObject* object, gint) {
                              if (g_thread_self() == counter->thread && GST_IS_ELEMENT_FACTORY(object)) ++counter->reffed;
                            }));
}

// Whether a file's format can be read is asked of the registry once per
// format: a second sound of a format already seen, as the connecting tone is
// after the ringtone, loads without walking the thousand-odd factories again
// (playbin and the sink are made on the sounds' thread). GStreamer is set up
// first: a player checks the format at load only then. Run in a fresh
// process: a tracer cannot be taken off again, and no format has been seen
// yet.
TEST(GstSoundPlayer, AFormatIsCheckedAgainstTheInstalledPluginsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        VirtualQueue queue;
        ScopedMainQueue mainQueue{queue};
        gst_init(nullptr, nullptr);
        const std::filesystem::path sounds = std::filesystem::path(ORVIK_SOURCE_DIR) / "resources" / "sounds";
        GstSoundPlayer player(std::filesystem::path(ORVIK_SOURCE_DIR) / "resources", "fakesink");
        auto* counter = static_cast<FactoryRefCounter*>(g_object_new(factory_ref_counter_get_type(), nullptr));
        const bool first = player.load(sounds / "ringtone_default.wav") != nullptr;
        const int firstReffed = counter->reffed;
        counter->reffed = 0;
        const bool second = player.load(sounds / "call_connecting.wav") != nullptr;
        std::fprintf(stderr, "first load reffed %d factories, second %d\n", firstReffed, counter->reffed);
        std::_Exit(first && second && firstReffed > 100 && counter->reffed < 10 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvik::platform
