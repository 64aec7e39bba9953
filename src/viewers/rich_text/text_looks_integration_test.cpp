// The looks of a rich text's runs and paragraphs in the document viewer,
// under Xvfb: the word-processing files as their writers save them and
// documents built as the readers give them, each run keeping its look as
// tags on its text at the scale shown; capitals, line breaks and narrow
// cells as a word processor shows them; outline levels, hanging definitions
// and contents entries as the suite shows them; and lengths no page could
// hold kept within bounds.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/test_support/built_documents.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/office_documents.h"
#include "viewers/test_support/rich_text_page.h"
#include "viewers/test_support/text_view_probes.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
namespace rt = richtext;
using orvik::testing::findNamed;
using testing::cellText;
using testing::colorLook;
using testing::familyLook;
using testing::firstTabStop;
using testing::intLook;
using testing::keepScreenshot;
using testing::kPangoPoint;
using testing::look;
using testing::named;
using testing::onScreen;
using testing::paragraphOf;
using testing::pictureOf;
using testing::pixelsAt;
using testing::runOf;
using testing::scaleAt;
using testing::textCell;

// The viewer's window on the bench, with the page it shows.
class TextLooksIntegration : public testing::DocumentViewerBench {
 protected:
  testing::RichTextPage page_{*this};
};

