// Account-tier call limits: the decisions (pure), the local day of the daily
// video budget, and CallLimits, which applies them to the running call:
// warnings show on both call screens (and as a notice while the program is in
// the background), and extensions and special access reach the peer over the
// data channel.
#include "calls/control/in_call/call_limits.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>

#include "calls/control/shared/call_ports.h"
#include "calls/control/shared/data_channel_messages.h"
#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/settings/user_defaults.h"

namespace orvik {

namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

// The lambda takes unsigned char because std::isspace is undefined for negative char values. An
// all-space text has to return early: the backward search would then end before the forward one
// began. Otherwise last.base() points one past the last kept character, so "  12 " gives "12".
std::string trimmed(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  if (begin == text.end()) return {};
  const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace);
  return std::string(begin, last.base());
}

// The flag is always true, so these messages can only announce a state, never take it back.
std::string flagMessage(const char* type) { return dataChannelFlagMessage(type, true); }

// N of "N minutes": from the threshold, never from the actual time left.
int thresholdMinutes(int threshold) { return std::max(1, (threshold + 59) / 60); }

}  // namespace

// The plural test agrees with the rounded-up minutes: 60 gives 119, below 120, hence "1 minute",
// while 61 gives 120 and "2 minutes".
std::string dailyVideoWarningText(int threshold) {
  const int minutes = thresholdMinutes(threshold);
  return std::to_string(minutes) + " minute" + (threshold + 59 < 120 ? "" : "s") + " left for free video call";
}

CallLimitWarning callCapWarning(int threshold, int callExtendCount) {
  const int minutes = thresholdMinutes(threshold);
  // With 0 or 1 extensions used, 600 offers another. With 2 used it falls through to the plain
  // text, "This call will end in 10 minutes."
  if (threshold == 600 && callExtendCount < callLimits::kMaxExtensions) {
    return {threshold, std::to_string(minutes) + " minutes left — extend the call, or it will end.", true};
  }
  return {threshold,
          "This call will end in " + std::to_string(minutes) + " " + (minutes == 1 ? "minute" : "minutes") + ".",
          false};
}

// Expects a count that is not negative; durationTicked clamps at 0 before it calls. 3725 gives
// "62:05".
std::string callDurationText(int seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
  return text;
}

// Works only on the facts passed in and changes nothing. The caller must record what was sent and
// fired, or the next tick decides the same again.
CallLimitDecision decideCallLimits(const CallLimitFacts& f) {
  using Rule = CallLimitDecision::Rule;
  CallLimitDecision decision;
  const int s = f.elapsedSeconds;
  if (f.callLimitExempt) {
    decision.rule = Rule::specialAccess;
    // Matches the exact second, 3 or 30. The sent set keeps a second tick with the same elapsed
    // value from sending again.
    decision.sendExempt = std::ranges::find(callLimits::kExemptSendSeconds, s) != std::end(callLimits::kExemptSendSeconds) &&
                          !f.sentCallLimitExemptAt.contains(s);
    return decision;
  }
  if (f.peerCallLimitExempt) {
    decision.rule = Rule::peerSaidExempt;
    return decision;
  }
  if (f.peerOnSpecialList) {
    decision.rule = Rule::peerOnList;
    return decision;
  }
  if (f.freeToFreeVideo) {
    decision.rule = Rule::dailyVideo;
    // Used seconds are recomputed from fixed starting values, not added up tick by tick, so a late
    // or repeated tick does not distort the total. With 1500 used before and counting from 0,
    // second 120 gives 1620 and leaves 180.
    decision.dailyVideoUsedSeconds = f.dailyVideoUsedBefore + (s - f.dailyVideoCountedFrom);
    const int remaining = callLimits::kDailyVideoBudgetSeconds - decision.dailyVideoUsedSeconds;
    if (remaining < 1) {
      decision.endCall = true;
      return decision;
    }
    for (const int t : callLimits::kWarningThresholds) {
      // Uses >= rather than equality, so a threshold already passed still fires. A call starting
      // with 1500 s used has 299 left at second 1: 600 and 300 fire together, and 180 follows at
      // second 120.
      if (t >= remaining && !f.firedDailyVideoWarnings.contains(t)) {
        decision.warnings.push_back({t, dailyVideoWarningText(t), false});
      }
    }
    return decision;
  }
  decision.rule = Rule::perCallCap;
  // The cap counts from the start of the call, whatever rule applied earlier. At second 3000 of
  // 3600, 600 remain and the first warning fires.
  const int remaining = f.callCapSeconds - s;
  if (remaining <= 0) {
    decision.endCall = true;
    return decision;
  }
  for (const int t : callLimits::kWarningThresholds) {
    // Thresholds run from large to small, so when several are due at once the most urgent comes
    // last and is the text left on the banner.
    if (t >= remaining && !f.firedCallLimitWarnings.contains(t)) decision.warnings.push_back(callCapWarning(t, f.callExtendCount));
  }
  return decision;
}

