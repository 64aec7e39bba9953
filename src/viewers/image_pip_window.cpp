/*
 * Decodes an image on a serial queue and comes back to the main queue to put it in a panel. A
 * generation counter, raised by show() and close(), decides whether a finished decode may still be
 * shown. Closing, expanding, replacing and destruction meet in onClosed(), which gives up the
 * panel and forgets the path.
 */
#include "viewers/image_pip_window.h"

#include <utility>

#include "platform/dispatch/serial_queue.h"
#include "viewers/image_viewer_window.h"
#include "viewers/pip_panel.h"
#include "viewers/viewer_rules.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {

NativeImagePiPWindow::NativeImagePiPWindow(Collaborators collaborators) : c_(std::move(collaborators)) {}

NativeImagePiPWindow::~NativeImagePiPWindow() {
  if (window_) onClosed();
}

void NativeImagePiPWindow::show(const std::string& path) {
  if (!decoder_) decoder_ = std::make_unique<platform::SerialQueue>("com.orvik.imageDecoding");
  // The tasks hold a weak pointer, so a pending decode does not keep the object alive. With
  // show(A) as 1 and show(B) as 2, A's result finds 1 != 2 and is dropped.
  decoder_->post([weak = weak_from_this(), generation = ++showGeneration_, path] {
    // A shared_ptr given a deleter calls it for a null pointer too, hence the test.
    std::shared_ptr<GdkTexture> image(decodeImageTexture(path, 0), [](GdkTexture* t) {
      if (t) g_object_unref(t);
    });
    platform::mainQueue().post([weak, generation, path, image = std::move(image)] {
      auto self = weak.lock();
      if (!self || !image || generation != self->showGeneration_) return;
      // Must precede setting the path, because onClosed() resets it.
      if (self->window_) self->onClosed();
      self->currentFilePath_ = path;
      self->build(Glib::wrap(image.get(), true));
    });
  });
}

void NativeImagePiPWindow::build(const Glib::RefPtr<Gdk::Texture>& image) {
  if (c_.closeVideoPiP) c_.closeVideoPiP();
  const viewers::Rect frame =
      viewers::imagePiPFrame({double(image->get_width()), double(image->get_height())}, viewerScreen());
  const std::weak_ptr<NativeImagePiPWindow> weak = weak_from_this();
  auto step = [weak](void (NativeImagePiPWindow::*what)()) {
    // The lock keeps the object alive through the call; panel callbacks that outlive the object do
    // nothing.
    return [weak, what] {
      if (auto self = weak.lock()) ((*self).*what)();
    };
  };
  window_ = buildPiPPanel({"orvik-image-pip", {frame.width, frame.height}, viewers::kImagePiPMinimum}, c_.placement,
                          *Gtk::make_managed<Gtk::Picture>(image),
                          {step(&NativeImagePiPWindow::close), step(&NativeImagePiPWindow::expand),
                           step(&NativeImagePiPWindow::onClosed)});
}

void NativeImagePiPWindow::close() {
  ++showGeneration_;  // an image still decoding is not shown
  onClosed();
}

void NativeImagePiPWindow::expand() {
  if (!window_) return;
  // Runs before close(), which clears the path.
  if (currentFilePath_ && c_.expand) c_.expand(*currentFilePath_);
  close();
}

void NativeImagePiPWindow::onClosed() {
  if (!window_) return;
  releasePiPPanel(std::move(window_));
  currentFilePath_.reset();
}

}  // namespace orvik
