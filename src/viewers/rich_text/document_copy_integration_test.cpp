// Copying and magnifying long documents in the real viewer under Xvfb:
// the copy's text comes from the document, not from cells made for it; a
// step of scale draws only the cells near the view; a
// paste from another X11 program gets every byte, and one that asks and
// never reads leaves the main loop running.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <poll.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard/clipboard_content.h"
#include "platform/clipboard/clipboard_transfers_x11.h"
#include "platform/desktop/recording_system_opener.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/private_x_display.h"
#include "viewers/document_viewer_window.h"
#include "viewers/media_viewers.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/view/rich_text_copy.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/layout_shapes.h"
#include "viewers/test_support/viewer_bench.h"
#include "viewers/test_support/wide_tables_rtf.h"
#include "viewers/test_support/x11_paster.h"

namespace orvik {
namespace {

namespace rt = richtext;
using testing::cellStarting;

rt::Block paragraphOf(const std::string& text) { return rt::Block{rt::Paragraph{{rt::Run{text, {}}}, {}, {}}}; }

rt::TableCell cellOf(const std::string& text) {
  rt::TableCell cell;
  cell.blocks.push_back(paragraphOf(text));
  return cell;
}

// `tables` tables of `rows` × `columns` cells named "t.r.c", each after a
// paragraph "Table t"; every tenth holds a table within its first cell and
// merges its second row's first two cells.
rt::Document tablesDocument(int tables, int rows, int columns) {
  rt::Document document;
  for (int t = 0; t < tables; ++t) {
    document.body.push_back(paragraphOf("Table " + std::to_string(t)));
    rt::Table table;
    table.columnWidths.assign(std::size_t(columns), 90);
    for (int r = 0; r < rows; ++r) {
      rt::TableRow row;
      for (int c = 0; c < columns; ++c) {
        const std::string name = std::to_string(t) + "." + std::to_string(r) + "." + std::to_string(c);
        if (t % 10 == 0 && r == 1 && c == 1) continue;  // covered by the merged cell
        rt::TableCell cell = cellOf(name);
        if (t % 10 == 0 && r == 1 && c == 0) cell.columnSpan = 2;
        if (t % 10 == 0 && r == 0 && c == 0) {
          rt::Table inner;
          inner.rows = {rt::TableRow{{cellOf("in"), cellOf("side")}}};
          cell.blocks.push_back(rt::Block{inner});
        }
        row.cells.push_back(std::move(cell));
      }
      table.rows.push_back(std::move(row));
    }
    document.body.push_back(rt::Block{std::move(table)});
  }
  return document;
}

class DocumentCopyIntegration : public orvik::testing::DocumentViewerBench {
 protected:
  bool showAndWait(rt::Document document) {
    viewer_->showDocument((docs_ / "long.docx").string(), "long.docx",
                          std::make_shared<const rt::Document>(std::move(document)));
    if (!shownFully(*viewer_, 10.0)) return false;
    if (!testing::runMainLoopUntil([&] { return viewer_->richTextView() && viewer_->richTextView()->finished(); },
                                   30.0)) {
      return false;
    }
    settle(0.3);
    return true;
  }

