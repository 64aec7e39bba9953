// Letters in the document viewer's rich text, under Xvfb: a header, the
// body, notes and a footer once each in order, and nothing of those a
// letter lacks; the readers' own letters with every part in place; a letter
// as an office suite lays it out, measured on the drawn page; and a form
// letter's right tabs ending at the margin, its dotted leaders filling the
// gap.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/read/test_support/letter_rtf.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/test_support/built_documents.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/office_documents.h"
#include "viewers/test_support/rich_text_page.h"
#include "viewers/test_support/text_view_probes.h"
#include "viewers/test_support/window_picture.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
namespace rt = richtext;
using testing::cellOf;
using testing::colorLook;
using testing::drawnWindow;
using testing::formLetters;
using testing::keepScreenshot;
using testing::named;
using testing::near;
using testing::onScreen;
using testing::paragraphOf;
using testing::pictureOf;
using testing::runOf;
using testing::textCell;
using testing::WindowPicture;

// The viewer's window on the bench, with the page it shows.
class LettersIntegration : public testing::DocumentViewerBench {
 protected:
  // Where the page's text column ends on its right, in window pixels.
  int textRightEdge() {
    auto& view = *text();
    graphene_point_t in = GRAPHENE_POINT_INIT(float(view.get_width() - view.get_right_margin()), 0), out;
    EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out));
    return int(std::lround(out.x));
  }

  testing::RichTextPage page_{*this};
};

TEST_F(LettersIntegration, HeaderBodyNotesAndFooterShowOnceInOrderAndEmptyOnesLeaveNoTrace) {
  rt::RunStyle superscript;
  superscript.position = rt::VerticalPosition::superscript;
  rt::Document document;
  document.header = {paragraphOf({runOf("Acme · Confidential")})};
  document.body = {paragraphOf({runOf("The body"), runOf("1", superscript), runOf(" goes on.")}),
                   rt::Block{rt::PageBreak{}}, paragraphOf({runOf("After the break")})};
  document.notes = {{paragraphOf({runOf("1", superscript), runOf(" The note.")})}};
  document.footer = {paragraphOf({runOf("Page footer")})};
  ASSERT_TRUE(page_.showAndWait(std::move(document)));
  const std::string shown = text()->get_buffer()->get_text();
  const auto header = shown.find("Acme · Confidential"), body = shown.find("The body1 goes on."),
             after = shown.find("After the break"), note = shown.find("1 The note."), footer = shown.find("Page footer");
  ASSERT_NE(footer, std::string::npos) << shown;
  EXPECT_EQ(header, 0u);
  EXPECT_LT(header, body);
  EXPECT_LT(body, after);
  EXPECT_LT(after, note);
  EXPECT_LT(note, footer);
  EXPECT_EQ(shown.find("Acme", header + 1), std::string::npos) << "the header shows once";
  EXPECT_EQ(shown.find("Page footer", footer + 1), std::string::npos) << "the footer shows once";
  EXPECT_EQ(colorLook(page_.at("Acme"), "foreground"), "707070");
  EXPECT_EQ(colorLook(page_.at("Page footer"), "foreground"), "707070");
  EXPECT_EQ(colorLook(page_.at("The body"), "foreground"), "");
  // Rules: one for the page break, one above the notes, each a line of its
  // own between what it parts.
  std::vector<int> ruleLines;
  auto rule = page_.tag("orvik-rule");
  ASSERT_TRUE(rule);
  for (auto iter = text()->get_buffer()->begin(); !iter.is_end(); iter.forward_line()) {
    if (iter.has_tag(rule)) ruleLines.push_back(iter.get_line());
  }
  ASSERT_EQ(ruleLines.size(), 2u);
  EXPECT_GT(ruleLines[0], page_.at("The body").get_line());
  EXPECT_LT(ruleLines[0], page_.at("After the break").get_line());
  EXPECT_GT(ruleLines[1], page_.at("After the break").get_line());
  EXPECT_LT(ruleLines[1], page_.at("The note.").get_line());
  viewer_->close();

  // A document with no header, footer or notes starts with its body and
  // draws no rule.
  rt::Document plain;
  plain.body = {paragraphOf({runOf("Only the body")})};
  ASSERT_TRUE(page_.showAndWait(std::move(plain)));
  EXPECT_EQ(std::string(text()->get_buffer()->get_text()), "Only the body");
  EXPECT_FALSE(page_.tag("orvik-rule"));
  viewer_->close();

  // A table of more cells than the page shows as widgets goes in as lines
  // of text, every cell's words kept.
  rt::Table huge;
  for (int row = 0; row < 90; ++row) {
    rt::TableRow cells;
    for (int column = 0; column < 50; ++column) cells.cells.push_back(textCell(std::to_string(row * 50 + column)));
    huge.rows.push_back(std::move(cells));
  }
  rt::Document large;
  large.body = {rt::Block{huge}};
  ASSERT_TRUE(page_.showAndWait(std::move(large)));
  EXPECT_TRUE(named(*viewer_->window(), "orvik-document-table").empty());
  const std::string lines = text()->get_buffer()->get_text();
  EXPECT_EQ(text()->get_buffer()->get_line_count(), 90);
  EXPECT_NE(lines.find("4448\t4449"), std::string::npos);
}

