/*
 * Puts a running player's paintable into a small panel and decides, when the panel goes, whether
 * the video plays on or pauses. show queues the work, build makes the panel, and both buttons end
 * in onClosed, where expandRequested_ tells which of the two outcomes applies. The player is held
 * weakly between calls, so the panel does not keep a video alive.
 */
#include "viewers/video_pip_window.h"

#include <utility>

#include "platform/dispatch/task_queue.h"
#include "viewers/pip_panel.h"
#include "viewers/video_playback.h"
#include "viewers/viewer_rules.h"

namespace orvik {

NativeVideoPiPWindow::NativeVideoPiPWindow(Collaborators collaborators) : c_(std::move(collaborators)) {}

NativeVideoPiPWindow::~NativeVideoPiPWindow() {
  // With both callbacks cleared, onClosed still releases the panel and pauses the player but calls
  // nobody back.
  onExpand_ = nullptr;
  onClose_ = nullptr;
  if (window_) onClosed();
}

void NativeVideoPiPWindow::show(const std::shared_ptr<VideoPlayback>& player, std::function<void()> onExpand,
                                std::function<void()> onClose) {
  platform::mainQueue().post([weak = weak_from_this(), player = std::weak_ptr<VideoPlayback>(player),
                              onExpand = std::move(onExpand), onClose = std::move(onClose)]() mutable {
    auto self = weak.lock();
    auto playing = player.lock();
    // Both were captured weakly, so a window or player that goes before the step runs turns it
    // into a no-op.
    if (!self || !playing) return;
    // The old panel closes with its own callbacks before the new ones are kept.
    if (self->window_) self->close();
    self->onExpand_ = std::move(onExpand);
    self->onClose_ = std::move(onClose);
    self->expandRequested_ = false;
    self->build(playing);
  });
}

void NativeVideoPiPWindow::build(const std::shared_ptr<VideoPlayback>& player) {
  pipPlayer_ = player;
  if (c_.closeImagePiP) c_.closeImagePiP();
  auto* picture = Gtk::make_managed<Gtk::Picture>();
  gtk_picture_set_paintable(picture->gobj(), player->paintable());
  picture_ = picture;
  const std::weak_ptr<NativeVideoPiPWindow> weak = weak_from_this();
  auto step = [weak](void (NativeVideoPiPWindow::*what)()) {
    return [weak, what] {
      if (auto self = weak.lock()) ((*self).*what)();
    };
  };
  window_ = buildPiPPanel({"orvik-video-pip", viewers::kVideoPiPSize, viewers::kVideoPiPMinimum}, c_.placement,
                          *picture,
                          {step(&NativeVideoPiPWindow::close), step(&NativeVideoPiPWindow::expand),
                           step(&NativeVideoPiPWindow::onClosed)});
}

void NativeVideoPiPWindow::close() {
  if (!window_) return;
  expandRequested_ = false;
  onClosed();
}

void NativeVideoPiPWindow::expand() {
  if (!window_) return;
  expandRequested_ = true;
  onClosed();
}

void NativeVideoPiPWindow::onClosed() {
  if (!window_) return;
  // The members are emptied into locals before a callback runs, so neither callback can run twice
  // for one panel.
  const bool expand = std::exchange(expandRequested_, false);
  auto onExpand = std::exchange(onExpand_, nullptr);
  auto onClose = std::exchange(onClose_, nullptr);
  // The paintable belongs to the player and may still be shown elsewhere, so the picture lets go
  // of it before the panel is released.
  if (picture_) gtk_picture_set_paintable(picture_->gobj(), nullptr);
  picture_ = nullptr;
  releasePiPPanel(std::move(window_));
  auto player = std::exchange(pipPlayer_, {}).lock();
  if (expand) {
    if (onExpand) onExpand();
  } else {
    if (player) player->pause();
    if (onClose) onClose();
  }
}

}  // namespace orvik
