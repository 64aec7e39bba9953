/*
 * Draws the main window with its own title strip and keeps its frame between launches. MainWindow
 * holds HomeView, which lays the strip over the page slot; the web view joins later through
 * attachWebView. The shared layout object links them: a full-screen change sets its inset, and
 * HomeView's observer then moves the page and shows or hides the strip. Set-up runs in a fixed
 * order, with the saved frame restored before the listeners that record frame changes are
 * attached.
 */
#include "app/main_window.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <filesystem>
#include <vector>

#include "app/main_titlebar_layout.h"
#include "app/titlebar_icons.h"
#include "core/native_logger.h"
#include "core/network_monitor.h"
#include "platform/identity/app_info.h"

namespace orvik {
namespace {

// These are the page slot's least size. The strip's inset is added as a margin, so the content
// needs 600 + 24 = 624 in height while the strip shows.
constexpr int kPageMinWidth = 1080;
constexpr int kPageMinHeight = 600;
constexpr int kLeadingTitleMargin = 80;

// The class names must match those the widgets are given: applyCustomTitlebar swaps dark and
// light, and MainWindow sets orvik-main and orvik-empty-titlebar.
const char* kStyleSheet = R"css(
.orvik-titlebar .orvik-title { font-size: 14px; font-weight: normal; }
.orvik-titlebar.dark .orvik-title {
  color: rgb(0, 0, 0);
  /* Black on the dark strip is close to invisible: a light halo keeps the
     title readable without changing its colour. */
  text-shadow: 0 0 1px rgba(255, 255, 255, 0.9), 0 0 2px rgba(255, 255, 255, 0.9), 0 0 3px rgba(255, 255, 255, 0.8),
               0 0 3px rgba(255, 255, 255, 0.8);
}
.orvik-titlebar.light .orvik-title { color: rgb(64, 64, 64); }
.orvik-titlebar windowcontrols { margin: 0 4px; }
.orvik-titlebar windowcontrols button { min-height: 18px; min-width: 18px; padding: 0; margin: 0 2px; }
.orvik-titlebar windowcontrols button image { min-height: 14px; min-width: 14px; padding: 2px; margin: 0; -gtk-icon-size: 12px; }
.orvik-titlebar menubutton > button { min-height: 18px; min-width: 18px; padding: 0 4px; margin: 0; }
.orvik-titlebar menubutton > button image { -gtk-icon-size: 14px; }
.orvik-page { background-color: rgb(16, 6, 36); }
/* The window's title bar is an empty widget: the theme would give it a title
   bar's height and colour above the strip. It takes no room at all, so the
   strip is the window's top edge. */
window.orvik-main > .titlebar.orvik-empty-titlebar {
  min-height: 0; padding: 0; margin: 0; border-width: 0; background: none; box-shadow: none;
}
/* Square corners: the strip is drawn to the window's edges. Without a
   compositor the theme frames the window for its resize edges; the frame
   stays on the sides and at the bottom but not above the strip. */
window.orvik-main.csd, window.orvik-main.solid-csd { border-radius: 0; }
window.orvik-main.solid-csd { padding-top: 0; border-top-width: 0; }
)css";

// Once per display: a window may open on a display other than the first.
void installStyleSheet() {
  static constexpr const char* kInstalledKey = "orvik-main-window-style";
  auto display = Gdk::Display::get_default();
  // The mark sits on the display object itself, so a second strip on the same display does not add
  // the sheet again.
  if (!display || g_object_get_data(G_OBJECT(display->gobj()), kInstalledKey)) return;
  g_object_set_data(G_OBJECT(display->gobj()), kInstalledKey, GINT_TO_POINTER(1));
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data(kStyleSheet);
  Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// No value means the desktop's choice could not be read, which is left to
// performTitlebarDoubleClickAction to settle. g_object_get returns a copy, hence the g_free.
std::optional<std::string> desktopDoubleClickSetting() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return std::nullopt;
  gchar* value = nullptr;
  g_object_get(settings, "gtk-titlebar-double-click", &value, nullptr);
  if (!value) return std::nullopt;
  std::string text = value;
  g_free(value);
  return text;
}

// The monitors' work areas in the display's order. GTK 4 tells neither
// where a window will appear nor which monitor is the primary one: a saved
// frame goes to the first monitor it overlaps, else to the first monitor.
std::vector<FrameRect> monitorWorkAreas() {
  std::vector<FrameRect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return areas;
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    // g_list_model_get_item returns a new reference, which is given back below once the geometry
    // has been read.
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
#ifdef GDK_WINDOWING_X11
    // On X11 the work area, which leaves out panels and docks, replaces the full geometry;
    // elsewhere the full geometry stands.
    if (GDK_IS_X11_MONITOR(monitor)) gdk_x11_monitor_get_workarea(monitor, &area);
#endif
    g_object_unref(monitor);
    areas.push_back(FrameRect{static_cast<double>(area.x), static_cast<double>(area.y),
                              static_cast<double>(area.width), static_cast<double>(area.height)});
  }
  return areas;
}

