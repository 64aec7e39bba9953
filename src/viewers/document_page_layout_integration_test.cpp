// The document viewer's page as drawn, under Xvfb: what a table's rows,
// turned heads and filled cells show, the headers of a document's first,
// even and other pages, sections of their own width (DOCX and RTF), and the looks of
// pictures, list labels and links measured on the drawn window. Each test
// writes its own file and opens it as the bridge does. Screenshots go to
// the build tree's test-output/PageLayoutIntegration/ folder.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/test_support/viewer_bench.h"

namespace orvik {
namespace {
using orvik::testing::findNamed;

// The window as drawn, read back: 0xRRGGBB by pixel, in the window's
// coordinates.
struct Drawn {
  int width = 0, height = 0;
  std::vector<guint32> pixels;
  guint32 at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xffffff;
    return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] & 0xffffff;
  }
  static bool dark(guint32 pixel) { return (pixel >> 16 & 0xff) < 110 && (pixel >> 8 & 0xff) < 110 && (pixel & 0xff) < 110; }
  // Pixels of `rect` that are dark.
  int darkIn(const Gdk::Rectangle& rect) const {
    int count = 0;
    for (int y = rect.get_y(); y < rect.get_y() + rect.get_height(); ++y) {
      for (int x = rect.get_x(); x < rect.get_x() + rect.get_width(); ++x) count += dark(at(x, y)) ? 1 : 0;
    }
    return count;
  }
};

Drawn drawnWindow(Gtk::Window& window) {
  Drawn drawn;
  if (GdkTexture* texture = orvik::testing::drawnTexture(window)) {
    orvik::testing::takePixels(texture, drawn);
  }
  return drawn;
}

bool near(guint32 a, guint32 b, int by = 12) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff)) > by) return false;
  }
  return true;
}

// `widget`'s bounds in the window's coordinates.
Gdk::Rectangle inWindow(Gtk::Widget& widget, Gtk::Window& window) {
  graphene_rect_t bounds{};
  if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(window.gobj()), &bounds)) return {};
  return Gdk::Rectangle(int(std::lround(bounds.origin.x)), int(std::lround(bounds.origin.y)),
                        int(std::lround(bounds.size.width)), int(std::lround(bounds.size.height)));
}

const char* kGridStyle =
    "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Liberation Sans\" w:hAnsi=\"Liberation Sans\"/>"
    "<w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>"
    "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:name w:val=\"Table Grid\"/><w:tblPr><w:tblBorders>"
    "<w:top w:val=\"single\" w:sz=\"4\"/><w:left w:val=\"single\" w:sz=\"4\"/><w:bottom w:val=\"single\" w:sz=\"4\"/>"
    "<w:right w:val=\"single\" w:sz=\"4\"/><w:insideH w:val=\"single\" w:sz=\"4\"/><w:insideV w:val=\"single\" w:sz=\"4\"/>"
    "</w:tblBorders></w:tblPr></w:style>";

std::string docxCell(const std::string& text, const std::string& cellProperties = "",
                     const std::string& paragraphProperties = "") {
  return "<w:tc><w:tcPr>" + cellProperties + "</w:tcPr><w:p><w:pPr>" + paragraphProperties +
         "</w:pPr><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p></w:tc>";
}

std::string docxTable(const std::vector<int>& columns, const std::string& rows, const std::string& properties = "") {
  std::string grid;
  for (const int twips : columns) grid += "<w:gridCol w:w=\"" + std::to_string(twips) + "\"/>";
  return "<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid\"/>" + properties + "</w:tblPr><w:tblGrid>" + grid + "</w:tblGrid>" +
         rows + "</w:tbl><w:p/>";
}

class PageLayoutIntegration : public orvik::testing::DocumentViewerBench {
 protected:
  static constexpr double kShowGuardSeconds = 90.0;

  // Opens `bytes` as the file `name` and waits until all of it is in, at
  // Actual Size (1.0).
  bool open(const std::string& name, const std::string& bytes, bool actualSize = true) {
    if (!openDocument(name, bytes, 0, kShowGuardSeconds)) return false;
    if (actualSize) press("larger");
    settle(0.6);
    return !actualSize || viewer_->textScale() == 1.0;
  }

  void press(const std::string& id, int times = 1) {
    auto* button = dynamic_cast<Gtk::Button*>(findNamed(viewer_->window(), "orvik-tool-" + id));
    ASSERT_TRUE(button) << id;
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(button->is_sensitive()) << id;
      g_signal_emit_by_name(button->gobj(), "clicked");
    }
  }

  std::vector<Gtk::Widget*> named(const std::string& name) {
    std::vector<Gtk::Widget*> found;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
      if (std::string(widget.get_name()) == name) found.push_back(&widget);
      for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) walk(*child);
    };
    walk(*viewer_->window());
    return found;
  }

  // The text view of the cell showing `words`, if one does.
  Gtk::TextView* shownCell(const std::string& words) {
    for (auto* widget : named("orvik-document-cell")) {
      auto* view = dynamic_cast<Gtk::TextView*>(widget);
      if (view && std::string(view->get_buffer()->get_text()) == words) return view;
    }
    return nullptr;
  }
  Gtk::TextView* cell(const std::string& words) {
    Gtk::TextView* view = shownCell(words);
    if (!view) ADD_FAILURE() << "no cell " << words;
    return view;
  }

  // How tall a line of `words` in `family` at `points` lays out, logical
  // extents: what a row of it must hold.
  int lineHeight(const std::string& words, const std::string& family, double points) {
    auto layout = text()->create_pango_layout(words);
    Pango::FontDescription font = text()->get_pango_context()->get_font_description();
    font.set_family(family);
    font.set_size(int(std::lround(points * PANGO_SCALE)));
    layout->set_font_description(font);
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    return height;
  }
};

