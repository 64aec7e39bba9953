// Tables as a word processor writes them, opened in the real viewer under
// Xvfb in a font of the test's own: a head cell turned to read upwards
// ("Region") is drawn, turned, within its cell in every shape a report's
// table gives it; a cell reading downwards stands its East Asian letters
// upright; and rows holding a table within a cell stand as tall as
// their lines and spacing make them, in both formats.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/test_support/main_loop.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/rich_text/view/table_cell_widgets.h"
#include "viewers/rich_text/view/view_values.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/letters_only_font.h"
#include "viewers/test_support/text_view_probes.h"

namespace orvik {
namespace {

namespace rt = richtext;
using testing::cellStarting;

constexpr const char* kFont = testing::LettersOnlyFont::kFamily;

// A paragraph of `text` in the test's font at `halfPoints`, spaced as
// `spacing` (a <w:spacing> element, or none).
std::string docxParagraph(const std::string& text, int halfPoints = 20, const std::string& spacing = {},
                          const std::string& more = {}) {
  const std::string look = "<w:rPr><w:rFonts w:ascii=\"" + std::string(kFont) + "\" w:hAnsi=\"" + kFont +
                           "\"/><w:sz w:val=\"" + std::to_string(halfPoints) + "\"/></w:rPr>";
  return "<w:p><w:pPr>" + spacing + more + look + "</w:pPr>" +
         (text.empty() ? std::string() : "<w:r>" + look + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>") +
         "</w:p>";
}

// A cell `twips` wide holding `content`, its properties `properties`
// besides.
std::string docxCell(int twips, const std::string& content, const std::string& properties = {}) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(twips) + "\" w:type=\"dxa\"/>" + properties + "</w:tcPr>" +
         content + "</w:tc>";
}

std::string docxRow(const std::string& cells, const std::string& height = {}) {
  return "<w:tr>" + (height.empty() ? std::string() : "<w:trPr>" + height + "</w:trPr>") + cells + "</w:tr>";
}

// A table of `columns` (twips), its cells' margins as a word processor
// writes them (108 twips each side, none above and below), no borders.
std::string docxTable(const std::vector<int>& columns, const std::string& rows) {
  std::string grid;
  for (const int width : columns) grid += "<w:gridCol w:w=\"" + std::to_string(width) + "\"/>";
  return "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblLayout w:type=\"fixed\"/><w:tblCellMar>"
         "<w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/>"
         "<w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tblGrid>" +
         grid + "</w:tblGrid>" + rows + "</w:tbl>";
}

// The document's defaults as a word processor writes them, spacing as given.
std::string docxStyles(const std::string& spacing = "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>") {
  return "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"" + std::string(kFont) + "\" w:hAnsi=\"" + kFont +
         "\"/><w:sz w:val=\"20\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>" + spacing +
         "</w:pPr></w:pPrDefault></w:docDefaults>";
}

std::string docxOf(const std::string& body, const std::string& styles = docxStyles()) {
  testing::DocxParts parts;
  parts.body = body;
  parts.styles = styles;
  return testing::docxFrom(parts);
}

// What a rectangle of the window holds as drawn: its dark pixels, and
// the box around them.
struct Ink {
  int dark = 0;
  int left = 0, top = 0, right = -1, bottom = -1;  // in the window, inclusive
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

class TableRowsIntegration : public testing::DocumentViewerBench {
 protected:
  Gtk::TextView& page() { return viewer_->richTextView()->view(); }

  // The box of the cell whose text starts with `start`.
  Gtk::Widget* cellBox(const std::string& start) {
    Gtk::Widget* at = cellStarting(page(), start);
    while (at && !dynamic_cast<rt::CellBox*>(at)) at = at->get_parent();
    return at;
  }

  // The cell of the page's table whose row is measured by the cell starting
  // `start`: that cell, or the one holding the table it is in.
  Gtk::Widget* rowOf(const std::string& start) {
    Gtk::Widget* at = cellBox(start);
    for (Gtk::Widget* up = at ? at->get_parent() : nullptr; up; up = up->get_parent()) {
      if (dynamic_cast<rt::CellBox*>(up)) at = up;
    }
    return at;
  }

