#include "app/app_services.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtkmm/init.h>
#include <gtkmm/messagedialog.h>

#include "app/distribution_log.h"
#include "app/main_window.h"
#include "calls/control/call_control.h"
#include "calls/control/native_call_manager.h"
#include "calls/media/call_audio_device.h"
#include "calls/media/call_audio_manager.h"
#include "calls/media/call_audio_router.h"
#include "calls/media/call_peer_connection.h"
#include "calls/media/test_support/silent_call_audio.h"
#include "calls/screens/test_support/widget_tree.h"
#include "calls/windows/native_audio_call_window.h"
#include "core/network_monitor.h"
#include "core/service_config.h"
#include "core/web_load_diagnostics.h"
#include "platform/audio/fake_audio_hardware.h"
#include "platform/audio/fake_sound_player.h"
#include "platform/desktop/fake_secret_store.h"
#include "platform/identity/app_folders.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/gtk_started.h"
#include "platform/test_support/local_web_server.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

using testing::LocalWebServer;
using testing::TempDir;
using testing::TestHome;
using testing::runMainLoopUntil;
using testing::TestCertificates;

// The program's own wiring, in a process of its own: the service override
// file, the root's diagnostics file and the overlays, against a local server
// whose key is not the pinned one.
TEST(AppServicesIntegration, APinMismatchIsRecordedInTheDiagnosticsFileAndShownAsAnError) {
  if (!serviceOverrideBuild()) GTEST_SKIP() << "only builds that read the override trust a local CA";
  TestHome home;
  // Restored when the test ends: later tests in this process start programs.
  orvik::testing::ScopedEnvironment environment;
  TestCertificates certificates(home.outside());
  ASSERT_TRUE(certificates.ok);
  LocalWebServer server(&certificates);
  server.route("/", {200, "text/html", "<div id=root><p>hi</p></div>"});
  const auto config = home.outside() / "service.json";
  TempDir::writeFile(config, R"({"webAppURL": ")" + server.url("/") + R"(", "webHosts": ["127.0.0.1"],
      "pinnedWebHost": "127.0.0.1", "webPins": ["AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="],
      "extraCAFile": ")" + certificates.caFile.string() + R"("})");
  environment.set("ORVIK_SERVICE_CONFIG", config.string());

  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  Gtk::init_gtkmm_internals();
  std::vector<std::string> distribution;
  setDistributionSystemLog([&](const std::string& line) { distribution.push_back(line); });
  AppServices::Options options;
  options.ephemeralWebSession = true;
  options.secretStore = std::make_unique<platform::FakeSecretStore>();
  AppServices services(std::move(options));
  MainWindow window(nullptr, MainWindowServices{services.defaults(), services.calls(), services.network(),
                                                services.theme(), services.titlebarLayout()});
  window.present();
  services.installMainWebView(window.home());
  MainWebView* web = services.mainWebView();
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(window.home().webView(), web);
  // The call engine waits for its first use.
  EXPECT_FALSE(services.isCallEngineLoaded());

  const auto diagnostics = services.webLoadDiagnostics().file();
  auto recorded = [&] {
    services.webLoadDiagnostics().flush();
    return std::filesystem::exists(diagnostics) &&
           TempDir::readFile(diagnostics).find("FAIL stage=certificatePinning") != std::string::npos &&
           web->state()->errorMessage().has_value();
  };
  ASSERT_TRUE(runMainLoopUntil(recorded, 60.0)) << TempDir::readFile(diagnostics);
  EXPECT_NE(TempDir::readFile(diagnostics).find("details=host=127.0.0.1"), std::string::npos);
  EXPECT_FALSE(web->state()->isLoading());
  // Told once, when the page scripts went in (after the device identifier came).
  EXPECT_EQ(distribution,
            std::vector<std::string>{"web told: window.ORVIK_DISTRIBUTION='bucket', user-agent tag=''"});
  setDistributionSystemLog({});
}

// The root as the program builds it, on a web session that keeps nothing and
// a keyring of the test's own.
std::unique_ptr<AppServices> bareRoot() {
  // The tests that build it have asked for a display first.
  orvik::testing::gtkStarted();
  Gtk::init_gtkmm_internals();
  AppServices::Options options;
  options.ephemeralWebSession = true;
  options.secretStore = std::make_unique<platform::FakeSecretStore>();
  return std::make_unique<AppServices>(std::move(options));
}