// Rows are as tall as their text at least: the letters' ink lies inside
// the cell's box, between its top and bottom borders, with the file's
// minimum height ("atLeast") adding room and an exact one ("exact") kept;
// in RTF a positive row height is a minimum and a negative one exact.
TEST_F(PageLayoutIntegration, RowsAreAtLeastAsTallAsTheirTextAndTheFilesRowHeights) {
  orvik::testing::DocxParts parts;
  parts.styles = kGridStyle;
  const std::string exactLines = "<w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"exact\"/>";
  parts.body = docxTable({3000, 3000},
                         "<w:tr>" + docxCell("Ångström Ågren") + docxCell("Quality gypsy") + "</w:tr>"
                         "<w:tr><w:trPr><w:trHeight w:val=\"720\"/></w:trPr>" + docxCell("Tall row") + docxCell("at least") + "</w:tr>"
                         "<w:tr><w:trPr><w:trHeight w:val=\"400\" w:hRule=\"exact\"/></w:trPr>" + docxCell("Exact row") + docxCell("twenty") + "</w:tr>"
                         "<w:tr><w:trPr><w:trHeight w:val=\"100\" w:hRule=\"atLeast\"/></w:trPr>" + docxCell("Ÿpsilon Üg", "", exactLines) + docxCell("Jolly") + "</w:tr>");
  ASSERT_TRUE(open("rows.docx", orvik::testing::docxFrom(parts)));
  auto& window = *viewer_->window();
  const Drawn drawn = drawnWindow(window);
  const int line = lineHeight("Ångström Ågren", "Liberation Sans", 11);
  for (const char* words : {"Ångström Ågren", "Quality gypsy", "Ÿpsilon Üg"}) {
    auto* view = cell(words);
    ASSERT_TRUE(view);
    const Gdk::Rectangle box = inWindow(*view->get_parent(), window);
    EXPECT_GE(box.get_height(), line) << words << ": a line of 11 points is " << line << " pixels";
    // Just inside the top and bottom borders (rows across the cell's
    // inside that are mostly ink), across the cell but its side borders:
    // no letter's ink touches them.
    const int inside = box.get_width() - 10;
    const auto ink = [&](int y) { return drawn.darkIn(Gdk::Rectangle(box.get_x() + 5, y, inside, 1)); };
    int top = box.get_y() - 3, bottom = box.get_y() + box.get_height() + 2;
    while (top < bottom && ink(top + 1) * 2 < inside) ++top;      // to the top border
    while (top < bottom && ink(top + 1) * 2 >= inside) ++top;     // past it
    while (bottom > top && ink(bottom - 1) * 2 < inside) --bottom;  // to the bottom border
    while (bottom > top && ink(bottom - 1) * 2 >= inside) --bottom;  // past it
    EXPECT_EQ(ink(top + 1), 0) << words << " under the top border";
    EXPECT_EQ(ink(bottom - 1), 0) << words << " over the bottom border";
    EXPECT_GT(drawn.darkIn(Gdk::Rectangle(box.get_x() + 3, box.get_y() + 2, inside, box.get_height() - 4)), 20)
        << words << " is drawn";
  }
  screenshot(window, "rows");
  const auto rowHeight = [&](const char* words) {
    auto* view = cell(words);
    return view ? view->get_parent()->get_height() : -1;
  };
  EXPECT_GE(rowHeight("Tall row"), 48 - 1) << "36 points at least";
  EXPECT_NEAR(rowHeight("Exact row"), 27, 1) << "20 points exactly";
  viewer_->close();
}


// A head written bottom to top or top to bottom ("Region") is drawn at
// Actual Size, its ink inside its cell; cells filled green whose margins are
// none keep their fill around their text, as one with margins does.
TEST_F(PageLayoutIntegration, TurnedHeadsAreDrawnAndFilledCellsWithoutMarginsKeepTheirFill) {
  orvik::testing::DocxParts parts;
  parts.styles = kGridStyle;
  const std::string green = "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"00B050\"/>";
  const std::string none =
      "<w:tcMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"0\" w:type=\"dxa\"/><w:bottom w:w=\"0\" "
      "w:type=\"dxa\"/><w:right w:w=\"0\" w:type=\"dxa\"/></w:tcMar>";
  parts.body = docxTable({500, 500, 2400},
                         "<w:tr><w:trPr><w:tblHeader/><w:trHeight w:val=\"1100\"/></w:trPr>" +
                             docxCell("Region", "<w:textDirection w:val=\"btLr\"/>") +
                             docxCell("Office", "<w:textDirection w:val=\"tbRl\"/>") + docxCell("Sales") + "</w:tr>"
                             "<w:tr>" + docxCell("N", green + none) + docxCell("S", none + green) +
                             docxCell("Filled with margins", green) + "</w:tr>");
  ASSERT_TRUE(open("heads.docx", orvik::testing::docxFrom(parts)));
  auto& window = *viewer_->window();
  const Drawn drawn = drawnWindow(window);
  for (const char* words : {"Region", "Office"}) {
    auto* view = cell(words);
    ASSERT_TRUE(view);
    const Gdk::Rectangle box = inWindow(*view->get_parent(), window);
    EXPECT_GE(box.get_height(), 30) << words;
    EXPECT_GT(drawn.darkIn(Gdk::Rectangle(box.get_x() + 2, box.get_y() + 2, box.get_width() - 4, box.get_height() - 4)), 30)
        << words << " is drawn in its cell " << box.get_x() << "," << box.get_y() << " " << box.get_width() << "x"
        << box.get_height();
  }
  for (const char* words : {"N", "S", "Filled with margins"}) {
    auto* view = cell(words);
    ASSERT_TRUE(view);
    const Gdk::Rectangle box = inWindow(*view->get_parent(), window);
    // Below the letter, inside the borders: the cell's fill.
    const guint32 below = drawn.at(box.get_x() + box.get_width() / 2, box.get_y() + box.get_height() - 3);
    const guint32 side = drawn.at(box.get_x() + box.get_width() - 3, box.get_y() + box.get_height() / 2);
    EXPECT_TRUE(near(below, 0x00b050)) << words << std::hex << " shows " << below;
    EXPECT_TRUE(near(side, 0x00b050)) << words << std::hex << " shows " << side;
  }
  screenshot(window, "heads");
}


