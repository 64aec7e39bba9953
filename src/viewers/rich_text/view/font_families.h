// The families Pango is asked for a run's font: the one the file names,
// then the generic family (serif, monospace) word processors class it in,
// which fonts fall back to for letters the named family lacks or when the
// machine has no such family.
// May include: the standard library only.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::richtext {

// Families a document's runs are drawn in, each as its file names it. Pango
// finds a family's fonts on the main loop, a few milliseconds a look (3.5
// to 6.5 ms a family or a size measured on a machine at load 11, about 2
// on a quiet one), and again at each scale a step of scale asks for, unless
// they were loaded ahead (font_warming.h, which keeps 32 looks): sixteen
// families at the runs' size and the view's own family are 17 looks, all
// loaded ahead at the scale shown and a step each way, within Pango's cache,
// and found on the main loop in one turn (were none loaded ahead) in about
// 50 ms. A paragraph of 20 000 runs of as many families held a step of
// scale 0.47 s on a quiet machine and 4.5 s at load 30 to 46. Past them, a
// run takes the nearest family kept (nearestFamily).
inline constexpr std::size_t kMostFamilies = 16;

// How word processors class a family, for the fonts it falls back to.
enum class FamilyClass { sans, serif, monospace };
// "Times New Roman": serif; "Courier New": monospace; "Calibri", "Century
// Gothic", a name of no known class or one past 256 bytes: sans, as
// fontconfig falls back to for a family it does not class.
FamilyClass familyClass(std::string_view family);

// Which of the families kept (their classes, in the order first named) a
// run naming a family of class `wanted` past kMostFamilies is drawn in:
// the first of its class; none (the view's own family) when none is.
inline std::optional<std::size_t> nearestFamily(FamilyClass wanted, const std::vector<FamilyClass>& kept) {
  const auto found = std::find(kept.begin(), kept.end(), wanted);
  if (found == kept.end()) return std::nullopt;
  return std::size_t(found - kept.begin());
}

// "Times New Roman" → "Times New Roman,serif": a Greek word in a serif run
// is then drawn in a serif face, where fontconfig's fallback for a family
// it does not class is sans-serif. A family of no known class, or a sans
// one, is given as it is and falls back as fontconfig says.
std::string fallbackFamilies(std::string_view family);

}  // namespace orvik::richtext
