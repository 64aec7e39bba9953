/*
 * Reports how a call ended to functions on a web page by running scripts in the call's web view,
 * and logs each step and the page's answer. An ended call goes through finalize, which writes the
 * call log entry, then the status, then the server-side end; each step checks for itself whether
 * it applies. Repeats of the log entry are stopped by `logged_` and a bounded list of sessions,
 * repeats of the server end by two bounded sets. Marks are set when a script is about to be handed
 * over, not when the page answers. The reporting methods must run on the main queue.
 */
#include "calls/signaling/native_call_log_bridge.h"

#include <algorithm>

#include "core/native_logger.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik {
namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

std::string idText(const std::optional<std::int64_t>& id, const char* absent) {
  return id ? std::to_string(*id) : std::string(absent);
}

bool isOutgoing(const CallLogContext& context) { return context.direction == CallDirection::outgoing; }

// An empty session id counts as none; otherwise calls with an empty id would share one key and
// block each other in the remembered sessions.
bool hasSession(const CallLogContext& context) { return context.sessionId && !context.sessionId->empty(); }

// An absent id becomes JSON null, so the page still receives the field.
nlohmann::json idValue(const std::optional<std::int64_t>& id) { return id ? nlohmann::json(*id) : nlohmann::json(); }

// A free function, so that page callbacks can log through their own copy of the function without
// holding the bridge.
void writeLine(const NativeCallLogBridge::LogFunction& log, const std::string& line) {
  if (log) {
    log(line);
  } else {
    nativeLog(line);
  }
}

// Keeps `order` and `members` at most `limit` long by dropping the oldest.
template <typename T>
void insertBounded(std::deque<T>& order, std::set<T>& members, T value, std::size_t limit) {
  // The set gets its copy before the value is moved into the queue. The value must not be present
  // yet: with limit 2 and order A, B, adding A again gives A, B, A, and dropping the front erases
  // A from the set although it is still queued.
  members.insert(value);
  order.push_back(std::move(value));
  while (order.size() > limit) {
    members.erase(order.front());
    order.pop_front();
  }
}

}  // namespace

NativeCallLogBridge::NativeCallLogBridge(platform::Clock* clock, LogFunction log)
    : clock_(clock), log_(std::move(log)) {}

// A null clock pointer selects the system clock; a clock passed in is not owned and must outlive
// its use here.
platform::Clock& NativeCallLogBridge::clock() const { return clock_ ? *clock_ : platform::systemClock(); }

void NativeCallLogBridge::write(const std::string& message) const { writeLine(log_, message); }

// `logged_` is read at the time of the call, so a line written after markLogged says logged=true
// even though the page has not answered yet. Only the first 8 characters of the session id are
// shown.
std::string NativeCallLogBridge::summary(const std::optional<CallLogContext>& context, std::string_view trigger) const {
  const std::string head = "trigger=" + std::string(trigger);
  if (!context) return head + " dir=nil logged=" + boolText(logged_);
  return head + " dir=" + (isOutgoing(*context) ? "outgoing" : "incoming") + " callId=" + idText(context->callId, "nil") +
         " remote=" + context->remoteUserNumber.value_or("nil") + " connected=" + boolText(context->connectedAt.has_value()) +
         " logged=" + boolText(logged_) +
         " session=" + (context->sessionId ? firstCharacters(*context->sessionId, 8) : std::string("nil"));
}

std::int64_t NativeCallLogBridge::durationSeconds(const CallLogContext& context) const {
  if (!context.connectedAt) return 0;
  // The cast drops fractions, so 59.9 seconds count as 59. A connect time later than the clock's
  // present gives a negative number, which is raised to 0 below.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock().now() - *context.connectedAt).count();
  return std::max<std::int64_t>(0, seconds);
}

// Keeps the ASCII digits and drops the rest: "+12 3-4" becomes "1234". A missing number, or one
// without digits, gives an empty string, which decideServerEnd takes as nobody to end the call
// with.
std::string NativeCallLogBridge::numericUserId(const std::optional<std::string>& userNumber) {
  std::string digits;
  if (!userNumber) return digits;
  std::copy_if(userNumber->begin(), userNumber->end(), std::back_inserter(digits),
               [](char c) { return c >= '0' && c <= '9'; });
  return digits;
}

bool NativeCallLogBridge::sessionAlreadyLogged(const CallLogContext& context) {
  // Without a session id there is nothing to look up, and `logged_` alone guards against a
  // duplicate.
  if (!hasSession(context)) return false;
  std::lock_guard lock(loggedSessionsLock_);
  return std::find(loggedSessions_.begin(), loggedSessions_.end(), *context.sessionId) != loggedSessions_.end();
}