// A table of the months in a landscape section, one sized as all of that
// section's width and one by its columns: each is as wide as the section
// makes it, wider than the portrait page shown, and scrolling sideways
// brings its last columns ("Nov", "Dec") into view; so does it for an
// invoice after Larger six times, its amounts whole.
TEST_F(PageLayoutIntegration, ALandscapeSectionsTablesAreAsWideAsItAndEveryColumnCanBeScrolledTo) {
  const char* months[] = {"Region", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string head, row;
  for (const char* month : months) head += docxCell(month);
  for (int i = 0; i < 13; ++i) row += docxCell(i == 0 ? "North" : std::to_string(1000 + i * 37));
  const std::vector<int> columns(13, 1100);
  orvik::testing::DocxParts parts;
  parts.styles = kGridStyle;
  parts.body = "<w:p><w:r><w:t>Portrait text</w:t></w:r></w:p>"
               "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/>"
               "</w:sectPr></w:pPr></w:p>" +
               docxTable(columns, "<w:tr>" + head + "</w:tr><w:tr>" + row + "</w:tr>",
                         "<w:tblW w:w=\"5000\" w:type=\"pct\"/>") +
               docxTable(columns, "<w:tr>" + head + "</w:tr><w:tr>" + row + "</w:tr>") +
               "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>"
               "<w:pgMar w:left=\"1134\" w:right=\"1134\"/></w:sectPr></w:pPr></w:p>"
               "<w:p><w:r><w:t>Portrait again</w:t></w:r></w:p>";
  parts.sectionProperties =
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/></w:sectPr>";
  ASSERT_TRUE(open("months.docx", orvik::testing::docxFrom(parts)));
  auto& window = *viewer_->window();
  auto* page = text();
  ASSERT_TRUE(page);
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(page->get_parent());
  ASSERT_TRUE(scroller);
  const auto grids = named("orvik-document-table");
  ASSERT_EQ(grids.size(), 2u);
  const int pageText = page->get_hadjustment()->get_page_size() - page->get_left_margin() - page->get_right_margin();
  // The section's column is 728.5 points against the page's 451.3.
  EXPECT_GT(grids[0]->get_width(), pageText * 1.4) << "as wide as the landscape column, not the page's";
  auto horizontal = scroller->get_hadjustment();
  horizontal->set_value(horizontal->get_upper() - horizontal->get_page_size());
  settle(0.4);
  // The scroll moves the tables at the next frame's layout.
  testing::awaitFrame(window);
  const Gdk::Rectangle shown = inWindow(*scroller, window);
  for (auto* grid : grids) {
    const Gdk::Rectangle table = inWindow(*grid, window);
    EXPECT_LE(table.get_x() + table.get_width(), shown.get_x() + shown.get_width()) << "its far edge is in view";
  }
  Gtk::TextView* dec = nullptr;
  for (auto* widget : named("orvik-document-cell")) {
    auto* view = dynamic_cast<Gtk::TextView*>(widget);
    if (view && std::string(view->get_buffer()->get_text()) == "Dec") dec = view;
  }
  ASSERT_TRUE(dec);
  const Gdk::Rectangle decBox = inWindow(*dec, window);
  EXPECT_GE(decBox.get_x(), shown.get_x());
  EXPECT_LE(decBox.get_x() + decBox.get_width(), shown.get_x() + shown.get_width()) << "Dec is in view";
  screenshot(window, "months");
  viewer_->close();

  // Other shapes of the section's table, each opened at Actual Size: its
  // last column ("Dec") can be scrolled into view. A long sheet (more than
  // kTableCellsAllWithText cells: its own grid, its far cells hollow, the
  // table waiting until the view comes near), centred and sized as all of
  // the section's width; the same in RTF; and hostile grids whose line
  // Pango measured past what its int holds, leaving nothing to scroll to:
  // a thousand columns each as wide as a file may make one, and thousands
  // of cells each holding a word of 70 letters.
  const auto sheet = [&](int columns, int twips, int rows, const std::string& properties, const std::string& word = "c") {
    std::string body;
    for (int r = 0; r < rows; ++r) {
      body += "<w:tr>";
      for (int i = 0; i < columns; ++i) {
        const int month = i - (columns - 13);  // the months end the row
        body += docxCell(r == 0 ? (month >= 0 ? months[month] : word + std::to_string(i))
                                : std::to_string(1000 + r * 13 + i));
      }
      body += "</w:tr>";
    }
    orvik::testing::DocxParts sheetParts;
    sheetParts.styles = kGridStyle;
    sheetParts.body = "<w:p><w:r><w:t>Portrait text</w:t></w:r></w:p>"
                      "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/></w:sectPr></w:pPr></w:p>" +
                      docxTable(std::vector<int>(std::size_t(columns), twips), body, properties) +
                      "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>"
                      "<w:pgMar w:left=\"1134\" w:right=\"1134\"/></w:sectPr></w:pPr></w:p>";
    sheetParts.sectionProperties = parts.sectionProperties;
    return orvik::testing::docxFrom(sheetParts);
  };
  std::string rtfRows;
  for (int r = 0; r < 45; ++r) {
    rtfRows += "\\trowd";
    for (int i = 1; i <= 13; ++i) rtfRows += "\\clbrdrt\\brdrs\\clbrdrb\\brdrs\\cellx" + std::to_string(1100 * i);
    for (int i = 0; i < 13; ++i) rtfRows += std::string("\\pard\\intbl ") + (r == 0 ? months[i] : std::to_string(1000 + i)) + "\\cell";
    rtfRows += "\\row";
  }
  const struct {
    const char* shape;
    std::string file, bytes;
  } shapes[] = {
      {"a long sheet", "sheet.docx", sheet(13, 1100, 45, "")},
      {"a long sheet, centred, as wide as the section", "centred.docx",
       sheet(13, 1100, 45, "<w:jc w:val=\"center\"/><w:tblW w:w=\"5000\" w:type=\"pct\"/>")},
      {"a long sheet in RTF", "sheet.rtf",
       "{\\rtf1\\ansi{\\fonttbl{\\f0 Liberation Sans;}}\\paperw11906\\paperh16838\\sectd\\pard\\f0\\fs22 Portrait"
       "\\par\\sect\\sectd\\lndscpsxn\\pgwsxn16838\\pghsxn11906\\marglsxn1134\\margrsxn1134 " + rtfRows + "\\pard\\par}"},
      {"a thousand columns, each a billion twips", "hostile.docx", sheet(1000, 1000000000, 2, "")},
      {"thousands of cells, each a word as wide as a word may be", "words.docx",
       sheet(3999, 400, 1, "", std::string(70, 'W'))},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.shape);
    ASSERT_TRUE(open(shape.file, shape.bytes));
    auto* shownPage = text();
    ASSERT_TRUE(shownPage);
    auto* shownScroller = dynamic_cast<Gtk::ScrolledWindow*>(shownPage->get_parent());
    ASSERT_TRUE(shownScroller);
    auto across = shownScroller->get_hadjustment();
    EXPECT_GT(across->get_upper(), across->get_page_size()) << "the page scrolls sideways";
    across->set_value(across->get_upper() - across->get_page_size());
    // A long table's cells get their text a few a turn as the view nears them.
    testing::runMainLoopUntil([&] { return shownCell("Dec") != nullptr; }, 20.0);
    settle(0.4);
    testing::awaitFrame(*viewer_->window());
    auto* last = cell("Dec");
    ASSERT_TRUE(last);
    const Gdk::Rectangle view = inWindow(*shownScroller, *viewer_->window());
    const Gdk::Rectangle box = inWindow(*last, *viewer_->window());
    EXPECT_GE(box.get_x(), view.get_x());
    EXPECT_LE(box.get_x() + box.get_width(), view.get_x() + view.get_width()) << "Dec is in view";
    viewer_->close();
  }
}