namespace {

// A named zone's rules are read from the system's zone files once per
// thread; the device's own zone is asked of GLib each time, which reads it
// again when it changed.
GTimeZone* timeZoneNamed(const std::string& identifier) {
  struct Cached {
    std::string identifier;
    GTimeZone* zone = nullptr;
    ~Cached() {
      if (zone) g_time_zone_unref(zone);
    }
  };
  thread_local Cached cached;
  if (!cached.zone || cached.identifier != identifier) {
    if (cached.zone) g_time_zone_unref(cached.zone);
    cached.zone = g_time_zone_new_identifier(identifier.c_str());
    // An unknown identifier falls back to UTC. The fallback is cached under that identifier, so it
    // is not looked up again on each call.
    if (!cached.zone) cached.zone = g_time_zone_new_utc();
    cached.identifier = identifier;
  }
  return g_time_zone_ref(cached.zone);
}

}  // namespace

// If GLib can't represent the time, the returned day has an empty key and 0 seconds. Both branches
// for the zone yield an owned reference, which the single unref at the end releases.
LocalDay localDayOf(platform::Clock::WallTime time, const std::string& timeZone) {
  GTimeZone* zone = timeZone.empty() ? g_time_zone_new_local() : timeZoneNamed(timeZone);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  GDateTime* utc = g_date_time_new_from_unix_utc(micros / G_USEC_PER_SEC);
  GDateTime* local = utc ? g_date_time_to_timezone(utc, zone) : nullptr;
  LocalDay day;
  if (local) {
    char key[16];
    std::snprintf(key, sizeof key, "%04d-%02d-%02d", g_date_time_get_year(local), g_date_time_get_month(local),
                  g_date_time_get_day_of_month(local));
    day.key = key;
    // Taken from the local clock reading: 00:10:05 gives 605.
    day.secondsSinceMidnight =
        g_date_time_get_hour(local) * 3600 + g_date_time_get_minute(local) * 60 + g_date_time_get_second(local);
    g_date_time_unref(local);
  }
  if (utc) g_date_time_unref(utc);
  g_time_zone_unref(zone);
  return day;
}

// Reading can write: the first read on a new day stores that day with 0, which discards the
// earlier day's count.
int dailyVideoUsedSeconds(platform::UserDefaults& defaults, const std::string& dayKey) {
  if (defaults.string(callLimits::kDayKey) == dayKey) {
    // The stored value is 64-bit and is clamped before the cast, so a negative or oversized entry
    // can't wrap into a wrong int.
    return static_cast<int>(std::clamp<std::int64_t>(defaults.integer(callLimits::kUsedSecondsKey), 0, INT32_MAX));
  }
  setDailyVideoUsedSeconds(defaults, dayKey, 0);
  return 0;
}

// The seconds are the day's new total, not an increment, so writing the same value twice is
// harmless.
void setDailyVideoUsedSeconds(platform::UserDefaults& defaults, const std::string& dayKey, int seconds) {
  // Each change is a write of the whole file: the day's key only when it
  // changes.
  if (defaults.string(callLimits::kDayKey) != dayKey) defaults.setString(callLimits::kDayKey, dayKey);
  defaults.setInteger(callLimits::kUsedSecondsKey, std::max(0, seconds));
}

std::set<std::string> specialCallingNumberSet(const std::vector<std::string>& numbers) {
  std::set<std::string> set;
  for (const auto& number : numbers) {
    auto value = trimmed(number);
    if (!value.empty()) set.insert(std::move(value));
  }
  return set;
}

// ---- Applied to the running call ----

CallLimits::CallLimits(Collaborators collaborators) : c_(std::move(collaborators)) {}