// GStreamer's registry, plugins and codec libraries load with the first
// sound the program plays, not with start-up: the notification manager holds
// the root's sound player from the start.
TEST(AppServicesIntegration, TheSoundSystemLoadsWithTheFirstSoundNotWithTheRoot) {
  TestHome home;
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  auto root = bareRoot();
  AppServices& services = *root;
  EXPECT_FALSE(gst_is_initialized());

  // Here the incoming ringtone is the first sound.
  services.callAudio().startTone(CallAudioManager::Tone::incomingRingtone);
  EXPECT_TRUE(runMainLoopUntil([] { return gst_is_initialized() != FALSE; }, 30.0));
  services.callAudio().stopTone();
}

// The first load waits for the exfil guard: the root has it compiled (or
// loaded) before any window or web view is built, so the window's first
// frames do not stand between the guard and the load.
TEST(AppServicesIntegration, TheExfilGuardIsMadeReadyBeforeAnyWebView) {
  TestHome home;
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  auto root = bareRoot();
  EXPECT_EQ(root->mainWebView(), nullptr);
  const auto digest = platform::applicationSupportFolder() / "content-filters" / "orvik-exfil-guard.rules-sha256";
  EXPECT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(digest); }, 30.0));
}

// The root built on what the test hands it: a settings store, a sound
// player and a sound system of the test's own, which outlive it.
struct HandedRoot {
  explicit HandedRoot(const std::filesystem::path& folder) : defaults(folder / "defaults.json") {
    // The tests that build it have asked for a display first.
    orvik::testing::gtkStarted();
    Gtk::init_gtkmm_internals();
  }
  AppServices& start() {
    AppServices::Options options;
    options.ephemeralWebSession = true;
    options.secretStore = std::make_unique<platform::FakeSecretStore>();
    options.defaults = &defaults;
    options.soundPlayer = &player;
    options.audioHardware = &hardware;
    services = std::make_unique<AppServices>(std::move(options));
    return *services;
  }
  platform::UserDefaults defaults;
  platform::FakeSoundPlayer player;
  platform::FakeAudioHardware hardware;
  std::unique_ptr<AppServices> services;
};

// What the root is handed is what its call audio uses: the settings store,
// the sound player and the sound system, none of them the program's own.
TEST(AppServicesIntegration, CallAudioPlaysAndRoutesThroughWhatTheRootIsHanded) {
  TestHome home;
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  HandedRoot root(home.outside() / "handed");
  // The incoming ringtone muted, in this store only.
  root.defaults.setDictionary(CallAudioManager::volumesKey, {{"incomingRingtone", 0}});
  platform::FakeSoundPlayer& player = root.player;
  player.setSystemSounds({"Funk", "Pop"});
  root.hardware.addDevice(platform::FakeAudioDevice::output(7, "Desk Speakers"));
  AppServices& services = root.start();
  EXPECT_EQ(&services.defaults(), &root.defaults);
  EXPECT_EQ(&services.audioHardware(), &root.hardware);

  services.callAudio().startTone(CallAudioManager::Tone::incomingRingtone);
  EXPECT_TRUE(player.playing().empty());
  services.callAudio().startTone(CallAudioManager::Tone::ringback);
  ASSERT_EQ(player.playing().size(), 1u);
  EXPECT_EQ(player.playing()[0]->name, "call_ringback.wav");
  services.callAudio().stopTone();
  EXPECT_TRUE(player.playing().empty());

  // A call's audio device is made on the handed-in sound system and is the
  // one the router finds.
  auto device = services.peerConnectionOptions().makeAudioDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(services.callAudioDevices().current(), device);
  EXPECT_EQ(device->deviceName(7), "Desk Speakers");
}

// The call windows load their pictures through the loader the root owns: the
// party's avatar in an opened call window reaches the picture's server.
TEST(AppServicesIntegration, TheCallWindowsLoadPicturesThroughTheRootsLoader) {
  TestHome home;
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  Gtk::init_gtkmm_internals();
  LocalWebServer server;
  server.route("/bob.png", {200, "image/png", "not really a picture"});
  platform::UserDefaults defaults(home.outside() / "handed" / "defaults.json");
  platform::FakeSoundPlayer player;
  AppServices::Options options;
  options.ephemeralWebSession = true;
  options.secretStore = std::make_unique<platform::FakeSecretStore>();
  options.defaults = &defaults;
  options.soundPlayer = &player;
  AppServices services(std::move(options));
  services.audioCallWindow().open({"bob_7", "100200300", server.url("/bob.png"), false, true, /*connecting=*/true});
  EXPECT_TRUE(runMainLoopUntil([&] { return server.received("/bob.png"); }, 10.0));
  services.audioCallWindow().close();
}

