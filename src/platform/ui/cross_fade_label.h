// A one-line text whose changes cross-fade: the old text fades out while the
// new one fades in, in the same place. Two labels share one spot; each frame
// of the fade only sets their opacities, and once it is over the old label is
// hidden, so a steady text costs what a plain label costs and nothing ticks
// between changes.
//
//   auto* timer = Gtk::make_managed<CrossFadeLabel>(AnimationTiming::easeInOut(0.2));
//   timer->setText("00:42");
//   for (Gtk::Label* label : timer->labels()) setWidgetCss(*label, "label { font-size: 10px; }");
//
// Owner: its parent widget. THREAD-SAFETY: main thread only.
#pragma once

#include <array>
#include <memory>

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include "platform/ui/frame_animation.h"

namespace orvik {

class CrossFadeLabel : public Gtk::Widget {
 public:
  explicit CrossFadeLabel(AnimationTiming timing);
  ~CrossFadeLabel() override;

  // The first text is shown at once; a later change fades (at once as well
  // while nobody can see it).
  void setText(const Glib::ustring& text);
  Glib::ustring text() const { return current_.get_text(); }

  // The text being shown and the one fading out (hidden when none fades).
  const Gtk::Label& current() const { return current_; }
  const Gtk::Label& leaving() const { return leaving_; }
  // Both labels, for the caller's styling: they must look alike.
  std::array<Gtk::Label*, 2> labels() { return {&current_, &leaving_}; }
  const FrameAnimation& animation() const { return *fade_; }

 private:
  void letGo();

  Gtk::Label current_;
  Gtk::Label leaving_;
  bool hasText_ = false;
  std::unique_ptr<FrameAnimation> fade_;
};

}  // namespace orvik
