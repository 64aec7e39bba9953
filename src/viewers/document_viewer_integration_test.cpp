// The document viewer as the bridge opens it, under Xvfb: a generated PDF
// shows its pages and zooms, a text file shows its text with its size
// steps, DOCX and RTF files show as rich text, and programs are refused. Screenshots are kept in the build tree's
// test-output/DocumentViewerIntegration/ folder for a person to look at.
#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/native_logger.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/recording_system_opener.h"
#include "platform/test_support/late_pipe.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/temp_dir.h"
#include "viewers/document_viewer_window.h"
#include "viewers/viewer_toolbar.h"
#include "viewers/media_viewers.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_click_blocker_gtk.h"
#include "files/file_access_policy.h"
#include "viewers/viewer_messages.h"
#include "viewers/viewer_rules.h"
#include "viewers/viewer_window_chrome.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/hostile_pictures.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/read/test_support/letter_rtf.h"
#include "viewers/test_support/office_documents.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/viewer_bench.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using orvik::testing::TempDir;

using orvik::testing::findNamed;

void writePdf(const fs::path& file, int pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.6);
    cairo_rectangle(cr, 60, 60, 475, 120);
    cairo_fill(cr);
    cairo_move_to(cr, 60, 260);
    cairo_set_font_size(cr, 36);
    cairo_show_text(cr, ("Page " + std::to_string(i + 1)).c_str());
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Each page filled with a colour of its own, so a picture tells its page.
guint32 pageColour(int index) {
  return guint32((40 + index * 53 % 180) << 16 | (40 + index * 97 % 180) << 8 | (40 + index * 31 % 180));
}

void writeColouredPdf(const fs::path& file, int pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    const guint32 colour = pageColour(i);
    cairo_set_source_rgb(cr, (colour >> 16 & 0xff) / 255.0, (colour >> 8 & 0xff) / 255.0, (colour & 0xff) / 255.0);
    cairo_paint(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Coloured pages of their own sizes, in points.
void writeSizedPdf(const fs::path& file, const std::vector<std::pair<double, double>>& sizes) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), sizes.front().first, sizes.front().second);
  cairo_t* cr = cairo_create(surface);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    cairo_pdf_surface_set_size(surface, sizes[i].first, sizes[i].second);
    const guint32 colour = pageColour(int(i));
    cairo_set_source_rgb(cr, (colour >> 16 & 0xff) / 255.0, (colour >> 8 & 0xff) / 255.0, (colour & 0xff) / 255.0);
    cairo_paint(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// The window as drawn now, read back as 0xRRGGBB at a point of it.
guint32 windowPixel(Gtk::Window& window, Gtk::Widget& at, double x, double y) {
  graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y)), out;
  if (!gtk_widget_compute_point(at.gobj(), GTK_WIDGET(window.gobj()), &in, &out)) return 0;
  GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window.gobj()));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, window.get_width(), window.get_height());
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window.gobj()));
  guint32 pixel = 0;
  if (node && renderer) {
    // The window's own coordinates, whatever a shadow adds around it.
    const graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, float(window.get_width()), float(window.get_height()));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    std::vector<guint32> pixels(std::size_t(width) * std::size_t(height));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), gsize(width) * 4);
    const int px = std::clamp(int(out.x), 0, width - 1), py = std::clamp(int(out.y), 0, height - 1);
    pixel = pixels[std::size_t(py) * std::size_t(width) + std::size_t(px)] & 0xffffff;  // native-endian ARGB
    g_object_unref(texture);
  }
  if (node) gsk_render_node_unref(node);
  g_object_unref(paintable);
  return pixel;
}

bool near(guint32 a, guint32 b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff)) > 3) return false;
  }
  return true;
}

class DocumentViewerIntegration : public orvik::testing::DocumentViewerBench {
 protected:
  // How long a document may take to show before the test calls it a hang:
  // long documents on a machine loaded several times over its cores take tens
  // of seconds, and a hang never shows at all.
  static constexpr double kShowGuardSeconds = 90.0;

  bool openAndWait(const fs::path& file, const std::string& name) {
    messages_->openDocumentModal({{"localFilePath", file.string()}, {"fileName", name}});
    const bool shown = shownFully(*viewer_, kShowGuardSeconds);
    settle();
    return shown;
  }
  static void settle(double seconds = 0.4) { ViewerBench::settle(seconds); }

};

