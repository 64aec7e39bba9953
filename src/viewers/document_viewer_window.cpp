#include "viewers/document_viewer_window.h"

#include <poppler.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/file_security.h"
#include "core/native_logger.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/file_io.h"
#include "platform/process_memory.h"
#include "platform/still_pictures.h"
#include "platform/system_opener.h"
#include "platform/window_teardown.h"
#include "viewers/image_viewer_window.h"
#include "viewers/rich_text/view/layout_cost.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_rules.h"
#include "viewers/viewer_toolbar.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

constexpr int kPageSpacing = 12;
// No page picture is drawn larger than this many pixels, whatever the zoom.
constexpr double kMaxPagePixels = 24e6;

struct PageSize {
  int width = 0;
  int height = 0;
};

PageSize pixelSize(double width, double height, double scale) {
  return {std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale)))};
}

using TextureRef = std::shared_ptr<GdkTexture>;
using SurfaceRef = std::shared_ptr<cairo_surface_t>;

// On the worker: the page on white, in cairo's native premultiplied BGRA.
SurfaceRef renderPage(PopplerDocument* document, int index, double width, double height, double scale) {
  PopplerPage* page = poppler_document_get_page(document, index);
  if (!page) return {};
  const PageSize size = pixelSize(width, height, scale);
  SurfaceRef surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height), cairo_surface_destroy);
  cairo_t* cr = cairo_create(surface.get());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, double(size.width) / width, double(size.height) / height);
  poppler_page_render(page, cr);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  g_object_unref(page);
  cairo_surface_flush(surface.get());
  if (!drawn || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
  return surface;
}

// A drawn page as a texture, which GTK's GL renderer uploads once. The
// texture keeps the surface.
Glib::RefPtr<Gdk::Paintable> pageTexture(const SurfaceRef& surface) {
  const int width = cairo_image_surface_get_width(surface.get());
  const int height = cairo_image_surface_get_height(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  cairo_surface_t* held = cairo_surface_reference(surface.get());
  GBytes* bytes = g_bytes_new_with_free_func(cairo_image_surface_get_data(held), gsize(stride) * gsize(height),
                                             reinterpret_cast<GDestroyNotify>(cairo_surface_destroy), held);
  static_assert(G_BYTE_ORDER == G_LITTLE_ENDIAN, "cairo's ARGB32 is BGRA in memory on little-endian machines");
  GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8A8_PREMULTIPLIED, bytes, gsize(stride));
  g_bytes_unref(bytes);
  return Glib::wrap(texture);
}

// A drawn page as cairo draws it. GTK 4.8's cairo renderer converts a
// memory texture pixel by pixel, through floating point, every time it draws
// it: for a page that was most of every frame that shows one (the first
// frame of the window, each frame of its fade and of a scroll). A cairo
// surface it composites as it is.
struct OrvikPagePicture {
  GObject parent;
  cairo_surface_t* surface;
};
struct OrvikPagePictureClass {
  GObjectClass parent;
};

GType orvik_page_picture_get_type();
void orvik_page_picture_paintable_init(GdkPaintableInterface* iface);
G_DEFINE_TYPE_WITH_CODE(OrvikPagePicture, orvik_page_picture, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GDK_TYPE_PAINTABLE, orvik_page_picture_paintable_init))

void orvik_page_picture_init(OrvikPagePicture*) {}

void orvik_page_picture_finalize(GObject* object) {
  auto* self = reinterpret_cast<OrvikPagePicture*>(object);
  if (self->surface) cairo_surface_destroy(self->surface);
  G_OBJECT_CLASS(orvik_page_picture_parent_class)->finalize(object);
}

void orvik_page_picture_class_init(OrvikPagePictureClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = orvik_page_picture_finalize;
}

void pagePictureSnapshot(GdkPaintable* paintable, GdkSnapshot* snapshot, double width, double height) {
  auto* self = reinterpret_cast<OrvikPagePicture*>(paintable);
  if (width <= 0 || height <= 0) return;
  const double pixelsWide = cairo_image_surface_get_width(self->surface);
  const double pixelsHigh = cairo_image_surface_get_height(self->surface);
  const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
  cairo_t* cr = gtk_snapshot_append_cairo(GTK_SNAPSHOT(snapshot), &bounds);
  // Drawn for this size and the screen's scale, a pixel or so off from
  // rounding: one picture pixel to one screen pixel, which cairo copies
  // rather than filters.
  const double factor = std::max(1.0, std::round(pixelsWide / width));
  if (std::abs(pixelsWide - factor * width) <= factor + 0.5 && std::abs(pixelsHigh - factor * height) <= factor + 0.5) {
    cairo_scale(cr, 1 / factor, 1 / factor);
  } else {
    cairo_scale(cr, width / pixelsWide, height / pixelsHigh);
  }
  cairo_set_source_surface(cr, self->surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
}

int pagePictureWidth(GdkPaintable* paintable) {
  return cairo_image_surface_get_width(reinterpret_cast<OrvikPagePicture*>(paintable)->surface);
}

int pagePictureHeight(GdkPaintable* paintable) {
  return cairo_image_surface_get_height(reinterpret_cast<OrvikPagePicture*>(paintable)->surface);
}

GdkPaintableFlags pagePictureFlags(GdkPaintable*) {
  return GdkPaintableFlags(GDK_PAINTABLE_STATIC_SIZE | GDK_PAINTABLE_STATIC_CONTENTS);
}

void orvik_page_picture_paintable_init(GdkPaintableInterface* iface) {
  iface->snapshot = pagePictureSnapshot;
  iface->get_intrinsic_width = pagePictureWidth;
  iface->get_intrinsic_height = pagePictureHeight;
  iface->get_flags = pagePictureFlags;
}

Glib::RefPtr<Gdk::Paintable> pageCairoPicture(const SurfaceRef& surface) {
  auto* picture = static_cast<OrvikPagePicture*>(g_object_new(orvik_page_picture_get_type(), nullptr));
  picture->surface = cairo_surface_reference(surface.get());
  return Glib::wrap(GDK_PAINTABLE(picture));
}

}  // namespace