TEST_F(TextLooksIntegration, DocxAndRtfShowTheirRunsWithTheirLookOnAWhitePage) {
  struct Expected {
    const char* file;
    std::vector<std::string> title, plain, important, underlined, small;
  };
  const std::vector<Expected> cases = {
      // The title's paragraph has a look of its own in the file; RTF's
      // runs name their font.
      {"letter.docx",
       {"orvik-bold", "orvik-paragraph-0", "orvik-size-1800"},
       {"orvik-scale"},
       {"orvik-italic", "orvik-scale"},
       {"orvik-scale", "orvik-underline"},
       {"orvik-size-800"}},
      {"memo.rtf",
       {"orvik-bold", "orvik-font-Times New Roman", "orvik-size-1800"},
       {"orvik-font-Times New Roman", "orvik-size-1200"},
       {"orvik-font-Times New Roman", "orvik-italic", "orvik-size-1200"},
       {"orvik-font-Times New Roman", "orvik-size-1200", "orvik-underline"},
       {"orvik-font-Times New Roman", "orvik-size-800"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = docs_ / c.file;
    fs::copy_file(page_.fixture(c.file), file);
    ASSERT_TRUE(openAndWait(file, c.file));
    EXPECT_EQ(viewer_->currentFilePath(), file.string());
    EXPECT_TRUE(opener_.openedURLs.empty());
    ASSERT_TRUE(text());
    EXPECT_TRUE(findNamed(viewer_->window(), "orvik-document-page"));
    EXPECT_FALSE(text()->get_editable());
    const std::string shown = text()->get_buffer()->get_text();
    EXPECT_NE(shown.find("First line\nSecond line\tafter a tab, café ☕\n"), std::string::npos) << shown;
    EXPECT_EQ(page_.tagsAt(shown.substr(0, shown.find('\n'))), c.title);
    EXPECT_EQ(page_.tagsAt("Dear reader"), c.plain);
    EXPECT_EQ(page_.tagsAt("important"), c.important);
    EXPECT_EQ(page_.tagsAt("underlined"), c.underlined);
    EXPECT_EQ(page_.tagsAt("Small print"), c.small);
    EXPECT_EQ(page_.tag("orvik-bold")->property_weight(), 700);
    EXPECT_EQ(page_.tag("orvik-italic")->property_style(), Pango::Style::ITALIC);
    EXPECT_EQ(page_.tag("orvik-underline")->property_underline(), Pango::Underline::SINGLE);
    // Opened at 0.9, "Actual Size" not yet of use.
    EXPECT_DOUBLE_EQ(viewer_->textScale(), 0.9);
    EXPECT_NEAR(page_.tag("orvik-size-1800")->property_size_points(), 18 * 0.9, kPangoPoint);
    EXPECT_NEAR(page_.tag("orvik-size-800")->property_size_points(), 8 * 0.9, kPangoPoint);
    EXPECT_DOUBLE_EQ(page_.tag("orvik-scale")->property_scale(), 0.9);
    EXPECT_FALSE(page_.resetEnabled());
    screenshot(*viewer_->window(), std::string("rich-") + c.file);
    viewer_->close();
  }
}

TEST_F(TextLooksIntegration, ParagraphAndRunLooksAreTagsOnTheirTextAtTheScaleShown) {
  // At 0.9, a point is 1.2 pixels.
  struct Case {
    const char* words;
    rt::ParagraphStyle paragraph;
    rt::RunStyle run;
    std::function<void(const Gtk::TextIter&)> check;
  };
  rt::ParagraphStyle centred, right, justified, hebrew, indented, listed, coloured, spaced, airy, exact, heading;
  centred.alignment = rt::Alignment::center;
  right.alignment = rt::Alignment::right;
  justified.alignment = rt::Alignment::justify;
  hebrew.rightToLeft = true;
  hebrew.leftIndent = 30;
  indented.leftIndent = 36;
  indented.rightIndent = 18;
  indented.firstLineIndent = 18;
  listed.leftIndent = 36;
  listed.firstLineIndent = -18;
  listed.listLabel = "1.";
  coloured.listLabel = "2.";
  coloured.labelColor = rt::Color{0x44, 0x72, 0xc4};
  spaced.spaceBefore = 12;
  spaced.spaceAfter = 6;
  airy.lineMultiple = 1.5;
  exact.linePoints = 28;
  exact.lineExact = true;
  heading.outlineLevel = 0;
  rt::RunStyle serif, red, marked, struck, raised, lowered, sized, plain;
  serif.font = "DejaVu Serif";
  red.color = rt::Color{200, 0, 0};
  marked.background = rt::Color{255, 240, 0};
  struck.strike = true;
  raised.position = rt::VerticalPosition::superscript;
  lowered.position = rt::VerticalPosition::subscript;
  sized.points = 14;
  const std::vector<Case> cases = {
      {"Centred words", centred, plain,
       [](auto& at) { EXPECT_EQ(intLook(at, "justification"), GTK_JUSTIFY_CENTER); }},
      {"Flush right", right, plain, [](auto& at) { EXPECT_EQ(intLook(at, "justification"), GTK_JUSTIFY_RIGHT); }},
      {"Justified words", justified, plain,
       [](auto& at) { EXPECT_EQ(intLook(at, "justification"), GTK_JUSTIFY_FILL); }},
      {"שלום עולם", hebrew, plain,
       [](auto& at) {
         int direction = -1;
         for (const auto& tag : at.get_tags()) {
           if (tag->property_direction() != Gtk::TextDirection::NONE) direction = int(tag->property_direction().get_value());
         }
         EXPECT_EQ(direction, int(Gtk::TextDirection::RTL));
         // Its start, on the right, takes the indent, beyond the page's own margin.
         EXPECT_EQ(intLook(at, "right-margin"), 28 + 36);
         EXPECT_EQ(intLook(at, "left-margin"), 28);
       }},
      {"Indented words", indented, plain,
       [](auto& at) {
         EXPECT_EQ(intLook(at, "left-margin"), 28 + 43);
         EXPECT_EQ(intLook(at, "right-margin"), 28 + 22);
         EXPECT_EQ(intLook(at, "indent"), 22);
       }},
      {"1.\tListed item", listed, plain,
       [](auto& at) {
         // The label hangs left of the text, which starts at the tab stop.
         EXPECT_EQ(intLook(at, "left-margin"), 28 + 22);
         EXPECT_EQ(intLook(at, "indent"), -22);
         EXPECT_EQ(firstTabStop(at), 22);
       }},
      {"2.\tColoured label", coloured, red,
       [](auto& at) {
         // The label in its list's colour, the text in its own.
         EXPECT_EQ(colorLook(at, "foreground"), "4472c4");
         Gtk::TextIter text = at;
         text.forward_chars(3);
         EXPECT_EQ(colorLook(text, "foreground"), "c80000");
       }},
      {"Spaced words", spaced, plain,
       [](auto& at) {
         EXPECT_EQ(intLook(at, "pixels-above-lines"), 14);
         EXPECT_EQ(intLook(at, "pixels-below-lines"), 7);
       }},
      {"Airy words", airy, plain,
       [](auto& at) { EXPECT_NEAR(look<float>(at, "line-height", "line-height-set").value_or(0), 1.5, 1e-6); }},
      {"Exact words", exact, plain,
       [](auto& at) { EXPECT_NEAR(look<float>(at, "line-height", "line-height-set").value_or(0), 28 / (12 * 1.17), 1e-3); }},
      {"Heading words", heading, plain,
       [](auto& at) {
         EXPECT_EQ(intLook(at, "weight"), 700);
         EXPECT_NEAR(scaleAt(at), 0.9 * 1.6, 1e-9);
       }},
      // Then its class, for letters the family lacks.
      {"Serif words", {}, serif, [](auto& at) { EXPECT_EQ(familyLook(at), "DejaVu Serif,serif"); }},
      {"Red words", {}, red, [](auto& at) { EXPECT_EQ(colorLook(at, "foreground"), "c80000"); }},
      {"Marked words", {}, marked, [](auto& at) { EXPECT_EQ(colorLook(at, "background"), "fff000"); }},
      {"Struck words", {}, struck, [](auto& at) { EXPECT_EQ(intLook(at, "strikethrough"), TRUE); }},
      {"Raised words", {}, raised,
       [](auto& at) {
         EXPECT_GT(intLook(at, "rise"), 0);
         EXPECT_NEAR(scaleAt(at), 0.9 * 0.66, 1e-9);
       }},
      {"Lowered words", {}, lowered, [](auto& at) { EXPECT_LT(intLook(at, "rise"), 0); }},
      {"Sized words", {}, sized,
       [](auto& at) { EXPECT_NEAR(look<double>(at, "size-points", "size-set").value_or(0), 14 * 0.9, kPangoPoint); }},
      {"Plain words", {}, plain,
       [](auto& at) {
         // A default look adds no paragraph tag.
         EXPECT_EQ(intLook(at, "justification"), -9999);
         EXPECT_EQ(intLook(at, "left-margin"), -9999);
         EXPECT_NEAR(scaleAt(at), 0.9, 1e-9);
       }},
  };
  rt::Document document;
  for (const auto& c : cases) {
    std::string words = c.words;
    if (!c.paragraph.listLabel.empty()) words = words.substr(words.find('\t') + 1);
    document.body.push_back(paragraphOf({runOf(words, c.run)}, c.paragraph));
  }
  ASSERT_TRUE(page_.showAndWait(std::move(document)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    c.check(page_.at(c.words));
  }
  // GTK lays each out as its tags say: the centred line's middle is the
  // page's, the right-aligned and the right-to-left lines end at its right.
  auto& view = *text();
  const int pageWidth = view.get_width();
  auto lineSpan = [&](const std::string& words) {
    auto start = page_.at(words), end = start;
    end.forward_to_line_end();
    const auto first = onScreen(view, start), last = onScreen(view, end);
    return std::pair{std::min(first.get_x(), last.get_x()), std::max(first.get_x(), last.get_x())};
  };
  const auto [centredLeft, centredRight] = lineSpan("Centred words");
  EXPECT_NEAR((centredLeft + centredRight) / 2.0, pageWidth / 2.0, 4);
  EXPECT_NEAR(lineSpan("Flush right").second, pageWidth - 28, 3);
  EXPECT_NEAR(lineSpan("שלום עולם").second, pageWidth - 28 - 36, 3);
  EXPECT_LT(lineSpan("Plain words").first, 28 + 3);
}

// A file may give any number for a length: no number, infinity, a negative
// one or one of a billion points. Each stays within a few pages' widths, and
// a table whose rows cover more columns than it counts shows every cell.
TEST_F(TextLooksIntegration, OutlandishLengthsFromAFileStayWithinBoundsAndNoCellIsLost) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  rt::ParagraphStyle wild;
  wild.leftIndent = 1e12;
  wild.rightIndent = -inf;
  wild.firstLineIndent = nan;
  wild.spaceBefore = inf;
  wild.spaceAfter = nan;
  wild.lineMultiple = nan;
  wild.linePoints = 1e300;
  wild.listLabel = "•";
  rt::Table table;
  table.columnWidths = {nan, 1e12, -3};
  rt::TableCell tall = textCell("Tall");
  tall.rowSpan = 2;
  tall.columnSpan = 3;
  tall.top.points = 1e9;
  table.rows = {rt::TableRow{{tall}}, rt::TableRow{{textCell("Beside 1"), textCell("Beside 2")}}};
  rt::Document document;
  document.body = {paragraphOf({runOf("Wild words")}, wild),
                   paragraphOf({runOf("Picture "), pictureOf(orvik::testing::pngBytes(40, 20, 0x336699ff), nan, -5)}),
                   paragraphOf({runOf("Endless "), pictureOf(orvik::testing::pngBytes(40, 20, 0x336699ff), inf, inf)}),
                   rt::Block{table}};
  ASSERT_TRUE(page_.showAndWait(std::move(document)));
  const auto words = page_.at("Wild words");
  EXPECT_LE(intLook(words, "left-margin"), 28 + pixelsAt(2000, 0.9));
  EXPECT_GE(intLook(words, "right-margin"), 28);
  EXPECT_EQ(intLook(words, "indent"), 0);
  EXPECT_LE(intLook(words, "pixels-above-lines"), pixelsAt(2000, 0.9));
  for (const char* after : {"Picture ", "Endless "}) {
    SCOPED_TRACE(after);
    auto iter = page_.at(after);
    iter.forward_chars(int(g_utf8_strlen(after, -1)));
    auto paintable = iter.get_paintable();
    ASSERT_TRUE(paintable);
    EXPECT_GT(paintable->get_intrinsic_width(), 0);
    EXPECT_LE(paintable->get_intrinsic_width(), pixelsAt(468, 0.9));
    EXPECT_LE(paintable->get_intrinsic_height(), pixelsAt(2000, 0.9));
  }
  auto* grid = dynamic_cast<Gtk::Grid*>(named(*viewer_->window(), "orvik-document-table").at(0));
  ASSERT_TRUE(grid);
  EXPECT_EQ(cellText(grid->get_child_at(0, 0)), "Tall");
  EXPECT_EQ(cellText(grid->get_child_at(3, 1)), "Beside 1");
  EXPECT_EQ(cellText(grid->get_child_at(4, 1)), "Beside 2");
  int width = 0, height = 0;
  grid->get_child_at(0, 0)->get_size_request(width, height);
  EXPECT_GT(width, 0);
  EXPECT_LE(width, 3 * pixelsAt(2000, 0.9));
}

// Looks the suite shows otherwise than a quick reading of the file's words
// suggests, measured on the laid-out page at scale 1: an outline level
// alone is body text (the clauses of a legal numbering), as is a heading
// whose look comes from the style it is based on; a hanging definition's
// text starts at the hanging indent, before a later tab stop; and the
// entries of a contents field show in their own look, not as links.
TEST_F(TextLooksIntegration, OutlineClausesHangingDefinitionsAndContentsEntriesLookAsTheSuiteShowsThem) {
  const std::string rtf =
      R"({\rtf1\ansi{\stylesheet{\s0\fs24 Normal;}{\s20\sbasedon0\fs24\b0 Heading;})"
      R"({\s4\sbasedon20\outlinelevel3 heading 4;}})"
      R"(\pard\plain Plain Clause words\par\pard\plain\outlinelevel3 Level Clause words\par)"
      R"(\pard\plain\s0\fs24 Sized Clause words\par\pard\plain\s4 Heading Clause words\par})";
  ASSERT_TRUE(page_.openAtActualSize({"clauses.rtf", rtf}));
  auto& page = *text();
  // The width and height of "Clause" after `before`, as laid out.
  const auto clause = [&](const std::string& before) {
    Gtk::TextIter from = page_.at(before + " Clause");
    from.forward_chars(int(g_utf8_strlen(before.c_str(), -1)) + 1);
    Gtk::TextIter to = from;
    to.forward_chars(6);
    const auto start = onScreen(page, from), end = onScreen(page, to);
    return std::pair<int, int>(end.get_x() - start.get_x(), start.get_height());
  };
  EXPECT_EQ(clause("Level"), clause("Plain")) << "an outline level is no heading";
  EXPECT_EQ(clause("Heading"), clause("Sized")) << "the heading's look is its base's";
  EXPECT_NE(intLook(page_.at("Level Clause"), "weight"), 700);
  EXPECT_NE(intLook(page_.at("Heading Clause"), "weight"), 700);
  viewer_->close();

  orvik::testing::DocxParts parts;
  const auto field = [](const std::string& type) {
    return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"/></w:r>";
  };
  // 5.6 cm hanging, a stop at 9 cm; a contents field of two entries; a link.
  parts.body =
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"5103\"/></w:tabs><w:ind w:left=\"3175\" w:hanging=\"3175\"/>"
      "</w:pPr><w:r><w:t>Term</w:t></w:r><w:r><w:tab/><w:t>what the term means</w:t></w:r></w:p>"
      "<w:p>" + field("begin") + "<w:r><w:instrText xml:space=\"preserve\"> TOC \\o \"1-3\" \\h \\z \\u </w:instrText></w:r>" +
      field("separate") + "<w:hyperlink w:anchor=\"_Toc1\"><w:r><w:t>Definitions entry</w:t></w:r></w:hyperlink></w:p>"
      "<w:p><w:hyperlink w:anchor=\"_Toc2\"><w:r><w:t>Payment entry</w:t></w:r></w:hyperlink>" + field("end") + "</w:p>"
      "<w:p>" + field("begin") + "<w:r><w:instrText xml:space=\"preserve\"> HYPERLINK \"https://example.com/\" </w:instrText></w:r>" +
      field("separate") + "<w:r><w:t>Our site</w:t></w:r>" + field("end") + "</w:p>";
  ASSERT_TRUE(page_.openAtActualSize({"definitions.docx", orvik::testing::docxFrom(parts)}));
  auto& shown = *text();
  const int term = onScreen(shown, page_.at("Term")).get_x(), meaning = onScreen(shown, page_.at("what the term")).get_x();
  EXPECT_NEAR(meaning - term, pixelsAt(158.75, 1.0), 2) << "at the hanging indent, not the stop at " << pixelsAt(255.15, 1.0);
  for (const char* entry : {"Definitions entry", "Payment entry"}) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(colorLook(page_.at(entry), "foreground"), "") << "the page's own ink";
    EXPECT_EQ(intLook(page_.at(entry), "underline"), -9999) << "not underlined";
  }
  EXPECT_EQ(colorLook(page_.at("Our site"), "foreground"), "1a5fb4") << "a link outside the contents looks like one";
  keepScreenshot(*viewer_->window(), "definitions.docx");
}

// Looks word processors show: capitals and small capitals over the letters
// as written, lines split by a line break one line apart (the paragraph's
// spacing only around the paragraph), and a word too long for a narrow
// column kept whole, without a hyphen: its column grows to hold it, and a
// table grown past the page scrolls sideways to its far side.
TEST_F(TextLooksIntegration, CapitalsLineBreaksAndNarrowCellsLookAsInAWordProcessor) {
  rt::RunStyle capitals, smallCapitals;
  capitals.points = smallCapitals.points = 12;
  capitals.capitals = true;
  smallCapitals.smallCapitals = true;
  rt::RunStyle plain;
  plain.points = 12;
  rt::ParagraphStyle spaced;
  spaced.spaceBefore = spaced.spaceAfter = 12;
  rt::Table narrow;
  narrow.columnWidths = {36, 300};
  narrow.rows.push_back(rt::TableRow{{textCell("Lindqvistsson"), textCell("wide")}});
  // Twelve such columns, 432 points as the file gives them.
  rt::Table names;
  rt::TableRow nameRow;
  for (int i = 0; i < 12; ++i) {
    names.columnWidths.push_back(36);
    nameRow.cells.push_back(textCell("Lindqvistsson" + std::to_string(i)));
  }
  names.rows.push_back(nameRow);
  rt::Document document;
  document.body = {
      paragraphOf({runOf("Profile", capitals)}),
      paragraphOf({runOf("Profile", smallCapitals)}),
      paragraphOf({runOf("Profile", plain)}),
      paragraphOf({runOf("Harbour Road 1\nOslo\nNorway", plain)}, spaced),
      paragraphOf({runOf("Next paragraph", plain)}, spaced),
      rt::Block{narrow},
      rt::Block{names},
  };
  ASSERT_TRUE(page_.showAndWait(std::move(document)));
  page_.press("larger");
  settle(0.5);
  auto& view = *text();
  // A word's width as laid out on the page.
  const auto widthOf = [&](const std::string& words, int nth) {
    auto buffer = view.get_buffer();
    Gtk::TextIter start = buffer->begin(), end;
    for (int i = 0; i <= nth; ++i) {
      EXPECT_TRUE(start.forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) << words;
      if (i < nth) start = end;
    }
    return onScreen(view, end).get_x() - onScreen(view, start).get_x();
  };
  const auto laidOut = [&](const std::string& words) {
    auto layout = view.create_pango_layout(words);
    Pango::FontDescription font = view.get_pango_context()->get_font_description();
    font.set_size(int(std::lround(12 * PANGO_SCALE)));
    layout->set_font_description(font);
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    return width;
  };
  EXPECT_EQ(view.get_buffer()->get_text().substr(0, 7), "Profile") << "the letters as written, for a copy";
  EXPECT_NEAR(widthOf("Profile", 0), laidOut("PROFILE"), 1) << "capitals";
  const int small = widthOf("Profile", 1), lower = widthOf("Profile", 2);
  EXPECT_LT(small, laidOut("PROFILE") - 2) << "small capitals are smaller than capitals";
  EXPECT_GT(small, lower + 2) << "and larger than small letters";

  // One line apart inside the paragraph; the paragraph's spacing after it.
  const int first = onScreen(view, page_.at("Harbour Road")).get_y(), second = onScreen(view, page_.at("Oslo")).get_y(),
            third = onScreen(view, page_.at("Norway")).get_y(), next = onScreen(view, page_.at("Next paragraph")).get_y();
  const int line = onScreen(view, page_.at("Harbour Road")).get_height();
  EXPECT_EQ(second - first, line) << "a line break is no paragraph";
  EXPECT_EQ(third - second, line);
  EXPECT_GE(next - third, line + 2 * pixelsAt(12, 1.0) - 1) << "the paragraphs' spacing between them";

  // The narrow column grows to hold its word whole, at actual size too.
  auto* cell = dynamic_cast<Gtk::TextView*>(named(*viewer_->window(), "orvik-document-cell").at(0));
  ASSERT_TRUE(cell);
  ASSERT_EQ(std::string(cell->get_buffer()->get_text()), "Lindqvistsson");
  auto word = cell->get_buffer()->begin();
  EXPECT_EQ(look<gboolean>(word, "insert-hyphens", "insert-hyphens-set").value_or(TRUE), FALSE);
  const auto linesOf = [](Gtk::TextView& view) {
    int lines = 0;
    for (auto iter = view.get_buffer()->begin(); !iter.is_end();) {
      ++lines;
      if (!view.forward_display_line(iter)) break;
    }
    return lines;
  };
  EXPECT_EQ(linesOf(*cell), 1) << "the word is never broken";
  EXPECT_GT(cell->get_width(), pixelsAt(36, 1.0) + 10) << "its column grew past the file's 36 points";
  // The twelve grown columns are wider than the page: it scrolls to them.
  auto* wide = named(*viewer_->window(), "orvik-document-table").at(1);
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(view.get_parent());
  ASSERT_TRUE(scroller);
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return wide->get_width() > scroller->get_width(); }, 10.0))
      << wide->get_width() << " against " << scroller->get_width();
  settle(0.3);
  for (auto* each : named(*viewer_->window(), "orvik-document-cell")) {
    auto* shown = dynamic_cast<Gtk::TextView*>(each);
    ASSERT_TRUE(shown);
    EXPECT_EQ(linesOf(*shown), 1) << std::string(shown->get_buffer()->get_text());
  }
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(wide->gobj(), GTK_WIDGET(view.gobj()), &bounds));
  EXPECT_GE(scroller->get_hadjustment()->get_upper(), bounds.origin.x + bounds.size.width)
      << "the page scrolls to the table's far side";
  screenshot(*viewer_->window(), "capitals-line-breaks-narrow-cell");
}

}  // namespace
}  // namespace orvik
