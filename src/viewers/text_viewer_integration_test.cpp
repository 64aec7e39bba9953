// The text viewer in the document viewer's window, under Xvfb: a text, RTF
// or DOCX file is read on the worker and shown at 0.9; the size buttons step
// by tenths within 0.5 and 3.0, and a pinch or the wheel with Ctrl held
// magnifies within 0.5 and 4.0, every size the size as read times the
// scale; a long text follows its first batch a batch a turn; and a file no
// reader takes falls back to a preview or the user's application.
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/test_support/built_documents.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/rich_text_page.h"
#include "viewers/test_support/text_view_probes.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
namespace rt = richtext;
using orvik::testing::findNamed;
using orvik::testing::TempDir;
using testing::intLook;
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
class TextViewerIntegration : public testing::DocumentViewerBench {
 protected:
  // How far the title reaches across the page, less the page's inset.
  int titleWidth() {
    auto end = text()->get_buffer()->begin();
    end.forward_to_line_end();
    Gdk::Rectangle location;
    text()->get_iter_location(end, location);
    return location.get_x() - 28;
  }

  // The title's width set in bold at `points` in the text view's font.
  int expectedTitleWidth(double points) {
    auto layout = text()->create_pango_layout("Quarterly letter");
    Pango::FontDescription font = text()->get_pango_context()->get_font_description();
    font.set_weight(Pango::Weight::BOLD);
    font.set_size(int(std::lround(points * PANGO_SCALE)));
    layout->set_font_description(font);
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    return width;
  }

  testing::RichTextPage page_{*this};
};

TEST_F(TextViewerIntegration, TextShowsWithItsSizeStepsAndProgramsAreRefused) {
  const fs::path notes = docs_ / "notes.TXT";
  TempDir::writeFile(notes, "Plain words, in a plain file.\nA second line.\n");
  ASSERT_TRUE(openAndWait(notes, "notes.TXT"));
  ASSERT_TRUE(findNamed(viewer_->window(), "orvik-document-text"));
  EXPECT_DOUBLE_EQ(viewer_->textScale(), 0.9);
  EXPECT_FALSE(findNamed(viewer_->window(), "orvik-tool-reset")->get_sensitive());
  for (int i = 0; i < 10; ++i) viewer_->stepText(-1);
  EXPECT_DOUBLE_EQ(viewer_->textScale(), 0.5);
  EXPECT_TRUE(findNamed(viewer_->window(), "orvik-tool-reset")->get_sensitive());
  viewer_->resetText();
  EXPECT_DOUBLE_EQ(viewer_->textScale(), 1.0);
  settle(0.2);
  screenshot(*viewer_->window(), "text");
  viewer_->close();

  const fs::path script = docs_ / "run.sh";
  const fs::path program = docs_ / "tool";
  TempDir::writeFile(script, "#!/bin/sh\n");
  TempDir::writeFile(program, "binary");
  ::chmod(program.c_str(), 0755);
  const fs::path letter = docs_ / "letter.docx";
  TempDir::writeFile(letter, "PK");
  for (const auto& file : {script, program, letter}) {
    messages_->openDocumentModal({{"localFilePath", file.string()}, {"fileName", file.filename().string()}});
  }
  // Only the document goes to the user's application, once it was found
  // unreadable.
  gchar* uri = g_filename_to_uri(letter.c_str(), nullptr, nullptr);
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !opener_.openedURLs.empty(); }, 10.0));
  settle(0.3);
  EXPECT_FALSE(viewer_->window());
  EXPECT_EQ(opener_.openedURLs, std::vector<std::string>{uri});
  g_free(uri);
}

