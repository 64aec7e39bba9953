// A diagram's shapes as one line of text (docx_diagram_reader.h).
#include "viewers/rich_text/read/docx/docx_diagram_reader.h"

#include <glib.h>

#include <algorithm>
#include <numeric>

namespace orvik::richtext::docx {
namespace {

// The spaces belong to the arrow, so a join adds none of its own: "Plan" and "Build" give "Plan →
// Build".
constexpr std::string_view kArrow = " \u2192 ";

bool isShape(std::string_view name) { return name == "wps:wsp" || name == "dsp:sp"; }

// The limit is in bytes and the separating space counts towards it: at 4095 bytes the space fills
// the last one and the text adds nothing. The early return keeps the subtraction below from
// wrapping.
void appendCut(std::string& into, std::string_view text, bool spaced) {
  if (into.size() >= kMaxDiagramTextBytes) return;
  if (spaced && !into.empty() && into.back() != ' ') into += ' ';
  into.append(text.substr(0, kMaxDiagramTextBytes - into.size()));
}

// Text as one line: its breaks and tabs as spaces, without spaces around.
std::string oneLine(std::string text) {
  for (auto& c : text) {
    if (c == '\n' || c == '\t') c = ' ';
  }
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

double emu(const Attributes& attributes, std::string_view name) {
  return double(integer(attribute(attributes, name), -(1LL << 40), 1LL << 40).value_or(0));
}

// Only runs give text; each paragraph is trimmed to one line first, so a single space parts it
// from the one before. Tables are entered at depths 0 to 7, which bounds the recursion: a
// paragraph at depth 8 is still read, a table there is skipped.
void appendBlocksText(const std::vector<Block>& blocks, std::string& out, int depth) {
  for (const auto& block : blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      std::string text;
      for (const auto& item : paragraph->content) {
        if (const auto* run = std::get_if<Run>(&item)) text += run->text;
      }
      appendCut(out, oneLine(std::move(text)), true);
    } else if (const auto* table = std::get_if<Table>(&block.content); table && depth < 8) {
      for (const auto& row : table->rows) {
        for (const auto& cell : row.cells) appendBlocksText(cell.blocks, out, depth + 1);
      }
    }
  }
}

}  // namespace

void ShapeCollector::start(std::string_view name, const Attributes& attributes, std::string_view up,
                           std::string_view up2) {
  if (isShape(name)) {
    if (open_++ == 0) {
      // Decided once for each outermost shape and kept until the next one opens. While a shape is
      // open and not dropped, shapes_.back() is that shape; the other methods rely on this.
      dropped_ = shapes_.size() >= kMaxDiagramShapes;
      if (!dropped_) shapes_.emplace_back();
      paragraphEnded_ = false;
    }
    return;
  }
  if (open_ == 0 || dropped_) return;
  DiagramShape& shape = shapes_.back();
  // "a:off" and "a:ext" place the shape only directly within its own "a:xfrm". The three-argument
  // start() knows no grandparent and passes an empty one, which is accepted.
  const bool own = up == "a:xfrm" && (up2 == "wps:spPr" || up2 == "dsp:spPr" || up2.empty());
  if (name == "a:off" && own) {
    shape.x = emu(attributes, "x");
    shape.y = emu(attributes, "y");
  } else if (name == "a:ext" && own) {
    shape.width = std::max(0.0, emu(attributes, "cx"));
    shape.height = std::max(0.0, emu(attributes, "cy"));
  } else if (name == "a:prstGeom") {
    const std::string_view geometry = attribute(attributes, "prst").value_or("");
    // Connectors are tested before arrows, so a name holding both words counts as a connector.
    if (geometry.find("Connector") != std::string_view::npos || geometry == "line") {
      shape.connector = true;
    } else if (geometry.find("Arrow") != std::string_view::npos || geometry.find("arrow") != std::string_view::npos ||
               geometry == "chevron" || geometry == "homePlate") {
      shape.arrowOutline = true;
    }
  } else if (name == "wps:cNvCnPr" || name == "dsp:cNvCnPr") {
    shape.connector = true;
  } else if (name == "a:p") {
    // Only noted here: the space is added when more text comes, so empty paragraphs leave no
    // trailing or doubled spaces.
    paragraphEnded_ = !shape.text.empty();
  }
}

void ShapeCollector::end(const std::string& name) {
  if (isShape(name) && open_ > 0) --open_;
}

bool ShapeCollector::text(std::string_view text, std::string_view parent) {
  if (open_ == 0 || dropped_ || parent != "a:t") return true;
  appendCut(shapes_.back().text, text, paragraphEnded_);
  paragraphEnded_ = false;
  return true;
}

void ShapeCollector::shapeText(std::string_view text) {
  if (open_ == 0 || dropped_) return;
  appendCut(shapes_.back().text, oneLine(std::string(text)), true);
}

bool drawsArrows(const std::vector<DiagramShape>& shapes) {
  std::size_t arrowsWithText = 0;
  for (const auto& shape : shapes) {
    const bool empty = oneLine(shape.text).empty();
    if (empty && (shape.arrowOutline || shape.connector)) return true;
    // A single arrow-shaped box with text may be mere decoration; two or more make a flow.
    if (!empty && shape.arrowOutline) ++arrowsWithText;
  }
  return arrowsWithText >= 2;
}

std::string diagramLine(std::vector<DiagramShape> shapes) {
  // Rows from the top: a shape whose middle lies within the first shape of
  // a row is in that row; each row from the left. Shapes that give no place
  // keep the order they come in.
  std::vector<std::size_t> order(shapes.size());
  std::iota(order.begin(), order.end(), 0);
  const auto middle = [&](std::size_t i) { return shapes[i].y + shapes[i].height / 2; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return middle(a) < middle(b); });
  std::vector<std::size_t> reading;
  // With a first shape at y 0 and 457200 high, a middle at 328600 joins its row and one at 1128600
  // starts the next.
  for (std::size_t at = 0; at < order.size();) {
    const DiagramShape& first = shapes[order[at]];
    std::size_t end = at + 1;
    while (end < order.size() && middle(order[end]) <= std::max(first.y + first.height, middle(order[at]))) ++end;
    std::vector<std::size_t> row(order.begin() + long(at), order.begin() + long(end));
    std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) { return shapes[a].x < shapes[b].x; });
    reading.insert(reading.end(), row.begin(), row.end());
    at = end;
  }
  std::string out;
  bool arrow = false, lastOutline = false;
  for (const std::size_t i : reading) {
    const DiagramShape& shape = shapes[i];
    const std::string text = oneLine(shape.text);
    if (text.empty()) {
      // A shape without text leaves only a pending arrow: several in a row give one, and those
      // before the first text or after the last give none.
      arrow = arrow || shape.arrowOutline || shape.connector;
      continue;
    }
    if (!out.empty()) out += arrow || (lastOutline && shape.arrowOutline) ? kArrow : std::string_view(" ");
    out += text;
    arrow = false;
    lastOutline = shape.arrowOutline;
  }
  return out;
}