  Gtk::TextView* text() {
    return dynamic_cast<Gtk::TextView*>(testing::findNamed(viewer_->window(), "orvik-document-text"));
  }


};

// 1 200 tables of 20 cells, most of which wait for the view to come near:
// Select All + Copy takes every table's cells in reading order (merged
// cells once, a table within a cell on lines of its own), and no cell is
// made for it; the text is made off the main loop, which turns meanwhile.
TEST_F(DocumentCopyIntegration, ACopyTakesEveryTablesTextFromTheDocumentWithoutMakingTheirCells) {
  ASSERT_TRUE(showAndWait(tablesDocument(1200, 5, 4)));
  const std::size_t madeBefore = rt::cellViewsMade();
  const std::size_t onTheMainLoopBefore = rt::pageCopiesMadeOnTheMainLoop();
  const std::string copied = copiedAll(*text());
  EXPECT_EQ(rt::cellViewsMade(), madeBefore);
  EXPECT_EQ(rt::pageCopiesMadeOnTheMainLoop(), onTheMainLoopBefore) << "the copy's text was made on the main loop";
  for (const std::string t : {"1", "599", "1199"}) {
    EXPECT_NE(copied.find("Table " + t + "\n" + t + ".0.0\t" + t + ".0.1\t" + t + ".0.2\t" + t + ".0.3\n" + t +
                          ".1.0\t" + t + ".1.1\t"),
              std::string::npos)
        << t;
  }
  // A table within a cell, on lines of its own within the cell, its cells
  // apart by a space: a tab stands between the outer row's cells only. A
  // merged cell once.
  EXPECT_NE(copied.find("Table 1190\n1190.0.0\nin side\t1190.0.1\t1190.0.2\t1190.0.3\n1190.1.0\t1190.1.2\t1190.1.3\n"),
            std::string::npos);
  std::size_t cells = 0;
  for (auto at = copied.find('\t'); at != std::string::npos; at = copied.find('\t', at + 1)) ++cells;
  // Three tabs a row; every tenth table's second row one fewer (the merged
  // cell).
  EXPECT_EQ(cells, std::size_t(1200 * 5 * 3 - 120));
}

// Magnifying a document of 600 tables lays out no table far from the view:
// a waiting table is a line of about its height, not a widget of the page,
// so the page holds the grids of the tables near the view only, before and
// after each step. The tables shown take the new scale, and the waiting
// lines grow and shrink with it, so the page keeps its length.
TEST_F(DocumentCopyIntegration, MagnifyingManyTablesLaysOutOnlyTheGridsNearTheViewAndTheOthersLinesFollowTheScale) {
  ASSERT_TRUE(showAndWait(tablesDocument(600, 3, 2)));
  auto& view = *text();
  const auto grids = [&] {
    std::vector<Gtk::Grid*> all;
    for (auto* child = view.get_first_child(); child; child = child->get_next_sibling()) {
      if (std::string(child->get_name()) == "orvik-document-table") all.push_back(dynamic_cast<Gtk::Grid*>(child));
    }
    return all;
  };
  // The height of the line of the table after `title`.
  const auto tableLine = [&](const std::string& title) {
    Gtk::TextIter at, end;
    EXPECT_TRUE(view.get_buffer()->begin().forward_search(title, Gtk::TextSearchFlags::TEXT_ONLY, at, end)) << title;
    at.forward_line();
    int y = 0, height = 0;
    view.get_line_yrange(at, y, height);
    return height;
  };
  const auto firstCellWidth = [&] {
    auto shown = grids();
    auto* cell = shown.empty() ? nullptr : shown.front()->get_child_at(0, 0);
    int width = 0, height = 0;
    if (cell) cell->get_size_request(width, height);
    return width;
  };
  // Those of a few screens about the view, never all 600.
  constexpr std::size_t kNearTables = 60;
  EXPECT_LE(grids().size(), kNearTables);
  ASSERT_FALSE(grids().empty());
  // The last table, which waits, stands about as tall as the first, made.
  const int madeHeight = tableLine("Table 0");
  EXPECT_NEAR(tableLine("Table 599"), madeHeight, madeHeight / 2);

  for (const std::string step : {"larger", "larger", "smaller"}) {
    SCOPED_TRACE(step);
    const double scaleBefore = viewer_->richTextView()->scale();
    const int lastBefore = tableLine("Table 599");
    const int widthBefore = firstCellWidth();
    auto* button = dynamic_cast<Gtk::Button*>(testing::findNamed(viewer_->window(), "orvik-tool-" + step));
    ASSERT_TRUE(button);
    g_signal_emit_by_name(button->gobj(), "clicked");
    EXPECT_LE(grids().size(), kNearTables);
    const double ratio = viewer_->richTextView()->scale() / scaleBefore;
    ASSERT_NE(ratio, 1.0);
    // The far line follows the scale once GTK lays it out again.
    EXPECT_TRUE(testing::runMainLoopUntil(
        [&] { return std::abs(tableLine("Table 599") - lastBefore * ratio) <= lastBefore * ratio * 0.25; }, 30.0))
        << tableLine("Table 599") << " after " << lastBefore;
    settle(0.3);
    EXPECT_LE(grids().size(), kNearTables);
    // The table in view is shown at the new scale.
    EXPECT_NEAR(firstCellWidth(), widthBefore * ratio, widthBefore * ratio * 0.1 + 2);
  }
}

// A copy of 370 KB, more than X11 hands over at once: another program that
// pastes it gets every byte, in increments; one that asks and then reads
// nothing leaves the main loop running (a timer keeps ticking) until it
// goes on reading, and then gets every byte too.
TEST_F(DocumentCopyIntegration, APasteFromAnotherX11ProgramGetsEveryByteAndOneThatNeverReadsHoldsNothing) {
  rt::Document document;
  for (int i = 0; i < 5000; ++i) {
    document.body.push_back(paragraphOf("Line " + std::to_string(i) +
                                        " of a long letter, long enough that a copy of all of it is large."));
  }
  ASSERT_TRUE(showAndWait(std::move(document)));
  const std::string copied = copiedAll(*text());
  ASSERT_GT(copied.size(), std::size_t(300000));

  testing::X11Paste whole;
  std::thread reader([&] { testing::runX11Paste(whole, 60); });
  const bool read = testing::runMainLoopUntil([&] { return whole.done.load(); }, 70);
  reader.join();
  ASSERT_TRUE(read);
  EXPECT_EQ(whole.error, "");
  EXPECT_TRUE(whole.incremental);
  EXPECT_TRUE(whole.bytes == copied) << whole.bytes.size() << " of " << copied.size();

  testing::X11Paste stalled;
  stalled.stall = true;
  std::thread staller([&] { testing::runX11Paste(stalled, 60); });
  int ticks = 0, ticksWhileStalled = 0;
  auto timer = Glib::signal_timeout().connect(
      [&] {
        ++ticks;
        if (stalled.started && !stalled.release) ++ticksWhileStalled;
        return true;
      },
      10);
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return ticksWhileStalled >= 30 || stalled.done.load(); }, 30));
  stalled.release = true;
  const bool released = testing::runMainLoopUntil([&] { return stalled.done.load(); }, 70);
  staller.join();
  timer.disconnect();
  ASSERT_TRUE(released);
  EXPECT_GE(ticksWhileStalled, 30);
  EXPECT_EQ(stalled.error, "");
  EXPECT_TRUE(stalled.bytes == copied) << stalled.bytes.size() << " of " << copied.size();
}

