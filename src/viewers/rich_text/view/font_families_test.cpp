#include "viewers/rich_text/view/font_families.h"

#include <gtest/gtest.h>

namespace orvik::richtext {
namespace {

// Serif and monospace families keep their class as the fallback, however
// their writer spelt them; sans families and families of no known class
// are given as they are.
TEST(FontFamilies, SerifAndMonospaceFamiliesFallBackToTheirClass) {
  const std::pair<const char*, const char*> cases[] = {
      {"Times New Roman", "Times New Roman,serif"},
      {"TimesNewRomanPSMT", "TimesNewRomanPSMT,serif"},
      {"Cambria", "Cambria,serif"},
      {"Book Antiqua", "Book Antiqua,serif"},
      {"PT Serif", "PT Serif,serif"},
      {"MS Mincho", "MS Mincho,serif"},
      {"Courier New", "Courier New,monospace"},
      {"Noto Sans Mono", "Noto Sans Mono,monospace"},
      {"Clear Sans Serif", "Clear Sans Serif"},
      {"Century Gothic", "Century Gothic"},
      {"Calibri", "Calibri"},
      {"Orvik Letters Only", "Orvik Letters Only"},
      {"", ""},
  };
  for (const auto& [family, asked] : cases) EXPECT_EQ(fallbackFamilies(family), asked) << family;
  EXPECT_EQ(fallbackFamilies(std::string(300, 'x') + "serif"), std::string(300, 'x') + "serif") << "past the bound";
}

}  // namespace
}  // namespace orvik::richtext
