// A file of an unknown type, or one the text readers refused, in the
// document viewer's window as a preview: read and decoded on the document
// worker, however large (most such files are no image at all). Only a plain
// picture is shown, at most the screen's size and within the decoding
// bounds; for anything else the window hands the file to the user's
// application.
// Widget name: "orvik-document-preview".
// Owned by the window (NativeDocumentViewerWindow), which frames the picture.
// THREAD-SAFETY: GTK's thread; decoding runs on the worker, whose result
// comes back on the main queue.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

namespace orvik {

class DocumentWork;
class ViewerToolbar;

class PreviewViewer final : public std::enable_shared_from_this<PreviewViewer> {
 public:
  // What the window hears of the preview, on GTK's thread, never before
  // decode() has returned.
  class Observer {
   public:
    virtual ~Observer() = default;
    // Decoded (`image`), or no picture it shows (none).
    virtual void onPreviewDecoded(const std::string& path, const std::string& fileName,
                                  Glib::RefPtr<Gdk::Texture> image) = 0;
  };

  PreviewViewer(DocumentWork& work, Observer& observer);

  // Reads and decodes `path` on the worker under the work's current
  // document number and picture-work flag.
  void decode(const std::string& path, const std::string& fileName);
  // Puts `image` into `content`, with nothing on `toolbar`.
  static void fill(Gtk::Box& content, ViewerToolbar& toolbar, Glib::RefPtr<Gdk::Texture> image);

 private:
  DocumentWork& work_;
  Observer& observer_;
};

}  // namespace orvik
