// The audio call window as a person meets it, under Xvfb with a private
// PulseAudio daemon whose null sinks stand for the output devices: an
// incoming call rings with Decline and Accept; once connected the window
// shows Output, Mute and End with the call time in gold; the output dialog
// lists the sinks with the call's current one first, and choosing the other
// moves the call's stream there. A screenshot of each state is written to
// test-output/AudioCallWindowIntegration/ in the build tree.
#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "calls/control/shared/call_ports.h"
#include "calls/control/shared/call_strings.h"
#include "calls/control/test_support/recording_call_control.h"
#include "calls/media/call_audio_device.h"
#include "calls/media/call_audio_router.h"
#include "calls/media/test_support/silent_call_audio.h"
#include "calls/screens/audio_call_elements.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/output_device_picker.h"
#include "calls/screens/output_device_picker_dialog.h"
#include "calls/screens/test_support/widget_tree.h"
#include "calls/windows/audio_call_window_gtk.h"
#include "calls/windows/floating_call_panel_control.h"
#include "calls/windows/native_audio_call_window.h"
#include "calls/windows/test_support/call_alert_titles.h"
#include "platform/audio/pulse_audio_hardware.h"
#include "platform/capture/capture_authorization.h"
#include "platform/capture/fake_capture_authorization.h"
#include "platform/test_support/pulse_daemon.h"
#include "platform/windows/window_placement.h"

namespace orvik {
namespace {

using Names = std::vector<std::string>;
constexpr const char* kSuite = "AudioCallWindowIntegration";

// Joins the real window, controller, audio router and PulseAudio hardware to a recording call
// manager. That manager carries nothing out by itself, so the tests play its part: they set the
// call state, open and close the window and start the audio.
class AudioCallWindowIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp here with the later members still null, and TearDown runs all the same,
    // which is why it tests device before using it.
    if (!orvik::testing::PulseDaemon::available()) GTEST_SKIP() << "pulseaudio is not installed (scripts/deps)";
    ASSERT_TRUE(daemon.isRunning()) << "pulseaudio did not start";
    ASSERT_TRUE(testing::startGtk()) << "needs a display: run under xvfb-run";
    hardware = std::make_unique<platform::PulseAudioHardware>(daemon.server());
    device = std::make_shared<CallAudioDevice>(*hardware, [](const std::string&) {});
    // The router asks for the device through the fixture member, so it works with the same device
    // the test starts and stops.
    router = CallAudioRouter::create(*hardware, [this] { return device; }, [](const std::string&) {});
    routing = std::make_unique<RouterAudioOutputRouting>([this]() -> CallAudioRouter& { return *router; });
    placement = platform::makeWindowPlacement();
    AudioCallViewOptions view;
    view.outputRouting = routing.get();
    view.logoFile = std::filesystem::path(ORVIK_SOURCE_DIR) / "resources" / "images" / "orvik_desktop_logo.svg";
    controller = NativeAudioCallWindow::create({{calls, authorization, strings, nullptr, panel, alerts,
                                                 [](const std::string&) {}},
                                                [this](const CallWindowSetup& setup, AudioCallViewModel& model,
                                                       AudioCallActions actions, CallWindowDelegate& delegate)
                                                    -> std::unique_ptr<CallWindowSurface> {
                                                  // Builds the window as the program does, but also
                                                  // keeps a plain pointer to it so the tests can reach
                                                  // its widgets. The controller owns the window, so
                                                  // the pointer must not be used once the window is
                                                  // gone.
                                                  auto built = std::make_unique<AudioCallWindowGtk>(
                                                      AudioCallWindowGtk::Context{*placement, strings, viewOptions},
                                                      setup, model, std::move(actions), delegate);
                                                  gtkWindow = built.get();
                                                  return built;
                                                }});
    // The lambda above reads this member when it runs, not when it is made, so the assignment has
    // to come before the first open. Otherwise the view would get no routing and no logo.
    viewOptions = view;
    // The manager places the call it is asked for.
    calls.onMakeCall = [this] { calls.state = CallState(CallState::Kind::calling); };
  }