NativeDocumentViewerWindow::NativeDocumentViewerWindow(Collaborators collaborators)
    : c_(std::move(collaborators)) {}

NativeDocumentViewerWindow::~NativeDocumentViewerWindow() {
  if (spareDue_) spareDue_->cancel();
  if (presentDue_) presentDue_->cancel();
  textBatches_.disconnect();
  if (window_) c_.blocker.deactivateBlocker(this);
  dropPdf();
  // A spare may go right after it was realized, its first resize still on
  // its way from the X server.
  toolbar_.reset();
  platform::retireWindow(std::move(window_));
  spareToolbar_.reset();
  platform::retireWindow(std::move(spare_));
}

void NativeDocumentViewerWindow::open(const std::string& path, const std::string& fileName) {
  if (c_.closePanels) c_.closePanels();
  // A preview still decoding for an earlier open is not shown, and its work
  // stops.
  ++documentGeneration_;
  stopPictureWork();
  // Never shown, never handed on: scripts, programs, installers, launchers.
  if (FileSecurity::hasBlockedExtension(path) || ::access(path.c_str(), X_OK) == 0) {
    nativeLog("[DocumentViewer] refused: " + fs::path(path).filename().string() + " is a program or script");
    return;
  }
  switch (viewers::documentModeFor(path)) {
    case viewers::DocumentMode::pdf:
      showPdf(path, fileName);
      return;
    case viewers::DocumentMode::text:
      showText(path, fileName);
      return;
    case viewers::DocumentMode::preview:
      showPreview(path, fileName);
      return;
    case viewers::DocumentMode::external:
      break;
  }
  close();
  handToUsersApplication(path);
}

void NativeDocumentViewerWindow::handToUsersApplication(const std::string& path) {
  // The desktop picks the application by content: whatever the name says, a
  // program or script would be run, not shown.
  if (FileSecurity::isRunnableFile(path)) {
    nativeLog("[DocumentViewer] refused: " + fs::path(path).filename().string() + " is a program or script");
    return;
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri) c_.opener.openURL(uri);
  g_free(uri);
}

void NativeDocumentViewerWindow::keepSpareWindow(double delaySeconds, double afterUseSeconds) {
  keepsSpare_ = true;
  spareAfterUseSeconds_ = afterUseSeconds;
  scheduleSpareWindow(delaySeconds);
}

void NativeDocumentViewerWindow::scheduleSpareWindow(double delaySeconds) {
  if (spare_ || spareDue_) return;
  // After the delay, when the main loop has nothing else to do: never in
  // the way of start-up or of a window just opened.
  spareDue_ = std::make_shared<platform::WorkItem>([weak = weak_from_this()] {
    Glib::signal_idle().connect_once(
        [weak] {
          if (auto self = weak.lock()) self->makeSpareWindow();
        },
        Glib::PRIORITY_LOW);
  });
  platform::mainQueue().postAfter(delaySeconds, spareDue_);
}

void NativeDocumentViewerWindow::makeSpareWindow() {
  spareDue_.reset();
  if (spare_) return;
  spare_ = std::make_unique<Gtk::Window>();
  spare_->set_name("orvik-document-viewer");
  // A realized window keeps the size it was realized with: this one is for
  // the screen as it is now.
  const viewers::Size size = viewers::singleViewerSize(viewerScreen());
  spare_->set_default_size(int(size.width), int(size.height));
  spareToolbar_ = std::make_unique<ViewerToolbar>(*spare_);
  // Its surface and renderer made now, so that showing it only maps it.
  gtk_widget_realize(GTK_WIDGET(spare_->gobj()));
}

Gtk::Box* NativeDocumentViewerWindow::buildWindow(const std::string& fileName) {
  close();
  dark_ = c_.isDarkMode ? c_.isDarkMode() : true;
  const viewers::Size size = viewers::singleViewerSize(viewerScreen());
  if (spare_) {
    int width = 0, height = 0;
    spare_->get_default_size(width, height);
    if (width != int(size.width) || height != int(size.height)) {
      // Made for a screen of another size.
      spareToolbar_.reset();
      platform::retireWindow(std::move(spare_));
    }
  }
  if (spare_) {
    window_ = std::move(spare_);
    toolbar_ = std::move(spareToolbar_);
    // A spare is used once; the next one is made when things are quiet.
    scheduleSpareWindow(spareAfterUseSeconds_);
  } else {
    window_ = std::make_unique<Gtk::Window>();
    window_->set_name("orvik-document-viewer");
    window_->set_default_size(int(size.width), int(size.height));
    toolbar_ = std::make_unique<ViewerToolbar>(*window_);
    if (keepsSpare_) scheduleSpareWindow(spareAfterUseSeconds_);
  }
  window_->set_title(fileName);
  applyViewerLook(*window_, dark_);
  auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  content->set_margin_start(72);
  content->set_margin_end(72);
  content->set_margin_top(20);
  content->set_margin_bottom(20);
  return content;
}