// Call this only after the skip checks have passed, since the mark makes later triggers skip. The
// oldest session is forgotten once more than kMaxRememberedSessions are held, and from then on the
// list no longer stops a repeat for it.
void NativeCallLogBridge::markLogged(const CallLogContext& context) {
  logged_ = true;
  if (!hasSession(context)) return;
  std::lock_guard lock(loggedSessionsLock_);
  loggedSessions_.push_back(*context.sessionId);
  while (loggedSessions_.size() > kMaxRememberedSessions) loggedSessions_.pop_front();
}

// For page functions that take plain JSON values as arguments; callers that pass a prepared object
// literal build the script themselves and use sendScript.
void NativeCallLogBridge::sendReport(const CallLogContext& context, const std::string& function,
                                     const std::vector<nlohmann::json>& args, std::string failedLine,
                                     std::string receivedLine, std::string notFoundLine) {
  std::vector<platform::JsArgument> arguments(args.begin(), args.end());
  sendScript(context, platform::pageFunctionCallReportingPresence(function, arguments), std::move(failedLine),
             std::move(receivedLine), std::move(notFoundLine));
}

void NativeCallLogBridge::sendScript(const CallLogContext& context, std::string script, std::string failedLine,
                                     std::string receivedLine, std::string notFoundLine) {
  // The report counts as sent once handed over: the page's answer only
  // decides the log line.
  platform::callPage(context.webView, std::move(script),
                     [log = log_, failedLine = std::move(failedLine), receivedLine = std::move(receivedLine),
                      notFoundLine = std::move(notFoundLine)](const platform::PageScriptResult& result) {
                       // An error is tested first and its text appended to the failure line. After
                       // that only a result of exactly true counts as received; null or another
                       // value picks the line for a function not found.
                       writeLine(log, result.error             ? failedLine + *result.error
                                      : result.value == true ? receivedLine
                                                             : notFoundLine);
                     });
}

// The later steps run even when the log entry is skipped. An outgoing call that never connected,
// ended by "endCall", is logged, gets only a skip line from sendStatus and is then ended by
// serverEnd. A connected incoming call is logged and sent as "complete", and serverEnd returns at
// once.
void NativeCallLogBridge::finalize(const std::optional<CallLogContext>& context, std::string_view trigger) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!context) {
    write("[CallLog] finalize — no session/direction, nothing logged (" + summary(context, trigger) + ")");
    return;
  }
  if (isOutgoing(*context)) {
    logOutgoing(*context, trigger);
  } else {
    logIncoming(*context, trigger);
  }
  // Only the connect time decides the status, so an incoming call that was never connected is sent
  // as "missed".
  sendStatus(context->connectedAt ? "complete" : "missed", *context, trigger);
  serverEnd(*context, trigger);
}

void NativeCallLogBridge::logOutgoing(const CallLogContext& context, std::string_view trigger) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // Despite its name this helper also writes progress lines; it is the `return` in front of a call
  // to it that leaves the method. The summary is built anew for each line.
  const auto skip = [&](const std::string& text) { write("[CallLog] " + text + " (" + summary(context, trigger) + ")"); };
  if (!isOutgoing(context)) return skip("logOutgoing SKIP — not an outgoing call");
  if (logged_) return skip("logOutgoing SKIP — already logged this call, avoiding a duplicate");
  // Catches a trigger that arrives when `logged_` is false again but the session has been logged
  // before.
  if (sessionAlreadyLogged(context)) {
    return skip("logOutgoing SKIP — this session was already logged (late trigger after reset), avoiding a duplicate");
  }
  if (!context.remoteUserNumber || context.remoteUserNumber->empty()) {
    return skip("logOutgoing SKIP — no callee/remoteUserNumber to log against");
  }
  // Must stay ahead of markLogged: an attempt without a web view leaves no mark, so the next
  // trigger can still log the call.
  if (context.webView.expired()) {
    return skip("logOutgoing ABORT — webView is nil, JS bridge unreachable, NOT logged (will retry on next trigger)");
  }
  // Marked before the script goes out, so a second trigger arriving before the page answers is
  // skipped. The mark also stays when the page reports an error.
  markLogged(context);
  const bool wasConnected = context.connectedAt.has_value();
  const std::int64_t duration = durationSeconds(context);
  skip("logOutgoing → JS bridge — callee=" + *context.remoteUserNumber + " isAudio=" + boolText(context.isAudio) +
       " wasConnected=" + boolText(wasConnected) + " duration=" + std::to_string(duration) +
       "s callId=" + idText(context.callId, "null"));
  // This is only a warning: the entry is still sent, with callId null.
  if (!context.callId) {
    skip("⚠️ logOutgoing — callId is nil; JS will de-dupe by composite key, double-log risk if that fails");
  }
  // The session key goes along as a second way to identify the call; it is an empty string when
  // there is no session.
  const auto object = platform::jsObjectLiteral({{"toUserNumber", *context.remoteUserNumber},
                                                 {"isAudio", context.isAudio},
                                                 {"wasConnected", wasConnected},
                                                 {"durationSeconds", duration},
                                                 {"callId", idValue(context.callId)},
                                                 {"sessionKey", context.sessionId.value_or("")}});
  sendScript(context, platform::pageFunctionCallReportingPresence("__orvikLogNativeCall", {object}),
             "[CallLog] logOutgoing — JS bridge call FAILED: ",
             "[CallLog] logOutgoing — JS bridge received it; see JS [CallLog] lines for save+send outcome",
             "[CallLog] logOutgoing — window.__orvikLogNativeCall NOT FOUND in JS, nothing was logged");
}

