// The document viewer's window, shown through the program's viewers, for
// the tests of what it shows: a document written by the test opened as the
// bridge opens it and waited for until all of it is in the view, and the
// page's text view and text. Its parts are public, as the viewer bench's
// are: the helpers a fixture holds (rich_text_page.h) work the bench as the
// fixture does.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "platform/desktop/recording_system_opener.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "viewers/document_viewer_window.h"
#include "viewers/media_viewers.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/viewer_bench.h"

namespace orvik::testing {

class DocumentViewerBench : public ViewerBench {
 public:
  // How long a document may take to show before the test calls it a hang:
  // long documents on a machine loaded several times over its cores take tens
  // of seconds, and a hang never shows at all.
  static constexpr double kShowGuardSeconds = 90.0;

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

  // Presses the window's Actual Size button and lets the page settle.
  void actualSize() {
    auto* reset = dynamic_cast<Gtk::Button*>(findNamed(viewer_->window(), "orvik-tool-reset"));
    ASSERT_NE(reset, nullptr);
    g_signal_emit_by_name(reset->gobj(), "clicked");
    settle(0.5);
  }

  // Opens `file`, written already, as the bridge does; true once its window
  // shows (a PDF's, a preview's or a text's), after which the page settles.
  bool openAndWait(const std::filesystem::path& file, const std::string& name) {
    messages_->openDocumentModal({{"localFilePath", file.string()}, {"fileName", name}});
    const bool shown = shownFully(*viewer_, kShowGuardSeconds);
    settle(0.4);
    return shown;
  }

  // Writes `bytes` as the file `name` in the documents folder, opens it as
  // the bridge does and waits as shownWhole does, then `settling` seconds
  // more. False when it does not show whole within `seconds`.
  bool openDocument(const std::string& name, const std::string& bytes, double settling = 0.4,
                    double seconds = 90.0) {
    const std::filesystem::path file = docs_ / name;
    TempDir::writeFile(file, bytes);
    messages_->openDocumentModal({{"localFilePath", file.string()}, {"fileName", name}});
    if (!shownWhole(seconds)) return false;
    if (settling > 0) settle(settling);
    return true;
  }

  // Until the window shows and the whole rich-text document is in its view,
  // the cells of the tables near the view made: false when either takes
  // longer than `seconds`.
  bool shownWhole(double seconds) {
    return shownFully(*viewer_, seconds) &&
           runMainLoopUntil([&] { return viewer_->richTextView() && viewer_->richTextView()->finished(); }, seconds);
  }

  // The page's text view, while a rich-text document shows.
  Gtk::TextView* text() {
    return viewer_->window() ? dynamic_cast<Gtk::TextView*>(findNamed(viewer_->window(), "orvik-document-text"))
                             : nullptr;
  }

  // The page's text as its buffer holds it, a table as the character of its
  // anchor.
  std::string pageText() { return text() ? std::string(text()->get_buffer()->get_text()) : "(no page)"; }

  // The clipboard's text as another program reads it.
  static std::string clipboardText(Gtk::Widget& widget, double seconds = 30.0) {
    struct Read {
      bool done = false;
      std::string text = "(no text)";
    } read;
    gdk_clipboard_read_text_async(
        gtk_widget_get_clipboard(widget.gobj()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Read*>(data);
          if (char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr)) {
            r->text = text;
            g_free(text);
          }
          r->done = true;
        },
        &read);
    EXPECT_TRUE(runMainLoopUntil([&] { return read.done; }, seconds));
    return read.text;
  }

  // Select All in `view`, then the keys' Copy, read back as another
  // program reads it.
  static std::string copiedAll(Gtk::TextView& view) {
    auto buffer = view.get_buffer();
    view.get_clipboard()->set_text("(before)");
    buffer->select_range(buffer->begin(), buffer->end());
    g_signal_emit_by_name(view.gobj(), "copy-clipboard");
    return clipboardText(view);
  }

  platform::RecordingSystemOpener opener_;
  std::shared_ptr<NativeDocumentViewerWindow> viewer_;
};

}  // namespace orvik::testing
