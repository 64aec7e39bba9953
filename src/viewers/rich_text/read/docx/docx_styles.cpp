/*
 * Reads a styles.xml stream into StyleDefinition records and works out the look a style's chain
 * gives. While elements open and close, StylesReader keeps the open style in current_, sends each
 * property by its ancestors' names to that style, to one of its conditional looks or to the
 * document defaults, and moves the style into Styles when "w:style" ends. What a style is based on
 * is kept as an id and followed only when chainLook runs, so a style may name one that comes
 * later, and looks are to be asked for once reading is done. builtInHeading works from an id alone
 * and uses none of this state.
 */
#include "viewers/rich_text/read/docx/docx_styles.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/docx/docx_looks.h"

namespace orvik::richtext::docx {

// Case is ignored for ASCII letters only. "Heading3" gives level 2: 12 points, bold, 2 points
// before. "heading0" and "heading10" match nothing, the latter for its ninth character.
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
  // Title and heading 1 share level 0, so both take the larger space; only headings go on to index
  // sizes.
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

// Ancestors are laid first, so what a nearer style sets wins over them. An id that is not defined
// gives an empty look.
StyleChainLook Styles::chainLook(const std::string& id, std::size_t maxChain) const {
  StyleChainLook look;
  for (const StyleDefinition* style : chain(id, maxChain)) {
    look.paragraph.over(style->paragraphLook);
    look.run.over(style->runLook);
    look.tableBorders.over(style->tableBorders);
    look.cellMargins.over(style->cellMargins);
    look.tableLook.over(style->tableLook);
  }
  return look;
}

// Collects from the style up to its root, then reverses. A chain over the bound loses the
// ancestors furthest from `id`, not the style itself; A based on B based on A gives B, then A. The
// pointers lead into `styles` and last only as long as their entries do.
std::vector<const StyleDefinition*> Styles::chain(const std::string& id, std::size_t maxChain) const {
  std::vector<const StyleDefinition*> found;
  std::set<std::string> seen;
  std::string at = id;
  while (!at.empty() && found.size() < maxChain && seen.insert(at).second) {
    const auto it = styles.find(at);
    if (it == styles.end()) break;
    found.push_back(&it->second);
    at = it->second.basedOn;
  }
  std::reverse(found.begin(), found.end());
  return found;
}

bool StylesReader::onStart(const std::string& name, const Attributes& attributes) {
  const std::string_view up = parent();
  if (name == "w:style" && up == "w:styles") {
    current_ = StyleDefinition{};
    const auto type = attribute(attributes, "w:type").value_or("paragraph");
    // Every type but "character" leaves this true, table styles included.
    current_->paragraph = type != "character";
    currentId_ = std::string(attribute(attributes, "w:styleId").value_or(""));
    if (type == "paragraph" && onOff(attributes) && attribute(attributes, "w:default")) {
      defaultId_ = currentId_;
    }
    return true;
  }
  if (current_ && name == "w:tblStylePr" && up == "w:style") {
    // One the format does not name is read and left aside.
    inCondition_ = true;
    condition_ = tableCondition(attribute(attributes, "w:type").value_or(""));
    // A second block for the same condition adds to the first one's look instead of emptying it.
    if (condition_ && !current_->tableLook.conditions[std::size_t(*condition_)]) {
      current_->tableLook.conditions[std::size_t(*condition_)].emplace();
    }
    return true;
  }
  if (current_ && inCondition_) {
    // The dereference holds because condition_ is set only together with an entry in `conditions`.
    if (condition_) readCondition(name, attributes, *current_->tableLook.conditions[std::size_t(*condition_)]);
    return true;
  }
  if (current_ && up == "w:style") {
    if (name == "w:basedOn") current_->basedOn = attribute(attributes, "w:val").value_or("");
    if (name == "w:name") {
      // Cut to 64 bytes, then lower-cased so that onEnd can match heading names in whatever case
      // they were written.
      std::string lower(attribute(attributes, "w:val").value_or("").substr(0, 64));
      for (auto& c : lower) c = char(g_ascii_tolower(c));
      current_->name = lower;
    }
    return true;
  }
  if (current_ && ((up == "w:pPr" && parent(2) == "w:style") ||
                   ((up == "w:numPr" || up == "w:tabs" || up == "w:pBdr") && parent(2) == "w:pPr" && parent(3) == "w:style"))) {
    (void)readParagraphProperty(name, attributes, current_->paragraphLook, &theme_);
  } else if (current_ && up == "w:rPr" && parent(2) == "w:style") {
    (void)readRunProperty(name, attributes, current_->runLook, &theme_);
  } else if (current_ && up == "w:tblBorders" && parent(2) == "w:tblPr" && parent(3) == "w:style") {
    (void)current_->tableBorders.read(name, attributes, &theme_);
  } else if (current_ && up == "w:tblCellMar" && parent(2) == "w:tblPr" && parent(3) == "w:style") {
    (void)current_->cellMargins.read(name, attributes);
  } else if (current_ && up == "w:tblPr" && parent(2) == "w:style" &&
             (name == "w:tblStyleRowBandSize" || name == "w:tblStyleColBandSize")) {
    // A band size of 0 still counts as set, which differs from a style that gives none.
    const int band = int(integer(attribute(attributes, "w:val"), 0, 1000).value_or(0));
    (name == "w:tblStyleRowBandSize" ? current_->tableLook.rowBand : current_->tableLook.columnBand) = band;
  } else if (current_ && name == "w:shd" && up == "w:tcPr" && parent(2) == "w:style") {
    current_->tableLook.shading = readShading(attributes, &theme_);
  } else if ((up == "w:pPr" && parent(2) == "w:pPrDefault") ||
             ((up == "w:tabs" || up == "w:pBdr") && parent(2) == "w:pPr" && parent(3) == "w:pPrDefault")) {
    (void)readParagraphProperty(name, attributes, styles_.defaultParagraph, &theme_);
  } else if (up == "w:rPr" && parent(2) == "w:rPrDefault") {
    (void)readRunProperty(name, attributes, styles_.defaultRun, &theme_);
  }
  return true;
}

// Only direct children of "w:pPr" and "w:rPr" are taken; anything matching no branch, such as a
// tab stop inside "w:tabs", is passed over.
void StylesReader::readCondition(const std::string& name, const Attributes& attributes, ConditionalLook& look) {
  const std::string_view up = parent(), up2 = parent(2);
  if (up == "w:pPr" && up2 == "w:tblStylePr") {
    (void)readParagraphProperty(name, attributes, look.paragraph, &theme_);
  } else if (up == "w:rPr" && up2 == "w:tblStylePr") {
    (void)readRunProperty(name, attributes, look.run, &theme_);
  } else if (up == "w:tcPr" && name == "w:shd") {
    look.shading = readShading(attributes, &theme_);
  } else if (up == "w:tcBorders" && up2 == "w:tcPr") {
    (void)look.borders.read(name, attributes, &theme_);
  }
}

bool StylesReader::onEnd(const std::string& name) {
  if (name == "w:tblStylePr") {
    inCondition_ = false;
    condition_.reset();
  }
  if (name == "w:style" && current_) {
    // A heading style that gives no outline level is still a heading.
    if (!current_->paragraphLook.outlineLevel && current_->name.size() == 9 &&
        current_->name.substr(0, 8) == "heading " && current_->name[8] >= '1' && current_->name[8] <= '9') {
      // "heading 3" gives 2, the same zero-based level builtInHeading uses.
      current_->paragraphLook.outlineLevel = current_->name[8] - '1';
    }
    // A style without an id is dropped and costs no budget; one whose id came before replaces the
    // earlier one. The outline level has to be filled in before this move.
    if (!currentId_.empty() && budget_.piece()) styles_.styles[currentId_] = std::move(*current_);
    current_.reset();
    if (!budget_.ok()) return false;
  }
  if (name == "w:styles") styles_.defaultParagraphStyle = defaultId_;
  return true;
}

}  // namespace orvik::richtext::docx