bool DiagramDataReader::start(const std::string& name, const Attributes& attributes, std::string_view parent) {
  if (name == "dgm:pt") {
    // A point without a type is a node; points of another type, such as "doc" or "pres", are not
    // collected.
    const std::string_view type = attribute(attributes, "type").value_or("node");
    inNode_ = type == "node" && nodes_.size() < kMaxDiagramShapes;
    if (inNode_) nodes_.emplace_back();
  } else if (name == "dgm:prSet" && layout_.empty()) {
    // The first layout named is kept: a later "dgm:prSet" cannot replace it, and one without
    // "loTypeId" leaves it open for the next.
    layout_ = std::string(attribute(attributes, "loTypeId").value_or("").substr(0, 256));
  } else if (name == "dsp:dataModelExt") {
    drawingId_ = std::string(attribute(attributes, "relId").value_or("").substr(0, 256));
  } else if (name == "dgm:t" && parent == "dgm:pt") {
    // inText_ implies that a node was added, so nodes_.back() is valid wherever it is tested
    // first.
    inText_ = inNode_;
  } else if (name == "a:p" && inText_ && !nodes_.back().empty()) {
    appendCut(nodes_.back(), " ", false);
  }
  return true;
}

void DiagramDataReader::end(const std::string& name) {
  if (name == "dgm:pt") inNode_ = inText_ = false;
  if (name == "dgm:t") inText_ = false;
}

bool DiagramDataReader::text(std::string_view text, std::string_view parent) {
  if (inText_ && parent == "a:t") appendCut(nodes_.back(), text, false);
  return true;
}

std::string DiagramDataReader::line() const {
  std::string layout = layout_;
  for (auto& c : layout) c = char(g_ascii_tolower(c));
  // The layout's name decides, whatever its case: an address ending in "layout/process1" holds
  // "process", so its nodes are joined by arrows.
  const bool flow = layout.find("process") != std::string::npos || layout.find("cycle") != std::string::npos ||
                    layout.find("arrow") != std::string::npos || layout.find("chevron") != std::string::npos;
  std::string out;
  for (const auto& node : nodes_) {
    const std::string text = oneLine(node);
    if (text.empty()) continue;
    if (!out.empty()) out += flow ? kArrow : std::string_view(" ");
    out += text;
  }
  return out;
}

std::string plainText(const std::vector<Block>& blocks) {
  std::string out;
  appendBlocksText(blocks, out, 0);
  return out;
}

}  // namespace orvik::richtext::docx
