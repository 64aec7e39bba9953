/*
 * Builds the service settings from compiled-in values, optionally overlaid by a JSON file, and
 * answers which hosts and origins are trusted. `forThisBuild` picks the source; `load` starts from
 * `defaults` and lets a `Reader` overwrite just the keys the file holds, giving up at the first
 * bad one. The trust checks work from the finished config on each call: host checks compare names
 * with `webHosts`, and origin checks search the list that `trustedWebOrigins` builds with the help
 * of the host check.
 */
#include "core/service_config.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/base/json_limits.h"

namespace orvik {
namespace {

// Deployment values: placeholders under a reserved domain until the
// production hosts and their key pins are configured here.
constexpr const char* kWebAppURL = "https://app.orvikdesk.example/";
constexpr std::array kWebHosts = {"app.orvikdesk.example", "web.orvikdesk.example", "beta.orvikdesk.example"};
// Must also be one of kWebHosts, or isTrustedWebHost would refuse the pinned host.
constexpr const char* kPinnedWebHost = "app.orvikdesk.example";
constexpr std::array kWebPins = {
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBA=",
    "CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCA=", "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDA="};
constexpr const char* kCallServerURL = "https://calls.orvikdesk.example";
constexpr const char* kContentHostURL = "https://cdn.orvikdesk.example";
constexpr const char* kUpdateFeedURL = "https://updates.orvikdesk.example/linux/feed.json";
constexpr std::array kUpdateHosts = {"updates.orvikdesk.example"};
constexpr std::array kUpdatePins = {"EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEA=",
                                    "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFA="};

constexpr std::array kLoopbackHosts = {"127.0.0.1", "localhost"};

template <std::size_t N>
std::vector<std::string> list(const std::array<const char*, N>& values) {
  // The array's iterators do not convert to std::string, so the braces select vector's range
  // constructor and not a two-element list.
  return {values.begin(), values.end()};
}

bool isPin(const std::string& text) {
  // A 32-byte digest encodes to 43 base64 characters and one '=', 44 in all. The size test comes
  // first so that index 43 exists.
  if (text.size() != 44 || text[43] != '=') return false;
  return std::all_of(text.begin(), text.end() - 1, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

// Copies checked values out of the parsed object. An absent key leaves `out` alone, so the default
// stays; an unfit value returns false with `error_` set. It holds references only, so the object,
// the path and the error string must outlive it.
class Reader {
 public:
  Reader(const nlohmann::json& object, const std::filesystem::path& file, std::string& error)
      : object_(object), file_(file), error_(error) {}

  bool string(const char* key, std::string& out) {
    const auto found = object_.find(key);
    if (found == object_.end()) return true;
    // A JSON null counts as present and fails here; it does not mean "use the default".
    if (!found->is_string() || found->get_ref<const std::string&>().empty()) {
      return fail(key, "must be a non-empty string");
    }
    out = found->get<std::string>();
    return true;
  }

  bool strings(const char* key, std::vector<std::string>& out) {
    const auto found = object_.find(key);
    if (found == object_.end()) return true;
    if (!found->is_array()) return fail(key, "must be a list of non-empty strings");
    // Collected aside so that a bad element leaves `out` untouched. An empty array passes and
    // empties the list.
    std::vector<std::string> values;
    for (const auto& value : *found) {
      if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        return fail(key, "must be a list of non-empty strings");
      }
      values.push_back(value.get<std::string>());
    }
    out = std::move(values);
    return true;
  }

  bool pins(const char* key, std::vector<std::string>& out) {
    if (!strings(key, out)) return false;
    // Runs on `out` even when the key was absent, so the default pins must pass isPin too. A
    // failure leaves the unfit values in `out`; `load` then discards the whole config.
    if (!std::all_of(out.begin(), out.end(), isPin)) {
      return fail(key, "must hold base64 SHA-256 pins of 44 characters");
    }
    return true;
  }

  bool absolutePath(const char* key, std::string& out) {
    if (!string(key, out)) return false;
    // With the key absent, `out` is still the empty default, which means no file and is not
    // tested.
    if (!out.empty() && !std::filesystem::path(out).is_absolute()) return fail(key, "must be an absolute path");
    return true;
  }

 private:
  // Always returns false, so callers can set the message and fail in one statement.
  bool fail(const char* key, const char* what) {
    error_ = file_.string() + ": \"" + key + "\" " + what;
    return false;
  }

  const nlohmann::json& object_;
  const std::filesystem::path& file_;
  std::string& error_;
};

}  // namespace

ServiceConfig ServiceConfig::defaults() {
  ServiceConfig config;
  config.webAppURL = kWebAppURL;
  config.webHosts = list(kWebHosts);
  config.pinnedWebHost = kPinnedWebHost;
  config.webPins = list(kWebPins);
  config.callServerURL = kCallServerURL;
  config.contentHostURL = kContentHostURL;
  config.updateFeedURL = kUpdateFeedURL;
  config.updateHosts = list(kUpdateHosts);
  config.updatePins = list(kUpdatePins);
  return config;
}

std::optional<ServiceConfig> ServiceConfig::load(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = file.string() + ": cannot be read";
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  // An override file is a few lines; far more, or deep nesting, is no such file.
  const auto parsed = platform::parseOutsideJson(text.str(), 1024 * 1024);
  // A failed parse becomes a JSON null, so the one object test below reports both cases.
  const nlohmann::json json = parsed ? *parsed : nlohmann::json();
  if (!json.is_object()) {
    error = file.string() + ": not a JSON object";
    return std::nullopt;
  }
  ServiceConfig config = defaults();
  Reader read(json, file, error);
  // The chain stops at the first failing key, in this order and not the file's, so `error` names a
  // single key.
  const bool ok = read.string("webAppURL", config.webAppURL) && read.strings("webHosts", config.webHosts) &&
                  read.string("pinnedWebHost", config.pinnedWebHost) && read.pins("webPins", config.webPins) &&
                  read.string("callServerURL", config.callServerURL) &&
                  read.string("contentHostURL", config.contentHostURL) &&
                  read.string("updateFeedURL", config.updateFeedURL) &&
                  read.strings("updateHosts", config.updateHosts) && read.pins("updatePins", config.updatePins) &&
                  read.absolutePath("extraCAFile", config.extraCAFile);
  if (!ok) return std::nullopt;
  return config;
}

ServiceConfig ServiceConfig::forThisBuild() {
#ifdef ORVIK_SERVICE_OVERRIDE
  if (const char* file = std::getenv("ORVIK_SERVICE_CONFIG"); file && *file) {
    std::string error;
    if (auto loaded = load(file, error)) return *loaded;
    std::fprintf(stderr, "ORVIK_SERVICE_CONFIG: %s\n", error.c_str());
    std::exit(1);
  }
#endif
  return defaults();
}

bool isTrustedWebHost(const std::vector<std::string>& webHosts, std::string_view host, bool loopbackTrusted) {
  if (host.empty()) return false;
  if (std::find(webHosts.begin(), webHosts.end(), host) != webHosts.end()) return true;
  return loopbackTrusted && std::find(kLoopbackHosts.begin(), kLoopbackHosts.end(), host) != kLoopbackHosts.end();
}

bool ServiceConfig::isTrustedWebHost(std::string_view host) const {
  // The orvik:: qualifier is needed: inside the class the bare name finds this member, not the
  // free function.
  return orvik::isTrustedWebHost(webHosts, host, serviceOverrideBuild());
}

std::vector<WebOrigin> ServiceConfig::trustedWebOrigins() const {
  std::vector<WebOrigin> origins;
  const auto add = [&origins](WebOrigin origin) {
    if (std::find(origins.begin(), origins.end(), origin) == origins.end()) origins.push_back(std::move(origin));
  };
  for (const auto& host : webHosts) add({"https", host, defaultPort("https")});
  if (const auto app = webOriginOf(webAppURL); app && app->scheme == "https" && isTrustedWebHost(app->host)) add(*app);
  return origins;
}

bool ServiceConfig::isTrustedOrigin(std::string_view address) const {
  const auto origin = webOriginOf(address);
  return origin && isTrustedOrigin(*origin);
}

bool ServiceConfig::isTrustedOrigin(const WebOrigin& origin) const {
  const auto trusted = trustedWebOrigins();
  return std::find(trusted.begin(), trusted.end(), origin) != trusted.end();
}

std::vector<std::string> ServiceConfig::trustedWebHosts() const {
  std::vector<std::string> hosts = webHosts;
  // Appended without a duplicate check, so a loopback name already in webHosts appears twice.
  if (serviceOverrideBuild()) hosts.insert(hosts.end(), kLoopbackHosts.begin(), kLoopbackHosts.end());
  return hosts;
}

}  // namespace orvik
