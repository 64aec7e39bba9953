/*
 * Runs AppDelegate against launch steps that note their own names and return preset answers, with
 * settings kept in a temporary folder. A test sets the answers, goes through the two launch
 * methods in order or calls one clean-up directly, then compares the noted names and the stored
 * keys. The fetch of web data stays open until the test completes it, so the state before the
 * answer can be checked too.
 */
#include "app/app_delegate.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

// Keeps the completion instead of calling it. An empty fetchCompletion therefore means that no
// fetch was asked for. The completion set by the clean-up refers to its AppDelegate, so it must be
// called while that object is alive.
class FakeDataStore final : public WebsiteDataStore {
 public:
  void fetchAllRecords(std::function<void(Records)> completion) override { fetchCompletion = std::move(completion); }
  std::function<void(Records)> fetchCompletion;
};

// Where a step has an answer, the comma operator first notes the name and then yields the preset
// value. The presets describe an ordinary launch: no hand-off, no refusal, no other instance, no
// documents and no data store.
class RecordingSteps final : public LaunchSteps {
 public:
  HandOffResult handOffFromDiskImage() override { return step("handOffFromDiskImage"), diskImage; }
  HandOffResult deferToStoreCopy() override { return step("deferToStoreCopy"), storeCopy; }
  void hideAllWindows() override { step("hideAllWindows"); }
  void installCrashLogger() override { step("installCrashLogger"); }
  void logDistributionSelfCheck() override { step("logDistributionSelfCheck"); }
  void registerSupplementalDecoder() override { step("registerSupplementalDecoder"); }
  bool refuseDiskImageLocation() override { return step("refuseDiskImageLocation"), refuse; }
  void setDarkAppearance() override { step("setDarkAppearance"); }
  void observeWindowMinimising() override { step("observeWindowMinimising"); }
  void startSystemLockObserver() override { step("startSystemLockObserver"); }
  void queueWindowTitles() override { step("queueWindowTitles"); }
  InstanceSettlement settleRunningInstance() override { return step("settleRunningInstance"), settlement; }
  std::vector<std::string> documentsFolderEntries() override { return step("documentsFolderEntries"), documents; }
  WebsiteDataStore* websiteDataStore() override { return step("websiteDataStore"), store; }
  void registerLaunchAtLogin() override { step("registerLaunchAtLogin"); }
  void setUpNotifications() override { step("setUpNotifications"); }
  void observeFirstPageLoad() override { step("observeFirstPageLoad"); }
  void observeKeyboardInputSource() override { step("observeKeyboardInputSource"); }
  void observeShowMainWindowRequests() override { step("observeShowMainWindowRequests"); }

  HandOffResult diskImage = HandOffResult::notApplicable;
  HandOffResult storeCopy = HandOffResult::notApplicable;
  bool refuse = false;
  InstanceSettlement settlement = InstanceSettlement::noOtherInstance;
  std::vector<std::string> documents;
  WebsiteDataStore* store = nullptr;
  std::vector<std::string> steps;

 private:
  void step(const char* name) { steps.emplace_back(name); }
};

class AppDelegateTest : public ::testing::Test {
 protected:
  // The delegate holds references to steps and defaults, so delegates made one after another share
  // the same settings, like successive launches of the program.
  AppDelegate delegate(std::string version = "2.3.0") { return AppDelegate(steps, defaults, std::move(version)); }
  // Declared before defaults, whose file lies in this folder.
  orvik::testing::TempDir dir;
  platform::UserDefaults defaults{dir / "defaults.json"};
  RecordingSteps steps;
};

// The steps in common to a full launch and one handed back at the settlement. The fourth entry is
// the location check, so the refusal case takes the first four.
const std::vector<std::string> kLaunchUpToSettlement = {
    "installCrashLogger",      "logDistributionSelfCheck", "registerSupplementalDecoder",
    "refuseDiskImageLocation", "setDarkAppearance",        "observeWindowMinimising",
    "startSystemLockObserver", "queueWindowTitles",        "settleRunningInstance"};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The two entries after the settlement come from the first-install clean-up, which looks at the
