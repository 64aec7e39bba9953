#include "viewers/text_viewer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "core/file_security.h"
#include "core/native_logger.h"
#include "platform/desktop/system_opener.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/task_queue.h"
#include "viewers/document_work.h"
#include "viewers/rich_text/view/layout_cost.h"
#include "viewers/viewer_rules.h"
#include "viewers/viewer_toolbar.h"
#include "viewers/viewer_window_chrome.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

void ensurePageCss() {
  static Glib::RefPtr<Gtk::CssProvider> css;
  if (css) return;
  css = Gtk::CssProvider::create();
  css->load_from_data(
      ".orvik-document-page { background-color: white; border-radius: 4px;"
      " box-shadow: 0 3px 14px rgba(0,0,0,0.3); }"
      ".orvik-document-page scrolledwindow { border-radius: 4px; }"
      ".orvik-document-page textview, .orvik-document-page textview text"
      " { background-color: white; color: black; }");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Freeing a long text at once holds the main loop as long as filling it did
// all at once: it goes a few lines at a time instead, for a frame's share of
// a turn, at low priority; then `done`. A line's cost follows its looks, and
// three hundred lines of many looks each held a turn 80 ms.
void releaseGradually(Glib::RefPtr<Gtk::TextBuffer> buffer, std::function<void()> done) {
  constexpr int kLinesAtATime = 8;
  Glib::signal_idle().connect(
      [buffer, done = std::move(done)]() mutable {
        const gint64 ends = g_get_monotonic_time() + richtext::kTurnMicroseconds;
        while (buffer->get_char_count() > 0) {
          if (g_get_monotonic_time() >= ends) return true;
          buffer->erase(buffer->begin(), buffer->get_iter_at_line(kLinesAtATime));
        }
        done();
        return false;
      },
      Glib::PRIORITY_LOW);
}

}  // namespace

TextViewer::TextViewer(DocumentWork& work, Observer& observer, platform::SystemOpener& opener)
    : work_(work), observer_(observer), opener_(opener) {}

TextViewer::~TextViewer() { batches_.disconnect(); }

void TextViewer::read(const std::string& path, const std::string& fileName) {
  // Read on the worker: the file is the sender's, and however large or
  // twisted it is, the window stays responsive while it is read. Its
  // pictures are decoded there too, within their bounds, until the document
  // is closed or replaced.
  work_.worker().post([weak = weak_from_this(), generation = work_.generation(), path, fileName,
                       deviceScale = screenScaleFactor(), stop = work_.pictureWorkStop()] {
    if (stop && stop->load()) return;
    auto read = std::make_shared<richtext::ReadResult>(richtext::readRichTextFile(path));
    auto document = std::make_shared<const richtext::Document>(std::move(read->document));
    // A document whose layout would cost the view more than its bound is
    // refused as a file past the readers' bounds is.
    const bool shows = read->status == richtext::ReadStatus::ok && richtext::layoutWithinBound(*document);
    richtext::PictureWork work;
    work.deviceScale = deviceScale;
    work.cancelled = stop;
    auto pictures = shows ? richtext::decodePictures(*document, work) : nullptr;
    if (stop && stop->load()) return;
    platform::mainQueue().post([weak, generation, path, fileName, status = read->status, shows, document, pictures] {
      auto self = weak.lock();
      if (!self || generation != self->work_.generation()) return;
      if (!shows) {
        self->refuse(path, fileName, status);
        return;
      }
      self->observer_.onTextRead(path, fileName, document, pictures);
    });
  });
}

void TextViewer::readDocument(const std::string& path, const std::string& fileName,
                              std::shared_ptr<const richtext::Document> document) {
  work_.stopPictureWork();
  work_.worker().post([weak = weak_from_this(), generation = work_.generation(), path, fileName,
                       deviceScale = screenScaleFactor(), document = std::move(document),
                       stop = work_.pictureWorkStop()] {
    if (stop->load()) return;
    const bool shows = richtext::layoutWithinBound(*document);
    richtext::PictureWork work;
    work.deviceScale = deviceScale;
    work.cancelled = stop;
    auto pictures = shows ? richtext::decodePictures(*document, work) : nullptr;
    if (stop->load()) return;
    platform::mainQueue().post([weak, generation, path, fileName, shows, document, pictures] {
      auto self = weak.lock();
      if (!self || generation != self->work_.generation()) return;
      if (!shows) {
        self->refuse(path, fileName, richtext::ReadStatus::ok);
        return;
      }
      self->observer_.onTextRead(path, fileName, document, pictures);
    });
  });
}

void TextViewer::refuse(const std::string& path, const std::string& fileName, richtext::ReadStatus status) {
  // Read whole, within the readers' bounds, but past the view's: the same
  // refusal as a file past the readers' bounds.
  const std::string why =
      status == richtext::ReadStatus::ok ? "is too large to lay out" : std::string(richtext::describe(status));
  nativeLog("[DocumentViewer] not shown as text: " + fs::path(path).filename().string() + " " + why);
  // Whatever the reason, the file may still be something a preview shows.
  observer_.onTextRefused(path, fileName);
}

