// Tables in the document viewer's rich text, under Xvfb: cells in rows at
// their columns' widths with tables within cells; cells that take their
// alignment, margins, spacing, borders and direction from the file; tables
// centred, indented or across the page as the file says, and grown with
// their text past the page, which scrolls to them; a long document's cells
// made only near the view; and a copy that takes every table's cells in
// reading order, or a cell's own selection.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/rich_text/view/table_cell_widgets.h"
#include "viewers/test_support/built_documents.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/office_documents.h"
#include "viewers/test_support/rich_text_page.h"
#include "viewers/test_support/text_view_probes.h"
#include "viewers/test_support/window_picture.h"

namespace orvik {
namespace {
namespace rt = richtext;
using testing::cellOf;
using testing::cellText;
using testing::cvs;
using testing::drawnWindow;
using testing::keepScreenshot;
using testing::named;
using testing::Office;
using testing::onScreen;
using testing::paragraphOf;
using testing::pixelsAt;
using testing::runOf;
using testing::textCell;
using testing::WindowPicture;

// The viewer's window on the bench, with the page it shows.
class DocumentTablesIntegration : public testing::DocumentViewerBench {
 protected:
  testing::RichTextPage page_{*this};
};

TEST_F(DocumentTablesIntegration, ATableShowsItsCellsInRowsAtItsColumnWidthsWithTablesWithinCells) {
  // Two rows of three columns, the first row's last two merged; a table
  // within the last cell.
  rt::Table inner;
  inner.columnWidths = {60, 60};
  inner.rows = {rt::TableRow{{textCell("In 1"), textCell("In 2")}}};
  rt::Table table;
  table.columnWidths = {100, 150, 200};
  table.rows = {rt::TableRow{{textCell("Name"), textCell("Merged heading", 2)}},
                rt::TableRow{{textCell("Ann"), textCell("Berlin"), cellOf({paragraphOf({runOf("Nested:")}),
                                                                           rt::Block{inner}})}}};
  table.rows[0].cells[0].shading = rt::Color{0xdd, 0xee, 0xff};
  rt::Document document;
  document.body = {paragraphOf({runOf("Above the table")}), rt::Block{table}, paragraphOf({runOf("Below the table")})};
  ASSERT_TRUE(page_.showAndWait(std::move(document)));

  const auto tables = named(*viewer_->window(), "orvik-document-table");
  ASSERT_EQ(tables.size(), 2u);
  auto* grid = dynamic_cast<Gtk::Grid*>(tables[0]);
  ASSERT_TRUE(grid);
  EXPECT_EQ(cellText(grid->get_child_at(0, 0)), "Name");
  EXPECT_EQ(cellText(grid->get_child_at(1, 0)), "Merged heading");
  EXPECT_EQ(grid->get_child_at(1, 0), grid->get_child_at(2, 0));
  EXPECT_EQ(cellText(grid->get_child_at(0, 1)), "Ann");
  EXPECT_EQ(cellText(grid->get_child_at(1, 1)), "Berlin");
  // The table sits in the text, between the paragraphs around it.
  EXPECT_EQ(std::string(text()->get_buffer()->get_text()).find("Above the table\n"), 0u);
  // Columns as wide as the file says at the scale shown.
  int width = 0, height = 0;
  grid->get_child_at(0, 0)->get_size_request(width, height);
  EXPECT_EQ(width, pixelsAt(100, 0.9));
  grid->get_child_at(1, 0)->get_size_request(width, height);
  EXPECT_EQ(width, pixelsAt(350, 0.9));
  // One row's cells side by side at one height.
  const auto bounds = [&](Gtk::Widget* widget) {
    graphene_rect_t rect;
    EXPECT_TRUE(gtk_widget_compute_bounds(widget->gobj(), GTK_WIDGET(grid->gobj()), &rect));
    return rect;
  };
  for (int row = 0; row < 2; ++row) {
    const auto first = bounds(grid->get_child_at(0, row)), last = bounds(grid->get_child_at(2, row));
    EXPECT_FLOAT_EQ(first.origin.y, last.origin.y) << row;
    EXPECT_FLOAT_EQ(first.size.height, last.size.height) << row;
    EXPECT_GT(last.origin.x, first.origin.x) << row;
  }
  EXPECT_GT(bounds(grid->get_child_at(0, 1)).origin.y, bounds(grid->get_child_at(0, 0)).origin.y);
  // The table within a cell is a grid of its own, inside that cell.
  EXPECT_TRUE(tables[1]->is_ancestor(*grid->get_child_at(2, 1)));
  auto* nested = dynamic_cast<Gtk::Grid*>(tables[1]);
  EXPECT_EQ(cellText(nested->get_child_at(1, 0)), "In 2");
  screenshot(*viewer_->window(), "table");
}

// Copying: Select All then Copy on the page takes the tables' cell texts in
// reading order, cells apart by tabs and rows by line breaks; a selection
// inside a cell copies from the cell's own menu and keys.
TEST_F(DocumentTablesIntegration, SelectAllThenCopyTakesTheTablesAndACellsSelectionCopies) {
  for (const auto& office : cvs()) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(page_.openAtActualSize(office));
    auto& view = *text();
    auto buffer = view.get_buffer();
    const std::string copied = page_.copyAll();
    EXPECT_NE(copied.find("Curriculum vitae\n"
                          "\tAnn Example\nEditor at Lindqvist & Co\nann@example.org\n"
                          "Profile\tTen years of editing books and journals.\n"
                          "Skills\tLayout, typesetting, proofreading\n"
                          "References on request."),
              std::string::npos)
        << copied;
    // Selected again just before each copy: the tests share one display,
    // and another test's selection there takes the primary selection from
    // this view, which GTK answers by letting its own selection go.
    view.get_clipboard()->set_text("(before)");
    buffer->select_range(buffer->begin(), buffer->end());
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(view.gobj()), "clipboard.copy", nullptr));
    EXPECT_NE(clipboardText(view).find("Profile\tTen years"), std::string::npos) << clipboardText(view);