  graphene_rect_t inWindow(Gtk::Widget& widget) {
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, 0, 0);
    if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(viewer_->window()->gobj()), &bounds)) return {};
    return bounds;
  }

  // The window as drawn now: its pixels, a row after another.
  struct Drawn {
    int width = 0, height = 0;
    std::vector<guint32> pixels;
    bool dark(int x, int y) const {
      const guint32 p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
      return (p >> 16 & 0xff) < 96 && (p >> 8 & 0xff) < 96 && (p & 0xff) < 96;
    }
  };
  Drawn drawn() {
    Drawn window;
    GdkTexture* texture = testing::drawnTexture(*viewer_->window());
    if (!texture) return window;
    window.width = gdk_texture_get_width(texture);
    window.height = gdk_texture_get_height(texture);
    window.pixels.resize(std::size_t(window.width) * std::size_t(window.height));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(window.pixels.data()), gsize(window.width) * 4);
    g_object_unref(texture);
    return window;
  }

  // The ink of `window` within the rows `y0` to `y1` (past its last) of
  // `area`.
  static Ink inkOf(const Drawn& window, const graphene_rect_t& area, int y0, int y1) {
    Ink ink;
    const int x0 = std::max(0, int(std::floor(area.origin.x)));
    const int x1 = std::min(window.width, int(std::ceil(area.origin.x + area.size.width)));
    y0 = std::max(0, y0);
    y1 = std::min(window.height, y1);
    ink.left = x1;
    ink.top = y1;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (!window.dark(x, y)) continue;
        ++ink.dark;
        ink.left = std::min(ink.left, x);
        ink.top = std::min(ink.top, y);
        ink.right = std::max(ink.right, x);
        ink.bottom = std::max(ink.bottom, y);
      }
    }
    return ink;
  }

  // The ink drawn within `area` of the window now.
  Ink inkWithin(const graphene_rect_t& area) {
    return inkOf(drawn(), area, int(std::floor(area.origin.y)), int(std::ceil(area.origin.y + area.size.height)));
  }

  // The ink drawn within `area` of the window now, a piece for each band of
  // rows with ink between rows without, from the top: the letters of a
  // line running down the page, one under the next.
  std::vector<Ink> inkDownwards(const graphene_rect_t& area) {
    const Drawn window = drawn();
    std::vector<Ink> pieces;
    const int y1 = std::min(window.height, int(std::ceil(area.origin.y + area.size.height)));
    int start = -1;
    for (int y = std::max(0, int(std::floor(area.origin.y))); y <= y1; ++y) {
      const bool inked = y < y1 && inkOf(window, area, y, y + 1).dark > 0;
      if (inked && start < 0) start = y;
      if (!inked && start >= 0) {
        pieces.push_back(inkOf(window, area, start, y));
        start = -1;
      }
    }
    return pieces;
  }

  // Scrolls the page so that the cell starting `start` shows whole, its
  // table done, as the scroll bar would to the line holding the table;
  // false when it never does. A table made as the view comes to it takes a
  // loaded machine many turns, so this waits on what it sees, not on a
  // count of tries.
  bool scrollTo(const std::string& start) {
    auto adjustment = page().get_vadjustment();
    const gint64 until = g_get_monotonic_time() + 90 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < until) {
      // A scroll moves the page's cells only at the next frame's layout:
      // bounds read before it are where the cell was.
      testing::awaitFrame(*viewer_->window());
      graphene_rect_t bounds;
      Gtk::Widget* box = cellBox(start);
      const std::optional<double> top = box ? testing::pageTop(page(), *box) : std::nullopt;
      if (top && box->get_width() > 0 && gtk_widget_compute_bounds(box->gobj(), GTK_WIDGET(page().gobj()), &bounds)) {
        // Its table's rows are made a few a turn: those after it may still
        // change the rows it spans.
        if (bounds.origin.y >= 0 && bounds.origin.y + bounds.size.height <= page().get_height() &&
            viewer_->richTextView()->finished()) {
          return true;
        }
        adjustment->set_value(std::min(adjustment->get_upper() - adjustment->get_page_size(), *top - 40));
      } else {
        adjustment->set_value(std::min(adjustment->get_upper() - adjustment->get_page_size(),
                                       adjustment->get_value() + adjustment->get_page_size() / 2));
      }
      settle(0.3);
    }
    return false;
  }
};

