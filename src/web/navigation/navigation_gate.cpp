#include "web/navigation/navigation_gate.h"

#include <algorithm>

#include <libsoup/soup.h>

#include "core/web_address.h"
#include "platform/page/local_schemes.h"

namespace orvik {
namespace {

// The host as the public suffix list reads it: its registrable domain, or
// the host itself where it has none (an address literal, a single name).
std::string siteOf(const std::string& uri) {
  const auto parts = parseWebAddress(uri);
  if (!parts || !parts->hasAuthority || parts->host.empty()) return {};
  const char* base = soup_tld_get_base_domain(parts->host.c_str(), nullptr);
  return base ? std::string(base) : parts->host;
}

}  // namespace

bool allowsNavigation(const std::string& uri,
                      const std::function<bool(const std::string& fileURI)>& isFileInsideAppFolders) {
  if (platform::hasScheme(uri, platform::kOrvikFileScheme)) return false;
  if (uri.rfind("file:", 0) != 0) return true;
  return isFileInsideAppFolders && isFileInsideAppFolders(uri);
}

bool isSameSite(const std::string& one, const std::string& other) {
  const std::string site = siteOf(one);
  return !site.empty() && site == siteOf(other);
}

NavigationGate::NavigationGate(Rules rules)
    : rules_(std::move(rules)), guard_(rules_.allowsTop, rules_.openOutside) {}

NavigationGate::Action NavigationGate::navigationAction(const NavigationRequest& request) {
  const std::string& target = request.target;
  const bool blank = !target.empty() && isBlankAddress(target);
  // No step of any frame lands on an empty page: the program never makes
  // one, and WebKitGTK does not say which frame steps.
  if (request.historyStep && blank) return rules_.onlyOwnBlank ? Action::refuseBlank : Action::refuseStepToBlank;
  // An empty page commits before its load is heard of, and whoever made it
  // (a call window's opener, or a frame of the opener) may write into it.
  if (rules_.onlyOwnBlank && blank && !request.newWindow && !guard_.expectsOwnBlank()) return Action::refuseBlank;
  if (rules_.stepsByPress && request.historyStep && request.stepOfTop &&
      !steps_.allowsStep(target, request.activations, request.secondsSinceActivation)) {
    return Action::refuseStepWithoutPress;
  }
  if (!target.empty() && !allowsNavigation(target, rules_.isFileInsideAppFolders)) return Action::refuseByRule;
  if (!request.newWindow) allowedSince_.push_back(target);
  return Action::allow;
}

NavigationGate::Judged NavigationGate::judgedStart(const std::string& viewURI,
                                                  const std::vector<std::string>& allowed) const {
  // WebKit names the address of a load the page started only later, and
  // shows the shown page's meanwhile (or its address as the page rewrote
  // it): the load is one of the navigations allowed since the main frame's
  // last event, whose address is then judged now. An empty page is left to
  // its commit, where the program puts the service's page back.
  const Judged shown{viewURI, isSameSite(viewURI, shown_)};
  if (allowed.empty() || (!viewURI.empty() && originOfAddress(viewURI) != originOfAddress(shown_))) return shown;
  const bool named = std::all_of(allowed.begin(), allowed.end(), [&](const std::string& uri) {
    return !uri.empty() && uri != viewURI && !isBlankAddress(uri);
  });
  if (!named) return shown;
  // Several: a frame's own navigations, or a navigation of the top window
  // that the next one took the place of before it started (WebKit tells
  // nothing of it then). Whichever this load is, it is refused when every
  // one of them would be: judged by the last, as the top window's latest
  // takes the place of those before it, and ended at once when any of them
  // would hold the page's loads. Else it is judged at its response.
  if (allowed.size() > 1 &&
      std::any_of(allowed.begin(), allowed.end(), [&](const std::string& uri) { return guard_.allows(uri); })) {
    return shown;
  }
  return {allowed.back(), std::any_of(allowed.begin(), allowed.end(),
                                      [&](const std::string& uri) { return isSameSite(uri, shown_); })};
}

NavigationGate::Start NavigationGate::started(const std::string& viewURI) {
  const auto allowed = std::move(allowedSince_);
  allowedSince_.clear();
  const Judged judged = judgedStart(viewURI, allowed);
  if (!guard_.started(judged.address)) return Start::page;
  return judged.holdsPage ? Start::refusedEnd : Start::refused;
}

NavigationGate::Start NavigationGate::redirected(const std::string& uri) {
  if (!guard_.redirected(uri)) return Start::page;
  // Sent on to an address of the shown page's own site, the load holds the
  // page's loads as a start there does, whoever started it.
  return isSameSite(uri, shown_) ? Start::refusedEnd : Start::refused;
}

bool NavigationGate::refusesResponse(const std::string& uri) { return guard_.refusesResponse(uri); }

NavigationGate::Commit NavigationGate::committed(const std::string& uri, const std::function<bool()>& chainPinned) {
  allowedSince_.clear();
  shown_ = uri;
  const bool blank = isBlankAddress(uri);
  if (!guard_.committed(uri)) return blank ? Commit::refuseBlank : Commit::refuseForeign;
  if (blank) return Commit::ownBlank;
  // The same reading of the address as the trust test: one that cannot be
  // read is held to the pin too, never let by.
  if (pinScopeOf(uri, rules_.pinnedHost) != PinScope::none && !(chainPinned && chainPinned())) {
    return Commit::refusePin;
  }
  return Commit::show;
}

TopDocumentGuard::Failure NavigationGate::failed(const std::string& uri) {
  // A load ends so when the next navigation replaces it: that one stays a
  // candidate for the start that follows.
  return guard_.failed(uri);
}

bool NavigationGate::finished() {
  if (guard_.finished()) return true;
  // The page's frames made their first loads before its own load ended.
  allowedSince_.clear();
  return false;
}

}  // namespace orvik
