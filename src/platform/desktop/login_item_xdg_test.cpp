/*
 * Checks the XDG autostart login item against real files under a test home. The tests register an
 * item through the LoginItem interface, then judge the entry by status() and by means independent
 * of the backend: launching it through GIO, parsing it with GKeyFile or searching its text. Some
 * prepare the disk first, with an installed entry to copy, a line that switches the entry off, or
 * a file in the folder's place.
 */
#include <gio/gdesktopappinfo.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/desktop/login_item.h"
#include "platform/test_support/scoped_environment.h"

namespace orvik::platform {
namespace {

using orvik::testing::TempDir;
using orvik::testing::TestHome;

class XdgAutostartLoginItemIntegration : public ::testing::Test {
 protected:
  // Must match the path the backend builds from the config home and the application id given in
  // makeItem.
  std::filesystem::path entry() const { return home.configHome() / "autostart" / "com.orvik.desk.desktop"; }
  // Gives no installed desktop entry, so registering writes the minimal one.
  std::unique_ptr<LoginItem> makeItem(const std::filesystem::path& program) {
    return makeXdgAutostartLoginItem(home.configHome(), "com.orvik.desk", "OrvikDesk", program);
  }

  TestHome home;
};

TEST_F(XdgAutostartLoginItemIntegration, RegisterWritesAnEntryThatStartsTheProgram) {
  // A path with every character the Exec rules give a meaning to.
  const auto folder = home.path() / "my \"apps\" $HOME `x` \\ here";
  // The folder's name holds quotes, a dollar sign, backquotes and one backslash. Each gets a
  // backslash in Exec, so $HOME is written as \$HOME, and the key file then doubles that
  // backslash. Launching succeeds only if both layers are undone correctly.
  std::filesystem::create_directories(folder);
  const auto program = folder / "orvik desk";
  // The script leaves its mark beside itself, found through $0, so the file shows that this very
  // path was started.
  TempDir::writeFile(program, "#!/bin/sh\necho started > \"$(dirname \"$0\")/ran\"\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  auto item = makeItem(program);
  EXPECT_EQ(item->status(), LoginItemStatus::notRegistered);
  ASSERT_TRUE(item->registerItem().succeeded);
  EXPECT_EQ(item->status(), LoginItemStatus::enabled);

  // Launch the entry the way a session starts it, and wait for the program.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry().c_str());
  ASSERT_NE(info, nullptr);
  GPid pid = 0;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the child for waitpid below, which makes sure the script has
  // finished before its file is read.
  ASSERT_TRUE(g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
      nullptr, nullptr, [](GDesktopAppInfo*, GPid launched, gpointer out) { *static_cast<GPid*>(out) = launched; },
      &pid, nullptr));
  g_object_unref(info);
  // waitpid gives 0 and negative ids a wider meaning, waiting for other children, so the id is
  // checked first.
  ASSERT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(TempDir::readFile(folder / "ran"), "started\n");
}

// How desktops record an entry the user switched off, and what is not that.
TEST_F(XdgAutostartLoginItemIntegration, SwitchedOffEntriesAreToldApartAndRegisteringSwitchesThemOn) {
  struct Case {
    const char* line;
    LoginItemStatus status;
  };
  // "Hidden=perhaps" is no boolean, so it counts as absent and the entry stays enabled. The empty
  // line checks the entry just as registering wrote it.
  const Case cases[] = {
      {"Hidden=true\n", LoginItemStatus::requiresApproval},
      {"X-GNOME-Autostart-enabled=false\n", LoginItemStatus::requiresApproval},
      {"Hidden=false\n", LoginItemStatus::enabled},
      {"Hidden=perhaps\n", LoginItemStatus::enabled},
      {"", LoginItemStatus::enabled},
  };
  auto item = makeItem("/usr/lib/orvikdesk/orvikdesk");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Writes the entry afresh for each case, so the line appended for the previous one is gone.
    ASSERT_TRUE(item->registerItem().succeeded);
    std::string text = TempDir::readFile(entry());
    // The last of a repeated key wins in GKeyFile; drop ours so the case's line is the only one.
    const auto ours = text.find("X-GNOME-Autostart-enabled=true\n");
    // 31 is the length of the searched line with its newline. The Hidden cases keep that line,
    // which shows that Hidden=true outweighs an entry marked enabled.
    if (std::string(c.line).starts_with("X-GNOME") && ours != std::string::npos) text.erase(ours, 31);
    // The minimal entry has a single group, so a line added at the end belongs to it.
    TempDir::writeFile(entry(), text + c.line);
    EXPECT_EQ(item->status(), c.status);

    // Registering does not read the old autostart entry, so the switched-off line disappears
    // instead of being carried over.
    ASSERT_TRUE(item->registerItem().succeeded);
    EXPECT_EQ(item->status(), LoginItemStatus::enabled);
    EXPECT_EQ(TempDir::readFile(entry()).find("Hidden"), std::string::npos);
  }
}

TEST_F(XdgAutostartLoginItemIntegration, TheEntryIsACopyOfTheInstalledOneStartingTheGivenProgram) {
  const auto installed = home.path() / "share" / "applications" / "com.orvik.desk.desktop";
  std::filesystem::create_directories(installed.parent_path());
  // Exec and TryExec name another program: the first must be replaced and the second dropped,
  // while the translated name, icon and window class must survive.
  TempDir::writeFile(installed,
                     "[Desktop Entry]\nType=Application\nName=OrvikDesk\nName[de]=OrvikDesk DE\n"
                     "Icon=com.orvik.desk\nExec=/somewhere/else %U\nTryExec=/somewhere/else\n"
                     "StartupWMClass=com.orvik.desk\nCategories=Network;InstantMessaging;\n");
  auto item = makeXdgAutostartLoginItem(home.configHome(), "com.orvik.desk", "OrvikDesk",
                                        "/opt/orvik/bin/orvikdesk", installed);
  ASSERT_TRUE(item->registerItem().succeeded);

  GKeyFile* keyFile = g_key_file_new();
  // Without G_KEY_FILE_KEEP_TRANSLATIONS, GKeyFile may drop Name[de] on loading, depending on the
  // locale.
  ASSERT_TRUE(g_key_file_load_from_file(keyFile, entry().c_str(), G_KEY_FILE_KEEP_TRANSLATIONS, nullptr));
  auto value = [&](const char* key) {
    gchar* text = g_key_file_get_value(keyFile, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    // Keeps a missing key apart from one with an empty value.
    std::string result = text ? text : "<none>";
    g_free(text);
    return result;
  };
  EXPECT_EQ(value("Exec"), "\"/opt/orvik/bin/orvikdesk\"");
  EXPECT_EQ(value("TryExec"), "<none>");
  EXPECT_EQ(value("Icon"), "com.orvik.desk");
  EXPECT_EQ(value("StartupWMClass"), "com.orvik.desk");
  EXPECT_EQ(value("Name[de]"), "OrvikDesk DE");
  EXPECT_EQ(value("X-GNOME-Autostart-enabled"), "true");
  g_key_file_free(keyFile);
  EXPECT_EQ(item->status(), LoginItemStatus::enabled);
}

TEST_F(XdgAutostartLoginItemIntegration, AMissingInstalledEntryGivesAMinimalOne) {
  // The path is given but cannot be loaded, which leads to the same minimal entry as giving none.
  auto item = makeXdgAutostartLoginItem(home.configHome(), "com.orvik.desk", "OrvikDesk",
                                        "/opt/orvik/bin/orvikdesk", home.path() / "nowhere.desktop");
  ASSERT_TRUE(item->registerItem().succeeded);
  const std::string text = TempDir::readFile(entry());
  EXPECT_NE(text.find("Name=OrvikDesk\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Exec=\"/opt/orvik/bin/orvikdesk\"\n"), std::string::npos) << text;
}

TEST_F(XdgAutostartLoginItemIntegration, UnregisterRemovesTheEntry) {
  auto item = makeItem("/usr/lib/orvikdesk/orvikdesk");
  ASSERT_TRUE(item->registerItem().succeeded);
  ASSERT_TRUE(item->unregisterItem().succeeded);
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_EQ(item->status(), LoginItemStatus::notRegistered);
  EXPECT_TRUE(item->unregisterItem().succeeded) << "nothing registered is no error";
}

TEST_F(XdgAutostartLoginItemIntegration, FailuresCarryADescription) {
  // The autostart folder's place is taken by a file.
  TempDir::writeFile(home.configHome() / "autostart", "not a folder");
  auto item = makeItem("/usr/lib/orvikdesk/orvikdesk");
  const LoginItemResult result = item->registerItem();
  EXPECT_FALSE(result.succeeded);
  // Looks just for the folder's name, which appears in the message whether creating the folder or
  // writing the file failed.
  EXPECT_NE(result.errorDescription.find("autostart"), std::string::npos) << result.errorDescription;
  EXPECT_EQ(item->status(), LoginItemStatus::notRegistered);
}

TEST(LoginItem, RunningProgramPathIsThisTestProgram) {
  // Compares the file name alone, as the build folder varies; renaming the test executable means
  // changing it here.
  EXPECT_EQ(runningProgramPath().filename(), "platform_tests");
}

}  // namespace
}  // namespace orvik::platform
