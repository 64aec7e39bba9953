// A colour as the reader tests write it in what they expect: "rrggbb" in
// lower-case hexadecimal, and "none" where a look has no colour.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::testing {

inline std::string hexOf(const richtext::Color& color) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", color.red, color.green, color.blue);
  return text;
}

inline std::string hexOf(const std::optional<richtext::Color>& color) { return color ? hexOf(*color) : "none"; }

}  // namespace orvik::testing