TEST_F(TextViewerIntegration, TheSizeButtonsStepByTenthsWithinTheirBoundsFromTheSizesAsRead) {
  const fs::path file = docs_ / "letter.docx";
  fs::copy_file(page_.fixture("letter.docx"), file);
  ASSERT_TRUE(openAndWait(file, "letter.docx"));
  const auto title = page_.tag("orvik-size-1800");
  const auto plain = page_.tag("orvik-scale");
  struct Step {
    const char* button;
    int times;
    double scale;
    bool resetEnabled;
  };
  const std::vector<Step> steps = {
      {"smaller", 1, 0.8, true},  {"smaller", 2, 0.6, true}, {"smaller", 5, 0.5, true}, {"reset", 1, 1.0, false},
      {"larger", 1, 1.1, true},   {"reset", 1, 1.0, false},  {"larger", 25, 3.0, true}, {"smaller", 1, 2.9, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.button) + " ×" + std::to_string(step.times));
    page_.press(step.button, step.times);
    EXPECT_DOUBLE_EQ(viewer_->textScale(), step.scale);
    EXPECT_EQ(page_.resetEnabled(), step.resetEnabled);
    // Never the size shown times the step: the size read times the scale.
    EXPECT_NEAR(title->property_size_points(), 18 * step.scale, kPangoPoint);
    EXPECT_NEAR(plain->property_scale(), step.scale, 1e-9);
  }
  // And the page lays the text out at that size.
  page_.press("reset");
  for (const double scale : {1.0, 3.0}) {
    if (scale > 1) page_.press("larger", 20);
    const int expected = expectedTitleWidth(18 * scale);
    EXPECT_TRUE(orvik::testing::runMainLoopUntil([&] { return std::abs(titleWidth() - expected) <= 2; }, 10.0))
        << titleWidth() << " at " << scale << " where " << expected << " was expected";
  }
}

// A long text goes into the view a batch a turn after the window shows; a
// size first met in a later batch takes the scale shown by then.
TEST_F(TextViewerIntegration, ALongTextFollowsItsFirstBatchAndLaterSizesTakeTheScaleShown) {
  constexpr int kParagraphs = 3000;
  std::string rtf = "{\\rtf1\\ansi ";
  for (int i = 0; i < kParagraphs; ++i) {
    rtf += std::string(i < 2000 ? "{\\fs24 " : "{\\fs40 ") + "Line " + std::to_string(i) + "} {\\b bold}\\par ";
  }
  const fs::path file = docs_ / "long.rtf";
  TempDir::writeFile(file, rtf + "}");
  viewer_->open(file.string(), "long.rtf");
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return viewer_->window() != nullptr; }, 10.0));
  auto buffer = text()->get_buffer();
  EXPECT_LT(buffer->get_line_count(), kParagraphs) << "the whole text went in at once";
  EXPECT_FALSE(page_.tag("orvik-size-2000"));
  page_.press("larger");
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return buffer->get_line_count() == kParagraphs; }, 20.0));
  EXPECT_TRUE(buffer->get_text().find("Line 2999 bold") != Glib::ustring::npos);
  ASSERT_TRUE(page_.tag("orvik-size-2000"));
  EXPECT_NEAR(page_.tag("orvik-size-2000")->property_size_points(), 20 * 1.0, kPangoPoint);
  EXPECT_NEAR(page_.tag("orvik-size-1200")->property_size_points(), 12 * 1.0, kPangoPoint);
  EXPECT_EQ(page_.tagsAt("Line 2999"), (std::vector<std::string>{"orvik-size-2000"}));
  EXPECT_EQ(page_.tagsAt("bold"), (std::vector<std::string>{"orvik-bold", "orvik-scale"}));
}

