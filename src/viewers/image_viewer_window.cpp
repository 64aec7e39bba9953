/*
 * Opens a gallery in a window of its own, decoding pictures on a small worker pool so that the
 * main thread never waits for a file. show() stores the gallery and decodes its first picture, and
 * only a readable result leads to build(), which makes the window and queues the thumbnails.
 * Stepping goes through navigate(), which moves the title, arrows and strip at once and swaps the
 * picture when its decode returns. Results come back over the main queue and count only while the
 * gallery generation they started with is current. Every way of closing ends in onClosed(), which
 * clears the gallery and moves that generation on.
 */
#include "viewers/image_viewer_window.h"

#include <malloc.h>

#include <algorithm>
#include <filesystem>

#include "core/native_logger.h"
#include "files/orvik_helper.h"
#include "platform/dispatch/worker_pool.h"
#include "platform/pictures/picture_decoding.h"
#include "platform/pictures/still_pictures.h"
#include "platform/windows/window_teardown.h"
#include "viewers/auto_hiding_chrome.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_rules.h"
#include "viewers/viewer_toolbar.h"
#include "viewers/viewer_window_chrome.h"
#include "viewers/zoomable_image_view.h"

namespace orvik {
namespace fs = std::filesystem;

namespace {

// The caller owns the returned reference and must release it. A decode without a pixbuf gives
// null, which callers take as an unreadable picture.
GdkTexture* textureOf(const DecodedPicture& decoded) {
  // RGB or straight RGBA, as decoded: the layouts GTK's renderers copy fast.
  return decoded.pixbuf ? gdk_texture_new_for_pixbuf(decoded.pixbuf.get()) : nullptr;
}

// Whole, for zooming in, unless that is past the bound: then as much of it
// as a JPEG's reductions (or an SVG's drawing) give within it.
std::pair<int, int> wholeImageSize(int width, int height) {
  // Tries the full size, a half and a quarter, rounding up as a reduction does: 4001 by 3001 at d
  // = 2 gives 2001 by 1501. The product is taken in doubles because 50000 by 50000 would overflow
  // an int.
  for (int d = 1; d < 8; d *= 2) {
    const int w = (width + d - 1) / d, h = (height + d - 1) / d;
    if (double(w) * double(h) <= kMaxImagePixels) return {w, h};
  }
  // An eighth is the smallest size offered, so it is returned without comparing it to the bound.
  return {(width + 7) / 8, (height + 7) / 8};
}

// Shared by the texture function below and by the window's screen-sized decode, which also needs
// the file's own dimensions from the result. The cancelled flag is read while the decode runs, so
// it must outlive the call.
DecodedPicture decodeImage(const std::string& path, const PictureSizeFor& sizeFor,
                           const std::atomic<bool>* cancelled) {
  static const std::vector<PictureType> kImageTypes = {PictureType::png,  PictureType::jpeg, PictureType::gif,
                                                       PictureType::bmp,  PictureType::webp, PictureType::svg};
  PictureLimits limits;
  limits.maxHeldPixels = kMaxImageHeldPixels;
  limits.maxWorkPixels = kMaxImageWorkPixels;
  limits.cancelled = cancelled;
  return decodePictureFile(path, kImageTypes, sizeFor, limits);
}

}  // namespace

// A maxSide of zero or less asks for the whole picture within the pixel bound; a positive one fits
// it into a square of that side. The caller owns the texture, which is null when nothing could be
// decoded.
GdkTexture* decodeImageTexture(const std::string& path, int maxSide, const std::atomic<bool>* cancelled) {
  return textureOf(decodeImage(path, maxSide > 0 ? fitInside(maxSide, maxSide) : wholeImageSize, cancelled));
}

GdkTexture* decodePreviewTexture(const std::string& path, int maxSide, const std::atomic<bool>* cancelled) {
  // The plain picture formats only: a file that is anything else goes to
  // the user's application, however gdk-pixbuf would read it.
  static const std::vector<PictureType> kPreviewTypes = {PictureType::png, PictureType::jpeg, PictureType::gif,
                                                         PictureType::bmp, PictureType::webp};
  PictureLimits limits;
  limits.maxHeldPixels = kMaxPreviewHeldPixels;
  limits.cancelled = cancelled;
  // Unlike decodeImageTexture, zero does not mean the whole picture here: any side below 1 becomes
  // 1. The size of the file is bounded as well as its pixels.
  return textureOf(decodePictureFile(path, kPreviewTypes, fitInside(std::max(1, maxSide), std::max(1, maxSide)),
                                     limits, kMaxPreviewFileBytes));
}

namespace {
// Two images decode at once: the one to show and a tile of the strip.
constexpr int kDecoders = 2;
constexpr int kThumbPixels = 144;  // two pixels per point of a 72-point tile
}  // namespace

NativeImageViewerWindow::NativeImageViewerWindow(Collaborators collaborators) : c_(std::move(collaborators)) {}

// The weak pointers held by decode callbacks have expired by now, so no result reaches this
// object. The blocker is told only if a window is still up, since onClosed() has otherwise done
// it.
NativeImageViewerWindow::~NativeImageViewerWindow() {
  if (window_) c_.blocker.deactivateBlocker(this);
  stopGalleryDecodes();
}

// A start index past the end, which includes every index of an empty gallery, is ignored and
// leaves the gallery on show alone.
void NativeImageViewerWindow::show(GallerySelection selection) {
  if (selection.startIndex >= selection.paths.size()) return;
  // A new open replaces the window and gallery on show.
  if (window_) close();
  // Filled only after close(), which empties these same fields.
  filePaths_ = std::move(selection.paths);
  currentIndex_ = selection.startIndex;
  currentFilePath_ = filePaths_[currentIndex_];
  messageIds_ = std::move(selection.messageIds);
  // A reply needs the id of the shown message, so without ids the callback is dropped and build()
  // makes no Reply button.
  onReply_ = messageIds_ ? std::move(selection.onReply) : nullptr;
  downloadAllowed_ = std::move(selection.downloadAllowed);
  wantedIndex_ = currentIndex_;
  // Must come before decode() below, which captures the generation: results of an earlier open
  // then no longer match, even one whose window was never built.
  liveGeneration_->store(++galleryGeneration_);
  stopGalleryDecodes();
  const auto weak = weak_from_this();
  decode(*currentFilePath_, DecodeFor::shown, [weak](Decoded decoded) {
    auto self = weak.lock();
    if (self && decoded.readable() && !self->window_) self->build(std::move(decoded));
  });
}

// Called on the main thread; the work runs on a decoder and done runs back on the main thread.
// done is not called at all if the gallery was closed or replaced meanwhile. The worker touches
// only shared state it captured and never locks the weak pointer, so it cannot end up holding, and
// destroying, the window off the main thread.
void NativeImageViewerWindow::decode(const std::string& path, DecodeFor purpose, std::function<void(Decoded)> done) {
  if (!decoders_) decoders_ = std::make_unique<platform::WorkerPool>("com.orvik.imageDecoding", kDecoders);
  const auto weak = weak_from_this();
  // The screen's longer side in device pixels: no fitted view draws more.
  const viewers::Rect screen = viewerScreen();
  const int screenSide = int(std::max(screen.width, screen.height)) * screenScaleFactor();
  // Counted before posting, so that a job finishing early cannot take the count to zero while this
  // one is on its way.
  pendingDecodes_->fetch_add(1);
  // The running job keeps the old flag, which stays set, and the new job gets a fresh one.
  // Clearing the old flag instead could let the superseded decode carry on.
  if (purpose == DecodeFor::shown) {
    // Only the image last stepped to is wanted.
    shownStop_->store(true);
    shownStop_ = std::make_shared<std::atomic<bool>>(false);
  }
  // Whole-picture and thumbnail decodes take the gallery's flag, so stepping to another image does
  // not stop them; only closing or replacing the gallery does.
  decoders_->post([weak, live = liveGeneration_, generation = galleryGeneration_, pending = pendingDecodes_, path,
                   purpose, screenSide, stop = purpose == DecodeFor::shown ? shownStop_ : galleryStop_,
                   done = std::move(done)]() mutable {
    // A decode frees as much as it held and more (the file's bytes, a JPEG's
    // reduction before scaling); the allocator keeps all of it in the
    // decoders' arenas unless told, so the last of a burst tells it.
    struct Finished {
      // The count outlives the job because the lambda holds its shared pointer. The destructor
      // also runs on the early return below, so skipped jobs are counted down too. fetch_sub gives
      // the value before subtracting, hence 1 for the last job.
      std::atomic<int>& pending;
      ~Finished() {
        if (pending.fetch_sub(1) == 1) malloc_trim(0);
      }
    } finished{*pending};
    // A closed or replaced gallery's decodes waiting their turn are skipped.
    if (live->load() != generation) return;
    // Takes over the reference the decoder returned. A shared_ptr built with a deleter calls it
    // even for a null pointer, so the deleter has to check.
    const auto owned = [](GdkTexture* texture) {
      return std::shared_ptr<GdkTexture>(texture, [](GdkTexture* t) {
        if (t) g_object_unref(t);
      });
    };
    std::shared_ptr<GdkTexture> image, copy;
    viewers::Size wholeSize;
    if (purpose == DecodeFor::thumbnail) {
      // Fitted into a 144-pixel square: a 600 by 300 picture becomes 144 by 72.
      image = owned(decodeImageTexture(path, kThumbPixels, stop.get()));
    } else if (purpose == DecodeFor::whole || screenSide <= 0) {
      // Also the way out when the screen's size is unknown, as there is then nothing to fit a copy
      // into.
      image = owned(decodeImageTexture(path, 0, stop.get()));
    } else {
      const DecodedPicture fitted = decodeImage(path, fitInside(screenSide, screenSide), stop.get());
      // Compares the size the whole picture would have with what was decoded. On a 1920-pixel
      // screen a 4000 by 3000 file gives a 1920 by 1440 copy, so, if its full size is within the
      // bound, wholeSize records 4000 by 3000 for the layout. A 300 by 500 file comes out at its
      // own size and is passed on as the image itself.
      const auto [width, height] = wholeImageSize(fitted.fileWidth, fitted.fileHeight);
      copy = owned(textureOf(fitted));
      if (copy && (gdk_texture_get_width(copy.get()) != width || gdk_texture_get_height(copy.get()) != height)) {
        wholeSize = {double(width), double(height)};
      } else {
        image = std::move(copy);  // the whole image fits the screen
      }
    }
    platform::mainQueue().post([weak, generation, image = std::move(image), copy = std::move(copy), wholeSize,
                                done = std::move(done)] {
      auto self = weak.lock();
      // Checked a second time because the gallery may have changed while the picture was decoding
      // or while this callback waited in the queue.
      if (!self || generation != self->galleryGeneration_) return;
      const auto wrap = [](const std::shared_ptr<GdkTexture>& t) {
        // true makes the wrapper take a reference of its own; the shared_ptr still releases the
        // one it holds.
        return t ? Glib::wrap(t.get(), true) : Glib::RefPtr<Gdk::Texture>();
      };
      done({wrap(image), wrap(copy), wholeSize});
    });
  });
}

// Each flag is set for the jobs that hold it and then replaced, so decodes posted afterwards start
// with an unset one.
void NativeImageViewerWindow::stopGalleryDecodes() {
  // A decode under way (an SVG drawing, a large picture) stops where it is.
  for (auto* stop : {&galleryStop_, &shownStop_}) {
    (*stop)->store(true);
    *stop = std::make_shared<std::atomic<bool>>(false);
  }
}

void NativeImageViewerWindow::decodeWhole() {
  if (!window_ || !imageView_) return;
  // The picture on screen, not currentIndex_: after a step the selection is already ahead while
  // the old picture is still drawn. The callback compares the index again, so a late result is not
  // laid over another picture.
  const std::size_t index = shownIndex_;
  const auto weak = weak_from_this();
  decode(filePaths_[index], DecodeFor::whole, [weak, index](Decoded decoded) {
    auto self = weak.lock();
    // A picture that cannot be read whole stays drawn from its copy.
    if (self && self->imageView_ && self->shownIndex_ == index) self->imageView_->setWhole(decoded.image);
  });
}

// Runs on the main thread with no window up, once the first picture has been read. Widgets here
// are managed by the window, so the raw pointers kept to them are valid only until onClosed()
// clears them.
void NativeImageViewerWindow::build(Decoded decoded) {
  const bool dark = c_.isDarkMode ? c_.isDarkMode() : true;
  const std::size_t count = filePaths_.size();
  const viewers::Size size = viewers::imageViewerSize(count, viewerScreen());

  window_ = std::make_unique<Gtk::Window>();
  window_->set_name("orvik-image-viewer");
  window_->set_title(fs::path(*currentFilePath_).filename().string());
  window_->set_default_size(int(size.width), int(size.height));
  toolbar_ = std::make_unique<ViewerToolbar>(*window_);
  applyViewerLook(*window_, dark);

  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  shownIndex_ = currentIndex_;
  imageView_ = Gtk::make_managed<ZoomableImageView>(decoded.image, dark, decoded.screenCopy, decoded.wholeSize);
  const auto weak = weak_from_this();
  imageView_->onWholeWanted = [weak] {
    if (auto self = weak.lock()) self->decodeWhole();
  };
  imageView_->onPrevious = [weak] {
    // The index is unsigned, so stepping back from 0 would wrap to a huge number. Going forward
    // needs no such check, as navigate() refuses an index past the end.
    if (auto self = weak.lock(); self && self->currentIndex_ > 0) self->navigate(self->currentIndex_ - 1);
  };
  imageView_->onNext = [weak] {
    if (auto self = weak.lock()) self->navigate(self->currentIndex_ + 1);
  };
  column->append(*imageView_);
  overlay->set_child(*column);

  std::vector<std::vector<ViewerToolButton>> groups = {
      {{"zoomOut", "minus.magnifyingglass", "Zoom Out",
        [weak] { if (auto s = weak.lock(); s && s->imageView_) s->imageView_->zoomBy(viewers::kZoomOutFactor); }},
       {"zoomIn", "plus.magnifyingglass", "Zoom In",
        [weak] { if (auto s = weak.lock(); s && s->imageView_) s->imageView_->zoomBy(viewers::kZoomInFactor); }}},
      {{"popOut", "pip.enter", "Pop Out", [weak] { if (auto s = weak.lock()) s->popOut(); }}},
  };
  // The button is made if at least one image may be downloaded; applyDownloadRule() then hides it
  // on the images that may not.
  const bool anyDownload =
      downloadAllowed_ && std::any_of(downloadAllowed_->begin(), downloadAllowed_->end(), [](bool b) { return b; });
  if (anyDownload) {
    groups.push_back({{"download", "arrow.down.to.line", "Download", [weak] {
                         if (auto s = weak.lock()) s->download();
                       }}});
  }
  if (onReply_) {
    groups.push_back({{"reply", "arrowshape.turn.up.left", "Reply", [weak] {
                         if (auto s = weak.lock()) s->reply();
                       }}});
  }
  toolbar_->setGroups(std::move(groups));
  if (anyDownload) applyDownloadRule();

  // A single image gets no arrows and no strip, so these stay null or empty, and the rule methods
  // allow for that.
  thumbs_.clear();
  previous_ = next_ = nullptr;
  strip_ = nullptr;
  std::vector<Gtk::Widget*> chromeViews;
  if (count >= 2) {
    auto makeArrow = [&](const char* icon, const char* name, Gtk::Align side, std::function<void()> action) {
      auto* arrow = Gtk::make_managed<Gtk::Button>();
      arrow->set_icon_name(icon);
      arrow->set_name(name);
      arrow->add_css_class("flat");
      arrow->set_size_request(40, 40);
      arrow->signal_clicked().connect(action);
      // The glass behind the arrow is what fades with the chrome.
      auto* glass = makeGlassBackground(20, dark);
      glass->set_size_request(40, 40);
      glass->set_halign(side);
      glass->set_valign(Gtk::Align::CENTER);
      glass->set_margin_start(16);
      glass->set_margin_end(16);
      // The overlay spans the picture and the strip below it. This margin keeps the strip's height
      // out of the centring, so the arrows sit at the middle of the picture.
      glass->set_margin_bottom(int(viewers::kStripHeight));
      glass->append(*arrow);
      overlay->add_overlay(*glass);
      chromeViews.push_back(glass);
      return arrow;
    };
    previous_ = makeArrow("go-previous-symbolic", "orvik-viewer-previous", Gtk::Align::START, [weak] {
      if (auto s = weak.lock(); s && s->currentIndex_ > 0) s->navigate(s->currentIndex_ - 1);
    });
    next_ = makeArrow("go-next-symbolic", "orvik-viewer-next", Gtk::Align::END, [weak] {
      if (auto s = weak.lock()) s->navigate(s->currentIndex_ + 1);
    });

    strip_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    // EXTERNAL shows no scrollbar, yet lets the row be wider than the window; applySelectionRule()
    // does the scrolling.
    strip_->set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
    strip_->set_size_request(-1, int(viewers::kStripHeight));
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->set_margin_start(16);
    row->set_margin_end(16);
    row->set_halign(Gtk::Align::CENTER);
    row->set_valign(Gtk::Align::CENTER);
    for (std::size_t i = 0; i < count; ++i) {
      auto* tile = Gtk::make_managed<Gtk::Button>();
      tile->set_name("orvik-thumb-" + std::to_string(i));
      tile->add_css_class("flat");
      tile->set_size_request(int(viewers::kThumbSide), int(viewers::kThumbSide));
      auto* picture = Gtk::make_managed<Gtk::Picture>();
      picture->set_can_shrink(true);
      picture->set_keep_aspect_ratio(true);
      tile->set_child(*picture);
      tile->signal_clicked().connect([weak, i] {
        if (auto s = weak.lock()) {
          s->navigate(i);
          // The click moved the focus to the tile; the image view takes it back so that its keys
          // go on working.
          if (s->imageView_) s->imageView_->grab_focus();
        }
      });
      row->append(*tile);
      thumbs_.push_back(tile);
    }
    strip_->set_child(*row);
    column->append(*strip_);
    applyArrowRule();
  }

  window_->set_child(*overlay);
  window_->signal_close_request().connect(
      [weak] {
        if (auto s = weak.lock()) s->onClosed();
        // false lets GTK's own close handling go on. The handler is connected to run before it, so
        // the viewer's state is already cleared by then.
        return false;
      },
      false);
  c_.blocker.activateBlocker(this, [weak] {
    if (auto s = weak.lock()) s->close();
  });
  chrome_ = attachAutoHidingChrome(*overlay, std::move(chromeViews));
  presentViewerWindow(*window_, c_.placement);
  imageView_->grab_focus();
  applySelectionRule();
  chrome_->showChrome();
  // Last, so the picture is up before the strip's decodes are queued. With a single image there
  // are no tiles and nothing is queued.
  loadThumbnails();
}

void NativeImageViewerWindow::loadThumbnails() {
  const auto weak = weak_from_this();
  // The tiles nearest the selection first: they are the ones in view.
  std::vector<std::size_t> order(thumbs_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts by distance from the selection; the stable sort puts the left one of an equal pair
  // first. With five images and index 2 selected the order is 2, 1, 3, 0, 4. The larger index is
  // always the one subtracted from, as the unsigned difference would wrap otherwise.
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    const auto from = [this](std::size_t i) { return i > currentIndex_ ? i - currentIndex_ : currentIndex_ - i; };
    return from(a) < from(b);
  });
  for (const std::size_t i : order) {
    decode(filePaths_[i], DecodeFor::thumbnail, [weak, i](Decoded thumb) {
      auto self = weak.lock();
      // An unreadable file leaves its tile empty.
      if (!self || !thumb.image || i >= self->thumbs_.size()) return;
      if (auto* picture = dynamic_cast<Gtk::Picture*>(static_cast<Gtk::Button*>(self->thumbs_[i])->get_child())) {
        picture->set_paintable(thumb.image);
      }
    });
  }
}

