// The audio call screen's model and what the screen shows of it.
#include "calls/screens/audio_call_presenter.h"

#include <gtest/gtest.h>

#include "calls/control/shared/call_strings.h"

namespace orvik {
namespace {

using Role = CircleButtonLook::Role;
using Controls = AudioCallPresentation::Controls;
using Upgrade = AudioCallPresentation::Upgrade;

// Keeps the order of the row, so one comparison checks both which buttons there are and where they
// stand.
std::vector<Role> roles(const AudioCallPresentation& p) {
  std::vector<Role> out;
  for (const auto& b : p.buttons) out.push_back(b.role);
  return out;
}

// The reference points into p.buttons, so the presentation must outlive it; the tests keep p in a
// local for that reason. A missing role throws, which fails the test at once instead of checking
// some other button.
const CircleButtonLook& button(const AudioCallPresentation& p, Role role) {
  for (const auto& b : p.buttons) {
    if (b.role == role) return b;
  }
  throw std::logic_error("no such button");
}

// GoogleTest builds a new fixture for each test, so texts set through strings in one test cannot
// reach the next. The callback that CallStrings takes is given an empty body here.
class AudioCallPresenterTest : public ::testing::Test {
 protected:
  CallStrings strings{[](const std::string&) {}};
};

TEST_F(AudioCallPresenterTest, ANewModelStartsCallingInTheDarkWithEveryFlagClear) {
  AudioCallViewModel plain(strings);
  EXPECT_EQ(plain.state().timerText, "Calling...");
  EXPECT_TRUE(plain.state().isDarkMode);
  // Comparing whole states catches a field that no single expectation names: apart from the timer
  // text, the new model must equal a default one.
  AudioCallViewState expected;
  expected.timerText = "Calling...";
  EXPECT_EQ(plain.state(), expected);

  // The text is looked up when a model is built, so a second model is made after the page's
  // strings arrive. The message is JSON behind a setCallStrings: prefix, and its calling entry
  // replaces the default.
  strings.setCallStrings(R"(setCallStrings:{"calling":"Llamando...","lang":"es"})");
  AudioCallViewModel spanish(strings);
  EXPECT_EQ(spanish.state().timerText, "Llamando...");
}

TEST_F(AudioCallPresenterTest, ModelObserversHearOfRealChangesOnly) {
  AudioCallViewModel model(strings);
  int heard = 0;
  auto subscription = model.addObserver([&] { ++heard; });
  model.update([](AudioCallViewState& s) { s.isConnected = true; });
  // Writes the value that is already there, so observers must not hear of it.
  model.update([](AudioCallViewState& s) { s.isConnected = true; });
  // Two fields change inside one update and count as one notification. Together with the first
  // connection that makes the 2 expected below.
  model.update([](AudioCallViewState& s) {
    s.limitWarning = "5 minutes left";
    s.callLimitCanExtend = true;
  });
  EXPECT_EQ(heard, 2);
}

// The four rows cover every mix of direction and connection. Only incoming and unconnected gives
// the ringing pair, while the dots follow the connection alone, whichever way the call goes.
TEST_F(AudioCallPresenterTest, ControlsRowsFollowDirectionAndConnection) {
  struct Case {
    const char* what;
    bool incoming, connected;
    Controls controls;
    std::vector<Role> buttons;
    bool dots;
  };
  const Case cases[] = {
      {"incoming, ringing", true, false, Controls::ringing, {Role::decline, Role::accept}, true},
      {"incoming, connected", true, true, Controls::inCall, {Role::output, Role::mute, Role::end}, false},
      {"outgoing, ringing out", false, false, Controls::inCall, {Role::output, Role::mute, Role::end}, true},
      {"outgoing, connected", false, true, Controls::inCall, {Role::output, Role::mute, Role::end}, false},
  };
  for (const auto& c : cases) {
    AudioCallViewState s;
    s.isIncoming = c.incoming;
    s.isConnected = c.connected;
    const auto p = presentAudioCall(s, strings);
    EXPECT_EQ(p.controls, c.controls) << c.what;
    EXPECT_EQ(roles(p), c.buttons) << c.what;
    // The row's name is streamed into each expectation, so a failure in the loop tells which case
    // broke.
    EXPECT_EQ(p.showPulsingDots, c.dots) << c.what;
  }
}

TEST_F(AudioCallPresenterTest, RingingButtonsAreRedAndGreenCirclesOf64) {
  AudioCallViewState s;
  // Setting the direction is enough for the ringing row, because a default state is not connected.
  s.isIncoming = true;
  const auto p = presentAudioCall(s, strings);
  const auto& decline = button(p, Role::decline);
  const auto& accept = button(p, Role::accept);
  EXPECT_EQ(decline.icon, "phone.down.fill");
  EXPECT_EQ(accept.icon, "phone.fill");
  EXPECT_EQ(decline.size, 64);
  EXPECT_EQ(decline.fill, callcolors::danger);
  EXPECT_EQ(accept.fill, callcolors::acceptGreen);
  EXPECT_EQ(accept.iconColor, Rgba::white());
  // Accept goes through the same danger branch as decline, with green in place of red. That is why
  // its shadow is its own colour at 0.4 and its radius 8, not 6.
  EXPECT_EQ(accept.shadow, callcolors::acceptGreen.withAlpha(0.4));
  EXPECT_EQ(accept.shadowRadius, 8);
}

// Muting makes the button active, and the active colours ignore the appearance, so the first two
// rows expect the same look. Unmuted, the button takes the default colours, which differ between
// dark and light.
TEST_F(AudioCallPresenterTest, MuteButtonShowsTheMutedMicrophoneInInkOnWhite) {
  struct Case {
    bool dark, muted;
    const char* icon;
    Rgba fill, iconColor;
  };
  const Case cases[] = {
      {true, true, "microphone.slash.fill", Rgba::white(0.92), callcolors::ink},
      {false, true, "microphone.slash.fill", Rgba::white(0.92), callcolors::ink},
      {true, false, "microphone.fill", Rgba::white(0.15), Rgba::white()},
      {false, false, "microphone.fill", callcolors::ink.withAlpha(0.08), callcolors::ink},
  };
  for (const auto& c : cases) {
    AudioCallViewState s;
    s.isDarkMode = c.dark;
    s.isMuted = c.muted;
    const auto p = presentAudioCall(s, strings);
    const auto& mute = button(p, Role::mute);
    EXPECT_EQ(mute.icon, c.icon);
    EXPECT_EQ(mute.isActive, c.muted);
    EXPECT_EQ(mute.fill, c.fill) << c.dark << c.muted;
    EXPECT_EQ(mute.iconColor, c.iconColor) << c.dark << c.muted;
  }
  // The end button is white-on-red in both appearances.
  AudioCallViewState light;
  // Light mode is the telling case for the end button: its white icon would be ink if the danger
  // flag did not override the defaults.
  light.isDarkMode = false;
  const auto p = presentAudioCall(light, strings);
  const auto& end = button(p, Role::end);
  EXPECT_EQ(end.fill, callcolors::danger);
  EXPECT_EQ(end.iconColor, Rgba::white());
  const auto& output = button(p, Role::output);
  EXPECT_EQ(output.icon, "speaker.wave.3.fill");
  // The hover tint is stronger than the resting 0.08, unlike on active and danger buttons, where
  // both fills are equal.
  EXPECT_EQ(output.hoverFill, callcolors::ink.withAlpha(0.14));
}

TEST_F(AudioCallPresenterTest, TimerTurnsGoldWhenConnectedAndTheMutedPillNeedsAConnection) {
  struct Case {
    bool dark, connected, remoteMuted;
    Rgba timer;
    double spacing;
    bool pill;
  };
  // The second row has the other side muted before there is a connection, and the last has the
  // same flag with one; only the last may show the pill. Gold appears in both appearances, whereas
  // the waiting colour depends on the mode.
  const Case cases[] = {
      {true, false, false, Rgba::white(0.6), 0.3, false},
      {false, false, true, callcolors::ink.withAlpha(0.55), 0.3, false},  // not connected: no pill
      {true, true, false, callcolors::gold, 1.5, false},
      {false, true, true, callcolors::gold, 1.5, true},
  };
  for (const auto& c : cases) {
    AudioCallViewState s;
    s.isDarkMode = c.dark;
    s.isConnected = c.connected;
    s.remoteMuted = c.remoteMuted;
    s.timerText = "00:42";
    const auto p = presentAudioCall(s, strings);
    EXPECT_EQ(p.timerText, "00:42");
    EXPECT_EQ(p.timerColor, c.timer);
    EXPECT_EQ(p.timerLetterSpacing, c.spacing);
    EXPECT_EQ(p.showMutedPill, c.pill);
  }
}

TEST_F(AudioCallPresenterTest, PartyBlockTextsAndColours) {
  AudioCallViewState s;
  s.calleeName = "anna_lee";
  s.calleeOrvikID = "1234567";
  auto p = presentAudioCall(s, strings);
  EXPECT_EQ(p.name, "anna_lee");
  // The digits are grouped in threes from the left, so seven of them leave a single one at the
  // end: 123, 456, 7.
  EXPECT_EQ(p.idLine, "OrvikID: 123 456 7");
  EXPECT_EQ(p.ringColor, Rgba::grey(0.62));
  EXPECT_FALSE(p.showSubscriberBadge);
  EXPECT_EQ(p.background, callcolors::audioBackground);
  EXPECT_TRUE(p.radialGlow);
  EXPECT_EQ(p.secureNotice, "You are making a secure end to\nend encrypted call");

  // The same state is changed and presented again, now without an ID, subscribed and in light
  // mode. Gold for the ring comes from the subscription and not from the appearance.
  s.calleeOrvikID.clear();
  s.isSubscribed = true;
  s.isDarkMode = false;
  p = presentAudioCall(s, strings);
  EXPECT_FALSE(p.idLine);
  EXPECT_EQ(p.ringColor, callcolors::gold);
  EXPECT_TRUE(p.showSubscriberBadge);
  EXPECT_EQ(p.background, Rgba::white());
  EXPECT_FALSE(p.radialGlow);
  EXPECT_EQ(p.nameColor, callcolors::ink);

  // With the subscription off again the ring falls back to grey, here the lighter one of light
  // mode, against 0.62 in the dark check above.
  s.isSubscribed = false;
  EXPECT_EQ(presentAudioCall(s, strings).ringColor, Rgba::grey(0.72));
}

TEST_F(AudioCallPresenterTest, PageTextsAreShownAsThePageSentThem) {
  strings.setCallStrings(
      R"(setCallStrings:{"secureCall":"Llamada cifrada de extremo a extremo","orvikidLabel":"ID:"})");
  AudioCallViewState s;
  // The plus sign and the blank are dropped before grouping, so the digits 1555 come out as 155 5.
  // The label is the page's own, with the presenter adding the blank after it.
  s.calleeOrvikID = "+1 555";
  const auto p = presentAudioCall(s, strings);
  EXPECT_EQ(p.secureNotice, "Llamada cifrada de extremo a extremo");
  EXPECT_EQ(p.idLine, "ID: 155 5");
}

// The banner's text is the callee's name followed by a fixed ending, and an empty name is replaced
// by kThey. The pills ignore the name, and without an upgrade the text stays empty.
TEST_F(AudioCallPresenterTest, UpgradeStatesPickThePillOrTheBanner) {
  struct Case {
    VideoUpgradeState state;
    const char* name;
    Upgrade upgrade;
    const char* text;
  };
  const Case cases[] = {
      {VideoUpgradeState::none, "Bob", Upgrade::none, ""},
      {VideoUpgradeState::requesting, "Bob", Upgrade::pill, "Switching to video…"},
      {VideoUpgradeState::connecting, "Bob", Upgrade::pill, "Connecting video…"},
      {VideoUpgradeState::incomingRequest, "Bob", Upgrade::requestBanner, "Bob wants to switch to video"},
      {VideoUpgradeState::incomingRequest, "", Upgrade::requestBanner, "They wants to switch to video"},
  };
  for (const auto& c : cases) {
    AudioCallViewState s;
    s.calleeName = c.name;
    s.upgradeState = c.state;
    const auto p = presentAudioCall(s, strings);
    EXPECT_EQ(p.upgrade, c.upgrade);
    EXPECT_EQ(p.upgradeText, c.text);
  }
}

// Takes the two inputs through three steps: permission without a warning, both together, then a
// warning without permission. Only the middle one may offer to extend.
TEST_F(AudioCallPresenterTest, LimitBannerOffersExtendOnlyWithAWarning) {
  AudioCallViewState s;
  s.callLimitCanExtend = true;
  auto p = presentAudioCall(s, strings);
  EXPECT_FALSE(p.limitWarning);
  EXPECT_FALSE(p.limitCanExtend);
  s.limitWarning = "Your call ends in 5 minutes.";
  p = presentAudioCall(s, strings);
  EXPECT_EQ(p.limitWarning, "Your call ends in 5 minutes.");
  EXPECT_TRUE(p.limitCanExtend);
  s.callLimitCanExtend = false;
  EXPECT_FALSE(presentAudioCall(s, strings).limitCanExtend);
}

}  // namespace
}  // namespace orvik