// A file of a rich-text type that no reader takes is shown as a preview when
// it is a picture, and otherwise goes to the user's application; it is read
// on the worker, so opening returns before any of that.
TEST_F(TextViewerIntegration, AFileThatCannotBeReadFallsBackToAPreviewOrTheUsersApplication) {
  auto image = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, false, 8, 64, 48);
  image->fill(0x3366ccff);
  const fs::path picture = docs_ / "scan.docx";
  image->save(picture.string(), "png");
  viewer_->open(picture.string(), "scan.docx");
  EXPECT_FALSE(viewer_->window()) << "opening waited for the file to be read";
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return viewer_->window() && viewer_->window()->get_mapped(); }, 10.0));
  EXPECT_TRUE(findNamed(viewer_->window(), "orvik-document-preview"));
  EXPECT_FALSE(text());
  viewer_->close();

  const fs::path notRtf = docs_ / "memo.rtf", cut = docs_ / "cut.docx";
  TempDir::writeFile(notRtf, "Plain words, named as RTF.");
  std::string letter = TempDir::readFile(page_.fixture("letter.docx"));
  TempDir::writeFile(cut, letter.substr(0, letter.size() / 3));
  for (const auto& file : {notRtf, cut}) {
    SCOPED_TRACE(file.filename().string());
    opener_.openedURLs.clear();
    viewer_->open(file.string(), file.filename().string());
    ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !opener_.openedURLs.empty(); }, 10.0));
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    EXPECT_EQ(opener_.openedURLs, std::vector<std::string>{uri});
    g_free(uri);
    EXPECT_FALSE(viewer_->window());
    EXPECT_FALSE(viewer_->currentFilePath());
  }
}

TEST_F(TextViewerIntegration, TheSizeButtonsScaleTextPicturesAndTablesFromTheDocumentAsRead) {
  rt::RunStyle big;
  big.points = 20;
  rt::ParagraphStyle spaced;
  spaced.spaceBefore = 10;
  spaced.leftIndent = 30;
  rt::Table table;
  table.columnWidths = {100};
  table.rows = {rt::TableRow{{textCell("Cell")}}};
  rt::Document document;
  document.body = {paragraphOf({runOf("Big words", big), runOf(" plain words")}, spaced),
                   paragraphOf({pictureOf(orvik::testing::pngBytes(300, 150, 0x3366ccff), 150, 75)}),
                   rt::Block{table}};
  ASSERT_TRUE(page_.showAndWait(std::move(document)));
  auto picture = viewer_->richTextView()->pictures().at(0);
  auto* cell = dynamic_cast<Gtk::Grid*>(named(*viewer_->window(), "orvik-document-table").at(0))->get_child_at(0, 0);
  struct Step {
    const char* button;
    int times;
    double scale;
  };
  for (const Step& step : {Step{"smaller", 1, 0.8}, Step{"larger", 3, 1.1}, Step{"reset", 1, 1.0},
                           Step{"larger", 1, 1.1}, Step{"smaller", 2, 0.9}, Step{"larger", 30, 3.0},
                           Step{"smaller", 30, 0.5}}) {
    SCOPED_TRACE(std::string(step.button) + " ×" + std::to_string(step.times));
    page_.press(step.button, step.times);
    EXPECT_DOUBLE_EQ(viewer_->textScale(), step.scale);
    const auto words = page_.at("Big words");
    EXPECT_NEAR(look<double>(words, "size-points", "size-set").value_or(0), 20 * step.scale, kPangoPoint);
    EXPECT_NEAR(scaleAt(page_.at("plain words")), step.scale, 1e-9);
    EXPECT_EQ(intLook(words, "pixels-above-lines"), pixelsAt(10, step.scale));
    EXPECT_EQ(intLook(words, "left-margin"), 28 + pixelsAt(30, step.scale));
    EXPECT_EQ(picture->get_intrinsic_width(), int(std::lround(200 * step.scale)));
    EXPECT_EQ(picture->get_intrinsic_height(), int(std::lround(100 * step.scale)));
    int width = 0, height = 0;
    cell->get_size_request(width, height);
    EXPECT_EQ(width, pixelsAt(100, step.scale));
  }
  // The view lays the picture out again at its new size.
  page_.press("reset");
  auto pictureAt = text()->get_buffer()->begin();
  pictureAt.forward_line();
  EXPECT_TRUE(orvik::testing::runMainLoopUntil([&] { return onScreen(*text(), pictureAt).get_width() == 200; }, 5.0))
      << onScreen(*text(), pictureAt).get_width();
}

