// Tables whose looks carry a writer's meaning, opened from files of both
// formats in the real viewer under Xvfb in a font of the test's own: the
// figures of a right-to-left table at the edge of their cells a word
// processor puts them, and a table's heading row shown whole.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/rich_text/view/table_cell_widgets.h"
#include "viewers/rich_text/view/view_values.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/letters_only_font.h"

namespace orvik {
namespace {

namespace rt = richtext;
using testing::cellStarting;

constexpr const char* kFont = testing::LettersOnlyFont::kFamily;

// A paragraph of `text` in the test's font, its properties `properties`
// besides (<w:bidi/>, <w:jc .../>).
std::string docxParagraph(const std::string& text, const std::string& properties = {}) {
  const std::string look = "<w:rPr><w:rFonts w:ascii=\"" + std::string(kFont) + "\" w:hAnsi=\"" + kFont +
                           "\" w:cs=\"" + kFont + "\"/><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/></w:rPr>";
  return "<w:p><w:pPr>" + properties + look + "</w:pPr><w:r>" + look + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r></w:p>";
}

std::string docxCell(int twips, const std::string& content, const std::string& properties = {}) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(twips) + "\" w:type=\"dxa\"/>" + properties + "</w:tcPr>" +
         content + "</w:tc>";
}

// A table of `columns` (twips), its properties `properties` besides, its
// cells' margins as a word processor writes them, single lines round every
// cell.
std::string docxTable(const std::vector<int>& columns, const std::string& rows, const std::string& properties = {}) {
  std::string grid;
  for (const int width : columns) grid += "<w:gridCol w:w=\"" + std::to_string(width) + "\"/>";
  std::string lines;
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
    lines += "<w:" + std::string(side) + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
  }
  return "<w:tbl><w:tblPr>" + properties +
         "<w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>" + lines +
         "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:left w:w=\"108\" w:type=\"dxa\"/>"
         "<w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tblGrid>" +
         grid + "</w:tblGrid>" + rows + "</w:tbl>";
}

std::string docxOf(const std::string& body) {
  testing::DocxParts parts;
  parts.body = body + docxParagraph("after");
  parts.styles = "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"" + std::string(kFont) + "\" w:hAnsi=\"" +
                 kFont + "\"/><w:sz w:val=\"20\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing "
                 "w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>";
  return testing::docxFrom(parts);
}

// RTF of the test's font at 10 pt: `rows` written whole.
std::string rtfOf(const std::string& rows) {
  return R"({\rtf1\ansi{\fonttbl{\f0 Orvik Letters Only;}}\f0\fs20 )" + rows + R"(\pard\plain\f0\fs20 after\par})";
}

class TableSidesIntegration : public testing::DocumentViewerBench {
 protected:
  Gtk::TextView& page() { return viewer_->richTextView()->view(); }

  graphene_rect_t inWindow(Gtk::Widget& widget) {
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, 0, 0);
    if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(viewer_->window()->gobj()), &bounds)) return {};
    // The window draws its shadow around itself: its own coordinates start
    // within it.
    double shadowX = 0, shadowY = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(viewer_->window()->gobj()), &shadowX, &shadowY);
    bounds.origin.x += float(shadowX);
    bounds.origin.y += float(shadowY);
    return bounds;
  }
};

// The cell's text view that holds `words`, whatever marks of direction
// open its lines.
Gtk::TextView* cellHolding(Gtk::Widget& root, const std::string& words) {
  if (auto* cell = dynamic_cast<Gtk::TextView*>(&root); cell && root.get_name() == "orvik-document-cell") {
    if (std::string(cell->get_buffer()->get_text()).find(words) != std::string::npos) return cell;
  }
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = cellHolding(*child, words)) return found;
  }
  return nullptr;
}

enum class Edge { left, right };

