#include "app/app_delegate.h"

#include <utility>

#include "core/native_logger.h"

namespace orvik {

AppDelegate::AppDelegate(LaunchSteps& steps, platform::UserDefaults& defaults, std::string shortVersion)
    : steps_(steps), defaults_(defaults), shortVersion_(std::move(shortVersion)) {}

void AppDelegate::applicationWillFinishLaunching() {
  defaults_.registerDefaults({{kAnimationsKey, false}});
  if (steps_.handOffFromDiskImage() == HandOffResult::started) {
    handOffStarted_ = true;
    return;
  }
  if (steps_.deferToStoreCopy() == HandOffResult::started) handOffStarted_ = true;
}

LaunchOutcome AppDelegate::applicationDidFinishLaunching() {
  if (handOffStarted_) {
    steps_.hideAllWindows();
    return LaunchOutcome::handedOff;
  }
  steps_.installCrashLogger();
  steps_.logDistributionSelfCheck();
  steps_.registerSupplementalDecoder();
  if (steps_.refuseDiskImageLocation()) return LaunchOutcome::refusedLocation;
  steps_.setDarkAppearance();
  steps_.observeWindowMinimising();
  steps_.startSystemLockObserver();
  steps_.queueWindowTitles();
  if (steps_.settleRunningInstance() == InstanceSettlement::handBack) return LaunchOutcome::handedBack;
  runFirstInstallCleanup();
  resetMediaPermissionAfterVersionChange();
  steps_.registerLaunchAtLogin();
  steps_.setUpNotifications();
  steps_.observeFirstPageLoad();
  steps_.observeKeyboardInputSource();
  steps_.observeShowMainWindowRequests();
  return LaunchOutcome::running;
}

void AppDelegate::runFirstInstallCleanup() {
  if (defaults_.boolValue(kHasLaunchedBeforeKey)) return;
  // An update of an older installation, or an existing user's files: their
  // web data is theirs to keep.
  if (defaults_.string(kLastLaunchedVersionKey) || !steps_.documentsFolderEntries().empty()) {
    defaults_.setBool(kHasLaunchedBeforeKey, true);
    return;
  }
  WebsiteDataStore* store = steps_.websiteDataStore();
  // Without a data store the decision waits for a launch that has one, so the
  // flag stays unset.
  if (!store) return;
  // No flag, no version and no documents is also what a lost or damaged
  // settings file looks like, so the web data decides: whatever the store
  // holds (the signed-in session, the web application's database) is the
  // user's and stays. Only an empty store makes this a first install, and an
  // empty store has nothing to remove.
  store->fetchAllRecords([this](WebsiteDataStore::Records records) {
    if (!records.empty()) {
      nativeLog("[FirstInstall] no launch recorded but " + std::to_string(records.size()) +
                " site(s) hold web data — keeping it");
    }
    defaults_.setBool(kHasLaunchedBeforeKey, true);
  });
}

void AppDelegate::resetMediaPermissionAfterVersionChange() {
  const std::string current = shortVersion_.empty() ? "1.0" : shortVersion_;
  if (defaults_.string(kLastLaunchedVersionKey) == current) return;
  defaults_.setBool(kNeedsFreshMediaPermissionKey, true);
  defaults_.setString(kLastLaunchedVersionKey, current);
}

}  // namespace orvik