void NativeDocumentViewerWindow::finishWindow(Gtk::Widget& content, bool awaitFirstPage) {
  window_->set_child(content);
  const auto weak = weak_from_this();
  window_->signal_close_request().connect(
      [weak] {
        if (auto s = weak.lock()) s->onClosed();
        return false;
      },
      false);
  c_.blocker.activateBlocker(this, [weak] {
    if (auto s = weak.lock()) s->close();
  });
  if (!awaitFirstPage) {
    presentViewerWindow(*window_, c_.placement);
    return;
  }
  // Shown with its first page in its first frame: a page that came a moment
  // after that frame would wait for the next.
  presentDue_ = std::make_shared<platform::WorkItem>([weak] {
    if (auto s = weak.lock()) {
      // Without its page or its fonts, then; but never before the file is
      // known to be a PDF or the text is read.
      s->firstPageWaitOver_ = true;
      if (s->document_ || s->richText_) s->presentWindow();
    }
  });
  platform::mainQueue().postAfter(firstShowWait_, presentDue_);
}

void NativeDocumentViewerWindow::presentWindow() {
  if (!presentDue_) return;
  presentDue_->cancel();
  presentDue_.reset();
  // A text shows with its first batch, which showing lays out in the same
  // turn, so it is a small one; the rest follows a batch a turn, below the
  // priority at which the view lays out what came before: lines are laid
  // out a batch at a time, not all at once after the last batch.
  const bool textToCome = richText_ && !appendText(kFirstTextMilliseconds, kFirstTextRuns);
  if (window_) presentViewerWindow(*window_, c_.placement);
  if (textToCome) {
    textBatches_ = Glib::signal_idle().connect(
        [weak = weak_from_this()] {
          auto self = weak.lock();
          return self && self->text_ && self->richText_ && !self->appendText();
        },
        Glib::PRIORITY_DEFAULT_IDLE);
  }
}

void NativeDocumentViewerWindow::showPdf(const std::string& path, const std::string& fileName) {
  // The document is opened, page one drawn and the other pages' sizes read
  // on the worker, in that order, while the window is built here; the
  // window shows with page one, or never when the file is no PDF.
  close();
  dropPdf();
  currentFilePath_ = path;
  pagesRendered_ = 0;
  pageSizesKnown_ = false;
  firstPageWaitOver_ = false;
  if (!pageWorker_) pageWorker_ = std::make_unique<platform::SerialQueue>("com.orvik.documentPages");
  pageWorker_->post([weak = weak_from_this(), generation = documentGeneration_, path,
                     available = viewers::singleViewerSize(viewerScreen()).width - 144,
                     deviceScale = screenScaleFactor()] {
    // A regular file only, opened through the descriptor that was checked
    // (which the document takes): a pipe would hold this thread for good.
    const int fd = platform::openRegularFile(path);
    PopplerDocument* opened = fd >= 0 ? poppler_document_new_from_fd(fd, nullptr, nullptr) : nullptr;
    if (!opened) {
      platform::mainQueue().post([weak, generation] {
        if (auto s = weak.lock()) s->pdfOpened(generation, nullptr, 0, 0, 0, 0);
      });
      return;
    }
    std::shared_ptr<PopplerDocument> document(opened, g_object_unref);
    const int count = std::max(poppler_document_get_n_pages(opened), 0);
    double width = 1, height = 1;
    if (PopplerPage* page = count > 0 ? poppler_document_get_page(opened, 0) : nullptr) {
      poppler_page_get_size(page, &width, &height);
      g_object_unref(page);
    }
    width = std::max(width, 1.0);
    height = std::max(height, 1.0);
    // As pageScaleFor will have it, every page being page one's size.
    const double pageScale =
        std::min(fittedScale(available, width) * deviceScale, std::sqrt(kMaxPagePixels / (width * height)));
    platform::mainQueue().post([weak, generation, document, count, width, height, pageScale] {
      if (auto s = weak.lock()) s->pdfOpened(generation, document, count, width, height, pageScale);
    });
    if (count == 0) return;
    auto surface = renderPage(opened, 0, width, height, pageScale);
    platform::mainQueue().post([weak, generation, pageScale, surface = std::move(surface)] {
      if (auto s = weak.lock()) s->pageRendered(generation, 0, pageScale, surface);
    });
    // Sizes only: reading a page's size parses nothing of what it draws.
    std::vector<std::pair<double, double>> sizes(std::size_t(count), {1.0, 1.0});
    for (int i = 0; i < count; ++i) {
      if (PopplerPage* page = poppler_document_get_page(opened, i)) {
        poppler_page_get_size(page, &sizes[std::size_t(i)].first, &sizes[std::size_t(i)].second);
        g_object_unref(page);
      }
    }
    platform::mainQueue().post([weak, generation, sizes = std::move(sizes)] {
      if (auto s = weak.lock()) s->pageSizesRead(generation, sizes);
    });
  });

  Gtk::Box* content = buildWindow(fileName);
  scroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller_->set_vexpand(true);
  // Pages are placed by hand: a box would need a widget for every page.
  column_ = Gtk::make_managed<Gtk::Fixed>();
  column_->set_halign(Gtk::Align::CENTER);
  column_->set_valign(Gtk::Align::START);
  scroller_->set_child(*column_);
  content->append(*scroller_);
  const auto weak = weak_from_this();
  auto adjustment = scroller_->get_vadjustment();
  const auto onScroll = [weak] {
    if (auto s = weak.lock()) s->updateVisiblePages();
  };
  adjustment->signal_value_changed().connect(onScroll);
  adjustment->signal_changed().connect([weak] {
    if (auto s = weak.lock()) {
      s->keepZoomAnchor();
      s->updateVisiblePages();
    }
  });
  toolbar_->setGroups({{{"zoomOut", "minus.magnifyingglass", "Zoom Out", [weak] {
                          if (auto s = weak.lock()) s->zoomPdf(-1);
                        }},
                        {"zoomIn", "plus.magnifyingglass", "Zoom In", [weak] {
                           if (auto s = weak.lock()) s->zoomPdf(+1);
                         }}}});
  auto pinch = Gtk::GestureZoom::create();
  auto begin = std::make_shared<double>(1.0);
  pinch->signal_begin().connect([this, begin](Gdk::EventSequence*) {
    nativeLog("[Pinch] document viewer — pinch began");
    *begin = pdfScale_;
  });
  pinch->signal_scale_changed().connect([this, begin](double scale) { setPdfScale(*begin * scale); });
  scroller_->add_controller(pinch);
  finishWindow(*content, true);
}

