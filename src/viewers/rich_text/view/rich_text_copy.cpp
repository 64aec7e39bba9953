#include "viewers/rich_text/view/rich_text_copy.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <utility>

#include "platform/dispatch/task_queue.h"
#include "viewers/rich_text/view/bounded_lines.h"
#include "viewers/rich_text/view/document_pictures.h"
#include "viewers/rich_text/view/table_geometry.h"
#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {
namespace {

std::atomic<std::size_t> pageCopiesOnTheMainLoop{0};
std::atomic<std::size_t> tableCopyStepCount{0};

// A cell's text as its buffer holds it: what the view's Sink appends for
// each block, less the pictures that show as pictures.
class CellText {
 public:
  // `first`: no line yet, so that the first paragraph needs no line break.
  CellText(const DecodedPictures* pictures, std::string& out, bool first = true)
      : pictures_(pictures), out_(out), first_(first) {}

  // A table's row gone in as text: its cells' runs on one line, apart by tabs.
  void row(const TableRow& row) {
    Paragraph line;
    for (const auto& cell : row.cells) {
      if (!line.content.empty()) line.content.emplace_back(Run{"\t", {}});
      flattenRuns(cell.blocks, line.content, 0);
    }
    paragraph(line);
  }

  void block(const Block& block, int depth) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      this->paragraph(*paragraph);
    } else if (const auto* table = std::get_if<Table>(&block.content)) {
      if (depth >= kMaxTableNesting) {
        tableAsText(*table);
      } else {
        // The table's anchor stands on a line of its own.
        newLine();
        appendTableCopy(*table, pictures_, out_, depth);
      }
    } else {
      // A page break's rule: a gap, the rule's line, a gap.
      newLine();
      newLine();
      out_ += "\u200b";
      newLine();
    }
  }

  void paragraph(const Paragraph& paragraph) {
    newLine();
    const std::string_view mark = directionMark(paragraph);
    out_ += mark;
    if (!paragraph.style.listLabel.empty()) {
      const LabelGap gap = paragraph.style.labelGap;
      out_ += paragraph.style.listLabel + (gap == LabelGap::tab ? "\t" : gap == LabelGap::space ? " " : "");
    }
    for (const auto& item : paragraph.content) {
      if (const auto* run = std::get_if<Run>(&item)) {
        if (run->style.rubyReading) continue;  // shown over its base, never copied
        // A line break inside a run opens its next line with the mark too.
        std::size_t done = 0;
        for (std::size_t at = run->text.find('\n'); at != std::string::npos; at = run->text.find('\n', at + 1)) {
          out_.append(run->text, done, at + 1 - done);
          out_ += mark;
          done = at + 1;
        }
        out_.append(run->text, done);
      } else if (const auto* picture = std::get_if<Picture>(&item)) {
        if (!showsAsPicture(*picture)) out_ += "[Picture]";
      } else if (const auto* placeholder = std::get_if<Placeholder>(&item)) {
        out_ += "[" + (placeholder->kind.empty() ? std::string("Object") : placeholder->kind) + "]";
      }
    }
  }

  void tableAsText(const Table& table) {
    for (const auto& row : table.rows) this->row(row);
  }

 private:
  void newLine() {
    if (!first_) out_ += '\n';
    first_ = false;
  }

  bool showsAsPicture(const Picture& picture) const {
    if (!pictures_) return false;
    const auto found = pictures_->pictures.find(&picture);
    return found != pictures_->pictures.end() && found->second.texture;
  }

  const DecodedPictures* pictures_;
  std::string& out_;
  bool first_;
};

std::string cellText(const TableCell& cell, const DecodedPictures* pictures, int depth, bool textBox) {
  std::string text;
  CellText sink(pictures, text);
  for (const auto& block : cell.blocks) sink.block(block, depth + 1);
  // A grid's cell within its row, as a browser copies a table: its line
  // breaks and paragraphs' ends stay line breaks, and a tab is the copy's
  // mark between cells only, so that a tab of the cell's own (in its text,
  // after a list's label, between the cells of a table within it) is a
  // space. A text box is no grid: its text copies as it shows.
  if (!textBox) std::replace(text.begin(), text.end(), '\t', ' ');
  return text;
}