// The same months in an RTF landscape section (\lndscpsxn after \sectd):
// a table sized as all of the section's width is as wide as that column,
// wider than the portrait page shown, and one sized by its cells keeps
// their width.
TEST_F(PageLayoutIntegration, AnRtfLandscapeSectionsTablesAreAsWideAsIt) {
  const char* months[] = {"Region", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto table = [&](const std::string& width) {
    std::string row = "\\trowd" + width;
    for (int i = 1; i <= 13; ++i) row += "\\clbrdrt\\brdrs\\clbrdrb\\brdrs\\cellx" + std::to_string(1100 * i);
    std::string out = row;
    for (const char* month : months) out += std::string("\\pard\\intbl ") + month + "\\cell";
    out += "\\row" + row;
    for (int i = 0; i < 13; ++i) out += "\\pard\\intbl " + (i == 0 ? std::string("North") : std::to_string(1000 + i * 37)) + "\\cell";
    return out + "\\row";
  };
  const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Liberation Sans;}}\\paperw11906\\paperh16838\\margl1440\\margr1440"
                          "\\sectd\\pard\\f0\\fs22 Portrait text\\par\\sect\\sectd\\lndscpsxn\\pgwsxn16838\\pghsxn11906"
                          "\\marglsxn1134\\margrsxn1134 " + table("\\trftsWidth2\\trwWidth5000") + "\\pard Between\\par" + table("") +
                          "\\pard\\par\\sect\\sectd\\pard Portrait again\\par}";
  ASSERT_TRUE(open("months.rtf", rtf));
  auto* page = text();
  ASSERT_TRUE(page);
  const auto grids = named("orvik-document-table");
  ASSERT_EQ(grids.size(), 2u);
  const int pageText = page->get_hadjustment()->get_page_size() - page->get_left_margin() - page->get_right_margin();
  // The section's column is 728.5 points against the page's 451.3.
  EXPECT_GT(grids[0]->get_width(), pageText * 1.4) << "as wide as the landscape column, not the page's";
  // Thirteen cells of 55 points: 953 pixels at Actual Size.
  EXPECT_GT(grids[1]->get_width(), 940) << "as wide as its cells, not squeezed";
  screenshot(*viewer_->window(), "rtf-months");
}