  void TearDown() override {
    // The controller goes first, because its window's view reaches the router through routing. The
    // condition never holds, so the main loop simply runs for 0.1 s and can finish pending work
    // before the audio is taken down.
    controller.reset();
    testing::iterateUntil([] { return false; }, 0.1);
    if (device) {
      device->stopPlayout();
      device->terminateDevice();
    }
    router.reset();
  }

  Gtk::Window& window() { return gtkWindow->window(); }
  Gtk::Button* button(const std::string& name) {
    return dynamic_cast<Gtk::Button*>(testing::findByName(window(), name));
  }
  // Device ids are numbers known only at run time, so tests look them up by the sink's name. An
  // unknown name, or a device list that can't be read, gives no value.
  std::optional<platform::AudioDeviceId> idOf(const std::string& uid) {
    for (auto id : hardware->deviceIds().value_or(std::vector<platform::AudioDeviceId>{})) {
      if (hardware->deviceUID(id) == uid) return id;
    }
    return std::nullopt;
  }
  // The list must equal this one sink, so success after a move also shows that no stream stayed
  // behind on the other.
  bool streamOn(const std::string& sink) {
    return testing::iterateUntil([&] { return daemon.sinksWithStreams() == std::vector<std::string>{sink}; });
  }
  void screenshot(const std::string& name) {
    testing::settle(window());
    EXPECT_FALSE(testing::saveScreenshot(window(), kSuite, name).empty()) << name;
  }

  // Members are destroyed in reverse order, so the daemon, declared first, outlives the hardware
  // connected to it.
  orvik::testing::PulseDaemon daemon;
  std::unique_ptr<platform::PulseAudioHardware> hardware;
  std::shared_ptr<CallAudioDevice> device;
  std::shared_ptr<CallAudioRouter> router;
  std::unique_ptr<RouterAudioOutputRouting> routing;
  std::unique_ptr<platform::WindowPlacement> placement;
  AudioCallViewOptions viewOptions;
  CallStrings strings{[](const std::string&) {}};
  testing::RecordingCallControl calls;
  platform::FakeCaptureAuthorization authorization;
  NoFloatingCallPanel panel;
  orvik::testing::CallAlertTitles alerts;
  AudioCallWindowGtk* gtkWindow = nullptr;
  std::shared_ptr<NativeAudioCallWindow> controller;
  // The device is handed the address of this object, which as the last member is destroyed first;
  // TearDown must therefore stop and terminate the device before that.
  testing::SilentCallAudio far;
};

