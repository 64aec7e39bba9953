// What opening the viewers costs, in the real viewer windows on a display:
// a generated 300-page PDF (opened, then scrolled through 40 pages) and a
// gallery of 50 generated photos. For each: the extra memory (PSS) over the
// process before it opened, the time to the first picture shown (for the
// document: the first frame painted with page one in its mapped window, and
// beside it the open call, the window mapped and the page drawn), and the
// longest main-loop stall, as a 5 ms probe timer on the main loop sees it.
// The document viewer keeps a window ready, as the program has it once its
// main window is up; what that spare window adds to PSS is reported too.
// The reference beside them, in the same run: poppler opening the document
// and drawing one page at the viewer's zoom on its own, and gdk-pixbuf
// decoding one photo on its own.
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_viewer_cost
//
// One figure a line, "viewer_cost <name> <value>", for scripts/bench.
#include <cairo-pdf.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <poppler.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "main_loop_probe.h"
#include "platform/desktop/recording_system_opener.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/renderer_choice.h"
#include "viewers/document_viewer_window.h"
#include "viewers/image_viewer_window.h"
#include "viewers/test_support/find_named.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_click_blocker_gtk.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik;
using bench::Clock;

constexpr int kPdfPages = 300;
constexpr int kPhotos = 50;

using bench::millisecondsSince;
using bench::runFor;
using bench::StallProbe;

// The process's proportional set size, in MiB.
double pssMiB() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long kib = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> kib;
      break;
    }
  }
  return double(kib) / 1024.0;
}

// Pages of text and figures, like a report.
void writeReport(const fs::path& file) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  for (int page = 0; page < kPdfPages; ++page) {
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.5);
    cairo_rectangle(cr, 60, 60, 475, 90);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int line = 0; line < 48; ++line) {
      cairo_move_to(cr, 60, 180 + line * 12.5);
      cairo_show_text(cr, ("Page " + std::to_string(page + 1) + ", line " + std::to_string(line + 1) +
                           ": the quick brown fox jumps over the lazy dog, again and again.")
                              .c_str());
    }
    for (int bar = 0; bar < 12; ++bar) {
      cairo_set_source_rgb(cr, 0.2 + bar * 0.05, 0.5, 0.7 - bar * 0.04);
      cairo_rectangle(cr, 60 + bar * 38, 800 - (bar * 7 + page % 30), 30, bar * 7 + page % 30);
      cairo_fill(cr);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Photos of a camera's size, with enough noise to weigh what a photo weighs.
void writePhotos(const fs::path& folder, std::vector<std::string>& paths) {
  std::mt19937 random(7);
  constexpr int kWidth = 3000, kHeight = 2000;
  for (int i = 0; i < kPhotos; ++i) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        guchar* p = pixels + std::ptrdiff_t(y) * stride + 3 * x;
        const unsigned noise = random() & 31;
        p[0] = guchar((x * 255 / kWidth + i * 5 + noise) & 0xff);
        p[1] = guchar((y * 255 / kHeight + noise) & 0xff);
        p[2] = guchar((128 + i * 3 + noise) & 0xff);
      }
    }
    const fs::path file = folder / ("photo-" + std::to_string(i) + ".jpg");
    gdk_pixbuf_save(pixbuf, file.c_str(), "jpeg", nullptr, "quality", "90", nullptr);
    g_object_unref(pixbuf);
    paths.push_back(file.string());
  }
}

