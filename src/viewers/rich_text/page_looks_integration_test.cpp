// Looks measured on the document viewer's drawn page at scale 1, under
// Xvfb: where ink lies against the page's edges and the file's lengths, for
// a paragraph's direction and alignment, spacing, a display formula and
// endnotes as a converter writes them, and paragraph borders.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>
#include <utility>
#include <vector>

#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/test_support/built_documents.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/rich_text_page.h"
#include "viewers/test_support/text_view_probes.h"
#include "viewers/test_support/window_picture.h"

namespace orvik {
namespace {
namespace rt = richtext;
using testing::drawnWindow;
using testing::find;
using testing::named;
using testing::near;
using testing::onScreen;
using testing::paragraphOf;
using testing::pixelsAt;
using testing::runOf;
using testing::WindowPicture;

// The viewer's window on the bench, with the page it shows and the page as
// drawn once shown at actual size.
class PageLooksIntegration : public testing::DocumentViewerBench {
 protected:
  bool showAtActualSize(rt::Document document, const std::string& name = "looks.docx") {
    if (!page_.showAndWait(std::move(document), name)) return false;
    page_.press("larger");
    settle(0.5);
    shot_ = drawnWindow(*viewer_->window());
    return shot_.width > 0;
  }
  // The line of `words` in window pixels, across the whole text view.
  Gdk::Rectangle lineOf(const std::string& words) {
    const auto where = onScreen(*text(), page_.at(words));
    graphene_point_t in = GRAPHENE_POINT_INIT(0, float(where.get_y())), out;
    EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(text()->gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out));
    // The page's rounded, shadowed edge is dark too: a few pixels in.
    return Gdk::Rectangle(int(out.x) + kEdge, int(out.y), text()->get_width() - 2 * kEdge, where.get_height());
  }
  static constexpr int kEdge = 8;
  testing::RichTextPage page_{*this};
  WindowPicture shot_;
};

// A paragraph's direction is the file's, whatever letters it starts with:
// Arabic or Hebrew text in a left-to-right paragraph starts at the left, as
// a word processor shows it, and Latin text in a right-to-left one at the
// right.
TEST_F(PageLooksIntegration, AParagraphsDirectionAndAlignmentComeFromTheFileNotItsLetters) {
  struct Case {
    const char* words;
    bool rightToLeft;
    rt::Alignment alignment;
    bool atLeft;
  };
  const std::vector<Case> cases = {
      {"مرحبا بالعالم هذا نص عربي", false, rt::Alignment::left, true},
      {"שלום עולם זה טקסט", false, rt::Alignment::left, true},
      {"Hello from the right", true, rt::Alignment::left, false},
      {"سلام عليكم يا صديقي", true, rt::Alignment::left, false},
      {"ערב טוב לכולם", false, rt::Alignment::right, false},
  };
  rt::Document document;
  rt::RunStyle body;
  body.points = 14;
  for (const auto& c : cases) {
    rt::ParagraphStyle style;
    style.rightToLeft = c.rightToLeft;
    style.alignment = c.alignment;
    style.spaceAfter = 6;
    document.body.push_back(paragraphOf({runOf(c.words, body)}, style));
  }
  ASSERT_TRUE(showAtActualSize(std::move(document)));
  screenshot(*viewer_->window(), "paragraph-directions");
  // The text column's edges on screen; a line's ink starts within a few
  // pixels of its edge (the letters' own side bearings).
  const int margin = text()->get_left_margin();
  for (const auto& c : cases) {
    const auto line = lineOf(c.words);
    const int start = line.get_x() - kEdge + margin, end = line.get_x() + line.get_width() + kEdge - margin;
    const auto [left, right] = shot_.inkColumns(line);
    ASSERT_GE(left, 0) << c.words;
    if (c.atLeft) {
      EXPECT_NEAR(left, start + 3, 4) << c.words << ": ink from " << left << " in a column from " << start;
    } else {
      EXPECT_NEAR(right, end - 5, 5) << c.words << ": ink to " << right << " in a column to " << end;
    }
  }
}

// Minutes as a converter writes them: body text of 9 points before and
// after shows a gap of 9 points (12 pixels at scale 1) as a word processor
// shows it, not 18; a display formula's text is centred on the page; the
// endnote is listed under a rule of its own after the footnote.
TEST_F(PageLooksIntegration, ConvertedSpacingAFormulaAndEndnotesSitWhereAWordProcessorPutsThem) {
  orvik::testing::DocxParts parts;
  parts.styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"BodyText\"><w:pPr><w:spacing w:before=\"180\" w:after=\"180\"/>"
      "</w:pPr><w:rPr><w:sz w:val=\"28\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Plain\"><w:rPr><w:sz w:val=\"28\"/></w:rPr></w:style>";
  const auto paragraph = [](const std::string& style, const std::string& inner) {
    return "<w:p><w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>" + inner + "</w:p>";
  };
  const auto words = [](const std::string& text) { return "<w:r><w:t>" + text + "</w:t></w:r>"; };
  parts.body = paragraph("BodyText", words("HHH one")) + paragraph("BodyText", words("HHH two")) +
               paragraph("Plain", words("HHH three")) + paragraph("Plain", words("HHH four")) +
               paragraph("Plain", "<m:oMathPara><m:oMath><m:r><m:t>E=mc</m:t></m:r><m:sSup><m:e/><m:sup><m:r><m:t>2"
                                  "</m:t></m:r></m:sup></m:sSup></m:oMath></m:oMathPara>") +
               paragraph("Plain", words("Noted") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" + words(" and") +
                                      "<w:r><w:endnoteReference w:id=\"3\"/></w:r>");
  parts.footnotes = "<w:footnote w:id=\"2\"><w:p><w:r><w:t>Footnote text</w:t></w:r></w:p></w:footnote>";
  parts.endnotes = "<w:endnote w:id=\"3\"><w:p><w:r><w:t>Endnote text</w:t></w:r></w:p></w:endnote>";
  rt::ReadResult read = rt::readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(read.status, rt::ReadStatus::ok);
  ASSERT_TRUE(showAtActualSize(std::move(read.document), "minutes.docx"));
  screenshot(*viewer_->window(), "spacing-formula-endnotes");

  // Letters of one height: the pitch of ink tops is the line's and the gap's.
  const auto top = [&](const std::string& line) { return shot_.inkRows(lineOf(line)).first; };
  const int spaced = top("HHH two") - top("HHH one"), plain = top("HHH four") - top("HHH three");
  ASSERT_GT(plain, 0);
  EXPECT_NEAR(spaced - plain, pixelsAt(9, 1.0), 1) << spaced << " against " << plain;

  // The formula's text, centred on the text column.
  const auto formula = lineOf("E=mc\u00B2");
  const auto [left, right] = shot_.inkColumns(formula);
  ASSERT_GE(left, 0);
  EXPECT_NEAR((left + right) / 2.0, formula.get_x() + formula.get_width() / 2.0, 3)
      << left << ".." << right << " on a line from " << formula.get_x() << " across " << formula.get_width();

  // Footnote, then a rule, then the endnote, numbered in small roman.
  const int footnote = lineOf("Footnote text").get_y(), endnote = lineOf("Endnote text").get_y();
  EXPECT_LT(footnote, endnote);
  const int middle = formula.get_x() + formula.get_width() / 2;
  int rules = 0;
  for (int y = footnote + 1; y < endnote; ++y) rules += near(shot_.at(middle, y), 0xb4b4b4) && !near(shot_.at(middle, y - 1), 0xb4b4b4);
  EXPECT_EQ(rules, 1) << "a rule between the footnotes and the endnotes";
  EXPECT_TRUE(find(text()->get_buffer(), "iEndnote text")) << std::string(text()->get_buffer()->get_text());
}

// The rule under a name or a heading, from a paragraph's borders in both
// formats: drawn in its colour just under the heading's ink (its space and
// the letters' descent below their baseline), across the text column, two
// pixels thick for 1.5 points at scale 1 and three at 2.0; a boxed
// paragraph has all four sides, and a dotted rule leaves gaps.
TEST_F(PageLooksIntegration, ParagraphBordersAreDrawnUnderTheirTextAcrossTheColumnAtTheScale) {
  orvik::testing::DocxParts docx;
  docx.styles = "<w:style w:type=\"paragraph\" w:styleId=\"Name\"><w:pPr><w:pBdr><w:bottom w:val=\"single\" "
                "w:sz=\"12\" w:space=\"1\" w:color=\"2E74B5\"/></w:pBdr></w:pPr><w:rPr><w:sz w:val=\"40\"/></w:rPr>"
                "</w:style>";
  docx.body = "<w:p><w:pPr><w:pStyle w:val=\"Name\"/></w:pPr><w:r><w:t>HHHH HHHH</w:t></w:r></w:p>"
              "<w:p><w:pPr><w:spacing w:before=\"240\"/><w:pBdr><w:top w:val=\"dotted\" w:sz=\"16\" w:color=\"C00000\"/>"
              "</w:pBdr></w:pPr><w:r><w:t>Dotted above</w:t></w:r></w:p>"
              "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>Line end</w:t></w:r></w:p>";
  const std::string rtf =
      R"({\rtf1{\colortbl;\red46\green116\blue181;\red192\green0\blue0;})"
      R"(\pard\brdrb\brdrs\brdrw30\brsp20\brdrcf1\fs40 HHHH HHHH\par)"
      R"(\pard\sb240\brdrt\brdrdot\brdrw40\brdrcf2\fs24 Dotted above\par)"
      R"(\pard\qr Line end\par})";
  // Blended or not, a pixel of the rule's colour leans that way.
  const auto blue = [](guint32 p) { return int(p & 0xff) - int(p >> 16 & 0xff) > 50; };
  // The blue rule under the ink of `heading` (its text's start within it),
  // checked at `scale` against a text column that ends at `end`: its top
  // row (-1: none) and thickness in pixels.
  const auto ruleUnder = [&](const Gdk::Rectangle& heading, int end, double scale) {
    const int inkBottom = shot_.inkRows(heading).second, start = shot_.inkColumns(heading).first;
    const int middle = start + 20;
    // The rule's rows at the column near the text's start.
    int ruleTop = -1, rows = 0;
    for (int y = inkBottom + 1; inkBottom >= 0 && y < inkBottom + 40 * int(scale); ++y) {
      if (!blue(shot_.at(middle, y))) continue;
      if (ruleTop < 0) ruleTop = y;
      ++rows;
    }
    if (ruleTop < 0) {
      ADD_FAILURE() << "no rule under the heading at " << scale;
      return std::pair{-1, 0};
    }
    // The page may lie a fraction of a pixel off the grid: a rule's edge
    // rows are blended.
    EXPECT_NEAR(rows, pixelsAt(1.5, scale), 1) << scale;
    // Under the letters' descent (about a fifth of 20 points) and its space.
    EXPECT_GE(ruleTop - inkBottom, pixelsAt(1, scale)) << scale;
    EXPECT_LE(ruleTop - inkBottom, pixelsAt(1 + 20 * 0.3, scale) + 2) << scale;
    // Across the column: from the text's start to its end.
    int left = middle, right = middle;
    while (blue(shot_.at(left - 1, ruleTop + 1))) --left;
    while (blue(shot_.at(right + 1, ruleTop + 1))) ++right;
    // (A capital's side bearing lies between the column's edge and its ink.)
    EXPECT_NEAR(left, start - 2 * scale, 3 * scale) << scale << ": a rule from " << left << " to " << right
                                                    << " in a column from " << start << " to " << end;
    EXPECT_NEAR(right, end, 3 * scale) << scale << ": to " << right << " in a column to " << end;
    return std::pair{ruleTop, rows};
  };
  for (const auto& [name, read] : {std::pair{"letter.docx", rt::readDocx(orvik::testing::docxFrom(docx))},
                                   std::pair{"letter.rtf", rt::readRtf(rtf)}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(read.status, rt::ReadStatus::ok);
    ASSERT_TRUE(showAtActualSize(read.document, name));
    screenshot(*viewer_->window(), std::string("borders-") + name);
    const auto red = [](guint32 p) { return int(p >> 16 & 0xff) - int(p >> 8 & 0xff) > 50; };
    for (const double scale : {1.0, 2.0}) {
      if (scale == 2.0) {
        page_.press("larger", 10);
        settle(0.5);
        shot_ = drawnWindow(*viewer_->window());
      }
      // The text column's edges as its text shows them: where the heading's
      // letters start and where a right-aligned line's end.
      const auto heading = lineOf("HHHH");
      const int start = shot_.inkColumns(heading).first, end = shot_.inkColumns(lineOf("Line end")).second;
      const auto [ruleTop, rows] =
          ruleUnder(Gdk::Rectangle(heading.get_x(), heading.get_y(), 200, heading.get_height()), end, scale);
      ASSERT_GE(ruleTop, 0);
      // The rule takes room of its own: the next paragraph's space before
      // starts below it, as a word processor adds a rule to its paragraph.
      const auto dotted = lineOf("Dotted above");
      // (12 points of spacing and the dotted rule's 2 lie between the rule
      // and the next line's top, above its letters.)
      const int nextInk = shot_.inkRows(Gdk::Rectangle(dotted.get_x(), dotted.get_y() - 2 * kEdge, 200, dotted.get_height() + 4 * kEdge)).first;
      EXPECT_GE(nextInk - (ruleTop + rows), pixelsAt(12 + 2, scale)) << scale << ": the next line's ink from " << nextInk;
      // The dotted rule above the next paragraph: red, with gaps.
      int reddest = 0, gaps = 0;
      for (int y = dotted.get_y() - 12 * int(scale); y < dotted.get_y() + 6 * int(scale); ++y) {
        int here = 0, breaks = 0;
        for (int x = start; x < start + 100; ++x) {
          const bool on = red(shot_.at(x, y));
          here += on;
          breaks += on && !red(shot_.at(x + 1, y));
        }
        if (here > reddest) {
          reddest = here;
          gaps = breaks;
        }
      }
      EXPECT_GT(reddest, 10) << scale;
      EXPECT_GT(gaps, 5) << "a dotted rule's dots at " << scale;
    }
  }

  // A CV laid out in a table: the heading's rule in its cell, under its ink
  // and across the cell's column only, with its room before the next line.
  orvik::testing::DocxParts inCell;
  inCell.body = "<w:tbl><w:tblGrid><w:gridCol w:w=\"3600\"/><w:gridCol w:w=\"3600\"/></w:tblGrid><w:tr><w:tc>"
                "<w:p><w:pPr><w:pBdr><w:bottom w:val=\"single\" w:sz=\"12\" w:space=\"1\" w:color=\"2E74B5\"/></w:pBdr>"
                "</w:pPr><w:r><w:rPr><w:sz w:val=\"40\"/></w:rPr><w:t>HHHH</w:t></w:r></w:p>"
                "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>Cell end</w:t></w:r></w:p></w:tc>"
                "<w:tc><w:p><w:r><w:t>Next cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>";
  const std::string cellRtf =
      R"({\rtf1{\colortbl;\red46\green116\blue181;}\trowd\cellx3600\cellx7200)"
      R"(\pard\intbl\brdrb\brdrs\brdrw30\brsp20\brdrcf1\fs40 HHHH\par)"
      R"(\pard\intbl\qr\fs24 Cell end\cell\pard\intbl Next cell\cell\row\pard\par})";
  for (const auto& [name, read] : {std::pair{"cv.docx", rt::readDocx(orvik::testing::docxFrom(inCell))},
                                   std::pair{"cv.rtf", rt::readRtf(cellRtf)}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(read.status, rt::ReadStatus::ok);
    ASSERT_TRUE(showAtActualSize(read.document, name));
    // The line of `words` in window pixels, across its cell's view.
    const auto cellLine = [&](const std::string& words) {
      for (auto* widget : named(*viewer_->window(), "orvik-document-cell")) {
        auto* cell = dynamic_cast<Gtk::TextView*>(widget);
        const auto found = cell ? find(cell->get_buffer(), words) : std::nullopt;
        if (!found) continue;
        const auto where = onScreen(*cell, *found);
        graphene_point_t in = GRAPHENE_POINT_INIT(0, float(where.get_y())), out;
        EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(cell->gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out));
        return Gdk::Rectangle(int(out.x), int(out.y), cell->get_width(), where.get_height());
      }
      ADD_FAILURE() << "no cell shows " << words;
      return Gdk::Rectangle();
    };
    for (const double scale : {1.0, 2.0}) {
      if (scale == 2.0) {
        page_.press("larger", 10);
        settle(0.5);
        shot_ = drawnWindow(*viewer_->window());
      }
      screenshot(*viewer_->window(), std::string("borders-in-cell-") + std::to_string(int(scale)) + "-" + name);
      const auto heading = cellLine("HHHH"), end = cellLine("Cell end"), next = cellLine("Next cell");
      const auto [ruleTop, rows] = ruleUnder(heading, shot_.inkColumns(end).second, scale);
      ASSERT_GE(ruleTop, 0);
      // Up to the column's end, not into the next cell's.
      int right = shot_.inkColumns(heading).first + 20;
      while (blue(shot_.at(right + 1, ruleTop + 1))) ++right;
      EXPECT_LT(right, shot_.inkColumns(next).first) << "the rule stays in its cell";
      // The rule's room: the next line's letters start below it.
      EXPECT_GT(shot_.inkRows(end).first, ruleTop + rows) << scale;
    }
  }
}

}  // namespace
}  // namespace orvik