    // A cell's own selection, copied by its menu's Copy.
    Gtk::TextView* cell = nullptr;
    for (auto* widget : named(*viewer_->window(), "orvik-document-cell")) {
      auto* candidate = dynamic_cast<Gtk::TextView*>(widget);
      if (std::string(candidate->get_buffer()->get_text()).find("Ten years") != std::string::npos) cell = candidate;
    }
    ASSERT_TRUE(cell);
    auto cellBuffer = cell->get_buffer();
    auto from = cellBuffer->begin(), to = cellBuffer->begin();
    to.forward_chars(9);
    cellBuffer->select_range(from, to);
    view.get_clipboard()->set_text("(before)");
    EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(cell->gobj()), "clipboard.copy", nullptr));
    EXPECT_EQ(clipboardText(*cell), "Ten years");
    // The keys, while the page keeps the focus.
    buffer->place_cursor(buffer->begin());
    view.get_clipboard()->set_text("(before)");
    to = cellBuffer->begin();
    to.forward_chars(9);
    cellBuffer->select_range(cellBuffer->begin(), to);
    g_signal_emit_by_name(view.gobj(), "copy-clipboard");
    EXPECT_EQ(clipboardText(view), "Ten years");
    viewer_->close();
  }
}

// A long document of many tables makes the cells of the tables near the
// view only: every table stands in its place, a line of about its height
// until the view comes near it and its grid and cells are made, and never more than
// kMaxCellWidgets are made at once. A copy of all of it still takes every
// table's cells, made or not.
TEST_F(DocumentTablesIntegration, ALongDocumentMakesOnlyTheCellsNearTheViewYetCopiesEveryTable) {
  const auto tablesOf = [](int tables, int rows, int columns, bool notes) {
    rt::Document document;
    for (int t = 0; t < tables; ++t) {
      document.body.push_back(paragraphOf({runOf("Table " + std::to_string(t))}));
      rt::Table table;
      table.columnWidths.assign(std::size_t(columns), 100);
      for (int r = 0; r < rows; ++r) {
        rt::TableRow row;
        for (int c = 0; c < columns; ++c) {
          const std::string name = std::to_string(t) + "." + std::to_string(r) + "." + std::to_string(c);
          rt::TableCell cell = textCell(name);
          if (notes) cell.blocks.push_back(paragraphOf({runOf("note")}));
          row.cells.push_back(std::move(cell));
        }
        table.rows.push_back(std::move(row));
      }
      document.body.push_back(rt::Block{table});
    }
    return document;
  };
  const auto cellsMade = [&] { return named(*viewer_->window(), "orvik-document-cell").size(); };
  const auto gridAt = [&](std::size_t index) { return viewer_->richTextView()->tableGrids().at(index); };
  const auto tablesShown = [&] { return viewer_->richTextView()->tableGrids().size(); };
  // How tall the line of table `index` lies in the page: its grid's, or
  // its stand-in's while it waits.
  const auto lineHeight = [&](int index) {
    Gtk::TextIter line = page_.at("Table " + std::to_string(index));
    line.forward_line();
    int y = 0, height = 0;
    text()->get_line_yrange(line, y, height);
    return height;
  };
  // Scrolls the paragraph above table `index` to the top of the view, as
  // the scroll bar does, then its last cell into the view once it is made,
  // and waits until that cell has its text.
  const auto visit = [&](int index, int lastColumn, int lastRow, const std::string& last) {
    return orvik::testing::runMainLoopUntil(
        [&] {
          auto* cell = rt::tableCellAt(*gridAt(std::size_t(index)), lastColumn, lastRow);
          auto vertical = text()->get_vadjustment();
          Gdk::Rectangle visible;
          text()->get_visible_rect(visible);
          const auto cellTop =
              cell && cell->get_height() > 0 ? orvik::testing::pageTop(*text(), *cell) : std::nullopt;
          if (cellTop) {
            if (*cellTop < visible.get_y() || *cellTop + cell->get_height() > visible.get_y() + visible.get_height()) {
              vertical->set_value(*cellTop - 10);
            }
          } else {
            int top = 0, height = 0;
            text()->get_line_yrange(page_.at("Table " + std::to_string(index)), top, height);
            if (top < visible.get_y() || top >= visible.get_y() + visible.get_height()) vertical->set_value(top);
          }
          return cellText(cell) == last;
        },
        20.0);
  };

  // 150 tables of 24 cells: 3 600 cells, of which the first screens' are made.
  ASSERT_TRUE(page_.showAndWait(tablesOf(150, 6, 4, true)));
  ASSERT_EQ(tablesShown(), 150u);
  EXPECT_LT(named(*viewer_->window(), "orvik-document-table").size(), 150u);
  EXPECT_LE(cellsMade(), 600u);
  EXPECT_EQ(cellsMade(), viewer_->richTextView()->cellWidgets());
  EXPECT_EQ(cellText(rt::tableCellAt(*gridAt(0), 0, 0)), "0.0.0\nnote");
  EXPECT_EQ(gridAt(149)->get_first_child(), nullptr);
  // Each waiting table stands about as tall as it will be.
  const int madeHeight = lineHeight(0);
  EXPECT_NEAR(lineHeight(149), madeHeight, madeHeight / 2);
  const std::string copied = page_.copyAll();
  for (const std::string t : {"0", "75", "149"}) {
    EXPECT_NE(copied.find("Table " + t + "\n" + t + ".0.0\nnote\t" + t + ".0.1\nnote\t" + t + ".0.2\nnote\t" + t +
                          ".0.3\nnote\n" + t + ".1.0\nnote\t"),
              std::string::npos)
        << t;
  }
  std::size_t notes = 0;
  for (auto at = copied.find("note"); at != std::string::npos; at = copied.find("note", at + 1)) ++notes;
  EXPECT_EQ(notes, 3600u);
  // Near the end, the last table's cells are made.
  ASSERT_TRUE(visit(149, 3, 5, "149.5.3\nnote"));
  EXPECT_LE(cellsMade(), 1200u);
  viewer_->close();

  // Five tables of 1 000 cells: more than are ever made at once. Each shows
  // as a table, and those farthest from the view give up their cells. Each
  // is a long table: only its cells near the view have their text.
  ASSERT_TRUE(page_.showAndWait(tablesOf(5, 250, 4, false)));
  ASSERT_EQ(tablesShown(), 5u);
  for (int t = 0; t < 5; ++t) {
    SCOPED_TRACE(t);
    ASSERT_TRUE(visit(t, 3, 249, std::to_string(t) + ".249.3"));
    EXPECT_LE(viewer_->richTextView()->cellWidgets(), rt::kMaxCellWidgets);
    EXPECT_LT(cellsMade(), 1000u);
    EXPECT_LE(cellsMade(), viewer_->richTextView()->cellWidgets());
  }
  EXPECT_EQ(gridAt(0)->get_first_child(), nullptr);
  ASSERT_TRUE(visit(0, 3, 249, "0.249.3"));
  EXPECT_LE(viewer_->richTextView()->cellWidgets(), rt::kMaxCellWidgets);
  viewer_->close();

  // The page holds no more tables as grids than it ever did: past them,
  // tables go in as text.
  rt::Document many;
  for (std::size_t t = 0; t <= rt::kMaxPageTables; ++t) {
    rt::Table one;
    one.rows = {rt::TableRow{{textCell("Only " + std::to_string(t))}}};
    many.body.push_back(rt::Block{one});
  }
  ASSERT_TRUE(page_.showAndWait(std::move(many)));
  EXPECT_EQ(viewer_->richTextView()->tableGrids().size(), rt::kMaxPageTables);
  EXPECT_NE(std::string(text()->get_buffer()->get_text()).find("Only " + std::to_string(rt::kMaxPageTables)),
            std::string::npos);
}

