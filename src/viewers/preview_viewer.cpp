/*
 * Decodes a file to a texture on the work's worker and reports it to the observer on the main
 * queue. The document number taken at the start is compared again at the end, so a result for a
 * document since replaced is dropped unreported.
 */
#include "viewers/preview_viewer.h"

#include <algorithm>

#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/task_queue.h"
#include "viewers/document_work.h"
#include "viewers/image_viewer_window.h"
#include "viewers/viewer_toolbar.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {

PreviewViewer::PreviewViewer(DocumentWork& work, Observer& observer) : work_(work), observer_(observer) {}

void PreviewViewer::decode(const std::string& path, const std::string& fileName) {
  using TextureRef = std::shared_ptr<GdkTexture>;
  const viewers::Rect screen = viewerScreen();
  // The longer side in device pixels: a 1920 by 1080 screen at scale 2 gives 3840.
  const int side = int(std::max(screen.width, screen.height)) * std::max(1, screenScaleFactor());
  work_.worker().post([weak = weak_from_this(), generation = work_.generation(), path, fileName, side,
                       stop = work_.pictureWorkStop()] {
    if (stop && stop->load()) return;
    // A shared_ptr calls its deleter even for a null pointer, hence the test inside.
    TextureRef image(decodePreviewTexture(path, side, stop.get()), [](GdkTexture* t) {
      if (t) g_object_unref(t);
    });
    if (stop && stop->load()) return;
    platform::mainQueue().post([weak, generation, path, fileName, image = std::move(image)] {
      auto self = weak.lock();
      if (!self || generation != self->work_.generation()) return;
      // `true` takes a reference of the wrapper's own, as the shared_ptr still drops its one.
      self->observer_.onPreviewDecoded(path, fileName,
                                       image ? Glib::wrap(image.get(), true) : Glib::RefPtr<Gdk::Texture>());
    });
  });
}

void PreviewViewer::fill(Gtk::Box& content, ViewerToolbar& toolbar, Glib::RefPtr<Gdk::Texture> image) {
  auto* picture = Gtk::make_managed<Gtk::Picture>(image);
  picture->set_name("orvik-document-preview");
  picture->set_vexpand(true);
  content.append(*picture);
  toolbar.setGroups({});
}

}  // namespace orvik