// documents and then asks for the store. The store is null here, so the clean-up ends there and
// the launch goes on.
TEST_F(AppDelegateTest, AFullLaunchRunsEveryStepInOrder) {
  AppDelegate app = delegate();
  app.applicationWillFinishLaunching();
  EXPECT_EQ(app.applicationDidFinishLaunching(), LaunchOutcome::running);
  EXPECT_EQ(steps.steps, concat(concat({"handOffFromDiskImage", "deferToStoreCopy"}, kLaunchUpToSettlement),
                                {"documentsFolderEntries", "websiteDataStore", "registerLaunchAtLogin",
                                 "setUpNotifications", "observeFirstPageLoad", "observeKeyboardInputSource",
                                 "observeShowMainWindowRequests"}));
  // A registered default answers reads without being written to the settings, so the key reads
  // false and yet has no stored value.
  EXPECT_EQ(defaults.optionalBool(AppDelegate::kAnimationsKey), false);
  EXPECT_FALSE(defaults.hasStoredValue(AppDelegate::kAnimationsKey));
}

TEST_F(AppDelegateTest, EarlyStopsLeaveTheLaterStepsUndone) {
  struct Case {
    const char* name;
    HandOffResult diskImage;
    HandOffResult storeCopy;
    bool refuse;
    InstanceSettlement settlement;
    LaunchOutcome outcome;
    std::vector<std::string> steps;
  };
  // A started disk-image hand-off skips the store check altogether. In both hand-off cases the
  // second launch method hides the windows and does nothing else, so not even the crash logger is
  // installed.
  const std::vector<Case> cases = {
      {"disk-image hand-off", HandOffResult::started, HandOffResult::notApplicable, false,
       InstanceSettlement::noOtherInstance, LaunchOutcome::handedOff, {"handOffFromDiskImage", "hideAllWindows"}},
      {"store copy", HandOffResult::notNeeded, HandOffResult::started, false, InstanceSettlement::noOtherInstance,
       LaunchOutcome::handedOff, {"handOffFromDiskImage", "deferToStoreCopy", "hideAllWindows"}},
      {"refused location", HandOffResult::notApplicable, HandOffResult::notApplicable, true,
       InstanceSettlement::noOtherInstance, LaunchOutcome::refusedLocation,
       concat({"handOffFromDiskImage", "deferToStoreCopy"},
              {kLaunchUpToSettlement.begin(), kLaunchUpToSettlement.begin() + 4})},
      {"hand back", HandOffResult::notApplicable, HandOffResult::notApplicable, false, InstanceSettlement::handBack,
       LaunchOutcome::handedBack, concat({"handOffFromDiskImage", "deferToStoreCopy"}, kLaunchUpToSettlement)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigning a new recorder clears the names noted by the previous case; the object stays the
    // same one, which the next delegate refers to.
    steps = RecordingSteps();
    steps.diskImage = c.diskImage;
    steps.storeCopy = c.storeCopy;
    steps.refuse = c.refuse;
    steps.settlement = c.settlement;
    AppDelegate app = delegate();
    app.applicationWillFinishLaunching();
    EXPECT_EQ(app.applicationDidFinishLaunching(), c.outcome);
    EXPECT_EQ(steps.steps, c.steps);
    // The version is stored after the settlement, so a launch stopped earlier must leave it alone.
    // Otherwise the next full launch would miss the version change and not ask for media
    // permission again.
    EXPECT_FALSE(defaults.hasStoredValue(AppDelegate::kLastLaunchedVersionKey));
  }
}

// Of the three settlements only handBack ends the launch; tookOver goes on to the last step.
TEST_F(AppDelegateTest, TakingOverGoesOnWithTheLaunch) {
  steps.settlement = InstanceSettlement::tookOver;
  AppDelegate app = delegate();
  app.applicationWillFinishLaunching();
  EXPECT_EQ(app.applicationDidFinishLaunching(), LaunchOutcome::running);
  EXPECT_EQ(steps.steps.back(), "observeShowMainWindowRequests");
}

// Nothing is ever removed: web data found with no launch recorded is what a
// lost or damaged settings file looks like, and it stays the user's.
TEST_F(AppDelegateTest, FirstInstallCleanUpKeepsWebDataAndSetsTheFlagOnEveryPath) {
  // `fetched` is what the store would answer, and `fetches` whether the clean-up may ask it at
  // all.
  struct Case {
    const char* name;
    bool launchedBefore;
    bool versionStored;
    std::vector<std::string> documents;
    WebsiteDataStore::Records fetched;
    bool fetches;
  };
  // The first three cases are settled by the flag, the stored version or the documents, checked in
  // that order, without a fetch. The last two both fetch and both end with the flag set; records
  // found change only what is logged.
  const std::vector<Case> cases = {
      {"launched before", true, false, {}, {"site"}, false},
      {"update of an older installation", false, true, {}, {"site"}, false},
      {"existing user's files", false, false, {"photo.jpg"}, {"site"}, false},
      {"no launch recorded but web data kept", false, false, {}, {"a.example", "b.example"}, true},
      {"first install without data", false, false, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clean-up sets its flag on each of these paths, so shared settings would make every later
    // case look launched before.
    orvik::testing::TempDir caseDir;
    platform::UserDefaults caseDefaults(caseDir / "defaults.json");
    if (c.launchedBefore) caseDefaults.setBool(AppDelegate::kHasLaunchedBeforeKey, true);
    if (c.versionStored) caseDefaults.setString(AppDelegate::kLastLaunchedVersionKey, "1.0");
    FakeDataStore store;
    steps = RecordingSteps();
    steps.documents = c.documents;
    steps.store = &store;
    AppDelegate app(steps, caseDefaults, "2.3.0");
    app.runFirstInstallCleanup();
    // Has to stop the test on a mismatch, because calling an empty std::function below would
    // throw.
    ASSERT_EQ(static_cast<bool>(store.fetchCompletion), c.fetches);
    if (!c.fetches) {
      EXPECT_TRUE(caseDefaults.boolValue(AppDelegate::kHasLaunchedBeforeKey));
      continue;
    }
    // The decision waits for the fetch: a launch that ends first asks again.
    EXPECT_FALSE(caseDefaults.boolValue(AppDelegate::kHasLaunchedBeforeKey));
    // Plays the store's late answer, with the delegate still in scope.
    store.fetchCompletion(c.fetched);
    EXPECT_TRUE(caseDefaults.boolValue(AppDelegate::kHasLaunchedBeforeKey));
  }
}

// The recorder's store is null by default. The flag must stay unset, or the next launch would
// return at once and never look at the web data.
TEST_F(AppDelegateTest, FirstInstallCleanUpWaitsForALaunchWithAWebDataStore) {
  delegate().runFirstInstallCleanup();
  EXPECT_FALSE(defaults.hasStoredValue(AppDelegate::kHasLaunchedBeforeKey));
}

TEST_F(AppDelegateTest, AVersionChangeAsksForMediaPermissionAgainOnce) {
  delegate("2.3.0").resetMediaPermissionAfterVersionChange();
  EXPECT_TRUE(defaults.boolValue(AppDelegate::kNeedsFreshMediaPermissionKey));
  EXPECT_EQ(defaults.string(AppDelegate::kLastLaunchedVersionKey), "2.3.0");

  // The media-permission manager clears the flag once it has asked.
  defaults.setBool(AppDelegate::kNeedsFreshMediaPermissionKey, false);
  // The stored version equals the current one, so the method returns early and the cleared flag is
  // not raised again.
  delegate("2.3.0").resetMediaPermissionAfterVersionChange();
  EXPECT_FALSE(defaults.boolValue(AppDelegate::kNeedsFreshMediaPermissionKey));

  // A different version raises the flag once more and replaces the stored one.
  delegate("2.4.0").resetMediaPermissionAfterVersionChange();
  EXPECT_TRUE(defaults.boolValue(AppDelegate::kNeedsFreshMediaPermissionKey));
  EXPECT_EQ(defaults.string(AppDelegate::kLastLaunchedVersionKey), "2.4.0");
}

TEST_F(AppDelegateTest, AProgramWithoutAVersionCountsAsOnePointZero) {
  delegate("").resetMediaPermissionAfterVersionChange();
  EXPECT_EQ(defaults.string(AppDelegate::kLastLaunchedVersionKey), "1.0");
}

// Depends on the clean-up running before the version is stored. In the reverse order the clean-up
// would find a version, take the launch for an update and set its flag without a fetch, leaving
// fetchCompletion empty.
TEST_F(AppDelegateTest, FirstLaunchEverSetsAllThreeKeys) {
  FakeDataStore store;
  steps.store = &store;
  AppDelegate app = delegate();
  app.applicationWillFinishLaunching();
  ASSERT_EQ(app.applicationDidFinishLaunching(), LaunchOutcome::running);
  // An empty answer makes this a first install; the flag is set here, after the launch has already
  // returned.
  store.fetchCompletion({});
  EXPECT_TRUE(defaults.boolValue(AppDelegate::kHasLaunchedBeforeKey));
  EXPECT_EQ(defaults.string(AppDelegate::kLastLaunchedVersionKey), "2.3.0");
  EXPECT_TRUE(defaults.boolValue(AppDelegate::kNeedsFreshMediaPermissionKey));
}

}  // namespace
}  // namespace orvik