// A GTK built with X11 support may still be running on Wayland, so the open display is asked as
// well. The window's position is saved and restored only when this is true.
bool isX11Display() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
#else
  return false;
#endif
}

}  // namespace

std::string titlebarTextureName(bool isDarkMode) { return isDarkMode ? "titlebar_metal_dark" : "titlebar_metal"; }

// ---- MainTitlebar

MainTitlebar::MainTitlebar(MainWindowControl& window, const Glib::RefPtr<Gio::MenuModel>& menu) : window_(window) {
  installStyleSheet();
  set_layout_manager(Gtk::BinLayout::create());
  add_css_class("orvik-titlebar");
  // A width of -1 sets no minimum of its own. The START alignment below keeps the strip at the top
  // edge instead of stretching over the page.
  set_size_request(-1, static_cast<int>(MainTitlebarLayout::kStripHeight));
  set_valign(Gtk::Align::START);

  auto* leading = Gtk::make_managed<Gtk::Box>();
  // Holds the room at the strip's start even when the desktop places no window buttons there.
  leading->set_size_request(kLeadingTitleMargin, -1);
  auto* leadingControls = Gtk::make_managed<Gtk::WindowControls>(Gtk::PackType::START);
  drawWithOwnIcons(*leadingControls);
  leading->append(*leadingControls);
  auto* trailing = Gtk::make_managed<Gtk::Box>();
  if (menu) {
    auto* menuButton = Gtk::make_managed<Gtk::MenuButton>();
    auto* menuIcon = Gtk::make_managed<Gtk::Image>();
    showOwnIcon(*menuIcon, "open-menu-symbolic");
    menuButton->set_child(*menuIcon);
    menuButton->set_has_frame(false);
    menuButton->set_menu_model(menu);
    menuButton->set_valign(Gtk::Align::CENTER);
    trailing->append(*menuButton);
  }
  auto* trailingControls = Gtk::make_managed<Gtk::WindowControls>(Gtk::PackType::END);
  drawWithOwnIcons(*trailingControls);
  trailing->append(*trailingControls);

  title_.set_text(platform::AppInfo::current().displayName);
  title_.add_css_class("orvik-title");
  title_.set_ellipsize(Pango::EllipsizeMode::END);
  title_.set_valign(Gtk::Align::CENTER);
  title_.set_can_target(false);  // clicks fall through to the strip
  // The strip draws it (appendTitle); the label keeps its place, its text and
  // its accessible name.
  title_.set_opacity(0);

  bar_.set_start_widget(*leading);
  bar_.set_center_widget(title_);
  bar_.set_end_widget(*trailing);
  // The strip is a plain widget, so the bar is parented by hand, and the destructor must unparent
  // it before the strip itself goes.
  bar_.set_parent(*this);

  click_ = Gtk::GestureClick::create();
  click_->set_button(GDK_BUTTON_PRIMARY);
  click_->signal_pressed().connect(sigc::mem_fun(*this, &MainTitlebar::onPressed));
  add_controller(click_);
  drag_ = Gtk::GestureDrag::create();
  drag_->set_button(GDK_BUTTON_PRIMARY);
  // Cleared when a drag begins, so that one press starts at most one window move.
  drag_->signal_drag_begin().connect([this](double, double) { dragMoved_ = false; });
  drag_->signal_drag_update().connect(sigc::mem_fun(*this, &MainTitlebar::onDragUpdate));
  add_controller(drag_);
}