// A copy of 20 MB on the clipboard, from the program's own content.
std::string offerTwentyMegabytes(GdkDisplay* display = gdk_display_get_default()) {
  std::string copied;
  for (int i = 0; copied.size() < (std::size_t(20) << 20); ++i) {
    copied += "Line " + std::to_string(i) + " of a copy far larger than X11 hands over at once.\n";
  }
  platform::ClipboardContent::offer(gdk_display_get_clipboard(display), copied);
  return copied;
}

// `count` programs paste one after the other, each on a fresh connection
// (so with the window id of the one before, as the X server hands them
// out): each gets every byte, in increments.
void expectWholePastes(const std::string& copied, int count, const std::string& display = {}) {
  for (int paste = 0; paste < count; ++paste) {
    SCOPED_TRACE(paste);
    testing::X11Paste whole;
    whole.display = display;
    std::thread reader([&] { testing::runX11Paste(whole, 60); });
    const bool read = testing::runMainLoopUntil([&] { return whole.done.load(); }, 70);
    reader.join();
    ASSERT_TRUE(read);
    EXPECT_EQ(whole.error, "");
    EXPECT_TRUE(whole.incremental);
    EXPECT_EQ(whole.bytes.size(), copied.size());
    EXPECT_EQ(std::hash<std::string>{}(whole.bytes), std::hash<std::string>{}(copied));
  }
}

