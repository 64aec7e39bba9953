#include "web/navigation/top_document_guard.h"

#include <algorithm>
#include <cctype>

#include "core/web_address.h"

namespace orvik {
namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The one reading of addresses every check shares; an address it does not
// read is nobody's page.
std::optional<WebAddress> partsOf(const std::string& uri) { return parseWebAddress(uri); }

}  // namespace

bool isBlankAddress(const std::string& uri) {
  constexpr std::string_view blank = "about:blank";
  if (uri.size() < blank.size() || lowered(uri.substr(0, blank.size())) != blank) return false;
  return uri.size() == blank.size() || uri[blank.size()] == '#' || uri[blank.size()] == '?';
}

std::string originOfAddress(const std::string& uri) {
  const auto parts = partsOf(uri);
  if (!parts || !parts->hasAuthority || parts->host.empty()) return {};
  const bool literal6 = parts->host.find(':') != std::string::npos;
  std::string origin = parts->scheme + "://" + (literal6 ? "[" + parts->host + "]" : parts->host);
  if (parts->port != 0) origin += ":" + std::to_string(parts->port);
  return origin;
}

bool isAllowedTopDocument(const std::string& uri, const std::function<bool(std::string_view origin)>& isTrustedOrigin,
                          const std::optional<std::string>& startURL) {
  if (isBlankAddress(uri)) return false;
  const auto target = partsOf(uri);
  if (!target) return false;
  if (const auto origin = originOfAddress(uri); !origin.empty() && isTrustedOrigin && isTrustedOrigin(origin)) {
    return true;
  }
  // The program's own start address is shown wherever it points (a local
  // service, a file of the program's), but nothing else of a file's kind.
  const auto start = startURL ? partsOf(*startURL) : std::nullopt;
  if (!start) return false;
  if (start->scheme == "file") return target->scheme == "file" && target->host == start->host && target->path == start->path;
  return !start->host.empty() && target->scheme == start->scheme && target->host == start->host &&
         target->effectivePort() == start->effectivePort();
}

TopDocumentGuard::TopDocumentGuard(Allows allows, Open openOutside)
    : allows_(std::move(allows)), open_(std::move(openOutside)) {}

bool TopDocumentGuard::allows(const std::string& uri) const {
  if (isBlankAddress(uri)) return ownBlankExpected_;
  return allows_(uri);
}

bool TopDocumentGuard::committed(const std::string& uri) {
  if (!isBlankAddress(uri)) return allows_(uri);
  const bool own = ownBlankExpected_;
  ownBlankExpected_ = false;
  return own;
}

bool TopDocumentGuard::started(const std::string& uri) {
  refusedEnding_ = false;
  handedOn_ = false;
  const bool replacing = replacementExpected_ && isBlankAddress(uri);
  replacementExpected_ = false;
  // No address yet (a new window's first load, or the program's script
  // leaving an empty page): judged at its response.
  if (uri.empty() || replacing || allows(uri)) {
    refused_.reset();
    return false;
  }
  refused_ = uri;
  return true;
}

bool TopDocumentGuard::redirected(const std::string& uri) {
  if (refused_) return true;
  // WebKit names a redirect's address always; an empty page is no redirect's.
  if (uri.empty() || (!isBlankAddress(uri) && allows(uri))) return false;
  refused_ = uri;
  return true;
}

void TopDocumentGuard::handOn(const std::string& uri) {
  // An empty page is nothing the browser could show.
  if (handedOn_ || isBlankAddress(uri)) return;
  handedOn_ = true;
  if (open_) open_(uri);
}

bool TopDocumentGuard::refusesResponse(const std::string& uri) {
  if (refused_) {
    handOn(*refused_);
    return true;
  }
  // A load whose start named an allowed address (or none yet) that reached
  // another one.
  if (allows(uri)) return false;
  handOn(uri);
  return true;
}

TopDocumentGuard::Failure TopDocumentGuard::failed(const std::string& uri) {
  if (refused_) {
    handOn(*refused_);
    refused_.reset();
    refusedEnding_ = true;
    return Failure::refusedUnheard;
  }
  if (uri.empty() || allows(uri)) return Failure::pageOwn;
  handOn(uri);
  return Failure::refused;
}

bool TopDocumentGuard::finished() {
  // A refused load ends with its failure, then this; a finish while one is
  // still pending is the shown document's own.
  const bool refused = refusedEnding_;
  refusedEnding_ = false;
  return refused;
}

}  // namespace orvik
