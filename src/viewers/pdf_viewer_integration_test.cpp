// The PDF viewer in the document viewer's window, as the bridge opens a
// file, under Xvfb: a generated PDF shows its pages and zooms, a long one
// draws and builds only the pages near the view, pages of other sizes lie
// at their own once those are read, and a file named as a PDF that is none
// shows nothing. Screenshots are kept in the build tree's
// test-output/PdfViewerIntegration/ folder for a person to look at.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "viewers/document_viewer_window.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/pdf_documents.h"
#include "viewers/test_support/window_picture.h"
#include "viewers/viewer_rules.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using orvik::testing::findNamed;
using orvik::testing::TempDir;
using testing::near;
using testing::pageColour;
using testing::windowPixel;
using testing::writeColouredPdf;
using testing::writePdf;
using testing::writeSizedPdf;

// The viewer's window on the bench, each PDF written by the test and opened
// as the bridge opens it (openAndWait).
class PdfViewerIntegration : public testing::DocumentViewerBench {};

TEST_F(PdfViewerIntegration, AGeneratedPdfShowsItsPagesAndZooms) {
  const fs::path pdf = docs_ / "Report.PDF";
  writePdf(pdf, 3);
  ASSERT_TRUE(openAndWait(pdf, "Report.PDF"));
  EXPECT_EQ(std::string(viewer_->window()->get_title()), "Report.PDF");
  EXPECT_EQ(viewer_->currentFilePath(), pdf.string());
  auto* first = findNamed(viewer_->window(), "orvik-pdf-page-0");
  ASSERT_TRUE(first);
  EXPECT_TRUE(findNamed(viewer_->window(), "orvik-pdf-page-2"));
  EXPECT_FALSE(findNamed(viewer_->window(), "orvik-pdf-page-3"));
  EXPECT_TRUE(blocker_->isCovering());
  screenshot(*viewer_->window(), "pdf-opened");

  int width = 0, height = 0;
  first->get_size_request(width, height);
  const double before = viewer_->pdfScale();
  viewer_->zoomPdf(+1);
  settle(0.2);
  EXPECT_NEAR(viewer_->pdfScale(), before * NativeDocumentViewerWindow::kPdfZoomStep, 1e-9);
  int zoomedWidth = 0;
  first->get_size_request(zoomedWidth, height);
  EXPECT_GT(zoomedWidth, width);
  for (int i = 0; i < 30; ++i) viewer_->zoomPdf(+1);
  EXPECT_DOUBLE_EQ(viewer_->pdfScale(), NativeDocumentViewerWindow::kPdfMaxScale);
  for (int i = 0; i < 60; ++i) viewer_->zoomPdf(-1);
  EXPECT_DOUBLE_EQ(viewer_->pdfScale(), NativeDocumentViewerWindow::kPdfMinScale);
  viewer_->zoomPdf(+1);
  settle(0.2);
  screenshot(*viewer_->window(), "pdf-zoomed-out");

  // Deleting it closes the viewer and removes the file.
  messages_->deleteLocalFiles({{"filePaths", {pdf.string()}}});
  EXPECT_FALSE(fs::exists(pdf));
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !viewer_->window(); }, 10.0));
  EXPECT_FALSE(blocker_->isCovering());
}