// Builds a fresh snapshot on each use, so an upgrade to video or a changed peer is seen at the
// next tick. Without a session, video and peerSubscribed are false, which leaves the call under
// the per-call cap unless special access applies.
CallLimits::Call CallLimits::currentCall() const {
  const auto& call = c_.life.record().call;
  const auto& session = call.currentSession;
  return {.video = session && session->type == CallType::video,
          .peerSubscribed = session && session->remoteUser.isSubscribed,
          .remoteUserNumber = call.remoteUserNumber,
          .connected = call.callState.kind() == CallState::Kind::connected};
}

void CallLimits::notifyInBackground(const std::string& title, const std::string& body) {
  if (c_.postBackgroundNotification) c_.postBackgroundNotification(title, body);
}

// An exact match against the trimmed list. A call without a remote number never matches.
bool CallLimits::peerOnSpecialList(const CallLimits::Call& call) const {
  return call.remoteUserNumber && specialCallingNumbers_.contains(*call.remoteUserNumber);
}

void CallLimits::setExempt(bool exempt, const std::vector<std::string>& numbers) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  specialCallingNumbers_ = specialCallingNumberSet(numbers);
  const bool previous = exempt_;
  exempt_ = exempt;
  c_.log(std::string("[CallLimit] special calling access — me=") + boolText(exempt) + " list=" +
         std::to_string(specialCallingNumbers_.size()) + " OrvikID(s)" + (exempt != previous ? " (changed)" : ""));
  const auto call = currentCall();
  // Any of the three exemptions makes a visible warning untrue, so the banner goes even when only
  // the list changed.
  if (exempt_ || call_.peerExempt || peerOnSpecialList(call)) hideBannerSoon();
  // Sent only when access is switched on during a connected call. If it was on before the call
  // connected, the sends at 3 and 30 seconds in checkCallLimits tell the peer.
  if (exempt && !previous && call.connected) c_.connection.sendToPeer(flagMessage(dataChannelText::kCallLimitExempt));
}

void CallLimits::setLocalIsSubscribed(bool subscribed) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  localIsSubscribed_ = subscribed;
  c_.log(std::string("[NativeCallMgr] localIsSubscribed = ") + boolText(subscribed));
}

// Today's count must be loaded before the rule is logged, because the log line quotes it. The day
// is remembered so that later ticks can notice midnight passing.
void CallLimits::begin() {
  call_.firedDailyVideoWarnings.clear();
  const auto today = localDayOf(c_.clock.now(), c_.timeZone);
  call_.dailyVideoDay = today.key;
  call_.videoDailyUsedAtStart = orvik::dailyVideoUsedSeconds(c_.defaults, today.key);
  logCallLimitRule();
}

int CallLimits::dailyVideoUsedSeconds() {
  // A running call's seconds are written on each tick.
  return orvik::dailyVideoUsedSeconds(c_.defaults, localDayOf(c_.clock.now(), c_.timeZone).key);
}

void CallLimits::startDailyVideoCount(int s) {
  // The budget is drawn on from the tick the rule first applies: a call
  // upgraded to video counts from the upgrade, not from its start.
  if (!call_.dailyVideoCountedFrom) call_.dailyVideoCountedFrom = std::max(0, s - 1);
  const auto today = localDayOf(c_.clock.now(), c_.timeZone);
  if (call_.dailyVideoDay.empty()) call_.dailyVideoDay = today.key;
  if (call_.dailyVideoDay == today.key) return;
  // Midnight passed: the new day's budget starts with this call's seconds
  // after midnight; the old day's are done with.
  const int afterMidnight = std::clamp(today.secondsSinceMidnight, 0, s - *call_.dailyVideoCountedFrom);
  call_.dailyVideoDay = today.key;
  call_.videoDailyUsedAtStart = orvik::dailyVideoUsedSeconds(c_.defaults, today.key);
  // Moves the start so that s minus it equals the seconds after midnight. At second 500, one
  // second into the new day, counting restarts from 499.
  call_.dailyVideoCountedFrom = s - afterMidnight;
  c_.log("[CallLimit] a new day began during the call — daily video budget counts from " +
         std::to_string(call_.videoDailyUsedAtStart + afterMidnight) + "s");
  // Warnings fired against the old day's budget no longer hold. Clearing them lets the same
  // thresholds fire again for the new one.
  if (!call_.firedDailyVideoWarnings.empty()) {
    call_.firedDailyVideoWarnings.clear();
    hideBanner();
  }
}