void TextViewer::fill(Gtk::Box& content, ViewerToolbar& toolbar, std::shared_ptr<const richtext::Document> document,
                      std::shared_ptr<const richtext::DecodedPictures> pictures) {
  ensurePageCss();
  auto* page = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
  page->set_name("orvik-document-page");
  page->add_css_class("orvik-document-page");
  page->set_vexpand(true);
  page->set_overflow(Gtk::Overflow::HIDDEN);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_vexpand(true);
  text_ = Gtk::make_managed<richtext::DocumentTextView>();
  text_->set_name("orvik-document-text");
  text_->set_editable(false);
  text_->set_cursor_visible(false);
  text_->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
  text_->set_left_margin(28);
  text_->set_right_margin(28);
  text_->set_top_margin(28);
  text_->set_bottom_margin(28);
  scale_ = viewers::kTextScaleStart;
  // Links open in the desktop's default application, and only those whose
  // scheme the viewer allows.
  richText_ = std::make_unique<richtext::RichTextView>(
      *text_,
      [weak = weak_from_this()](const std::string& target) {
        auto self = weak.lock();
        if (self && richtext::opensLink(target)) SafeURLOpener::open(target, self->opener_);
      },
      scale_);
  richText_->start(std::move(document), std::move(pictures));
  // The text goes in once the window shows (fillFirstBatch), and once the
  // fonts of the first batch's looks are loaded, a frame's share a turn:
  // the view lays out what it holds at its next turn, shown or not, and
  // would find them all at once, a millisecond or two a look, twenty-five
  // looks in a batch at worst. After the window's wait it shows without
  // them.
  richText_->noteFontsAhead(kFirstTextRuns);
  warmFonts();
  scroller->set_child(*text_);
  page->append(*scroller);
  content.append(*page);
  // Magnification: a touchpad pinch, and the wheel with Ctrl held (the
  // wheel alone scrolls). The controllers live in the window, which the
  // window closes before this object goes.
  auto pinch = Gtk::GestureZoom::create();
  pinch->set_name("orvik-text-pinch");
  pinch->signal_begin().connect([this](Gdk::EventSequence*) { pinchStart_ = scale_; });
  pinch->signal_scale_changed().connect([this](double scale) {
    if (pinchStart_ <= 0) pinchStart_ = scale_;
    magnify(pinchStart_ * scale);
  });
  pinch->signal_end().connect([this](Gdk::EventSequence*) { pinchStart_ = 0; });
  scroller->add_controller(pinch);
  auto scrollWheel = Gtk::EventControllerScroll::create();
  scrollWheel->set_name("orvik-text-wheel");
  scrollWheel->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL | Gtk::EventControllerScroll::Flags::DISCRETE);
  scrollWheel->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  scrollWheel->signal_scroll().connect(
      [this, controller = scrollWheel.get()](double, double dy) {
        if ((controller->get_current_event_state() & Gdk::ModifierType::CONTROL_MASK) != Gdk::ModifierType::CONTROL_MASK) {
          return false;
        }
        wheel(dy);
        return true;
      },
      false);
  scroller->add_controller(scrollWheel);
  const auto weak = weak_from_this();
  toolbar_ = &toolbar;
  toolbar.setGroups({{{"smaller", "minus", "Smaller", [weak] { if (auto s = weak.lock()) s->step(-1); }},
                      {"reset", "textformat", "Actual Size", [weak] { if (auto s = weak.lock()) s->reset(); }},
                      {"larger", "plus", "Larger", [weak] { if (auto s = weak.lock()) s->step(+1); }}}});
  toolbar.setButtonEnabled("reset", false);
}

void TextViewer::awaitFirstLines() {
  richText_->whenFontsLoaded(scale_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->observer_.onFirstLinesReady();
  });
}

bool TextViewer::fillFirstBatch() { return richText_ && !append(kFirstTextMilliseconds, kFirstTextRuns); }

void TextViewer::fillRestAtIdle() {
  // Below the priority at which the view lays out what came before: lines
  // are laid out a batch at a time, not all at once after the last batch.
  batches_ = Glib::signal_idle().connect(
      [weak = weak_from_this()] {
        auto self = weak.lock();
        return self && self->text_ && self->richText_ && !self->append();
      },
      Glib::PRIORITY_DEFAULT_IDLE);
}

bool TextViewer::append(double milliseconds, std::size_t runs) {
  // Runs are no measure of what a batch costs: a table's cells are widgets
  // of their own, a hundred times a run's cost. So a turn appends small
  // slices until its time is spent, and never more than kTextRunsPerTurn.
  const auto start = platform::mainQueue().monotonicNow();
  const auto spend = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(milliseconds));
  for (std::size_t spent = 0; spent < runs; spent += kTextRunsPerSlice) {
    if (richText_->appendBatch(kTextRunsPerSlice)) return true;
    if (platform::mainQueue().monotonicNow() - start >= spend) break;
  }
  return false;
}

void TextViewer::render() {
  if (!richText_) return;
  richText_->setScale(scale_);
  warmFonts();
}

void TextViewer::warmFonts() {
  richText_->warmFontsAt({scale_, viewers::textScaleStep(scale_, +1), viewers::textScaleStep(scale_, -1)});
}

void TextViewer::step(int direction) {
  scale_ = viewers::textScaleStep(scale_, direction);
  render();
  if (toolbar_) toolbar_->setButtonEnabled("reset", true);
}

void TextViewer::magnify(double scale) {
  if (!std::isfinite(scale)) return;
  scale = std::clamp(scale, kMinTextMagnification, kMaxTextMagnification);
  if (std::abs(scale - scale_) < 1e-3) return;
  scale_ = scale;
  render();
  if (toolbar_) toolbar_->setButtonEnabled("reset", true);
}

void TextViewer::wheel(double steps) {
  if (!std::isfinite(steps) || steps == 0) return;
  magnify(scale_ * std::pow(kTextWheelStep, -std::clamp(steps, -10.0, 10.0)));
}

void TextViewer::reset() {
  scale_ = 1.0;
  render();
  if (toolbar_) toolbar_->setButtonEnabled("reset", false);
}

void TextViewer::close(std::function<void()> released) {
  toolbar_ = nullptr;
  if (text_) {
    releaseGradually(text_->get_buffer(), std::move(released));
  } else {
    released();
  }
  batches_.disconnect();
  richText_.reset();
  text_ = nullptr;
}

}  // namespace orvik
