#include "viewers/rich_text/read/docx/docx_styles.h"

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "viewers/rich_text/read/docx/docx_looks.h"

namespace orvik::richtext::docx {

std::optional<std::pair<ParagraphLook, RunLook>> builtInHeading(std::string_view id) {
  std::string lower = std::string(id);
  for (auto& c : lower) c = char(g_ascii_tolower(c));
  int level = -1;
  if (lower == "title") {
    level = 0;
  } else if (lower.size() == 8 && lower.substr(0, 7) == "heading" && lower[7] >= '1' && lower[7] <= '9') {
    level = lower[7] - '1';
  } else {
    return std::nullopt;
  }
  ParagraphLook paragraph;
  RunLook run;
  static const double sizes[] = {16, 13, 12, 11, 11, 11, 11, 11, 11};
  paragraph.spaceBefore = level == 0 ? 12.0 : 2.0;
  paragraph.spaceAfter = 0.0;
  if (lower == "title") {
    run.points = 28;
  } else {
    paragraph.outlineLevel = level;
    run.points = sizes[level];
    run.bold = level < 3;
    run.italic = level >= 3;
    run.color = Color{0x2f, 0x54, 0x96};
  }
  return std::make_pair(paragraph, run);
}

}  // namespace orvik::richtext::docx
