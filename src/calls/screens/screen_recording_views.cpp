/*
 * Builds a modal-looking card over the call window, in a two-button and a one-button form that
 * share one constructor. The widgets nest as backdrop, entry layer, card, and the card stacks a
 * header, a thin rule and a body with the buttons. Button clicks go straight to the callbacks
 * copied into their handlers. Clicks elsewhere arrive through the overlay's click gesture, which
 * drops those on the card and passes the rest to the backdrop callback.
 */
#include "calls/screens/screen_recording_views.h"

#include "calls/screens/call_colors.h"
#include "calls/screens/call_icon.h"
#include "calls/screens/call_screen_css.h"
#include "calls/screens/overlay_clicks.h"

namespace orvik {

namespace {

constexpr Rgba kIndigo{0.4, 0.44, 0.98, 1};
constexpr Rgba kPurple{0.6, 0.36, 0.98, 1};

// Takes bare CSS declarations and wraps them in a "label" rule, so callers pass no selector. The
// label is managed: the container it is appended to takes it over.
Gtk::Label* label(const std::string& text, const std::string& css) {
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  l->set_xalign(0);
  l->set_wrap(true);
  setWidgetCss(*l, "label { " + css + " }");
  return l;
}

}  // namespace

// `onCancel` is copied twice, once for the button and once for the backdrop, while `onContinue`
// has a single user and is moved.
ScreenRecordingCardView* ScreenRecordingCardView::primer(std::function<void()> onContinue,
                                                         std::function<void()> onCancel) {
  return Gtk::make_managed<ScreenRecordingCardView>(kPrimerTitle, kPrimerMessage, "Continue", true,
                                                    std::move(onContinue), "Not now", onCancel, onCancel);
}

// The null secondary text leaves the second button out, so secondaryButton() returns null for this
// card.
ScreenRecordingCardView* ScreenRecordingCardView::denied(std::function<void()> onDismiss) {
  return Gtk::make_managed<ScreenRecordingCardView>(kDeniedTitle, kDeniedMessage, "OK", false, onDismiss, nullptr,
                                                    std::function<void()>{}, onDismiss);
}

ScreenRecordingCardView::ScreenRecordingCardView(const char* title, const char* message, const char* primaryText,
                                                 bool withArrow, std::function<void()> onPrimary,
                                                 const char* secondaryText, std::function<void()> onSecondary,
                                                 std::function<void()> onBackdrop)
    : onBackdrop_(std::move(onBackdrop)) {
  // The widget name follows from whether there is a second button, so a further card with two
  // buttons would also be named as the primer.
  set_name(secondaryText ? "screen-share-primer" : "screen-recording-denied");
  set_hexpand(true);
  set_vexpand(true);
  setWidgetCss(*this, "box { background-color: " + cssColor(Rgba::black(0.6)) + "; }");
  // The point arrives in this view's coordinates and is translated into the card's before the hit
  // test. With a 360 px card centred in an 800 px wide view, the card starts at x = 220, so a
  // click at x = 100 becomes cx = -120 and counts as backdrop. A click on the card ends here,
  // already claimed by the gesture. If the translation fails, the click is treated as backdrop.
  takeOverlayClicks(*this, [this](double x, double y) {
    // Only clicks outside the card.
    double cx = 0, cy = 0;
    if (translate_coordinates(card_, x, y, cx, cy) && card_.contains(cx, cy)) return;
    clickBackdrop();
  });

  // 360 is a minimum width, and -1 leaves the height to the content. The centring matters for the
  // clicks too: a card stretched over the view would leave no backdrop to hit.
  card_.set_size_request(360, -1);
  card_.set_halign(Gtk::Align::CENTER);
  card_.set_valign(Gtk::Align::CENTER);
  card_.set_hexpand(true);
  card_.set_vexpand(true);
  setWidgetCss(card_, "box { border-radius: 24px; background-image: linear-gradient(to bottom, " +
                          cssColor({0.12, 0.11, 0.17, 1}) + ", " + cssColor({0.06, 0.05, 0.09, 1}) +
                          "); border: 1px solid " + cssColor(Rgba::white(0.22)) + "; box-shadow: 0 14px 34px " +
                          cssColor(Rgba::black(0.55)) + ", 0 0 44px " + cssColor(kPurple.withAlpha(0.22)) + "; }");

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 14);
  header->set_margin_start(20);
  header->set_margin_end(20);
  header->set_margin_top(20);
  header->set_margin_bottom(20);
  auto* tile = Gtk::make_managed<Gtk::Box>();
  tile->set_size_request(46, 46);
  tile->set_valign(Gtk::Align::CENTER);
  // An expand flag set explicitly overrides whatever the children would pass up, so the tile stays
  // at its own width and the texts beside it take the rest.
  tile->set_hexpand(false);
  setWidgetCss(*tile, "box { border-radius: 13px; background-image: linear-gradient(to bottom right, " +
                          cssColor(kIndigo) + ", " + cssColor(kPurple) + "); border: 1px solid " +
                          cssColor(Rgba::white(0.22)) + "; box-shadow: 0 4px 12px " +
                          cssColor(kPurple.withAlpha(0.55)) + "; }");
  auto* icon = Gtk::make_managed<CallIcon>("rectangle.on.rectangle.angled", 21, Rgba::white());
  icon->set_size_request(46, 46);
  icon->set_halign(Gtk::Align::CENTER);
  tile->append(*icon);
  header->append(*tile);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
  texts->set_valign(Gtk::Align::CENTER);
  texts->set_hexpand(true);
  texts->append(*label(title, "font-size: 18px; font-weight: bold; color: white;"));
  texts->append(*label(kSubtitle, "font-size: 12px; font-weight: 500; color: " + cssColor(Rgba::white(0.5)) + ";"));
  header->append(*texts);
  card_.append(*header);

