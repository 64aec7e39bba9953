/*
 * Puts the two windows of a video call on screen with GTK. The call window fills the frame from
 * CallWindowGtk with the call view and swaps the desktop's title bar for one built here; the panel
 * is assembled on a bare Gtk::Window and tuned through WindowPlacement. Callers reach both through
 * the factories, which hand them out as plain surfaces. Views are managed widgets owned by the
 * window they sit in, so the raw view pointers hold only as long as that window.
 */
#include "calls/windows/video_call_window_gtk.h"

#include <gtkmm/headerbar.h>
#include <gtkmm/windowhandle.h>

#include <algorithm>
#include <string>

#include "calls/screens/call_screen_css.h"
#include "calls/screens/video_pip_view.h"
#include "platform/windows/window_placement.h"
#include "platform/windows/window_teardown.h"

namespace orvik {

std::string decorationLayoutWithoutMinimise(const std::string& layout) {
  // Sides apart at ':', buttons apart at ','; every side is kept, even empty.
  std::string result;
  // For "minimize,close:" the first side ends at the ':' in position 14, loses "minimize" and
  // gives "close". The second side starts at 15, the string's end, and is empty, so the result is
  // "close:".
  std::size_t sideStart = 0;
  while (true) {
    const std::size_t sideEnd = std::min(layout.find(':', sideStart), layout.size());
    std::string side;
    std::size_t itemStart = sideStart;
    // The `<=` lets an empty side run once, with an empty item that is dropped. The last item ends
    // at sideEnd, so the next start lies past it and the loop stops.
    while (itemStart <= sideEnd) {
      const std::size_t itemEnd = std::min(layout.find(',', itemStart), sideEnd);
      const std::string item = layout.substr(itemStart, itemEnd - itemStart);
      if (!item.empty() && item != "minimize") side += (side.empty() ? "" : ",") + item;
      itemStart = itemEnd + 1;
    }
    result += side;
    // Only the last side reaches the string's end, so a ':' is written back for each one read and
    // no other.
    if (sideEnd == layout.size()) break;
    result += ':';
    sideStart = sideEnd + 1;
  }
  return result;
}

VideoCallWindowGtk::VideoCallWindowGtk(const Context& context, const CallWindowSetup& setup,
                                       VideoCallViewModel& model, VideoCallActions actions,
                                       CallWindowDelegate& delegate)
    : CallWindowGtk(context.placement, setup, delegate,
                    {"video-call-window", NativeVideoCallWindow::kWidth, NativeVideoCallWindow::kHeight}) {
  view_ = Gtk::make_managed<VideoCallView>(model, context.strings, std::move(actions), context.view);
  setScreen(*view_, NativeVideoCallWindow::kMinimumWidth, NativeVideoCallWindow::kMinimumHeight);
  // A call is ended or sent to picture-in-picture, never minimised: the
  // title bar is our own, in the desktop's button layout without the
  // minimise button. (Window managers may ignore the hints that would take
  // the button off a frame they draw, as openbox does.)
  gchar* layout = nullptr;
  // GTK returns a copy of the string, or null when unset, hence the g_free and the fallback to "".
  // It is read once, so a later change of the setting does not reach this window.
  g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &layout, nullptr);
  auto* titleBar = Gtk::make_managed<Gtk::HeaderBar>();
  titleBar->set_decoration_layout(decorationLayoutWithoutMinimise(layout ? layout : ""));
  g_free(layout);
  window().set_titlebar(*titleBar);
  // The call screen keeps its own first size below the title bar: once the
  // first frame is laid out, the window grows by what the title bar and
  // GTK's frame took.
  view_->add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    // Returning true keeps the callback for the next frame, false removes it, so the correction
    // happens once. If a 40 px title bar left the view 860 × 600, the default size would grow by
    // 40 in height. The max with 0 means it never shrinks the window.
    if (view_->get_width() <= 0) return true;
    int width = 0, height = 0;
    window().get_default_size(width, height);
    const int wider = std::max(0, NativeVideoCallWindow::kWidth - view_->get_width());
    const int taller = std::max(0, NativeVideoCallWindow::kHeight - view_->get_height());
    if (wider > 0 || taller > 0) window().set_default_size(width + wider, height + taller);
    return false;
  });
}

// The context is copied into the lambda, but its placement and strings are references: both must
// outlive the factory and the windows it builds.
VideoCallWindowFactory VideoCallWindowGtk::factory(Context context) {
  return [context](const CallWindowSetup& setup, VideoCallViewModel& model, VideoCallActions actions,
                   CallWindowDelegate& delegate) -> std::unique_ptr<CallWindowSurface> {
    return std::make_unique<VideoCallWindowGtk>(context, setup, model, std::move(actions), delegate);
  };
}

VideoPiPPanelGtk::VideoPiPPanelGtk(const Context& context, const VideoPiPSetup& setup, VideoCallViewModel& model,
                                   VideoPiPActions actions)
    : placement_(context.placement) {
  window_->set_title("Orvik");
  window_->set_name("video-pip-panel");
  window_->set_decorated(false);
  window_->set_resizable(true);
  // Only the size of setup.frame is used; the position comes from moveToWorkAreaTopRight below.
  window_->set_default_size(static_cast<int>(setup.frame.width), static_cast<int>(setup.frame.height));
  view_ = Gtk::make_managed<VideoPiPView>(
      model, VideoPiPView::Actions{std::move(actions.onExpand), std::move(actions.onMute), std::move(actions.onEnd)},
      context.cameraSource, context.defaultAvatarURL, context.images);
  // The smallest size is held by the view's own size request, the largest by setSizeLimits on the
  // window.
  view_->set_size_request(static_cast<int>(kPiPMinimumSize.width), static_cast<int>(kPiPMinimumSize.height));
  // Dragging anywhere on the picture moves the panel.
  auto* handle = Gtk::make_managed<Gtk::WindowHandle>();
  handle->set_child(*view_);
  window_->set_child(*handle);
  setWidgetCss(*window_, "window { background-color: transparent; }");
  placement_.setNeverFocused(window_->gobj());
  placement_.setKeepAbove(window_->gobj(), true);
  placement_.setOnAllDesktops(window_->gobj(), true);
  placement_.moveToWorkAreaTopRight(window_->gobj(), static_cast<int>(kPiPMargin));
  placement_.setSizeLimits(window_->gobj(), {.maxWidth = static_cast<int>(kPiPMaximumSize.width),
                                            .maxHeight = static_cast<int>(kPiPMaximumSize.height)});
}

// The window is handed over instead of being deleted with the member, because GTK may still have
// events queued for a window that was just on screen.
VideoPiPPanelGtk::~VideoPiPPanelGtk() { platform::retireWindow(std::move(window_)); }

VideoPiPFactory VideoPiPPanelGtk::factory(Context context) {
  return [context](const VideoPiPSetup& setup, VideoCallViewModel& model,
                   VideoPiPActions actions) -> std::unique_ptr<VideoPiPSurface> {
    return std::make_unique<VideoPiPPanelGtk>(context, setup, model, std::move(actions));
  };
}

void VideoPiPPanelGtk::orderFront() { placement_.orderFrontWithoutActivating(window_->gobj()); }

// Hiding keeps the window and its view, so orderFront can bring the same panel back.
void VideoPiPPanelGtk::orderOut() { window_->set_visible(false); }

std::uint64_t VideoPiPPanelGtk::windowNumber() const { return x11WindowNumber(*window_); }

}  // namespace orvik