void NativeImageViewerWindow::navigate(std::size_t index) {
  if (!window_ || index >= filePaths_.size() || index == currentIndex_) return;
  // The step shows at once; the picture follows when it is decoded, and an
  // unreadable one steps back to where the gallery was.
  const std::size_t from = currentIndex_;
  // Records the latest step so that older results can be told apart. Stepping quickly from 0 to 1
  // to 2 leaves 2 here, and a result for 1 arriving late is dropped.
  wantedIndex_ = index;
  const auto weak = weak_from_this();
  decode(filePaths_[index], DecodeFor::shown, [weak, index, from](Decoded decoded) {
    auto self = weak.lock();
    if (!self || !self->window_ || self->wantedIndex_ != index) return;
    if (decoded.readable()) {
      // Changes together with the picture, since decodeWhole() relies on it to name the file being
      // drawn.
      self->shownIndex_ = index;
      self->imageView_->setImage(decoded.image, decoded.screenCopy, decoded.wholeSize);
      return;
    }
    nativeLog("[ImageViewer] cannot read " + fs::path(self->filePaths_[index]).filename().string());
    self->wantedIndex_ = from;
    self->showIndex(from);
  });
  showIndex(index);
}

// Updates everything that follows the selection except the picture. Needs a window and toolbar.
// Download and Pop Out use the path set here, so they act on the new file even before its picture
// appears.
void NativeImageViewerWindow::showIndex(std::size_t index) {
  currentIndex_ = index;
  currentFilePath_ = filePaths_[index];
  window_->set_title(fs::path(*currentFilePath_).filename().string());
  applyArrowRule();
  applyDownloadRule();
  applySelectionRule();
}