  auto* rule = Gtk::make_managed<Gtk::Box>();
  rule->set_size_request(-1, 1);
  setWidgetCss(*rule, "box { background-color: " + cssColor(Rgba::white(0.08)) + "; }");
  card_.append(*rule);

  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
  body->set_margin_start(20);
  body->set_margin_end(20);
  body->set_margin_top(20);
  body->set_margin_bottom(20);
  auto* text = label(message, "font-size: 13px; color: " + cssColor(Rgba::white(0.72)) + ";");
  // Caps the natural width, so a long message wraps onto more lines instead of widening the card.
  text->set_max_width_chars(40);
  body->append(*text);
  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
  // Equal widths for two buttons; a lone OK button gets the whole row.
  buttons->set_homogeneous(true);
  buttons->set_margin_top(2);
  if (secondaryText) {
    secondary_ = Gtk::make_managed<Gtk::Button>(secondaryText);
    secondary_->set_has_frame(false);
    secondary_->set_hexpand(true);
    setWidgetCss(*secondary_, "button { padding: 11px 0; border-radius: 12px; border: none; font-size: 14px;"
                              " font-weight: 600; color: " +
                                  cssColor(Rgba::white(0.75)) + "; background: " + cssColor(Rgba::white(0.07)) +
                                  "; }");
    // The handler keeps its own copy of the callback, since the parameter is gone once the
    // constructor returns. Calling an empty std::function throws, hence the test.
    secondary_->signal_clicked().connect([onSecondary] {
      if (onSecondary) onSecondary();
    });
    buttons->append(*secondary_);
  }
  primary_ = Gtk::make_managed<Gtk::Button>();
  primary_->set_has_frame(false);
  primary_->set_hexpand(true);
  // A button holds one child, so the text and the optional arrow share a box.
  auto* primaryLabel = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
  primaryLabel->set_halign(Gtk::Align::CENTER);
  primaryLabel->append(*Gtk::make_managed<Gtk::Label>(primaryText));
  if (withArrow) primaryLabel->append(*Gtk::make_managed<CallIcon>("arrow.right", 11, Rgba::white()));
  primary_->set_child(*primaryLabel);
  setWidgetCss(*primary_, "button { padding: 11px 0; border-radius: 12px; font-size: 14px; font-weight: 600;"
                          " color: white; background-image: linear-gradient(to bottom right, " +
                              cssColor(kIndigo) + ", " + cssColor(kPurple) + "); border: 0.5px solid " +
                              cssColor(Rgba::white(0.18)) + "; box-shadow: 0 6px 14px " +
                              cssColor(kPurple.withAlpha(0.5)) + "; }");
  primary_->signal_clicked().connect([onPrimary] {
    if (onPrimary) onPrimary();
  });
  buttons->append(*primary_);
  body->append(*buttons);
  card_.append(*body);
  // The layer is centred like the card inside it, so it takes the card's size rather than the
  // whole view's.
  entry_.set_halign(Gtk::Align::CENTER);
  entry_.set_valign(Gtk::Align::CENTER);
  entry_.set_hexpand(true);
  entry_.set_vexpand(true);
  entry_.append(card_);
  append(entry_);
}

// Pointer clicks outside the card end up here as well, so a direct call takes the same path.
void ScreenRecordingCardView::clickBackdrop() {
  if (onBackdrop_) onBackdrop_();
}

}  // namespace orvik