// Tables sit where the file puts them: one centred has its centre on the
// page's, one indented starts that far in, and one given as all of the
// page's width (as a converter writes it) spans the shown page's text.
TEST_F(DocumentTablesIntegration, TablesSitCentredIndentedOrAcrossThePageAsTheFileSays) {
  const auto docxTable = [](const std::string& properties, const std::string& grid, const std::string& word) {
    std::string cells;
    for (int i = 0; i < 2; ++i) cells += "<w:tc><w:p><w:r><w:t>" + word + "</w:t></w:r></w:p></w:tc>";
    return "<w:tbl><w:tblPr>" + properties +
           "<w:tblBorders><w:top w:val=\"single\" w:sz=\"8\"/><w:bottom w:val=\"single\" w:sz=\"8\"/>"
           "<w:left w:val=\"single\" w:sz=\"8\"/><w:right w:val=\"single\" w:sz=\"8\"/></w:tblBorders></w:tblPr>"
           "<w:tblGrid>" + grid + "</w:tblGrid><w:tr>" + cells + "</w:tr></w:tbl><w:p/>";
  };
  const std::string fixed = "<w:gridCol w:w=\"1440\"/><w:gridCol w:w=\"1440\"/>";
  orvik::testing::DocxParts parts;
  parts.body = docxTable("<w:jc w:val=\"center\"/>", fixed, "Centred") +
               docxTable("<w:tblInd w:w=\"720\" w:type=\"dxa\"/>", fixed, "Indented") +
               docxTable("<w:tblW w:w=\"5000\" w:type=\"pct\"/>", "<w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"1000\"/>", "Across");
  parts.sectionProperties = "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/></w:sectPr>";
  const std::string rtfRow = "\\clbrdrt\\brdrs\\brdrw20\\clbrdrl\\brdrs\\brdrw20\\clbrdrb\\brdrs\\brdrw20\\clbrdrr\\brdrs\\brdrw20";
  const auto rtfTable = [&](const std::string& row, long first, long second, const std::string& word) {
    return "\\trowd" + row + rtfRow + "\\cellx" + std::to_string(first) + rtfRow + "\\cellx" + std::to_string(second) +
           "\\pard\\intbl " + word + "\\cell " + word + "\\cell\\row\\pard\\par\n";
  };
  const std::string rtf = std::string("{\\rtf1\\paperw11906\\margl1440\\margr1440\n") +
                          rtfTable("\\trqc", 1440, 2880, "Centred") + rtfTable("\\trleft720", 2160, 3600, "Indented") +
                          rtfTable("\\trftsWidth2\\trwWidth5000", 1000, 2000, "Across") + "}";
  for (const Office& office : {Office{"tables.docx", orvik::testing::docxFrom(parts)}, Office{"tables.rtf", rtf}}) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(page_.openAtActualSize(office));
    auto& window = *viewer_->window();
    auto& view = *text();
    const auto tables = named(window, "orvik-document-table");
    ASSERT_EQ(tables.size(), 3u);
    graphene_rect_t page;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(view.gobj()), GTK_WIDGET(window.gobj()), &page));
    const double textLeft = page.origin.x + view.get_left_margin();
    const double textRight = page.origin.x + page.size.width - view.get_right_margin();
    const WindowPicture shot = drawnWindow(window);
    // The picture is the window with its shadow, drawn into the window's
    // size: a window point lies that much further in, a little closer.
    GdkPaintable* whole = gtk_widget_paintable_new(GTK_WIDGET(window.gobj()));
    const double wide = std::max(1, gdk_paintable_get_intrinsic_width(whole)),
                 high = std::max(1, gdk_paintable_get_intrinsic_height(whole));
    g_object_unref(whole);
    const auto shotX = [&](double x) {
      return int(std::floor((x + (wide - window.get_width()) / 2) * window.get_width() / wide));
    };
    const auto shotY = [&](double y) {
      return int(std::floor((y + (high - window.get_height()) / 2) * window.get_height() / high));
    };
    // A table as laid out, and drawn so: its left and right borders are ink
    // half way down its row, at its edges.
    const auto drawn = [&](Gtk::Widget* table) {
      graphene_rect_t bounds;
      EXPECT_TRUE(gtk_widget_compute_bounds(table->gobj(), GTK_WIDGET(window.gobj()), &bounds));
      const int left = int(std::lround(bounds.origin.x)), right = int(std::lround(bounds.origin.x + bounds.size.width)) - 1;
      const int y = shotY(bounds.origin.y + bounds.size.height / 2);
      const auto inkNear = [&](double x) {
        const int at = shotX(x);
        return WindowPicture::dark(shot.at(at - 1, y)) || WindowPicture::dark(shot.at(at, y)) ||
               WindowPicture::dark(shot.at(at + 1, y));
      };
      EXPECT_TRUE(inkNear(left + 0.5)) << "a border at " << left;
      EXPECT_TRUE(inkNear(right + 0.5)) << "a border at " << right;
      EXPECT_FALSE(WindowPicture::dark(shot.at(shotX(left - 4), y))) << "page left of " << left;
      EXPECT_FALSE(WindowPicture::dark(shot.at(shotX(right + 5), y))) << "page right of " << right;
      return std::pair<int, int>(left, right);
    };
    const auto [centredLeft, centredRight] = drawn(tables[0]);
    EXPECT_NEAR((centredLeft + centredRight) / 2.0, (textLeft + textRight) / 2, 2) << "the centred table's centre";
    EXPECT_NEAR(centredRight - centredLeft + 1, pixelsAt(144, 1.0), 2);
    const auto [indentedLeft, indentedRight] = drawn(tables[1]);
    EXPECT_NEAR(indentedLeft, textLeft + pixelsAt(36, 1.0), 1) << "the indented table's left edge";
    EXPECT_NEAR(indentedRight - indentedLeft + 1, pixelsAt(144, 1.0), 2);
    const auto [acrossLeft, acrossRight] = drawn(tables[2]);
    EXPECT_NEAR(acrossLeft, textLeft, 1) << "the page-wide table's left edge";
    EXPECT_NEAR(acrossRight, textRight, 3) << "the page-wide table's right edge";
    keepScreenshot(window, office.file);
    viewer_->close();
  }
}

