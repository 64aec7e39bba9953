/*
 * Shows one video in its own window and lends its player to the picture-in-picture panel. open()
 * closes whatever was showing and builds the window, its toolbar and the player view; enterPiP()
 * hides the window and hands the player over, and returnFromPiP() takes it back. However the
 * window closes, onClosed() does the cleanup. The click blocker is held while the window is
 * visible and released while it is hidden or closed.
 */
#include "viewers/video_player_window.h"

#include <filesystem>
#include <utility>

#include "files/orvik_helper.h"
#include "platform/windows/window_teardown.h"
#include "viewers/glass_video_player_view.h"
#include "viewers/video_pip_window.h"
#include "viewers/video_playback.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_rules.h"
#include "viewers/viewer_toolbar.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {
namespace fs = std::filesystem;

NativeVideoPlayerWindow::NativeVideoPlayerWindow(Collaborators collaborators) : c_(std::move(collaborators)) {
  if (!c_.makePlayback) c_.makePlayback = makeGstVideoPlayback;
}

NativeVideoPlayerWindow::~NativeVideoPlayerWindow() {
  // Calls onClosed() directly: the weak references in the callbacks can no longer be locked during
  // destruction.
  if (window_) onClosed();
}

void NativeVideoPlayerWindow::open(const std::string& path, bool downloadAllowed) {
  if (c_.closeImagePiP) c_.closeImagePiP();
  // With this video in the panel, this closes the hidden window too.
  if (auto pip = c_.videoPiP.lock()) pip->close();
  if (window_) close();
  downloadAllowed_ = downloadAllowed;
  currentFilePath_ = path;
  showWindow(path);
}

void NativeVideoPlayerWindow::showWindow(const std::string& path) {
  const viewers::Size size = viewers::singleViewerSize(viewerScreen());
  const bool dark = c_.isDarkMode ? c_.isDarkMode() : true;
  window_ = std::make_unique<Gtk::Window>();
  window_->set_name("orvik-video-player");
  window_->set_title(fs::path(path).filename().string());
  window_->set_default_size(int(size.width), int(size.height));
  toolbar_ = std::make_unique<ViewerToolbar>(*window_);
  applyViewerLook(*window_, dark);

  // The callbacks hold the window weakly, so those stored in objects it owns do not keep it alive.
  // This needs the window to be owned by a shared_ptr; otherwise lock() gives null and they do
  // nothing.
  const std::weak_ptr<NativeVideoPlayerWindow> weak = weak_from_this();
  c_.blocker.activateBlocker(this, [weak] {
    if (auto self = weak.lock()) self->close();
  });
  playerView_ = Gtk::make_managed<GlassVideoPlayerView>(c_.makePlayback(path));
  playerView_->set_size_request(kMinimumWidth, kMinimumHeight);
  window_->set_child(*playerView_);
  if (downloadAllowed_) {
    toolbar_->setGroups({{{"download", "arrow.down.to.line", "Download", [weak] {
                             if (auto self = weak.lock()) self->download();
                           }}}});
  }
  playerView_->onEnterPiP = [weak] {
    if (auto self = weak.lock()) self->enterPiP();
  };
  window_->signal_close_request().connect(
      [weak] {
        if (auto self = weak.lock()) self->onClosed();
        // False lets GTK carry on with its own close handling after the cleanup.
        return false;
      },
      false);
  presentViewerWindow(*window_, c_.placement);
  playerView_->startPlayback();
}

void NativeVideoPlayerWindow::enterPiP() {
  auto pip = c_.videoPiP.lock();
  // Checked before anything changes, so a missing panel cannot leave the window hidden with the
  // video nowhere.
  if (!window_ || !playerView_ || !pip) return;
  window_->hide();
  playerView_->detachPlayer();
  c_.blocker.deactivateBlocker(this);
  const std::weak_ptr<NativeVideoPlayerWindow> weak = weak_from_this();
  pip->show(
      playerView_->player(),
      [weak] {
        if (auto self = weak.lock()) self->returnFromPiP();
      },
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->c_.blocker.deactivateBlocker(self.get());
        self->close();
      });
}

void NativeVideoPlayerWindow::returnFromPiP() {
  // The window may have closed while the panel was showing, and then there is nothing to return
  // to.
  if (!window_) return;
  if (playerView_) playerView_->attachPlayer();
  const std::weak_ptr<NativeVideoPlayerWindow> weak = weak_from_this();
  c_.blocker.activateBlocker(this, [weak] {
    if (auto self = weak.lock()) self->close();
  });
  window_->present();
}

void NativeVideoPlayerWindow::download() {
  if (!currentFilePath_ || !c_.helper || !downloadAllowed_) return;
  c_.helper->saveWithPanel(*currentFilePath_,
                           viewers::suggestedVideoName(fs::path(*currentFilePath_).filename().string()),
                           window_.get());
}

void NativeVideoPlayerWindow::close() {
  if (!window_) return;
  onClosed();
}

void NativeVideoPlayerWindow::onClosed() {
  if (!window_) return;
  if (playerView_) playerView_->teardown();
  // The view is managed by the window it sits in, so only the pointer is cleared here.
  playerView_ = nullptr;
  // Moved out before hiding, so a close that arrives again during the steps below finds window_
  // null and returns.
  auto window = std::move(window_);
  window->hide();
  // The toolbar was built on this window, so it goes while the window still exists.
  toolbar_.reset();
  currentFilePath_.reset();
  c_.blocker.deactivateBlocker(this);
  // Dropped once GTK is done with the close it may be inside of, and with
  // what the X server still sends the window; the player goes now, with the
  // window's view.
  platform::retireWindow(std::move(window));
}

}  // namespace orvik