TEST_F(DocumentViewerIntegration, AGeneratedPdfShowsItsPagesAndZooms) {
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
TEST_F(DocumentViewerIntegration, ALongPdfDrawsOnlyThePagesNearTheViewAndTheRightPageAfterScrollingAndZooming) {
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
TEST_F(DocumentViewerIntegration, ALongPdfBuildsWidgetsOnlyForThePagesNearTheViewYetScrollsToItsLastPage) {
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
TEST_F(DocumentViewerIntegration, PagesOfDifferentSizesLieAtTheirOwnSizesOnceTheSizesReadAfterPageOneAreIn) {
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
TEST_F(DocumentViewerIntegration, AFileNamedAsAPdfThatIsNoneClosesTheViewerAndShowsNothing) {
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

// Any file of an unknown type may be an image: it is read and decoded off the
// main thread, shown when it is one, and handed to the user's application
// when it is not. A pipe nobody writes is never waited on, by the main thread
// or the decoder: only a regular file is read.
TEST_F(DocumentViewerIntegration, APreviewIsReadOffTheMainThreadAndAFileWithNoneGoesToTheUsersApplication) {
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
TEST_F(DocumentViewerIntegration, APreviewShowsOnlyPlainPicturesWithinItsBoundsAndHandsTheRestOn) {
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

TEST_F(DocumentViewerIntegration, TextShowsWithItsSizeStepsAndProgramsAreRefused) {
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

// The word-processing files as their writers save them, opened as the page
// opens them: each run keeps its look, every size is the size as read times
// the scale, and the scale's buttons step by tenths within 0.5 to 3.0.
class RichTextIntegration : public DocumentViewerIntegration {
 protected:
  // Sizes are kept in Pango's units, 1/1024 of a point.
  static constexpr double kPangoPoint = 1.0 / 1024;

  static fs::path fixture(const std::string& name) { return fs::path(ORVIK_SOURCE_DIR) / "tests/fixtures/documents" / name; }

  // The tags on the first character of `words`.
  std::vector<std::string> tagsAt(const std::string& words) {
    auto buffer = text()->get_buffer();
    Gtk::TextIter start, end;
    if (!buffer->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) return {"(not found)"};
    std::vector<std::string> names;
    for (const auto& tag : start.get_tags()) names.push_back(tag->property_name().get_value());
    std::sort(names.begin(), names.end());
    return names;
  }

  Glib::RefPtr<Gtk::TextTag> tag(const std::string& name) { return text()->get_buffer()->get_tag_table()->lookup(name); }

  void press(const std::string& id, int times = 1) {
    auto* button = dynamic_cast<Gtk::Button*>(findNamed(viewer_->window(), "orvik-tool-" + id));
    ASSERT_TRUE(button) << id;
    // What a click does, without GTK's quarter-second press each time; only
    // a button that takes clicks.
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(button->is_sensitive()) << id;
      g_signal_emit_by_name(button->gobj(), "clicked");
    }
  }

  bool resetEnabled() { return findNamed(viewer_->window(), "orvik-tool-reset")->get_sensitive(); }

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
};

TEST_F(RichTextIntegration, DocxAndRtfShowTheirRunsWithTheirLookOnAWhitePage) {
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
    fs::copy_file(fixture(c.file), file);
    ASSERT_TRUE(openAndWait(file, c.file));
    EXPECT_EQ(viewer_->currentFilePath(), file.string());
    EXPECT_TRUE(opener_.openedURLs.empty());
    ASSERT_TRUE(text());
    EXPECT_TRUE(findNamed(viewer_->window(), "orvik-document-page"));
    EXPECT_FALSE(text()->get_editable());
    const std::string shown = text()->get_buffer()->get_text();
    EXPECT_NE(shown.find("First line\nSecond line\tafter a tab, café ☕\n"), std::string::npos) << shown;
    EXPECT_EQ(tagsAt(shown.substr(0, shown.find('\n'))), c.title);
    EXPECT_EQ(tagsAt("Dear reader"), c.plain);
    EXPECT_EQ(tagsAt("important"), c.important);
    EXPECT_EQ(tagsAt("underlined"), c.underlined);
    EXPECT_EQ(tagsAt("Small print"), c.small);
    EXPECT_EQ(tag("orvik-bold")->property_weight(), 700);
    EXPECT_EQ(tag("orvik-italic")->property_style(), Pango::Style::ITALIC);
    EXPECT_EQ(tag("orvik-underline")->property_underline(), Pango::Underline::SINGLE);
    // Opened at 0.9, "Actual Size" not yet of use.
    EXPECT_DOUBLE_EQ(viewer_->textScale(), 0.9);
    EXPECT_NEAR(tag("orvik-size-1800")->property_size_points(), 18 * 0.9, kPangoPoint);
    EXPECT_NEAR(tag("orvik-size-800")->property_size_points(), 8 * 0.9, kPangoPoint);
    EXPECT_DOUBLE_EQ(tag("orvik-scale")->property_scale(), 0.9);
    EXPECT_FALSE(resetEnabled());
    screenshot(*viewer_->window(), std::string("rich-") + c.file);
    viewer_->close();
  }
}

TEST_F(RichTextIntegration, TheSizeButtonsStepByTenthsWithinTheirBoundsFromTheSizesAsRead) {
  const fs::path file = docs_ / "letter.docx";
  fs::copy_file(fixture("letter.docx"), file);
  ASSERT_TRUE(openAndWait(file, "letter.docx"));
  const auto title = tag("orvik-size-1800");
  const auto plain = tag("orvik-scale");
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
    press(step.button, step.times);
    EXPECT_DOUBLE_EQ(viewer_->textScale(), step.scale);
    EXPECT_EQ(resetEnabled(), step.resetEnabled);
    // Never the size shown times the step: the size read times the scale.
    EXPECT_NEAR(title->property_size_points(), 18 * step.scale, kPangoPoint);
    EXPECT_NEAR(plain->property_scale(), step.scale, 1e-9);
  }
  // And the page lays the text out at that size.
  press("reset");
  for (const double scale : {1.0, 3.0}) {
    if (scale > 1) press("larger", 20);
    const int expected = expectedTitleWidth(18 * scale);
    EXPECT_TRUE(orvik::testing::runMainLoopUntil([&] { return std::abs(titleWidth() - expected) <= 2; }, 10.0))
        << titleWidth() << " at " << scale << " where " << expected << " was expected";
  }
}

// A long text goes into the view a batch a turn after the window shows; a
// size first met in a later batch takes the scale shown by then.
TEST_F(RichTextIntegration, ALongTextFollowsItsFirstBatchAndLaterSizesTakeTheScaleShown) {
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
  EXPECT_FALSE(tag("orvik-size-2000"));
  press("larger");
  ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return buffer->get_line_count() == kParagraphs; }, 20.0));
  EXPECT_TRUE(buffer->get_text().find("Line 2999 bold") != Glib::ustring::npos);
  ASSERT_TRUE(tag("orvik-size-2000"));
  EXPECT_NEAR(tag("orvik-size-2000")->property_size_points(), 20 * 1.0, kPangoPoint);
  EXPECT_NEAR(tag("orvik-size-1200")->property_size_points(), 12 * 1.0, kPangoPoint);
  EXPECT_EQ(tagsAt("Line 2999"), (std::vector<std::string>{"orvik-size-2000"}));
  EXPECT_EQ(tagsAt("bold"), (std::vector<std::string>{"orvik-bold", "orvik-scale"}));
}

// A file of a rich-text type that no reader takes is shown as a preview when
// it is a picture, and otherwise goes to the user's application; it is read
// on the worker, so opening returns before any of that.
TEST_F(RichTextIntegration, AFileThatCannotBeReadFallsBackToAPreviewOrTheUsersApplication) {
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
  std::string letter = TempDir::readFile(fixture("letter.docx"));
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

namespace rt = richtext;

rt::Block paragraphOf(std::vector<rt::Inline> content, rt::ParagraphStyle style = {}) {
  return rt::Block{rt::Paragraph{std::move(content), std::move(style), {}}};
}

rt::Run runOf(std::string text, rt::RunStyle style = {}) { return rt::Run{std::move(text), std::move(style)}; }

rt::Picture pictureOf(std::string bytes, double widthPoints, double heightPoints) {
  rt::Picture picture;
  picture.format = rt::PictureFormat::png;
  picture.bytes = std::make_shared<const std::string>(std::move(bytes));
  picture.widthPoints = widthPoints;
  picture.heightPoints = heightPoints;
  return picture;
}

rt::TableCell cellOf(std::vector<rt::Block> blocks, int columnSpan = 1) {
  rt::TableCell cell;
  cell.blocks = std::move(blocks);
  cell.columnSpan = columnSpan;
  const rt::Border line{0.75, rt::Color{0x40, 0x40, 0x40}};
  cell.top = cell.bottom = cell.left = cell.right = line;
  return cell;
}

rt::TableCell textCell(const std::string& text, int columnSpan = 1) {
  return cellOf({paragraphOf({runOf(text)})}, columnSpan);
}

// A document built by the test, shown as a read one is: its pictures decoded
// on the worker, its blocks put in a batch a turn.
class RichDocumentIntegration : public RichTextIntegration {
 protected:
  // What the page shows a point as at `scale`.
  static int pixelsAt(double points, double scale) { return int(std::lround(points * 4.0 / 3.0 * scale)); }

  bool showAndWait(rt::Document document, const std::string& name = "letter.docx") {
    viewer_->showDocument((docs_ / name).string(), name, std::make_shared<const rt::Document>(std::move(document)));
    if (!shownWhole(kShowGuardSeconds)) return false;
    settle(0.3);
    return true;
  }

  static std::optional<Gtk::TextIter> find(Glib::RefPtr<Gtk::TextBuffer> buffer, const std::string& words) {
    Gtk::TextIter start, end;
    if (!buffer->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) return std::nullopt;
    return start;
  }
  Gtk::TextIter at(const std::string& words) {
    auto found = find(text()->get_buffer(), words);
    EXPECT_TRUE(found) << words;
    return found.value_or(text()->get_buffer()->end());
  }

  // The value the look at `iter` takes for `property`: that of the tag of
  // highest priority there that sets it.
  template <typename T>
  static std::optional<T> look(const Gtk::TextIter& iter, const std::string& property, const std::string& isSet) {
    std::optional<T> value;
    for (const auto& tag : iter.get_tags()) {  // lowest priority first
      gboolean set = FALSE;
      g_object_get(tag->gobj(), isSet.c_str(), &set, nullptr);
      if (!set) continue;
      T read{};
      g_object_get(tag->gobj(), property.c_str(), &read, nullptr);
      value = read;
    }
    return value;
  }
  static int intLook(const Gtk::TextIter& iter, const std::string& property) {
    return look<int>(iter, property, property + "-set").value_or(-9999);
  }
  static std::string familyLook(const Gtk::TextIter& iter) {
    auto family = look<gchar*>(iter, "family", "family-set");
    std::string result = family && *family ? *family : "";
    if (family) g_free(*family);
    return result;
  }
  static std::string colorLook(const Gtk::TextIter& iter, const std::string& property) {
    auto color = look<GdkRGBA*>(iter, property + "-rgba", property + "-set");
    if (!color || !*color) return "";
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", int(std::lround((*color)->red * 255)),
                  int(std::lround((*color)->green * 255)), int(std::lround((*color)->blue * 255)));
    gdk_rgba_free(*color);
    return hex;
  }
  // Every scale at `iter` multiplied, as GTK applies them.
  static double scaleAt(const Gtk::TextIter& iter) {
    double scale = 1;
    for (const auto& tag : iter.get_tags()) {
      if (tag->property_scale_set()) scale *= tag->property_scale();
    }
    return scale;
  }
  static int firstTabStop(const Gtk::TextIter& iter) {
    auto tabs = look<PangoTabArray*>(iter, "tabs", "tabs-set");
    if (!tabs || !*tabs) return -1;
    int position = -1;
    PangoTabAlign align;
    pango_tab_array_get_tab(*tabs, 0, &align, &position);
    pango_tab_array_free(*tabs);
    return position;
  }

  // Where `iter`'s character is, in `view`'s widget coordinates.
  static Gdk::Rectangle onScreen(Gtk::TextView& view, const Gtk::TextIter& iter) {
    Gdk::Rectangle location;
    view.get_iter_location(iter, location);
    int x = 0, y = 0;
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, location.get_x(), location.get_y(), x, y);
    return Gdk::Rectangle(x, y, location.get_width(), location.get_height());
  }

  std::vector<Gtk::Widget*> named(Gtk::Widget& root, const std::string& name) {
    std::vector<Gtk::Widget*> found;
    std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
      if (std::string(widget.get_name()) == name) found.push_back(&widget);
      for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) walk(*child);
    };
    walk(root);
    return found;
  }

  static std::string cellText(Gtk::Widget* cell) {
    auto* view = dynamic_cast<Gtk::TextView*>(cell ? cell->get_first_child() : nullptr);
    return view ? std::string(view->get_buffer()->get_text()) : "(no cell)";
  }
};