// The letters the readers' tests write, as the page opens them: every
// part the reader gives shows, in place. Screenshots: letter-docx.png and
// letter-rtf.png.
TEST_F(LettersIntegration, TheReadersLettersShowTheirListsTablesPicturesNotesHeaderAndFooter) {
  struct Case {
    const char* file;
    std::string bytes;
  };
  for (const Case& c : {Case{"letter.docx", orvik::testing::letterDocx()}, Case{"letter.rtf", orvik::testing::letterRtf()}}) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(openDocument(c.file, c.bytes, 0.3));
    const std::string shown = text()->get_buffer()->get_text();
    EXPECT_NE(shown.find("1.\tFirst point"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Yours sincerely"), std::string::npos) << shown;
    EXPECT_FALSE(named(*viewer_->window(), "orvik-document-table").empty());
    EXPECT_FALSE(viewer_->richTextView()->pictures().empty());
    EXPECT_TRUE(page_.tag("orvik-rule")) << "the notes' rule";
    EXPECT_TRUE(page_.tag("orvik-quiet")) << "a header or footer";
    screenshot(*viewer_->window(), std::string("letter-") + fs::path(c.file).extension().string().substr(1));
    viewer_->close();
  }
}

// A letter as an office suite lays it out: a header, a heading, body text,
// a centred line, a list, a bordered 2×3 table, a picture, a footnote and a
// footer. The screenshot is measured: the heading's letters stand taller
// than the body's, the table's first row is one row of three cells of one
// height, the centred line's ink is centred on the page, and the picture is
// drawn where it is.
TEST_F(LettersIntegration, ALetterShowsItsHeadingTableCentredLineAndPictureAsMeasuredOnScreen) {
  rt::RunStyle headingRun, body, bold, superscript;
  headingRun.points = 20;
  headingRun.bold = true;
  body.points = 11;
  bold = body;
  bold.bold = true;
  superscript = body;
  superscript.position = rt::VerticalPosition::superscript;
  rt::ParagraphStyle heading, spaced, centred, item;
  heading.outlineLevel = 0;
  heading.spaceAfter = 10;
  spaced.spaceAfter = 8;
  centred = spaced;
  centred.alignment = rt::Alignment::center;
  item.leftIndent = 36;
  item.firstLineIndent = -18;
  item.spaceAfter = 4;
  rt::Table table;
  table.columnWidths = {120, 160, 140};
  for (const auto& row : std::vector<std::vector<std::string>>{{"Item", "Where", "When"}, {"Annual review", "Main hall", "3 May"}}) {
    rt::TableRow cells;
    for (const auto& words : row) cells.cells.push_back(cellOf({paragraphOf({runOf(words, row[0] == "Item" ? bold : body)})}));
    table.rows.push_back(std::move(cells));
  }
  for (auto& cell : table.rows[0].cells) cell.shading = rt::Color{0xd9, 0xe2, 0xf3};
  rt::ParagraphStyle first = item, second = item;
  first.listLabel = "1.";
  second.listLabel = "2.";
  rt::Document letter;
  letter.header = {paragraphOf({runOf("Acme Ltd · Confidential", body)}, spaced)};
  letter.body = {
      paragraphOf({runOf("The Annual Letter", headingRun)}, heading),
      paragraphOf({runOf("Dear reader", body)}, spaced),
      paragraphOf({runOf("The letter follows the plan", body), runOf("1", superscript), runOf(" we agreed.", body)}, spaced),
      paragraphOf({runOf("This line stands in the middle", body)}, centred),
      paragraphOf({runOf("Read the report.", body)}, first),
      paragraphOf({runOf("Bring the figures.", body)}, second),
      rt::Block{table},
      paragraphOf({pictureOf(orvik::testing::pngBytes(240, 120, 0x2e8b57ff), 120, 60)}, centred),
      paragraphOf({runOf("Yours, Ann", body)}, spaced),
  };
  letter.notes = {{paragraphOf({runOf("1", superscript), runOf(" Agreed in March.", body)})}};
  letter.footer = {paragraphOf({runOf("Page 1", body)}, centred)};
  ASSERT_TRUE(page_.showAndWait(std::move(letter)));
  page_.press("larger");
  ASSERT_DOUBLE_EQ(viewer_->textScale(), 1.0);
  settle(0.5);
  screenshot(*viewer_->window(), "letter");

  auto& window = *viewer_->window();
  auto& view = *text();
  const WindowPicture shot = drawnWindow(window);
  ASSERT_GT(shot.width, 0);
  // A line of `words` in window pixels, across the whole page.
  const auto lineOf = [&](const std::string& words) {
    const auto where = onScreen(view, page_.at(words));
    graphene_point_t in = GRAPHENE_POINT_INIT(0, float(where.get_y())), out;
    EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(window.gobj()), &in, &out));
    return Gdk::Rectangle(int(out.x), int(out.y), view.get_width(), where.get_height());
  };
  // Letters without descenders in both: the ink's height is the letters'.
  const auto [headingTop, headingBottom] = shot.inkRows(lineOf("The Annual Letter"));
  const auto [bodyTop, bodyBottom] = shot.inkRows(lineOf("Dear reader"));
  ASSERT_GE(headingTop, 0);
  ASSERT_GE(bodyTop, 0);
  const int headingInk = headingBottom - headingTop + 1, bodyInk = bodyBottom - bodyTop + 1;
  EXPECT_GT(headingInk, bodyInk * 3 / 2) << headingInk << " against " << bodyInk;

  const auto centredLine = lineOf("This line stands in the middle");
  const auto [inkLeft, inkRight] = shot.inkColumns(centredLine);
  ASSERT_GE(inkLeft, 0);
  EXPECT_NEAR((inkLeft + inkRight) / 2.0, centredLine.get_x() + view.get_width() / 2.0, 4)
      << inkLeft << ".." << inkRight << " on a page from " << centredLine.get_x() << " across " << view.get_width();

  auto* grid = dynamic_cast<Gtk::Grid*>(named(window, "orvik-document-table").at(0));
  ASSERT_TRUE(grid);
  std::vector<graphene_rect_t> cells;
  for (int column = 0; column < 3; ++column) {
    graphene_rect_t rect;
    ASSERT_TRUE(gtk_widget_compute_bounds(grid->get_child_at(column, 0)->gobj(), GTK_WIDGET(window.gobj()), &rect));
    cells.push_back(rect);
  }
  for (int column = 1; column < 3; ++column) {
    EXPECT_FLOAT_EQ(cells[std::size_t(column)].origin.y, cells[0].origin.y);
    EXPECT_FLOAT_EQ(cells[std::size_t(column)].size.height, cells[0].size.height);
    EXPECT_NEAR(cells[std::size_t(column)].origin.x, cells[std::size_t(column) - 1].origin.x + cells[std::size_t(column) - 1].size.width, 0.5);
  }
  // And drawn so: each cell's shading fills it from the row's top border
  // to its bottom one.
  for (const auto& cell : cells) {
    const int x = int(cell.origin.x + cell.size.width / 2);
    const int top = int(cell.origin.y), bottom = int(cell.origin.y + cell.size.height) - 1;
    // The table lies on the text's baseline, at a fraction of a pixel: a
    // border may be blended over two rows, still darker than what is on
    // either side of it.
    const auto darker = [](guint32 pixel) {
      return (pixel >> 16 & 0xff) < 0x90 && (pixel >> 8 & 0xff) < 0x90 && (pixel & 0xff) < 0x90;
    };
    const auto darkNear = [&](int y) {
      return darker(shot.at(x, y - 1)) || darker(shot.at(x, y)) || darker(shot.at(x, y + 1));
    };
    EXPECT_TRUE(darkNear(top)) << std::hex << shot.at(x, top);
    EXPECT_TRUE(darkNear(bottom)) << std::hex << shot.at(x, bottom);
    EXPECT_TRUE(near(shot.at(x, top + 3), 0xd9e2f3)) << std::hex << shot.at(x, top + 3);
  }

  // The picture, 120 × 60 points (160 × 80 pixels at 1.0), green where it
  // is laid out.
  auto pictureAt = page_.at("Yours, Ann");
  pictureAt.backward_line();
  const auto picture = onScreen(view, pictureAt);
  EXPECT_EQ(picture.get_width(), 160);
  graphene_point_t in = GRAPHENE_POINT_INIT(float(picture.get_x() + 80), float(picture.get_y())), out;
  ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(window.gobj()), &in, &out));
  int green = 0;
  for (int y = int(out.y) - 20; y < int(out.y) + picture.get_height() + 20; ++y) {
    green += near(shot.at(int(out.x), y), 0x2e8b57);
  }
  // Its first and last rows may be blended with the page.
  EXPECT_NEAR(green, 80, 3) << "rows of the picture's 80";
}

