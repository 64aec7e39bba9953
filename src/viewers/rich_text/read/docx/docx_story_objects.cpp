// The objects of a DOCX story: tables, text boxes, drawings and their
// pictures, charts, diagrams and formulas.
#include "viewers/rich_text/read/docx/docx_story.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/bookmark_links.h"
#include "viewers/rich_text/read/complex_script.h"
#include "viewers/rich_text/read/docx/docx_chart_reader.h"
#include "viewers/rich_text/read/docx/docx_compatibility.h"
#include "viewers/rich_text/read/docx/docx_diagram_reader.h"
#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/docx/docx_numbering.h"
#include "viewers/rich_text/read/docx/docx_package.h"
#include "viewers/rich_text/read/docx/docx_picture_reader.h"
#include "viewers/rich_text/read/docx/docx_styles.h"
#include "viewers/rich_text/read/docx/docx_table_reader.h"
#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/read/docx/xml_walker.h"
#include "viewers/rich_text/read/list_counters.h"
#include "viewers/rich_text/read/list_labels.h"
#include "viewers/rich_text/read/list_numbers.h"
#include "viewers/rich_text/read/office_math.h"
#include "viewers/rich_text/read/paragraph_writing.h"
#include "viewers/rich_text/read/read_budget.h"
#include "viewers/rich_text/read/text_boxes.h"

