// An element's attributes as the readers of both formats hand them on: the
// DOCX reader from its XML walker (names as "prefix:local", resolved by
// namespace), the RTF reader from a formula's words ("\mchr" as "m:chr",
// its parameter as "m:val"), for the formula's reader they share
// (office_math.h).
// May include: the standard library only.
// THREAD-SAFETY: plain values and a pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::richtext {

struct Attribute {
  std::string name;  // "w:val", "r:embed", or the bare local name
  std::string_view value;
};
using Attributes = std::vector<Attribute>;

// The value of the attribute named `name`, if the element has it.
std::optional<std::string_view> attribute(const Attributes& attributes, std::string_view name);

}  // namespace orvik::richtext
