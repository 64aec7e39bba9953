/*
 * Gives viewer windows their style, their position on the desktop and their fades, and builds the
 * controls laid over their content. presentViewerWindow works out a position while the window is
 * still hidden, then shows it transparent and fades it in. attachAutoHidingChrome feeds pointer
 * events to an AutoHidingChrome, which answers through two closures: one tells whether the pointer
 * is over a control, the other fades the controls. Style sheets are added to the default display
 * on first use and stay there, so later widgets need only the class names.
 */
#include "viewers/viewer_window_chrome.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdio>
#include <set>

#include "platform/dispatch/task_queue.h"
#include "platform/ui/frame_animation.h"
#include "platform/windows/window_placement.h"
#include "viewers/auto_hiding_chrome.h"
#include "viewers/viewer_toolbar.h"

namespace orvik {

viewers::Rect viewerScreen() {
  auto display = Gdk::Display::get_default();
  auto monitors = display ? display->get_monitors() : Glib::RefPtr<Gio::ListModel>();
  // A missing display arrives here as a null list, so one test covers both that and a display
  // without monitors.
  if (!monitors || monitors->get_n_items() == 0) return viewers::kFallbackScreen;
  auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0));
  if (!monitor) return viewers::kFallbackScreen;
  Gdk::Rectangle area;
  monitor->get_geometry(area);
  return {double(area.get_x()), double(area.get_y()), double(area.get_width()), double(area.get_height())};
}

int screenScaleFactor() {
  auto display = Gdk::Display::get_default();
  auto monitors = display ? display->get_monitors() : Glib::RefPtr<Gio::ListModel>();
  auto monitor = monitors && monitors->get_n_items() > 0 ? std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0))
                                                          : nullptr;
  // The result is at least 1 even without a monitor, so callers can multiply or divide by it.
  return monitor ? std::max(1, monitor->get_scale_factor()) : 1;
}

