#include "viewers/rich_text/view/font_families.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvik::richtext {
namespace {

// Words of a family's name that class it. Names are matched in lower
// case, anywhere in the name ("TimesNewRomanPSMT", "Times New Roman CYR").
constexpr std::array<std::string_view, 9> kMonospaceWords = {
    "mono", "courier", "consolas", "lucida console", "lucida sans typewriter", "typewriter", "fixedsys",
    "menlo", "inconsolata"};
constexpr std::array<std::string_view, 30> kSerifWords = {
    "serif",       "times",     "roman",      "georgia",   "cambria",     "garamond",   "palatino",
    "antiqua",     "bookman",   "schoolbook", "baskerville", "bodoni",    "caslon",     "didot",
    "minion",      "constantia", "perpetua",  "sylfaen",   "rockwell",    "cochin",     "charter",
    "tinos",       "caladea",   "gelasio",    "mincho",    "batang",      "simsun",     "mingliu",
    "century",     "literata"};

bool holdsAny(std::string_view name, const auto& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return name.find(word) != name.npos; });
}

}  // namespace

FamilyClass familyClass(std::string_view family) {
  // Names are bounded by the readers; a longer one is not classed.
  if (family.empty() || family.size() > 256) return FamilyClass::sans;
  std::string name(family);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (holdsAny(name, kMonospaceWords)) return FamilyClass::monospace;
  // "Sans Serif", "Century Gothic": sans, as fontconfig falls back anyway.
  if (name.find("sans") != name.npos || name.find("gothic") != name.npos) return FamilyClass::sans;
  if (holdsAny(name, kSerifWords)) return FamilyClass::serif;
  return FamilyClass::sans;
}

std::string fallbackFamilies(std::string_view family) {
  switch (familyClass(family)) {
    case FamilyClass::monospace:
      return std::string(family) + ",monospace";
    case FamilyClass::serif:
      return std::string(family) + ",serif";
    case FamilyClass::sans:
      break;
  }
  return std::string(family);
}

}  // namespace orvik::richtext
