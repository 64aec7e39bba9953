/*
 * Drives registerLaunchAtLogin against a fake login item that counts registers and unregisters and
 * can be given a status and error texts. Each test sets the status and the remembered path, calls
 * run(), then compares the counts, the path left in the defaults and the captured log lines. The
 * fixture keeps the item, defaults and lines between runs, so tests that loop must reset what they
 * count.
 */
#include "core/launch_at_login_manager.h"

#include <gtest/gtest.h>

#include "platform/desktop/fake_login_item.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

using platform::LoginItemStatus;

constexpr const char* kPath = "/usr/lib/orvikdesk";
constexpr const char* kKey = LaunchAtLoginManager::lastRegisteredPathKey;

// One captured log call. Equality lets whole logs be compared as vectors, which pins the order of
// the lines as well as their text.
struct Line {
  std::string level;
  std::string message;
  bool operator==(const Line&) const = default;
};
// Lets GoogleTest print a readable line when a comparison fails. It has to share Line's namespace
// to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Line& line) { return out << line.level << ": " << line.message; }

class LaunchAtLoginManagerTest : public ::testing::Test {
 protected:
  // Builds a new manager for each call, as a new launch would, so only the item and the defaults
  // carry state from one run to the next.
  void run(const std::string& appPath = kPath, bool installed = true) {
    LaunchAtLoginManager manager(item, defaults, appPath, installed,
                                 [this](std::string_view message, std::string_view level) {
                                   // Copies both views into strings, since the logged text may be
                                   // a temporary that is gone once the call returns.
                                   lines.push_back({std::string(level), std::string(message)});
                                 });
    manager.registerLaunchAtLogin();
  }

  orvik::testing::TempDir dir;
  // Declared after dir because its path comes from there; the reverse order of destruction keeps
  // the directory until the defaults are gone.
  platform::UserDefaults defaults{dir / "defaults.json"};
  platform::FakeLoginItem item;
  std::vector<Line> lines;
};

TEST_F(LaunchAtLoginManagerTest, FirstLaunchRegistersAndRemembersThePath) {
  run();
  EXPECT_EQ(item.unregisters, 0);
  EXPECT_EQ(item.registers, 1);
  EXPECT_EQ(defaults.string(kKey), kPath);
  EXPECT_EQ(lines, (std::vector<Line>{{"log", "Current status: notRegistered"},
                                      {"log", "App path: /usr/lib/orvikdesk"},
                                      {"log", "Registered successfully from: /usr/lib/orvikdesk"}}));
}

TEST_F(LaunchAtLoginManagerTest, EnabledAtTheRememberedPathIsLeftAlone) {
  item.currentStatus = LoginItemStatus::enabled;
  defaults.setString(kKey, kPath);
  run();
  EXPECT_EQ(item.registers + item.unregisters, 0);
  EXPECT_EQ(lines.back(), (Line{"log", "Already enabled at the current path — skipping re-register"}));
}

TEST_F(LaunchAtLoginManagerTest, AnEntryOfAnotherCopyIsReplaced) {
  // An enabled entry counts as another copy's both when no path is remembered and when a different
  // one is.
  for (const std::optional<std::string>& remembered : {std::optional<std::string>(), std::optional<std::string>("/opt/old")}) {
    platform::FakeLoginItem fresh;
    // Starts each round with zero counts; otherwise the second round would see two registers.
    item = fresh;
    item.currentStatus = LoginItemStatus::enabled;
    // The key is removed explicitly, since a successful run leaves kPath behind in the same
    // defaults.
    if (remembered) defaults.setString(kKey, *remembered); else defaults.remove(kKey);
    lines.clear();
    run();
    EXPECT_EQ(item.unregisters, 1);
    EXPECT_EQ(item.registers, 1);
    EXPECT_EQ(defaults.string(kKey), kPath);
    EXPECT_EQ(lines, (std::vector<Line>{{"log", "Current status: enabled"},
                                        {"log", "App path: /usr/lib/orvikdesk"},
                                        {"log", "Unregistered old entry"},
                                        {"log", "Registered successfully from: /usr/lib/orvikdesk"}}));
  }
}

TEST_F(LaunchAtLoginManagerTest, FailuresAreLoggedAndLeaveTheRememberedPath) {
  item.currentStatus = LoginItemStatus::enabled;
  defaults.setString(kKey, "/opt/old");
  item.unregisterError = "Could not remove it";
  item.registerError = "Could not write it";
  run();
  EXPECT_EQ(item.registers, 1) << "a failed unregister does not stop the register";
  // The old path stays because only a successful register overwrites it.
  EXPECT_EQ(defaults.string(kKey), "/opt/old");
  // Entries 0 and 1 are the status and the app path, so the outcome of the unregister comes third.
  EXPECT_EQ(lines[2], (Line{"error", "Unregister failed: Could not remove it"}));
  EXPECT_EQ(lines[3], (Line{"error", "Registration failed: Could not write it"}));
}

