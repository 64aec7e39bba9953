// The preview in the document viewer's window, under Xvfb: a file of an
// unknown type is read and decoded off the main thread and shown when it is
// a plain picture within the bounds, at most the screen's size; anything
// else, and what is no regular file, goes to the user's application or
// nowhere, and nothing waits on a pipe.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/native_logger.h"
#include "platform/test_support/late_pipe.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "viewers/document_viewer_window.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/hostile_pictures.h"
#include "viewers/viewer_rules.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using orvik::testing::findNamed;
using orvik::testing::TempDir;

// The viewer's window on the bench, each file handed to the viewer or opened
// as the bridge opens it (openAndWait).
class DocumentPreviewIntegration : public testing::DocumentViewerBench {};

// Any file of an unknown type may be an image: it is read and decoded off the
// main thread, shown when it is one, and handed to the user's application
// when it is not. A pipe nobody writes is never waited on, by the main thread
// or the decoder: only a regular file is read.
TEST_F(DocumentPreviewIntegration, APreviewIsReadOffTheMainThreadAndAFileWithNoneGoesToTheUsersApplication) {
  const std::string png = orvik::testing::pngBytes(320, 200, 0x3366ccff);
  ASSERT_FALSE(png.empty());
  orvik::testing::LatePipe pipe(docs_ / "pipe.png", png);
  ASSERT_TRUE(pipe.isReady());
  std::vector<std::string> logged;
  NativeLogger::shared().setPrintFunction([&](const std::string& line) { logged.push_back(line); });
  viewer_->open(pipe.path().string(), "pipe.png");
  // No preview, and no program takes what is no regular file either.
  const bool refused = orvik::testing::runMainLoopUntil([&] {
    return std::any_of(logged.begin(), logged.end(),
                       [](const std::string& line) { return line.find("refused: pipe.png") != std::string::npos; });
  }, 10.0);
  NativeLogger::shared().setPrintFunction({});
  EXPECT_TRUE(refused);
  EXPECT_FALSE(pipe.wasForced()) << "something waited on the pipe";
  EXPECT_FALSE(viewer_->window());
  EXPECT_TRUE(opener_.openedURLs.empty());

  TempDir::writeFile(docs_ / "scan.png", png);
  viewer_->open((docs_ / "scan.png").string(), "scan.png");
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return viewer_->window() && viewer_->window()->get_mapped(); }, 10.0));
  auto* preview = dynamic_cast<Gtk::Picture*>(findNamed(viewer_->window(), "orvik-document-preview"));
  ASSERT_TRUE(preview);
  auto texture = std::dynamic_pointer_cast<Gdk::Texture>(preview->get_paintable());
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->get_width(), 320);
  EXPECT_EQ(texture->get_height(), 200);
  EXPECT_TRUE(opener_.openedURLs.empty());

  const fs::path sheet = docs_ / "figures.xlsx";
  TempDir::writeFile(sheet, "PK, but no picture");
  viewer_->open(sheet.string(), "figures.xlsx");
  gchar* uri = g_filename_to_uri(sheet.c_str(), nullptr, nullptr);
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !opener_.openedURLs.empty(); }, 10.0));
  EXPECT_EQ(opener_.openedURLs, std::vector<std::string>{uri});
  g_free(uri);
  EXPECT_FALSE(viewer_->window());
}

// A file the readers refuse is previewed only when it is a plain picture
// within the bounds, at most the screen's size; an SVG, icon, pixmap, TGA or
// TIFF file, whatever it is named, and a picture past the bounds go to the
// user's application, and nothing is decoded for them.
TEST_F(DocumentPreviewIntegration, APreviewShowsOnlyPlainPicturesWithinItsBoundsAndHandsTheRestOn) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> handedOn = {
      {"report.docx", orvik::testing::hugeSvg()},   {"letter.rtf", orvik::testing::hugeIco()},
      {"notes.rtf", orvik::testing::hugeXpm()},     {"minutes.docx", orvik::testing::hugeTga()},
      {"scan.docx", orvik::testing::hugeTiff()},    {"photo.png", orvik::testing::hugePng(6400, 6400)},
      {"drawing.bmp", orvik::testing::hugeBmp(6400, 6400)}, {"moving.gif", orvik::testing::hugeGif(6400, 6400)},
  };
  for (const auto& c : handedOn) {
    SCOPED_TRACE(c.name);
    opener_.openedURLs.clear();
    const fs::path file = docs_ / c.name;
    TempDir::writeFile(file, c.bytes);
    viewer_->open(file.string(), c.name);
    ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !opener_.openedURLs.empty(); }, 20.0));
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    EXPECT_EQ(opener_.openedURLs, std::vector<std::string>{uri});
    g_free(uri);
    EXPECT_FALSE(viewer_->window());
  }

  // A plain picture larger than the screen shows at the screen's size.
  opener_.openedURLs.clear();
  const fs::path wide = docs_ / "wide.png";
  TempDir::writeFile(wide, orvik::testing::hugePng(8000, 1000));
  ASSERT_TRUE(openAndWait(wide, "wide.png"));
  auto* preview = dynamic_cast<Gtk::Picture*>(findNamed(viewer_->window(), "orvik-document-preview"));
  ASSERT_TRUE(preview);
  auto texture = std::dynamic_pointer_cast<Gdk::Texture>(preview->get_paintable());
  ASSERT_TRUE(texture);
  const viewers::Rect screen = viewerScreen();
  const int side = int(std::max(screen.width, screen.height)) * std::max(1, screenScaleFactor());
  EXPECT_EQ(texture->get_width(), side);
  EXPECT_EQ(texture->get_height(), int(std::lround(1000.0 * side / 8000)));
  EXPECT_TRUE(opener_.openedURLs.empty());
}

}  // namespace
}  // namespace orvik