// Table looks as the file gives them, measured on the laid-out cells at
// scale 1: a merged cell's text centred down it, cell margins of 0.6 cm and
// of none, rows as tall as their text (the table style's spacing, no room
// above or below the text), a nested table's dashed borders drawn dashed,
// and a heading cell written bottom to top turned, its word whole.
TEST_F(DocumentTablesIntegration, TableCellsTakeTheirAlignmentMarginsSpacingBordersAndDirectionFromTheFile) {
  orvik::testing::DocxParts parts;
  parts.styles =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
      "<w:spacing w:after=\"160\" w:line=\"259\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:name w:val=\"Table Grid\"/>"
      "<w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:tblPr><w:tblBorders>"
      "<w:top w:val=\"single\" w:sz=\"4\"/><w:left w:val=\"single\" w:sz=\"4\"/><w:bottom w:val=\"single\" w:sz=\"4\"/>"
      "<w:right w:val=\"single\" w:sz=\"4\"/><w:insideH w:val=\"single\" w:sz=\"4\"/><w:insideV w:val=\"single\" w:sz=\"4\"/>"
      "</w:tblBorders></w:tblPr></w:style>";
  const auto cell = [](const std::string& properties, const std::string& inside) {
    return "<w:tc><w:tcPr>" + properties + "</w:tcPr>" + inside + "</w:tc>";
  };
  const auto words = [](const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; };
  const auto table = [](const std::string& properties, const std::string& grid, const std::string& rows) {
    return "<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid\"/>" + properties + "</w:tblPr><w:tblGrid>" + grid +
           "</w:tblGrid>" + rows + "</w:tbl><w:p/>";
  };
  const auto column = [](int twips) { return "<w:gridCol w:w=\"" + std::to_string(twips) + "\"/>"; };
  const std::string dashed =
      "<w:tblBorders><w:top w:val=\"dashed\" w:sz=\"8\"/><w:left w:val=\"dashed\" w:sz=\"8\"/>"
      "<w:bottom w:val=\"dashed\" w:sz=\"8\"/><w:right w:val=\"dashed\" w:sz=\"8\"/></w:tblBorders>";
  parts.body =
      table("", column(2000) + column(3000),
            "<w:tr>" + cell("<w:vMerge w:val=\"restart\"/><w:vAlign w:val=\"center\"/>", words("Merged")) +
                cell("", words("Row one")) + "</w:tr><w:tr>" + cell("<w:vMerge/>", words("")) + cell("", words("Row two")) +
                "</w:tr><w:tr>" + cell("<w:vMerge/>", words("")) + cell("", words("Row three")) + "</w:tr>") +
      table("", column(2500) + column(2500),
            "<w:tr>" + cell("<w:tcMar><w:left w:w=\"340\" w:type=\"dxa\"/></w:tcMar>", words("Wide margin")) +
                cell("<w:tcMar><w:left w:w=\"0\" w:type=\"nil\"/></w:tcMar>", words("No margin")) + "</w:tr>") +
      table("", column(6000),
            "<w:tr>" + cell("", "<w:tbl><w:tblPr>" + dashed + "</w:tblPr><w:tblGrid>" + column(3000) + "</w:tblGrid><w:tr>" +
                                    cell("", words("Inner")) + "</w:tr></w:tbl><w:p/>") + "</w:tr>") +
      table("", column(450) + column(2000),
            "<w:tr><w:trPr><w:tblHeader/></w:trPr>" + cell("<w:textDirection w:val=\"btLr\"/>", words("Complaints")) +
                cell("", words("Count")) + "</w:tr><w:tr>" + cell("", words("3")) + cell("", words("x")) + "</w:tr>");
  ASSERT_TRUE(page_.openAtActualSize({"cells.docx", orvik::testing::docxFrom(parts)}));
  auto& window = *viewer_->window();
  const auto cellView = [&](const std::string& words) -> Gtk::TextView* {
    for (auto* cell : named(window, "orvik-document-cell")) {
      auto* view = dynamic_cast<Gtk::TextView*>(cell);
      if (view && std::string(view->get_buffer()->get_text()) == words) return view;
    }
    ADD_FAILURE() << "no cell " << words;
    return nullptr;
  };
  // Where the cell's first letter lies in its cell's box.
  const auto firstLetter = [&](Gtk::TextView& view) {
    const auto where = onScreen(view, view.get_buffer()->begin());
    graphene_point_t in = GRAPHENE_POINT_INIT(float(where.get_x()), float(where.get_y())), out;
    EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), view.get_parent()->gobj(), &in, &out));
    return Gdk::Rectangle(int(std::lround(out.x)), int(std::lround(out.y)), where.get_width(), where.get_height());
  };
  auto* merged = cellView("Merged");
  ASSERT_TRUE(merged);
  const auto mergedLine = firstLetter(*merged);
  const int mergedHeight = merged->get_parent()->get_height();
  EXPECT_GE(mergedHeight, 3 * mergedLine.get_height()) << "it spans three rows";
  EXPECT_NEAR(mergedLine.get_y() + mergedLine.get_height() / 2.0, mergedHeight / 2.0, 3) << "centred down the cell";

  auto* wide = cellView("Wide margin");
  auto* none = cellView("No margin");
  ASSERT_TRUE(wide && none);
  EXPECT_NEAR(firstLetter(*wide).get_x(), pixelsAt(17, 1.0), 2) << "0.6 cm";
  EXPECT_NEAR(firstLetter(*none).get_x(), 0, 2) << "none";
  // A row of one line: the line, its borders, nothing above or below it.
  EXPECT_LE(wide->get_parent()->get_height(), firstLetter(*wide).get_height() + 3);

  // The nested table's top border drawn as dashes: ink and gaps by turns.
  auto* inner = cellView("Inner");
  ASSERT_TRUE(inner);
  Gtk::Widget& box = *inner->get_parent();
  GdkPaintable* paintable = gtk_widget_paintable_new(box.gobj());
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // On the page's white, as the cell lies on it.
  const graphene_rect_t page = GRAPHENE_RECT_INIT(0, 0, float(box.get_width()), float(box.get_height()));
  const GdkRGBA white{1, 1, 1, 1};
  gtk_snapshot_append_color(snapshot, &white, &page);
  gdk_paintable_snapshot(paintable, snapshot, box.get_width(), box.get_height());
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  ASSERT_TRUE(node);
  const graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, float(box.get_width()), float(box.get_height()));
  GdkTexture* texture = gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window.gobj())), node, &all);
  gsk_render_node_unref(node);
  g_object_unref(paintable);
  ASSERT_TRUE(texture);
  WindowPicture drawn;
  drawn.width = gdk_texture_get_width(texture);
  drawn.height = gdk_texture_get_height(texture);
  drawn.pixels.resize(std::size_t(drawn.width) * std::size_t(drawn.height));
  gdk_texture_download(texture, reinterpret_cast<guchar*>(drawn.pixels.data()), gsize(drawn.width) * 4);
  g_object_unref(texture);
  int dashes = 0;
  for (int x = 1; x < drawn.width; ++x) {
    if (WindowPicture::dark(drawn.at(x, 0)) && !WindowPicture::dark(drawn.at(x - 1, 0))) ++dashes;
  }
  EXPECT_GE(dashes, drawn.width / 12) << "dashes along " << drawn.width << " pixels";

  // Turned to read upwards, on one line: the word whole, the cell as tall
  // as the word is long.
  auto* turned = cellView("Complaints");
  ASSERT_TRUE(turned);
  int lines = 0;
  for (auto iter = turned->get_buffer()->begin(); !iter.is_end();) {
    ++lines;
    if (!turned->forward_display_line(iter)) break;
  }
  EXPECT_EQ(lines, 1) << "the word is never broken";
  auto layout = turned->create_pango_layout("Complaints");
  Pango::FontDescription font = turned->get_pango_context()->get_font_description();
  font.set_size(int(std::lround(11 * PANGO_SCALE)));
  layout->set_font_description(font);
  int wordWidth = 0, wordHeight = 0;
  layout->get_pixel_size(wordWidth, wordHeight);
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(turned->gobj()), turned->get_parent()->gobj(), &bounds));
  EXPECT_GE(bounds.size.height, wordWidth - 1) << "the line runs up the cell";
  EXPECT_LT(bounds.size.width, wordWidth / 2) << "across the cell, only the line's height";
  keepScreenshot(window, "cells.docx");
}