void NativeDocumentViewerWindow::pdfOpened(std::uint64_t generation, std::shared_ptr<PopplerDocument> document,
                                           int count, double width, double height, double firstPageScale) {
  if (generation != documentGeneration_) return;
  if (!document) {
    // No PDF: its window never shows.
    close();
    return;
  }
  Page first;
  first.width = width;
  first.height = height;
  pages_.assign(std::size_t(count), first);
  // Until the sizes are in, every page is laid out as page one.
  pageSizesKnown_ = count <= 1;
  document_ = std::move(document);
  pdfScale_ = firstLookScale();
  if (count > 0) pages_.front().pendingScale = firstPageScale;  // being drawn already
  layoutPdf();
  if (count == 0 || firstPageWaitOver_) presentWindow();
}

double NativeDocumentViewerWindow::fittedScale(double available, double widest) {
  // Fitted to the window's width, then one step smaller.
  return std::clamp(available / std::max(widest, 1.0) / kPdfZoomStep, kPdfMinScale, kPdfMaxScale);
}

double NativeDocumentViewerWindow::firstLookScale() const {
  double widest = 1;
  for (const auto& page : pages_) widest = std::max(widest, page.width);
  return fittedScale(viewers::singleViewerSize(viewerScreen()).width - 144, widest);
}

void NativeDocumentViewerWindow::pageSizesRead(std::uint64_t generation,
                                               const std::vector<std::pair<double, double>>& sizes) {
  if (generation != documentGeneration_ || sizes.size() != pages_.size()) return;
  const bool firstLook = std::abs(pdfScale_ - firstLookScale()) < 1e-9;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    Page& page = pages_[i];
    const double width = std::max(sizes[i].first, 1.0), height = std::max(sizes[i].second, 1.0);
    if (std::abs(page.width - width) < 1e-9 && std::abs(page.height - height) < 1e-9) continue;
    page.width = width;
    page.height = height;
    // Drawn to the size guessed: drawn again.
    if (page.pending) page.pending->cancel();
    page.pending.reset();
    page.pendingScale = 0;
    page.shownScale = 0;
  }
  pageSizesKnown_ = true;
  // Unless the user has zoomed already, the first look fits the widest page.
  if (firstLook) pdfScale_ = firstLookScale();
  layoutPdf();
}

double NativeDocumentViewerWindow::pageScaleFor(int index, double scale) const {
  const Page& page = pages_[std::size_t(index)];
  // No page is drawn larger than the limit: a deep zoom shows it a little soft.
  return std::min(scale, std::sqrt(kMaxPagePixels / (page.width * page.height)));
}

void NativeDocumentViewerWindow::requestPage(int index, double pageScale) {
  Page& page = pages_[std::size_t(index)];
  if (page.pending) page.pending->cancel();
  page.pendingScale = pageScale;
  page.pending = std::make_shared<platform::WorkItem>(
      [weak = weak_from_this(), document = document_, generation = documentGeneration_, index, width = page.width,
       height = page.height, pageScale] {
        auto surface = renderPage(document.get(), index, width, height, pageScale);
        platform::mainQueue().post([weak, generation, index, pageScale, surface = std::move(surface)] {
          if (auto s = weak.lock()) s->pageRendered(generation, index, pageScale, surface);
        });
      });
  pageWorker_->post(page.pending);
}

void NativeDocumentViewerWindow::layoutPdf() {
  if (!column_) return;
  int widest = 0;
  for (const auto& page : pages_) widest = std::max(widest, int(page.width * pdfScale_));
  // The whole document's extent, so the scroll bar is right from the start.
  column_->set_size_request(widest, std::max(0, int(pageTop(int(pages_.size()), pdfScale_)) - kPageSpacing));
  for (int i = 0; i < int(pages_.size()); ++i) {
    if (pages_[std::size_t(i)].picture) placePage(i);
  }
  updateVisiblePages();
}

void NativeDocumentViewerWindow::placePage(int index) {
  Page& page = pages_[std::size_t(index)];
  const int width = int(page.width * pdfScale_);
  int columnWidth = 0, columnHeight = 0;
  column_->get_size_request(columnWidth, columnHeight);
  page.picture->set_size_request(width, int(page.height * pdfScale_));
  column_->move(*page.picture, (columnWidth - width) / 2, pageTop(index, pdfScale_));
}