// The text's magnification: a touchpad pinch scales it from where the pinch
// began, within 0.5 and 4.0; the wheel with Ctrl held steps it, the wheel
// alone scrolls; either enables "Actual Size". At a large size a table wider
// than the page is reached with a horizontal scroll bar, not cut off.
TEST_F(TextViewerIntegration, APinchOrCtrlWheelMagnifiesTheTextAndAWideTableScrollsSideways) {
  rt::Table wide;
  wide.columnWidths = {100, 100, 100, 100, 100};
  rt::TableRow row;
  for (const char* word : {"One", "Two", "Three", "Four", "Five"}) row.cells.push_back(textCell(word));
  wide.rows.push_back(row);
  rt::Document document;
  document.body = {paragraphOf({runOf("Before the table")}), rt::Block{wide}, paragraphOf({runOf("After the table")})};
  ASSERT_TRUE(page_.showAndWait(std::move(document)));
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(text()->get_parent());
  ASSERT_TRUE(scroller);
  const auto controller = [&](const char* name) -> GtkEventController* {
    GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(scroller->gobj()));
    GtkEventController* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
      auto* item = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
      if (g_strcmp0(gtk_event_controller_get_name(item), name) == 0) found = item;
      g_object_unref(item);
    }
    g_object_unref(controllers);
    return found;
  };
  GtkEventController* pinch = controller("orvik-text-pinch");
  GtkEventController* wheel = controller("orvik-text-wheel");
  ASSERT_TRUE(pinch);
  ASSERT_TRUE(wheel);
  EXPECT_FALSE(page_.resetEnabled());

  struct Step {
    const char* what;
    double scale;  // the pinch's, from where it began
    double expected;
  };
  g_signal_emit_by_name(pinch, "begin", nullptr);
  for (const Step& step : {Step{"spread to twice", 2.0, 1.8}, Step{"past the bound", 10.0, 4.0}, Step{"back", 1.0, 0.9}}) {
    g_signal_emit_by_name(pinch, "scale-changed", step.scale);
    EXPECT_NEAR(viewer_->textScale(), step.expected, 1e-9) << step.what;
  }
  g_signal_emit_by_name(pinch, "end", nullptr);
  EXPECT_TRUE(page_.resetEnabled());
  g_signal_emit_by_name(pinch, "begin", nullptr);
  g_signal_emit_by_name(pinch, "scale-changed", 0.01);
  EXPECT_DOUBLE_EQ(viewer_->textScale(), 0.5) << "a pinch never goes below 0.5";
  g_signal_emit_by_name(pinch, "end", nullptr);

  // A wheel turn without Ctrl is the page's scrolling, not a magnification.
  gboolean handled = TRUE;
  g_signal_emit_by_name(wheel, "scroll", 0.0, -1.0, &handled);
  EXPECT_FALSE(handled);
  EXPECT_DOUBLE_EQ(viewer_->textScale(), 0.5);
  viewer_->wheelText(-2);
  EXPECT_NEAR(viewer_->textScale(), 0.5 * 1.21, 1e-9) << "two steps up";
  viewer_->wheelText(+1);
  EXPECT_NEAR(viewer_->textScale(), 0.55, 1e-9) << "one down";
  // The page's size reaches every tag: text, table columns.
  viewer_->magnifyText(2.4);
  settle(0.5);
  EXPECT_EQ(viewer_->richTextView()->scale(), 2.4);
  auto* grid = named(*viewer_->window(), "orvik-document-table").at(0);
  const int tableWidth = grid->get_width();
  EXPECT_NEAR(tableWidth, pixelsAt(500, 2.4), 6);
  auto horizontal = scroller->get_hadjustment();
  EXPECT_GT(horizontal->get_upper(), horizontal->get_page_size() + 100) << "the page scrolls sideways";
  EXPECT_GE(horizontal->get_upper(), tableWidth + text()->get_left_margin()) << "as far as the table's end";
  EXPECT_TRUE(scroller->get_hscrollbar()->get_visible());
  screenshot(*viewer_->window(), "magnified-wide-table");
}

}  // namespace
}  // namespace orvik
