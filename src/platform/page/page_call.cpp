/*
 * Builds the text of guarded calls to page functions and queues it for evaluation. The builders
 * check names and turn arguments into literals; a refused name gives an empty script, which
 * callPage drops, so callers can pass a builder's result straight on. The sink is held weakly and
 * is used only on the main queue.
 */
#include "platform/page/page_call.h"

#include "platform/base/json_limits.h"
#include "platform/base/platform_log.h"
#include "platform/dispatch/task_queue.h"

namespace orvik::platform {
namespace {

// The search resumes after the inserted text, so a replacement is never scanned again. `from` must
// not be empty: it would match at every position and the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string joinArguments(const auto& args) {
  std::string joined;
  for (const auto& arg : args) {
    // Empty text can stand for "no argument yet" because a literal is never empty: even an empty
    // string is encoded as two quotes.
    if (!joined.empty()) joined += ", ";
    joined += jsLiteral(arg);
  }
  return joined;
}

std::string buildFunctionCall(std::string_view fn, const auto& args) {
  // The name goes into the script as it is, without quoting, so this check is what keeps it from
  // being anything but a name.
  if (!isPageIdentifier(fn)) {
    platformLog("[PageCall] refused to call a page function with an invalid name");
    return {};
  }
  const std::string target = "window." + std::string(fn);
  return "if (typeof " + target + " === 'function') " + target + "(" + joinArguments(args) + ");";
}

std::string buildMethodCall(std::string_view object, std::string_view method, const auto& args) {
  if (!isPageIdentifier(object) || !isPageIdentifier(method)) {
    platformLog("[PageCall] refused to call a page method with an invalid name");
    return {};
  }
  const std::string owner = "window." + std::string(object);
  const std::string target = owner + "." + std::string(method);
  // The object is tested before typeof looks at its member: reading a member of an undefined
  // object throws, even under typeof.
  return "if (" + owner + " && typeof " + target + " === 'function') " + target + "(" + joinArguments(args) + ");";
}

}  // namespace

std::string jsLiteral(const nlohmann::json& value) {
  // Printing recurses once per level: a value nested deeper than any page
  // message (only outside input gets there) goes as null.
  if (isNestedDeeperThan(value)) {
    platformLog("[PageCall] a value nested too deeply was sent as null");
    return "null";
  }
  // With the replace handler, dump substitutes invalid UTF-8 instead of throwing. Characters
  // outside ASCII are left unescaped, which is why the two line separators need the step below.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Valid in JSON, but line terminators inside string literals of older
  // JavaScript engines.
  replaceAll(text, "\u2028", "\\u2028");
  replaceAll(text, "\u2029", "\\u2029");
  return text;
}

// Only ASCII is accepted, with a digit anywhere but first: "$_a9" passes, "1abc" does not.
// Reserved words pass too, which does no harm after a dot or as an object key.
bool isPageIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::string pageFunctionCall(std::string_view fn, std::initializer_list<nlohmann::json> args) {
  return buildFunctionCall(fn, args);
}

std::string pageFunctionCall(std::string_view fn, const std::vector<nlohmann::json>& args) {
  return buildFunctionCall(fn, args);
}

std::string pageMethodCall(std::string_view object, std::string_view method,
                           std::initializer_list<nlohmann::json> args) {
  return buildMethodCall(object, method, args);
}

std::string pageMethodCall(std::string_view object, std::string_view method, const std::vector<nlohmann::json>& args) {
  return buildMethodCall(object, method, args);
}

std::string pageFunctionCallReportingPresence(std::string_view fn, const std::vector<JsArgument>& args) {
  if (!isPageIdentifier(fn)) {
    platformLog("[PageCall] refused to call a page function with an invalid name");
    return {};
  }
  std::string joined;
  for (const auto& arg : args) {
    if (!joined.empty()) joined += ", ";
    // The text is already JavaScript; encoding it again would turn an object literal into a quoted
    // string.
    joined += arg.text();
  }
  const std::string target = "window." + std::string(fn);
  // The wrapping function gives the script a value, true or false, which reaches the caller
  // through the completion of callPage.
  return "(function(){ if (" + target + ") { " + target + "(" + joined + "); return true; } return false; })();";
}

JsExpression jsObjectLiteral(const std::vector<std::pair<std::string, nlohmann::json>>& entries) {
  std::string literal = "{ ";
  bool first = true;
  for (const auto& [key, value] : entries) {
    // Keys are written without quotes, hence the check. The `first` flag rather than the position
    // decides on the comma, so that a skipped leading key leaves none behind: {"a b", 1}, {"c", 2}
    // gives "{ c: 2 }".
    if (!isPageIdentifier(key)) continue;
    if (!first) literal += ", ";
    first = false;
    literal += key + ": " + jsLiteral(value);
  }
  return {literal + " }"};
}

void callPage(std::weak_ptr<PageScriptSink> sink, std::string script, PageScriptCompletion completion) {
  // The completion is not called in this case, so a caller must not count on hearing back.
  if (script.empty()) return;
  // The lambda is mutable so that the completion can be moved out of it. The locked pointer keeps
  // the sink alive until evaluateScript returns.
  mainQueue().post([sink = std::move(sink), script = std::move(script), completion = std::move(completion)]() mutable {
    if (auto live = sink.lock()) live->evaluateScript(script, std::move(completion));
  });
}

void callPage(std::weak_ptr<PageScriptSink> sink, std::string script) {
  if (script.empty()) return;
  mainQueue().post([sink = std::move(sink), script = std::move(script)] {
    if (auto live = sink.lock()) live->evaluateScript(script);
  });
}

}  // namespace orvik::platform