// The tests of a program that dies mid-paste run on a display of their own:
// the X server then gives the next program to connect the dead one's place
// and window ids, as no other test's programs connect in between.

// A program pastes 20 MB, reads 300 KB in increments and dies. Its
// transfer ends with it, and only it: the three pastes after it each get
// every byte, and nothing of the dead one's stays.
TEST_F(DocumentCopyIntegration, AProgramThatDiesMidPasteEndsOnlyItsOwnTransfer) {
  testing::PrivateXDisplay own;
  ASSERT_TRUE(own.error().empty()) << own.error();
  GdkDisplay* display = gdk_display_open(own.name().c_str());
  ASSERT_TRUE(display);
  const std::string copied = offerTwentyMegabytes(display);
  settle(0.2);
  const std::size_t endedBefore = platform::x11TransfersEndedByTheirReader();
  std::atomic<bool> died{false};
  testing::DyingPaste dying;
  std::thread child([&] {
    dying = testing::runDyingX11Paste(testing::X11Paste::Death::afterBytes, 300 * 1024, 60, own.name());
    died = true;
  });
  const bool ended = testing::runMainLoopUntil([&] { return died.load(); }, 70);
  child.join();
  ASSERT_TRUE(ended);
  ASSERT_GE(dying.read, 300 * 1024);
  ASSERT_LT(std::size_t(dying.read), copied.size());
  EXPECT_TRUE(testing::runMainLoopUntil(
      [&] { return platform::x11TransfersEndedByTheirReader() > endedBefore && platform::x11TransfersUnderWay() == 0; },
      10));

  expectWholePastes(copied, 3, own.name());
  EXPECT_EQ(platform::x11TransfersUnderWay(), 0u);
  gdk_display_close(display);
}

// A program asks and dies before its answer; the next one connects while
// the request is still unanswered, gets the dead one's window id from the
// X server, and asks for the same property. The program answers both only
// then: the dead one's request, which now names the new window, gets no
// answer, and the new one gets every byte, as do the two after it.
TEST_F(DocumentCopyIntegration, AProgramGivenTheWindowOfOneThatDiedUnansweredGetsEveryByte) {
  testing::PrivateXDisplay own;
  ASSERT_TRUE(own.error().empty()) << own.error();
  GdkDisplay* display = gdk_display_open(own.name().c_str());
  ASSERT_TRUE(display);
  const std::string copied = offerTwentyMegabytes(display);
  settle(0.2);
  // Connected first, so that the next program to connect after the dead
  // one gets its place.
  Display* probe = XOpenDisplay(own.name().c_str());
  ASSERT_TRUE(probe);
  const auto isTopLevel = [&](unsigned long window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (XQueryTree(probe, DefaultRootWindow(probe), &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count; ++i) found = found || children[i] == window;
      if (children) XFree(children);
    }
    return found;
  };
  // Waits on the X server alone: the main loop must not run meanwhile.
  const auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline) poll(nullptr, 0, 5);
    return done();
  };

  const testing::DyingPaste dead =
      testing::runDyingX11Paste(testing::X11Paste::Death::afterAsking, 0, 20, own.name());
  ASSERT_EQ(dead.read, 0);
  ASSERT_TRUE(waitFor([&] { return !isTopLevel(dead.window); }));

  testing::X11Paste whole;
  whole.display = own.name();
  std::thread reader([&] { testing::runX11Paste(whole, 60); });
  const bool asked = waitFor([&] { return whole.asked.load(); });
  EXPECT_TRUE(asked);
  EXPECT_EQ(whole.window.load(), dead.window) << "the X server gave the new program another window id";
  const bool read = testing::runMainLoopUntil([&] { return whole.done.load(); }, 70);
  reader.join();
  XCloseDisplay(probe);
  ASSERT_TRUE(read);
  EXPECT_EQ(whole.error, "");
  EXPECT_EQ(whole.bytes.size(), copied.size());
  EXPECT_EQ(std::hash<std::string>{}(whole.bytes), std::hash<std::string>{}(copied));

  expectWholePastes(copied, 2, own.name());
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return platform::x11TransfersUnderWay() == 0; }, 10));
  gdk_display_close(display);
}