void CallLimits::checkCallLimits(int s) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  using Rule = CallLimitDecision::Rule;
  const auto call = currentCall();
  CallLimitFacts facts;
  facts.elapsedSeconds = s;
  facts.callLimitExempt = exempt_;
  facts.peerCallLimitExempt = call_.peerExempt;
  facts.peerOnSpecialList = peerOnSpecialList(call);
  facts.freeToFreeVideo = call.video && !localIsSubscribed_ && !call.peerSubscribed;
  // Must match the order of rules in decideCallLimits: the count starts only when the daily rule
  // will decide, so seconds under an exemption don't set its starting point.
  if (facts.freeToFreeVideo && !facts.callLimitExempt && !facts.peerCallLimitExempt && !facts.peerOnSpecialList) {
    startDailyVideoCount(s);
    facts.dailyVideoCountedFrom = *call_.dailyVideoCountedFrom;
  }
  // Read after startDailyVideoCount, which replaces this value when the day changes.
  facts.dailyVideoUsedBefore = call_.videoDailyUsedAtStart;
  facts.callCapSeconds = call_.capSeconds;
  facts.callExtendCount = call_.extendCount;
  facts.sentCallLimitExemptAt = call_.sentExemptAt;
  facts.firedCallLimitWarnings = call_.firedCapWarnings;
  facts.firedDailyVideoWarnings = call_.firedDailyVideoWarnings;
  const auto decision = decideCallLimits(facts);

  switch (decision.rule) {
    case Rule::specialAccess:
      if (decision.sendExempt) {
        call_.sentExemptAt.insert(s);
        c_.log("[CallLimit] telling the peer I have special calling access (at " + std::to_string(s) + "s)");
        c_.connection.sendToPeer(flagMessage(dataChannelText::kCallLimitExempt));
      }
      return;
    case Rule::peerSaidExempt:
    case Rule::peerOnList:
      return;
    case Rule::dailyVideo: {
      // Written on every tick: a quit ends the program before the call's
      // clean-up could write what was left.
      setDailyVideoUsedSeconds(c_.defaults, call_.dailyVideoDay, decision.dailyVideoUsedSeconds);
      if (decision.endCall) return endAtLimit("[CallLimit] free↔free daily 30-min video budget spent — ending call");
      for (const auto& warning : decision.warnings) {
        // Marked as fired before it is shown; the remaining time stays below the threshold, so
        // each later tick would otherwise repeat it.
        call_.firedDailyVideoWarnings.insert(warning.threshold);
        showCallLimitWarning(warning.text, warning.canExtend);
      }
      return;
    }
    case Rule::perCallCap:
      if (decision.endCall) {
        return endAtLimit("[CallLimit] call cap (" + std::to_string(call_.capSeconds) + "s) reached — ending call");
      }
      for (const auto& warning : decision.warnings) {
        call_.firedCapWarnings.insert(warning.threshold);
        showCallLimitWarning(warning.text, warning.canExtend);
      }
      return;
  }
}

void CallLimits::endAtLimit(const std::string& line) {
  c_.log(line);
  hideBannerSoon();
  c_.life.endCall();
}

// Queued rather than immediate, so the caller finishes first. The weak reference turns the hide
// into nothing if this object is gone by then.
void CallLimits::hideBannerSoon() {
  platform::mainQueue().post([weak = lifetime_.weak(this)] {
    if (auto* self = weak.get()) self->hideBanner();
  });
}

// Refused silently after two, so the cap can't exceed 3600 + 2 × 1200 = 6000 s. With sendToPeer
// false nothing goes back over the channel, so an extension that came from the peer is not echoed.
void CallLimits::extend(bool sendToPeer) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (call_.extendCount >= callLimits::kMaxExtensions) return;
  call_.extendCount += 1;
  call_.capSeconds += callLimits::kExtensionSeconds;
  // The thresholds apply afresh to the new cap: after the first extension it is 4800, so the 600 s
  // warning returns at second 4200.
  call_.firedCapWarnings.clear();
  // Hiding also withdraws the Extend button on both screens.
  hideBannerSoon();
  c_.log("[CallLimit] call extended by 20 min (" + std::to_string(call_.extendCount) + "/2) — new cap " +
         std::to_string(call_.capSeconds) + "s (sentToPeer=" + boolText(sendToPeer) + ")");
  if (sendToPeer) c_.connection.sendToPeer(flagMessage(dataChannelText::kCallExtended));
  notifyInBackground(callLimits::kNoticeTitle, callLimits::kExtendedNotice);
}