MainTitlebar::~MainTitlebar() { bar_.unparent(); }

void MainTitlebar::applyCustomTitlebar(bool isDarkMode) {
  isDarkMode_ = isDarkMode;
  // The opposite class goes first, so the two never apply together; on the first call there is
  // nothing to remove, which does no harm.
  remove_css_class(isDarkMode ? "light" : "dark");
  add_css_class(isDarkMode ? "dark" : "light");
  const std::string name = titlebarTextureName(isDarkMode);
  const auto file = platform::AppInfo::current().resourcesFolder / "images" / (name + ".png");
  // Dropped before loading, so a failed load does not leave the other theme's image in place. A
  // missing file and one that cannot be decoded both end with no texture and a log line.
  texture_.reset();
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) {
    try {
      texture_ = Gdk::Texture::create_from_filename(file.string());
    } catch (const Glib::Error&) {
      texture_.reset();
    }
  }
  if (!texture_) nativeLog("[MainWindow] custom titlebar: asset " + name + " missing");
  queue_draw();
}

// Painted from the bottom up: colour, texture, controls, title. The dark colour lies under the
// texture, so the dark strip has a background even when its image is missing.
void MainTitlebar::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  graphene_rect_t rect = GRAPHENE_RECT_INIT(0.0f, 0.0f, static_cast<float>(get_width()),
                                            static_cast<float>(get_height()));
  if (isDarkMode_) {
    const GdkRGBA colour{kDarkStripBackground[0] / 255.0f, kDarkStripBackground[1] / 255.0f,
                         kDarkStripBackground[2] / 255.0f, 1.0f};
    gtk_snapshot_append_color(snapshot->gobj(), &colour, &rect);
  }
  if (texture_) gtk_snapshot_append_texture(snapshot->gobj(), texture_->gobj(), &rect);
  // This draws the bar with the label at zero opacity, so the title is seen only once, from
  // appendTitle.
  snapshot_child(bar_, snapshot);
  appendTitle(snapshot->gobj());
}

// The title as its label draws it, halo included, drawn once into an image
// while its text, size, theme and scale stay: GTK's software renderer blurs
// a text shadow again in every frame that redraws any part of the window
// (each frame of the loading cover's animation), and the halo's four
// blurred shadows were most of what such a frame cost.
void MainTitlebar::appendTitle(GtkSnapshot* snapshot) {
  graphene_rect_t bounds;
  if (!gtk_widget_compute_bounds(GTK_WIDGET(title_.gobj()), GTK_WIDGET(gobj()), &bounds)) return;
  // Room for the halo around the text.
  constexpr float kHalo = 8.0f;
  // This is the cached image's key: a difference in any of the five values draws it anew. The
  // position is not part of it, so a title that only moves reuses the image.
  const TitleLook look{title_.get_text(), title_.get_width(), title_.get_height(), get_scale_factor(), isDarkMode_};
  if (look.width <= 0 || look.height <= 0) return;
  if (titleImage_.empty() || !(look == titleLook_)) {
    titleLook_ = look;
    GtkSnapshot* own = gtk_snapshot_new();
    // The label's own snapshot function is called directly because the opacity of 0 is applied
    // outside it; the usual way of drawing a child would give a blank image.
    GTK_WIDGET_GET_CLASS(title_.gobj())->snapshot(GTK_WIDGET(title_.gobj()), own);
    // This consumes the snapshot and returns null when nothing was drawn; the image then stays
    // transparent.
    GskRenderNode* node = gtk_snapshot_free_to_node(own);
    // The size is in device pixels with the halo's room on both sides: a 100 by 20 label at scale
    // 2 gives (100 + 16) * 2 = 232 by (20 + 16) * 2 = 72.
    cairo_surface_t* image = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>((look.width + 2 * kHalo) * look.scale),
        static_cast<int>((look.height + 2 * kHalo) * look.scale));
    if (node) {
      cairo_t* cr = cairo_create(image);
      // Scaling comes before the shift, so kHalo counts in widget units: 8 becomes 16 pixels at
      // scale 2.
      cairo_scale(cr, look.scale, look.scale);
      cairo_translate(cr, kHalo, kHalo);
      gsk_render_node_draw(node, cr);
      cairo_destroy(cr);
      gsk_render_node_unref(node);
    }
    titleImage_.set(image);
  }
  // Grown by the halo on each side, so the text lands exactly on the label: with x at 100 and a
  // width of 50, the image spans 92 to 158.
  graphene_rect_t haloBounds = GRAPHENE_RECT_INIT(bounds.origin.x - kHalo, bounds.origin.y - kHalo,
                                                  static_cast<float>(look.width) + 2 * kHalo,
                                                  static_cast<float>(look.height) + 2 * kHalo);
  titleImage_.append(snapshot, GTK_WIDGET(gobj()), haloBounds);
}