void applyViewerLook(Gtk::Window& window, bool dark) {
  static Glib::RefPtr<Gtk::CssProvider> css;
  // The provider serves the whole display, so it is added once; later windows only get their
  // class.
  if (!css) {
    css = Gtk::CssProvider::create();
    css->load_from_data(
        "window.orvik-viewer-dark, window.orvik-viewer-dark > overlay { background-color: black; }"
        "window.orvik-viewer-light, window.orvik-viewer-light > overlay { background-color: rgb(237,237,237); }"
        ".orvik-selected { border: 2px solid white; border-radius: 8px; }"
        "window.orvik-viewer-light .orvik-selected { border-color: rgba(0,0,0,0.85); }");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  window.add_css_class(dark ? "orvik-viewer-dark" : "orvik-viewer-light");
}

namespace {

// The placement rule measures y upwards, the desktop downwards: mirrored
// about y = 0, which leaves every rectangle's size and centring alone.
viewers::Rect flipped(const viewers::Rect& rect) { return {rect.x, -rect.maxY(), rect.width, rect.height}; }

viewers::Rect rectOf(const platform::WindowFrame& frame) {
  return {double(frame.x), double(frame.y), double(frame.width), double(frame.height)};
}

// Being mapped does not rule out being minimised, so the surface's state is asked as well. The
// tests run left to right: a window not yet realised has no surface, and the state may only be
// read from a toplevel.
bool isShownAndNotMinimised(Gtk::Window& window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
  return window.get_mapped() && surface && GDK_IS_TOPLEVEL(surface) &&
         !(gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

void placeViewer(Gtk::Window& window, const ViewerPlacement& where) {
  if (!where.placement) return;
  const auto area = where.placement->workArea();
  const viewers::Rect screen = flipped(area ? rectOf(*area) : viewerScreen());
  // Stays empty when there is no callback, no main window, a hidden or minimised one, or no frame
  // known for it; the placement rule then has only the screen to go by.
  std::optional<viewers::MainWindowPlace> main;
  Gtk::Window* mainWindow = where.mainWindow ? where.mainWindow() : nullptr;
  if (mainWindow && isShownAndNotMinimised(*mainWindow)) {
    if (const auto frame = where.placement->frameOf(mainWindow->gobj())) {
      main = viewers::MainWindowPlace{flipped(rectOf(*frame)), screen};
    }
  }
  int width = 0, height = 0;
  // The window has not been shown yet, so it has no allocated size and the default one is used.
  // GTK reports -1 for a side that was never set, hence the lower bound of 0 below.
  window.get_default_size(width, height);
  // The rule works with y upwards, so its answer is mirrored back; the mirror is its own inverse.
  // A frame at y 100 and 50 high spans 100 to 150, becomes y -150, and returns to 100. Rounding to
  // the nearest pixel treats negative coordinates, as on a monitor left of the origin, like
  // positive ones.
  const viewers::Rect placed =
      flipped(viewers::placeViewerWindow({double(std::max(width, 0)), double(std::max(height, 0))}, screen, main));
  where.placement->moveContentTo(window.gobj(), int(std::lround(placed.x)), int(std::lround(placed.y)));
}

}  // namespace

void presentViewerWindow(Gtk::Window& window, const ViewerPlacement& placement) {
  placeViewer(window, placement);
  // Must come before present, or the window could flash fully opaque before the fade starts.
  window.set_opacity(0.0);
  window.present();
  fadeWidgetTo(window, 1.0, AnimationTiming::timed(kViewerFadeSeconds, AnimationCurve::linear), false);
}

namespace {

// Each call adds another provider that is never removed, so the callers make sure that a given
// sheet is added once.
void addCss(const std::string& css) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(css);
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void ensureChromeCss() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  addCss(
      ".orvik-glass-dark { background-color: rgba(28,28,30,0.72); border: 0.5px solid rgba(255,255,255,0.12); }"
      ".orvik-glass-light { background-color: rgba(246,246,246,0.78); border: 0.5px solid rgba(0,0,0,0.12); }"
      "button.orvik-round-panel-button { min-width: 26px; min-height: 26px; padding: 0; border-radius: 13px;"
      "  background: rgba(0,0,0,0.5); color: white; border: none; box-shadow: none; }"
      "button.orvik-round-panel-button image { -gtk-icon-size: 11px; }"
      ".orvik-pip-content { background-color: black; border-radius: 12px; }");
}

// One class per corner radius in use.
std::string radiusClass(int radius) {
  static std::set<int> loaded;
  const std::string name = "orvik-radius-" + std::to_string(radius);
  // insert reports true only for a radius not seen before. The first call with 12 adds the rule
  // for orvik-radius-12; later ones just return the name.
  if (loaded.insert(radius).second) addCss("." + name + " { border-radius: " + std::to_string(radius) + "px; }");
  return name;
}

}  // namespace

void fadeWidget(Gtk::Widget& widget, bool shown, double seconds) {
  fadeWidgetTo(widget, shown ? 1.0 : 0.0, AnimationTiming::timed(seconds, AnimationCurve::linear), true);
}

// The closures hold plain pointers to the area and the chrome views, so these must outlive any use
// of the returned object.
std::shared_ptr<AutoHidingChrome> attachAutoHidingChrome(Gtk::Widget& area, std::vector<Gtk::Widget*> chromeViews) {
  struct Pointer {
    bool inside = false;
    double x = 0, y = 0;
  };
  // Shared between the motion handlers, which write it, and pointerOverChrome, which reads it; it
  // lives as long as either side does.
  auto pointer = std::make_shared<Pointer>();
  Gtk::Widget* areaWidget = &area;
  AutoHidingChrome::Surface surface;
  // Bounds are computed in the area's own coordinates, the same ones the motion events use. Hidden
  // views are skipped, as are views whose bounds cannot be expressed relative to the area; outside
  // a window the answer is false at once.
  surface.pointerOverChrome = [pointer, areaWidget, chromeViews] {
    if (!pointer->inside || !areaWidget->get_root()) return false;
    for (Gtk::Widget* view : chromeViews) {
      graphene_rect_t bounds;
      if (!view->get_visible() ||
          !gtk_widget_compute_bounds(view->gobj(), areaWidget->gobj(), &bounds)) {
        continue;
      }
      graphene_point_t point = GRAPHENE_POINT_INIT(float(pointer->x), float(pointer->y));
      if (graphene_rect_contains_point(&bounds, &point)) return true;
    }
    return false;
  };
  surface.setChromeVisible = [chromeViews](bool visible) {
    for (Gtk::Widget* view : chromeViews) fadeWidget(*view, visible, visible ? 0.15 : 0.3);
  };
  auto chrome = std::make_shared<AutoHidingChrome>(platform::mainQueue(), std::move(surface));
  auto motion = Gtk::EventControllerMotion::create();
  // Capture: the chrome's own buttons sit inside the area and must count too.
  motion->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  // The handlers belong to the area's controller. A strong pointer here would keep the chrome
  // alive until the widget goes, whatever the owner does with the returned object.
  const std::weak_ptr<AutoHidingChrome> weak = chrome;
  // The position is stored before showChrome runs, so a pointerOverChrome call that follows from
  // it sees the new place.
  motion->signal_enter().connect([weak, pointer](double x, double y) {
    *pointer = {true, x, y};
    if (auto c = weak.lock()) c->showChrome();
  });
  motion->signal_motion().connect([weak, pointer](double x, double y) {
    *pointer = {true, x, y};
    if (auto c = weak.lock()) c->showChrome();
  });
  motion->signal_leave().connect([weak, pointer] {
    // The last x and y stay behind, but pointerOverChrome looks at this flag first and ignores
    // them.
    pointer->inside = false;
    if (auto c = weak.lock()) c->pointerExited();
  });
  area.add_controller(motion);
  return chrome;
}

Gtk::Box* makeGlassBackground(int cornerRadius, bool dark, Gtk::Orientation orientation) {
  ensureChromeCss();
  auto* glass = Gtk::make_managed<Gtk::Box>(orientation, 0);
  glass->add_css_class(dark ? "orvik-glass-dark" : "orvik-glass-light");
  glass->add_css_class(radiusClass(cornerRadius));
  // Without clipping, children reaching into the corners would be drawn square over the rounded
  // ones.
  glass->set_overflow(Gtk::Overflow::HIDDEN);
  return glass;
}

Gtk::Button* makeRoundPanelButton(const std::string& symbol, std::function<void()> action) {
  ensureChromeCss();  // also the panels' rounded black content
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_icon_name(ViewerToolbar::iconFor(symbol));
  button->add_css_class("orvik-round-panel-button");
  button->set_size_request(26, 26);
  // Start alignment on both axes keeps the parent from stretching the button, which would spoil
  // its round shape.
  button->set_halign(Gtk::Align::START);
  button->set_valign(Gtk::Align::START);
  // A click leaves the keyboard focus where it was, so key handling elsewhere in the window goes
  // on.
  button->set_focus_on_click(false);
  button->signal_clicked().connect(std::move(action));
  return button;
}

}  // namespace orvik