void CallLimits::applyPeerCallLimitExempt(bool exempt) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // The peer may announce this more than once, at 3 and 30 seconds for instance; repeats do
  // nothing. Once set, it lasts until reset().
  if (!exempt || call_.peerExempt) return;
  call_.peerExempt = true;
  hideBanner();
}

void CallLimits::showCallLimitWarning(const std::string& text, bool canExtend) {
  c_.log("[CallLimit] warning shown: \"" + text + "\" (extend offered=" + boolText(canExtend) + ")");
  // A warning of a call already cleaned up never shows.
  c_.life.thisCall().post(0, lifetime_.weak(this),
                          [text, canExtend](CallLimits& self) { self.presentWarning(text, canExtend); });
  notifyInBackground(callLimits::kNoticeTitle, text);
}

void CallLimits::presentWarning(const std::string& text, bool canExtend) {
  auto& reshow = call_.reshowTimer;
  // A pending re-show counts as a visible banner. Showing directly in that gap would let the older
  // text replace this one when its timer ran.
  if (!reshow && !c_.windows.isCallLimitBannerShown()) {
    c_.windows.showCallLimitBanner(text, canExtend);
    return;
  }
  // A banner is up (or about to come back): it goes and returns with the
  // new text, so the change is seen. A re-show still pending gives way to
  // this one.
  if (reshow) reshow->cancel();
  c_.windows.clearCallLimitWarningText();
  // The work item's address is known only once postCancellable returns, so the callback holds a
  // shared cell that is filled in afterwards. If 600, 300 and 180 arrive together, the first
  // shows, the second schedules a re-show and the third replaces it, leaving the 180 s text.
  auto identity = std::make_shared<platform::WorkItem*>(nullptr);
  reshow = c_.life.thisCall().postCancellable(
      kReshowSeconds, lifetime_.weak(this), [identity, text, canExtend](CallLimits& self) {
        // Only this call's latest re-show, and only while nothing hid the
        // banner meanwhile (a hide, the call's end, a newer warning).
        if (self.call_.reshowTimer.get() != *identity) return;
        self.call_.reshowTimer.reset();
        self.c_.windows.showCallLimitBanner(text, canExtend);
      });
  *identity = reshow.get();
}

void CallLimits::hideBanner() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // The timer is cleared as well as cancelled, so a callback that still ran would fail its
  // identity check and not bring the banner back.
  if (auto reshow = std::exchange(call_.reshowTimer, nullptr)) reshow->cancel();
  c_.windows.hideCallLimitBanner();
}

// Only describes the rule and decides nothing. Its branches follow the same precedence as
// decideCallLimits and must change along with it.
void CallLimits::logCallLimitRule() {
  const auto call = currentCall();
  const bool peerOnList = peerOnSpecialList(call);
  std::string rule;
  if (exempt_ || peerOnList || call_.peerExempt) {
    rule = std::string("NO LIMIT (special access: me=") + boolText(exempt_) + " peerOnList=" + boolText(peerOnList) +
           " peerSaid=" + boolText(call_.peerExempt) + ")";
  } else if (call.video && !localIsSubscribed_ && !call.peerSubscribed) {
    rule = "free↔free video — daily 30 min (used today " + std::to_string(call_.videoDailyUsedAtStart) + "s)";
  } else {
    rule = std::to_string(call_.capSeconds / 60) + " min per call, up to 2 extends of 20 min";
  }
  c_.log(std::string("[CallLimit] call connected — ") + (call.video ? "video" : "audio") + " with " +
         call.remoteUserNumber.value_or("?") + " | me gold=" + boolText(localIsSubscribed_) +
         " peer gold=" + boolText(call.peerSubscribed) + " | rule: " + rule);
}

void CallLimits::reset() {
  // Cancelled explicitly, since replacing the struct only drops this reference to the work item.
  // The new PerCall also undoes extensions, returning the cap to 3600.
  if (call_.reshowTimer) call_.reshowTimer->cancel();
  call_ = PerCall{};
}

}  // namespace orvik