// A table whose first column's head cell "Region" is turned to read
// upwards and centred across its column, merged over `rows` rows of
// `rowHeight` (a <w:trHeight>, or none), its column `twips` wide, its
// paragraph's look `headLook`; `rowsBefore` rows of figures ahead of it and
// `rowsAfter` after.
std::string turnedHeadTable(int rows, const std::string& rowHeight, int twips, const std::string& headLook = {},
                            int rowsBefore = 0, int rowsAfter = 0) {
  const std::string turned = "<w:textDirection w:val=\"btLr\"/><w:vAlign w:val=\"center\"/>";
  const auto figures = [&](const std::string& first, const std::string& area) {
    return docxRow(docxCell(twips, docxParagraph(first)) + docxCell(3000, docxParagraph(area)) +
                   docxCell(3000, docxParagraph("2")));
  };
  std::string all;
  for (int row = 0; row < rowsBefore; ++row) all += figures("y", "Before" + std::to_string(row));
  for (int row = 0; row < rows; ++row) {
    const std::string merge = rows == 1 ? "" : row == 0 ? "<w:vMerge w:val=\"restart\"/>" : "<w:vMerge/>";
    all += docxRow(docxCell(twips, docxParagraph(row == 0 ? "Region" : "", 20, {}, headLook), turned + merge) +
                       docxCell(3000, docxParagraph("Area" + std::to_string(row))) +
                       docxCell(3000, docxParagraph("1" + std::to_string(row))),
                   rowHeight);
  }
  for (int row = 0; row < rowsAfter; ++row) all += figures("x", "After" + std::to_string(row));
  return docxTable({twips, 3000, 3000}, all);
}

// The same in RTF, as a word processor writes it: rows of \trrh `rowHeight`
// twips (negative: exactly), the head's paragraph words `headLook`.
std::string turnedHeadRtf(int rows, int rowHeight, const std::string& headLook = {}) {
  std::string rtf = R"({\rtf1\ansi{\fonttbl{\f0 Orvik Letters Only;}}\f0\fs20 )";
  for (int row = 0; row < rows; ++row) {
    rtf += R"(\trowd\trgaph108\trleft-108\trrh)" + std::to_string(rowHeight) +
           R"(\trpaddl108\trpaddr108\trpaddfl3\trpaddfr3)" + (rows == 1 ? "" : row == 0 ? R"(\clvmgf)" : R"(\clvmrg)") +
           R"(\clvertalc\cltxbtlr\cellx600\cellx3600\cellx6600\pard\plain\intbl\f0\fs20)" + headLook + " " +
           (row == 0 ? "Region" : "") + R"(\cell\pard\plain\intbl\f0\fs20 Area)" + std::to_string(row) +
           R"(\cell 1\cell\row)";
  }
  return rtf + R"(\pard\plain\f0\fs20 after\par})";
}

