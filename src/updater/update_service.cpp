/*
 * Runs an update check and publishes its outcome through `changed`, the page and the alerts.
 * checkForUpdates starts the fetch and posts the result to the queue, where applyFetched reports
 * the certificate decisions first, then decodes the body, and handleCheckResult updates the state.
 * Callbacks that may outlive the service hold a weak reference to `self_` and do nothing once it
 * is gone. State is changed before `changed` is notified, so observers read the new values.
 */
#include "updater/update_service.h"

#include <ctime>
#include <iostream>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/task_queue.h"
#include "platform/settings/user_defaults.h"
#include "updater/update_alerts.h"
#include "updater/update_check_policy.h"

namespace orvik {
namespace {

constexpr const char* kFeedAdvice =
    "No changes were made to your app. Switch to a trusted network (home WiFi or mobile data) before checking for "
    "updates again.";

std::string isoTime(platform::Clock::WallTime at) {
  // Drops fractions of a second and writes UTC, as the closing Z says; the epoch reads
  // "1970-01-01T00:00:00Z", 20 characters that fit the buffer.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

UpdateSecurityAlertText feedSecurityAlertText(UpdateTrustVerdict verdict, const std::string& host) {
  if (verdict == UpdateTrustVerdict::unknownHost) {
    return {kUpdateBlockedTitle,
            "Orvik detected that the update check was redirected to an unknown server (" + host +
                "). This may indicate a Man-in-the-Middle attack on your network.",
            kFeedAdvice};
  }
  // Any verdict but unknownHost ends up with this text, so the function must not be called for an
  // accepted connection; applyFetched keeps to that.
  return {kUpdateBlockedTitle,
          "Orvik could not verify the identity of the update server (" + host +
              "). Its security certificate did not match the one Orvik expects. This may indicate a "
              "Man-in-the-Middle attack on your network.",
          kFeedAdvice};
}

UpdateService::UpdateService(Dependencies dependencies) : d_(std::move(dependencies)) {}

// Ends the weak references of pending callbacks before the other members are destroyed.
UpdateService::~UpdateService() { self_.reset(); }

void UpdateService::print(const std::string& line) const {
  if (d_.print) {
    d_.print(line);
  } else {
    std::cout << line << std::endl;
  }
}

void UpdateService::setUserLoggedIn(bool loggedIn) {
  // An unchanged value sends no notification, so an observer that writes the same value back does
  // not start a loop.
  if (isUserLoggedIn_ == loggedIn) return;
  isUserLoggedIn_ = loggedIn;
  changed.notify();
}

void UpdateService::setBannerAnchorBottom(double points) {
  if (bannerAnchorBottom_ == points) return;
  bannerAnchorBottom_ = points;
  changed.notify();
}

void UpdateService::setShowUpdateDialog(bool show) {
  if (showUpdateDialog_ == show) return;
  showUpdateDialog_ = show;
  changed.notify();
}

void UpdateService::clearUpdateInfo() {
  if (!updateInfo_) return;
  updateInfo_.reset();
  changed.notify();
}

bool UpdateService::isWithinLaterWindow() const {
  // The qualification is needed: inside the class the plain name finds this member, not the free
  // function.
  return orvik::isWithinLaterWindow(d_.defaults.optionalDouble(kLaterDismissedKey), d_.clock.now());
}

void UpdateService::rememberLater() {
  // Stored as seconds since the epoch. isWithinLaterWindow passes the same key on together with
  // the same clock, so the unit cannot change in one place alone.
  d_.defaults.setDouble(kLaterDismissedKey,
                        std::chrono::duration<double>(d_.clock.now().time_since_epoch()).count());
}

void UpdateService::checkForUpdates(bool silent) {
  print("📡 [UpdateService] Checking for updates (pinned session)...");
  std::weak_ptr<UpdateService*> alive = self_;
  // The queue is captured by reference and not through `this`, because the fetch may finish after
  // the service is gone. The queue itself must outlive the fetch.
  d_.feed.fetch([alive, silent, &queue = d_.queue](FetchedFeed fetched) {
    queue.post([alive, silent, fetched = std::move(fetched)] {
      // Locked inside the posted task, so the check that the service still exists and its use
      // happen together on the queue.
      if (auto self = alive.lock()) (*self)->applyFetched(fetched, silent);
    });
  });
}

void UpdateService::applyFetched(const FetchedFeed& fetched, bool silent) {
  // Decisions are handled before the body, so a blocked connection raises its alert even when the
  // fetch brought nothing and the function returns early below.
  for (const auto& decision : fetched.decisions) {
    logSecurity("Certificate challenge from host: " + decision.host + " | Expected: " + d_.allowedHost);
    switch (decision.verdict) {
      case UpdateTrustVerdict::accepted:
        print("✅ [UpdateService] Host + certificate pin verified: " + decision.host);
        break;
      case UpdateTrustVerdict::unknownHost:
        logSecurity("BLOCKED — host mismatch. Got: " + decision.host + " | Expected: " + d_.allowedHost);
        showSecurityAlert(feedSecurityAlertText(decision.verdict, decision.host));
        break;
      case UpdateTrustVerdict::untrusted:
        logSecurity("BLOCKED — certificate pinning failed for host: " + decision.host);
        showSecurityAlert(feedSecurityAlertText(decision.verdict, decision.host));
        break;
    }
  }
  if (!fetched.body) {
    print("⚠️ [UpdateService] Failed to fetch version.json: " + (fetched.error.empty() ? "unknown" : fetched.error));
    return;
  }
  const auto info = decodeAppUpdateInfo(*fetched.body);
  if (!info) {
    print("⚠️ [UpdateService] Failed to parse version.json");
    return;
  }
  // An unknown running build is compared as "0".
  const std::string running = d_.runningBuild.empty() ? "0" : d_.runningBuild;
  print("ℹ️ [UpdateService] Current build: " + running + " | Remote build: " + info->buildVersion);
  handleCheckResult(isNewerBuild(info->buildVersion, running), *info, silent);
}

void UpdateService::handleCheckResult(bool newer, const AppUpdateInfo& info, bool silent) {
  if (!newer) {
    print("✅ [UpdateService] App is up to date");
    // Read before the reset, so that observers are notified only if an update had been on offer.
    const bool hadInfo = updateInfo_.has_value();
    updateInfo_.reset();
    d_.defaults.remove(kPendingManualUpdateBuildKey);
    tellPage(false);
    if (hadInfo) changed.notify();
    // A silent check ends without a dialog; the answer is for a user who asked.
    if (!silent) {
      const std::string name = d_.displayName.empty() ? "Orvik Reveraraz" : d_.displayName;
      d_.alerts.showInformational("You're up to date!", name + " " + info.version + " is the latest version.");
    }
    return;
  }
  print("🆕 [UpdateService] Update available → " + info.version + " (" + info.buildVersion + ")");
  // Stored before the dialog is decided, so an update whose dialog is suppressed is still known to
  // observers and to the page.
  updateInfo_ = info;
  const bool pending = d_.defaults.hasStoredValue(kPendingManualUpdateBuildKey);
  tellPage(true);
  const bool show = shouldShowUpdateDialog({silent, isWithinLaterWindow(), isUserLoggedIn_, pending});
  if (!show) {
    print("🔕 [UpdateService] Silent check — suppressed within Later window");
    changed.notify();
    return;
  }
  showUpdateDialog_ = true;
  changed.notify();
}

void UpdateService::tellPage(bool available) const {
  if (!d_.page) return;
  // The page is asked for at each call and not kept, so no reference to an old page is held here.
  platform::callPage(d_.page(), platform::pageFunctionCall("__orvikSetUpdateAvailable", {available}));
}

void UpdateService::logSecurity(const std::string& message) const {
  print("🚨 [" + isoTime(d_.clock.now()) + "] [UpdateService] SECURITY: " + message);
}

void UpdateService::showSecurityAlert(const UpdateSecurityAlertText& text) {
  std::string line;
  // The line character takes several bytes in UTF-8, so it is appended 40 times; the repeating
  // constructor of std::string handles single bytes only.
  for (int i = 0; i < 40; ++i) line += "━";
  logSecurity(line);
  logSecurity("ALERT TITLE  : " + text.title);
  logSecurity("REASON       : " + text.reason);
  logSecurity("ADVICE       : " + text.advice);
  logSecurity("ACTION       : Showing security alert to user...");
  logSecurity(line);
  std::weak_ptr<UpdateService*> alive = self_;
  // The title is copied into the callback, because `text` is a reference that may be gone by the
  // time the user answers.
  d_.alerts.showCritical("⚠️ " + text.title, text.reason + "\n\n" + text.advice, [alive, title = text.title] {
    if (auto self = alive.lock()) (*self)->logSecurity("User acknowledged security alert: \"" + title + "\"");
  });
}

}  // namespace orvik
