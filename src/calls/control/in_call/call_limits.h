// The service's limits on calls of free accounts, as decisions CallLimits
// applies on each tick of the call-duration timer:
//   - an account with special calling access, a peer that said it has it,
//     and a peer on the special-access list: no limit;
//   - a video call between two free accounts: a daily video budget of
//     1800 s per device, kept in the user defaults per local day;
//   - every other call: 3600 s, extended twice by 1200 s on request.
// Warnings come 600, 300 and 180 s before the end.
//
// The rules are pure functions, apart from the three on the user defaults;
// any thread. CallLimits (below) applies them to a running call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calls/control/shared/call_life.h"
#include "calls/control/shared/call_ports.h"
#include "platform/base/lifetime_token.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

namespace platform {
class UserDefaults;
}  // namespace platform

namespace callLimits {
inline constexpr int kCallCapSeconds = 3600;
inline constexpr int kExtensionSeconds = 1200;
inline constexpr int kMaxExtensions = 2;
inline constexpr int kDailyVideoBudgetSeconds = 1800;
inline constexpr int kWarningThresholds[] = {600, 300, 180};
inline constexpr int kExemptSendSeconds[] = {3, 30};
inline constexpr const char* kNoticeTitle = "Orvik Call";
inline constexpr const char* kExtendedNotice = "Call extended — 20 minutes added.";
inline constexpr const char* kDayKey = "videoDailyDate";
inline constexpr const char* kUsedSecondsKey = "videoDailyUsedSeconds";
}  // namespace callLimits

// What one tick is decided on.
struct CallLimitFacts {
  int elapsedSeconds = 0;
  bool callLimitExempt = false;
  bool peerCallLimitExempt = false;
  bool peerOnSpecialList = false;
  // A video call, neither side subscribed.
  bool freeToFreeVideo = false;
  // Seconds of the daily budget used before this call drew on it, and the
  // call second from which it draws (0 for a call that was video from its
  // start).
  int dailyVideoUsedBefore = 0;
  int dailyVideoCountedFrom = 0;
  int callCapSeconds = callLimits::kCallCapSeconds;
  int callExtendCount = 0;
  std::set<int> sentCallLimitExemptAt;
  std::set<int> firedCallLimitWarnings;
  std::set<int> firedDailyVideoWarnings;
};

struct CallLimitWarning {
  int threshold = 0;
  std::string text;
  bool canExtend = false;
  friend bool operator==(const CallLimitWarning&, const CallLimitWarning&) = default;
};

struct CallLimitDecision {
  enum class Rule { specialAccess, peerSaidExempt, peerOnList, dailyVideo, perCallCap };
  Rule rule = Rule::perCallCap;
  // Tell the peer about our special access now (3 s and 30 s, once each).
  bool sendExempt = false;
  // The daily video seconds used by now (daily-video rule only).
  int dailyVideoUsedSeconds = 0;
  bool endCall = false;
  // To show in this order; their thresholds count as fired.
  std::vector<CallLimitWarning> warnings;
};

// The first rule that applies decides.
CallLimitDecision decideCallLimits(const CallLimitFacts& facts);

// "10 minutes left for free video call" and its 5- and 3-minute forms.
std::string dailyVideoWarningText(int threshold);
// The per-call cap's warning at `threshold`; only the 600-s one offers an
// extension, and only while one is left.
CallLimitWarning callCapWarning(int threshold, int callExtendCount);
// "mm:ss", minutes not wrapped into hours ("75:00").
std::string callDurationText(int seconds);

// A wall time's local calendar day: its key "yyyy-MM-dd" and the seconds
// since that day's midnight.
struct LocalDay {
  std::string key;
  int secondsSinceMidnight = 0;
  friend bool operator==(const LocalDay&, const LocalDay&) = default;
};
// In the time zone `timeZone` (an identifier such as "Europe/Berlin"), or in
// the device's current one when it is empty.
LocalDay localDayOf(platform::Clock::WallTime time, const std::string& timeZone = "");

// The daily video seconds in the user defaults. `dayKey` is today's: a
// stored count of another day reads as 0, and the defaults are rewritten
// with today's key and 0.
int dailyVideoUsedSeconds(platform::UserDefaults& defaults, const std::string& dayKey);
// Writes `dayKey` and `seconds` (0 when negative).
void setDailyVideoUsedSeconds(platform::UserDefaults& defaults, const std::string& dayKey, int seconds);