// Each shape of a report's turned head cell shows the word turned within its
// cell: whole where the cell can hold it, centred across its column as the
// cell asks; where a row's exact height is lower than the word, the part of
// it the cell holds, centred as its paragraph is, not none of it. Rows of an
// exact height keep it under a head merged over them.
TEST_F(TableRowsIntegration, ATurnedHeadIsDrawnTurnedWithinItsCellInEveryShape) {
  const testing::LettersOnlyFont font;
  ASSERT_TRUE(font.added());
  // Word's own look for a turned head: indents of 2 mm, centred.
  const std::string wordsLook = "<w:ind w:left=\"113\" w:right=\"113\"/><w:jc w:val=\"center\"/>";
  const std::string atLeast = "<w:trHeight w:val=\"300\"/>";
  const auto exactly = [](int twips) {
    return "<w:trHeight w:val=\"" + std::to_string(twips) + "\" w:hRule=\"exact\"/>";
  };
  std::string filler;
  for (int i = 0; i < 150; ++i) filler += docxParagraph("Line" + std::to_string(i));
  std::string firstTable;
  for (int r = 0; r < 40; ++r) {
    firstTable += docxRow(docxCell(2000, docxParagraph("a")) + docxCell(2000, docxParagraph("b")));
  }
  firstTable = docxTable({2000, 2000}, firstTable);
    // The whole word; its start, cut at the row's top; its middle, cut at
  // both edges.
  enum class Shown { whole, start, middle };
  struct Case {
    const char* what;
    std::string file;  // a DOCX's body, or a whole RTF file
    bool rtf = false;
    Shown shown = Shown::whole;
    int steps = 0;           // of scale, after Actual Size
    double cellPoints = 0;   // the cell's height, where its rows' exact heights give it
  } cases[] = {
      {"merged over three rows of at least 15 pt", turnedHeadTable(3, atLeast, 600)},
      {"merged over three rows of exactly 15 pt", turnedHeadTable(3, exactly(300), 600, wordsLook), false,
       Shown::whole, 0, 45},
      {"in a row of its own", turnedHeadTable(1, "", 600, wordsLook)},
      {"in a row of exactly 12 pt, centred", turnedHeadTable(1, exactly(240), 600, wordsLook), false, Shown::middle,
       0, 12},
      {"in a row of exactly 12 pt", turnedHeadTable(1, exactly(240), 600), false, Shown::start, 0, 12},
      {"in a narrow column", turnedHeadTable(3, atLeast, 250)},
      {"far down a long table", turnedHeadTable(3, atLeast, 600, wordsLook, 200, 20)},
      {"after two steps of scale larger", turnedHeadTable(3, atLeast, 600), false, Shown::whole, 2},
      {"after two steps of scale smaller", turnedHeadTable(3, atLeast, 600), false, Shown::whole, -2},
      {"in a table made as the view comes to it", firstTable + filler + turnedHeadTable(3, atLeast, 600)},
      {"in a table within a cell", docxTable({7000}, docxRow(docxCell(7000, turnedHeadTable(2, atLeast, 600) +
                                                                                docxParagraph(""))))},
      {"in RTF, merged over rows of at least 15 pt", turnedHeadRtf(3, 300, R"(\qc\li113\ri113)"), true},
      {"in RTF, in a row of exactly 12 pt, centred", turnedHeadRtf(1, -240, R"(\qc\li113\ri113)"), true,
       Shown::middle, 0, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.rtf ? openDocument("head.rtf", c.file) : openDocument("head.docx", docxOf(c.file)));
    actualSize();
    for (int i = 0; i < std::abs(c.steps); ++i) {
      auto* step = dynamic_cast<Gtk::Button*>(
          testing::findNamed(viewer_->window(), c.steps > 0 ? "orvik-tool-larger" : "orvik-tool-smaller"));
      ASSERT_NE(step, nullptr);
      const double before = viewer_->richTextView()->scale();
      g_signal_emit_by_name(step->gobj(), "clicked");
      // The step waits for its fonts, then lays the cells out again over
      // turns of their own: a loaded machine takes more of them.
      ASSERT_TRUE(testing::runMainLoopUntil(
          [&] { return viewer_->richTextView()->scale() != before && !viewer_->richTextView()->pageSettling(); },
          30.0));
      settle(0.4);
    }
    ASSERT_TRUE(scrollTo("Region")) << "the head's cell never shows whole";
    Gtk::Widget* box = cellBox("Region");
    ASSERT_NE(box, nullptr);
    const double scale = viewer_->richTextView()->scale();
    const graphene_rect_t cell = inWindow(*box);
    const Ink ink = inkWithin(cell);
    // The word's letters are boxes 0.6 em apart, the last 0.5 em wide; its
    // lines 1 em high.
    const double em = 10 * rt::kPixelsPerPoint * scale;
    testing::saveScreenshot(*viewer_->window(), "TableRowsIntegration", c.what);
    if (ink.dark == 0) {
      ADD_FAILURE() << "nothing of the word shows in its cell of " << cell.size.width << " × " << cell.size.height;
      viewer_->close();
      settle(0.3);
      continue;
    }
    EXPECT_LT(ink.width(), em) << "the word reads upwards";
    if (c.cellPoints > 0) {
      EXPECT_NEAR(cell.size.height, c.cellPoints * rt::kPixelsPerPoint * scale, 1.5) << "the rows' exact height";
    }
    // Centred across its column, as the cell asks.
    EXPECT_NEAR(ink.left + ink.width() / 2.0, cell.origin.x + cell.size.width / 2.0, 0.2 * em + 1);
    if (c.shown == Shown::whole) {
      EXPECT_NEAR(ink.height(), 3.5 * em, 0.25 * em) << "the whole word";
    } else {
      EXPECT_LT(ink.height(), 3.5 * em - 0.5 * em) << "cut at the row's edges";
      // Its start lies at the cell's bottom, within its margin; a centred
      // word cut at both ends fills the cell's height, but for the gap
      // between two letters at either end.
      if (c.shown == Shown::start) {
        const double margin = 108 / 20.0 * rt::kPixelsPerPoint * scale;
        EXPECT_NEAR(ink.bottom + 1, cell.origin.y + cell.size.height - margin, 0.3 * em) << "the word's start";
      } else {
        EXPECT_GE(ink.height(), cell.size.height - 2 * 0.1 * em - 2) << "the middle of the word";
      }
    }
    viewer_->close();
    settle(0.3);
  }
}

