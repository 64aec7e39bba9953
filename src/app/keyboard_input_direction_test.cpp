/*
 * Checks the mapping from language lists to direction and code, then the path from a source's
 * change callback to the scripts the page receives. A fake source holds that callback, so the test
 * can set languages or a direction and trigger a change by hand.
 */
#include "app/keyboard_input_direction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"

namespace orvik {
namespace {

TEST(KeyboardInputDirectionTest, DirectionAndCodeFromTheSourcesFirstLanguage) {
  struct Case {
    std::vector<std::string> languages;
    std::optional<InputDirection> expected;
  };
  // "zh-TW" is recognised by its region and "zh-Hant" by its script. "-ur" covers the skipped
  // leading dash, and an empty list and an empty first text both give no result.
  const Case cases[] = {
      {{"zh-Hant"}, InputDirection{"ltr", "zh-TW"}}, {{"zh-TW"}, InputDirection{"ltr", "zh-TW"}},
      {{"zh-Hans"}, InputDirection{"ltr", "zh-CN"}}, {{"zh"}, InputDirection{"ltr", "zh-CN"}},
      {{"ar-SA", "en"}, InputDirection{"rtl", "ar"}}, {{"en-US"}, InputDirection{"ltr", "en"}},
      {{"he"}, InputDirection{"rtl", "he"}},         {{"pt-BR"}, InputDirection{"ltr", "pt"}},
      // The code keeps the source's case; only the direction test lowers it.
      {{"FA-IR"}, InputDirection{"rtl", "FA"}},      {{"-ur"}, InputDirection{"rtl", "ur"}},
      {{}, std::nullopt},                            {{""}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The guard is needed because languages[0] doesn't exist for the empty case.
    SCOPED_TRACE(c.languages.empty() ? "(none)" : c.languages[0]);
    EXPECT_EQ(inputDirectionFor(c.languages), c.expected);
  }
}

// start() only keeps the callback, and calling `switched` stands for the user changing the source.
class FakeInputSource final : public InputSource {
 public:
  std::vector<std::string> currentLanguages() const override { return languages; }
  std::optional<bool> isRightToLeft() const override { return rtl; }
  void start(std::function<void()> changed) override { switched = std::move(changed); }
  std::vector<std::string> languages;
  std::optional<bool> rtl;
  std::function<void()> switched;
};

TEST(KeyboardInputDirectionTest, EachSwitchTellsThePageAndNothingIsSentAtLaunch) {
  platform::VirtualQueue queue;
  platform::ScopedMainQueue mainQueue(queue);
  auto page = std::make_shared<platform::RecordingPageScriptSink>();
  FakeInputSource source;
  KeyboardInputDirection direction(source, [&] { return page; });
  direction.start();
  queue.runUntilIdle();
  // Starting only registers the callback, so even after the queue has drained no script may have
  // been sent.
  EXPECT_TRUE(page->scripts.empty());

  source.languages = {"ar-SA"};
  source.switched();
  // Only the direction is known: the page still hears it.
  source.languages = {};
  // false means a known left-to-right direction, unlike an empty optional, so this change sends
  // "ltr" with an empty code.
  source.rtl = false;
  source.switched();
  // Neither: nothing.
  source.rtl.reset();
  source.switched();
  queue.runUntilIdle();
  // Three changes were triggered but two calls are expected. ElementsAre checks both number and
  // order, so a script sent for the third change would fail here.
  EXPECT_THAT(page->scripts, ::testing::ElementsAre(platform::pageFunctionCall("orvikSetInputDirection", {"rtl", "ar"}),
                                                    platform::pageFunctionCall("orvikSetInputDirection", {"ltr", ""})));
}

}  // namespace
}  // namespace orvik
