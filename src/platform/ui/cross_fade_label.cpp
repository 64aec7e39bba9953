#include "platform/ui/cross_fade_label.h"

#include <gtkmm/binlayout.h>

namespace orvik {

CrossFadeLabel::CrossFadeLabel(AnimationTiming timing) {
  set_layout_manager(Gtk::BinLayout::create());
  for (Gtk::Label* label : labels()) {
    label->set_single_line_mode(true);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    label->set_xalign(0);
    label->set_parent(*this);
  }
  leaving_.set_visible(false);
  fade_ = std::make_unique<FrameAnimation>(*this, timing, [this](double t) {
    current_.set_opacity(t);
    leaving_.set_opacity(1 - t);
  });
  fade_->onFinished = [this] { leaving_.set_visible(false); };
  // GTK wants a widget's children gone when it is disposed, which comes
  // before the wrapper's destructor when its parent lets it go.
  signal_destroy().connect([this] { letGo(); });
}

CrossFadeLabel::~CrossFadeLabel() { letGo(); }

void CrossFadeLabel::letGo() {
  // Its frames write to the labels: it goes before them.
  fade_.reset();
  current_.unparent();
  leaving_.unparent();
}

void CrossFadeLabel::setText(const Glib::ustring& text) {
  // Gone from its window: nothing shows it any more.
  if (!fade_) return;
  if (hasText_ && text == current_.get_text()) return;
  if (!hasText_) {
    hasText_ = true;
    current_.set_text(text);
    return;
  }
  // A change during a fade starts a new one from the text now coming in.
  leaving_.set_text(current_.get_text());
  leaving_.set_visible(true);
  current_.set_text(text);
  fade_->start();
}

}  // namespace orvik
