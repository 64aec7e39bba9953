// The document viewer: a PDF as continuous pages with zoom buttons and
// pinch, an RTF, DOCX or text file as rich text on a white page with size
// buttons (0.9 at first, ±0.1 within 0.5..3.0), an image as a preview; every
// other type, and the old binary word-processing format, goes to the user's
// default application, and so does a rich-text file that cannot be read
// (after it was tried as a preview). Blocked types and executable files are never shown or
// opened. One document window at a time; a new document replaces it. The
// window holds the click blocker while shown.
// A PDF's pages are drawn on a worker ("com.orvik.documentPages"), only those
// in view and a few on either side, at the zoom shown; pages far from view
// give their pictures back, so a long document costs what its visible pages
// cost, and opening it never waits for pages nobody looks at. Only those
// pages have widgets too: the column is as tall as all pages from their
// sizes alone, and a page's picture is built when it comes near the view.
// Opening reads page one and has it drawn while the window is built; the
// other pages' sizes are read on the worker after it, and the column is laid
// out as if every page were page one's size until they are in. The window
// shows once page one is drawn (or after kFirstPageWaitSeconds), so that
// its first frame has the page. With keepSpareWindow, the window an open
// shows was made ahead, at idle.
// Previews and rich text are read and decoded on that worker too; the
// window shows (or the user's application gets the file) once that is done,
// and rich text's once the fonts of its first lines are loaded (or after
// kFirstPageWaitSeconds).
// Widget names: "orvik-document-viewer" (window), "orvik-pdf-page-<i>",
// "orvik-document-page", "orvik-document-text", "orvik-document-preview",
// "orvik-tool-<id>"; the rich text's tags and widgets are rich_text_view.h's.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/task_queue.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/media_viewers.h"
#include "viewers/viewer_window_chrome.h"

typedef struct _PopplerDocument PopplerDocument;