void NativeDocumentViewerWindow::buildPage(int index) {
  Page& page = pages_[std::size_t(index)];
  page.picture = Gtk::make_managed<Gtk::Picture>();
  page.picture->set_name("orvik-pdf-page-" + std::to_string(index));
  page.picture->set_can_shrink(true);
  column_->put(*page.picture, 0, 0);
  placePage(index);
}

void NativeDocumentViewerWindow::updateVisiblePages() {
  if (pages_.empty() || !scroller_ || !document_) return;
  auto adjustment = scroller_->get_vadjustment();
  const double top = adjustment->get_value();
  // Before the first allocation the view is as tall as the window will be.
  double viewHeight = adjustment->get_page_size();
  if (viewHeight <= 1) viewHeight = viewers::singleViewerSize(viewerScreen()).height;
  const double bottom = top + viewHeight;
  int first = -1, last = -1;
  double y = 0;
  const int count = int(pages_.size());
  for (int i = 0; i < count; ++i) {
    const double height = int(pages_[std::size_t(i)].height * pdfScale_);
    if (y + height > top && y < bottom) {
      if (first < 0) first = i;
      last = i;
    }
    y += height + kPageSpacing;
  }
  if (first < 0) first = last = std::clamp(int(top / std::max(y / count, 1.0)), 0, count - 1);
  const int wantFirst = std::max(0, first - kPdfPagesAround), wantLast = std::min(count - 1, last + kPdfPagesAround);
  const int deviceScale = scroller_->get_scale_factor();
  const double scale = pdfScale_ * std::max(deviceScale, 1);

  // Pictures far from view go first, then the farthest until the rest fit.
  const auto distance = [&](int i) { return i < first ? first - i : (i > last ? i - last : 0); };
  std::vector<int> held;
  std::size_t heldBytes = 0;
  for (int i = 0; i < count; ++i) {
    Page& page = pages_[std::size_t(i)];
    const bool wanted = i >= wantFirst && i <= wantLast;
    if (!wanted && page.pending) {
      page.pending->cancel();
      page.pending.reset();
      page.pendingScale = 0;
    }
    if (page.shownScale > 0 && distance(i) > 2 * kPdfPagesAround) {
      page.shownScale = 0;
      page.bytes = 0;
    }
    if (page.shownScale <= 0) {
      // Nothing to show and none asked for: no widget either.
      if (!wanted && page.picture) {
        column_->remove(*page.picture);
        page.picture = nullptr;
      }
      continue;
    }
    held.push_back(i);
    heldBytes += page.bytes;
  }
  std::sort(held.begin(), held.end(), [&](int a, int b) { return distance(a) > distance(b); });
  for (int i : held) {
    if (heldBytes <= kPdfCacheBytes || distance(i) == 0) break;
    Page& page = pages_[std::size_t(i)];
    page.shownScale = 0;
    heldBytes -= page.bytes;
    page.bytes = 0;
    if (i >= wantFirst && i <= wantLast) {
      page.picture->set_paintable({});
    } else {
      column_->remove(*page.picture);
      page.picture = nullptr;
    }
  }

  // The pages in view first, then those around them, nearest first.
  std::vector<int> order;
  for (int i = first; i <= last; ++i) order.push_back(i);
  for (int step = 1; step <= kPdfPagesAround; ++step) {
    if (last + step <= wantLast) order.push_back(last + step);
    if (first - step >= wantFirst) order.push_back(first - step);
  }
  for (int i : order) {
    Page& page = pages_[std::size_t(i)];
    if (!page.picture) buildPage(i);
    // Until the sizes are in, only page one's is known.
    if (!pageSizesKnown_ && i > 0) continue;
    const double pageScale = pageScaleFor(i, scale);
    if (std::abs(page.shownScale - pageScale) < 1e-6 || std::abs(page.pendingScale - pageScale) < 1e-6) continue;
    requestPage(i, pageScale);
  }
}

void NativeDocumentViewerWindow::pageRendered(std::uint64_t generation, int index, double scale,
                                              const std::shared_ptr<cairo_surface_t>& surface) {
  if (generation != documentGeneration_ || index < 0 || std::size_t(index) >= pages_.size()) return;
  Page& page = pages_[std::size_t(index)];
  if (std::abs(page.pendingScale - scale) > 1e-6) return;  // a newer zoom asked again
  page.pending.reset();
  page.pendingScale = 0;
  ++pagesRendered_;
  if (surface && page.picture) {
    page.picture->set_paintable(drawsWithCairo() ? pageCairoPicture(surface) : pageTexture(surface));
  }
  // The window waits for its first page, drawn or not.
  if (index == 0) presentWindow();
  if (!surface || !page.picture) return;
  page.shownScale = scale;
  page.bytes = std::size_t(cairo_image_surface_get_stride(surface.get())) *
               std::size_t(cairo_image_surface_get_height(surface.get()));
  updateVisiblePages();
}

bool NativeDocumentViewerWindow::drawsWithCairo() const {
  return window_ && platform::drawsWithCairo(GTK_WIDGET(window_->gobj()));
}

void NativeDocumentViewerWindow::zoomPdf(int direction) {
  if (pages_.empty()) return;
  setPdfScale(direction > 0 ? pdfScale_ * kPdfZoomStep : pdfScale_ / kPdfZoomStep);
}

double NativeDocumentViewerWindow::pageTop(int index, double scale) const {
  double y = 0;
  for (int i = 0; i < index && std::size_t(i) < pages_.size(); ++i) {
    y += int(pages_[std::size_t(i)].height * scale) + kPageSpacing;
  }
  return y;
}