// A program gets its answer and dies before reading any of it; the next
// program connects at once, with the dead one's window id, while the
// program may not have heard of the death yet. It gets every byte, as do
// the two after it.
TEST_F(DocumentCopyIntegration, AProgramThatDiesOnItsAnswerLeavesTheNextOneThatConnectsAtOnceWhole) {
  testing::PrivateXDisplay own;
  ASSERT_TRUE(own.error().empty()) << own.error();
  GdkDisplay* display = gdk_display_open(own.name().c_str());
  ASSERT_TRUE(display);
  const std::string copied = offerTwentyMegabytes(display);
  settle(0.2);
  std::atomic<bool> died{false};
  testing::DyingPaste dying;
  std::thread child([&] {
    dying = testing::runDyingX11Paste(testing::X11Paste::Death::onAnswer, 0, 60, own.name());
    died = true;
  });
  const bool ended = testing::runMainLoopUntil([&] { return died.load(); }, 70);
  child.join();
  ASSERT_TRUE(ended);
  ASSERT_EQ(dying.read, 0);

  expectWholePastes(copied, 3, own.name());
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return platform::x11TransfersUnderWay() == 0; }, 10));
  gdk_display_close(display);
}

// A table of a thousand thin cells in its first row, under a few rows of
// one cell spanning them all: its cells are made a few dozen a turn, the
// long row over many turns, never all in one; and all of them in the end,
// each row's in order across.
TEST_F(DocumentCopyIntegration, ARowOfAThousandCellsIsMadeAFewDozenCellsATurn) {
  auto read = rt::readRtf(testing::wideTablesRtf(1, 1000, 5));
  ASSERT_EQ(read.status, rt::ReadStatus::ok);
  viewer_->showDocument((docs_ / "wide.docx").string(), "wide.docx",
                        std::make_shared<const rt::Document>(std::move(read.document)));
  constexpr std::size_t kTableCells = 1005;
  // Wakes the loop now and then, so that a turn never waits for nothing.
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t mostInATurn = 0, turns = 0;
  const auto done = [&] {
    auto* richText = viewer_->richTextView();
    return richText && richText->cellWidgets() >= kTableCells && richText->finished();
  };
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    const std::size_t before = rt::cellViewsMade();
    g_main_context_iteration(nullptr, TRUE);
    mostInATurn = std::max(mostInATurn, rt::cellViewsMade() - before);
    ++turns;
  }
  g_source_remove(tick);
  ASSERT_TRUE(done()) << "cells made: " << viewer_->richTextView()->cellWidgets();
  EXPECT_LE(mostInATurn, 100u) << "cells made in one turn";
  EXPECT_GT(turns, 10u);
  settle(0.3);
  // Every cell in its place: the thin ones across the first row, then one a
  // row spanning them all.
  auto* grid = viewer_->richTextView()->tableGrids().at(0);
  for (const int column : {0, 1, 499, 999}) {
    auto* cell = rt::tableCellAt(*grid, column, 0);
    ASSERT_TRUE(cell) << column;
    const auto place = rt::tableCellPlace(*grid, *cell);
    ASSERT_TRUE(place) << column;
    EXPECT_EQ(place->column, column);
    EXPECT_EQ(place->columns, 1);
  }
  for (const int row : {1, 5}) {
    auto* cell = rt::tableCellAt(*grid, 999, row);
    ASSERT_TRUE(cell) << row;
    const auto place = rt::tableCellPlace(*grid, *cell);
    ASSERT_TRUE(place) << row;
    EXPECT_EQ(place->column, 0);
    EXPECT_EQ(place->columns, 1000);
  }
}