// Larger six times from the opening size (1.5): the columns of an invoice
// that fills the page grow with their text, so that a word, a number with
// its digit groups and a decimal-aligned amount that fit at actual size
// each stay on their line; a centred table that grows wider than the page
// starts inside it and the page scrolls to its far side.
TEST_F(DocumentTablesIntegration, LargerGrowsTableColumnsWithTheirTextAndEveryPartCanBeScrolledTo) {
  orvik::testing::DocxParts parts;
  parts.styles = "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>";
  parts.sectionProperties = "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/></w:sectPr>";
  const auto cell = [](const std::string& text, const std::string& paragraph = "") {
    return "<w:tc><w:p><w:pPr>" + paragraph + "</w:pPr><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p></w:tc>";
  };
  const std::string decimal = "<w:tabs><w:tab w:val=\"decimal\" w:pos=\"1400\"/></w:tabs>";
  const auto amount = [&](const std::string& value) {
    return "<w:tc><w:p><w:pPr>" + decimal + "</w:pPr><w:r><w:tab/><w:t xml:space=\"preserve\">" + value +
           "</w:t></w:r></w:p></w:tc>";
  };
  const std::string borders =
      "<w:tblBorders><w:top w:val=\"single\" w:sz=\"4\"/><w:left w:val=\"single\" w:sz=\"4\"/><w:bottom w:val=\"single\" "
      "w:sz=\"4\"/><w:right w:val=\"single\" w:sz=\"4\"/><w:insideH w:val=\"single\" w:sz=\"4\"/><w:insideV "
      "w:val=\"single\" w:sz=\"4\"/></w:tblBorders>";
  parts.body =
      "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/>" + borders +
      "</w:tblPr><w:tblGrid><w:gridCol w:w=\"3300\"/><w:gridCol w:w=\"900\"/><w:gridCol w:w=\"1400\"/>"
      "<w:gridCol w:w=\"1500\"/></w:tblGrid><w:tr>" +
      cell("Description") + cell("Quantity") + cell("Price") + cell("Amount") + "</w:tr><w:tr>" +
      cell("Consulting for the quarter") + cell("12") + cell("1 234 567.89") + amount("2 512.32") + "</w:tr><w:tr>" +
      cell("Travel") + cell("3") + cell("9 876 543.21") + amount("312.07") + "</w:tr></w:tbl><w:p/>"
      "<w:tbl><w:tblPr><w:jc w:val=\"center\"/><w:tblW w:w=\"5000\" w:type=\"pct\"/>" + borders +
      "</w:tblPr><w:tblGrid><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"1000\"/>"
      "<w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"1000\"/></w:tblGrid><w:tr>" +
      cell("Acknowledging") + cell("Reconciliation") + cell("Superintendent") + cell("Administrator") +
      cell("Characterised") + "</w:tr></w:tbl>"
      "<w:p><w:r><w:t>After the tables</w:t></w:r></w:p>";
  ASSERT_TRUE(page_.openAtActualSize({"invoice.docx", orvik::testing::docxFrom(parts)}));
  auto& window = *viewer_->window();
  const std::vector<std::string> whole = {"Quantity", "1 234 567.89", "9 876 543.21", "\t2 512.32", "\t312.07",
                                          "Acknowledging", "Reconciliation", "Superintendent", "Administrator",
                                          "Characterised"};
  // The display lines of the cell showing `words`.
  const auto linesOf = [&](const std::string& words) {
    for (auto* cell : named(window, "orvik-document-cell")) {
      auto* view = dynamic_cast<Gtk::TextView*>(cell);
      if (!view || std::string(view->get_buffer()->get_text()) != words) continue;
      int lines = 0;
      for (auto iter = view->get_buffer()->begin(); !iter.is_end();) {
        ++lines;
        if (!view->forward_display_line(iter)) break;
      }
      return lines;
    }
    return -1;
  };
  page_.press("smaller");
  settle(0.5);
  for (const auto& words : whole) EXPECT_EQ(linesOf(words), 1) << words << " at 0.9";
  page_.press("larger", 6);
  ASSERT_DOUBLE_EQ(viewer_->textScale(), 1.5);
  auto& page = *text();
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(page.get_parent());
  ASSERT_TRUE(scroller);
  auto* centred = named(window, "orvik-document-table").at(1);
  // Once laid out at the new size: the centred table grows past the page.
  ASSERT_TRUE(orvik::testing::runMainLoopUntil(
      [&] {
        return linesOf("Acknowledging") == 1 && linesOf("Superintendent") == 1 &&
               centred->get_width() > scroller->get_width();
      },
      10.0))
      << centred->get_width() << " against " << scroller->get_width();
  // Then placed: grown past the page, it starts at the page's margin. The
  // place comes with a later pass of the layout, which a busy machine may
  // hold back longer than any fixed pause.
  graphene_rect_t bounds{};
  const bool placed = orvik::testing::runMainLoopUntil(
      [&] {
        return gtk_widget_compute_bounds(centred->gobj(), GTK_WIDGET(page.gobj()), &bounds) &&
               bounds.origin.x >= page.get_left_margin() - 1;
      },
      10.0);
  EXPECT_TRUE(placed) << "its first column lies inside the page: " << bounds.origin.x << " against the margin "
                      << page.get_left_margin();
  settle(0.5);
  for (const auto& words : whole) EXPECT_EQ(linesOf(words), 1) << words << " at 1.5";
  auto horizontal = scroller->get_hadjustment();
  EXPECT_GE(horizontal->get_upper(), bounds.origin.x + bounds.size.width) << "the page scrolls to its far side";
  horizontal->set_value(horizontal->get_upper() - horizontal->get_page_size());
  settle(0.3);
  keepScreenshot(window, "invoice-larger.docx");
}

}  // namespace
}  // namespace orvik