void NativeDocumentViewerWindow::setPdfScale(double scale) {
  scale = std::clamp(scale, kPdfMinScale, kPdfMaxScale);
  // The page at the top of the view stays there, at the same place in it.
  if (scroller_ && !pages_.empty() && !zoomAnchor_) {
    const double top = scroller_->get_vadjustment()->get_value();
    int page = 0;
    while (std::size_t(page + 1) < pages_.size() && pageTop(page + 1, pdfScale_) <= top) ++page;
    const double height = std::max(1, int(pages_[std::size_t(page)].height * pdfScale_));
    zoomAnchor_ = ZoomAnchor{page, (top - pageTop(page, pdfScale_)) / height};
  }
  pdfScale_ = scale;
  layoutPdf();
}

void NativeDocumentViewerWindow::keepZoomAnchor() {
  if (!zoomAnchor_ || !scroller_) return;
  auto adjustment = scroller_->get_vadjustment();
  const ZoomAnchor anchor = *zoomAnchor_;
  const double upper = pageTop(int(pages_.size()), pdfScale_) - kPageSpacing;
  // Until the new layout is in, the range is not the new column's.
  if (std::abs(adjustment->get_upper() - upper) > 1) return;
  zoomAnchor_.reset();
  const double target = pageTop(anchor.page, pdfScale_) +
                        anchor.fraction * int(pages_[std::size_t(anchor.page)].height * pdfScale_);
  // Not from inside the allocation that reported the range: a scroll asked
  // for there would leave the column where it was.
  platform::mainQueue().post([weak = weak_from_this(), generation = documentGeneration_, target] {
    auto self = weak.lock();
    if (!self || generation != self->documentGeneration_ || !self->scroller_) return;
    auto adjustment = self->scroller_->get_vadjustment();
    adjustment->set_value(std::min(target, adjustment->get_upper() - adjustment->get_page_size()));
  });
}

void NativeDocumentViewerWindow::dropPdf() {
  for (auto& page : pages_) {
    if (page.pending) page.pending->cancel();
  }
  pages_.clear();
  scroller_ = nullptr;
  column_ = nullptr;
  zoomAnchor_.reset();
  ++documentGeneration_;
  document_.reset();
}

std::shared_ptr<std::atomic<bool>> NativeDocumentViewerWindow::stopPictureWork() {
  // The worker is serial: a document opened behind a heavy one waits only
  // until the heavy one's work sees this.
  if (pictureWorkStop_) pictureWorkStop_->store(true);
  pictureWorkStop_ = std::make_shared<std::atomic<bool>>(false);
  return pictureWorkStop_;
}

void NativeDocumentViewerWindow::showText(const std::string& path, const std::string& fileName) {
  // Read on the worker: the file is the sender's, and however large or
  // twisted it is, the window stays responsive while it is read. Its
  // pictures are decoded there too, within their bounds, until the document
  // is closed or replaced.
  if (!pageWorker_) pageWorker_ = std::make_unique<platform::SerialQueue>("com.orvik.documentPages");
  pageWorker_->post([weak = weak_from_this(), generation = documentGeneration_, path, fileName,
                     deviceScale = screenScaleFactor(), stop = pictureWorkStop_] {
    if (stop && stop->load()) return;
    auto read = std::make_shared<richtext::ReadResult>(richtext::readRichTextFile(path));
    auto document = std::make_shared<const richtext::Document>(std::move(read->document));
    // A document whose layout would cost the view more than its bound is
    // refused as a file past the readers' bounds is.
    const bool shows = read->status == richtext::ReadStatus::ok && richtext::layoutWithinBound(*document);
    richtext::PictureWork work;
    work.deviceScale = deviceScale;
    work.cancelled = stop;
    auto pictures = shows ? richtext::decodePictures(*document, work) : nullptr;
    if (stop && stop->load()) return;
    platform::mainQueue().post([weak, generation, path, fileName, status = read->status, shows, document, pictures] {
      auto self = weak.lock();
      if (!self || generation != self->documentGeneration_) return;
      if (!shows) {
        self->refuseText(path, fileName, status);
        return;
      }
      self->presentText(path, fileName, document, pictures);
    });
  });
}

void NativeDocumentViewerWindow::showDocument(const std::string& path, const std::string& fileName,
                                              std::shared_ptr<const richtext::Document> document) {
  if (!pageWorker_) pageWorker_ = std::make_unique<platform::SerialQueue>("com.orvik.documentPages");
  stopPictureWork();
  pageWorker_->post([weak = weak_from_this(), generation = documentGeneration_, path, fileName,
                     deviceScale = screenScaleFactor(), document = std::move(document), stop = pictureWorkStop_] {
    if (stop->load()) return;
    const bool shows = richtext::layoutWithinBound(*document);
    richtext::PictureWork work;
    work.deviceScale = deviceScale;
    work.cancelled = stop;
    auto pictures = shows ? richtext::decodePictures(*document, work) : nullptr;
    if (stop->load()) return;
    platform::mainQueue().post([weak, generation, path, fileName, shows, document, pictures] {
      auto self = weak.lock();
      if (!self || generation != self->documentGeneration_) return;
      if (!shows) {
        self->refuseText(path, fileName, richtext::ReadStatus::ok);
        return;
      }
      self->presentText(path, fileName, document, pictures);
    });
  });
}