double referencePageMs(const fs::path& pdf, double scale) {
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, nullptr);
    g_free(uri);
    PopplerPage* page = poppler_document_get_page(document, 0);
    double width = 0, height = 0;
    poppler_page_get_size(page, &width, &height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width * scale), int(height * scale));
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_scale(cr, scale, scale);
    poppler_page_render(page, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    g_object_unref(page);
    g_object_unref(document);
    times.push_back(millisecondsSince(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

double referencePhotoMs(const std::string& photo) {
  std::vector<double> times;
  for (int run = 0; run < 5; ++run) {
    const auto start = Clock::now();
    GdkTexture* texture = decodeImageTexture(photo, 0);
    if (texture) g_object_unref(texture);
    times.push_back(millisecondsSince(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void report(const char* name, double value) { std::printf("viewer_cost %s %.1f\n", name, value); }

using orvik::testing::findNamed;

bool hasPicture(Gtk::Widget* widget) {
  auto* picture = dynamic_cast<Gtk::Picture*>(widget);
  return picture && picture->get_paintable();
}

// Since the open began: the window mapped on the display, page one's picture
// handed to its widget, and the first frame painted with both, which is when
// the page is on screen.
struct FirstPageTimes {
  double mapped = -1;
  double drawn = -1;
  double shown = -1;
};

FirstPageTimes watchFirstPage(NativeDocumentViewerWindow& viewer, Clock::time_point start) {
  FirstPageTimes times;
  const auto mapped = [&] {
    Gtk::Window* window = viewer.window();
    GdkSurface* surface = window ? gtk_native_get_surface(GTK_NATIVE(window->gobj())) : nullptr;
    return window && window->get_mapped() && surface && gdk_surface_get_mapped(surface);
  };
  const auto page = [&] { return findNamed(viewer.window(), "orvik-pdf-page-0"); };
  const auto note = [&] {
    if (times.mapped < 0 && mapped()) times.mapped = millisecondsSince(start);
    if (times.drawn < 0 && hasPicture(page())) times.drawn = millisecondsSince(start);
  };
  std::function<void()> afterPaint = [&] {
    note();
    Gtk::Widget* picture = page();
    if (times.shown < 0 && mapped() && hasPicture(picture) && picture->get_mapped()) {
      times.shown = millisecondsSince(start);
    }
  };
  GdkFrameClock* clock = nullptr;
  gulong painted = 0;
  const auto watchFrames = [&] {
    Gtk::Window* window = viewer.window();
    if (clock || !window || !gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()))) return;
    clock = GDK_FRAME_CLOCK(g_object_ref(gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()))));
    painted = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](std::function<void()>* call) { (*call)(); }),
                                       &afterPaint);
  };
  orvik::testing::runMainLoopUntil(
      [&] {
        note();
        watchFrames();
        return times.shown >= 0;
      },
      60);
  if (clock) {
    g_signal_handler_disconnect(clock, painted);
    g_object_unref(clock);
  }
  return times;
}

}  // namespace