namespace orvik {
namespace platform {
class SerialQueue;
class SystemOpener;
}  // namespace platform

class ViewerClickBlocker;
class ViewerToolbar;

class NativeDocumentViewerWindow final : public DocumentViewer,
                                         public std::enable_shared_from_this<NativeDocumentViewerWindow> {
 public:
  static constexpr double kPdfZoomStep = 1.25;
  static constexpr double kPdfMinScale = 0.25;
  static constexpr double kPdfMaxScale = 4.0;
  // Pages drawn beyond the first and last in view, on each side.
  static constexpr int kPdfPagesAround = 2;
  // The pictures kept: those in view always, then the nearest, up to this.
  static constexpr std::size_t kPdfCacheBytes = 96u << 20;
  // A PDF's window waits this long at most for its first page to show with,
  // and a text's for the fonts of its first lines.
  static constexpr double kFirstPageWaitSeconds = 0.1;
  // Rich text goes into its view this many runs (or table cells) at a time, one batch a turn
  // of the main loop once the view has laid out the batch before, so that a
  // long document never holds the loop long.
  static constexpr std::size_t kTextRunsPerTurn = 600;
  // Within a turn the text goes in slices of this many runs, until this much
  // time is spent. A slice's cost grows with the looks on its lines: GTK's
  // text walks the segments of a line and of its neighbours for each look
  // applied, so a paragraph of many runs of as many looks costs about a
  // quarter of a millisecond a run, and the time is looked at after every
  // few runs.
  static constexpr std::size_t kTextRunsPerSlice = 25;
  static constexpr double kTextMillisecondsPerTurn = 20;
  // The turn that shows the window fills less: showing it lays out
  // what is in its text already, in that same turn, and text of a new look
  // every few letters costs GTK several times more to lay out than to put
  // in: a bounded line's worth of runs at most.
  static constexpr double kFirstTextMilliseconds = 5;
  static constexpr std::size_t kFirstTextRuns = kTextRunsPerSlice;
  // A spare window is made again this long after one is used.
  static constexpr double kSpareWindowAfterUseSeconds = 3.0;

  struct Collaborators {
    ViewerClickBlocker& blocker;
    platform::SystemOpener& opener;
    std::function<bool()> isDarkMode;
    std::function<void()> closePanels;  // both picture-in-picture panels
    ViewerPlacement placement{};
  };
  explicit NativeDocumentViewerWindow(Collaborators collaborators);
  ~NativeDocumentViewerWindow() override;

  // Keeps a window ready for the next document: made (and realized, never
  // shown) when the main loop is idle `delaySeconds` from now, used by the
  // next open, and made again `afterUseSeconds` after each use, again at
  // idle. Without this call every open makes its window then.
  void keepSpareWindow(double delaySeconds, double afterUseSeconds = kSpareWindowAfterUseSeconds);
  Gtk::Window* spareWindow() const { return spare_.get(); }
  // How long a window waits at most for its first page or the fonts of its
  // first lines (kFirstPageWaitSeconds unless set): tests that look at
  // what a window shows with wait as long as that takes.
  void setFirstShowWait(double seconds) { firstShowWait_ = seconds; }

  std::optional<std::string> currentFilePath() const override { return currentFilePath_; }
  void open(const std::string& path, const std::string& fileName) override;
  void close() override;

  Gtk::Window* window() const { return window_.get(); }
  double pdfScale() const { return pdfScale_; }
  double textScale() const { return textScale_; }
  void zoomPdf(int direction);
  void stepText(int direction);
  void resetText();
  // The rich text's magnification, kMinTextMagnification to
  // kMaxTextMagnification: a touchpad pinch sets it from where the pinch
  // began times the pinch's scale; each step of the mouse wheel with Ctrl
  // held multiplies it by kTextWheelStep (up: larger). Both enable "reset".
  static constexpr double kMinTextMagnification = 0.5;
  static constexpr double kMaxTextMagnification = 4.0;
  static constexpr double kTextWheelStep = 1.1;
  void magnifyText(double scale);
  // A Ctrl+wheel turn of `steps` (negative: away from the user, larger).
  void wheelText(double steps);
  // Shows `document` in the rich-text mode as if read from `path`: its
  // pictures are decoded on the worker first.
  void showDocument(const std::string& path, const std::string& fileName,
                    std::shared_ptr<const richtext::Document> document);
  // The rich text shown, while it is.
  richtext::RichTextView* richTextView() const { return richText_.get(); }

  // Pages drawn so far for this document, for the benchmark.
  int pdfPagesRendered() const { return pagesRendered_; }
  // Where page `index` starts in the column at the zoom shown.
  double pdfPageTop(int index) const { return pageTop(index, pdfScale_); }

 private:
  void scheduleSpareWindow(double delaySeconds);
  void makeSpareWindow();
  // The window for a document: the spare when there is one, else a new one.
  Gtk::Box* buildWindow(const std::string& fileName);
  // Puts `content` in, takes the click blocker and shows the window: now,
  // or with `awaitFirstPage` once page one is drawn or the first lines'
  // fonts are loaded (presentWindow; kFirstPageWaitSeconds at most, and
  // never before the document has opened).
  void finishWindow(Gtk::Widget& content, bool awaitFirstPage = false);
  void presentWindow();
  void showPdf(const std::string& path, const std::string& fileName);
  // The worker opened the document (none: it is no PDF) and read page
  // one's size; page one is being drawn at `firstPageScale`.
  void pdfOpened(std::uint64_t generation, std::shared_ptr<PopplerDocument> document, int count, double width,
                 double height, double firstPageScale);
  // Stops the picture work of the document before (closed or replaced) and
  // returns the flag for the next one's.
  std::shared_ptr<std::atomic<bool>> stopPictureWork();
  void showText(const std::string& path, const std::string& fileName);
  void presentText(const std::string& path, const std::string& fileName,
                   std::shared_ptr<const richtext::Document> document,
                   std::shared_ptr<const richtext::DecodedPictures> pictures);
  // A text file not shown as text, read past the readers' bounds (`status`)
  // or, read whole (ok), past the view's (layout_cost.h): logged, then shown
  // as a preview where it is a picture, else handed to the user's application.
  void refuseText(const std::string& path, const std::string& fileName, richtext::ReadStatus status);
  // Appends the next batch, of at most `milliseconds` and `runs`; true once
  // the whole document is in.
  bool appendText(double milliseconds = kTextMillisecondsPerTurn, std::size_t runs = kTextRunsPerTurn);
  void showPreview(const std::string& path, const std::string& fileName);
  void presentPreview(const std::string& path, const std::string& fileName, Glib::RefPtr<Gdk::Texture> image);
  // Opens `path` in the user's application unless its content would run.
  void handToUsersApplication(const std::string& path);
  void layoutPdf();
  // Where page `index`'s picture goes in the column at the zoom shown.
  void placePage(int index);
  void buildPage(int index);
  void setPdfScale(double scale);
  // Where page `index` starts in the column at `scale`.
  double pageTop(int index, double scale) const;
  void keepZoomAnchor();
  // Asks the worker for the pages near the view and lets go of far ones.
  void updateVisiblePages();
  // Fitted to `available` points across, one step smaller.
  static double fittedScale(double available, double widest);
  // The first look: fitted to the widest page known.
  double firstLookScale() const;
  void pageSizesRead(std::uint64_t generation, const std::vector<std::pair<double, double>>& sizes);
  // Pixels per point page `index` is drawn at for `scale`, within the limit.
  double pageScaleFor(int index, double scale) const;
  // Asks the worker to draw page `index` at `pageScale`.
  void requestPage(int index, double pageScale);
  void pageRendered(std::uint64_t generation, int index, double scale, const std::shared_ptr<cairo_surface_t>& surface);
  // Whether the window is drawn by GTK's cairo renderer, which takes a
  // page's picture best as a cairo surface, not a texture.
  bool drawsWithCairo() const;
  void dropPdf();
  void renderText();
  // The fonts of the text's looks at its scale and a step each way, loaded
  // ahead.
  void warmFonts();
  void onClosed();

  Collaborators c_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<ViewerToolbar> toolbar_;
  std::unique_ptr<Gtk::Window> spare_;
  std::unique_ptr<ViewerToolbar> spareToolbar_;
  std::shared_ptr<platform::WorkItem> spareDue_;
  std::shared_ptr<platform::WorkItem> presentDue_;  // a window waiting for its first page
  bool firstPageWaitOver_ = false;
  bool keepsSpare_ = false;
  double spareAfterUseSeconds_ = kSpareWindowAfterUseSeconds;
  double firstShowWait_ = kFirstPageWaitSeconds;
  std::optional<std::string> currentFilePath_;
  bool dark_ = true;

  struct Page {
    Gtk::Picture* picture = nullptr;  // only near the view
    double width = 0;   // points
    double height = 0;
    double shownScale = 0;    // pixels per point of the picture held; 0: none
    double pendingScale = 0;  // of the drawing asked for; 0: none
    std::size_t bytes = 0;
    std::shared_ptr<platform::WorkItem> pending;
  };
  std::vector<Page> pages_;
  double pdfScale_ = 1.0;
  bool pageSizesKnown_ = false;  // until then every page is as large as page one
  Gtk::ScrolledWindow* scroller_ = nullptr;
  Gtk::Fixed* column_ = nullptr;
  std::shared_ptr<PopplerDocument> document_;  // used on the worker only
  std::unique_ptr<platform::SerialQueue> pageWorker_;
  // Set once the document whose pictures or preview the worker decodes is
  // closed or replaced.
  std::shared_ptr<std::atomic<bool>> pictureWorkStop_ = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t documentGeneration_ = 0;  // a new document makes old drawings and previews stale
  int pagesRendered_ = 0;
  struct ZoomAnchor {
    int page = 0;
    double fraction = 0;  // of the page's height, at the top of the view
  };
  std::optional<ZoomAnchor> zoomAnchor_;

  Gtk::TextView* text_ = nullptr;
  std::unique_ptr<richtext::RichTextView> richText_;
  sigc::connection textBatches_;
  double textScale_ = 0.9;
  double pinchStart_ = 0;  // the text scale when the pinch began; 0: no pinch
};

}  // namespace orvik
