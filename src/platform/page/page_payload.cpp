/*
 * Reads typed values out of a JSON payload. The public readers share one lookup, then apply their
 * own type test and hand back a copy, so a result stays valid after the payload is gone.
 */
#include "platform/page/page_payload.h"

#include "platform/base/json_limits.h"

namespace orvik::platform {
namespace {

// Returns a borrowed pointer into `payload`, valid only while that object lives unchanged. A key
// holding JSON null still gives a non-null pointer, so callers must test the type too.
const nlohmann::json* valueAt(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto found = payload.find(key);
  return found == payload.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string> payloadString(const nlohmann::json& payload, std::string_view key) {
  const auto* value = valueAt(payload, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> payloadFlag(const nlohmann::json& payload, std::string_view key) {
  const auto* value = valueAt(payload, key);
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) {
    // Comparing as double covers integer and float alike: 1 and 1.0 give true, while 2 and 0.5
    // match neither and fall through to none.
    const double number = value->get<double>();
    if (number == 0.0) return false;
    if (number == 1.0) return true;
  }
  return std::nullopt;
}

std::optional<double> payloadNumber(const nlohmann::json& payload, std::string_view key) {
  const auto* value = valueAt(payload, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::int64_t> payloadInteger(const nlohmann::json& payload, std::string_view key) {
  const auto* value = valueAt(payload, key);
  if (!value) return std::nullopt;
  // No type test here: strings and fractions such as 2.5 rely on `jsonInteger` to turn them down.
  return jsonInteger(*value);
}

std::optional<nlohmann::json> payloadObject(const nlohmann::json& payload, std::string_view key) {
  const auto* value = valueAt(payload, key);
  if (!value || !value->is_object()) return std::nullopt;
  return *value;
}

std::optional<nlohmann::json> payloadArray(const nlohmann::json& payload, std::string_view key) {
  const auto* value = valueAt(payload, key);
  if (!value || !value->is_array()) return std::nullopt;
  return *value;
}

}  // namespace orvik::platform
