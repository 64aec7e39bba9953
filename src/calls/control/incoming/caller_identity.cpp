// Who is calling: the ring is often shown before the offer comes, with a
// caller the page guessed. The offer's caller wins and is shown at once; the
// page is then asked for the name this user knows the caller by, and its
// answer (callerIdentityResolved) is the final word.
#include "calls/control/incoming/incoming_call.h"
#include "core/call_timeline.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/page/page_call.h"

namespace orvik {

namespace {
const char* boolText(bool value) { return value ? "true" : "false"; }
}  // namespace

void IncomingCall::post(std::function<void(IncomingCall&)> step) {
  platform::mainQueue().post([weak = lifetime_.weak(this), step = std::move(step)] {
    if (auto* self = weak.get()) step(*self);
  });
}

void IncomingCall::callerIdentityResolved(const std::string& userNumber, const std::string& name,
                                          const std::optional<std::string>& imageUrl, bool isSubscribed) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto session = callRecord().currentSession;
  // A guessed identity has an empty user number: only the offer corrects it.
  if (!session || session->remoteUser.userNumber != userNumber || name.empty()) return;
  const std::string picture = imageUrl.value_or("");
  session->remoteUser =
      CallUser{userNumber, name, picture.empty() ? std::nullopt : std::optional(picture), userNumber, isSubscribed};
  const bool isAudio = session->type == CallType::audio;
  post([name, userNumber, picture, isSubscribed, isAudio](IncomingCall& self) {
    self.showCallerIdentity(name, userNumber, picture, isSubscribed, isAudio);
    self.c_.windows.incomingPanelIdentityResolved();
  });
}

void IncomingCall::correctCallerIdentity(const std::string& userNumber, const std::optional<std::string>& name,
                                         const std::optional<std::string>& avatarURL) {
  const auto session = callRecord().currentSession;
  if (!session || session->remoteUser.userNumber == userNumber) return;
  const std::string displayName = name && !name->empty() ? *name : userNumber;
  const std::string avatar = avatarURL.value_or("");
  log("[NativeCallMgr] correctDisplayedCallerIdentity — web guessed '" + session->remoteUser.name + "' (" +
              session->remoteUser.userNumber + "), offer says " + userNumber + " name='" + displayName +
              "' — resolving our own nickname/gold-status next");
  session->remoteUser =
      CallUser{userNumber, displayName, avatar.empty() ? std::nullopt : std::optional(avatar), userNumber, false};
  const bool isAudio = session->type == CallType::audio;
  post([displayName, userNumber, avatar, isAudio](IncomingCall& self) {
    self.showCallerIdentity(displayName, userNumber, avatar, false, isAudio);
  });
  // A name that came with the offer is worth showing a panel that waited.
  if (displayName != userNumber) {
    post([](IncomingCall& self) { self.c_.windows.incomingPanelIdentityResolved(); });
  }
  log("[NativeCallMgr] resolveCallerDisplayName — asking JS to resolve friend name for orvikid=" + userNumber);
  // The number comes from whoever sent the offer: it reaches the page as a
  // JSON string argument, never as script text.
  c_.page.callPage(platform::pageFunctionCall("__orvikResolveCallerIdentity", {userNumber}));
}

void IncomingCall::showCallerIdentity(const std::string& name, const std::string& orvikID,
                                      const std::string& avatarURL, bool isSubscribed, bool isAudio) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  log("[NativeCallMgr] applyCallerIdentityToUI — name='" + name + "' orvikid=" + orvikID + " imageUrl='" +
              avatarURL + "' isSubscribed=" + boolText(isSubscribed) + " isAudio=" + boolText(isAudio) +
              " callState=" + callStateName(callRecord().callState));
  if (state() == CallState::Kind::ringing) {
    c_.windows.updateIncomingPanelIdentity(name, orvikID, avatarURL, isSubscribed);
  }
  c_.windows.updateCallScreenIdentity(isAudio, name, orvikID, avatarURL, isSubscribed);
}

}  // namespace orvik
