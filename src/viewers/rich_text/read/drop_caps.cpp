// A drop cap's letter back at the start of its paragraph (drop_caps.h).
#include "viewers/rich_text/read/drop_caps.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "viewers/rich_text/read/paragraph_writing.h"

namespace orvik::richtext {
namespace {

// The size the viewer gives text whose file names none, near enough for
// a letter spanning its lines.
constexpr double kUnsizedTextPoints = 12;

double textPoints(const Paragraph& paragraph) {
  for (const auto& item : paragraph.content) {
    const auto* run = std::get_if<Run>(&item);
    if (run && !run->text.empty()) return run->style.points > 0 ? run->style.points : kUnsizedTextPoints;
  }
  return kUnsizedTextPoints;
}

}  // namespace

double dropCapPoints(int lines, double points) {
  const int spanned = std::clamp(lines, 1, kMaxDropCapLines);
  return points * (1.0 + double(spanned - 1) * 1.2 / 0.7);
}

void placeDropCap(HeldDropCap dropCap, Paragraph& next) {
  const double text = textPoints(next);
  const double wanted = dropCapPoints(dropCap.lines, text);
  for (auto& item : dropCap.letter.content) {
    auto* run = std::get_if<Run>(&item);
    if (!run) continue;
    // Unsized, the letter would be as small as the text.
    if (run->style.points <= text) run->style.points = wanted;
  }
  joinParagraphs(std::move(dropCap.letter), next);
  joinAlikeRuns(next);
}

}  // namespace orvik::richtext
