// The document viewer's window, whatever it shows, as the bridge opens
// files, under Xvfb: a spare window made ahead shows the next document and
// closes every way a window does, programs and scripts are neither shown nor
// handed on whatever their names say, and every symbol of its toolbar has an
// icon in the theme.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/native_logger.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "viewers/document_viewer_window.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/pdf_documents.h"
#include "viewers/test_support/window_picture.h"
#include "viewers/viewer_toolbar.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using orvik::testing::findNamed;
using orvik::testing::TempDir;
using testing::near;
using testing::pageColour;
using testing::windowPixel;
using testing::writeColouredPdf;

// The viewer's window on the bench, files opened as the bridge opens them
// (openAndWait) or handed to the viewer itself.
class DocumentViewerIntegration : public testing::DocumentViewerBench {};

// A window made ahead, realized and hidden, is what the next open shows the
// document in; that open takes it, and another is made for the one after.
TEST_F(DocumentViewerIntegration, ASpareWindowShowsTheNextDocumentOnceAndAnotherIsMadeForTheOneAfter) {
  EXPECT_FALSE(viewer_->spareWindow()) << "no spare unless asked for";
  viewer_->keepSpareWindow(0, 0);
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return viewer_->spareWindow() != nullptr; }, 10.0));
  Gtk::Window* spare = viewer_->spareWindow();
  EXPECT_TRUE(spare->get_realized());
  EXPECT_FALSE(spare->get_visible());
  EXPECT_FALSE(blocker_->isCovering());

  const fs::path pdf = docs_ / "colours.pdf";
  writeColouredPdf(pdf, 4);
  viewer_->open(pdf.string(), "colours.pdf");
  EXPECT_EQ(viewer_->window(), spare);
  EXPECT_FALSE(viewer_->spareWindow()) << "a spare is used once";
  ASSERT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return spare->get_mapped() && spare->get_opacity() >= 1.0; }, 10.0));
  EXPECT_EQ(std::string(spare->get_title()), "colours.pdf");
  EXPECT_EQ(viewer_->currentFilePath(), pdf.string());
  EXPECT_TRUE(blocker_->isCovering());
  auto* first = dynamic_cast<Gtk::Picture*>(findNamed(spare, "orvik-pdf-page-0"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return first->get_paintable() != nullptr; }, 10.0));
  EXPECT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return near(windowPixel(*spare, *first, 40, 40), pageColour(0)); }, 10.0));
  EXPECT_TRUE(findNamed(spare, "orvik-tool-zoomIn"));

  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return viewer_->spareWindow() != nullptr; }, 10.0));
  Gtk::Window* next = viewer_->spareWindow();
  EXPECT_NE(next, spare);
  EXPECT_FALSE(next->get_visible());
  EXPECT_FALSE(findNamed(next, "orvik-tool-zoomIn")) << "a spare carries nothing of a document";
}

// A viewer shown in a spare window closes as any other: through its close
// button, through the click blocker's dismissal and when its file goes, each
// letting go of the blocker and the path and leaving the next spare unshown.
TEST_F(DocumentViewerIntegration, AViewerShownInASpareWindowClosesEveryWayAsBefore) {
  viewer_->keepSpareWindow(0, 0);
  const fs::path notes = docs_ / "notes.txt";
  TempDir::writeFile(notes, "Words.\n");
  const fs::path pdf = docs_ / "colours.pdf";
  writeColouredPdf(pdf, 2);
  const std::vector<std::function<void(Gtk::Window&)>> closings = {
      [](Gtk::Window& window) { window.close(); },  // the close button's request
      [&](Gtk::Window&) { blocker_->dismissAll(); },
      [&](Gtk::Window&) { viewers_->closeDocumentViewerIfShowing(notes.string()); },
  };
  for (std::size_t way = 0; way < closings.size(); ++way) {
    SCOPED_TRACE("closing way " + std::to_string(way));
    ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return viewer_->spareWindow() != nullptr; }, 10.0));
    Gtk::Window* spare = viewer_->spareWindow();
    const fs::path& file = way % 2 ? pdf : notes;
    ASSERT_TRUE(openAndWait(file, file.filename().string()));
    ASSERT_EQ(viewer_->window(), spare);
    EXPECT_TRUE(blocker_->isCovering());
    closings[way](*spare);
    ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !viewer_->window(); }, 10.0));
    EXPECT_FALSE(viewer_->currentFilePath());
    EXPECT_FALSE(blocker_->isCovering());
    settle(0.2);
    if (Gtk::Window* next = viewer_->spareWindow()) {
      EXPECT_FALSE(next->get_visible());
    }
  }
}

// The viewer hands documents it cannot show to the user's application, which
// the desktop picks by content: a program or script goes nowhere, whether
// its name hides its extension, has none or claims a document's.
TEST_F(DocumentViewerIntegration, ProgramsAndScriptsAreRefusedWhateverTheirNamesSay) {
  std::string elf(64, '\0');
  elf.replace(0, 8, "\x7f" "ELF\x02\x01\x01\x00");
  elf[16] = 2;
  elf[18] = 0x3e;
  const std::pair<const char*, std::string> cases[] = {
      {"setup.exe.", "MZ not really a program"},
      {"invoice.desktop ", "[Desktop Entry]\nType=Application\nExec=sh\n"},
      {"invoice", elf},                             // no name to go by: read for a preview first
      {"letter.rtf", "#!/bin/sh\nrm -rf \"$HOME\"\n"},  // a document's name
  };
  // Refusing the page console empties the logger's waiting lines.
  NativeLogger::shared().setWebConsoleAllowed(false);
  NativeLogger::shared().setWebConsoleAllowed(true);
  auto logged = [](const std::string& text) {
    for (const auto& [line, level] : NativeLogger::shared().pendingLines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const fs::path file = docs_ / name;
    TempDir::writeFile(file, bytes);
    viewer_->open(file.string(), name);
    EXPECT_TRUE(orvik::testing::runMainLoopUntil(
        [&] { return logged(std::string("[DocumentViewer] refused: ") + name + " is a program or script"); }, 10.0));
    EXPECT_TRUE(opener_.openedURLs.empty());
    EXPECT_FALSE(viewer_->window());
  }
}

// A theme icon name that does not exist shows GTK's broken-image glyph on
// the button instead (as the text's "Actual Size" once did).
TEST_F(DocumentViewerIntegration, EveryToolbarSymbolHasAnIconInTheTheme) {
  auto theme = Gtk::IconTheme::get_for_display(Gdk::Display::get_default());
  for (const auto& [symbol, icon] : ViewerToolbar::symbolIcons()) {
    EXPECT_TRUE(theme->has_icon(icon)) << symbol << " → " << icon;
  }
}

}  // namespace
}  // namespace orvik
