#include "viewers/pdf_viewer.h"

#include <poppler.h>

#include <algorithm>
#include <cmath>

#include "core/native_logger.h"
#include "platform/base/file_io.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/task_queue.h"
#include "platform/pictures/still_pictures.h"
#include "viewers/document_work.h"
#include "viewers/viewer_rules.h"
#include "viewers/viewer_toolbar.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {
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

PdfViewer::PdfViewer(DocumentWork& work, Observer& observer) : work_(work), observer_(observer) {}

PdfViewer::~PdfViewer() { drop(); }

void PdfViewer::open(const std::string& path) {
  // The document is opened, page one drawn and the other pages' sizes read
  // on the worker, in that order, while the window is built; the window
  // shows with page one, or never when the file is no PDF.
  pagesRendered_ = 0;
  pageSizesKnown_ = false;
  work_.worker().post([weak = weak_from_this(), generation = work_.generation(), path,
                       available = viewers::singleViewerSize(viewerScreen()).width - 144,
                       deviceScale = screenScaleFactor()] {
    // A regular file only, opened through the descriptor that was checked
    // (which the document takes): a pipe would hold this thread for good.
    const int fd = platform::openRegularFile(path);
    PopplerDocument* opened = fd >= 0 ? poppler_document_new_from_fd(fd, nullptr, nullptr) : nullptr;
    if (!opened) {
      platform::mainQueue().post([weak, generation] {
        if (auto s = weak.lock()) s->documentOpened(generation, nullptr, 0, 0, 0, 0);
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
      if (auto s = weak.lock()) s->documentOpened(generation, document, count, width, height, pageScale);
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
}

void PdfViewer::fill(Gtk::Box& content, ViewerToolbar& toolbar) {
  scroller_ = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller_->set_vexpand(true);
  // Pages are placed by hand: a box would need a widget for every page.
  column_ = Gtk::make_managed<Gtk::Fixed>();
  column_->set_halign(Gtk::Align::CENTER);
  column_->set_valign(Gtk::Align::START);
  scroller_->set_child(*column_);
  content.append(*scroller_);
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
  toolbar.setGroups({{{"zoomOut", "minus.magnifyingglass", "Zoom Out", [weak] {
                         if (auto s = weak.lock()) s->zoom(-1);
                       }},
                       {"zoomIn", "plus.magnifyingglass", "Zoom In", [weak] {
                          if (auto s = weak.lock()) s->zoom(+1);
                        }}}});
  auto pinch = Gtk::GestureZoom::create();
  auto begin = std::make_shared<double>(1.0);
  pinch->signal_begin().connect([this, begin](Gdk::EventSequence*) {
    nativeLog("[Pinch] document viewer — pinch began");
    *begin = scale_;
  });
  pinch->signal_scale_changed().connect([this, begin](double scale) { setScale(*begin * scale); });
  scroller_->add_controller(pinch);
}

void PdfViewer::documentOpened(std::uint64_t generation, std::shared_ptr<PopplerDocument> document, int count,
                               double width, double height, double firstPageScale) {
  if (generation != work_.generation()) return;
  if (!document) {
    // No PDF: its window never shows.
    observer_.onPdfRefused();
    return;
  }
  Page first;
  first.width = width;
  first.height = height;
  pages_.assign(std::size_t(count), first);
  // Until the sizes are in, every page is laid out as page one.
  pageSizesKnown_ = count <= 1;
  document_ = std::move(document);
  scale_ = firstLookScale();
  if (count > 0) pages_.front().pendingScale = firstPageScale;  // being drawn already
  layout();
  // With no page to draw, nothing is left to wait for.
  if (count == 0) {
    observer_.onFirstPageReady();
  } else {
    observer_.onPdfOpened();
  }
}

double PdfViewer::fittedScale(double available, double widest) {
  // Fitted to the window's width, then one step smaller.
  return std::clamp(available / std::max(widest, 1.0) / kZoomStep, kMinScale, kMaxScale);
}

double PdfViewer::firstLookScale() const {
  double widest = 1;
  for (const auto& page : pages_) widest = std::max(widest, page.width);
  return fittedScale(viewers::singleViewerSize(viewerScreen()).width - 144, widest);
}

void PdfViewer::pageSizesRead(std::uint64_t generation, const std::vector<std::pair<double, double>>& sizes) {
  if (generation != work_.generation() || sizes.size() != pages_.size()) return;
  const bool firstLook = std::abs(scale_ - firstLookScale()) < 1e-9;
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
  if (firstLook) scale_ = firstLookScale();
  layout();
}

double PdfViewer::pageScaleFor(int index, double scale) const {
  const Page& page = pages_[std::size_t(index)];
  // No page is drawn larger than the limit: a deep zoom shows it a little soft.
  return std::min(scale, std::sqrt(kMaxPagePixels / (page.width * page.height)));
}

void PdfViewer::requestPage(int index, double pageScale) {
  Page& page = pages_[std::size_t(index)];
  if (page.pending) page.pending->cancel();
  page.pendingScale = pageScale;
  page.pending = std::make_shared<platform::WorkItem>(
      [weak = weak_from_this(), document = document_, generation = work_.generation(), index, width = page.width,
       height = page.height, pageScale] {
        auto surface = renderPage(document.get(), index, width, height, pageScale);
        platform::mainQueue().post([weak, generation, index, pageScale, surface = std::move(surface)] {
          if (auto s = weak.lock()) s->pageRendered(generation, index, pageScale, surface);
        });
      });
  work_.worker().post(page.pending);
}

void PdfViewer::layout() {
  if (!column_) return;
  int widest = 0;
  for (const auto& page : pages_) widest = std::max(widest, int(page.width * scale_));
  // The whole document's extent, so the scroll bar is right from the start.
  column_->set_size_request(widest, std::max(0, int(pageTop(int(pages_.size()), scale_)) - kPageSpacing));
  for (int i = 0; i < int(pages_.size()); ++i) {
    if (pages_[std::size_t(i)].picture) placePage(i);
  }
  updateVisiblePages();
}

void PdfViewer::placePage(int index) {
  Page& page = pages_[std::size_t(index)];
  const int width = int(page.width * scale_);
  int columnWidth = 0, columnHeight = 0;
  column_->get_size_request(columnWidth, columnHeight);
  page.picture->set_size_request(width, int(page.height * scale_));
  column_->move(*page.picture, (columnWidth - width) / 2, pageTop(index, scale_));
}

void PdfViewer::buildPage(int index) {
  Page& page = pages_[std::size_t(index)];
  page.picture = Gtk::make_managed<Gtk::Picture>();
  page.picture->set_name("orvik-pdf-page-" + std::to_string(index));
  page.picture->set_can_shrink(true);
  column_->put(*page.picture, 0, 0);
  placePage(index);
}

void PdfViewer::updateVisiblePages() {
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
    const double height = int(pages_[std::size_t(i)].height * scale_);
    if (y + height > top && y < bottom) {
      if (first < 0) first = i;
      last = i;
    }
    y += height + kPageSpacing;
  }
  if (first < 0) first = last = std::clamp(int(top / std::max(y / count, 1.0)), 0, count - 1);
  const int wantFirst = std::max(0, first - kPagesAround), wantLast = std::min(count - 1, last + kPagesAround);
  const int deviceScale = scroller_->get_scale_factor();
  const double scale = scale_ * std::max(deviceScale, 1);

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
    if (page.shownScale > 0 && distance(i) > 2 * kPagesAround) {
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
    if (heldBytes <= kCacheBytes || distance(i) == 0) break;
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
  for (int step = 1; step <= kPagesAround; ++step) {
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

void PdfViewer::pageRendered(std::uint64_t generation, int index, double scale,
                             const std::shared_ptr<cairo_surface_t>& surface) {
  if (generation != work_.generation() || index < 0 || std::size_t(index) >= pages_.size()) return;
  Page& page = pages_[std::size_t(index)];
  if (std::abs(page.pendingScale - scale) > 1e-6) return;  // a newer zoom asked again
  page.pending.reset();
  page.pendingScale = 0;
  ++pagesRendered_;
  if (surface && page.picture) {
    // GTK's cairo renderer takes a page's picture best as a cairo surface,
    // not a texture.
    const bool cairo = platform::drawsWithCairo(GTK_WIDGET(page.picture->gobj()));
    page.picture->set_paintable(cairo ? pageCairoPicture(surface) : pageTexture(surface));
  }
  // The window waits for its first page, drawn or not.
  if (index == 0) observer_.onFirstPageReady();
  if (!surface || !page.picture) return;
  page.shownScale = scale;
  page.bytes = std::size_t(cairo_image_surface_get_stride(surface.get())) *
               std::size_t(cairo_image_surface_get_height(surface.get()));
  updateVisiblePages();
}

void PdfViewer::zoom(int direction) {
  if (pages_.empty()) return;
  setScale(direction > 0 ? scale_ * kZoomStep : scale_ / kZoomStep);
}

double PdfViewer::pageTop(int index, double scale) const {
  double y = 0;
  for (int i = 0; i < index && std::size_t(i) < pages_.size(); ++i) {
    y += int(pages_[std::size_t(i)].height * scale) + kPageSpacing;
  }
  return y;
}

void PdfViewer::setScale(double scale) {
  scale = std::clamp(scale, kMinScale, kMaxScale);
  // The page at the top of the view stays there, at the same place in it.
  if (scroller_ && !pages_.empty() && !zoomAnchor_) {
    const double top = scroller_->get_vadjustment()->get_value();
    int page = 0;
    while (std::size_t(page + 1) < pages_.size() && pageTop(page + 1, scale_) <= top) ++page;
    const double height = std::max(1, int(pages_[std::size_t(page)].height * scale_));
    zoomAnchor_ = ZoomAnchor{page, (top - pageTop(page, scale_)) / height};
  }
  scale_ = scale;
  layout();
}

void PdfViewer::keepZoomAnchor() {
  if (!zoomAnchor_ || !scroller_) return;
  auto adjustment = scroller_->get_vadjustment();
  const ZoomAnchor anchor = *zoomAnchor_;
  const double upper = pageTop(int(pages_.size()), scale_) - kPageSpacing;
  // Until the new layout is in, the range is not the new column's.
  if (std::abs(adjustment->get_upper() - upper) > 1) return;
  zoomAnchor_.reset();
  const double target = pageTop(anchor.page, scale_) +
                        anchor.fraction * int(pages_[std::size_t(anchor.page)].height * scale_);
  // Not from inside the allocation that reported the range: a scroll asked
  // for there would leave the column where it was.
  platform::mainQueue().post([weak = weak_from_this(), generation = work_.generation(), target] {
    auto self = weak.lock();
    if (!self || generation != self->work_.generation() || !self->scroller_) return;
    auto adjustment = self->scroller_->get_vadjustment();
    adjustment->set_value(std::min(target, adjustment->get_upper() - adjustment->get_page_size()));
  });
}

void PdfViewer::drop() {
  for (auto& page : pages_) {
    if (page.pending) page.pending->cancel();
  }
  pages_.clear();
  scroller_ = nullptr;
  column_ = nullptr;
  zoomAnchor_.reset();
  document_.reset();
}

}  // namespace orvik