bool hasText(const Paragraph& paragraph) {
  if (!paragraph.style.listLabel.empty()) return true;
  return std::any_of(paragraph.content.begin(), paragraph.content.end(), [](const Inline& item) {
    const auto* run = std::get_if<Run>(&item);
    return !run || !run->text.empty();
  });
}

}  // namespace

std::string_view directionMark(const Paragraph& paragraph) {
  PangoDirection found = strongDirection(paragraph.style.listLabel);
  for (const auto& item : paragraph.content) {
    if (found != PANGO_DIRECTION_NEUTRAL) break;
    if (const auto* run = std::get_if<Run>(&item)) {
      found = strongDirection(run->text);
    } else if (std::holds_alternative<Placeholder>(item)) {
      found = PANGO_DIRECTION_LTR;  // shown as "[Kind]"
    }
  }
  // A right-to-left paragraph of no letters (a figure, a date) has no
  // direction of its own for GTK to find, which lays it left to right, its
  // start at the left: the file's direction says where it stands, as a
  // word processor shows it (at the right when aligned to its start).
  if (found == PANGO_DIRECTION_NEUTRAL) return paragraph.style.rightToLeft && hasText(paragraph) ? "\u200f" : "";
  const bool rightToLeft = found == PANGO_DIRECTION_RTL;
  if (rightToLeft == paragraph.style.rightToLeft) return {};
  return paragraph.style.rightToLeft ? "\u200f" : "\u200e";
}

// GTK lays a line out in the direction of its first strong letter, and its
// left and right (alignment, margins, indent) follow: a paragraph the file
// sets left to right whose text begins in Arabic would sit at the right.
// The paragraph's direction is the file's: where its text starts the other
// way, a zero-width mark of the file's direction opens each of its lines.
PangoDirection strongDirection(std::string_view text) {
  for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at)) {
    // GTK finds a line's direction by this same table (its own copy of
    // pango_find_base_dir), which Pango keeps but no longer recommends.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const PangoBidiType type = pango_bidi_type_for_unichar(g_utf8_get_char(at));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (type == PANGO_BIDI_TYPE_L) return PANGO_DIRECTION_LTR;
    if (type == PANGO_BIDI_TYPE_R || type == PANGO_BIDI_TYPE_AL) return PANGO_DIRECTION_RTL;
  }
  return PANGO_DIRECTION_NEUTRAL;
}

void flattenRuns(const std::vector<Block>& blocks, std::vector<Inline>& into, int depth) {
  bool first = true;
  for (const auto& block : blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      if (!first) into.emplace_back(Run{" ", {}});
      first = false;
      for (const auto& item : paragraph->content) into.push_back(item);
    } else if (const auto* table = std::get_if<Table>(&block.content); table && depth < 16) {
      for (const auto& row : table->rows) {
        for (const auto& cell : row.cells) flattenRuns(cell.blocks, into, depth + 1);
      }
    }
  }
}

