// A word-processing or text file (RTF, DOCX, text) in the document viewer's
// window, as rich text on a white page with size buttons (0.9 at first,
// ±0.1 within 0.5..3.0), a touchpad pinch and the wheel with Ctrl held. The
// file is read and its pictures decoded on the document worker; a file the
// readers refuse, or one whose layout would cost the view more than its
// bound, is logged and handed back to the window (which tries it as a
// preview). The text goes into its view a batch a turn once the window
// shows: the first batch small, as showing lays it out in that same turn,
// and the fonts of the first lines loaded before.
// Widget names: "orvik-document-page", "orvik-document-text"; the pinch and
// the wheel are "orvik-text-pinch" and "orvik-text-wheel"; the rich text's
// tags and widgets are rich_text_view.h's.
// Owned by the window (NativeDocumentViewerWindow), which frames the page it
// fills, closes it before it goes and shows it once its observer hears the
// first lines are ready.
// THREAD-SAFETY: GTK's thread; reading and decoding run on the worker, whose
// results come back on the main queue.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/view/rich_text_view.h"

namespace orvik {
namespace platform {
class SystemOpener;
}  // namespace platform

class DocumentWork;
class ViewerToolbar;

class TextViewer final : public std::enable_shared_from_this<TextViewer> {
 public:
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
  // The rich text's magnification, kMinTextMagnification to
  // kMaxTextMagnification: a touchpad pinch sets it from where the pinch
  // began times the pinch's scale; each step of the mouse wheel with Ctrl
  // held multiplies it by kTextWheelStep (up: larger). Both enable "reset".
  static constexpr double kMinTextMagnification = 0.5;
  static constexpr double kMaxTextMagnification = 4.0;
  static constexpr double kTextWheelStep = 1.1;

  // What the window hears of the text it frames, on GTK's thread, never
  // before the call that began the reading has returned.
  class Observer {
   public:
    virtual ~Observer() = default;
    // Read (or built) and its pictures decoded: to be framed and filled in
    // (fill) with `document` and `pictures`.
    virtual void onTextRead(const std::string& path, const std::string& fileName,
                            std::shared_ptr<const richtext::Document> document,
                            std::shared_ptr<const richtext::DecodedPictures> pictures) = 0;
    // Not shown as text, and logged: it may still be a picture.
    virtual void onTextRefused(const std::string& path, const std::string& fileName) = 0;
    // The fonts of the first lines are loaded (awaitFirstLines).
    virtual void onFirstLinesReady() = 0;
  };

  // Links open through `opener`, only those whose scheme the viewer allows.
  TextViewer(DocumentWork& work, Observer& observer, platform::SystemOpener& opener);
  ~TextViewer();
  TextViewer(const TextViewer&) = delete;
  TextViewer& operator=(const TextViewer&) = delete;

  // Reads `path` on the worker under the work's current document number
  // and picture-work flag.
  void read(const std::string& path, const std::string& fileName);
  // `document` as if read from `path`: its picture work stops the earlier
  // document's, and its pictures are decoded on the worker first.
  void readDocument(const std::string& path, const std::string& fileName,
                    std::shared_ptr<const richtext::Document> document);
  // Puts the page into `content` and the size buttons on `toolbar`, which
  // the window owns until it calls close(); the text goes in from
  // fillFirstBatch on.
  void fill(Gtk::Box& content, ViewerToolbar& toolbar, std::shared_ptr<const richtext::Document> document,
            std::shared_ptr<const richtext::DecodedPictures> pictures);
  // Once the window waits for the first lines (after it was framed):
  // onFirstLinesReady when their fonts are loaded, perhaps at once.
  void awaitFirstLines();
  // The window shows: its first batch goes in now; true when more is to
  // come, which fillRestAtIdle then puts in a batch a turn.
  bool fillFirstBatch();
  void fillRestAtIdle();
  // Lets go of the text and its page (the window's, going), the text's
  // buffer emptied a few lines a turn; `released` runs once it is empty,
  // or at once when there was no text.
  void close(std::function<void()> released);

  // Whether text is shown (from fill until close).
  bool isShowing() const { return richText_ != nullptr; }
  richtext::RichTextView* richTextView() const { return richText_.get(); }
  double scale() const { return scale_; }
  void step(int direction);
  void reset();
  void magnify(double scale);
  // A Ctrl+wheel turn of `steps` (negative: away from the user, larger).
  void wheel(double steps);

 private:
  // A text file not shown as text, read past the readers' bounds (`status`)
  // or, read whole (ok), past the view's (layout_cost.h): logged, then
  // handed back to the window.
  void refuse(const std::string& path, const std::string& fileName, richtext::ReadStatus status);
  // Appends the next batch, of at most `milliseconds` and `runs`; true once
  // the whole document is in.
  bool append(double milliseconds = kTextMillisecondsPerTurn, std::size_t runs = kTextRunsPerTurn);
  void render();
  // The fonts of the text's looks at its scale and a step each way, loaded
  // ahead.
  void warmFonts();

  DocumentWork& work_;
  Observer& observer_;
  platform::SystemOpener& opener_;
  ViewerToolbar* toolbar_ = nullptr;  // the window's, while the text shows
  Gtk::TextView* text_ = nullptr;
  std::unique_ptr<richtext::RichTextView> richText_;
  sigc::connection batches_;
  double scale_ = 0.9;
  double pinchStart_ = 0;  // the text scale when the pinch began; 0: no pinch
};

}  // namespace orvik
