/*
 * Builds the pill once and afterwards changes only its text and whether its Extend button shows;
 * clicks are passed on to callbacks that the host sets. The pill itself doesn't move:
 * slidingBannerLayer wraps it in a layer that starts hidden, and slideLimitBanner plays that layer
 * between its resting look and one above the top edge. The layer's visibility tells
 * slideLimitBanner whether the banner is up, so the host needs no flag of its own for it.
 */
#include "calls/screens/call_limit_warning_banner.h"

#include <algorithm>

#include "calls/screens/call_icon.h"
#include "calls/screens/call_screen_css.h"
#include "platform/ui/frame_animation.h"

namespace orvik {

CallLimitWarningBanner::CallLimitWarningBanner(Rgba accent) : Gtk::Box(Gtk::Orientation::HORIZONTAL, 10) {
  set_name("call-limit-banner");
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::START);
  set_margin_top(52);
  set_margin_start(20);
  set_margin_end(20);
  // The 9999px radius is far more than half the height; CSS scales it down, which gives round ends
  // however many lines the text wraps to.
  setWidgetCss(*this, "box { padding: 10px 8px 10px 18px; border-radius: 9999px; background-color: " +
                          cssColor(Rgba{0.16, 0.14, 0.22, 0.98}) + "; border: 1px solid " + cssColor(Rgba::white(0.12)) +
                          "; box-shadow: 0 4px 12px " + cssColor(Rgba::black(0.4)) + "; }");

  auto* clock = Gtk::make_managed<CallIcon>("clock.fill", 14, accent);
  clock->set_valign(Gtk::Align::CENTER);
  append(*clock);

  text_.set_wrap(true);
  // WORD_CHAR also breaks inside a word too long for a line, so such a word can't push the buttons
  // out.
  text_.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
  text_.set_xalign(0);
  text_.set_max_width_chars(48);
  text_.set_valign(Gtk::Align::CENTER);
  setWidgetCss(text_, "label { color: white; font-size: 13px; font-weight: 500; }");
  append(text_);

  auto* extendRow = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
  extendRow->append(*Gtk::make_managed<CallIcon>("plus.circle.fill", 12, Rgba::white()));
  auto* extendText = Gtk::make_managed<Gtk::Label>(kExtend);
  setWidgetCss(*extendText, "label { color: white; font-size: 12px; font-weight: 600; }");
  extendRow->append(*extendText);
  extend_.set_child(*extendRow);
  extend_.set_name("call-limit-extend");
  extend_.set_margin_start(2);
  extend_.set_valign(Gtk::Align::CENTER);
  setWidgetCss(extend_, "button { background: " + cssColor(accent) +
                            "; background-image: none; border: none; box-shadow: none; border-radius: 9999px;"
                            " padding: 6px 12px; min-height: 0; }");
  // The callback is looked up at the click, so the host may set or replace it after construction;
  // while it is empty a click does nothing.
  extend_.signal_clicked().connect([this] {
    if (onExtend) onExtend();
  });
  append(extend_);

  close_.set_child(*Gtk::make_managed<CallIcon>("xmark", 11, Rgba::white(0.55)));
  close_.set_name("call-limit-close");
  close_.set_margin_start(2);
  close_.set_valign(Gtk::Align::CENTER);
  close_.set_tooltip_text("Close");
  setWidgetCss(close_, "button { background: none; border: none; box-shadow: none; padding: 6px; min-height: 0;"
                       " min-width: 0; }");
  close_.signal_clicked().connect([this] {
    if (onClose) onClose();
  });
  append(close_);
}

void CallLimitWarningBanner::setContent(const std::string& text, bool canExtend) {
  text_.set_text(text);
  // A hidden child takes no room in a Gtk::Box, so the close mark then moves up beside the text.
  extend_.set_visible(canExtend);
}

AnimationBin* slidingBannerLayer(CallLimitWarningBanner& banner, const char* name) {
  auto* layer = Gtk::make_managed<AnimationBin>();
  layer->set_name(name);
  layer->set_halign(Gtk::Align::CENTER);
  layer->set_valign(Gtk::Align::START);
  layer->append(banner);
  // Hidden at first, so that the first slideLimitBanner(layer, true) starts from above the edge.
  layer->set_visible(false);
  return layer;
}

// A layer 100 px high is lifted by 132, one 180 px high by 180. Hiding a layer that is hidden
// already does nothing.
void slideLimitBanner(AnimationBin& layer, bool shown) {
  // Above the window's top edge: the layer holds the banner and its 52 pt
  // from the top (before it was ever laid out, about that much).
  const AnimationBin::Look gone{0, 1, -double(std::max(layer.get_height(), 132))};
  const AnimationBin::Look rest{};
  const AnimationTiming timing = AnimationTiming::easeInOut(0.25);
  if (shown) {
    // Read before set_visible(true) below, which would make it true every time. A layer still
    // sliding out is visible, so it turns back from its present look instead of jumping to the
    // top.
    const bool wasShown = layer.get_visible();
    layer.set_visible(true);
    layer.play(timing, wasShown ? layer.look() : gone, rest);
  } else if (layer.get_visible()) {
    // Hidden only at the animation's end, since hiding it now would cut off the slide. The
    // callback holds a reference, so the layer must outlive the animation.
    layer.play(timing, layer.look(), gone, [&layer] { layer.set_visible(false); });
  }
}

}  // namespace orvik