TEST_F(RichDocumentIntegration, ParagraphAndRunLooksAreTagsOnTheirTextAtTheScaleShown) {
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
  ASSERT_TRUE(showAndWait(std::move(document)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    c.check(at(c.words));
  }
  // GTK lays each out as its tags say: the centred line's middle is the
  // page's, the right-aligned and the right-to-left lines end at its right.
  auto& view = *text();
  const int pageWidth = view.get_width();
  auto lineSpan = [&](const std::string& words) {
    auto start = at(words), end = start;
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

TEST_F(RichDocumentIntegration, ATableShowsItsCellsInRowsAtItsColumnWidthsWithTablesWithinCells) {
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
  ASSERT_TRUE(showAndWait(std::move(document)));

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

TEST_F(RichDocumentIntegration, PicturesArePaintablesAtTheirShownSizeAndWhatCannotBeDrawnShowsItsKind) {
  rt::Picture shown = pictureOf(orvik::testing::pngBytes(800, 400, 0xcc3333ff), 150, 75);
  rt::Picture ownSize = pictureOf(orvik::testing::pngBytes(60, 30, 0x3333ccff), 0, 0);
  rt::Picture broken = pictureOf("not a picture at all", 100, 100);
  rt::Picture oneSide = pictureOf(orvik::testing::pngBytes(200, 100, 0x33cc33ff), 90, 0);
  rt::Document document;
  document.body = {paragraphOf({runOf("Before "), shown, runOf(" after")}),
                   paragraphOf({runOf("Own size "), ownSize, runOf(" one side "), oneSide}),
                   paragraphOf({runOf("Broken "), broken}),
                   paragraphOf({runOf("Drawn elsewhere "), rt::Placeholder{"Chart"}, runOf(" and "),
                                rt::Placeholder{"Equation"}})};
  // Decoded no larger than shown: 150 points at 96 dots an inch is 200
  // pixels across, not the file's 800.
  const auto decoded = rt::decodePictures(document, 1);
  const auto& big = decoded->pictures.at(&std::get<rt::Picture>(std::get<rt::Paragraph>(document.body[0].content).content[1]));
  ASSERT_TRUE(big.texture);
  EXPECT_EQ(gdk_texture_get_width(big.texture.get()), 200);
  EXPECT_EQ(gdk_texture_get_height(big.texture.get()), 100);
  ASSERT_TRUE(showAndWait(std::move(document)));

  struct Expected {
    const char* after;
    int width, height;
  };
  for (const Expected& e : {Expected{"Before ", pixelsAt(150, 0.9), pixelsAt(75, 0.9)},
                            Expected{"Own size ", pixelsAt(45, 0.9), pixelsAt(22.5, 0.9)},
                            Expected{"one side ", pixelsAt(90, 0.9), pixelsAt(45, 0.9)}}) {
    SCOPED_TRACE(e.after);
    auto iter = at(e.after);
    iter.forward_chars(int(g_utf8_strlen(e.after, -1)));
    auto paintable = iter.get_paintable();
    ASSERT_TRUE(paintable);
    EXPECT_EQ(paintable->get_intrinsic_width(), e.width);
    EXPECT_EQ(paintable->get_intrinsic_height(), e.height);
    // And laid out at that size.
    EXPECT_EQ(onScreen(*text(), iter).get_width(), e.width);
  }
  EXPECT_EQ(viewer_->richTextView()->pictures().size(), 3u);
  const std::string shownText = text()->get_buffer()->get_text();
  EXPECT_NE(shownText.find("Broken [Picture]"), std::string::npos) << shownText;
  EXPECT_NE(shownText.find("Drawn elsewhere [Chart] and [Equation]"), std::string::npos) << shownText;
  for (const char* kind : {"[Chart]", "[Equation]", "[Picture]"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(colorLook(at(kind), "background"), "e6e6e6");
  }
}

// The worker decodes one document's pictures at a time: a document replaced
// while its pictures decode stops between them, and the one opened behind
// it shows without waiting for the rest.
TEST_F(RichDocumentIntegration, AReplacedDocumentsPictureWorkStopsAndTheNextShowsWithoutWaitingForIt) {
  constexpr int kPictures = 300;
  rt::Document heavy;
  for (int i = 0; i < kPictures; ++i) {
    // All different, each decoded whole before it is scaled down.
    heavy.body.push_back(paragraphOf({pictureOf(orvik::testing::hugePng(1200, 1200 + i), 100, 100)}));
  }
  const std::size_t before = rt::pictureDecodesStarted();
  viewer_->showDocument((docs_ / "heavy.docx").string(), "heavy.docx", std::make_shared<const rt::Document>(std::move(heavy)));
  const fs::path note = docs_ / "note.rtf";
  TempDir::writeFile(note, "{\\rtf1 A note.}");
  viewer_->open(note.string(), "note.rtf");
  ASSERT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return viewer_->richTextView() && viewer_->richTextView()->finished() && text(); }, 20.0));
  EXPECT_NE(std::string(text()->get_buffer()->get_text()).find("A note."), std::string::npos);
  EXPECT_EQ(viewer_->currentFilePath().value_or(""), note.string());
  // The heavy document's work stopped well before its end.
  EXPECT_LT(rt::pictureDecodesStarted() - before, std::size_t(kPictures / 2));
}

TEST_F(RichDocumentIntegration, AClickOnALinkOpensOnlyWebAndMailTargets) {
  struct Case {
    const char* words;
    const char* target;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"secure site", "https://example.org/page?q=1", true},
      {"plain site", "http://example.org/", true},
      {"shouting site", "HTTPS://EXAMPLE.ORG/", true},
      {"write to Ann", "mailto:ann@example.org", true},
      {"a local file", "file:///etc/passwd", false},
      {"a script", "javascript:alert(1)", false},
      {"a phone", "tel:+4930123456", false},
      {"a place inside", "#chapter-2", false},
      {"no scheme", "example.org/page", false},
  };
  rt::Document document;
  for (const auto& c : cases) {
    rt::RunStyle link;
    link.link = c.target;
    document.body.push_back(paragraphOf({runOf("Go to "), runOf(c.words, link), runOf(" now.")}));
  }
  // The place inside.
  document.body.push_back(paragraphOf({runOf("Chapter 2")}));
  std::get<rt::Paragraph>(document.body.back().content).bookmarks = {"chapter-2"};
  ASSERT_TRUE(showAndWait(std::move(document)));
  auto& view = *text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    opener_.openedURLs.clear();
    auto iter = at(c.words);
    // It looks like a link, whatever it opens.
    EXPECT_EQ(colorLook(iter, "foreground"), "1a5fb4");
    EXPECT_EQ(intLook(iter, "underline"), PANGO_UNDERLINE_SINGLE);
    EXPECT_EQ(viewer_->richTextView()->linkAt(iter), c.target);
    iter.forward_chars(2);
    const auto where = onScreen(view, iter);
    // A place inside is scrolled to, never handed over.
    const bool handled = c.opens || c.target[0] == '#';
    EXPECT_EQ(viewer_->richTextView()->clickAt(view, where.get_x() + 1, where.get_y() + where.get_height() / 2), handled);
    EXPECT_EQ(opener_.openedURLs, c.opens ? std::vector<std::string>{c.target} : std::vector<std::string>{});
  }
  // A click beside the link opens nothing.
  opener_.openedURLs.clear();
  const auto plain = onScreen(view, at("Go to "));
  EXPECT_FALSE(viewer_->richTextView()->clickAt(view, plain.get_x() + 1, plain.get_y() + plain.get_height() / 2));
  EXPECT_TRUE(opener_.openedURLs.empty());
}

// The pointer moving to (x, y) over `view`, as its link controller sees it.
void hover(Gtk::TextView& view, double x, double y) {
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(view.gobj()));
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (g_strcmp0(gtk_event_controller_get_name(controller), "orvik-link-hover") == 0) {
      g_signal_emit_by_name(controller, "motion", x, y);
    }
    g_object_unref(controller);
  }
  g_object_unref(controllers);
}

std::string tooltipOf(Gtk::TextView& view) {
  const char* text = gtk_widget_get_tooltip_text(GTK_WIDGET(view.gobj()));
  return text ? text : "(none)";
}

TEST_F(RichDocumentIntegration, ALinkShowsWhereItGoesAndOneThatHidesItStaysInert) {
  struct Case {
    const char* words;
    const char* target;
    const char* tooltip;
    const char* opened;  // what the desktop is handed; none: nothing
  };
  const std::vector<Case> cases = {
      {"the shop", "https://shop.example/offer", "https://shop.example/offer", "https://shop.example/offer"},
      {"your bank", "http://trusted-bank.example:secret@evil.example/login",
       "http://trusted-bank.example:secret@evil.example/login", nullptr},
      {"write to us", "mailto:ann@example.org?subject=Hi&attach=/etc/passwd", "mailto:ann@example.org?subject=Hi",
       "mailto:ann@example.org?subject=Hi"},
      {"two lines", "https://example.org/\nhttps://evil.example/", "https://example.org/\uFFFDhttps://evil.example/",
       nullptr},
      {"a place inside", "#chapter-2", "#chapter-2", nullptr},
  };
  rt::Document document;
  for (const auto& c : cases) {
    rt::RunStyle link;
    link.link = c.target;
    document.body.push_back(paragraphOf({runOf("Go to "), runOf(c.words, link), runOf(" now.")}));
  }
  // A link in a table's cell says where it goes as well.
  rt::RunStyle cellLink;
  cellLink.link = "https://cell.example/";
  rt::Table table;
  table.rows.push_back(rt::TableRow{{cellOf({paragraphOf({runOf("in a cell", cellLink)})})}});
  document.body.push_back(rt::Block{table});
  document.body.push_back(paragraphOf({runOf("Chapter 2")}));
  std::get<rt::Paragraph>(document.body.back().content).bookmarks = {"chapter-2"};
  ASSERT_TRUE(showAndWait(std::move(document)));
  auto& view = *text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    opener_.openedURLs.clear();
    auto iter = at(c.words);
    iter.forward_chars(2);
    const auto where = onScreen(view, iter);
    const double x = where.get_x() + 1, y = where.get_y() + where.get_height() / 2.0;
    hover(view, x, y);
    EXPECT_EQ(tooltipOf(view), c.tooltip);
    // A place inside is scrolled to, never handed over.
    EXPECT_EQ(viewer_->richTextView()->clickAt(view, x, y), c.opened != nullptr || c.target[0] == '#');
    EXPECT_EQ(opener_.openedURLs, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{});
  }
  // Off the links, no tooltip.
  const auto plain = onScreen(view, at("Go to "));
  hover(view, plain.get_x() + 1, plain.get_y() + plain.get_height() / 2.0);
  EXPECT_EQ(tooltipOf(view), "(none)");

  const auto cells = named(*viewer_->window(), "orvik-document-cell");
  ASSERT_EQ(cells.size(), 1u);
  auto* cellView = dynamic_cast<Gtk::TextView*>(cells.front());
  ASSERT_TRUE(cellView);
  auto inCell = cellView->get_buffer()->begin();
  inCell.forward_chars(2);
  const auto spot = onScreen(*cellView, inCell);
  hover(*cellView, spot.get_x() + 1, spot.get_y() + spot.get_height() / 2.0);
  EXPECT_EQ(tooltipOf(*cellView), "https://cell.example/");

  // A very long address is cut, and says so.
  EXPECT_EQ(rt::linkTooltip("https://example.org/" + std::string(400, 'a')),
            "https://example.org/" + std::string(280, 'a') + "\u2026");
}

// The name the pointer shows over `view`.
std::string cursorOf(Gtk::TextView& view) {
  GdkCursor* cursor = gtk_widget_get_cursor(GTK_WIDGET(view.gobj()));
  const char* name = cursor ? gdk_cursor_get_name(cursor) : nullptr;
  return name ? name : "(none)";
}

