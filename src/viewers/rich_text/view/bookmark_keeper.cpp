#include "viewers/rich_text/view/bookmark_keeper.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvik::richtext {

bool FollowCount::afterFrame(int lineY, bool moved, bool busy) {
  steady_ = lineY == lastY_ && !moved && !busy ? steady_ + 1 : 0;
  lastY_ = lineY;
  return ++frames_ < kMostFrames && steady_ < kSteadyFrames;
}

BookmarkKeeper::BookmarkKeeper(Gtk::TextView& view, std::function<bool()> busy)
    : view_(view), busy_(std::move(busy)) {}

BookmarkKeeper::~BookmarkKeeper() {
  stop();
  unwatchReader();
  if (mark_ && !mark_->get_deleted()) {
    if (auto buffer = mark_->get_buffer()) buffer->delete_mark(mark_);
  }
}

void BookmarkKeeper::follow(const Gtk::TextIter& at) {
  stop();
  auto buffer = view_.get_buffer();
  if (!mark_ || mark_->get_deleted() || mark_->get_buffer() != buffer) {
    mark_ = buffer->create_mark(at, true);
  } else {
    buffer->move_mark(mark_, at);
  }
  count_ = {};
  following_ = true;
  watchReader();
  if (keepLine()) {
    awaitFrame();
  } else {
    following_ = false;
  }
}

bool BookmarkKeeper::keepLine() {
  auto adjustment = view_.get_vadjustment();
  if (!adjustment || !mark_ || mark_->get_deleted()) return false;
  int y = 0, height = 0;
  view_.get_line_yrange(view_.get_buffer()->get_iter_at_mark(mark_), y, height);
  const double lower = adjustment->get_lower();
  const double end = std::max(lower, adjustment->get_upper() - adjustment->get_page_size());
  const double wanted = std::clamp(double(y - kBookmarkMargin), lower, end);
  // Wherever the view went since, but by the reader's hand, it comes back.
  const bool moved = std::abs(adjustment->get_value() - wanted) >= 1;
  if (moved) adjustment->set_value(wanted);
  return count_.afterFrame(y, moved, busy_ && busy_());
}

void BookmarkKeeper::awaitFrame() {
  tick_ = view_.add_tick_callback(sigc::mem_fun(*this, &BookmarkKeeper::onFrame));
}

bool BookmarkKeeper::onFrame(const Glib::RefPtr<Gdk::FrameClock>&) {
  tick_ = 0;
  // The frame's layout comes after its tick: the check waits for it and
  // for the work it leaves, below the program's own.
  turn_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &BookmarkKeeper::onTurn), Glib::PRIORITY_LOW);
  return false;
}

bool BookmarkKeeper::onTurn() {
  if (keepLine()) {
    awaitFrame();
  } else {
    following_ = false;
  }
  return false;
}

void BookmarkKeeper::stop() {
  following_ = false;
  turn_.disconnect();
  if (tick_) view_.remove_tick_callback(tick_);
  tick_ = 0;
}

void BookmarkKeeper::watchReader() {
  Gtk::Widget* scroller = view_.get_ancestor(GTK_TYPE_SCROLLED_WINDOW);
  Gtk::Widget* target = scroller ? scroller : &view_;
  if (wheel_ && wheel_->get_widget() == target) return;
  unwatchReader();
  // Ahead of the scrolled window's own handlers and of the page's, and
  // never in their way: each only notes that the reader acted.
  wheel_ = Gtk::EventControllerScroll::create();
  wheel_->set_name("orvik-bookmark-wheel");
  wheel_->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
  wheel_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  wheel_->signal_scroll_begin().connect(sigc::mem_fun(*this, &BookmarkKeeper::onReaderInput));
  wheel_->signal_scroll().connect(
      [this](double, double) {
        onReaderInput();
        return false;
      },
      false);
  press_ = Gtk::GestureClick::create();
  press_->set_name("orvik-bookmark-press");
  press_->set_button(0);
  press_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  press_->signal_pressed().connect([this](int, double, double) { onReaderInput(); });
  keys_ = Gtk::EventControllerKey::create();
  keys_->set_name("orvik-bookmark-keys");
  keys_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys_->signal_key_pressed().connect(
      [this](guint, guint, Gdk::ModifierType) {
        // Shift or Ctrl alone moves nothing (a Ctrl held for the wheel's
        // magnification is the wheel's to judge).
        const auto event = keys_->get_current_event();
        if (!event || !event->is_modifier()) onReaderInput();
        return false;
      },
      false);
  target->add_controller(wheel_);
  target->add_controller(press_);
  target->add_controller(keys_);
}

void BookmarkKeeper::unwatchReader() {
  // The controllers go with the widget when it goes first.
  const Glib::RefPtr<Gtk::EventController> controllers[] = {wheel_, press_, keys_};
  for (const auto& controller : controllers) {
    if (!controller) continue;
    if (auto* widget = controller->get_widget()) widget->remove_controller(controller);
  }
  wheel_.reset();
  press_.reset();
  keys_.reset();
}

void BookmarkKeeper::onReaderInput() { stop(); }

}  // namespace orvik::richtext
