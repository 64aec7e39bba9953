/*
 * Turns plain facts about a call and a received frame into a route, without touching the call
 * itself. The routers first drop frames that come outside a call or from the wrong sender, then
 * choose among the remaining routes, so the order of the checks decides which route wins when
 * several fit. Sender addresses go through one split helper, and user numbers are compared whole,
 * not by prefix.
 */
#include "calls/control/shared/call_frame_routing.h"

#include <cctype>

namespace orvik {

SignalingAddress splitSignalingAddress(std::string_view address) {
  const auto underscore = address.find('_');
  if (underscore == std::string_view::npos) return {std::string(address), ""};
  // For "4712_" the second substr starts exactly at the end of the text, which is allowed and
  // gives an empty device.
  return {std::string(address.substr(0, underscore)), std::string(address.substr(underscore + 1))};
}

std::string signalingAddress(const std::string& user, const std::string& device) {
  return device.empty() ? user : user + "_" + device;
}

bool offersVideoUpgrade(const std::optional<std::string>& deviceSource) {
  if (!deviceSource) return false;
  const auto first = deviceSource->find_first_not_of(" \t\r\n");
  // A blank source must leave here, because substr() throws when it is given npos as its start.
  if (first == std::string::npos) return false;
  const auto last = deviceSource->find_last_not_of(" \t\r\n");
  // For " Desktop\r\n" first is 1 and last is 7, so 7 characters are kept.
  std::string source = deviceSource->substr(first, last - first + 1);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  for (auto& c : source) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return source == "desktop";
}

namespace {

bool isInCall(CallState::Kind state) { return CallState(state).isInCall(); }

bool isFromAnotherUser(const std::optional<std::string>& from, const std::optional<std::string>& remoteUserNumber) {
  // A missing sender or an unknown peer does not count as another user, so such end and busy
  // frames pass. routeAnswer() is stricter and refuses an answer in both cases.
  if (!from || !remoteUserNumber || remoteUserNumber->empty()) return false;
  const auto user = splitSignalingAddress(*from).user;
  return !user.empty() && user != *remoteUserNumber;
}

// Once a device of the callee answered, the call is with that device: what
// the callee's other devices say afterwards (a late decline, a busy reply of
// a device that was still ringing) is not about this call.
bool isFromAnotherDeviceAfterTheAnswer(const RemoteEndFacts& facts) {
  if (!facts.outgoing || !facts.remoteAnswerReceived || !facts.from) return false;
  if (!facts.remoteDeviceUdid || facts.remoteDeviceUdid->empty()) return false;
  const auto device = splitSignalingAddress(*facts.from).device;
  // A bare user number names no device, so it is not taken for another device.
  return !device.empty() && device != *facts.remoteDeviceUdid;
}

}  // namespace

AnswerRoute routeAnswer(const AnswerFacts& facts) {
  if (!isInCall(facts.state)) return AnswerRoute::ignoredNotInCall;
  // Only the callee answers: an answer from anyone else who can address this
  // device would otherwise take the call over.
  if (!facts.from || !facts.remoteUserNumber || splitSignalingAddress(*facts.from).user != *facts.remoteUserNumber) {
    return AnswerRoute::ignoredNotFromCallee;
  }
  // Must come before the check for an earlier answer: a re-offer made after the first answer would
  // otherwise have its reply routed as laterAnswer.
  if (facts.plainRestartInFlight) return AnswerRoute::plainRestartAnswer;
  return facts.remoteAnswerReceived ? AnswerRoute::laterAnswer : AnswerRoute::firstAnswer;
}

RemoteEndRoute routeEndFrame(const RemoteEndFacts& facts) {
  if (!isInCall(facts.state)) return RemoteEndRoute::ignoredNotInCall;
  if (isFromAnotherUser(facts.from, facts.remoteUserNumber)) return RemoteEndRoute::ignoredOtherPeer;
  // Without the underscore test a bare number would be looked up in the set as an empty device.
  if (facts.from && facts.from->find('_') != std::string::npos &&
      facts.ignoredAnswerUdids.contains(splitSignalingAddress(*facts.from).device)) {
    return RemoteEndRoute::ignoredIgnoredAnswer;
  }
  if (isFromAnotherDeviceAfterTheAnswer(facts)) return RemoteEndRoute::ignoredNotAnsweringDevice;
  // Before any answer an end means a refusal, even from the device already on record, so this
  // precedes the forced case.
  if (facts.outgoing && facts.state != CallState::Kind::connected && !facts.remoteAnswerReceived) {
    return RemoteEndRoute::busyOrDecline;
  }
  const auto device = facts.from ? splitSignalingAddress(*facts.from).device : std::string();
  const bool force = !device.empty() && facts.remoteDeviceUdid && device == *facts.remoteDeviceUdid;
  return force ? RemoteEndRoute::remoteEndForced : RemoteEndRoute::remoteEnd;
}

RemoteEndRoute routeUserBusy(const RemoteEndFacts& facts) {
  if (!isInCall(facts.state)) return RemoteEndRoute::ignoredNotInCall;
  if (isFromAnotherUser(facts.from, facts.remoteUserNumber)) return RemoteEndRoute::ignoredOtherPeer;
  if (isFromAnotherDeviceAfterTheAnswer(facts)) return RemoteEndRoute::ignoredNotAnsweringDevice;
  // Only an outgoing call that has never connected can become a no-answer: 25.0 s of ringing
  // counts, 24.9 s does not.
  if (facts.outgoing && !facts.connected && facts.ringingSeconds >= kBusyMeansNoAnswerSeconds) {
    return RemoteEndRoute::noAnswer;
  }
  // Either sign is enough, so a call that connected once and has since left the connected state
  // still ends as a hang-up.
  if (facts.connected || facts.state == CallState::Kind::connected) return RemoteEndRoute::remoteEnd;
  return RemoteEndRoute::busyOrDecline;
}

const char* remoteEndRouteName(RemoteEndRoute route) {
  switch (route) {
    case RemoteEndRoute::ignoredNotInCall: return "ignoredNotInCall";
    case RemoteEndRoute::ignoredOtherPeer: return "ignoredOtherPeer";
    case RemoteEndRoute::ignoredIgnoredAnswer: return "ignoredIgnoredAnswer";
    case RemoteEndRoute::ignoredNotAnsweringDevice: return "ignoredNotAnsweringDevice";
    case RemoteEndRoute::noAnswer: return "noAnswer";
    case RemoteEndRoute::busyOrDecline: return "busyOrDecline";
    case RemoteEndRoute::remoteEnd: return "remoteEnd";
    case RemoteEndRoute::remoteEndForced: return "remoteEndForced";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets
  // compilers warn when a new route lacks a name.
  return "?";
}

const char* answerRouteName(AnswerRoute route) {
  switch (route) {
    case AnswerRoute::ignoredNotInCall: return "ignoredNotInCall";
    case AnswerRoute::ignoredNotFromCallee: return "ignoredNotFromCallee";
    case AnswerRoute::plainRestartAnswer: return "plainRestartAnswer";
    case AnswerRoute::firstAnswer: return "firstAnswer";
    case AnswerRoute::laterAnswer: return "laterAnswer";
  }
  return "?";
}

}  // namespace orvik