void NativeDocumentViewerWindow::refuseText(const std::string& path, const std::string& fileName,
                                            richtext::ReadStatus status) {
  // Read whole, within the readers' bounds, but past the view's: the same
  // refusal as a file past the readers' bounds.
  const std::string why =
      status == richtext::ReadStatus::ok ? "is too large to lay out" : std::string(richtext::describe(status));
  nativeLog("[DocumentViewer] not shown as text: " + fs::path(path).filename().string() + " " + why);
  // Whatever the reason, the file may still be something a preview shows.
  showPreview(path, fileName);
}

namespace {

void ensurePageCss() {
  static Glib::RefPtr<Gtk::CssProvider> css;
  if (css) return;
  css = Gtk::CssProvider::create();
  css->load_from_data(
      ".orvik-document-page { background-color: white; border-radius: 4px;"
      " box-shadow: 0 3px 14px rgba(0,0,0,0.3); }"
      ".orvik-document-page scrolledwindow { border-radius: 4px; }"
      ".orvik-document-page textview, .orvik-document-page textview text"
      " { background-color: white; color: black; }");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

void NativeDocumentViewerWindow::presentText(const std::string& path, const std::string& fileName,
                                             std::shared_ptr<const richtext::Document> document,
                                             std::shared_ptr<const richtext::DecodedPictures> pictures) {
  Gtk::Box* content = buildWindow(fileName);
  currentFilePath_ = path;
  ensurePageCss();
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  page->set_name("orvik-document-page");
  page->add_css_class("orvik-document-page");
  page->set_vexpand(true);
  page->set_overflow(Gtk::Overflow::HIDDEN);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_vexpand(true);
  text_ = Gtk::make_managed<richtext::DocumentTextView>();
  text_->set_name("orvik-document-text");
  text_->set_editable(false);
  text_->set_cursor_visible(false);
  text_->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  text_->set_left_margin(28);
  text_->set_right_margin(28);
  text_->set_top_margin(28);
  text_->set_bottom_margin(28);
  textScale_ = viewers::kTextScaleStart;
  // Links open in the desktop's default application, and only those whose
  // scheme the viewer allows.
  richText_ = std::make_unique<richtext::RichTextView>(
      *text_,
      [weak = weak_from_this()](const std::string& target) {
        auto self = weak.lock();
        if (self && richtext::opensLink(target)) SafeURLOpener::open(target, self->c_.opener);
      },
      textScale_);
  richText_->start(std::move(document), std::move(pictures));
  // The text goes in once the window shows (presentWindow), and once the
  // fonts of the first batch's looks are loaded, a frame's share a turn:
  // the view lays out what it holds at its next turn, shown or not, and
  // would find them all at once, a millisecond or two a look, twenty-five
  // looks in a batch at worst. After kFirstPageWaitSeconds it shows
  // without them.
  richText_->noteFontsAhead(kFirstTextRuns);
  warmFonts();
  scroller->set_child(*text_);
  page->append(*scroller);
  content->append(*page);
  // Magnification: a touchpad pinch, and the wheel with Ctrl held (the
  // wheel alone scrolls). The controllers live in the window, which this
  // object owns and closes before it goes.
  auto pinch = Gtk::GestureZoom::create();
  pinch->set_name("orvik-text-pinch");
  pinch->signal_begin().connect([this](Gdk::EventSequence*) { pinchStart_ = textScale_; });
  pinch->signal_scale_changed().connect([this](double scale) {
    if (pinchStart_ <= 0) pinchStart_ = textScale_;
    magnifyText(pinchStart_ * scale);
  });
  pinch->signal_end().connect([this](Gdk::EventSequence*) { pinchStart_ = 0; });
  scroller->add_controller(pinch);
  auto wheel = Gtk::EventControllerScroll::create();
  wheel->set_name("orvik-text-wheel");
  wheel->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL | Gtk::EventControllerScroll::Flags::DISCRETE);
  wheel->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  wheel->signal_scroll().connect(
      [this, controller = wheel.get()](double, double dy) {
        if ((controller->get_current_event_state() & Gdk::ModifierType::CONTROL_MASK) != Gdk::ModifierType::CONTROL_MASK) {
          return false;
        }
        wheelText(dy);
        return true;
      },
      false);
  scroller->add_controller(wheel);
  const auto weak = weak_from_this();
  toolbar_->setGroups({{{"smaller", "minus", "Smaller", [weak] { if (auto s = weak.lock()) s->stepText(-1); }},
                        {"reset", "textformat", "Actual Size", [weak] { if (auto s = weak.lock()) s->resetText(); }},
                        {"larger", "plus", "Larger", [weak] { if (auto s = weak.lock()) s->stepText(+1); }}}});
  toolbar_->setButtonEnabled("reset", false);
  finishWindow(*content, true);
  richText_->whenFontsLoaded(textScale_, [weak] {
    if (auto self = weak.lock()) self->presentWindow();
  });
}

bool NativeDocumentViewerWindow::appendText(double milliseconds, std::size_t runs) {
  // Runs are no measure of what a batch costs: a table's cells are widgets
  // of their own, a hundred times a run's cost. So a turn appends small
  // slices until its time is spent, and never more than kTextRunsPerTurn.
  const auto start = platform::mainQueue().monotonicNow();
  const auto spend = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(milliseconds));
  for (std::size_t spent = 0; spent < runs; spent += kTextRunsPerSlice) {
    if (richText_->appendBatch(kTextRunsPerSlice)) return true;
    if (platform::mainQueue().monotonicNow() - start >= spend) break;
  }
  return false;
}

void NativeDocumentViewerWindow::renderText() {
  if (!richText_) return;
  richText_->setScale(textScale_);
  warmFonts();
}

