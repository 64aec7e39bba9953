#include "web/navigation/browser_hand_off.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "web/web_uri_glue.h"

namespace orvik {
namespace {

constexpr std::size_t kKeptRequests = 64;

gboolean onEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer self) {
  switch (gdk_event_get_event_type(event)) {
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
      static_cast<BrowserHandOff*>(self)->userInput();
      static_cast<BrowserHandOff*>(self)->userActivation();
      break;
    case GDK_KEY_PRESS:
      if (!gdk_key_event_is_modifier(event)) static_cast<BrowserHandOff*>(self)->userInput();
      switch (gdk_key_event_get_keyval(event)) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
          static_cast<BrowserHandOff*>(self)->userActivation();
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  // Only counted: the view handles every event as before.
  return FALSE;
}

}  // namespace

BrowserHandOff::~BrowserHandOff() {
  if (!controller_) return;
  // The widget may outlive this (the main view in its window) or hold it
  // (a call view's page): the controller stays on it, counting for nobody.
  g_signal_handlers_disconnect_by_data(controller_, this);
  g_object_unref(controller_);
}

void BrowserHandOff::watch(GtkWidget* widget) {
  if (controller_ || !widget) return;
  GtkEventController* controller = gtk_event_controller_legacy_new();
  // Before the view's own controllers, which may claim the press.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  g_signal_connect(controller, "event", G_CALLBACK(onEvent), this);
  controller_ = g_object_ref(controller);
  gtk_widget_add_controller(widget, controller);
}

void BrowserHandOff::userInput() { ++presses_; }

void BrowserHandOff::userActivation() {
  ++activations_;
  lastActivationAt_ = g_get_monotonic_time();
}

BrowserHandOff::Asking BrowserHandOff::askingOf(WebKitNavigationAction* action,
                                                const std::function<bool(std::string_view address)>& isTrustedOrigin) {
  Asking asking;
  if (!action) return asking;
  asking.userGesture = webkit_navigation_action_is_user_gesture(action);
  // WebKit reports the button of a trusted mouse event (or the click a key
  // on a link makes) that triggered this very request, and none otherwise.
  asking.pressedThere = webkit_navigation_action_get_mouse_button(action) != 0;
  const std::string referer = refererOf(webkit_navigation_action_get_request(action));
  asking.fromTrustedPage = !referer.empty() && isTrustedOrigin && isTrustedOrigin(referer);
  return asking;
}

void BrowserHandOff::requested(const std::string& url, const Asking& asking) {
  const bool pressedDocument = asking.pressedThere || asking.fromTrustedPage;
  requests_.push_back({url, asking.userGesture && pressedDocument ? presses_ : 0});
  if (requests_.size() > kKeptRequests) requests_.pop_front();
}

bool BrowserHandOff::mayHandOn(const std::string& url) {
  std::uint64_t press = 0;
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
    if (it->url == url) {
      press = it->press;
      break;
    }
  }
  // A press counts once; one no hand-off spent yet is newer than the last spent.
  if (press == 0 || press <= spent_) return false;
  spent_ = press;
  return true;
}

bool BrowserHandOff::mayHandOn(const std::string& url, const Asking& asking) {
  requested(url, asking);
  return mayHandOn(url);
}

}  // namespace orvik