// Opening a long document draws the pages in view and a few around them, not
// all of them; scrolled and zoomed, the page in view is the right one, drawn
// at the zoom shown.
TEST_F(PdfViewerIntegration, ALongPdfDrawsOnlyThePagesNearTheViewAndTheRightPageAfterScrollingAndZooming) {
  constexpr int kPages = 300;
  const fs::path pdf = docs_ / "long.pdf";
  writeColouredPdf(pdf, kPages);
  ASSERT_TRUE(openAndWait(pdf, "long.pdf"));
  const auto picture = [&](int i) { return dynamic_cast<Gtk::Picture*>(findNamed(viewer_->window(), "orvik-pdf-page-" + std::to_string(i))); };
  const auto drawn = [&](int i) {
    auto* p = picture(i);
    return p ? p->get_paintable() : nullptr;
  };
  const auto drawnCount = [&] {
    int count = 0;
    for (int i = 0; i < kPages; ++i) count += drawn(i) ? 1 : 0;
    return count;
  };
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return drawn(0) != nullptr; }, 10.0));
  settle(0.5);
  EXPECT_LE(drawnCount(), 8);
  EXPECT_FALSE(drawn(kPages - 1));
  EXPECT_TRUE(near(windowPixel(*viewer_->window(), *picture(0), 40, 40), pageColour(0)));

  // Scrolled to page 120: that page is drawn, and it is what shows.
  constexpr int kTarget = 120;
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(picture(0)->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  ASSERT_TRUE(scroller);
  auto adjustment = scroller->get_vadjustment();
  adjustment->set_value(viewer_->pdfPageTop(kTarget));
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return drawn(kTarget) != nullptr; }, 10.0));
  EXPECT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return near(windowPixel(*viewer_->window(), *picture(kTarget), 40, 40), pageColour(kTarget)); }, 10.0));
  EXPECT_FALSE(drawn(0));  // far from view: given back
  EXPECT_LE(drawnCount(), 10);

  // Zoomed in: the page is drawn again at the new size and still shows.
  viewer_->zoomPdf(+1);
  const int scaleFactor = viewer_->window()->get_scale_factor();
  const int wanted = int(std::lround(595 * viewer_->pdfScale() * scaleFactor));
  ASSERT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return drawn(kTarget) && std::abs(drawn(kTarget)->get_intrinsic_width() - wanted) <= 1; }, 10.0));
  // The page at the top of the view stays there.
  EXPECT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return near(windowPixel(*viewer_->window(), *picture(kTarget), 60, 60), pageColour(kTarget)); }, 10.0));
  EXPECT_LE(drawnCount(), 10);
  screenshot(*viewer_->window(), "pdf-page-120-zoomed");
}

// Opening a long document builds a widget only for the pages near the view,
// however many pages it has, yet the scroll range is the whole document's
// and its last page shows at the end.
TEST_F(PdfViewerIntegration, ALongPdfBuildsWidgetsOnlyForThePagesNearTheViewYetScrollsToItsLastPage) {
  constexpr int kPages = 300;
  const fs::path pdf = docs_ / "long.pdf";
  writeColouredPdf(pdf, kPages);
  ASSERT_TRUE(openAndWait(pdf, "long.pdf"));
  const auto picture = [&](int i) {
    return dynamic_cast<Gtk::Picture*>(findNamed(viewer_->window(), "orvik-pdf-page-" + std::to_string(i)));
  };
  const std::function<int(Gtk::Widget*)> pageWidgets = [&](Gtk::Widget* root) {
    int count = std::string(root->get_name()).starts_with("orvik-pdf-page-") ? 1 : 0;
    for (Gtk::Widget* child = root->get_first_child(); child; child = child->get_next_sibling()) {
      count += pageWidgets(child);
    }
    return count;
  };
  ASSERT_TRUE(picture(0));
  EXPECT_LE(pageWidgets(viewer_->window()), 8);
  EXPECT_FALSE(picture(kPages - 1));

  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(picture(0)->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  ASSERT_TRUE(scroller);
  auto adjustment = scroller->get_vadjustment();
  const double pageHeight = int(842 * viewer_->pdfScale());
  EXPECT_GE(adjustment->get_upper(), kPages * pageHeight);
  EXPECT_LE(adjustment->get_upper(), kPages * (pageHeight + 40));

  adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
  ASSERT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return picture(kPages - 1) && picture(kPages - 1)->get_paintable(); }, 10.0));
  EXPECT_TRUE(orvik::testing::runMainLoopUntil(
      [&] {
        // Near its foot: the view may be shorter than a page.
        auto* last = picture(kPages - 1);
        return near(windowPixel(*viewer_->window(), *last, 40, last->get_height() - 40), pageColour(kPages - 1));
      },
      10.0));
  EXPECT_FALSE(picture(0));
  EXPECT_LE(pageWidgets(viewer_->window()), 8);
}