int main() {
  // As the program starts: no OpenGL driver where the machine has no GPU.
  platform::keepSoftwareOpenGlOutOfThisProcess();
  if (!gtk_init_check()) {
    std::fprintf(stderr, "bench_viewer_cost needs a display\n");
    return 1;
  }
  Gtk::init_gtkmm_internals();
  // As the program does at start-up: the renderer for this machine.
  platform::chooseRendererForMachine();
  // No web context here to wait for: the programs this one starts get their drivers.
  platform::giveOpenGlBackToChildProcesses();
  platform::GlibMainQueue queue;
  platform::ScopedMainQueue scopedMain(queue);
  orvik::testing::TempDir dir;
  const fs::path pdf = dir / "report.pdf";
  writeReport(pdf);
  std::vector<std::string> photos;
  writePhotos(dir.path(), photos);

  Gtk::Window main;
  main.set_default_size(800, 600);
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_child(*Gtk::make_managed<Gtk::Label>("the page"));
  main.set_child(*overlay);
  main.present();
  auto surface = makeGtkBlockerSurface([overlay] { return overlay; });
  ViewerClickBlocker blocker(*surface);
  platform::RecordingSystemOpener opener;
  StallProbe probe;
  runFor(1.0);

  // The document.
  {
    auto viewer = std::make_shared<NativeDocumentViewerWindow>(
        NativeDocumentViewerWindow::Collaborators{blocker, opener, [] { return true; }, {}});
    // As the program does once its main window is up: a window kept ready.
    const double withoutSpare = pssMiB();
    viewer->keepSpareWindow(0);
    orvik::testing::runMainLoopUntil([&] { return viewer->spareWindow() != nullptr; }, 10);
    runFor(0.5);
    const double spareWindow = pssMiB() - withoutSpare;
    const double before = pssMiB();
    probe.reset();
    const auto start = Clock::now();
    viewer->open(pdf.string(), "report.pdf");
    const double openCall = millisecondsSince(start);
    const FirstPageTimes times = watchFirstPage(*viewer, start);
    Gtk::Widget* first = findNamed(viewer->window(), "orvik-pdf-page-0");
    runFor(1.0);
    const double openStall = probe.longestMs(), openBusy = probe.longestBusyMs();
    const double opened = pssMiB() - before;
    // Forty pages down, a view at a time.
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(first->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    auto adjustment = scroller->get_vadjustment();
    const double pageStep = adjustment->get_upper() / kPdfPages;
    probe.reset();
    for (int step = 1; step <= 40; ++step) {
      adjustment->set_value(step * pageStep);
      runFor(0.1);
    }
    runFor(1.0);
    const double scrollStall = probe.longestMs(), scrollBusy = probe.longestBusyMs();
    report("pdf_first_page_ms", times.shown);
    report("pdf_open_call_ms", openCall);
    report("pdf_window_mapped_ms", times.mapped);
    report("pdf_page_drawn_ms", times.drawn);
    report("pdf_reference_one_page_ms", referencePageMs(pdf, viewer->pdfScale() * viewer->window()->get_scale_factor()));
    report("pdf_extra_pss_mib", opened);
    report("pdf_spare_window_pss_mib", spareWindow);
    report("pdf_extra_pss_after_scrolling_mib", pssMiB() - before);
    report("pdf_longest_stall_opening_ms", openStall);
    report("pdf_longest_stall_scrolling_ms", scrollStall);
    report("pdf_longest_busy_opening_ms", openBusy);
    report("pdf_longest_busy_scrolling_ms", scrollBusy);
    report("pdf_pages_drawn", viewer->pdfPagesRendered());
    viewer->close();
    runFor(0.5);
  }

  // The gallery.
  {
    auto viewer = std::make_shared<NativeImageViewerWindow>(
        NativeImageViewerWindow::Collaborators{blocker, nullptr, [] { return true; }, {}});
    const double before = pssMiB();
    probe.reset();
    const auto start = Clock::now();
    GallerySelection selection;
    selection.paths = photos;
    viewer->show(std::move(selection));
    orvik::testing::runMainLoopUntil([&] { return viewer->window() && viewer->window()->get_mapped(); }, 60);
    const double firstImage = millisecondsSince(start);
    const auto allThumbs = [&] {
      for (int i = 0; i < kPhotos; ++i) {
        auto* tile = dynamic_cast<Gtk::Button*>(findNamed(viewer->window(), "orvik-thumb-" + std::to_string(i)));
        if (!tile || !hasPicture(tile->get_child())) return false;
      }
      return true;
    };
    orvik::testing::runMainLoopUntil(allThumbs, 120);
    const double thumbnails = millisecondsSince(start);
    runFor(1.0);
    const double stall = probe.longestMs(), busy = probe.longestBusyMs();
    // Before the reference decodes: what it leaves in the main thread's
    // arena is not the gallery's.
    const double extraPss = pssMiB() - before;
    report("gallery_first_image_ms", firstImage);
    report("gallery_reference_one_photo_ms", referencePhotoMs(photos.front()));
    report("gallery_all_thumbnails_ms", thumbnails);
    report("gallery_extra_pss_mib", extraPss);
    report("gallery_longest_stall_ms", stall);
    report("gallery_longest_busy_ms", busy);
    viewer->close();
    runFor(0.5);
  }
  return 0;
}