// A cell whose text runs downwards, as East Asian writing sets it, stands
// its East Asian letters upright, one under the next, and turns its Latin
// ones with the line; its text copies as written. In both formats, and
// beside it a cell reading upwards, whose letters all turn.
TEST_F(TableRowsIntegration, ADownwardsCellStandsItsEastAsianLettersUprightAndTurnsTheRest) {
  const testing::LettersOnlyFont font(true);
  ASSERT_TRUE(font.added());
  // A Latin box, then the font's two Han bars, at 20 pt.
  const std::string written = "X\u6771\u4EAC";
  const auto docx = [&](const std::string& direction) {
    const std::string flow = "<w:textDirection w:val=\"" + direction + "\"/>";
    return docxOf(docxTable({1200, 3000}, docxRow(docxCell(1200, docxParagraph(written, 40), flow) +
                                                  docxCell(3000, docxParagraph("Beside")))));
  };
  const auto rtf = [&](const char* direction) {
    return std::string(R"({\rtf1\ansi\uc1{\fonttbl{\f0 Orvik Letters Only;}}\f0\fs20 \trowd\trgaph108\trleft-108)") +
           direction + R"(\cellx1200\cellx4200\pard\plain\intbl\f0\fs40 X\u26481?\u20140?\cell)" +
           R"(\pard\plain\intbl\f0\fs20 Beside\cell\row\pard\plain\f0\fs20 after\par})";
  };
  struct Case {
    const char* what;
    std::string file;
    bool rtf = false;
    bool upright = true;  // its Han letters stand upright
  } cases[] = {
      {"a DOCX cell of tbRl", docx("tbRl")},
      {"an RTF cell of \\cltxtbrl", rtf(R"(\cltxtbrl)"), true},
      {"a DOCX cell of btLr, reading upwards", docx("btLr"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.rtf ? openDocument("vertical.rtf", c.file) : openDocument("vertical.docx", c.file));
    actualSize();
    ASSERT_TRUE(scrollTo("X")) << "the cell never shows whole";
    Gtk::Widget* box = cellBox("X");
    ASSERT_NE(box, nullptr);
    const graphene_rect_t cell = inWindow(*box);
    testing::saveScreenshot(*viewer_->window(), "TableRowsIntegration", c.what);
    // Downwards the Latin letter comes first, from the top; upwards, from
    // the bottom.
    std::vector<Ink> letters = inkDownwards(cell);
    ASSERT_EQ(letters.size(), 3u) << "three letters, one under the next, in a cell of " << cell.size.width << " × "
                                  << cell.size.height;
    if (!c.upright) std::reverse(letters.begin(), letters.end());
    // Its box, 500 by 700 units upright, turned with the line.
    EXPECT_GT(letters[0].width(), letters[0].height()) << "the Latin letter turns with the line";
    for (const std::size_t han : {1u, 2u}) {
      // A bar 300 by 800 units: upright, it is taller than it is wide.
      const Ink& bar = letters[han];
      if (c.upright) {
        EXPECT_GT(bar.height(), 2 * bar.width()) << "Han letter " << han << " stands upright";
      } else {
        EXPECT_GT(bar.width(), 2 * bar.height()) << "Han letter " << han << " turns with the upward line";
      }
    }
    Gtk::TextView* text = cellStarting(page(), "X");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(copiedAll(*text), written) << "the cell's text copies as written";
    // Selected, each letter shows once, as GTK draws it selected: a bar
    // either way round, never crossed by another.
    text->grab_focus();
    settle(0.3);
    letters = inkDownwards(cell);
    ASSERT_EQ(letters.size(), 3u);
    for (const std::size_t han : {1u, 2u}) {
      EXPECT_GT(letters[han].dark, 0.8 * letters[han].width() * letters[han].height())
          << "Han letter " << han << " selected is one bar";
    }
    viewer_->close();
    settle(0.3);
  }
}

// RTF of the test's font at 10 pt: `rows` written whole.
std::string rtfOf(const std::string& rows) {
  return R"({\rtf1\ansi{\fonttbl{\f0 Orvik Letters Only;}}\f0\fs20 )" + rows + R"(\pard\plain\f0\fs20 after\par})";
}

// An RTF row of cells ending at `rights` (twips), its cells' margins as a
// word processor writes them, `height` its \trrh, `cells` their text; at
// `level` 2, a row of a table within a cell.
std::string rtfRow(const std::vector<int>& rights, const std::string& cells, int height = 0, int level = 1) {
  std::string row = R"(\trowd\trgaph108\trleft-108)" + (height ? R"(\trrh)" + std::to_string(height) : std::string()) +
                    R"(\trpaddl108\trpaddr108\trpaddfl3\trpaddfr3)";
  for (const int right : rights) row += R"(\cellx)" + std::to_string(right);
  if (level == 1) return row + cells + R"(\row)";
  return cells + R"({\*\nesttableprops)" + row + R"(\nestrow}{\nonesttables\par})";
}

// A paragraph of an RTF cell at `level`, ended by its cell's word.
std::string rtfCellText(const std::string& text, int level = 1) {
  return R"(\pard\plain\intbl\itap)" + std::to_string(level) + R"(\f0\fs20 )" + text +
         (level == 1 ? R"(\cell )" : R"(\nestcell )");
}

// A table's rows as tall as the file asks: each as tall as its cells' lines
// (the test's font's line is 1 em) and their paragraphs' spacing, a table in
// a cell as tall as its own rows and the empty paragraph a word processor
// writes after it a line, never the table counted twice; a row's height
// from the file as a minimum or exactly, in points. In both formats, beside
// a turned head merged over the rows too.
TEST_F(TableRowsIntegration, RowsHoldingATableStandAsTallAsTheirLinesInBothFormats) {
  const testing::LettersOnlyFont font;
  ASSERT_TRUE(font.added());
  const double line = 10.0;  // points
  const std::string nested =
      docxTable({3000}, docxRow(docxCell(3000, docxParagraph("In1"))) + docxRow(docxCell(3000, docxParagraph("In2"))));
  const auto outer = [&](const std::string& second, const std::string& height = {}) {
    return docxTable({3000, 4000}, docxRow(docxCell(3000, docxParagraph("Outer")) + docxCell(4000, second), height));
  };
  const std::string turned = "<w:textDirection w:val=\"btLr\"/><w:vAlign w:val=\"center\"/>";
  const std::string besideTurned = docxTable(
      {600, 4000},
      docxRow(docxCell(600, docxParagraph("Region"), turned + "<w:vMerge w:val=\"restart\"/>") +
              docxCell(4000, nested + docxParagraph(""))) +
          docxRow(docxCell(600, docxParagraph(""), turned + "<w:vMerge/>") +
                  docxCell(4000, docxTable({3000}, docxRow(docxCell(3000, docxParagraph("Inner1"))) +
                                                       docxRow(docxCell(3000, docxParagraph("Inner2")))) +
                                 docxParagraph(""))));
  const std::string spaced = docxStyles("<w:spacing w:after=\"160\" w:line=\"240\" w:lineRule=\"auto\"/>");
  const std::string rtfNested =
      rtfRow({3000}, rtfCellText("In1", 2), 0, 2) + rtfRow({3000}, rtfCellText("In2", 2), 0, 2);
  struct Case {
    const char* what;
    std::string file;  // a DOCX's body, or a whole RTF file
    bool rtf = false;
    std::string styles = docxStyles();
    // The rows measured, by the start of a cell of each (or of a cell of a
    // table within one of its cells), and their heights in points.
    std::vector<std::pair<std::string, double>> rows;
    // The rows have a turned head merged over them.
    int turnedOver = 0;
  } cases[] = {
      {"a table of two rows in a cell, an empty paragraph after it", outer(nested + docxParagraph("")), false,
       docxStyles(), {{"Outer", 3 * line}}},
      {"the same, each paragraph 8 pt apart from the next", outer(nested + docxParagraph("")), false, spaced,
       {{"Outer", 3 * (line + 8)}}},
      {"tables in cells beside a turned head merged over their rows", besideTurned, false, docxStyles(),
       {{"In1", 3 * line}, {"Inner1", 3 * line}}, 2},
      {"a row of at least 30 pt", outer(docxParagraph("One"), "<w:trHeight w:val=\"600\"/>"), false, docxStyles(),
       {{"Outer", 30}}},
      {"a row of exactly 15 pt", outer(docxParagraph("One"), "<w:trHeight w:val=\"300\" w:hRule=\"exact\"/>"), false,
       docxStyles(), {{"Outer", 15}}},
      {"in RTF, a table of two rows in a cell, an empty paragraph after it",
       rtfOf(rtfRow({3000, 7000}, rtfCellText("Outer") + rtfNested + rtfCellText(""))), true, {},
       {{"Outer", 3 * line}}},
      {"in RTF, a row of at least 30 pt", rtfOf(rtfRow({3000, 7000}, rtfCellText("Outer") + rtfCellText("One"), 600)),
       true, {}, {{"Outer", 30}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.rtf ? openDocument("rows.rtf", c.file) : openDocument("rows.docx", docxOf(c.file, c.styles)));
    actualSize();
    const double scale = viewer_->richTextView()->scale();
    for (const auto& [start, points] : c.rows) {
      Gtk::Widget* row = rowOf(start);
      ASSERT_NE(row, nullptr) << start;
      // Within a few pixels: a pixel between the cell's lines and its edges,
      // as the view leaves for letters reaching past their lines, and an
      // empty paragraph shows at the viewer's own size (a paragraph mark's
      // look is not kept), a little taller than the document's 10 pt.
      EXPECT_NEAR(row->get_height(), points * rt::kPixelsPerPoint * scale, 5) << "the row of " << start;
    }
    if (c.turnedOver > 0) {
      Gtk::Widget* head = cellBox("Region");
      ASSERT_NE(head, nullptr);
      int rows = 0;
      for (const auto& [start, points] : c.rows) rows += rowOf(start)->get_height();
      EXPECT_EQ(head->get_height(), rows) << "the turned head, shorter than its rows, leaves them as tall as they are";
    }
    testing::saveScreenshot(*viewer_->window(), "TableRowsIntegration", c.what);
    viewer_->close();
    settle(0.3);
  }
}

}  // namespace
}  // namespace orvik