void MainTitlebar::onPressed(int pressCount, double, double) {
  // The count goes on rising through a quick series of clicks, so testing for exactly 2 makes a
  // triple click act once.
  if (pressCount != 2) return;
  performTitlebarDoubleClickAction(window_, desktopDoubleClickSetting());
}

void MainTitlebar::showWindowMenu() {
  GtkNative* native = gtk_widget_get_native(gobj());
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  // There is a current event only while click_ is handling one, so the menu opens only when this
  // is called from within a press; at other times nothing happens.
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(click_->gobj()));
  if (surface && GDK_IS_TOPLEVEL(surface) && event) gdk_toplevel_show_window_menu(GDK_TOPLEVEL(surface), event);
}

void MainTitlebar::onDragUpdate(double offsetX, double offsetY) {
  if (dragMoved_ || window_.isFullScreen()) return;
  int threshold = 8;
  g_object_get(gtk_settings_get_default(), "gtk-dnd-drag-threshold", &threshold, nullptr);
  // Squares are compared to avoid a root: with a threshold of 8, offsets 6 and 5 give 61, below
  // 64, and do nothing, while 6 and 6 give 72 and start the move. Small slips of the hand thus
  // leave a double click intact.
  if (offsetX * offsetX + offsetY * offsetY < static_cast<double>(threshold * threshold)) return;
  // Set before the checks below, so a drag without a usable surface or event is not tried again on
  // each motion.
  dragMoved_ = true;

  GtkGesture* gesture = GTK_GESTURE(drag_->gobj());
  GtkNative* native = gtk_widget_get_native(gobj());
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
  GdkEvent* event = gtk_gesture_get_last_event(gesture, sequence);
  if (!surface || !GDK_IS_TOPLEVEL(surface) || !event) return;
  double startX = 0;
  double startY = 0;
  // The press point is used, not the current one, so the window is held where it was grabbed and
  // does not jump by the threshold.
  gtk_gesture_drag_get_start_point(GTK_GESTURE_DRAG(gesture), &startX, &startY);
  double x = 0;
  double y = 0;
  gtk_widget_translate_coordinates(gobj(), GTK_WIDGET(native), startX, startY, &x, &y);
  double surfaceX = 0;
  double surfaceY = 0;
  // The translation above gives window coordinates, and the surface may be larger than the window
  // by its shadow. With a press at x 40 and an offset of 26, the move starts at 66.
  gtk_native_get_surface_transform(native, &surfaceX, &surfaceY);
  const int button = static_cast<int>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), gdk_event_get_device(event), button, x + surfaceX, y + surfaceY,
                          gdk_event_get_time(event));
  // The window system takes over the pointer once the move begins, so the gesture may never see
  // the release; the reset readies it for the next press.
  gtk_event_controller_reset(GTK_EVENT_CONTROLLER(gesture));
}

// ---- HomeView

HomeView::HomeView(MainWindowControl& window, const Glib::RefPtr<Gio::MenuModel>& menu,
                   const MainWindowServices& services)
    // The page's load state joins when the web view is installed.
    : network_(services.network),
      theme_(services.theme),
      layout_(services.layout),
      titlebar_(window, menu),
      model_(nullptr, network_.isConnected()) {
  pageSlot_.add_css_class("orvik-page");
  pageSlot_.set_size_request(kPageMinWidth, kPageMinHeight);
  pageSlot_.set_hexpand(true);
  pageSlot_.set_vexpand(true);
  pageOverlay_.set_child(pageSlot_);
  set_child(pageOverlay_);
  add_overlay(titlebar_);
  // The layout notifies only on changes, so the inset in force now is applied by hand.
  applyTopInset(layout_.contentTopInset());
  insetObserver_ = layout_.addObserver([this](double inset) { applyTopInset(inset); });
  networkObserver_ = network_.addObserver([this](bool connected) { model_.handleConnectivityChange(connected); });
}

