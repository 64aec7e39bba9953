// The document viewer's window, shown through the program's viewers, for
// the tests of what it shows.
#pragma once

#include <glib.h>

#include <memory>

#include "platform/recording_system_opener.h"
#include "viewers/document_viewer_window.h"
#include "viewers/media_viewers.h"
#include "viewers/test_support/viewer_bench.h"

namespace orvik::testing {

class DocumentViewerBench : public ViewerBench {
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

  platform::RecordingSystemOpener opener_;
  std::shared_ptr<NativeDocumentViewerWindow> viewer_;
};

}  // namespace orvik::testing
