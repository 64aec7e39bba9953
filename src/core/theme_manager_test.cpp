/*
 * Checks what ThemeManager stores and announces, with a UserDefaults file in a temporary directory
 * for each test, and that the GTK binding carries changes into GTK's settings.
 */
#include "core/theme_manager.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "core/theme_gtk.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/gtk_started.h"

namespace orvik {
namespace {

class ThemeManagerTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir / "defaults.json"; }
  orvik::testing::TempDir dir;
};

TEST_F(ThemeManagerTest, FreshInstallStartsDarkAndWritesNothingUntilAChange) {
  platform::UserDefaults defaults(file());
  ThemeManager theme(defaults);
  EXPECT_TRUE(theme.isDarkMode());
  // Dark is already the starting value, so this assignment stores nothing.
  theme.setDarkMode(true);
  EXPECT_FALSE(defaults.hasStoredValue(ThemeManager::key));
  EXPECT_FALSE(defaults.hasStoredValue(ThemeManager::hasSetKey));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ThemeManagerTest, AChosenThemeSurvivesARestart) {
  {
    platform::UserDefaults defaults(file());
    ThemeManager theme(defaults);
    theme.setDarkMode(false);
    EXPECT_EQ(defaults.optionalBool(ThemeManager::key), false);
    EXPECT_EQ(defaults.optionalBool(ThemeManager::hasSetKey), true);
  }
  // The first pair is gone by now, so the choice must come from the file.
  platform::UserDefaults defaults(file());
  EXPECT_FALSE(ThemeManager(defaults).isDarkMode());
}

TEST_F(ThemeManagerTest, StoredValueWithoutTheSetFlagIsIgnored) {
  platform::UserDefaults defaults(file());
  // Stores the value without the flag, so this false must lose to the dark default.
  defaults.setBool(ThemeManager::key, false);
  EXPECT_TRUE(ThemeManager(defaults).isDarkMode());
}

TEST_F(ThemeManagerTest, ObserversHearEveryAssignmentEvenUnchanged) {
  platform::UserDefaults defaults(file());
  ThemeManager theme(defaults);
  std::vector<bool> heard;
  auto subscription = theme.addObserver([&](bool dark) { heard.push_back(dark); });
  theme.setDarkMode(true);
  theme.setDarkMode(false);
  subscription.reset();
  theme.setDarkMode(true);
  // The first true repeats the starting value and is still heard; the last one comes after the
  // reset and is not.
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
}

class ThemeGtkIntegration : public ThemeManagerTest {};

TEST_F(ThemeGtkIntegration, FollowsTheSettingInGtk) {
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  platform::UserDefaults defaults(file());
  ThemeManager theme(defaults);
  // Must stay in scope: dropping the subscription would stop later changes from reaching GTK.
  const auto binding = bindThemeToGtk(theme);
  ASSERT_TRUE(binding);
  auto preferDark = [] {
    // g_object_get writes a gboolean, which is an int, so a C++ bool would be too small here.
    gboolean value = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &value, nullptr);
    return value == TRUE;
  };
  EXPECT_TRUE(preferDark());
  theme.setDarkMode(false);
  EXPECT_FALSE(preferDark());
}

}  // namespace
}  // namespace orvik