// A link names the place a browser or a mail program reaches, and a click
// hands over that place: a host that is a number as the address a
// browser's URL parser reads in it, a mail domain in punycode as a web
// host's name is. A mail address's tooltip shows all its addressees,
// however many, in lines that fit beside the pointer.
TEST_F(RichDocumentIntegration, ALinkShowsAndHandsOverThePlaceItReaches) {
  // 10 774 bytes of addressees: a mail to a whole membership.
  std::string members = "mailto:";
  for (int i = 0; members.size() < 10774 - 25; ++i) {
    char one[32];
    std::snprintf(one, sizeof one, "member-%05d@example.org,", i);
    members += one;
  }
  members += std::string(10774 - members.size() - 12, 'x') + "@example.org";
  ASSERT_EQ(members.size(), 10774u);
  const std::string minutes = members + "?subject=Minutes&body=" + std::string(2000, 'm');
  struct Case {
    std::string words;
    std::string target;
    std::string opened;  // and shown
  };
  const std::vector<Case> cases = {
      {"decimal host", "http://2130706433/", "http://127.0.0.1/"},
      {"hex host", "http://0x7f.1/", "http://127.0.0.1/"},
      {"octal host", "http://0177.0.0.1/admin", "http://127.0.0.1/admin"},
      {"short host", "http://127.1/", "http://127.0.0.1/"},
      {"long IPv6", "http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
      {"Cyrillic mail", "mailto:billing@p\u0430ypal.com?subject=Invoice",
       "mailto:billing@xn--pypal-4ve.com?subject=Invoice"},
      {"every member", minutes, minutes},
  };
  rt::Document document;
  for (const auto& c : cases) {
    rt::RunStyle link;
    link.link = c.target;
    document.body.push_back(paragraphOf({runOf("Write to "), runOf(c.words, link), runOf(" now.")}));
  }
  ASSERT_TRUE(showAndWait(std::move(document)));
  auto& view = *text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    opener_.openedURLs.clear();
    auto iter = at(c.words);
    iter.forward_chars(2);
    const auto where = onScreen(view, iter);
    const double x = where.get_x() + 1, y = where.get_y() + where.get_height() / 2.0;
    hover(view, x, y);
    EXPECT_EQ(cursorOf(view), "pointer");
    const std::string tooltip = tooltipOf(view);
    if (c.target != minutes) {
      EXPECT_EQ(tooltip, c.opened);
    } else {
      // Every addressee, then the ellipsis where the text is cut; no line
      // wider than a screen holds.
      std::string joined;
      std::size_t widest = 0;
      for (std::size_t from = 0;;) {
        const std::size_t end = tooltip.find('\n', from);
        const std::string line = tooltip.substr(from, end == std::string::npos ? std::string::npos : end - from);
        widest = std::max<std::size_t>(widest, std::size_t(g_utf8_strlen(line.c_str(), -1)));
        joined += line;
        if (end == std::string::npos) break;
        from = end + 1;
      }
      EXPECT_EQ(joined, members + "\u2026");
      EXPECT_LE(widest, 240u);
      EXPECT_GT(std::count(tooltip.begin(), tooltip.end(), '\n'), 10);
    }
    EXPECT_TRUE(viewer_->richTextView()->clickAt(view, x, y));
    EXPECT_EQ(opener_.openedURLs, std::vector<std::string>{c.opened});
  }
}

TEST_F(RichDocumentIntegration, TheSizeButtonsScaleTextPicturesAndTablesFromTheDocumentAsRead) {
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
  ASSERT_TRUE(showAndWait(std::move(document)));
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
    press(step.button, step.times);
    EXPECT_DOUBLE_EQ(viewer_->textScale(), step.scale);
    const auto words = at("Big words");
    EXPECT_NEAR(look<double>(words, "size-points", "size-set").value_or(0), 20 * step.scale, kPangoPoint);
    EXPECT_NEAR(scaleAt(at("plain words")), step.scale, 1e-9);
    EXPECT_EQ(intLook(words, "pixels-above-lines"), pixelsAt(10, step.scale));
    EXPECT_EQ(intLook(words, "left-margin"), 28 + pixelsAt(30, step.scale));
    EXPECT_EQ(picture->get_intrinsic_width(), int(std::lround(200 * step.scale)));
    EXPECT_EQ(picture->get_intrinsic_height(), int(std::lround(100 * step.scale)));
    int width = 0, height = 0;
    cell->get_size_request(width, height);
    EXPECT_EQ(width, pixelsAt(100, step.scale));
  }
  // The view lays the picture out again at its new size.
  press("reset");
  auto pictureAt = text()->get_buffer()->begin();
  pictureAt.forward_line();
  EXPECT_TRUE(orvik::testing::runMainLoopUntil([&] { return onScreen(*text(), pictureAt).get_width() == 200; }, 5.0))
      << onScreen(*text(), pictureAt).get_width();
}

TEST_F(RichDocumentIntegration, HeaderBodyNotesAndFooterShowOnceInOrderAndEmptyOnesLeaveNoTrace) {
  rt::RunStyle superscript;
  superscript.position = rt::VerticalPosition::superscript;
  rt::Document document;
  document.header = {paragraphOf({runOf("Acme · Confidential")})};
  document.body = {paragraphOf({runOf("The body"), runOf("1", superscript), runOf(" goes on.")}),
                   rt::Block{rt::PageBreak{}}, paragraphOf({runOf("After the break")})};
  document.notes = {{paragraphOf({runOf("1", superscript), runOf(" The note.")})}};
  document.footer = {paragraphOf({runOf("Page footer")})};
  ASSERT_TRUE(showAndWait(std::move(document)));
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
  EXPECT_EQ(colorLook(at("Acme"), "foreground"), "707070");
  EXPECT_EQ(colorLook(at("Page footer"), "foreground"), "707070");
  EXPECT_EQ(colorLook(at("The body"), "foreground"), "");
  // Rules: one for the page break, one above the notes, each a line of its
  // own between what it parts.
  std::vector<int> ruleLines;
  auto rule = tag("orvik-rule");
  ASSERT_TRUE(rule);
  for (auto iter = text()->get_buffer()->begin(); !iter.is_end(); iter.forward_line()) {
    if (iter.has_tag(rule)) ruleLines.push_back(iter.get_line());
  }
  ASSERT_EQ(ruleLines.size(), 2u);
  EXPECT_GT(ruleLines[0], at("The body").get_line());
  EXPECT_LT(ruleLines[0], at("After the break").get_line());
  EXPECT_GT(ruleLines[1], at("After the break").get_line());
  EXPECT_LT(ruleLines[1], at("The note.").get_line());
  viewer_->close();

  // A document with no header, footer or notes starts with its body and
  // draws no rule.
  rt::Document plain;
  plain.body = {paragraphOf({runOf("Only the body")})};
  ASSERT_TRUE(showAndWait(std::move(plain)));
  EXPECT_EQ(std::string(text()->get_buffer()->get_text()), "Only the body");
  EXPECT_FALSE(tag("orvik-rule"));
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
  ASSERT_TRUE(showAndWait(std::move(large)));
  EXPECT_TRUE(named(*viewer_->window(), "orvik-document-table").empty());
  const std::string lines = text()->get_buffer()->get_text();
  EXPECT_EQ(text()->get_buffer()->get_line_count(), 90);
  EXPECT_NE(lines.find("4448\t4449"), std::string::npos);
}

// A file may give any number for a length: no number, infinity, a negative
// one or one of a billion points. Each stays within a few pages' widths, and
// a table whose rows cover more columns than it counts shows every cell.
TEST_F(RichDocumentIntegration, OutlandishLengthsFromAFileStayWithinBoundsAndNoCellIsLost) {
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
  ASSERT_TRUE(showAndWait(std::move(document)));
  const auto words = at("Wild words");
  EXPECT_LE(intLook(words, "left-margin"), 28 + pixelsAt(2000, 0.9));
  EXPECT_GE(intLook(words, "right-margin"), 28);
  EXPECT_EQ(intLook(words, "indent"), 0);
  EXPECT_LE(intLook(words, "pixels-above-lines"), pixelsAt(2000, 0.9));
  for (const char* after : {"Picture ", "Endless "}) {
    SCOPED_TRACE(after);
    auto iter = at(after);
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

// The letters the readers' tests write, as the page opens them: every
// part the reader gives shows, in place. Screenshots: letter-docx.png and
// letter-rtf.png.
TEST_F(RichDocumentIntegration, TheReadersLettersShowTheirListsTablesPicturesNotesHeaderAndFooter) {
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
    EXPECT_TRUE(tag("orvik-rule")) << "the notes' rule";
    EXPECT_TRUE(tag("orvik-quiet")) << "a header or footer";
    screenshot(*viewer_->window(), std::string("letter-") + fs::path(c.file).extension().string().substr(1));
    viewer_->close();
  }
}

// The window as drawn, read back: 0xRRGGBB by pixel.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<guint32> pixels;
  guint32 at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xffffff;
    return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] & 0xffffff;
  }
  static bool dark(guint32 pixel) { return (pixel >> 16 & 0xff) < 110 && (pixel >> 8 & 0xff) < 110 && (pixel & 0xff) < 110; }
  // The rows and columns of `rect` holding dark pixels (ink): first and last.
  std::pair<int, int> inkRows(const Gdk::Rectangle& rect) const {
    int first = -1, last = -1;
    for (int y = rect.get_y(); y < rect.get_y() + rect.get_height(); ++y) {
      for (int x = rect.get_x(); x < rect.get_x() + rect.get_width(); ++x) {
        if (dark(at(x, y))) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    }
    return {first, last};
  }
  std::pair<int, int> inkColumns(const Gdk::Rectangle& rect) const {
    int first = -1, last = -1;
    for (int x = rect.get_x(); x < rect.get_x() + rect.get_width(); ++x) {
      for (int y = rect.get_y(); y < rect.get_y() + rect.get_height(); ++y) {
        if (dark(at(x, y))) {
          if (first < 0) first = x;
          last = x;
          break;
        }
      }
    }
    return {first, last};
  }
};

WindowPicture drawnWindow(Gtk::Window& window) {
  WindowPicture picture;
  if (GdkTexture* texture = orvik::testing::drawnTexture(window)) {
    orvik::testing::takePixels(texture, picture);
  }
  return picture;
}

