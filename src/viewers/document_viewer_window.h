// The document viewer: a PDF as continuous pages with zoom buttons and
// pinch (pdf_viewer.h), an RTF, DOCX or text file as rich text on a white
// page with size buttons (text_viewer.h), an image as a preview
// (preview_viewer.h); every other type, and the old binary word-processing
// format, goes to the user's default application, and so does a rich-text
// file that cannot be read (after it was tried as a preview). Blocked types
// and executable files are never shown or opened. One document window at a
// time; a new document replaces it. The window holds the click blocker while
// shown.
// The window frames one viewer's content at a time and composes the three:
// it starts the viewer for the document's mode, hears from it through the
// viewer's observer, builds the window and its toolbar, and lets the viewer
// fill them. The viewers do their document's work on one worker
// (document_work.h), so that opening never waits for what nobody looks at.
// A PDF's window shows once page one is drawn (or after
// kFirstPageWaitSeconds), so that its first frame has the page; a rich
// text's once the fonts of its first lines are loaded (or after
// kFirstPageWaitSeconds); a preview's once it is decoded. With
// keepSpareWindow, the window an open shows was made ahead, at idle.
// Widget names: "orvik-document-viewer" (window), "orvik-tool-<id>"; the
// viewers' own are in their headers.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/task_queue.h"
#include "viewers/document_work.h"
#include "viewers/media_viewers.h"
#include "viewers/pdf_viewer.h"
#include "viewers/preview_viewer.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/text_viewer.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {
namespace platform {
class SystemOpener;
}  // namespace platform

class ViewerClickBlocker;
class ViewerToolbar;

class NativeDocumentViewerWindow final : public DocumentViewer,
                                         public std::enable_shared_from_this<NativeDocumentViewerWindow>,
                                         private PdfViewer::Observer,
                                         private TextViewer::Observer,
                                         private PreviewViewer::Observer {
 public:
  // The viewers' own measures, as the window's callers know them.
  static constexpr double kPdfZoomStep = PdfViewer::kZoomStep;
  static constexpr double kPdfMinScale = PdfViewer::kMinScale;
  static constexpr double kPdfMaxScale = PdfViewer::kMaxScale;
  static constexpr std::size_t kFirstTextRuns = TextViewer::kFirstTextRuns;
  // A PDF's window waits this long at most for its first page to show with,
  // and a text's for the fonts of its first lines.
  static constexpr double kFirstPageWaitSeconds = 0.1;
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
  double pdfScale() const { return pdf_->scale(); }
  double textScale() const { return text_->scale(); }
  void zoomPdf(int direction) { pdf_->zoom(direction); }
  void stepText(int direction) { text_->step(direction); }
  void resetText() { text_->reset(); }
  // Within TextViewer::kMinTextMagnification..kMaxTextMagnification.
  void magnifyText(double scale) { text_->magnify(scale); }
  // A Ctrl+wheel turn of `steps` (negative: away from the user, larger).
  void wheelText(double steps) { text_->wheel(steps); }
  // Shows `document` in the rich-text mode as if read from `path`: its
  // pictures are decoded on the worker first.
  void showDocument(const std::string& path, const std::string& fileName,
                    std::shared_ptr<const richtext::Document> document);
  // The rich text shown, while it is.
  richtext::RichTextView* richTextView() const { return text_->richTextView(); }

  // Pages drawn so far for this document, for the benchmark.
  int pdfPagesRendered() const { return pdf_->pagesRendered(); }
  // Where page `index` starts in the column at the zoom shown.
  double pdfPageTop(int index) const { return pdf_->pageTop(index); }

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
  void showPreview(const std::string& path, const std::string& fileName);
  // Opens `path` in the user's application unless its content would run.
  void handToUsersApplication(const std::string& path);
  void onClosed();

  // PdfViewer::Observer
  void onPdfRefused() override;
  void onPdfOpened() override;
  void onFirstPageReady() override;
  // TextViewer::Observer
  void onTextRead(const std::string& path, const std::string& fileName,
                  std::shared_ptr<const richtext::Document> document,
                  std::shared_ptr<const richtext::DecodedPictures> pictures) override;
  void onTextRefused(const std::string& path, const std::string& fileName) override;
  void onFirstLinesReady() override;
  // PreviewViewer::Observer
  void onPreviewDecoded(const std::string& path, const std::string& fileName,
                        Glib::RefPtr<Gdk::Texture> image) override;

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

  // Before the viewers, which hold it and go first.
  DocumentWork work_;
  std::shared_ptr<PdfViewer> pdf_;
  std::shared_ptr<TextViewer> text_;
  std::shared_ptr<PreviewViewer> preview_;
};

}  // namespace orvik