// The special-access list the page sends: numbers trimmed, blanks dropped,
// each once.
std::set<std::string> specialCallingNumberSet(const std::vector<std::string>& numbers);

// The limits of one device's calls: the web application's special-access
// settings (kept across calls) and, per call, the cap and its extensions,
// the fired warnings, the daily video count and the banner on both call
// screens. reset() puts every per-call value back for the next call. They
// read the call from its record, talk to the peer over the connection's data
// channel and end the call at a limit through its life.
//
// Owner: NativeCallManager. THREAD-SAFETY: main queue only.
class CallLimits {
 public:
  static constexpr double kReshowSeconds = 0.45;

  struct Collaborators {
    CallLife& life;
    CallConnection& connection;
    CallWindows& windows;
    platform::UserDefaults& defaults;
    platform::Clock& clock;
    // The daily video budget's day is counted in this zone ("Europe/Berlin");
    // empty: the device's current one.
    std::string timeZone;
    CallLogLine log;
    // A notice seen only while the program is in the background; empty:
    // nothing.
    std::function<void(const std::string& title, const std::string& body)> postBackgroundNotification{};
  };

  explicit CallLimits(Collaborators collaborators);
  CallLimits(const CallLimits&) = delete;
  CallLimits& operator=(const CallLimits&) = delete;

  // The web application's settings.
  void setExempt(bool exempt, const std::vector<std::string>& numbers);
  void setLocalIsSubscribed(bool subscribed);
  bool exempt() const { return exempt_; }
  const std::set<std::string>& specialCallingNumbers() const { return specialCallingNumbers_; }
  bool localIsSubscribed() const { return localIsSubscribed_; }

  // At first connect: today's daily video seconds, then the rule's log line.
  void begin();
  // One tick of the duration timer, `elapsedSeconds` into the call.
  void checkCallLimits(int elapsedSeconds);
  // Adds 20 minutes, at most twice a call; `sendToPeer` when the user asked
  // here.
  void extend(bool sendToPeer);
  // The peer said it has special access; a false flag never clears it.
  void applyPeerCallLimitExempt(bool exempt);
  bool peerExempt() const { return call_.peerExempt; }
  int capSeconds() const { return call_.capSeconds; }
  int extendCount() const { return call_.extendCount; }
  void showCallLimitWarning(const std::string& text, bool canExtend);
  // Also withdraws a pending re-show of the banner.
  void hideBanner();
  void logCallLimitRule();
  // Today's free-to-free video seconds, a running call's included.
  int dailyVideoUsedSeconds();
  // The call is over: a pending re-show is withdrawn and every per-call
  // value is back to its start; the settings stay.
  void reset();

 private:
  struct PerCall {
    int capSeconds = callLimits::kCallCapSeconds;
    int extendCount = 0;
    bool peerExempt = false;
    std::set<int> sentExemptAt;
    std::set<int> firedCapWarnings;
    std::set<int> firedDailyVideoWarnings;
    // The daily video budget: the local day it is counted for, the seconds
    // used that day before this call, and the call second from which this
    // call draws on it (the first tick under the rule, so an upgraded call
    // counts from the upgrade).
    std::string dailyVideoDay;
    int videoDailyUsedAtStart = 0;
    std::optional<int> dailyVideoCountedFrom;
    std::shared_ptr<platform::WorkItem> reshowTimer;
  };

  // What the limits read of the call's record.
  struct Call {
    bool video = false;
    bool peerSubscribed = false;
    std::optional<std::string> remoteUserNumber;
    bool connected = false;
  };
  Call currentCall() const;
  void notifyInBackground(const std::string& title, const std::string& body);
  bool peerOnSpecialList(const Call& call) const;
  // Starts or moves the daily count of this call (a new local day).
  void startDailyVideoCount(int elapsedSeconds);
  void presentWarning(const std::string& text, bool canExtend);
  void hideBannerSoon();
  void endAtLimit(const std::string& line);

  Collaborators c_;
  bool exempt_ = false;
  std::set<std::string> specialCallingNumbers_;
  bool localIsSubscribed_ = false;
  PerCall call_;
  platform::LifetimeToken lifetime_;
};

}  // namespace orvik
