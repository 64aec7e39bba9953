#include "viewers/document_viewer_window.h"

#include <unistd.h>

#include <filesystem>

#include "core/file_security.h"
#include "core/native_logger.h"
#include "platform/desktop/system_opener.h"
#include "platform/pictures/still_pictures.h"
#include "platform/process/process_memory.h"
#include "platform/windows/window_teardown.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_rules.h"
#include "viewers/viewer_toolbar.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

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

NativeDocumentViewerWindow::NativeDocumentViewerWindow(Collaborators collaborators)
    : c_(std::move(collaborators)),
      pdf_(std::make_shared<PdfViewer>(work_, static_cast<PdfViewer::Observer&>(*this))),
      text_(std::make_shared<TextViewer>(work_, static_cast<TextViewer::Observer&>(*this), c_.opener)),
      preview_(std::make_shared<PreviewViewer>(work_, static_cast<PreviewViewer::Observer&>(*this))) {}

NativeDocumentViewerWindow::~NativeDocumentViewerWindow() {
  if (spareDue_) spareDue_->cancel();
  if (presentDue_) presentDue_->cancel();
  if (window_) c_.blocker.deactivateBlocker(this);
  pdf_->drop();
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
  work_.nextGeneration();
  work_.stopPictureWork();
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
      text_->read(path, fileName);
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
      if (s->pdf_->isOpen() || s->text_->isShowing()) s->presentWindow();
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
  const bool textToCome = text_->fillFirstBatch();
  if (window_) presentViewerWindow(*window_, c_.placement);
  if (textToCome) text_->fillRestAtIdle();
}

void NativeDocumentViewerWindow::showPdf(const std::string& path, const std::string& fileName) {
  // The document is opened, page one drawn and the other pages' sizes read
  // on the worker, in that order, while the window is built here; the
  // window shows with page one, or never when the file is no PDF.
  close();
  pdf_->drop();
  work_.nextGeneration();
  currentFilePath_ = path;
  firstPageWaitOver_ = false;
  pdf_->open(path);
  Gtk::Box* content = buildWindow(fileName);
  pdf_->fill(*content, *toolbar_);
  finishWindow(*content, true);
}

void NativeDocumentViewerWindow::onPdfRefused() {
  // No PDF: its window never shows.
  close();
}

void NativeDocumentViewerWindow::onPdfOpened() {
  if (firstPageWaitOver_) presentWindow();
}

void NativeDocumentViewerWindow::onFirstPageReady() { presentWindow(); }

void NativeDocumentViewerWindow::showDocument(const std::string& path, const std::string& fileName,
                                              std::shared_ptr<const richtext::Document> document) {
  text_->readDocument(path, fileName, std::move(document));
}

void NativeDocumentViewerWindow::onTextRead(const std::string& path, const std::string& fileName,
                                            std::shared_ptr<const richtext::Document> document,
                                            std::shared_ptr<const richtext::DecodedPictures> pictures) {
  Gtk::Box* content = buildWindow(fileName);
  currentFilePath_ = path;
  text_->fill(*content, *toolbar_, std::move(document), std::move(pictures));
  finishWindow(*content, true);
  text_->awaitFirstLines();
}

void NativeDocumentViewerWindow::onTextRefused(const std::string& path, const std::string& fileName) {
  showPreview(path, fileName);
}

void NativeDocumentViewerWindow::onFirstLinesReady() { presentWindow(); }

void NativeDocumentViewerWindow::showPreview(const std::string& path, const std::string& fileName) {
  preview_->decode(path, fileName);
}

void NativeDocumentViewerWindow::onPreviewDecoded(const std::string& path, const std::string& fileName,
                                                  Glib::RefPtr<Gdk::Texture> image) {
  if (!image) {
    // No preview here: the user's application shows it.
    close();
    handToUsersApplication(path);
    return;
  }
  Gtk::Box* content = buildWindow(fileName);
  currentFilePath_ = path;
  PreviewViewer::fill(*content, *toolbar_, std::move(image));
  finishWindow(*content);
}

void NativeDocumentViewerWindow::close() {
  if (window_) onClosed();
}

void NativeDocumentViewerWindow::onClosed() {
  if (presentDue_) presentDue_->cancel();
  // Whatever a closed document's pictures still cost is not spent.
  work_.stopPictureWork();
  presentDue_.reset();
  if (!window_) return;
  auto window = std::move(window_);
  window->hide();
  toolbar_.reset();
  pdf_->drop();
  work_.nextGeneration();
  text_->close(trimAfterClose);
  currentFilePath_.reset();
  c_.blocker.deactivateBlocker(this);
  platform::retireWindow(std::move(window));
}

}  // namespace orvik
