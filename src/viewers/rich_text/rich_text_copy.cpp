#include "viewers/rich_text/rich_text_copy.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include "platform/dispatch/task_queue.h"
#include "viewers/rich_text/rich_text_view.h"

namespace orvik::richtext {
namespace {

std::atomic<std::size_t> pageCopiesOnTheMainLoop{0};

// A cell's text as its buffer holds it: what the view's Sink appends for
// each block, less the pictures that show as pictures.
class CellText {
 public:
  CellText(const DecodedPictures* pictures, std::string& out) : pictures_(pictures), out_(out) {}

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

 private:
  void newLine() {
    if (!first_) out_ += '\n';
    first_ = false;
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
    for (const auto& row : table.rows) {
      Paragraph line;
      for (const auto& cell : row.cells) {
        if (!line.content.empty()) line.content.emplace_back(Run{"\t", {}});
        flattenRuns(cell.blocks, line.content, 0);
      }
      paragraph(line);
    }
  }

  bool showsAsPicture(const Picture& picture) const {
    if (!pictures_) return false;
    const auto found = pictures_->pictures.find(&picture);
    return found != pictures_->pictures.end() && found->second.texture;
  }

  const DecodedPictures* pictures_;
  std::string& out_;
  bool first_ = true;
};

std::string cellText(const TableCell& cell, const DecodedPictures* pictures, int depth, bool textBox) {
  std::string text;
  CellText sink(pictures, text);
  for (const auto& block : cell.blocks) sink.block(block, depth + 1);
  // A cell's paragraphs on one line, as its row is one; a text box's keep
  // their lines.
  if (!textBox) std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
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
  if (found == PANGO_DIRECTION_NEUTRAL) return {};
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
  // Where the view's grid puts each cell (as appendTableRows attaches it),
  // then read as a made grid reads: by rows and columns, the first cell
  // attached at a place being the one found there.
  struct Placed {
    const TableCell* cell;
    int left, top, width, height;
  };
  std::vector<Placed> placed;
  int columns = int(table.columnWidths.size());
  for (const auto& row : table.rows) {
    int count = 0;
    for (const auto& cell : row.cells) count += std::max(1, cell.columnSpan);
    columns = std::max(columns, count);
  }
  std::vector<std::size_t> busy(std::size_t(columns), 0);
  const std::size_t rowCount = table.rows.size();
  for (std::size_t r = 0; r < rowCount; ++r) {
    int column = 0;
    for (const auto& cell : table.rows[r].cells) {
      while (column < columns && busy[std::size_t(column)] > r) ++column;
      const int span = std::clamp(cell.columnSpan, 1, std::max(1, columns - column));
      const int rowSpan = std::clamp<int>(cell.rowSpan, 1, int(rowCount - r));
      if (column + span > columns) {
        columns = column + span;
        busy.resize(std::size_t(columns), 0);
      }
      const int left = table.rightToLeft ? columns - column - span : column;
      placed.push_back({&cell, left, int(r), span, rowSpan});
      for (int i = column; i < column + span; ++i) busy[std::size_t(i)] = r + std::size_t(rowSpan);
      column += span;
    }
  }
  int width = 0, height = 0;
  for (const auto& p : placed) {
    width = std::max(width, p.left + p.width);
    height = std::max(height, p.top + p.height);
  }
  std::map<std::pair<int, int>, const Placed*> at;  // (row, column): the first attached there
  for (const auto& p : placed) {
    for (int row = p.top; row < p.top + p.height; ++row) {
      for (int column = p.left; column < p.left + p.width; ++column) at.emplace(std::pair{row, column}, &p);
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (int row = 0; row < height; ++row) {
    // The line break after the last row is the page's own.
    if (row > 0) out += '\n';
    const Placed* last = nullptr;
    bool first = true;
    for (int column = 0; column < width; ++column) {
      const auto found = at.find({row, column});
      // A cell spanning columns is read once; one spanning rows, in its first.
      if (found == at.end() || found->second == last) continue;
      last = found->second;
      if (!first) out += '\t';
      first = false;
      if (last->top != row) continue;
      out += cellText(*last->cell, pictures, depth, table.textBox);
    }
  }
}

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
    if (g_utf8_get_char(p) != 0xFFFC) continue;
    out.append(done, std::size_t(p - done));
    done = g_utf8_next_char(p);
    // A picture, or a character standing for nothing, is left out.
    while (table != copy.tables.end() && table->offset < offset) ++table;
    if (table != copy.tables.end() && table->offset == offset) {
      appendTableCopy(*table->table, copy.pictures.get(), out, 0);
      ++table;
    }
  }
  out.append(done, std::size_t(end - done));
  return out;
}

}  // namespace orvik::richtext