// Goes through the same checks in the same order as logOutgoing, with the direction test reversed.
// The page gets the number as the caller's, and no session key.
void NativeCallLogBridge::logIncoming(const CallLogContext& context, std::string_view trigger) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto skip = [&](const std::string& text) { write("[CallLog] " + text + " (" + summary(context, trigger) + ")"); };
  if (isOutgoing(context)) return skip("logIncoming SKIP — not an incoming call");
  if (logged_) return skip("logIncoming SKIP — already logged this call, avoiding a duplicate");
  if (sessionAlreadyLogged(context)) {
    return skip("SKIP — this session was already logged (late trigger after reset), avoiding a duplicate");
  }
  if (!context.remoteUserNumber || context.remoteUserNumber->empty()) {
    return skip("logIncoming SKIP — no caller/remoteUserNumber to log against");
  }
  if (context.webView.expired()) return skip("logIncoming ABORT — webView is nil, JS bridge unreachable, NOT logged");
  // From here on logRejected skips as well, because both methods share the same marks.
  markLogged(context);
  const bool wasConnected = context.connectedAt.has_value();
  const std::int64_t duration = durationSeconds(context);
  skip("logIncoming → JS bridge — caller=" + *context.remoteUserNumber + " wasConnected=" + boolText(wasConnected) +
       " isAudio=" + boolText(context.isAudio) + " duration=" + std::to_string(duration) +
       "s callId=" + idText(context.callId, "null"));
  const auto object = platform::jsObjectLiteral({{"fromUserNumber", *context.remoteUserNumber},
                                                 {"isAudio", context.isAudio},
                                                 {"wasConnected", wasConnected},
                                                 {"durationSeconds", duration},
                                                 {"callId", idValue(context.callId)}});
  sendScript(context, platform::pageFunctionCallReportingPresence("__orvikLogNativeIncomingCall", {object}),
             "[CallLog] logIncoming — JS bridge call FAILED: ",
             "[CallLog] logIncoming — JS bridge received it; see JS [CallLog] lines for save outcome",
             "[CallLog] logIncoming — window.__orvikLogNativeIncomingCall NOT FOUND in JS, nothing was logged");
}

// Does not test the direction, so the caller must pass an incoming call. If finalize follows a
// rejection, logIncoming finds the call marked and skips, while sendStatus can still send
// "missed".
void NativeCallLogBridge::logRejected(const CallLogContext& context, std::string_view trigger) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto skip = [&](const std::string& text) { write("[CallLog] " + text + " (" + summary(context, trigger) + ")"); };
  if (logged_) return skip("logRejected SKIP — already logged this call, avoiding a duplicate");
  if (sessionAlreadyLogged(context)) {
    return skip("SKIP — this session was already logged (late trigger after reset), avoiding a duplicate");
  }
  if (!context.remoteUserNumber || context.remoteUserNumber->empty()) {
    return skip("logRejected SKIP — no caller/remoteUserNumber to log against");
  }
  if (context.webView.expired()) return skip("logRejected ABORT — webView is nil, JS bridge unreachable, NOT logged");
  markLogged(context);
  skip("logRejected → JS bridge — caller=" + *context.remoteUserNumber + " isAudio=" + boolText(context.isAudio) +
       " callId=" + idText(context.callId, "nil"));
  // A rejected call carries neither a duration nor a connected flag.
  const auto object = platform::jsObjectLiteral({{"fromUserNumber", *context.remoteUserNumber},
                                                 {"isAudio", context.isAudio},
                                                 {"callId", idValue(context.callId)}});
  sendScript(context, platform::pageFunctionCallReportingPresence("__orvikLogNativeIncomingRejectedCall", {object}),
             "[CallLog] logRejected — JS bridge call FAILED: ",
             "[CallLog] logRejected — JS bridge received it; see JS [CallLog] lines for save outcome",
             "[CallLog] logRejected — window.__orvikLogNativeIncomingRejectedCall NOT FOUND in JS, nothing was logged");
}