TEST_F(AudioCallWindowIntegration, AnIncomingCallRingsConnectsAndMovesItsAudio) {
  // The state is set before open, so the controller finds a ringing call when it builds the
  // window.
  calls.state = CallState::Kind::ringing;
  controller->open({"anna_lee", "15551234567", "", true, true, false, false});
  ASSERT_TRUE(gtkWindow);
  ASSERT_TRUE(testing::iterateUntil([&] { return window().get_mapped(); }));
  EXPECT_EQ(window().get_title(), "Orvik – Incoming Audio Call");
  // The list is compared whole and in order, so it also proves that Output, Mute and End are
  // absent while the call rings.
  EXPECT_EQ(testing::shownNames(window(), "audio-call-"),
            (Names{"audio-call-window", "audio-call-view", "audio-call-column", "audio-call-logo", "audio-call-name",
                   "audio-call-id", "audio-call-timer", "audio-call-dots", "audio-call-secure-notice",
                   "audio-call-controls", "audio-call-decline", "audio-call-accept"}));
  const auto ringing = testing::shownTexts(window());
  // The number is shown in groups of three from the left with the rest at the end: 15551234567
  // becomes 155 512 345 67.
  for (const char* text : {"anna_lee", "OrvikID: 155 512 345 67", "Incoming call",
                           "You are making a secure end to\nend encrypted call"}) {
    EXPECT_NE(std::find(ringing.begin(), ringing.end(), text), ringing.end()) << text;
  }
  // A mapped window may not have its size yet, so the exact width is checked only once it is above
  // 0.
  EXPECT_TRUE(testing::iterateUntil([&] { return window().get_width() > 0; }));
  EXPECT_EQ(window().get_width(), NativeAudioCallWindow::kWidth);
  screenshot("1-incoming");

  testing::click(button("audio-call-accept"));
  // The whole list is compared: opening a ringing call must not have asked the manager for
  // anything before this click.
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"acceptCall"}));

  // The manager answers: the window is opened as connecting, the call's
  // audio starts, and the call connects.
  calls.state = CallState::Kind::connecting;
  controller->open({"anna_lee", "15551234567", "", true, true, true, false});
  // The device needs its delegate first, then prepared playout, then the start; only then does a
  // stream exist for the picker to move.
  ASSERT_TRUE(device->initializeWithDelegate(&far));
  ASSERT_TRUE(device->initializePlayout());
  ASSERT_TRUE(device->startPlayout());
  // The starting point for the move further down, which has to end on nullB.
  ASSERT_TRUE(streamOn("nullA"));
  EXPECT_EQ(testing::shownNames(window(), "audio-call-")
                .back(), "audio-call-end");
  screenshot("2-connecting");

  calls.state = CallState::Kind::connected;
  // No call timer runs here, so the test writes the connected state and a fixed time straight into
  // the model that the view shows.
  controller->model().update([](AudioCallViewState& s) {
    s.isConnected = true;
    s.timerText = "00:07";
  });
  testing::settle(window());
  // The connecting dots fade out over 0.3 s before they go.
  EXPECT_TRUE(testing::iterateUntil([&] {
    const Names names = testing::shownNames(window(), "audio-call-");
    return std::count(names.begin(), names.end(), "audio-call-dots") == 0;
  }, 3.0));
  // The names are read again after the wait, since the earlier list lived only inside the
  // condition. The last three are the button row from left to right.
  const Names inCall = testing::shownNames(window(), "audio-call-");
  EXPECT_EQ(Names(inCall.end() - 3, inCall.end()), (Names{"audio-call-output", "audio-call-mute", "audio-call-end"}));
  EXPECT_EQ(std::count(inCall.begin(), inCall.end(), "audio-call-dots"), 0);
  auto& view = gtkWindow->view();
  EXPECT_EQ(view.presentation().timerColor, callcolors::gold);
  const auto connected = testing::shownTexts(window());
  EXPECT_NE(std::find(connected.begin(), connected.end(), "00:07"), connected.end());
  screenshot("3-connected");

  testing::click(button("audio-call-mute"));
  EXPECT_EQ(calls.calls.back(), "setMuted true");
  // The icon can be read only through the button's own class. The slashed symbol shows that the
  // view followed the click and not just that the manager was told.
  auto* mute = dynamic_cast<AudioCircleBtn*>(button("audio-call-mute"));
  ASSERT_NE(mute, nullptr);
  EXPECT_EQ(mute->icon().symbol(), "microphone.slash.fill");
  screenshot("4-muted");

  // The output dialog: both sinks, the call's own first and marked.
  testing::click(button("audio-call-output"));
  // The picker pointer can still be null just after the click, so it is tested before the mapped
  // state is asked for.
  ASSERT_TRUE(testing::iterateUntil([&] { return view.outputPicker() && view.outputPicker()->get_mapped(); }));
  auto buttons = view.outputPicker()->buttons();
  // Two sinks and Cancel make three. This is an assertion because the lines below index the list.
  ASSERT_EQ(buttons.size(), 3u);
  const auto a = idOf("nullA");
  const auto b = idOf("nullB");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(std::string(buttons[0]->get_name()), "output-device-" + std::to_string(*a));
  // A search limited to position 0 gives 0 when the label starts with the mark and npos when it
  // does not, so the first button must have it and the second must not.
  EXPECT_EQ(std::string(buttons[0]->get_label()).rfind("✓ ", 0), 0u);
  EXPECT_EQ(std::string(buttons[1]->get_name()), "output-device-" + std::to_string(*b));
  EXPECT_EQ(std::string(buttons[1]->get_label()).rfind("✓ ", 0), std::string::npos);
  EXPECT_EQ(std::string(buttons[2]->get_label()), "Cancel");
  testing::settle(*view.outputPicker());
  EXPECT_FALSE(testing::saveScreenshot(*view.outputPicker(), kSuite, "5-output-picker").empty());

  // This click closes the dialog, so the pointers in buttons are not used again until the list is
  // fetched from the next one.
  testing::click(buttons[1]);
  EXPECT_TRUE(streamOn("nullB"));
  // The stream has to be moved while it plays; a move that stopped playout would fail here.
  EXPECT_TRUE(device->isPlaying());
  EXPECT_TRUE(testing::iterateUntil([&] { return !view.isOutputPickerShown(); }));

  // Opened again, the new sink leads.
  testing::click(button("audio-call-output"));
  ASSERT_TRUE(testing::iterateUntil([&] { return view.outputPicker() && view.outputPicker()->get_mapped(); }));
  buttons = view.outputPicker()->buttons();
  EXPECT_EQ(std::string(buttons[0]->get_name()), "output-device-" + std::to_string(*b));
  // The last button is Cancel, which closes the dialog without choosing a device.
  testing::click(buttons.back());
  EXPECT_TRUE(testing::iterateUntil([&] { return !view.isOutputPickerShown(); }));

  // Hanging up goes to the manager; the manager closes the window.
  testing::click(button("audio-call-end"));
  // The click only records the request and the recording manager does not act on it, so the test
  // closes the window itself on the next line.
  EXPECT_EQ(calls.calls.back(), "endCall");
  controller->close();
  EXPECT_TRUE(testing::iterateUntil([&] { return !controller->hasWindow(); }));
}