// A link to a bookmark past tables whose cells are made only as the view
// comes near them: once the view is there and the tables are made, the
// bookmarked line shows whole, a few pixels below the page's top edge,
// not under it.
TEST_F(PageLayoutIntegration, ALinkedBookmarksLineShowsWholeBelowThePagesTopEdge) {
  std::string body = "<w:p><w:hyperlink w:anchor=\"target\"><w:r><w:t>Go to the target</w:t></w:r></w:hyperlink></w:p>";
  for (int i = 0; i < 40; ++i) body += "<w:p><w:r><w:t>Filler line " + std::to_string(i) + "</w:t></w:r></w:p>";
  // Tables whose stand-ins are far from their made height: cells of long
  // words that wrap in narrow columns.
  std::string longCell;
  for (int i = 0; i < 30; ++i) longCell += "Extraordinarily ";
  for (int t = 0; t < 6; ++t) {
    body += docxTable({900, 900, 900}, "<w:tr>" + docxCell(longCell) + docxCell("b") + docxCell("c") + "</w:tr><w:tr>" +
                                           docxCell("d") + docxCell(longCell) + docxCell("f") + "</w:tr>");
  }
  body += "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"target\"/><w:r><w:rPr><w:sz w:val=\"40\"/></w:rPr>"
          "<w:t>The bookmarked heading</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p>";
  for (int i = 0; i < 80; ++i) body += "<w:p><w:r><w:t>Tail line " + std::to_string(i) + "</w:t></w:r></w:p>";
  orvik::testing::DocxParts parts;
  parts.styles = kGridStyle;
  parts.body = body;
  ASSERT_TRUE(open("bookmark.docx", orvik::testing::docxFrom(parts)));
  auto& view = *text();
  auto buffer = view.get_buffer();
  Gtk::TextIter link, end, target, targetEnd;
  ASSERT_TRUE(buffer->begin().forward_search("Go to the target", Gtk::TextSearchFlags::TEXT_ONLY, link, end));
  ASSERT_TRUE(buffer->begin().forward_search("The bookmarked heading", Gtk::TextSearchFlags::TEXT_ONLY, target, targetEnd));
  Gdk::Rectangle spot;
  view.get_iter_location(link, spot);
  int x = 0, y = 0;
  view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, spot.get_x() + 2, spot.get_y() + spot.get_height() / 2, x, y);
  ASSERT_TRUE(viewer_->richTextView()->clickAt(view, x, y));
  // Until the tables near it are made and laid out.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return viewer_->richTextView()->finished(); }, 20.0));
  settle(0.5);
  Gdk::Rectangle visible, line;
  view.get_visible_rect(visible);
  view.get_iter_location(target, line);
  EXPECT_GE(line.get_y() - visible.get_y(), 4) << "the line's top is below the page's top edge";
  EXPECT_LE(line.get_y() - visible.get_y(), 60) << "and near it";
  EXPECT_LE(line.get_y() + line.get_height(), visible.get_y() + visible.get_height());
  screenshot(*viewer_->window(), "bookmark");
}

// The page's layout moves the view by itself while a followed link's line
// is kept: a stand-in above the line gives way to a shorter table while
// lines further up are laid out at their real heights, and GTK's view,
// keeping its top line where it was, lands past the line. None of it is
// the reader's scroll: the line comes back whole below the top edge. The
// reader's wheel is, and the view stays where the reader takes it.
TEST_F(PageLayoutIntegration, AFollowedLinksLineComesBackAfterTheLayoutsOwnMovesAndStaysLeftAtTheReadersWheel) {
  std::string body = "<w:p><w:hyperlink w:anchor=\"target\"><w:r><w:t>Go to the target</w:t></w:r></w:hyperlink></w:p>";
  for (int i = 0; i < 40; ++i) body += "<w:p><w:r><w:t>Filler line " + std::to_string(i) + "</w:t></w:r></w:p>";
  body += "<w:p><w:r><w:t>Standing in</w:t></w:r></w:p>"
          "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"target\"/><w:r><w:t>The bookmarked heading</w:t></w:r>"
          "<w:bookmarkEnd w:id=\"1\"/></w:p>";
  for (int i = 0; i < 300; ++i) body += "<w:p><w:r><w:t>Tail line " + std::to_string(i) + "</w:t></w:r></w:p>";
  orvik::testing::DocxParts parts;
  parts.styles = kGridStyle;
  parts.body = body;
  ASSERT_TRUE(open("moves.docx", orvik::testing::docxFrom(parts)));
  auto& view = *text();
  auto buffer = view.get_buffer();
  auto adjustment = view.get_vadjustment();
  const auto paragraph = [&](const char* words) {
    Gtk::TextIter start, end;
    EXPECT_TRUE(buffer->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) << words;
    end.forward_to_line_end();
    return std::pair{start, end};
  };
  // Where the bookmarked line's text stands below the view's top edge.
  const auto offset = [&] {
    Gdk::Rectangle visible, line;
    view.get_visible_rect(visible);
    view.get_iter_location(paragraph("The bookmarked heading").first, line);
    return line.get_y() - visible.get_y();
  };
  const auto shownWell = [&] { return offset() >= 4 && offset() <= 60; };
  // Lines as tall as a waiting table's stand-in: the one right above the
  // bookmark, and one far up.
  auto standIn = buffer->create_tag();
  standIn->property_pixels_below_lines() = 1500;
  auto farUp = buffer->create_tag();
  farUp->property_pixels_below_lines() = 900;
  const auto [standStart, standEnd] = paragraph("Standing in");
  buffer->apply_tag(standIn, standStart, standEnd);
  const auto [farStart, farEnd] = paragraph("Filler line 3");
  buffer->apply_tag(farUp, farStart, farEnd);
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return adjustment->get_upper() > 3000; }, 10.0));

  auto [link, linkEnd] = paragraph("Go to the target");
  Gdk::Rectangle spot;
  view.get_iter_location(link, spot);
  int x = 0, y = 0;
  view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, spot.get_x() + 2, spot.get_y() + spot.get_height() / 2, x, y);
  ASSERT_TRUE(viewer_->richTextView()->clickAt(view, x, y));
  ASSERT_TRUE(testing::runMainLoopUntil(shownWell, 10.0)) << offset();
  // The view's top edge lies in the stand-in's line. Both lines take their
  // real heights in one layout: the one far up moves the view (the top
  // line kept where it was), past the end of the shortened line.
  standIn->property_pixels_below_lines() = 0;
  farUp->property_pixels_below_lines() = 0;
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return !viewer_->richTextView()->followingBookmark(); }, 20.0));
  EXPECT_TRUE(shownWell()) << offset();

  // The reader's own input ends the following at once: the view goes
  // where the reader takes it and stays, though the line is still found
  // elsewhere. Each input as the page's scrolled window hears it.
  auto* scroller = view.get_ancestor(GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_TRUE(scroller);
  const auto controller = [&](const char* name) {
    GtkEventController* found = testing::controllerNamed(*scroller, name);
    EXPECT_TRUE(found) << name;
    return found;
  };
  struct Input {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Input> inputs = {
      {"a wheel turn", [&] {
         gboolean handled = FALSE;
         g_signal_emit_by_name(controller("orvik-bookmark-wheel"), "scroll", 0.0, -1.0, &handled);
       }},
      {"a touchpad's scroll", [&] { g_signal_emit_by_name(controller("orvik-bookmark-wheel"), "scroll-begin"); }},
      {"a press on the scroll bar", [&] { g_signal_emit_by_name(controller("orvik-bookmark-press"), "pressed", 1, 5.0, 5.0); }},
      {"Page Up", [&] {
         gboolean handled = FALSE;
         g_signal_emit_by_name(controller("orvik-bookmark-keys"), "key-pressed", guint(GDK_KEY_Page_Up), 0u,
                               GdkModifierType(0), &handled);
       }},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.what);
    adjustment->set_value(0);
    ASSERT_TRUE(viewer_->richTextView()->clickAt(view, x, y));
    ASSERT_TRUE(viewer_->richTextView()->followingBookmark());
    input.make();
    EXPECT_FALSE(viewer_->richTextView()->followingBookmark());
    const double readers = adjustment->get_value() - 300;
    adjustment->set_value(readers);
    // Frames, and the turns after them, in which a keeper would have put
    // the line back.
    int frames = 0;
    view.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) { return ++frames < 5; });
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return frames >= 5; }, 10.0));
    bool turned = false;
    Glib::signal_idle().connect_once([&] { turned = true; }, Glib::PRIORITY_LOW + 10);
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return turned; }, 10.0));
    EXPECT_EQ(adjustment->get_value(), readers);
  }
}