// A letter as an office suite lays it out: a header, a heading, body text,
// a centred line, a list, a bordered 2×3 table, a picture, a footnote and a
// footer. The screenshot is measured: the heading's letters stand taller
// than the body's, the table's first row is one row of three cells of one
// height, the centred line's ink is centred on the page, and the picture is
// drawn where it is.
TEST_F(RichDocumentIntegration, ALetterShowsItsHeadingTableCentredLineAndPictureAsMeasuredOnScreen) {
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
  ASSERT_TRUE(showAndWait(std::move(letter)));
  press("larger");
  ASSERT_DOUBLE_EQ(viewer_->textScale(), 1.0);
  settle(0.5);
  screenshot(*viewer_->window(), "letter");

  auto& window = *viewer_->window();
  auto& view = *text();
  const WindowPicture shot = drawnWindow(window);
  ASSERT_GT(shot.width, 0);
  // A line of `words` in window pixels, across the whole page.
  const auto lineOf = [&](const std::string& words) {
    const auto where = onScreen(view, at(words));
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
  auto pictureAt = at("Yours, Ann");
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

// A theme icon name that does not exist shows GTK's broken-image glyph on
// the button instead (as the text's "Actual Size" once did).
// The documents people send, as an office suite saves them, in both
// formats, opened as files are and shown at scale 1.
class OfficeDocumentIntegration : public RichDocumentIntegration {
 protected:
  struct Office {
    const char* file;
    std::string bytes;
  };
  static std::vector<Office> formLetters() {
    return {{"form-letter.docx", orvik::testing::formLetterDocx()}, {"form-letter.rtf", orvik::testing::formLetterRtf()}};
  }
  static std::vector<Office> cvs() { return {{"cv.docx", orvik::testing::cvDocx()}, {"cv.rtf", orvik::testing::cvRtf()}}; }

  bool openAtActualSize(const Office& office) {
    if (!openDocument(office.file, office.bytes)) return false;
    press("larger");
    settle(0.5);
    return viewer_->textScale() == 1.0;
  }

  // The screenshots the closing note shows, in RichDocumentIntegration/.
  static void keepScreenshot(Gtk::Window& window, const std::string& file) {
    std::string name = file;
    std::replace(name.begin(), name.end(), '.', '-');
    orvik::testing::saveScreenshot(window, "RichDocumentIntegration", name);
  }

  // A line of `words` in window pixels, across the page view but its
  // right margin's outer half, where the scroll bar shows.
  Gdk::Rectangle lineOf(const std::string& words) {
    auto& view = *text();
    const auto where = onScreen(view, at(words));
    graphene_point_t in = GRAPHENE_POINT_INIT(0, float(where.get_y())), out;
    EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out));
    return Gdk::Rectangle(int(out.x), int(out.y), view.get_width() - view.get_right_margin() / 2, where.get_height());
  }

  // Where the page's text column ends on its right, in window pixels.
  int textRightEdge() {
    auto& view = *text();
    graphene_point_t in = GRAPHENE_POINT_INIT(float(view.get_width() - view.get_right_margin()), 0), out;
    EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out));
    return int(std::lround(out.x));
  }

  // The bounding box of the pixels of `colour` on the screenshot.
  static Gdk::Rectangle boxOf(const WindowPicture& shot, guint32 colour) {
    int left = shot.width, right = -1, top = shot.height, bottom = -1;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        if (!near(shot.at(x, y), colour)) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    return right < 0 ? Gdk::Rectangle() : Gdk::Rectangle(left, top, right - left + 1, bottom - top + 1);
  }

  // Every cell's text and the page's, for what must show nowhere.
  std::string allText() {
    std::string all = text()->get_buffer()->get_text();
    for (auto* cell : named(*viewer_->window(), "orvik-document-cell")) {
      all += "|" + std::string(dynamic_cast<Gtk::TextView*>(cell)->get_buffer()->get_text());
    }
    return all;
  }

  // What Select All then Ctrl+C or the menu's Copy put on the clipboard.
  std::string copyAll() { return copiedAll(*text()); }
};

// The suite writes each picture of an RTF as a drawing whose picture and
// fill carry the same bytes, with a fallback: one picture shows, at the
// drawing's size (120 points wide for the signature's 300 pixels, 90 for the
// photo's 240), as in the DOCX; and no "[Picture]" stands under it.
TEST_F(OfficeDocumentIntegration, EachPictureShowsOnceAtItsShownSizeInBothFormats) {
  struct Expected {
    guint32 colour;
    int widthPoints;
  };
  const auto letters = formLetters(), cvFiles = cvs();
  const std::vector<std::pair<Office, Expected>> cases = {
      {letters[0], {orvik::testing::kSignatureColour, orvik::testing::kSignatureWidthPoints}},
      {letters[1], {orvik::testing::kSignatureColour, orvik::testing::kSignatureWidthPoints}},
      {cvFiles[0], {orvik::testing::kPhotoColour, orvik::testing::kPhotoWidthPoints}},
      {cvFiles[1], {orvik::testing::kPhotoColour, orvik::testing::kPhotoWidthPoints}},
  };
  for (const auto& [office, expected] : cases) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(openAtActualSize(office));
    EXPECT_EQ(viewer_->richTextView()->pictures().size(), 1u);
    EXPECT_EQ(allText().find("[Picture]"), std::string::npos) << allText();
    // The letter's signature lies low on the page: in view first.
    if (auto found = find(text()->get_buffer(), "Yours sincerely")) {
      text()->scroll_to(*found, 0, 0, 0);
      settle(0.3);
    }
    keepScreenshot(*viewer_->window(), office.file);
    const WindowPicture shot = drawnWindow(*viewer_->window());
    const Gdk::Rectangle picture = boxOf(shot, expected.colour >> 8);
    // One picture's width, not two side by side nor the file's pixels.
    EXPECT_NEAR(picture.get_width(), pixelsAt(expected.widthPoints, 1.0), 2);
    viewer_->close();
  }
}

// Tab stops: the date on a right tab at the file's margin ends at the
// page's; the prices on a dotted right tab end in one column with dots
// between; the header's three parts sit left, centred and right.
TEST_F(OfficeDocumentIntegration, RightTabsEndAtTheMarginAndDottedLeadersFillTheGap) {
  for (const auto& office : formLetters()) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(openAtActualSize(office));
    const WindowPicture shot = drawnWindow(*viewer_->window());
    const int rightEdge = textRightEdge();
    auto& view = *text();
    // Where a line's text ends, in window pixels.
    const auto lineEnd = [&](const std::string& words) {
      Gtk::TextIter end = at(words);
      end.forward_to_line_end();
      graphene_point_t in = GRAPHENE_POINT_INIT(float(onScreen(view, end).get_x()), 0), out;
      EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(view.gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out));
      return int(std::lround(out.x));
    };
    const auto [nameLeft, dateRight] = shot.inkColumns(lineOf("Ms Kristin Lindqvist"));
    ASSERT_GE(nameLeft, 0);
    // The text's advance ends at the margin (GTK keeps the line's last
    // pixel for the cursor); its ink within the last letter's bearing.
    EXPECT_NEAR(lineEnd("Ms Kristin Lindqvist"), rightEdge, 2) << "the date's end against the margin";
    EXPECT_LE(dateRight, rightEdge);
    EXPECT_GE(dateRight, rightEdge - 8);
    EXPECT_NEAR(lineEnd("Orvik Ltd"), rightEdge, 2) << "the header's right part";
    // The header's centre part: "Form letter" centred on the page.
    const auto centre = onScreen(view, at("Form letter"));
    Gtk::TextIter end = at("Form letter");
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
      const auto line = lineOf(item);
      const auto [left, right] = shot.inkColumns(line);
      priceEnds.push_back(right);
      // Between the item's end and the price's start, the leader's dots:
      // ink in many columns spread across the gap.
      Gtk::TextIter tab = at(item);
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

// Copying: Select All then Copy on the page takes the tables' cell texts in
// reading order, cells apart by tabs and rows by line breaks; a selection
// inside a cell copies from the cell's own menu and keys.
TEST_F(OfficeDocumentIntegration, SelectAllThenCopyTakesTheTablesAndACellsSelectionCopies) {
  for (const auto& office : cvs()) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(openAtActualSize(office));
    auto& view = *text();
    auto buffer = view.get_buffer();
    const std::string copied = copyAll();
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
TEST_F(OfficeDocumentIntegration, ALongDocumentMakesOnlyTheCellsNearTheViewYetCopiesEveryTable) {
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
    Gtk::TextIter line = at("Table " + std::to_string(index));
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
          double x = 0, y = 0;
          if (cell && cell->get_height() > 0 && cell->translate_coordinates(*text(), 0, 0, x, y)) {
            if (y < 0 || y + cell->get_height() > text()->get_height()) vertical->set_value(vertical->get_value() + y - 10);
          } else {
            int top = 0, height = 0;
            text()->get_line_yrange(at("Table " + std::to_string(index)), top, height);
            Gdk::Rectangle visible;
            text()->get_visible_rect(visible);
            if (top < visible.get_y() || top >= visible.get_y() + visible.get_height()) vertical->set_value(top);
          }
          return cellText(cell) == last;
        },
        20.0);
  };

  // 150 tables of 24 cells: 3 600 cells, of which the first screens' are made.
  ASSERT_TRUE(showAndWait(tablesOf(150, 6, 4, true)));
  ASSERT_EQ(tablesShown(), 150u);
  EXPECT_LT(named(*viewer_->window(), "orvik-document-table").size(), 150u);
  EXPECT_LE(cellsMade(), 600u);
  EXPECT_EQ(cellsMade(), viewer_->richTextView()->cellWidgets());
  EXPECT_EQ(cellText(rt::tableCellAt(*gridAt(0), 0, 0)), "0.0.0\nnote");
  EXPECT_EQ(gridAt(149)->get_first_child(), nullptr);
  // Each waiting table stands about as tall as it will be.
  const int madeHeight = lineHeight(0);
  EXPECT_NEAR(lineHeight(149), madeHeight, madeHeight / 2);
  const std::string copied = copyAll();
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
  ASSERT_TRUE(showAndWait(tablesOf(5, 250, 4, false)));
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
  ASSERT_TRUE(showAndWait(std::move(many)));
  EXPECT_EQ(viewer_->richTextView()->tableGrids().size(), rt::kMaxPageTables);
  EXPECT_NE(std::string(text()->get_buffer()->get_text()).find("Only " + std::to_string(rt::kMaxPageTables)),
            std::string::npos);
}

