// An element's attributes (element_attributes.h).
#include "viewers/rich_text/read/element_attributes.h"

namespace orvik::richtext {

// The first match wins; an attribute present with an empty value still differs from nullopt, which
// means absent.
std::optional<std::string_view> attribute(const Attributes& attributes, std::string_view name) {
  for (const auto& a : attributes) {
    if (a.name == name) return a.value;
  }
  return std::nullopt;
}

}  // namespace orvik::richtext