namespace {

// The web view's load state as the view model reads it.
class WebPageLoadState final : public PageLoadState {
 public:
  // Shares ownership, so the state remains readable for as long as the model may ask for it.
  explicit WebPageLoadState(std::shared_ptr<WebViewState> state) : state_(std::move(state)) {}
  bool isOffline() const override { return state_->isOffline(); }
  void retry() override { state_->retry(); }

 private:
  std::shared_ptr<WebViewState> state_;
};

}  // namespace

void HomeView::attachWebView(std::unique_ptr<MainWebView> web) {
  // The web view is taken once: a second one, or none at all, is ignored.
  if (web_ || !web) return;
  web_ = std::move(web);
  pageState_ = std::make_unique<WebPageLoadState>(web_->state());
  // The model gets a plain pointer to pageState_, which is why the destructor detaches it.
  model_.attachPage(pageState_.get());
  wasPageOffline_ = web_->state()->isOffline();
  pageStateObserver_ = web_->state()->addObserver([this] {
    const bool offline = web_->state()->isOffline();
    // The observer is told of load state changes in general; only a flip between online and
    // offline goes on to the model.
    if (offline == wasPageOffline_) return;
    wasPageOffline_ = offline;
    model_.handleOfflineChange(offline);
  });
}

HomeView::~HomeView() {
  // The order matters: the observer goes first because its callback reads web_, then the model
  // lets go of the page state. The web view follows while pageSlot_ still exists, since its
  // destructor takes its widget out of that slot.
  pageStateObserver_.reset();
  model_.attachPage(nullptr);
  web_.reset();
  insetObserver_.reset();
  networkObserver_.reset();
  themeObserver_.reset();
}

void HomeView::applyTopInset(double inset) {
  pageSlot_.set_margin_top(static_cast<int>(inset));
  titlebar_.set_visible(inset > 0);
}

void HomeView::configureMainWindow(Gtk::Window& window) {
  auto* main = dynamic_cast<MainWindow*>(&window);
  if (!main) return;
  // The two flags let each half run once, however often this is called.
  if (!didHookMainWindowClose_) {
    didHookMainWindowClose_ = true;
    main->installCloseInterceptor();
    // The custom title strip follows the theme from now on.
    titlebar_.applyCustomTitlebar(theme_.isDarkMode());
    themeObserver_ = theme_.addObserver([this](bool dark) { titlebar_.applyCustomTitlebar(dark); });
    layout_.setContentTopInset(window.is_fullscreen() ? 0 : MainTitlebarLayout::kStripHeight);
  }
  if (!didSetInitialSize_) {
    didSetInitialSize_ = true;
    // Restoring comes before the saver: the size set here changes the very properties the saver
    // listens to, and would be recorded straight away.
    main->restoreFrameAtLaunch();
    main->attachFrameSaver();
  }
}

// ---- MainWindow

MainWindow::MainWindow(const Glib::RefPtr<Gio::MenuModel>& menu, const MainWindowServices& services)
    : layout_(services.layout),
      placement_(services.placement),
      keepsPosition_(services.placement && isX11Display()),
      frames_(services.defaults),
      closeInterceptor_(control(), services.calls),
      home_(control(), menu, services) {
  set_title(platform::AppInfo::current().displayName);
  // An empty title bar keeps the window's own decorations (resize edges,
  // shadow) while the strip in the content takes the title bar's place; the
  // style sheet gives the empty one no height.
  add_css_class("orvik-main");
  emptyTitlebar_.add_css_class("orvik-empty-titlebar");
  set_titlebar(emptyTitlebar_);
  set_child(home_);
  home_.configureMainWindow(*this);
}

MainWindow::~MainWindow() = default;

void MainWindow::restore() { present(); }