// Tables sit where the file puts them: one centred has its centre on the
// page's, one indented starts that far in, and one given as all of the
// page's width (as a converter writes it) spans the shown page's text.
TEST_F(OfficeDocumentIntegration, TablesSitCentredIndentedOrAcrossThePageAsTheFileSays) {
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
    ASSERT_TRUE(openAtActualSize(office));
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

// Looks the suite shows otherwise than a quick reading of the file's words
// suggests, measured on the laid-out page at scale 1: an outline level
// alone is body text (the clauses of a legal numbering), as is a heading
// whose look comes from the style it is based on; a hanging definition's
// text starts at the hanging indent, before a later tab stop; and the
// entries of a contents field show in their own look, not as links.
TEST_F(OfficeDocumentIntegration, OutlineClausesHangingDefinitionsAndContentsEntriesLookAsTheSuiteShowsThem) {
  const std::string rtf =
      R"({\rtf1\ansi{\stylesheet{\s0\fs24 Normal;}{\s20\sbasedon0\fs24\b0 Heading;})"
      R"({\s4\sbasedon20\outlinelevel3 heading 4;}})"
      R"(\pard\plain Plain Clause words\par\pard\plain\outlinelevel3 Level Clause words\par)"
      R"(\pard\plain\s0\fs24 Sized Clause words\par\pard\plain\s4 Heading Clause words\par})";
  ASSERT_TRUE(openAtActualSize({"clauses.rtf", rtf}));
  auto& page = *text();
  // The width and height of "Clause" after `before`, as laid out.
  const auto clause = [&](const std::string& before) {
    Gtk::TextIter from = at(before + " Clause");
    from.forward_chars(int(g_utf8_strlen(before.c_str(), -1)) + 1);
    Gtk::TextIter to = from;
    to.forward_chars(6);
    const auto start = onScreen(page, from), end = onScreen(page, to);
    return std::pair<int, int>(end.get_x() - start.get_x(), start.get_height());
  };
  EXPECT_EQ(clause("Level"), clause("Plain")) << "an outline level is no heading";
  EXPECT_EQ(clause("Heading"), clause("Sized")) << "the heading's look is its base's";
  EXPECT_NE(intLook(at("Level Clause"), "weight"), 700);
  EXPECT_NE(intLook(at("Heading Clause"), "weight"), 700);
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
  ASSERT_TRUE(openAtActualSize({"definitions.docx", orvik::testing::docxFrom(parts)}));
  auto& shown = *text();
  const int term = onScreen(shown, at("Term")).get_x(), meaning = onScreen(shown, at("what the term")).get_x();
  EXPECT_NEAR(meaning - term, pixelsAt(158.75, 1.0), 2) << "at the hanging indent, not the stop at " << pixelsAt(255.15, 1.0);
  for (const char* entry : {"Definitions entry", "Payment entry"}) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(colorLook(at(entry), "foreground"), "") << "the page's own ink";
    EXPECT_EQ(intLook(at(entry), "underline"), -9999) << "not underlined";
  }
  EXPECT_EQ(colorLook(at("Our site"), "foreground"), "1a5fb4") << "a link outside the contents looks like one";
  keepScreenshot(*viewer_->window(), "definitions.docx");
}

