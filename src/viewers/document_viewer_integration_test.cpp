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

class DocumentViewerIntegration : public orvik::testing::ViewerBench {
 protected:
  static void SetUpTestSuite() {
    // The renderer the program chooses where OpenGL is drawn in software,
    // unless the one running the tests chose: pages are cairo surfaces then.
    g_setenv("GSK_RENDERER", "cairo", FALSE);
    ViewerBench::SetUpTestSuite();
  }

  void SetUp() override {
    ViewerBench::SetUp();
    if (HasFatalFailure()) return;
    viewer_ = std::make_shared<NativeDocumentViewerWindow>(
        NativeDocumentViewerWindow::Collaborators{*blocker_, opener_, [] { return true; }, {}});
    MediaViewers::Windows windows;
    windows.document = viewer_;
    showViewers(std::move(windows));
  }

  void TearDown() override {
    if (!main_) return;
    viewer_->close();
    tearDownBench([this] { viewer_.reset(); });
  }

  bool openAndWait(const fs::path& file, const std::string& name) {
    messages_->openDocumentModal({{"localFilePath", file.string()}, {"fileName", name}});
    const bool shown = shownFully(*viewer_, 10.0);
    settle();
    return shown;
  }
  static void settle(double seconds = 0.4) { ViewerBench::settle(seconds); }

  platform::RecordingSystemOpener opener_;
  std::shared_ptr<NativeDocumentViewerWindow> viewer_;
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
// main thread (a pipe nobody writes yet would hold it), shown when it is one,
// and handed to the user's application when it is not.
TEST_F(DocumentViewerIntegration, APreviewIsReadOffTheMainThreadAndAFileWithNoneGoesToTheUsersApplication) {
  const std::string png = orvik::testing::pngBytes(320, 200, 0x3366ccff);
  ASSERT_FALSE(png.empty());
  orvik::testing::LatePipe pipe(docs_ / "scan.png", png);
  ASSERT_TRUE(pipe.isReady());
  viewer_->open(pipe.path().string(), "scan.png");
  EXPECT_FALSE(pipe.wasForced()) << "opening waited for the file";
  pipe.release();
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

  Gtk::TextView* text() { return dynamic_cast<Gtk::TextView*>(findNamed(viewer_->window(), "orvik-document-text")); }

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
      {"letter.docx",
       {"orvik-bold", "orvik-size-1800"},
       {"orvik-scale"},
       {"orvik-italic", "orvik-scale"},
       {"orvik-scale", "orvik-underline"},
       {"orvik-size-800"}},
      {"memo.rtf",
       {"orvik-bold", "orvik-size-1800"},
       {"orvik-size-1200"},
       {"orvik-italic", "orvik-size-1200"},
       {"orvik-size-1200", "orvik-underline"},
       {"orvik-size-800"}},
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