void NativeImageViewerWindow::applyArrowRule() {
  const auto apply = [](Gtk::Button* arrow, bool enabled) {
    if (!arrow) return;
    arrow->set_sensitive(enabled);
    arrow->set_opacity(enabled ? 1.0 : 0.35);
  };
  apply(previous_, viewers::canGoPrevious(currentIndex_));
  apply(next_, viewers::canGoNext(currentIndex_, filePaths_.size()));
}

void NativeImageViewerWindow::applyDownloadRule() {
  // A missing list, or one shorter than the gallery, counts as not allowed.
  const bool allowed = downloadAllowed_ && currentIndex_ < downloadAllowed_->size() && (*downloadAllowed_)[currentIndex_];
  toolbar_->setButtonHidden("download", !allowed);
}

void NativeImageViewerWindow::applySelectionRule() {
  for (std::size_t i = 0; i < thumbs_.size(); ++i) {
    const bool current = i == currentIndex_;
    thumbs_[i]->set_opacity(current ? 1.0 : 0.55);
    if (current) {
      thumbs_[i]->add_css_class("orvik-selected");
      // false adds the flag without clearing the tile's other states.
      thumbs_[i]->set_state_flags(Gtk::StateFlags::SELECTED, false);
    } else {
      thumbs_[i]->remove_css_class("orvik-selected");
      thumbs_[i]->unset_state_flags(Gtk::StateFlags::SELECTED);
    }
  }
  if (strip_ && currentIndex_ < thumbs_.size()) {
    auto adjustment = strip_->get_hadjustment();
    const double x = viewers::thumbX(currentIndex_);
    // Scrolls only as far as needed to bring the tile and 24 pixels either side into view. Near
    // the left end the lower edge stops at 0: a tile at 10 would otherwise ask for -14.
    adjustment->clamp_page(std::max(0.0, x - 24), x + viewers::kThumbSide + 24);
  }
}

