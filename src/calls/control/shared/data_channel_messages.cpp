// The texts of the call's "control" data channel: read leniently, written
// as the peer's reader expects them.
#include "calls/control/shared/data_channel_messages.h"

#include <algorithm>
#include <cctype>


namespace orvik {

namespace {

// Holds the blank but no tab or line break, so a type that ends in one of those keeps it and will
// not compare equal.
constexpr std::string_view kTypeTrim = " '`\"";

std::string trimmedType(const std::string& type) {
  const auto begin = type.find_first_not_of(kTypeTrim);
  // A type made only of trimmed characters becomes empty; without this return, npos would go into
  // substr, which throws.
  if (begin == std::string::npos) return {};
  const auto end = type.find_last_not_of(kTypeTrim);
  return type.substr(begin, end - begin + 1);
}

}  // namespace

bool parseDataChannelFlag(const nlohmann::json* data) {
  if (!data) return false;
  if (data->is_boolean()) return data->get<bool>();
  // Asked before is_number_integer, which is true for unsigned numbers too. A fraction such as 1.0
  // matches neither and ends as false.
  if (data->is_number_unsigned()) return data->get<std::uint64_t>() == 1;
  if (data->is_number_integer()) return data->get<std::int64_t>() == 1;
  if (data->is_string()) {
    auto text = data->get<std::string>();
    if (text == "1") return true;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text == "true";
  }
  return false;
}

std::optional<DataChannelMessage> parseDataChannelMessage(std::string_view text) {
  // With exceptions off, broken JSON gives a discarded value, which is no object, so the next
  // check covers both cases.
  const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  const auto type = parsed.find("type");
  if (type == parsed.end() || !type->is_string()) return std::nullopt;
  const auto data = parsed.find("data");
  // A message without "data" is still a message; its flag is false.
  return DataChannelMessage{trimmedType(type->get<std::string>()),
                            parseDataChannelFlag(data == parsed.end() ? nullptr : &*data)};
}

std::string dataChannelFlagMessage(const std::string& type, bool flag) {
  // Key order matters to the peer's reader: "type" first, then "data".
  return "{\"type\":" + nlohmann::json(type).dump() + ",\"data\":" + (flag ? "true" : "false") + "}";
}

}  // namespace orvik