// Applies only to incoming calls with a known call id. It keeps no record of what it sent and does
// not look at `logged_`, so calling it twice sends the status twice.
void NativeCallLogBridge::sendStatus(std::string_view status, const CallLogContext& context, std::string_view trigger) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const std::string statusText(status);
  const auto line = [&](const std::string& text) { write("[CallLog] " + text + " (" + summary(context, trigger) + ")"); };
  if (isOutgoing(context)) {
    return line("sendStatus(" + statusText +
                ") SKIP — outgoing call, no server callId to sync; own-device/callee copy rides on the sent message "
                "instead");
  }
  if (!context.callId) {
    return line("⚠️ sendStatus(" + statusText +
                ") SKIP — incoming call but no callId known; other devices will NOT be told this call's outcome");
  }
  if (context.webView.expired()) return line("sendStatus(" + statusText + ") ABORT — webView is nil, JS bridge unreachable");
  line("sendStatus → JS bridge — status=" + statusText + " callId=" + std::to_string(*context.callId));
  sendReport(context, "__orvikUpdateCallStatus", {statusText, *context.callId}, "[CallLog] sendStatus — JS bridge call FAILED: ",
             "[CallLog] sendStatus — JS bridge received it (status=" + statusText +
                 "); see JS [CallLog] lines for socket-emit outcome",
             "[CallLog] sendStatus — window.__orvikUpdateCallStatus NOT FOUND in JS, nothing was emitted");
}

// The session id is what the page receives as the push id. This neither reads nor sets the logged
// marks, so it works independently of logRejected and has no guard against being repeated.
void NativeCallLogBridge::postRejectApi(const CallLogContext& context) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!hasSession(context)) {
    write("[CallLog] postRejectApi skipped — no pushId known");
    return;
  }
  if (context.webView.expired()) {
    write("[CallLog] postRejectApi ABORT — webView is nil, JS bridge unreachable");
    return;
  }
  write("[CallLog] postRejectApi — sending pushId=" + *context.sessionId + " to JS bridge");
  sendReport(context, "__orvikPostRejectCallApi", {*context.sessionId}, "[CallLog] postRejectApi — JS bridge call FAILED: ",
             "[CallLog] postRejectApi — JS bridge received it; see JS console for API-call confirmation",
             "[CallLog] postRejectApi — window.__orvikPostRejectCallApi NOT FOUND in JS, nothing was sent");
}

// Decides two things separately: whether the session's call must still be ended, and which call id
// still needs its record cleaned up. For session S without a call id the first commit ends the
// call and leaves the record open; when id 7 arrives later, endCallDue is false and recordId is 7.
// With commit false nothing is remembered.
NativeCallLogBridge::ServerEndDecision NativeCallLogBridge::decideServerEnd(const CallLogContext& context,
                                                                            const std::string& otherUserId,
                                                                            bool commit) {
  ServerEndDecision decision;
  // Held for the whole decision, so that the lookup and the mark that follows from it cannot be
  // split by another thread.
  std::lock_guard lock(serverEndLock_);
  if (!otherUserId.empty()) {
    if (hasSession(context)) {
      decision.endCallDue = !serverEndedSessions_.contains(*context.sessionId);
      if (decision.endCallDue && commit) {
        insertBounded(serverEndedOrder_, serverEndedSessions_, *context.sessionId, kMaxRememberedSessions);
      }
    } else {
      // Without a session nothing can be remembered, so ending the call is due on each request.
      decision.endCallDue = true;
    }
  }
  // Does not depend on the other user's id: a record can be cleaned up even when the number held
  // no digits.
  if (context.callId && !clearedCallIds_.contains(*context.callId)) {
    decision.recordId = context.callId;
    if (commit) insertBounded(clearedOrder_, clearedCallIds_, *context.callId, kMaxRememberedSessions);
  }
  return decision;
}

