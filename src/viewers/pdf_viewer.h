// A PDF in the document viewer's window: its pages as one continuous column
// with zoom buttons and pinch. The pages are drawn on the document worker,
// only those in view and a few on either side, at the zoom shown; pages far
// from view give their pictures back, so a long document costs what its
// visible pages cost, and opening it never waits for pages nobody looks at.
// Only those pages have widgets too: the column is as tall as all pages from
// their sizes alone, and a page's picture is built when it comes near the
// view. Opening reads page one and has it drawn while the window is built;
// the other pages' sizes are read on the worker after it, and the column is
// laid out as if every page were page one's size until they are in.
// Widget names: "orvik-pdf-page-<i>".
// Owned by the window (NativeDocumentViewerWindow), which frames the column
// it fills and shows it once its observer hears of page one.
// THREAD-SAFETY: GTK's thread; the document is opened, measured and drawn on
// the worker, whose results come back on the main queue.
#pragma once

#include <gtkmm.h>

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _PopplerDocument PopplerDocument;

namespace orvik {
namespace platform {
class WorkItem;
}  // namespace platform

class DocumentWork;
class ViewerToolbar;

class PdfViewer final : public std::enable_shared_from_this<PdfViewer> {
 public:
  static constexpr double kZoomStep = 1.25;
  static constexpr double kMinScale = 0.25;
  static constexpr double kMaxScale = 4.0;
  // Pages drawn beyond the first and last in view, on each side.
  static constexpr int kPagesAround = 2;
  // The pictures kept: those in view always, then the nearest, up to this.
  static constexpr std::size_t kCacheBytes = 96u << 20;

  // What the window hears of the document it frames, on GTK's thread, never
  // before open() has returned.
  class Observer {
   public:
    virtual ~Observer() = default;
    // The file is no PDF: nothing is shown.
    virtual void onPdfRefused() = 0;
    // The document is open and its column laid out; page one is being drawn.
    virtual void onPdfOpened() = 0;
    // Page one is drawn (or could not be), or the document has no pages:
    // nothing is left to wait for.
    virtual void onFirstPageReady() = 0;
  };

  PdfViewer(DocumentWork& work, Observer& observer);
  ~PdfViewer();
  PdfViewer(const PdfViewer&) = delete;
  PdfViewer& operator=(const PdfViewer&) = delete;

  // Opens `path` on the worker under the work's current document number:
  // page one's size read and page one drawn to fit the window, then the
  // other pages' sizes read.
  void open(const std::string& path);
  // Puts the column of pages into `content` and the zoom buttons on
  // `toolbar`, which the window owns as long as it shows them.
  void fill(Gtk::Box& content, ViewerToolbar& toolbar);
  // Lets go of the document, its pages' widgets and the drawings asked for.
  void drop();

  // Whether a document is open (from onPdfOpened until drop).
  bool isOpen() const { return document_ != nullptr; }
  double scale() const { return scale_; }
  // One step of kZoomStep in `direction`, within kMinScale..kMaxScale.
  void zoom(int direction);
  // Pages drawn so far for this document, for the benchmark.
  int pagesRendered() const { return pagesRendered_; }
  // Where page `index` starts in the column at the zoom shown.
  double pageTop(int index) const { return pageTop(index, scale_); }

 private:
  struct Page {
    Gtk::Picture* picture = nullptr;  // only near the view
    double width = 0;   // points
    double height = 0;
    double shownScale = 0;    // pixels per point of the picture held; 0: none
    double pendingScale = 0;  // of the drawing asked for; 0: none
    std::size_t bytes = 0;
    std::shared_ptr<platform::WorkItem> pending;
  };
  struct ZoomAnchor {
    int page = 0;
    double fraction = 0;  // of the page's height, at the top of the view
  };

  // The worker opened the document (none: it is no PDF) and read page
  // one's size; page one is being drawn at `firstPageScale`.
  void documentOpened(std::uint64_t generation, std::shared_ptr<PopplerDocument> document, int count, double width,
                      double height, double firstPageScale);
  void pageSizesRead(std::uint64_t generation, const std::vector<std::pair<double, double>>& sizes);
  void layout();
  // Where page `index`'s picture goes in the column at the zoom shown.
  void placePage(int index);
  void buildPage(int index);
  void setScale(double scale);
  // Where page `index` starts in the column at `scale`.
  double pageTop(int index, double scale) const;
  void keepZoomAnchor();
  // Asks the worker for the pages near the view and lets go of far ones.
  void updateVisiblePages();
  // Fitted to `available` points across, one step smaller.
  static double fittedScale(double available, double widest);
  // The first look: fitted to the widest page known.
  double firstLookScale() const;
  // Pixels per point page `index` is drawn at for `scale`, within the limit.
  double pageScaleFor(int index, double scale) const;
  // Asks the worker to draw page `index` at `pageScale`.
  void requestPage(int index, double pageScale);
  void pageRendered(std::uint64_t generation, int index, double scale, const std::shared_ptr<cairo_surface_t>& surface);

  DocumentWork& work_;
  Observer& observer_;
  std::vector<Page> pages_;
  double scale_ = 1.0;
  bool pageSizesKnown_ = false;  // until then every page is as large as page one
  Gtk::ScrolledWindow* scroller_ = nullptr;
  Gtk::Fixed* column_ = nullptr;
  std::shared_ptr<PopplerDocument> document_;  // used on the worker only
  int pagesRendered_ = 0;
  std::optional<ZoomAnchor> zoomAnchor_;
};

}  // namespace orvik