// Tab stops: the date on a right tab at the file's margin ends at the
// page's; the prices on a dotted right tab end in one column with dots
// between; the header's three parts sit left, centred and right.
TEST_F(LettersIntegration, RightTabsEndAtTheMarginAndDottedLeadersFillTheGap) {
  for (const auto& office : formLetters()) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(page_.openAtActualSize(office));
    const WindowPicture shot = drawnWindow(*viewer_->window());
    const int rightEdge = textRightEdge();
    auto& view = *text();
    // Where a line's text ends, in window pixels.
    const auto lineEnd = [&](const std::string& words) {
      Gtk::TextIter end = page_.at(words);
      end.forward_to_line_end();
      graphene_point_t in = GRAPHENE_POINT_INIT(float(onScreen(view, end).get_x()), 0), out;
      EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out));
      return int(std::lround(out.x));
    };
    const auto [nameLeft, dateRight] = shot.inkColumns(page_.lineOf("Ms Kristin Lindqvist"));
    ASSERT_GE(nameLeft, 0);
    // The text's advance ends at the margin (GTK keeps the line's last
    // pixel for the cursor); its ink within the last letter's bearing.
    EXPECT_NEAR(lineEnd("Ms Kristin Lindqvist"), rightEdge, 2) << "the date's end against the margin";
    EXPECT_LE(dateRight, rightEdge);
    EXPECT_GE(dateRight, rightEdge - 8);
    EXPECT_NEAR(lineEnd("Orvik Ltd"), rightEdge, 2) << "the header's right part";
    // The header's centre part: "Form letter" centred on the page.
    const auto centre = onScreen(view, page_.at("Form letter"));
    Gtk::TextIter end = page_.at("Form letter");
    end.forward_chars(11);
    const auto centreEnd = onScreen(view, end);
    graphene_point_t in = GRAPHENE_POINT_INIT(float(view.get_width()) / 2, 0), middle;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &middle));
    graphene_point_t a = GRAPHENE_POINT_INIT(float(centre.get_x()), 0), b = GRAPHENE_POINT_INIT(float(centreEnd.get_x()), 0), wa, wb;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &a, &wa));
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &b, &wb));
    EXPECT_NEAR((wa.x + wb.x) / 2, middle.x, 3);

    std::vector<int> priceEnds;
    for (const char* item : {"Tea", "Coffee", "Hot chocolate"}) {
      const auto line = page_.lineOf(item);
      const auto [left, right] = shot.inkColumns(line);
      priceEnds.push_back(right);
      // Between the item's end and the price's start, the leader's dots:
      // ink in many columns spread across the gap.
      Gtk::TextIter tab = page_.at(item);
      tab.forward_chars(int(g_utf8_strlen(item, -1)));
      const auto gap = onScreen(view, tab);
      graphene_point_t from = GRAPHENE_POINT_INIT(float(gap.get_x() + 4), 0), to = GRAPHENE_POINT_INIT(float(gap.get_x() + gap.get_width() - 4), 0), wf, wt;
      ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &from, &wf));
      ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &to, &wt));
      ASSERT_GT(wt.x - wf.x, 100) << item << ": the tab reaches the stop";
      int inked = 0;
      for (int x = int(wf.x); x < int(wt.x); ++x) {
        for (int y = line.get_y(); y < line.get_y() + line.get_height(); ++y) {
          if (WindowPicture::dark(shot.at(x, y))) {
            ++inked;
            break;
          }
        }
      }
      EXPECT_GT(inked, int(wt.x - wf.x) / 6) << item << ": dots across the gap";
      EXPECT_LT(inked, int(wt.x - wf.x) * 2 / 3) << item << ": dots, not a line";
    }
    EXPECT_NEAR(priceEnds[1], priceEnds[0], 2);
    EXPECT_NEAR(priceEnds[2], priceEnds[0], 2);
    keepScreenshot(*viewer_->window(), std::string("tabs-") + office.file);
    viewer_->close();
  }
}

}  // namespace
}  // namespace orvik