TEST_F(AudioCallWindowIntegration, AnOutgoingCallShowsItsInCallRowInTheLightTheme) {
  controller->open({"bob", "4711", "", false, false, false, true});
  ASSERT_TRUE(gtkWindow);
  // Opening an outgoing call itself asks the manager to place it, with no click. The onMakeCall
  // hook from SetUp then sets the state to calling.
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"makeCall bob 4711 audio"}));
  ASSERT_TRUE(testing::iterateUntil([&] { return window().get_mapped(); }));
  EXPECT_EQ(window().get_title(), "Orvik – Audio Call");
  const Names shown = testing::shownNames(window(), "audio-call-");
  EXPECT_NE(std::find(shown.begin(), shown.end(), "audio-call-dots"), shown.end());
  // The in-call row is there before anyone answers, while the dots still show that the call is not
  // connected.
  EXPECT_EQ(Names(shown.end() - 3, shown.end()), (Names{"audio-call-output", "audio-call-mute", "audio-call-end"}));
  // The limit banner and the upgrade request are set together, so one screenshot shows how they
  // share the window.
  controller->model().update([](AudioCallViewState& s) {
    s.limitWarning = "Free calls are limited. This call ends in 5 minutes.";
    s.callLimitCanExtend = true;
    s.upgradeState = VideoUpgradeState::incomingRequest;
  });
  testing::settle(window());
  EXPECT_TRUE(testing::isShown(*testing::findByName(window(), "call-limit-extend")));
  EXPECT_TRUE(testing::isShown(*testing::findByName(window(), "audio-call-upgrade-request")));
  screenshot("6-outgoing-light-banners");
  testing::click(testing::findByName(window(), "call-limit-extend"));
  testing::click(testing::findByName(window(), "audio-call-upgrade-accept"));
  testing::click(testing::findByName(window(), "call-limit-close"));
  // Three clicks add only two entries: extending and accepting reach the manager, while closing
  // the banner stays inside the view. The first entry is the makeCall from opening.
  EXPECT_EQ(calls.calls, (std::vector<std::string>{"makeCall bob 4711 audio", "extendCall true", "acceptVideoUpgrade"}));
  // The banner slides out over 0.25 s before it goes.
  EXPECT_TRUE(testing::iterateUntil(
      [&] { return !testing::isShown(*testing::findByName(window(), "call-limit-banner")); }, 3.0));

  // No call any more: the close button closes the window directly.
  calls.state = CallState::Kind::ended;
  // This goes through the window's own close request, as the close button does, and not through
  // the controller's close as in the other test.
  window().close();
  EXPECT_TRUE(testing::iterateUntil([&] { return !controller->hasWindow(); }));
}

}  // namespace
}  // namespace orvik