void NativeCallLogBridge::serverEnd(const CallLogContext& context, std::string_view trigger) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  static constexpr std::string_view kTriggers[] = {"endCall", "ringTimeout", "iceFailed", "authFailed", "lateCallId"};
  // A call that was answered, or that came in, is left alone here without a log line.
  if (!isOutgoing(context) || context.connectedAt) return;
  // finalize passes on whatever trigger it was given, so the filter sits here; a trigger outside
  // the list, such as "cleanup", sends nothing.
  if (std::find(std::begin(kTriggers), std::end(kTriggers), trigger) == std::end(kTriggers)) return;

  const std::string otherUserId = numericUserId(context.remoteUserNumber);
  // Decide first, mark only once the request is really handed to a page: a
  // session marked while no page could take it would never be ended.
  const ServerEndDecision peek = decideServerEnd(context, otherUserId, /*commit=*/false);
  // Both parts were handled by earlier triggers, so a repeat ends here silently.
  if (!peek.endCallDue && !peek.recordId) return;
  const std::string tail = " (" + summary(context, trigger) + ")";
  if (peek.endCallDue && !peek.recordId) {
    write("[CallEnd] ⚠️ serverEnd — no callId yet; endCall API now, record cleanup when the id arrives" + tail);
  }
  // Stands between the look and the commit, so a trigger that finds no web view leaves both parts
  // due for the next one.
  if (context.webView.expired()) {
    write("[CallEnd] serverEnd ABORT — webView is nil, JS bridge unreachable" + tail);
    return;
  }
  // The script is built from this second decision, so what is sent matches what was marked.
  const ServerEndDecision decision = decideServerEnd(context, otherUserId, /*commit=*/true);
  write("[CallEnd] serverEnd → JS bridge — endCall API=" + std::string(boolText(decision.endCallDue)) +
        " otherUserId=" + otherUserId + " then updateCallStatus(missed) + deleteCurrentCallMetaData callId=" +
        idText(decision.recordId, "null") + tail);

  // When only the record is left, for example id 7 arriving late, the object carries callId 7 and
  // skipApi true. When the id is still unknown it carries callId null and skipApi false.
  const std::string object = platform::jsObjectLiteral({{"otherUserId", otherUserId},
                                                        {"status", "missed"},
                                                        {"callId", idValue(decision.recordId)},
                                                        {"skipApi", !decision.endCallDue}})
                                 .text;
  // Becomes the literal null when no record is due, which the script's own `id !== null` tests
  // rely on.
  const std::string id = platform::jsLiteral(idValue(decision.recordId));
  // The script prefers the page function that does the whole job and then returns "ordered".
  // Otherwise it falls back to the record alone, setting the status before deleting, and returns
  // "recordOnly", or "none" if neither function ran. The values are inserted as JavaScript
  // literals, so they must come from the literal helpers and not from raw text.
  const std::string script =
      "(function(){\n"
      "  if (window.__orvikEndOutgoingCallOnServer) { window.__orvikEndOutgoingCallOnServer(" + object +
      "); return \"ordered\"; }\n"
      "  var ok = false; var id = " + id + ";\n"
      "  if (id !== null && window.__orvikUpdateCallStatus) { window.__orvikUpdateCallStatus(\"missed\", id); ok = true; }\n"
      "  if (id !== null && window.__orvikDeleteCallRecord) { window.__orvikDeleteCallRecord(id); ok = true; }\n"
      "  return ok ? \"recordOnly\" : \"none\";\n"
      "})();";
  // The returned word names the path taken in the page; a result that is not a string is logged as
  // "?".
  platform::callPage(context.webView, script, [log = log_](const platform::PageScriptResult& result) {
    writeLine(log, result.error ? "[CallEnd] serverEnd — JS bridge call FAILED: " + *result.error
                                : "[CallEnd] serverEnd — JS path: " +
                                      (result.value.is_string() ? result.value.get<std::string>() : "?"));
  });
}

// Writes a warning and changes nothing. It relies on `logged_` still belonging to this call, so it
// has to run before that flag is cleared.
void NativeCallLogBridge::warnIfOutgoingUnlogged(const std::optional<CallLogContext>& context) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!context || !isOutgoing(*context) || logged_) return;
  write("[CallLog] ⚠️ cleanup() — OUTGOING call torn down WITHOUT being logged (no Chat/Call-Log entry written) (" +
        summary(context, "cleanup") + ")");
}

}  // namespace orvik