void appendTableCopy(const Table& table, const DecodedPictures* pictures, std::string& out, int depth) {
  if (table.besideBox != Table::Side::none && table.rows.size() == 1 && table.rows.front().cells.size() == 2) {
    // A box beside its paragraph's text is no table: the text, then the
    // box's, each keeping its lines.
    if (!out.empty() && out.back() != '\n') out += '\n';
    const auto& cells = table.rows.front().cells;
    const bool boxFirst = table.besideBox == Table::Side::left;
    out += cellText(cells[boxFirst ? 1 : 0], pictures, depth, true) + "\n" +
           cellText(cells[boxFirst ? 0 : 1], pictures, depth, true);
    return;
  }
  // Where the view's grid puts each cell (tablePlaces, as it attaches it),
  // then read as a made grid reads: by rows and columns, the first cell
  // attached at a place being the one found there.
  struct Placed {
    const TableCell* cell;
    int left, top, width, height;
  };
  std::vector<Placed> placed;
  // In reading order: a right-to-left table's first cell, drawn at its
  // right, is read first, as a word processor's text export reads it.
  const TablePlaces places = tablePlaces(table);
  std::size_t index = 0;
  for (const auto& row : table.rows) {
    for (const auto& cell : row.cells) {
      const CellPlace& at = places.cells[index++];
      placed.push_back({&cell, at.column, at.row, at.columns, at.rows});
    }
  }
  // Row by row, the cells that cover it: those attached in it and those
  // from above that reach down into it. What a made grid's reading finds at
  // each column is found from where each cell begins and ends, so the work
  // grows with the cells a row holds, not with the columns they span.
  int height = 0;
  for (const auto& p : placed) height = std::max(height, p.top + p.height);
  if (!out.empty() && out.back() != '\n') out += '\n';
  std::vector<std::size_t> covering;  // indexes into `placed`, in the order attached
  std::size_t next = 0;              // the first cell not yet attached
  struct Edge {
    int column;
    bool opens;
    std::size_t index;
  };
  std::vector<Edge> edges;
  std::set<std::size_t> open;  // the cells over the columns passed, the first attached first
  for (int row = 0; row < height; ++row) {
    std::erase_if(covering, [&](std::size_t i) { return placed[i].top + placed[i].height <= row; });
    while (next < placed.size() && placed[next].top == row) covering.push_back(next++);
    // The line break after the last row is the page's own.
    if (row > 0) out += '\n';
    edges.clear();
    for (const std::size_t i : covering) {
      edges.push_back({placed[i].left, true, i});
      edges.push_back({placed[i].left + placed[i].width, false, i});
    }
    // Closing before opening at a column, so that a cell ending there does
    // not count over the next one.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
      return a.column != b.column ? a.column < b.column : (!a.opens && b.opens);
    });
    tableCopyStepCount.fetch_add(edges.size() + 1, std::memory_order_relaxed);
    const Placed* last = nullptr;
    bool first = true;
    open.clear();
    for (std::size_t e = 0; e < edges.size();) {
      const int column = edges[e].column;
      for (; e < edges.size() && edges[e].column == column; ++e) {
        if (edges[e].opens) {
          open.insert(edges[e].index);
        } else {
          open.erase(edges[e].index);
        }
      }
      // From this column to the next edge, the first attached of those
      // over it is what the grid finds; a cell spanning columns is read
      // once, one spanning rows in its first.
      if (open.empty() || &placed[*open.begin()] == last) continue;
      last = &placed[*open.begin()];
      if (!first) out += '\t';
      first = false;
      if (last->top != row) continue;
      out += cellText(*last->cell, pictures, depth, table.textBox);
    }
  }
}

std::size_t tableCopySteps() { return tableCopyStepCount.load(); }

std::size_t pageCopiesMadeOnTheMainLoop() { return pageCopiesOnTheMainLoop.load(); }

std::string copiedPageText(const PageCopy& copy) {
  if (platform::mainQueue().isCurrent()) ++pageCopiesOnTheMainLoop;
  std::string out;
  out.reserve(copy.slice.size());
  auto table = copy.tables.begin();
  int offset = 0;
  const char* text = copy.slice.c_str();
  const char* end = text + copy.slice.size();
  const char* done = text;
  for (const char* p = text; p < end; p = g_utf8_next_char(p), ++offset) {
    const gunichar c = g_utf8_get_char(p);
    if (c != 0xFFFC && c != kLabelJoiner && c != kLineCut) continue;
    out.append(done, std::size_t(p - done));
    done = g_utf8_next_char(p);
    if (c != 0xFFFC) continue;
    // A picture, or a character standing for nothing, is left out.
    while (table != copy.tables.end() && table->offset < offset) ++table;
    if (table != copy.tables.end() && table->offset == offset) {
      appendTableCopy(*table->table, copy.pictures.get(), out, table->depth);
      ++table;
    }
  }
  out.append(done, std::size_t(end - done));
  // What was not in the view yet as the copy was made.
  out += copy.restOfParagraph;
  CellText rest(copy.pictures.get(), out, out.empty());
  for (const auto& part : copy.rest) {
    if (part.block) {
      rest.block(*part.block, 0);
    } else if (part.paragraph) {
      rest.paragraph(*part.paragraph);
    } else if (part.row) {
      rest.row(*part.row);
    } else {
      rest.block(Block{PageBreak{}}, 0);
    }
  }
  return out;
}

}  // namespace orvik::richtext