// Ten wide tables of 1 200 cells each, most of them waiting far below the
// view: after a step of scale their stand-ins take their new heights over
// turns, a few thousand cells' estimates a turn, not all ten in one.
TEST_F(DocumentCopyIntegration, AStepOfScaleSizesTheWaitingWideTablesAFewThousandCellsATurn) {
  auto read = rt::readRtf(testing::wideTablesRtf(10, 1000, 200));
  ASSERT_EQ(read.status, rt::ReadStatus::ok);
  ASSERT_TRUE(showAndWait(std::move(read.document)));
  settle(0.5);
  constexpr std::size_t kTableCells = 1200;
  auto* button = dynamic_cast<Gtk::Button*>(testing::findNamed(viewer_->window(), "orvik-tool-larger"));
  ASSERT_TRUE(button);
  const std::size_t estimatedBefore = rt::cellsEstimated();
  g_signal_emit_by_name(button->gobj(), "clicked");
  std::size_t mostInATurn = rt::cellsEstimated() - estimatedBefore;
  // Wakes the loop now and then, so that a turn never waits for nothing.
  const guint tick = g_timeout_add(50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    const std::size_t before = rt::cellsEstimated();
    g_main_context_iteration(nullptr, TRUE);
    mostInATurn = std::max(mostInATurn, rt::cellsEstimated() - before);
  }
  g_source_remove(tick);
  const std::size_t estimated = rt::cellsEstimated() - estimatedBefore;
  // Most of the ten wait; a turn stops at the first table past 4 000 cells.
  EXPECT_GE(estimated, 6 * kTableCells);
  EXPECT_LE(mostInATurn, 4000 + kTableCells) << "cells estimated in one turn";
}

// Two wide tables, each a row of 1 000 thin cells under 1 000 rows of one
// cell spanning them all: the first table's 2 000 cells are made, most of
// them far from the view, and only those near it have their text. A step
// of scale changes every made cell's size, yet the frames after it draw
// only the cells within a screen of the view, and lay out again only the
// text near it; once the step settles, the whole table stands at the new
// scale. Scrolling to the far end gives the cells there their text, and
// the ones the view left far behind let theirs go.
TEST_F(DocumentCopyIntegration, MagnifyingAWideTableLaysOutOnlyTheTextNearTheViewAndAllOfItTakesTheScale) {
  auto read = rt::readRtf(testing::wideTablesRtf(2, 1000, 1000));
  ASSERT_EQ(read.status, rt::ReadStatus::ok);
  ASSERT_TRUE(showAndWait(std::move(read.document)));
  auto* richText = viewer_->richTextView();
  constexpr std::size_t kTableCells = 2000;
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return richText->cellWidgets() >= kTableCells && richText->finished(); },
                                        60.0));
  settle(0.5);
  auto* grid = richText->tableGrids().at(0);
  auto& view = *text();
  ASSERT_EQ(grid->get_parent(), &view);
  // About three screens down and across: the 1 000 thin cells are each a
  // few pixels wide, the rows a line high.
  constexpr std::size_t kNearCells = 700;
  const auto textOf = [&](int column, int row) -> Gtk::TextView* {
    auto* cell = rt::tableCellAt(*grid, column, row);
    return cell ? dynamic_cast<Gtk::TextView*>(cell->get_first_child()) : nullptr;
  };
  const auto cellsWithText = [&] {
    std::size_t with = 0;
    for (auto* cell = grid->get_first_child(); cell; cell = cell->get_next_sibling()) with += cell->get_first_child() ? 1 : 0;
    return with;
  };
  ASSERT_TRUE(textOf(0, 0));
  ASSERT_TRUE(textOf(0, 1));
  EXPECT_EQ(textOf(0, 0)->get_buffer()->get_text(), "c");
  EXPECT_EQ(textOf(0, 1000), nullptr) << "the far end has no text";
  EXPECT_EQ(textOf(999, 0), nullptr) << "the far side has no text";
  EXPECT_LE(cellsWithText(), kNearCells);
  // The height of the table's last cell, far below the view, in pixels.
  const auto lastCell = [&] { return rt::tableCellAt(*grid, 0, 1000)->get_height(); };
  ASSERT_GT(lastCell(), 5);
  for (const std::string step : {"larger", "smaller"}) {
    SCOPED_TRACE(step);
    const double scaleBefore = richText->scale();
    const int lastBefore = lastCell();
    const std::size_t drawnBefore = rt::cellsDrawn(), madeBefore = rt::cellViewsMade();
    auto* button = dynamic_cast<Gtk::Button*>(testing::findNamed(viewer_->window(), "orvik-tool-" + step));
    ASSERT_TRUE(button);
    g_signal_emit_by_name(button->gobj(), "clicked");
    settle(1.0);
    const std::size_t drawn = rt::cellsDrawn() - drawnBefore;
    EXPECT_GT(drawn, 0u);
    EXPECT_LE(drawn, kNearCells) << "cells drawn after the step";
    EXPECT_LE(rt::cellViewsMade() - madeBefore, kNearCells) << "cells given their text after the step";
    EXPECT_LE(cellsWithText(), kNearCells);
    const double ratio = richText->scale() / scaleBefore;
    EXPECT_EQ(richText->cellWidgets(), kTableCells);
    // Whole pixels: sizes round.
    EXPECT_NEAR(lastCell(), lastBefore * ratio, 1.5);
  }
  // The far end of the table is drawn, and given its text, as the view
  // comes to it; the cells at its start, now far, let theirs go.
  const std::size_t drawnBefore = rt::cellsDrawn();
  auto vertical = view.get_vadjustment();
  double x = 0, y = 0;
  ASSERT_TRUE(grid->translate_coordinates(view, 0, grid->get_height(), x, y));
  vertical->set_value(vertical->get_value() + y - vertical->get_page_size());
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return textOf(0, 1000) && textOf(0, 999); }, 20.0));
  settle(0.5);
  ASSERT_TRUE(textOf(0, 1000));
  EXPECT_EQ(textOf(0, 1000)->get_buffer()->get_text(), "Row 999 of table 0");
  EXPECT_EQ(textOf(0, 0), nullptr) << "the start, now far, keeps its text";
  EXPECT_LE(cellsWithText(), kNearCells);
  EXPECT_LE(rt::cellsDrawn() - drawnBefore, kNearCells);
}