// A list whose labels are followed by a space ("w:suff" space) or nothing
// starts its text right after the label, not at the hanging indent a tab
// goes to; one followed by a tab does, and a copy takes what stands there.
TEST_F(PageLayoutIntegration, ALabelFollowedByASpaceOrNothingIsNotGivenATabsGap) {
  orvik::testing::DocxParts parts;
  parts.styles = kGridStyle;
  const auto level = [](const char* id, const char* suffix) {
    return std::string("<w:abstractNum w:abstractNumId=\"") + id + "\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
           "<w:numFmt w:val=\"decimal\"/>" + (suffix[0] ? std::string("<w:suff w:val=\"") + suffix + "\"/>" : "") +
           "<w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"2160\" w:hanging=\"1440\"/></w:pPr></w:lvl></w:abstractNum>";
  };
  parts.numbering = level("1", "space") + level("2", "nothing") + level("3", "") +
                    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId "
                    "w:val=\"2\"/></w:num><w:num w:numId=\"3\"><w:abstractNumId w:val=\"3\"/></w:num>";
  const auto item = [](const char* id, const char* text) {
    return std::string("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"") + id +
           "\"/></w:numPr></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  };
  parts.body = item("1", "Spaced") + item("2", "Joined") + item("3", "Tabbed");
  ASSERT_TRUE(open("labels.docx", orvik::testing::docxFrom(parts)));
  auto& view = *text();
  auto buffer = view.get_buffer();
  const auto xOf = [&](const char* words) {
    Gtk::TextIter start, end;
    EXPECT_TRUE(buffer->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) << words;
    Gdk::Rectangle where;
    view.get_iter_location(start, where);
    auto line = start;
    line.set_line_offset(0);
    Gdk::Rectangle label;
    view.get_iter_location(line, label);
    return where.get_x() - label.get_x();
  };
  // The hanging indent is 72 points, 96 pixels at Actual Size; "1." and a
  // space take about a dozen.
  EXPECT_LT(xOf("Spaced"), 30);
  EXPECT_GT(xOf("Spaced"), xOf("Joined"));
  EXPECT_LT(xOf("Joined"), 20);
  EXPECT_NEAR(xOf("Tabbed"), 96, 3);
  EXPECT_NE(std::string(buffer->get_text()).find("1. Spaced"), std::string::npos);
  EXPECT_NE(std::string(buffer->get_text()).find("1.Joined"), std::string::npos);
}


// A glossary's terms hang an inch out; a term longer than that puts its
// meaning at the next of the document's default tab stops (half an inch
// where the file names none; w:defaultTabStop, \deftab), as word processors
// do, not at a repeat of the hanging stop's inch further right.
TEST_F(PageLayoutIntegration, AMeaningAfterALongTermGoesToTheNextDefaultTabStop) {
  const std::vector<std::string> terms = {"Term",         "Assignee",           "Consideration", "Indemnified Party",
                                          "Effective Date", "Confidential Information", "Intellectual Property Rights"};
  std::string docxBody, rtfBody;
  for (const auto& term : terms) {
    docxBody += "<w:p><w:pPr><w:ind w:left=\"1440\" w:hanging=\"1440\"/></w:pPr><w:r><w:t>" + term +
                "</w:t></w:r><w:r><w:tab/><w:t>Meaning</w:t></w:r></w:p>";
    rtfBody += "\\pard\\li1440\\fi-1440 " + term + "\\tab Meaning\\par ";
  }
  const auto docx = [&](const std::string& settings) {
    orvik::testing::DocxParts parts;
    parts.styles = kGridStyle;
    parts.settings = settings;
    parts.body = docxBody;
    return orvik::testing::docxFrom(parts);
  };
  struct Case {
    const char* name;
    std::string bytes;
    int step;  // pixels between default stops at Actual Size
  };
  const Case cases[] = {
      {"terms.docx", docx(""), 48},
      {"wide-stops.docx", docx("<w:defaultTabStop w:val=\"1080\"/>"), 72},
      {"terms.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Liberation Sans;}}\\f0\\fs24 " + rtfBody + "}", 48},
      {"wide-stops.rtf", "{\\rtf1\\ansi\\deftab1080{\\fonttbl{\\f0 Liberation Sans;}}\\f0\\fs24 " + rtfBody + "}", 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open(c.name, c.bytes));
    auto& view = *text();
    auto buffer = view.get_buffer();
    auto from = buffer->begin();
    for (const auto& term : terms) {
      SCOPED_TRACE(term);
      Gtk::TextIter start, end, meaning, after;
      ASSERT_TRUE(from.forward_search(term + "\t", Gtk::TextSearchFlags::TEXT_ONLY, start, end));
      ASSERT_TRUE(end.forward_search("Meaning", Gtk::TextSearchFlags::TEXT_ONLY, meaning, after));
      auto tab = end;
      tab.backward_char();
      auto line = start;
      line.set_line_offset(0);
      Gdk::Rectangle lineStart, tabStart, meaningStart;
      view.get_iter_location(line, lineStart);
      view.get_iter_location(tab, tabStart);
      view.get_iter_location(meaning, meaningStart);
      const int termEnds = tabStart.get_x() - lineStart.get_x();
      const int meaningAt = meaningStart.get_x() - lineStart.get_x();
      if (termEnds < 96) {
        EXPECT_NEAR(meaningAt, 96, 2) << "a short term's meaning at the hanging indent";
      } else {
        const int expected = (termEnds / c.step + 1) * c.step;
        EXPECT_NEAR(meaningAt, expected, 2) << "the term ends at " << termEnds;
      }
      from = after;
    }
    viewer_->close();
  }
}

// A picture cropped by the file (a:srcRect, a quarter off its left side):
// the strip cut off shows nowhere and the rest fills the shown size, not
// squeezed into it.
TEST_F(PageLayoutIntegration, APicturesCropCutsItsStripOffAndKeepsTheRestUnsqueezed) {
  // 200 × 100 pixels: its left quarter red, the rest green.
  auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, false, 8, 200, 100);
  pixbuf->fill(0x20b040ff);
  Gdk::Pixbuf::create_subpixbuf(pixbuf, 0, 0, 50, 100)->fill(0xe02020ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf->gobj(), &buffer, &size, "png", nullptr, nullptr));
  const std::string png(buffer, size);
  g_free(buffer);
  orvik::testing::DocxParts parts;
  parts.media = {{"strip.png", png}};
  // What is kept, 150 × 100 pixels, at 96 dots an inch: 112.5 × 75 points.
  parts.body =
      "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"1428750\" cy=\"952500\"/><wp:docPr id=\"1\" name=\"p\"/>"
      "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
      "<pic:blipFill><a:blip r:embed=\"rIdstrip.png\"/><a:srcRect l=\"25000\"/><a:stretch><a:fillRect/></a:stretch>"
      "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
  ASSERT_TRUE(open("cropped.docx", orvik::testing::docxFrom(parts)));
  const Drawn drawn = drawnWindow(*viewer_->window());
  int left = drawn.width, right = -1, top = drawn.height, bottom = -1, red = 0;
  for (int y = 0; y < drawn.height; ++y) {
    for (int x = 0; x < drawn.width; ++x) {
      const guint32 pixel = drawn.at(x, y);
      if (near(pixel, 0xe02020, 30)) ++red;
      if (!near(pixel, 0x20b040, 30)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  EXPECT_EQ(red, 0) << "the strip cut off shows nowhere";
  EXPECT_NEAR(right - left + 1, 150, 2) << "the rest at its own width";
  EXPECT_NEAR(bottom - top + 1, 100, 4) << "and height";
  screenshot(*viewer_->window(), "cropped");
}


// Roman labels right-aligned by the list (w:lvlJc right) end together, a
// gap before their text, which starts at the hanging indent for each.
TEST_F(PageLayoutIntegration, RightAlignedLabelsEndTogetherAGapBeforeTheirText) {
  orvik::testing::DocxParts parts;
  parts.styles = kGridStyle;
  parts.numbering =
      "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"lowerRoman\"/>"
      "<w:lvlText w:val=\"%1.\"/><w:lvlJc w:val=\"right\"/><w:pPr><w:ind w:left=\"1080\" w:hanging=\"360\"/></w:pPr>"
      "</w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>";
  for (const char* words : {"until", "unless", "upon"}) {
    parts.body += std::string("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
                              "<w:r><w:t>") + words + "</w:t></w:r></w:p>";
  }
  ASSERT_TRUE(open("roman.docx", orvik::testing::docxFrom(parts)));
  auto& view = *text();
  auto buffer = view.get_buffer();
  std::vector<int> labelEnds, textStarts;
  for (const char* words : {"until", "unless", "upon"}) {
    Gtk::TextIter start, end;
    ASSERT_TRUE(buffer->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) << words;
    Gdk::Rectangle where;
    view.get_iter_location(start, where);
    textStarts.push_back(where.get_x());
    // The label's last character: the "." before the tab before the text.
    auto dot = start;
    dot.backward_chars(2);
    ASSERT_EQ(dot.get_char(), gunichar('.')) << words;
    Gdk::Rectangle label;
    view.get_iter_location(dot, label);
    labelEnds.push_back(label.get_x() + label.get_width());
  }
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_NEAR(labelEnds[i], labelEnds[0], 1) << "the labels end together";
    EXPECT_EQ(textStarts[i], textStarts[0]) << "the text starts together";
  }
  for (std::size_t i = 0; i < 3; ++i) EXPECT_GE(textStarts[i] - labelEnds[i], 3) << "a gap before the text";
}


// A right-aligned label ends at the number position, the first line's
// start (the indent less the hanging one, or plus the first line's), and
// hangs left of it; the text starts at the indent, or after the space the
// list asks for. So it is in RTF (\leveljc2) as in DOCX (w:lvlJc right).
TEST_F(PageLayoutIntegration, RightAlignedLabelsEndAtTheNumberPositionAndTheTextStartsAtTheIndent) {
  const auto docx = [](const std::string& indent, const std::string& suffix) {
    orvik::testing::DocxParts parts;
    parts.styles = kGridStyle;
    parts.numbering =
        "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"lowerRoman\"/>" +
        suffix + "<w:lvlText w:val=\"%1.\"/><w:lvlJc w:val=\"right\"/><w:pPr>" + indent +
        "</w:pPr></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"1\"/></w:num>";
    for (const char* words : {"until", "unless", "upon"}) {
      parts.body += std::string("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
                                "<w:r><w:t>") + words + "</w:t></w:r></w:p>";
    }
    return orvik::testing::docxFrom(parts);
  };
  std::string rtf =
      "{\\rtf1{\\fonttbl{\\f0 Liberation Sans;}}{\\*\\listtable{\\list{\\listlevel\\levelnfc2\\leveljc2\\levelstartat1"
      "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}\\fi-360\\li1080}\\listid1}}"
      "{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}\\f0\\fs22";
  for (const char* words : {"until", "unless", "upon"}) rtf += std::string("\\pard\\ls1\\fi-360\\li1080 ") + words + "\\par";
  rtf += "}";
  // Points from the text column's edge: where the labels end, and where
  // the text starts (-1: right after the label and a space).
  struct Case {
    const char* name;
    std::string bytes;
    double numberAt, textAt;
  };
  const Case cases[] = {
      {"hanging.docx", docx("<w:ind w:left=\"1080\" w:hanging=\"360\"/>", ""), 36, 54},
      {"first line.docx", docx("<w:ind w:left=\"360\" w:firstLine=\"720\"/>", ""), 54, 72},
      {"spaced.docx", docx("<w:ind w:left=\"1080\" w:hanging=\"360\"/>", "<w:suff w:val=\"space\"/>"), 36, -1},
      {"joined.docx", docx("<w:ind w:left=\"1080\" w:hanging=\"360\"/>", "<w:suff w:val=\"nothing\"/>"), 36, 36},
      // No room left of the number position: the labels start at the
      // column's edge, not in the page's margin.
      {"at the edge.docx", docx("<w:ind w:left=\"720\" w:hanging=\"720\"/>", ""), 0, 36},
      {"hanging.rtf", rtf, 36, 54},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(open(c.name, c.bytes));
    auto& view = *text();
    auto buffer = view.get_buffer();
    const double pixelsPerPoint = richtext::kPixelsPerPoint;
    for (const char* words : {"until", "unless", "upon"}) {
      Gtk::TextIter start, end;
      ASSERT_TRUE(buffer->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) << words;
      Gdk::Rectangle where;
      view.get_iter_location(start, where);
      // The label's first character, after the tab to where it ends, and its
      // last: the "." before what stands between it and the text.
      auto dot = start;
      while (dot.backward_char() && dot.get_char() != gunichar('.')) {
      }
      ASSERT_EQ(dot.get_char(), gunichar('.')) << words;
      auto first = dot;
      first.set_line_offset(1);
      Gdk::Rectangle label, opening;
      view.get_iter_location(dot, label);
      view.get_iter_location(first, opening);
      const int labelEnd = label.get_x() + label.get_width() - view.get_left_margin();
      const int textStart = where.get_x() - view.get_left_margin();
      if (c.numberAt > 0) {
        EXPECT_NEAR(labelEnd, c.numberAt * pixelsPerPoint, 1.5) << words << ": the label ends at the number position";
      } else {
        EXPECT_NEAR(opening.get_x() - view.get_left_margin(), 0, 1) << words << ": the label starts at the edge";
      }
      if (c.textAt >= 0) {
        EXPECT_NEAR(textStart, c.textAt * pixelsPerPoint, 1.5) << words << ": the text starts at the indent";
      } else {
        EXPECT_GT(textStart, labelEnd) << words;
        EXPECT_LT(textStart, labelEnd + 8) << words << ": a space after the label";
      }
    }
    viewer_->close();
  }
}

}  // namespace
}  // namespace orvik
