#include "web/content_filter_rules.h"

#include <algorithm>
#include <cctype>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/web_address.h"
#include "core/web_origin.h"
#include "platform/page/local_schemes.h"

namespace orvik::web_content_filter {

const std::vector<std::string> localSchemes = {platform::kOrvikUploadScheme, platform::kOrvikFileScheme, "blob", "data"};

// Deployment values: the service's own domain and the outside providers its
// page loads data from (placeholders under a reserved domain).
const std::vector<std::string> trustedHostPatterns = {
    R"(([^/?#@:]+\.)?orvikdesk\.example)",       R"(([^/?#@:]+\.)?orvik-cdn\.example)",
    R"(([^/?#@:]+\.)?orvikstatic\.example)",     R"(([^/?#@:]+\.)?orvik-media\.example)",
    R"(([^/?#@:]+\.)?orvik-avatars\.example)",   R"(([^/?#@:]+\.)?orvik-push\.example)",
    R"(([^/?#@:]+\.)?orvik-turn\.example)",      R"(([^/?#@:]+\.)?orvik-metrics\.example)",
    R"(([^/?#@:]+\.)?orvik-payments\.example)",  R"(([^/?#@:]+\.)?orvik-maps\.example)",
    R"(([^/?#@:]+\.)?orvik-fonts\.example)",     R"(([^/?#@:]+\.)?orvik-emoji\.example)",
    R"(([^/?#@:]+\.)?orvik-stickers\.example)",  R"(([^/?#@:]+\.)?orvik-translate\.example)",
};

namespace {

nlohmann::json rule(const std::string& urlFilter, const char* action) {
  return {{"trigger", {{"url-filter", urlFilter}, {"resource-type", {"raw"}}}}, {"action", {{"type", action}}}};
}

// The host, then an optional port, then the path. The content-blocker regular
// expressions have no alternation, but the canonical URL of every scheme a
// raw load can use puts "/" after the authority, so "or the end" is never
// needed.
std::string hostRule(const std::string& hostPattern) { return "^[a-z]+://" + hostPattern + "(:[0-9]+)?/"; }

std::string escapedDots(const std::string& host) {
  std::string escaped;
  for (char c : host) {
    if (c == '.') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// `host` lower-cased with "\." for each dot, when it is of [a-z0-9.-] only.
std::optional<std::string> plainHostPattern(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
  if (!plain) return std::nullopt;
  return escapedDots(host);
}

}  // namespace

std::optional<std::string> startHostPattern(const std::optional<std::string>& startURL) {
  if (!startURL) return std::nullopt;
  const auto address = parseWebAddress(*startURL);
  if (!address) return std::nullopt;
  return plainHostPattern(address->host);
}

std::vector<std::string> fileLoadFramePatterns(const std::vector<std::string>& fileLoadOrigins) {
  std::vector<std::string> patterns;
  for (const auto& text : fileLoadOrigins) {
    const auto origin = webOriginOf(text);
    if (!origin || origin->scheme != "https") continue;
    // The frame's canonical address: lower-case host, the port unless it is
    // the default, then the path.
    const std::string port = origin->port == defaultPort("https") ? "" : ":" + std::to_string(origin->port);
    if (const auto pattern = plainHostPattern(origin->host)) patterns.push_back("^https://" + *pattern + port + "/");
  }
  return patterns;
}

std::vector<std::string> serviceOriginPatterns(const std::vector<std::string>& serviceOrigins) {
  std::vector<std::string> patterns;
  for (const auto& text : serviceOrigins) {
    const auto origin = webOriginOf(text);
    if (!origin || origin->scheme != "https") continue;
    const auto host = plainHostPattern(origin->host);
    if (!host) continue;
    // wss:// and https:// alike, on that port: written only when it is not the default.
    const std::string port = origin->port == defaultPort("https") ? "" : ":" + std::to_string(origin->port);
    patterns.push_back("^[a-z]+://" + *host + port + "/");
  }
  return patterns;
}

std::string rulesJSON(const std::optional<std::string>& startURL, const std::vector<std::string>& fileLoadOrigins) {
  auto rules = nlohmann::json::array();
  rules.push_back(rule(".*", "block"));
  for (const auto& scheme : localSchemes) rules.push_back(rule("^" + scheme + ":", "ignore-previous-rules"));
  const auto startHost = startHostPattern(startURL);
  for (const auto& pattern : trustedHostPatterns) rules.push_back(rule(hostRule(pattern), "ignore-previous-rules"));
  if (startHost) rules.push_back(rule(hostRule(*startHost), "ignore-previous-rules"));
  // The service's own origins take raw loads (fetch, XHR, WebSockets,
  // event streams) from its own pages alone: a frame of another site that
  // opened hundreds of WebSockets there would take the service's own share
  // of the connections, of the tunnel's and of WebKit's.
  const auto pages = fileLoadFramePatterns(fileLoadOrigins);
  for (const auto& pattern : serviceOriginPatterns(fileLoadOrigins)) {
    nlohmann::json trigger = {{"url-filter", pattern}, {"resource-type", {"raw"}}};
    if (!pages.empty()) trigger["unless-frame-url"] = pages;
    rules.push_back({{"trigger", trigger}, {"action", {{"type", "block"}}}});
  }
  // Loads of every kind; WebKit takes no empty list of frames.
  nlohmann::json fileTrigger = {{"url-filter", std::string("^") + platform::kOrvikFileScheme + ":"}};
  if (!pages.empty()) fileTrigger["unless-frame-url"] = pages;
  rules.push_back({{"trigger", fileTrigger}, {"action", {{"type", "block"}}}});
  // Last, so no earlier rule lifts it, and for every kind of load: an
  // address with user information is a way to dress one host as another.
  rules.push_back({{"trigger", {{"url-filter", kUserInfoFilter}}}, {"action", {{"type", "block"}}}});
  return rules.dump();
}

namespace {

std::filesystem::path digestFile(const std::filesystem::path& storeFolder) {
  return storeFolder / (std::string(kIdentifier) + ".rules-sha256");
}

}  // namespace

std::string rulesDigest(const std::string& rules) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(rules.data()),
                                           rules.size());
  std::string digest(hex);
  g_free(hex);
  return digest;
}

std::string storedRulesDigest(const std::filesystem::path& storeFolder) {
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(digestFile(storeFolder).c_str(), &contents, &length, nullptr)) return {};
  std::string digest(contents, length);
  g_free(contents);
  return digest;
}

void keepStoredRulesDigest(const std::filesystem::path& storeFolder, const std::string& digest) {
  // A temporary file renamed over the old one: a crash leaves the old digest
  // or the new one, never part of it. A digest that cannot be written costs
  // only a compile at the next start, as no digest does.
  (void)g_file_set_contents(digestFile(storeFolder).c_str(), digest.data(), static_cast<gssize>(digest.size()),
                            nullptr);
}

void forgetStoredRulesDigest(const std::filesystem::path& storeFolder) {
  std::error_code ignored;
  std::filesystem::remove(digestFile(storeFolder), ignored);
}

}  // namespace orvik::web_content_filter