// A selection within a cell copies the tables inside it from the document,
// as a copy of the page does: a table within the cell whose big cell's
// text is still going in, a little a turn, copies whole (its cells apart
// by a tab, the cell's paragraphs on lines of their own around it), not as
// much of it as its view holds yet.
TEST_F(DocumentCopyIntegration, ACellsSelectionCopiesTheTablesWithinItFromTheDocument) {
  const std::string big = testing::muchText(200000);
  rt::Document document;
  document.body.push_back(paragraphOf("Intro"));
  rt::TableCell outer = cellOf("Before");
  rt::Table inner;
  inner.rows = {rt::TableRow{{cellOf(big), cellOf("B")}}};
  outer.blocks.push_back(rt::Block{inner});
  outer.blocks.push_back(paragraphOf("After"));
  rt::Table table;
  table.columnWidths = {300, 100};
  table.rows = {rt::TableRow{{outer, cellOf("Beside")}}};
  document.body.push_back(rt::Block{table});
  viewer_->showDocument((docs_ / "nested.docx").string(), "nested.docx",
                        std::make_shared<const rt::Document>(std::move(document)));
  Gtk::TextView* cell = nullptr;
  ASSERT_TRUE(testing::runMainLoopUntil(
      [&] { return viewer_->window() && (cell = cellStarting(*viewer_->window(), "Before")) != nullptr; }, 30.0));
  const Gtk::TextView* bigCell = cellStarting(*viewer_->window(), "word0 word1 ");
  ASSERT_NE(bigCell, nullptr);
  ASSERT_LT(std::size_t(bigCell->get_buffer()->get_char_count()), big.size()) << "the big cell is in already";
  EXPECT_EQ(copiedAll(*cell), "Before\n" + big + "\tB\nAfter");
}

}  // namespace
}  // namespace orvik