namespace orvik::richtext::docx {

// Turns the finished parts of a story into blocks: each end takes its state off the stack, builds
// the result and hands it to what lies around it. Text boxes, charts and grouped shapes go behind
// the open paragraph, or straight into the current frame when there is none, while tables go into
// the frame. Pictures and formulas become part of the paragraph itself. A drawing's text boxes end
// before the drawing does, so endDrawing() can rely on what they left in drawings_ and extras_.
auto StoryReader::endTextBox() -> bool {
  settleJoined();
  std::vector<Block> blocks = std::move(frames_.back());
  frames_.pop_back();
  auto& into = paragraphs_.empty() ? frames_.back() : paragraphs_.back().after;
  // A box within a box, or within tables as deep as they go, is no table
  // deeper still: its paragraphs follow as they are.
  const bool nested = --openTextBoxes_ > 0 || tables_.size() >= budget_.limits().tableDepth;
  if (nested) {
    for (auto& block : blocks) into.push_back(std::move(block));
    return true;
  }
  // A box can end with no drawing open, and a default state then stands in for its fill, line and
  // size.
  const DrawingState none;
  const DrawingState& drawing = drawings_.empty() ? none : drawings_.back();
  const std::optional<Color> fill = drawnFill(drawing);
  const Border line = drawnLine(drawing);
  // An empty box still shows if it has a fill or a line; without either there is nothing to keep,
  // and no budget is used.
  if (blocks.empty() && !fill && line.points <= 0) return true;
  if (!budget_.piece() || !budget_.tableCell()) return false;
  if (!extras_.empty() && extras_.back().group && extras_.back().shapes.inShape()) {
    // A group's boxes wait for the group: a diagram shows them as one line.
    extras_.back().shapes.shapeText(plainText(blocks));
    extras_.back().boxes.push_back(textBoxBlock(std::move(blocks), drawing.width, fill, line));
    return true;
  }
  into.push_back(textBoxBlock(std::move(blocks), drawing.width, fill, line, floatOf(drawing, marginLeft)));
  return true;
}

auto StoryReader::endCell() -> bool {
  settleJoined();
  std::vector<Block> blocks = std::move(frames_.back());
  // The frame is popped before the check, because it must go even when there is no cell left to
  // receive its blocks.
  frames_.pop_back();
  if (tables_.empty() || !tables_.back().cell) return true;
  addCell(tables_.back(), std::move(blocks));
  return true;
}

auto StoryReader::endTable() -> bool {
  if (tables_.empty()) return true;
  TableState state = std::move(tables_.back());
  tables_.pop_back();
  const StyleChainLook& style = chainLook(state.styleId);
  Borders borders = style.tableBorders;
  borders.over(state.borders);
  const Margins margins = style.cellMargins;
  // This has to be read before state is moved into finishTable(). It separates a table emptied by
  // deletions, which is dropped, from one that had no rows to begin with.
  const bool rowsDeleted = !state.deletedRows.empty();
  Table table = finishTable(std::move(state), borders, margins, style.tableLook);
  // A table whose every row was deleted is gone with them.
  if (rowsDeleted && table.rows.empty()) return true;
  frames_.back().emplace_back().content.emplace<Table>(std::move(table));
  // A single frame means the table lies directly in the body, not in a cell, text box or note. The
  // index is that of the block just added.
  if (frames_.size() == 1 && kind_ == Kind::body) sections_.placedTable(frames_.back().size() - 1);
  return true;
}

auto StoryReader::endDrawing(bool vml) -> bool {
  DrawingState drawing = std::move(drawings_.back());
  drawings_.pop_back();
  DrawingExtras extra = std::move(extras_.back());
  extras_.pop_back();
  // The order of these attempts is the order of preference. A chart or diagram that cannot be
  // shown answers false, and the drawing then goes on to its shapes, placeholder or picture.
  if (!extra.chart.empty() && chart(extra.chart)) return true;
  if (!extra.diagramData.empty() && diagram(extra.diagramData)) return true;
  // A header's watermark stands behind the page's text: no part of what is
  // read, neither shown in the header's place nor copied.
  if (drawing.watermark && kind_ == Kind::headerFooter) return true;
  if (extra.group) {
    // A group with arrows is written as one line of text in place of its boxes. If that line comes
    // out empty, the boxes are shown as they are.
    if (drawsArrows(extra.shapes.shapes())) {
      const std::string line = diagramLine(extra.shapes.shapes());
      if (!line.empty()) return lineAfter(line);
    }
    auto& into = paragraphs_.empty() ? frames_.back() : paragraphs_.back().after;
    for (auto& box : extra.boxes) into.push_back(std::move(box));
  }
  if (!drawing.placeholder.empty()) return placeholder(drawing.placeholder);
  if (drawing.blip.empty()) {
    // A text box has shown itself; a shape alone (a line, a rule) is
    // still something the viewer cannot draw.
    if (drawing.textBox) return true;
    (void)vml;
    return placeholder("Picture");
  }
  return picture(drawing);
}

auto StoryReader::picture(const DrawingState& drawing) -> bool {
  if (paragraphs_.empty()) return true;
  const Relationship* relationship = package_.relationship(part_, drawing.blip);
  // An external picture is not fetched; like a missing or empty part, it gets a placeholder.
  const std::string* bytes = relationship && !relationship->external ? package_.part(relationship->target) : nullptr;
  if (!bytes || bytes->empty()) return placeholder("Picture");
  const PictureKind kind = pictureKind(*bytes);
  if (!kind.format || kind.pixels > budget_.limits().picturePixels) return placeholder(kind.placeholder);
  // A paragraph without w:pPr has not been resolved by finish(), so it is done here before content
  // is added.
  resolveParagraph(paragraphs_.back());
  if (!budget_.picture(bytes->size(), kind.pixels) || !budget_.text(drawing.description.size())) return false;
  // Copies are kept by target, so a logo used ten times is stored once and its pictures share the
  // bytes.
  auto& shared = package_.shared[relationship->target];
  if (!shared) shared = std::make_shared<const std::string>(*bytes);
  Picture picture;
  picture.format = *kind.format;
  picture.bytes = shared;
  picture.widthPoints = drawing.width;
  picture.heightPoints = drawing.height;
  picture.crop = drawing.crop;
  // A VML style may say anything up to 100 000 inches: bounded as
  // DrawingML's extents are.
  boundPictureSize(picture.widthPoints, picture.heightPoints);
  picture.description = drawing.description;
  paragraphs_.back().besideFormula = true;
  paragraphs_.back().paragraph.content.emplace_back(std::move(picture));
  return true;
}

auto StoryReader::readDrawingContent(const std::string& name, const Attributes& attributes, std::string_view up) -> void {
  DrawingExtras& extra = extras_.back();
  if (name == "c:chart") {
    extra.chart = std::string(attribute(attributes, "r:id").value_or("").substr(0, 256));
  } else if (name == "dgm:relIds") {
    extra.diagramData = std::string(attribute(attributes, "r:dm").value_or("").substr(0, 256));
  } else if (name == "wpg:wgp") {
    extra.group = true;
  }
  // The flag is set just above, so the w:wgp element itself already reaches the collector, and
  // drawings without a group never do.
  if (extra.group) extra.shapes.start(name, attributes, up, parent(2));
}

auto StoryReader::endFormula() -> bool {
  // The text is taken before the reader is dropped. Dropping it comes ahead of every return, since
  // start() and finish() treat a set math_ as a formula still open.
  const std::string text = math_->linear();
  math_.reset();
  if (paragraphs_.empty() || text.empty()) return true;
  if (!fields_.empty() && !fields_.back().inResult) return true;
  const RunStyle& style = currentStyle();
  // The count goes up only for display formulas that have text. The first finds 0 and gets no line
  // end; the second finds 1 and gets one before it.
  if (inDisplay_ && displayFormulas_++ > 0 && !appendText(paragraphs_.back().paragraph, "\n", style, budget_)) {
    return false;
  }
  return appendText(paragraphs_.back().paragraph, text, style, budget_);
}

// Gives null for an unknown id or an external target. The target is filled in as soon as the
// relationship is known, even if the part itself is not found, and callers use it as their cache
// key.
auto StoryReader::relatedPart(const std::string& id, std::string* target) const -> const std::string* {
  const Relationship* relationship = package_.relationship(part_, id);
  if (!relationship || relationship->external) return nullptr;
  if (target) *target = relationship->target;
  return package_.part(relationship->target);
}

auto StoryReader::chart(const std::string& id) -> bool {
  std::string target;
  const std::string* xml = relatedPart(id, &target);
  if (!xml) return false;
  auto known = package_.charts.find(target);
  if (known == package_.charts.end()) {
    ChartReader reader;
    EventWalker walker(budget_, reader);
    const bool read = walker.walk(*xml);
    // A spent budget says nothing about the chart, so it is checked before anything is stored. A
    // chart that could not be read is stored as empty and is not tried again.
    if (!budget_.ok()) return false;
    known = package_.charts.emplace(target, read ? std::optional<ChartData>(reader.data()) : std::nullopt).first;
  }
  // Its table lies where a table may: not deeper than tables go.
  if (!known->second || tables_.size() + openTextBoxes_ + 1 >= budget_.limits().tableDepth) return false;
  std::vector<Block> blocks = chartBlocks(*known->second, budget_);
  if (blocks.empty()) return false;
  auto& into = paragraphs_.empty() ? frames_.back() : paragraphs_.back().after;
  for (auto& block : blocks) into.push_back(std::move(block));
  return true;
}

// The data part names a second part with the drawn shapes. The line made from those shapes is
// preferred, and the data's own line is used when there is no drawing or it yields nothing.
auto StoryReader::diagram(const std::string& dataId) -> bool {
  std::string target;
  const std::string* data = relatedPart(dataId, &target);
  if (!data) return false;
  auto known = package_.diagramLines.find(target);
  if (known == package_.diagramLines.end()) {
    DiagramDataReader reader;
    EventWalker dataWalker(budget_, reader);
    const bool read = dataWalker.walk(*data);
    if (!budget_.ok()) return false;
    std::string line;
    if (const std::string* drawing = read ? relatedPart(reader.drawingId()) : nullptr) {
      ShapeCollector shapes;
      EventWalker drawingWalker(budget_, shapes);
      if (drawingWalker.walk(*drawing)) line = diagramLine(shapes.shapes());
      if (!budget_.ok()) return false;
    }
    if (line.empty() && read) line = reader.line();
    // An empty line is stored too, so a diagram that gives no text is read once and then answers
    // false each time.
    known = package_.diagramLines.emplace(target, std::move(line)).first;
  }
  return !known->second.empty() && lineAfter(known->second);
}

}  // namespace orvik::richtext::docx