void NativeImageViewerWindow::download() {
  if (!currentFilePath_ || !c_.helper) return;
  // The rule is tested again here, so hiding the button is not the only thing that holds a
  // download back.
  const bool allowed = downloadAllowed_ && currentIndex_ < downloadAllowed_->size() && (*downloadAllowed_)[currentIndex_];
  if (!allowed) return;
  c_.helper->saveWithPanel(*currentFilePath_, viewers::suggestedImageName(fs::path(*currentFilePath_).filename().string()),
                           window_.get());
}

void NativeImageViewerWindow::popOut() {
  if (!currentFilePath_) return;
  if (c_.popOut) {
    // Runs after the viewer has closed. Callback and path are copied because close() clears the
    // current path and the viewer may be gone by then.
    Glib::signal_idle().connect_once([popOut = c_.popOut, path = *currentFilePath_] { popOut(path); });
  }
  close();
}

void NativeImageViewerWindow::reply() {
  if (!messageIds_ || currentIndex_ >= messageIds_->size()) return;
  // Called before close(), which clears both the ids and the callback.
  if (onReply_) onReply_((*messageIds_)[currentIndex_]);
  close();
}

void NativeImageViewerWindow::close() {
  if (!window_) return;
  onClosed();
}

// Reached from close() and from the window's own close request. The window is moved out first, so
// a nested call finds window_ null and returns.
void NativeImageViewerWindow::onClosed() {
  if (!window_) return;
  auto window = std::move(window_);
  window->hide();
  toolbar_.reset();
  chrome_.reset();
  // These widgets belong to the window, so the pointers are dropped here, before it goes.
  imageView_ = nullptr;
  previous_ = next_ = nullptr;
  thumbs_.clear();
  strip_ = nullptr;
  currentFilePath_.reset();
  filePaths_.clear();
  currentIndex_ = 0;
  messageIds_.reset();
  onReply_ = nullptr;
  downloadAllowed_.reset();
  // Workers read liveGeneration_ to skip queued jobs, while callbacks on the main thread compare
  // galleryGeneration_, so both move together.
  liveGeneration_->store(++galleryGeneration_);
  stopGalleryDecodes();
  c_.blocker.deactivateBlocker(this);
  // Dropped once GTK is done with the close it may be inside of, and with
  // what the X server still sends the window.
  platform::retireWindow(std::move(window));
}

}  // namespace orvik