void NativeDocumentViewerWindow::warmFonts() {
  richText_->warmFontsAt(
      {textScale_, viewers::textScaleStep(textScale_, +1), viewers::textScaleStep(textScale_, -1)});
}

void NativeDocumentViewerWindow::stepText(int direction) {
  textScale_ = viewers::textScaleStep(textScale_, direction);
  renderText();
  if (toolbar_) toolbar_->setButtonEnabled("reset", true);
}

void NativeDocumentViewerWindow::magnifyText(double scale) {
  if (!std::isfinite(scale)) return;
  scale = std::clamp(scale, kMinTextMagnification, kMaxTextMagnification);
  if (std::abs(scale - textScale_) < 1e-3) return;
  textScale_ = scale;
  renderText();
  if (toolbar_) toolbar_->setButtonEnabled("reset", true);
}

void NativeDocumentViewerWindow::wheelText(double steps) {
  if (!std::isfinite(steps) || steps == 0) return;
  magnifyText(textScale_ * std::pow(kTextWheelStep, -std::clamp(steps, -10.0, 10.0)));
}

void NativeDocumentViewerWindow::resetText() {
  textScale_ = 1.0;
  renderText();
  if (toolbar_) toolbar_->setButtonEnabled("reset", false);
}

void NativeDocumentViewerWindow::showPreview(const std::string& path, const std::string& fileName) {
  // Read and decoded on the worker: any file of an unknown type comes here,
  // however large, and most of them are no image at all. Only a plain
  // picture is shown, at most the screen's size and within the decoding
  // bounds; anything else goes to the user's application.
  if (!pageWorker_) pageWorker_ = std::make_unique<platform::SerialQueue>("com.orvik.documentPages");
  const viewers::Rect screen = viewerScreen();
  const int side = int(std::max(screen.width, screen.height)) * std::max(1, screenScaleFactor());
  pageWorker_->post([weak = weak_from_this(), generation = documentGeneration_, path, fileName, side,
                     stop = pictureWorkStop_] {
    if (stop && stop->load()) return;
    TextureRef image(decodePreviewTexture(path, side, stop.get()), [](GdkTexture* t) {
      if (t) g_object_unref(t);
    });
    if (stop && stop->load()) return;
    platform::mainQueue().post([weak, generation, path, fileName, image = std::move(image)] {
      auto self = weak.lock();
      if (!self || generation != self->documentGeneration_) return;
      self->presentPreview(path, fileName, image ? Glib::wrap(image.get(), true) : Glib::RefPtr<Gdk::Texture>());
    });
  });
}

void NativeDocumentViewerWindow::presentPreview(const std::string& path, const std::string& fileName,
                                                Glib::RefPtr<Gdk::Texture> image) {
  if (!image) {
    // No preview here: the user's application shows it.
    close();
    handToUsersApplication(path);
    return;
  }
  Gtk::Box* content = buildWindow(fileName);
  currentFilePath_ = path;
  auto* picture = Gtk::make_managed<Gtk::Picture>(image);
  picture->set_name("orvik-document-preview");
  picture->set_vexpand(true);
  content->append(*picture);
  toolbar_->setGroups({});
  finishWindow(*content);
}

void NativeDocumentViewerWindow::close() {
  if (window_) onClosed();
}

namespace {

// Freeing a long text at once holds the main loop as long as filling it did
// all at once: it goes a few lines at a time instead, for a frame's share of
// a turn, at low priority; then `done`. A line's cost follows its looks, and
// three hundred lines of many looks each held a turn 80 ms.
void releaseGradually(Glib::RefPtr<Gtk::TextBuffer> buffer, std::function<void()> done) {
  constexpr int kLinesAtATime = 8;
  Glib::signal_idle().connect(
      [buffer, done = std::move(done)]() mutable {
        const gint64 ends = g_get_monotonic_time() + richtext::kTurnMicroseconds;
        while (buffer->get_char_count() > 0) {
          if (g_get_monotonic_time() >= ends) return true;
          buffer->erase(buffer->begin(), buffer->get_iter_at_line(kLinesAtATime));
        }
        done();
        return false;
      },
      Glib::PRIORITY_LOW);
}

// A closed document's memory is free once its text and window are gone, but
// the allocator keeps what it freed in its arenas (the worker's too, where
// the pictures were decoded) for the next allocation: most of it is handed
// back to the system here, once the window has been destroyed.
void trimAfterClose() {
  constexpr double kTrimAfterCloseSeconds = 0.5;
  platform::mainQueue().postAfter(kTrimAfterCloseSeconds, [] {
    platform::returnFreedMemoryInBackground();
    // And the shared-memory pools the closed window's frames went through.
    platform::releaseIdleFrameMemory(gdk_display_get_default());
  });
}

}  // namespace

void NativeDocumentViewerWindow::onClosed() {
  if (presentDue_) presentDue_->cancel();
  // Whatever a closed document's pictures still cost is not spent.
  stopPictureWork();
  presentDue_.reset();
  if (!window_) return;
  auto window = std::move(window_);
  window->hide();
  toolbar_.reset();
  dropPdf();
  if (text_) {
    releaseGradually(text_->get_buffer(), trimAfterClose);
  } else {
    trimAfterClose();
  }
  textBatches_.disconnect();
  richText_.reset();
  text_ = nullptr;
  currentFilePath_.reset();
  c_.blocker.deactivateBlocker(this);
  platform::retireWindow(std::move(window));
}

}  // namespace orvik