// Table looks as the file gives them, measured on the laid-out cells at
// scale 1: a merged cell's text centred down it, cell margins of 0.6 cm and
// of none, rows as tall as their text (the table style's spacing, no room
// above or below the text), a nested table's dashed borders drawn dashed,
// and a heading cell written bottom to top turned, its word whole.
TEST_F(OfficeDocumentIntegration, TableCellsTakeTheirAlignmentMarginsSpacingBordersAndDirectionFromTheFile) {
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
  ASSERT_TRUE(openAtActualSize({"cells.docx", orvik::testing::docxFrom(parts)}));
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
TEST_F(OfficeDocumentIntegration, LargerGrowsTableColumnsWithTheirTextAndEveryPartCanBeScrolledTo) {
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
  ASSERT_TRUE(openAtActualSize({"invoice.docx", orvik::testing::docxFrom(parts)}));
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
  press("smaller");
  settle(0.5);
  for (const auto& words : whole) EXPECT_EQ(linesOf(words), 1) << words << " at 0.9";
  press("larger", 6);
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

// The text's magnification: a touchpad pinch scales it from where the pinch
// began, within 0.5 and 4.0; the wheel with Ctrl held steps it, the wheel
// alone scrolls; either enables "Actual Size". At a large size a table wider
// than the page is reached with a horizontal scroll bar, not cut off.
TEST_F(RichDocumentIntegration, APinchOrCtrlWheelMagnifiesTheTextAndAWideTableScrollsSideways) {
  rt::Table wide;
  wide.columnWidths = {100, 100, 100, 100, 100};
  rt::TableRow row;
  for (const char* word : {"One", "Two", "Three", "Four", "Five"}) row.cells.push_back(textCell(word));
  wide.rows.push_back(row);
  rt::Document document;
  document.body = {paragraphOf({runOf("Before the table")}), rt::Block{wide}, paragraphOf({runOf("After the table")})};
  ASSERT_TRUE(showAndWait(std::move(document)));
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
  EXPECT_FALSE(resetEnabled());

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
  EXPECT_TRUE(resetEnabled());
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

// Looks word processors show: capitals and small capitals over the letters
// as written, lines split by a line break one line apart (the paragraph's
// spacing only around the paragraph), and a word too long for a narrow
// column kept whole, without a hyphen: its column grows to hold it, and a
// table grown past the page scrolls sideways to its far side.
TEST_F(RichDocumentIntegration, CapitalsLineBreaksAndNarrowCellsLookAsInAWordProcessor) {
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
  ASSERT_TRUE(showAndWait(std::move(document)));
  press("larger");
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
  const int first = onScreen(view, at("Harbour Road")).get_y(), second = onScreen(view, at("Oslo")).get_y(),
            third = onScreen(view, at("Norway")).get_y(), next = onScreen(view, at("Next paragraph")).get_y();
  const int line = onScreen(view, at("Harbour Road")).get_height();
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

// Looks measured on the drawn page at scale 1: where ink lies against the
// page's edges and the file's lengths.
class PageLooksIntegration : public RichDocumentIntegration {
 protected:
  bool showAtActualSize(rt::Document document, const std::string& name = "looks.docx") {
    if (!showAndWait(std::move(document), name)) return false;
    press("larger");
    settle(0.5);
    shot_ = drawnWindow(*viewer_->window());
    return shot_.width > 0;
  }
  // The line of `words` in window pixels, across the whole text view.
  Gdk::Rectangle lineOf(const std::string& words) {
    const auto where = onScreen(*text(), at(words));
    graphene_point_t in = GRAPHENE_POINT_INIT(0, float(where.get_y())), out;
    EXPECT_TRUE(gtk_widget_compute_point(GTK_WIDGET(text()->gobj()), GTK_WIDGET(viewer_->window()->gobj()), &in, &out));
    // The page's rounded, shadowed edge is dark too: a few pixels in.
    return Gdk::Rectangle(int(out.x) + kEdge, int(out.y), text()->get_width() - 2 * kEdge, where.get_height());
  }
  static constexpr int kEdge = 8;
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
        press("larger", 10);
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
        press("larger", 10);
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

// Documents people send for review: a draft with tracked changes, a
// newsletter with a text box, a contract whose contents link to its
// clauses, each in both formats.
class ReviewedDocumentIntegration : public OfficeDocumentIntegration {
 protected:
  static std::string docxRun(const std::string& text, const std::string& look = "") {
    return "<w:r>" + (look.empty() ? "" : "<w:rPr>" + look + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r>";
  }
  static std::string docxOf(const std::string& body) {
    orvik::testing::DocxParts parts;
    parts.body = body;
    return orvik::testing::docxFrom(parts);
  }
  static std::string docxParagraph(const std::string& inner) { return "<w:p>" + inner + "</w:p>"; }
  static std::string docxLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += docxParagraph(docxRun(line));
    return out;
  }
  // `count` numbered paragraphs of filler, a screen's worth and more.
  static std::vector<std::string> filler(const std::string& what, int count) {
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) lines.push_back(what + " " + std::to_string(i) + " of the agreement.");
    return lines;
  }
  static std::string rtfLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\\par ";
    return out;
  }

  // Where the page's view shows `words` now: pixels below the top of what
  // is in view, or -1 when they are not in view.
  int shownAt(const std::string& words) {
    auto& view = *text();
    Gdk::Rectangle visible, location;
    view.get_visible_rect(visible);
    view.get_iter_location(at(words), location);
    if (location.get_y() < visible.get_y() || location.get_y() >= visible.get_y() + visible.get_height()) return -1;
    return location.get_y() - visible.get_y();
  }

  // The pointer over the middle of the character at `where`.
  void hoverOn(Gtk::TextView& view, const Gtk::TextIter& where) {
    const auto spot = onScreen(view, where);
    hover(view, spot.get_x() + spot.get_width() / 2.0, spot.get_y() + spot.get_height() / 2.0);
  }

  // A click on the middle of the character at `where`.
  bool clickOn(Gtk::TextView& view, const Gtk::TextIter& where) {
    const auto spot = onScreen(view, where);
    return viewer_->richTextView()->clickAt(view, spot.get_x() + spot.get_width() / 2, spot.get_y() + spot.get_height() / 2);
  }
};

TEST_F(ReviewedDocumentIntegration, TrackedChangesShowAcceptedUnderANoteThatNoCopyTakes) {
  const std::string deletedMark = "<w:rPr><w:del w:id=\"9\" w:author=\"A\"/></w:rPr>";
  const std::string docx = docxOf(
      docxParagraph(docxRun("Dear Ann,")) +
               docxParagraph(docxRun("The term ends on ") + "<w:del w:id=\"1\" w:author=\"A\"><w:r><w:delText>1 May"
                             "</w:delText></w:r></w:del><w:ins w:id=\"2\" w:author=\"A\">" + docxRun("1 June") +
                             "</w:ins>" + docxRun(", within ") + "<w:del w:id=\"3\" w:author=\"A\"><w:r><w:delText>"
                             "three</w:delText></w:r></w:del><w:ins w:id=\"4\" w:author=\"A\">" + docxRun("two") +
                             "</w:ins>" + docxRun(" days.")) +
               "<w:p><w:pPr>" + deletedMark + "</w:pPr><w:del w:id=\"5\" w:author=\"A\"><w:r><w:delText>A struck clause."
               "</w:delText></w:r></w:del></w:p>" + docxParagraph(docxRun("Yours")));
  const std::string rtf =
      R"({\rtf1 Dear Ann,\par The term ends on {\deleted 1 May}{\revised 1 June}, within {\deleted three})"
      R"({\revised two} days.\par {\deleted A struck clause.\par}Yours\par})";
  for (const Office& office : {Office{"draft.docx", docx}, Office{"draft.rtf", rtf}}) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(openAtActualSize(office));
    const std::string shown = text()->get_buffer()->get_text();
    EXPECT_EQ(shown.rfind(rt::kChangesNote, 0), 0u) << shown;
    EXPECT_EQ(copyAll(), "Dear Ann,\nThe term ends on 1 June, within two days.\nYours");
    // A selection from the note on takes the document's text only.
    auto buffer = text()->get_buffer();
    auto to = buffer->begin();
    to.forward_chars(int(g_utf8_strlen(rt::kChangesNote, -1)) + 10);
    buffer->select_range(buffer->begin(), to);
    g_signal_emit_by_name(text()->gobj(), "copy-clipboard");
    EXPECT_EQ(clipboardText(*text()), "Dear Ann,");
    keepScreenshot(*viewer_->window(), office.file);
    viewer_->close();
  }
}

// A reviewed price list whose old row was deleted and new one inserted
// with changes tracked: the deleted row shows nowhere and no copy takes it;
// the inserted one shows and copies.
TEST_F(ReviewedDocumentIntegration, ATableRowDeletedWithChangesTrackedIsGoneFromTheViewAndTheCopy) {
  const auto cell = [](const std::string& text) { return "<w:tc>" + docxParagraph(docxRun(text)) + "</w:tc>"; };
  const std::string docx = docxOf(
      docxParagraph(docxRun("Fees")) +
      "<w:tbl><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"1500\"/></w:tblGrid><w:tr>" + cell("Item") +
      cell("Price") + "</w:tr><w:tr><w:trPr><w:del w:id=\"1\" w:author=\"A\"/></w:trPr>" + cell("Old fee") +
      cell("90") + "</w:tr><w:tr><w:trPr><w:ins w:id=\"2\" w:author=\"A\"/></w:trPr>" + cell("New fee") + cell("80") +
      "</w:tr></w:tbl>" + docxParagraph(docxRun("Total")));
  ASSERT_TRUE(openAtActualSize({"fees.docx", docx}));
  EXPECT_EQ(allText().find("Old fee"), std::string::npos) << allText();
  EXPECT_EQ(allText().find("90"), std::string::npos) << allText();
  EXPECT_NE(allText().find("|New fee|80"), std::string::npos) << allText();
  EXPECT_EQ(copyAll(), "Fees\nItem\tPrice\nNew fee\t80\nTotal");
  keepScreenshot(*viewer_->window(), "fees.docx");
}

// A newsletter's text box of white text on a fill the viewer does not draw
// (the theme's colour): the box stands apart after its paragraph, its text
// dark on the page, and a copy takes its lines in reading order, once.
TEST_F(ReviewedDocumentIntegration, ATextBoxShowsItsTextDarkAsABlockWhereItIsAnchoredAndCopiesInOrder) {
  const std::string white = "<w:color w:val=\"FFFFFF\"/>";
  const std::string content = docxParagraph(docxRun("Boxed words", white)) + docxParagraph(docxRun("Second line", white));
  const std::string docx = docxOf(
      docxParagraph(
                   docxRun("Newsletter") +
                   "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><wp:extent cx=\"2286000\" "
                   "cy=\"914400\"/><a:graphic><a:graphicData><wps:wsp><wps:spPr><a:ln><a:noFill/></a:ln></wps:spPr>"
                   "<wps:style><a:fillRef idx=\"1\"><a:schemeClr val=\"accent1\"/></a:fillRef></wps:style><wps:txbx>"
                   "<w:txbxContent>" + content + "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic>"
                   "</wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape style=\"width:180pt;height:72pt\" "
                   "fillcolor=\"#4472c4\" stroked=\"f\"><v:textbox><w:txbxContent>" + content + "</w:txbxContent>"
                   "</v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>") +
               docxParagraph(docxRun("After the box.")));
  const std::string rtf =
      R"({\rtf1{\colortbl;\red255\green255\blue255;}Newsletter{\shp{\*\shpinst\shpleft0\shpright3600\shptop0\shpbottom1440)"
      R"({\sp{\sn fillColor}{\sv 134217732}}{\sp{\sn fLine}{\sv 0}}{\shptxt\pard\plain\cf1 Boxed words\par\pard\plain\cf1 )"
      R"(Second line\par}}{\shprslt{\*\do\dptxbx{\dptxbxtext Boxed words}}}}\par After the box.\par})";
  for (const Office& office : {Office{"newsletter.docx", docx}, Office{"newsletter.rtf", rtf}}) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(openAtActualSize(office));
    EXPECT_EQ(allText().find("[Text box]"), std::string::npos) << allText();
    const auto boxes = named(*viewer_->window(), rt::kTextBoxName);
    ASSERT_EQ(boxes.size(), 1u) << allText();
    auto* cell = dynamic_cast<Gtk::TextView*>(boxes[0]->get_first_child()->get_first_child());
    ASSERT_TRUE(cell);
    EXPECT_EQ(std::string(cell->get_buffer()->get_text()), "Boxed words\nSecond line");
    // Between the paragraph it is anchored in and the next. The box's line
    // takes its height in a later pass of the layout than the box's own,
    // which a busy machine may hold back longer than any fixed pause.
    graphene_rect_t box{};
    int above = 0, below = 0;
    const bool between = orvik::testing::runMainLoopUntil(
        [&] {
          if (!gtk_widget_compute_bounds(GTK_WIDGET(cell->gobj()), GTK_WIDGET(viewer_->window()->gobj()), &box)) {
            return false;
          }
          above = lineOf("Newsletter").get_y();
          below = lineOf("After the box.").get_y();
          return int(box.origin.y) > above && int(box.origin.y + box.size.height) < below;
        },
        10.0);
    EXPECT_TRUE(between) << "the box spans " << box.origin.y << " to " << box.origin.y + box.size.height
                         << ", the line before it starts at " << above << " and the one after at " << below;
    // Its letters are ink on the page, not white on white.
    const WindowPicture shot = drawnWindow(*viewer_->window());
    const Gdk::Rectangle inside(int(box.origin.x), int(box.origin.y), int(box.size.width), int(box.size.height));
    EXPECT_GE(shot.inkRows(inside).first, 0) << "no dark letters in the box";
    EXPECT_EQ(copyAll(), "Newsletter\nBoxed words\nSecond line\nAfter the box.");
    keepScreenshot(*viewer_->window(), office.file);
    viewer_->close();
  }
}

// A contract whose contents link to its clauses: a click on an entry, on
// its page number or on a link within a table's cell scrolls the page to
// the bookmarked paragraph (or the table holding it); a link to a place the
// document lacks changes nothing.
// A report with what word processors draw: formulas inline and on a line
// of their own, a chart whose numbers only its cache holds, a newer chart
// with the picture its writer left for older readers, a diagram of boxes
// and arrows; and an RTF note with a word set on an ellipse. The page shows
// and the copy takes their text, not labels of their kinds.
TEST_F(ReviewedDocumentIntegration, FormulasChartsDiagramsAndShapeTextShowAndCopyAsText) {
  const auto m = [](const std::string& text) { return "<m:r><m:t>" + text + "</m:t></m:r>"; };
  const std::string chart =
      "<?xml version=\"1.0\"?><c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title><c:tx><c:rich><a:p><a:r>"
      "<a:t>Sales by quarter</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart>"
      "<c:ser><c:tx><c:v>North</c:v></c:tx><c:cat><c:strLit><c:pt idx=\"0\"><c:v>Q1</c:v></c:pt><c:pt idx=\"1\"><c:v>Q2"
      "</c:v></c:pt></c:strLit></c:cat><c:val><c:numLit><c:pt idx=\"0\"><c:v>10</c:v></c:pt><c:pt idx=\"1\"><c:v>12.5"
      "</c:v></c:pt></c:numLit></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>";
  const auto shape = [](int x, const std::string& text, const std::string& geometry) {
    return "<wps:wsp><wps:spPr><a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"0\"/><a:ext cx=\"900000\" "
           "cy=\"400000\"/></a:xfrm><a:prstGeom prst=\"" + geometry + "\"/></wps:spPr>" +
           (text.empty() ? "" : "<wps:txbx><w:txbxContent>" + docxParagraph(docxRun(text)) + "</w:txbxContent></wps:txbx>") +
           "</wps:wsp>";
  };
  const std::string picture = orvik::testing::docxPicture("waterfall.png", 200, 120);
  orvik::testing::DocxParts parts;
  parts.body =
      docxParagraph(docxRun("Area is ") + "<m:oMath>" + m("\u03C0") + "<m:sSup><m:e>" + m("r") + "</m:e><m:sup>" + m("2") +
                    "</m:sup></m:sSup></m:oMath>" + docxRun(".")) +
      docxParagraph("<m:oMathPara><m:oMath><m:f><m:num>" + m("a") + "</m:num><m:den>" + m("b") +
                    "</m:den></m:f></m:oMath></m:oMathPara>") +
      docxParagraph("<w:r><w:drawing><wp:inline><wp:extent cx=\"3000000\" cy=\"2000000\"/><a:graphic><a:graphicData>"
                    "<c:chart r:id=\"rIdChart\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>") +
      docxParagraph(docxRun("Waterfall ") + "<w:r><mc:AlternateContent><mc:Choice Requires=\"cx1\" "
                    "xmlns:cx1=\"http://schemas.microsoft.com/office/drawing/2015/9/8/chartex\"><w:drawing/></mc:Choice>"
                    "<mc:Fallback>" + picture.substr(5, picture.size() - 11) + "</mc:Fallback></mc:AlternateContent></w:r>") +
      docxParagraph("<w:r><mc:AlternateContent><mc:Choice Requires=\"wpg\" "
                    "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\"><w:drawing><wp:inline>"
                    "<wp:extent cx=\"5000000\" cy=\"400000\"/><a:graphic><a:graphicData><wpg:wgp>" +
                    shape(2400000, "Test", "rect") + shape(0, "Plan", "rect") + shape(900000, "", "rightArrow") +
                    shape(1200000, "Build", "rect") + shape(2100000, "", "rightArrow") +
                    "</wpg:wgp></a:graphicData></a:graphic></wp:inline></w:drawing></mc:Choice></mc:AlternateContent></w:r>") +
      docxParagraph(docxRun("The end."));
  parts.related = {{"rIdChart", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart",
                    "word/charts/chart1.xml", chart}};
  parts.media = {{"waterfall.png", orvik::testing::pngBytes(80, 48, 0x2e8b57ff)}};
  ASSERT_TRUE(openAtActualSize({"report.docx", orvik::testing::docxFrom(parts)}));
  const std::string shownText = allText(), copied = copyAll();
  for (const std::string& words : {std::string("Area is \u03C0r\u00B2."), std::string("(a)/(b)"),
                                   std::string("Sales by quarter"), std::string("Plan \u2192 Build \u2192 Test")}) {
    EXPECT_NE(shownText.find(words), std::string::npos) << words << " in " << shownText;
    EXPECT_NE(copied.find(words), std::string::npos) << words << " in " << copied;
  }
  EXPECT_NE(copied.find("Sales by quarter\n\tNorth\nQ1\t10\nQ2\t12.5\n"), std::string::npos) << copied;
  EXPECT_NE(shownText.find("|Q2|12.5"), std::string::npos) << "the chart's values in its table's cells: " << shownText;
  for (const char* kind : {"[Equation]", "[Chart]", "[Picture]"}) {
    EXPECT_EQ(shownText.find(kind), std::string::npos) << shownText;
    EXPECT_EQ(copied.find(kind), std::string::npos) << copied;
  }
  // The waterfall's own picture, at the size the file gives it.
  auto iter = at("Waterfall ");
  iter.forward_chars(int(g_utf8_strlen("Waterfall ", -1)));
  auto paintable = iter.get_paintable();
  ASSERT_TRUE(paintable);
  EXPECT_EQ(paintable->get_intrinsic_width(), pixelsAt(200, 1.0));
  EXPECT_EQ(paintable->get_intrinsic_height(), pixelsAt(120, 1.0));
  keepScreenshot(*viewer_->window(), "report.docx");
  viewer_->close();

  const std::string rtf =
      R"({\rtf1 Before {\shp{\*\shpinst\shpleft0\shptop0\shpright2880\shpbottom1440{\sp{\sn shapeType}{\sv 3}})"
      R"({\sp{\sn gtextUNICODE}{\sv Hello oval}}{\sp{\sn fGtext}{\sv 1}}}}after\par The end.\par})";
  ASSERT_TRUE(openAtActualSize({"oval.rtf", rtf}));
  EXPECT_NE(allText().find("Hello oval"), std::string::npos) << allText();
  EXPECT_EQ(allText().find("[Shape]"), std::string::npos) << allText();
  EXPECT_EQ(copyAll(), "Before after\nHello oval\nThe end.");
  keepScreenshot(*viewer_->window(), "oval.rtf");
  viewer_->close();

  // An RTF file's formulas as the DOCX's, their fallback picture not beside them.
  const std::string formulas =
      R"({\rtf1 Area is {\mmath{\*\moMath{\mr \u960?}{\msSup{\me{\mr r}}{\msup{\mr 2}}}}}.\par)"
      R"({\mmath{\*\moMathPara{\*\moMath{\mf{\mnum{\mr a}}{\mden{\mr b}}}}}{\*\mmathPict{\pict\wmetafile8 0100}}}\par)"
      R"( The end.\par})";
  ASSERT_TRUE(openAtActualSize({"formulas.rtf", formulas}));
  EXPECT_NE(allText().find("Area is \u03C0r\u00B2."), std::string::npos) << allText();
  for (const char* kind : {"[Equation]", "[WMF picture]"}) EXPECT_EQ(allText().find(kind), std::string::npos) << allText();
  EXPECT_EQ(copyAll(), "Area is \u03C0r\u00B2.\n(a)/(b)\nThe end.");
}

TEST_F(ReviewedDocumentIntegration, ALinkToABookmarkScrollsThePageToItsParagraph) {
  const auto docxBookmark = [](const std::string& name, const std::string& text) {
    return docxParagraph("<w:bookmarkStart w:id=\"1\" w:name=\"" + name + "\"/>" + docxRun(text) +
                         "<w:bookmarkEnd w:id=\"1\"/>");
  };
  const std::string docx = docxOf(
      docxParagraph("<w:hyperlink w:anchor=\"_Toc7\">" + docxRun("Terms of payment") + "</w:hyperlink>" +
                             docxRun("\t") + "<w:fldSimple w:instr=\" PAGEREF _Toc9 \\h \">" + docxRun("4") +
                             "</w:fldSimple>") +
               docxParagraph("<w:hyperlink w:anchor=\"nowhere\">" + docxRun("Missing clause") + "</w:hyperlink>") +
               "<w:tbl><w:tr><w:tc>" + docxParagraph("<w:hyperlink w:anchor=\"annex\">" + docxRun("See the annex") +
                                                     "</w:hyperlink>") + "</w:tc></w:tr></w:tbl>" +
               docxLines(filler("Clause", 120)) + docxBookmark("_Toc7", "Payment is due in 30 days.") +
               docxLines(filler("Term", 60)) + docxBookmark("_Toc9", "Termination needs notice.") +
               docxLines(filler("Rule", 60)) + "<w:tbl><w:tr><w:tc>" + docxBookmark("annex", "Annex table") +
               "</w:tc></w:tr></w:tbl>" + docxLines(filler("Tail", 60)));
  const std::string rtf =
      R"({\rtf1 {\field{\*\fldinst HYPERLINK \\l "_Toc7"}{\fldrslt Terms of payment}}\tab )"
      R"({\field{\*\fldinst PAGEREF _Toc9 \\h}{\fldrslt 4}}\par )"
      R"({\field{\*\fldinst HYPERLINK \\l "nowhere"}{\fldrslt Missing clause}}\par )"
      R"(\trowd\cellx4000\pard\intbl {\field{\*\fldinst HYPERLINK \\l "annex"}{\fldrslt See the annex}}\cell\row\pard )" +
      rtfLines(filler("Clause", 120)) + R"({\*\bkmkstart _Toc7}Payment is due in 30 days.{\*\bkmkend _Toc7}\par )" +
      rtfLines(filler("Term", 60)) + R"({\*\bkmkstart _Toc9}Termination needs notice.\par )" +
      rtfLines(filler("Rule", 60)) + R"(\trowd\cellx4000\pard\intbl {\*\bkmkstart annex}Annex table\cell\row\pard )" +
      rtfLines(filler("Tail", 60)) + "}";
  for (const Office& office : {Office{"contract.docx", docx}, Office{"contract.rtf", rtf}}) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(openAtActualSize(office));
    auto& view = *text();
    auto adjustment = view.get_vadjustment();
    ASSERT_TRUE(adjustment);
    // The reader scrolls back to the top: the wheel turns, as the page's
    // scrolled window hears it (a link's place followed is let go), and
    // the page goes up.
    const auto backToTop = [&] {
      if (auto* scroller = view.get_ancestor(GTK_TYPE_SCROLLED_WINDOW)) {
        if (auto* wheel = orvik::testing::controllerNamed(*scroller, "orvik-bookmark-wheel")) {
          gboolean handled = FALSE;
          g_signal_emit_by_name(wheel, "scroll", 0.0, -1.0, &handled);
        }
      }
      adjustment->set_value(0);
      ASSERT_TRUE(orvik::testing::runMainLoopUntil([&] { return shownAt("Terms of payment") >= 0; }, 5.0));
    };
    struct Click {
      const char* link;
      const char* target;
    };
    for (const Click& click : {Click{"Terms of payment", "Payment is due"}, Click{"4", "Termination needs"}}) {
      SCOPED_TRACE(click.link);
      backToTop();
      ASSERT_EQ(shownAt(click.target), -1);
      opener_.openedURLs.clear();
      const auto link = click.link == std::string("4") ? at("\t4") : at(click.link);
      auto iter = link;
      if (click.link == std::string("4")) iter.forward_char();
      EXPECT_TRUE(clickOn(view, iter));
      // Its paragraph comes to the top of the view.
      EXPECT_TRUE(orvik::testing::runMainLoopUntil(
          [&] {
            const int y = shownAt(click.target);
            return y >= 0 && y < 60;
          },
          5.0))
          << shownAt(click.target);
      EXPECT_TRUE(opener_.openedURLs.empty());
    }
    // A place the document lacks: nothing moves.
    backToTop();
    EXPECT_FALSE(clickOn(view, at("Missing clause")));
    settle(0.2);
    EXPECT_EQ(adjustment->get_value(), 0);
    // Nor is it a link: it looks like the text around it, and the pointer
    // over it says nothing and shows no hand, where over a link to a place
    // the document has it does.
    const auto missing = at("Missing clause");
    EXPECT_EQ(viewer_->richTextView()->linkAt(missing), "");
    EXPECT_EQ(colorLook(missing, "foreground"), colorLook(at("Clause 1 of"), "foreground"));
    EXPECT_NE(intLook(missing, "underline"), PANGO_UNDERLINE_SINGLE);
    hoverOn(view, at("Terms of payment"));
    EXPECT_EQ(tooltipOf(view), "#_Toc7");
    EXPECT_EQ(cursorOf(view), "pointer");
    hoverOn(view, missing);
    EXPECT_EQ(tooltipOf(view), "(none)");
    EXPECT_EQ(cursorOf(view), "text");
    // From a cell, to a paragraph within a table's cell: the table comes
    // to the top.
    Gtk::TextView* cell = nullptr;
    for (auto* widget : named(*viewer_->window(), "orvik-document-cell")) {
      auto* candidate = dynamic_cast<Gtk::TextView*>(widget);
      if (candidate && find(candidate->get_buffer(), "See the annex")) cell = candidate;
    }
    ASSERT_TRUE(cell);
    EXPECT_TRUE(clickOn(*cell, *find(cell->get_buffer(), "See the annex")));
    EXPECT_TRUE(orvik::testing::runMainLoopUntil(
        [&] {
          const int tail = shownAt("Tail 1 of");
          return tail >= 0 && tail < 120;
        },
        5.0));
    viewer_->close();
  }
}

TEST_F(DocumentViewerIntegration, EveryToolbarSymbolHasAnIconInTheTheme) {
  auto theme = Gtk::IconTheme::get_for_display(Gdk::Display::get_default());
  for (const auto& [symbol, icon] : ViewerToolbar::symbolIcons()) {
    EXPECT_TRUE(theme->has_icon(icon)) << symbol << " → " << icon;
  }
}

}  // namespace
}  // namespace orvik