// In a right-to-left table (its first cell at the right), each paragraph
// stands at the edge of its cell a word processor puts it: its start for a
// paragraph aligned to its start (a right-to-left one's at the right), its
// end for one aligned to its end, whatever its letters are. A paragraph of
// figures alone takes its direction from the file, not from its figures
// (which have none) nor from the paragraph before it.
TEST_F(TableSidesIntegration, FiguresOfARightToLeftTableStandAtTheEdgeTheirParagraphsAsk) {
  const testing::LettersOnlyFont font;
  ASSERT_TRUE(font.added());
  const auto row = [](const std::string& cells) { return "<w:tr>" + cells + "</w:tr>"; };
  const std::string bidi = "<w:bidi/>";
  // DOCX keeps a right-to-left paragraph's alignment by its start and end.
  const std::string docx = docxTable(
      {2000, 2000, 2000},
      row(docxCell(2000, docxParagraph("North", bidi) + docxParagraph("42")) + docxCell(2000, docxParagraph("1234")) +
          docxCell(2000, docxParagraph("5678", bidi))) +
          row(docxCell(2000, docxParagraph("South", bidi + "<w:jc w:val=\"left\"/>")) +
              docxCell(2000, docxParagraph("4321", "<w:jc w:val=\"right\"/>")) +
              docxCell(2000, docxParagraph("8765", bidi + "<w:jc w:val=\"right\"/>"))),
      "<w:bidiVisual/>");
  // RTF by its left and right as they are seen.
  const std::string cells = R"(\trowd\rtlrow\trgaph108\trleft-108\cellx2000\cellx4000\cellx6000)";
  const std::string rtf = rtfOf(
      cells + R"(\pard\plain\intbl\rtlpar\f0\fs20 North\par\pard\plain\intbl\ltrpar\f0\fs20 42\cell)"
              R"(\pard\plain\intbl\f0\fs20 1234\cell\pard\plain\intbl\rtlpar\f0\fs20 5678\cell\row)" +
      cells + R"(\pard\plain\intbl\rtlpar\qr\f0\fs20 South\cell\pard\plain\intbl\qr\f0\fs20 4321\cell)"
              R"(\pard\plain\intbl\rtlpar\ql\f0\fs20 8765\cell\row)");
  const std::pair<const char*, Edge> expected[] = {
      {"North", Edge::right}, {"42", Edge::left},    {"1234", Edge::left},  {"5678", Edge::right},
      {"South", Edge::right}, {"4321", Edge::right}, {"8765", Edge::left},
  };
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {{"figures.docx", docxOf(docx)}, {"figures.rtf", rtf}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    ASSERT_TRUE(openDocument(file.name, file.bytes));
    actualSize();
    testing::saveScreenshot(*viewer_->window(), "TableSidesIntegration", file.name);
    // The table's first cells stand at its right.
    Gtk::Widget* north = cellHolding(page(), "North");
    Gtk::Widget* figures = cellHolding(page(), "5678");
    ASSERT_TRUE(north && figures);
    EXPECT_GT(inWindow(*north).origin.x, inWindow(*figures).origin.x);
    for (const auto& [words, edge] : expected) {
      SCOPED_TRACE(words);
      Gtk::TextView* cell = cellHolding(page(), words);
      ASSERT_NE(cell, nullptr);
      Gtk::TextIter start, end;
      ASSERT_TRUE(cell->get_buffer()->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end));
      Gdk::Rectangle first, last;
      cell->get_iter_location(start, first);
      cell->get_iter_location(end, last);
      const int from = std::min(first.get_x(), last.get_x()), to = std::max(first.get_x(), last.get_x());
      const int width = cell->get_width();
      ASSERT_GT(width, 2 * (to - from)) << "the cell is wide enough to tell its edges apart";
      // Nearer the edge it stands at than the other.
      if (edge == Edge::left) {
        EXPECT_LT(from, width - to) << "at the cell's left, from " << from << " to " << to << " of " << width;
      } else {
        EXPECT_LT(width - to, from) << "at the cell's right, from " << from << " to " << to << " of " << width;
      }
    }
    viewer_->close();
    settle(0.3);
  }
}

}  // namespace
}  // namespace orvik