// Only page one's size is read before the window shows; the others come
// from the worker after it. Once they are in, every page lies and is drawn
// at its own size, and the first look fits the widest page, not page one.
TEST_F(PdfViewerIntegration, PagesOfDifferentSizesLieAtTheirOwnSizesOnceTheSizesReadAfterPageOneAreIn) {
  const std::vector<std::pair<double, double>> kinds = {{595, 842}, {842, 595}, {300, 420}};
  std::vector<std::pair<double, double>> sizes;
  for (int i = 0; i < 30; ++i) sizes.push_back(kinds[std::size_t(i) % kinds.size()]);
  const fs::path pdf = docs_ / "mixed.pdf";
  writeSizedPdf(pdf, sizes);
  ASSERT_TRUE(openAndWait(pdf, "mixed.pdf"));
  const auto picture = [&](int i) {
    return dynamic_cast<Gtk::Picture*>(findNamed(viewer_->window(), "orvik-pdf-page-" + std::to_string(i)));
  };
  ASSERT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return picture(1) && picture(1)->get_paintable() && picture(2) && picture(2)->get_paintable(); }, 10.0));

  const double available = viewers::singleViewerSize(viewerScreen()).width - 144;
  const double scale = std::clamp(available / 842 / NativeDocumentViewerWindow::kPdfZoomStep,
                                  NativeDocumentViewerWindow::kPdfMinScale, NativeDocumentViewerWindow::kPdfMaxScale);
  EXPECT_NEAR(viewer_->pdfScale(), scale, 1e-9);
  double top = 0;
  for (int i = 0; i < 30; ++i) {
    EXPECT_NEAR(viewer_->pdfPageTop(i), top, 1e-6) << "page " << i;
    if (i < 3) {
      int width = 0, height = 0;
      picture(i)->get_size_request(width, height);
      EXPECT_EQ(width, int(sizes[std::size_t(i)].first * scale)) << "page " << i;
      EXPECT_EQ(height, int(sizes[std::size_t(i)].second * scale)) << "page " << i;
      // Drawn at its own size, not page one's.
      const int factor = viewer_->window()->get_scale_factor();
      EXPECT_NEAR(picture(i)->get_paintable()->get_intrinsic_width(), sizes[std::size_t(i)].first * scale * factor, 1);
      EXPECT_NEAR(picture(i)->get_paintable()->get_intrinsic_height(), sizes[std::size_t(i)].second * scale * factor,
                  1);
    }
    top += int(sizes[std::size_t(i)].second * scale) + 12;
  }
  auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(picture(0)->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
  ASSERT_TRUE(scroller);
  EXPECT_NEAR(scroller->get_vadjustment()->get_upper(), top - 12, 1);
  // Each page fills its place to its far corner: one drawn to another
  // page's shape would leave a band of background there.
  for (int i = 0; i < 3; ++i) {
    scroller->get_vadjustment()->set_value(viewer_->pdfPageTop(i));
    int width = 0, height = 0;
    picture(i)->get_size_request(width, height);
    EXPECT_TRUE(orvik::testing::runMainLoopUntil(
        [&] { return near(windowPixel(*viewer_->window(), *picture(i), width - 6, 6), pageColour(i)); }, 10.0))
        << "page " << i;
    screenshot(*viewer_->window(), "pdf-mixed-sizes-" + std::to_string(i));
  }
}

// A file named as a PDF that is none is opened off the main thread, found
// wanting there, and shows nothing: the viewer that was open closes, no
// window takes its place and the file goes to no other program.
TEST_F(PdfViewerIntegration, AFileNamedAsAPdfThatIsNoneClosesTheViewerAndShowsNothing) {
  const fs::path pdf = docs_ / "Report.pdf";
  writePdf(pdf, 2);
  ASSERT_TRUE(openAndWait(pdf, "Report.pdf"));
  const fs::path broken = docs_ / "broken.pdf";
  TempDir::writeFile(broken, "%PDF-1.4 and then nothing a reader could use");
  viewer_->open(broken.string(), "broken.pdf");
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return !viewer_->window(); }, 10.0));
  settle(0.3);
  EXPECT_FALSE(viewer_->window());
  EXPECT_FALSE(viewer_->currentFilePath());
  EXPECT_FALSE(blocker_->isCovering());
  EXPECT_TRUE(opener_.openedURLs.empty());
}

}  // namespace
}  // namespace orvik