// What the user did to the entry outlives launches: only a first run, or an
// enabled entry of another copy, leads to a register.
TEST_F(LaunchAtLoginManagerTest, TheUsersChoiceIsKept) {
  // One row of the decision table: the status and remembered path going in, then the expected
  // counts and the closing log line.
  struct Case {
    LoginItemStatus status;
    std::optional<std::string> remembered;
    int registers;
    int unregisters;
    std::string lastLine;
  };
  const std::string registered = "Registered successfully from: /usr/lib/orvikdesk";
  const std::string switchedOff = "Switched off by the user — leaving it off";
  const std::string removed = "Removed by the user — leaving it off";
  // The rows cross each status with no path, this copy's path or an old one. Status 7 matches no
  // enumerator and is treated like any other status that is not enabled, so with nothing
  // remembered it registers.
  const Case cases[] = {
      {LoginItemStatus::notRegistered, std::nullopt, 1, 0, registered},
      {LoginItemStatus::notRegistered, kPath, 0, 0, removed},
      {LoginItemStatus::notRegistered, "/opt/old", 0, 0, removed},
      {LoginItemStatus::requiresApproval, std::nullopt, 0, 0, switchedOff},
      {LoginItemStatus::requiresApproval, kPath, 0, 0, switchedOff},
      {LoginItemStatus::requiresApproval, "/opt/old", 0, 0, switchedOff},
      {LoginItemStatus::notFound, std::nullopt, 1, 0, registered},
      {LoginItemStatus::notFound, kPath, 0, 0, removed},
      {static_cast<LoginItemStatus>(7), std::nullopt, 1, 0, registered},
      {LoginItemStatus::enabled, kPath, 0, 0, "Already enabled at the current path — skipping re-register"},
      {LoginItemStatus::enabled, "/opt/old", 1, 1, registered},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, for example "enabled /opt/old", as all the rows share
    // the same expectations below.
    SCOPED_TRACE(LaunchAtLoginManager::statusName(c.status) + " " + c.remembered.value_or("(none)"));
    item = platform::FakeLoginItem();
    item.currentStatus = c.status;
    if (c.remembered) defaults.setString(kKey, *c.remembered); else defaults.remove(kKey);
    lines.clear();
    run();
    EXPECT_EQ(item.registers, c.registers);
    EXPECT_EQ(item.unregisters, c.unregisters);
    // The last line is enough to tell the branches apart, because each one logs its reason just
    // before it ends.
    EXPECT_EQ(lines.back().message, c.lastLine);
    // A row that registers must end with kPath remembered, and the others must keep what they
    // began with: enabled with "/opt/old" ends at kPath, while notRegistered with "/opt/old" keeps
    // "/opt/old".
    EXPECT_EQ(defaults.string(kKey), c.registers ? std::optional<std::string>(kPath) : c.remembered);
  }
  EXPECT_EQ(LaunchAtLoginManager::statusName(static_cast<LoginItemStatus>(7)), "unknown(7)");
  EXPECT_EQ(LaunchAtLoginManager::statusName(LoginItemStatus::requiresApproval), "requiresApproval");
  EXPECT_EQ(LaunchAtLoginManager::statusName(LoginItemStatus::notFound), "notFound");
}

TEST_F(LaunchAtLoginManagerTest, ABuildTreeProgramRegistersNothing) {
  // With no path remembered, an installed copy would register in both of these states, so only the
  // installed flag can stop it here.
  for (auto status : {LoginItemStatus::notRegistered, LoginItemStatus::enabled}) {
    item.currentStatus = status;
    lines.clear();
    run("/home/dev/orvikdesk/build/src/app", false);
    EXPECT_EQ(item.registers + item.unregisters, 0);
    // Nothing may be remembered either, or a later installed copy would no longer count as a first
    // run.
    EXPECT_FALSE(defaults.string(kKey));
    EXPECT_EQ(lines.back(), (Line{"warn", "Not an installed copy — skipping registration"}));
  }
}

TEST_F(LaunchAtLoginManagerTest, ATranslocatedCopyRegistersNothing) {
  // The installed flag keeps its default of true, so the "AppTranslocation" part of the path alone
  // causes the skip.
  run("/private/var/folders/x/AppTranslocation/ABC/d/Orvik.app");
  EXPECT_EQ(item.registers + item.unregisters, 0);
  EXPECT_EQ(lines.back(), (Line{"warn", "App is translocated — skipping registration. Run: xattr -cr "
                                        "/Applications/Orvik-Reveraraz.app"}));
}

}  // namespace
}  // namespace orvik