// The page's theme choice reaches GTK's own windows through the root's
// binding: a dialog opened after each choice is drawn in that theme.
TEST(AppServicesIntegration, ThePagesThemeChoiceReachesGtksOwnDialogs) {
  TestHome home;
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  auto root = bareRoot();
  AppServices& services = *root;
  auto luminance = [](BarColour c) { return (0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255; };
  for (const bool dark : {false, true, false}) {
    services.theme().setDarkMode(dark);
    Gtk::MessageDialog dialog("Update Installed", false, Gtk::MessageType::INFO, Gtk::ButtonsType::OK);
    dialog.present();
    ASSERT_TRUE(runMainLoopUntil([&] { return dialog.get_mapped() && dialog.get_width() > 20; }, 10.0));
    orvik::testing::settle(dialog);
    orvik::testing::saveScreenshot(dialog, "AppServicesIntegration", dark ? "dialog-dark" : "dialog-light");
    const orvik::testing::WidgetPicture picture = orvik::testing::drawnPicture(dialog);
    ASSERT_TRUE(picture.valid());
    // The dialog's own background, inside its edge.
    const double background = luminance(picture.at(6, picture.height() / 2));
    if (dark) {
      EXPECT_LT(background, 0.3) << "a dark dialog after the page chose dark";
    } else {
      EXPECT_GT(background, 0.7) << "a light dialog after the page chose light";
    }
    dialog.set_visible(false);
  }
}

// The root's call manager starts the output's following of the devices when
// its call connects and stops it when the call is torn down: a headset
// plugged in mid-call takes the call's playout over, one plugged in after
// the call changes nothing.
TEST(AppServicesIntegration, AHeadsetPluggedInMidCallTakesTheCallOverUntilTheCallIsTornDown) {
  TestHome home;
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  HandedRoot root(home.outside() / "handed");
  platform::FakeAudioHardware& hardware = root.hardware;
  hardware.addDevice(platform::FakeAudioDevice::output(7, "Desk Speakers", platform::AudioTransportType::builtIn));
  hardware.setDefaultOutput(7);
  AppServices& services = root.start();
  auto playingOn = [&] {
    auto* unit = hardware.runningUnit(platform::AudioScope::output);
    return unit ? unit->device() : platform::kNoAudioDevice;
  };

  // The call's audio device plays on the default output while ICE connects.
  testing::SilentCallAudio delegate;
  auto device = services.peerConnectionOptions().makeAudioDevice();
  ASSERT_TRUE(device && device->initializeWithDelegate(&delegate));
  ASSERT_TRUE(device->initializePlayout());
  ASSERT_TRUE(device->startPlayout());
  EXPECT_EQ(playingOn(), 7u);
  NativeCallManager& manager = services.callManager();
  // No call server here: the call enters connecting through the state
  // machine's own entry point.
  manager.updateState(CallState::Kind::connecting);
  manager.peerConnectionDidChangeIceState(PeerConnectionState::connected);
  ASSERT_EQ(manager.callState().kind(), CallState::Kind::connected);
  EXPECT_TRUE(services.audioRouter().isAutoSwitching());

  hardware.addDevice(platform::FakeAudioDevice::output(9, "USB Headset", platform::AudioTransportType::usb));
  EXPECT_TRUE(runMainLoopUntil([&] { return playingOn() == 9u; }, 10.0));
  // Only the call moved; the system's default output stays.
  EXPECT_EQ(hardware.defaultOutputDevice(), 7u);
  EXPECT_TRUE(hardware.setDefaultRequests().empty());

  manager.cleanup();
  EXPECT_FALSE(services.audioRouter().isAutoSwitching());
  hardware.addDevice(platform::FakeAudioDevice::output(11, "Bluetooth Speaker",
                                                       platform::AudioTransportType::bluetooth));
  runMainLoopUntil([] { return false; }, 0.5);
  EXPECT_EQ(playingOn(), 9u);
  EXPECT_TRUE(hardware.setDefaultRequests().empty());
  EXPECT_TRUE(device->terminateDevice());
}

}  // namespace
}  // namespace orvik