void MainWindow::toggleMaximized() {
  if (is_maximized()) unmaximize();
  else maximize();
}

void MainWindow::lower() {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(gobj()));
  // Before the window is realised there is no surface, and the call does nothing.
  if (surface && GDK_IS_TOPLEVEL(surface)) gdk_toplevel_lower(GDK_TOPLEVEL(surface));
}

void MainWindow::showWindowMenu() { home_.titlebar().showWindowMenu(); }

void MainWindow::installCloseInterceptor() {
  // The final `false` connects this ahead of GTK's default handler, and returning true stops that
  // handler, which would destroy the window.
  signal_close_request().connect(
      [this] {
        (void)closeInterceptor_.handleMainWindowCloseButton();
        return true;  // never closed: the page keeps its state
      },
      false);
  nativeLog("[MainWindow] close interceptor installed (prev delegate=nil)");
}

void MainWindow::restoreFrameAtLaunch() {
  int width = 0;
  int height = 0;
  get_default_size(width, height);
  const FrameRect current{0, 0, static_cast<double>(width), static_cast<double>(height)};
  const LaunchFrame frame = frames_.launchFrame(current, monitorWorkAreas(), keepsPosition_);
  set_default_size(frame.width, frame.height);
  // placement_ may be null when keepsPosition_ is false, so launchFrame must give an origin only
  // when told that positions are kept.
  if (frame.origin) placement_->moveContentToWhenShown(GTK_WINDOW(gobj()), frame.origin->first, frame.origin->second);
  // The size is set before this, so leaving the maximised state later returns to the restored
  // size.
  if (frame.maximized) maximize();
  if (frame.fullScreen) fullscreen();
}

void MainWindow::attachFrameSaver() {
  // GTK keeps the windowed (not maximised, not full-screen) size as the
  // window's default size.
  auto recordSize = [this] {
    int width = 0;
    int height = 0;
    get_default_size(width, height);
    // Changes while maximised are skipped; those in full screen are passed on with the flag,
    // leaving the decision to frames_.
    if (!is_maximized()) frames_.recordSize(width, height, is_fullscreen());
  };
  property_default_width().signal_changed().connect(recordSize);
  property_default_height().signal_changed().connect(recordSize);
  property_maximized().signal_changed().connect([this] { frames_.recordMaximized(is_maximized()); });
  // This flag also implies that placement_ is set, so the callbacks below use it unchecked.
  if (keepsPosition_) {
    frameMoves_ = placement_->observeFrames([this](GtkWindow* window) {
      if (window == GTK_WINDOW(gobj())) recordPosition();
    });
    // A window shown again is placed anew by the window manager: it goes back
    // where it was last seen windowed (its frame is gone once it is hidden).
    signal_hide().connect([this] {
      // A window that was never seen in its windowed state has no place to go back to.
      if (!windowedOrigin_) return;
      const auto [x, y] = *windowedOrigin_;
      placement_->moveContentToWhenShown(GTK_WINDOW(gobj()), x, y);
    });
  }
  property_fullscreened().signal_changed().connect([this] {
    const bool fullScreen = is_fullscreen();
    // This alone hides or shows the strip and moves the page, through HomeView's observer.
    layout_.setContentTopInset(fullScreen ? 0 : MainTitlebarLayout::kStripHeight);
    int width = 0;
    int height = 0;
    get_default_size(width, height);
    frames_.recordFullScreen(fullScreen, width, height);
    // Told last, when the layout and the recorded frame already reflect the windowed state.
    if (!fullScreen) closeInterceptor_.onFullScreenExited();
  });
}

void MainWindow::recordPosition() {
  // Only the windowed frame is remembered; a hidden window has none.
  if (!get_mapped() || is_maximized() || is_fullscreen()) return;
  const auto frame = placement_->frameOf(GTK_WINDOW(gobj()));
  if (!frame) return;
  int width = 0;
  int height = 0;
  get_default_size(width, height);
  // Kept in memory for the hide handler, and recorded below, together with the size, for the next
  // launch.
  windowedOrigin_ = std::pair{frame->x, frame->y};
  frames_.recordOrigin(frame->x, frame->y, width, height);
}

}  // namespace orvik
