// The X11 backend speaks EWMH to the window manager; the fallback does what
// GTK offers on other displays. Kept apart from gtkmm: Xlib's macros clash
// with its names.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/platform_log.h"
#include "platform/windows/window_placement.h"

namespace orvik::platform {
namespace {

constexpr const char* kNeverFocusedKey = "orvik-never-focused";
constexpr const char* kKeepAboveKey = "orvik-keep-above";
constexpr const char* kAllDesktopsKey = "orvik-all-desktops";
constexpr long kAllDesktops = 0xFFFFFFFF;
constexpr long kNetWmStateRemove = 0;
constexpr long kNetWmStateAdd = 1;
constexpr long kSourceApplication = 1;

GdkSurface* surfaceOf(GtkWindow* window) { return gtk_native_get_surface(GTK_NATIVE(window)); }

bool isX11Window(GtkWindow* window) {
  GdkSurface* surface = surfaceOf(window);
  return surface && GDK_IS_X11_SURFACE(surface);
}

::Display* xDisplayOf(GtkWindow* window) {
  return GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
}

::Window xWindowOf(GtkWindow* window) { return GDK_SURFACE_XID(surfaceOf(window)); }

::Atom atom(::Display* display, const char* name) { return XInternAtom(display, name, False); }

void sendToRoot(::Display* display, ::Window window, const char* message, long a, long b, long c) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(display, message);
  event.xclient.format = 32;
  event.xclient.data.l[0] = a;
  event.xclient.data.l[1] = b;
  event.xclient.data.l[2] = c;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

std::optional<long> cardinal(::Display* display, ::Window window, const char* property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(display, window, atom(display, property), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data && count == 1 && format == 32) {
    value = *reinterpret_cast<long*>(data);
  }
  if (data) XFree(data);
  return value;
}

void applyKeepAbove(GtkWindow* window) {
  if (!isX11Window(window) || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;
  const bool above = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kKeepAboveKey)) != 0;
  ::Display* display = xDisplayOf(window);
  sendToRoot(display, xWindowOf(window), "_NET_WM_STATE", above ? kNetWmStateAdd : kNetWmStateRemove,
             static_cast<long>(atom(display, "_NET_WM_STATE_ABOVE")), kSourceApplication);
  XFlush(display);
}

void applyAllDesktops(GtkWindow* window) {
  if (!isX11Window(window) || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;
  const bool all = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(window), kAllDesktopsKey)) != 0;
  ::Display* display = xDisplayOf(window);
  const long current = cardinal(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP").value_or(0);
  sendToRoot(display, xWindowOf(window), "_NET_WM_DESKTOP", all ? kAllDesktops : current, kSourceApplication, 0);
  XFlush(display);
}

// The current desktop's work area from _NET_WORKAREA; the whole root window
// when the window manager publishes none.
void workArea(::Display* display, long& x, long& y, long& width, long& height) {
  ::Window root = DefaultRootWindow(display);
  x = y = 0;
  width = DisplayWidth(display, DefaultScreen(display));
  height = DisplayHeight(display, DefaultScreen(display));
  const long desktop = cardinal(display, root, "_NET_CURRENT_DESKTOP").value_or(0);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, atom(display, "_NET_WORKAREA"), 0, 1024, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count >= static_cast<unsigned long>(desktop + 1) * 4) {
    const long* area = reinterpret_cast<long*>(data) + desktop * 4;
    x = area[0];
    y = area[1];
    width = area[2];
    height = area[3];
  }
  if (data) XFree(data);
}

// Where the window is asked to stand and how it may be resized, kept on the
// window (its data, freed with it) and asked of the window manager again
// whenever it could have been lost.
enum class Anchor { none, topRight, centre, content };
struct Geometry {
  Anchor anchor = Anchor::none;
  int margin = 0;  // topRight
  int x = 0;       // content
  int y = 0;
  // The place is asked for until the window is next mapped, then left to
  // the user.
  bool once = false;
  // Mapped, and the window manager's frame not yet known: the place is
  // asked for again once it is, if the frame differs from the one it was
  // reckoned with (and then, for `once`, left to the user).
  bool awaitingFrame = false;
  bool dropAfterFrame = false;
  long reckonedLeft = 0;
  long reckonedTop = 0;
  SizeLimits limits;
};

constexpr const char* kGeometryKey = "orvik-placement-geometry";

Geometry* findGeometry(GtkWindow* window) {
  return static_cast<Geometry*>(g_object_get_data(G_OBJECT(window), kGeometryKey));
}

Geometry& geometryOf(GtkWindow* window) {
  auto* geometry = static_cast<Geometry*>(g_object_get_data(G_OBJECT(window), kGeometryKey));
  if (!geometry) {
    geometry = new Geometry;
    g_object_set_data_full(G_OBJECT(window), kGeometryKey, geometry,
                           [](gpointer data) { delete static_cast<Geometry*>(data); });
  }
  return *geometry;
}

// The window's size in the X server's pixels: as laid out once it has been,
// else as it will first be.
void windowSize(GtkWindow* window, int& width, int& height) {
  width = gtk_widget_get_width(GTK_WIDGET(window));
  height = gtk_widget_get_height(GTK_WIDGET(window));
  if (width <= 0 || height <= 0) gtk_window_get_default_size(window, &width, &height);
  const int scale = gdk_surface_get_scale_factor(surfaceOf(window));
  width = std::max(width, 0) * scale;
  height = std::max(height, 0) * scale;
}

// The window manager's frame around the window: left, right, top, bottom;
// nothing until the window manager has framed it.
std::array<long, 4> frameExtents(::Display* display, ::Window xid) {
  std::array<long, 4> extents{};
  ::Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, xid, atom(display, "_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32 && count == 4) {
    std::copy_n(reinterpret_cast<long*>(data), 4, extents.begin());
  }
  if (data) XFree(data);
  return extents;
}

// Whether `hints` already ask what `geometry` asks of the window's size.
bool holdsLimits(const XSizeHints& hints, const Geometry& geometry, int scale) {
  const SizeLimits& limits = geometry.limits;
  if (limits.maxWidth > 0 && limits.maxHeight > 0 &&
      (!(hints.flags & PMaxSize) || hints.max_width != limits.maxWidth * scale ||
       hints.max_height != limits.maxHeight * scale)) {
    return false;
  }
  if (limits.aspectWidth > 0 && limits.aspectHeight > 0 &&
      (!(hints.flags & PAspect) || hints.min_aspect.x != limits.aspectWidth ||
       hints.min_aspect.y != limits.aspectHeight || hints.max_aspect.x != limits.aspectWidth ||
       hints.max_aspect.y != limits.aspectHeight)) {
    return false;
  }
  return true;
}

void addLimits(XSizeHints& hints, const Geometry& geometry, int scale) {
  const SizeLimits& limits = geometry.limits;
  if (limits.maxWidth > 0 && limits.maxHeight > 0) {
    hints.flags |= PMaxSize;
    hints.max_width = limits.maxWidth * scale;
    hints.max_height = limits.maxHeight * scale;
  }
  if (limits.aspectWidth > 0 && limits.aspectHeight > 0) {
    hints.flags |= PAspect;
    hints.min_aspect.x = hints.max_aspect.x = limits.aspectWidth;
    hints.min_aspect.y = hints.max_aspect.y = limits.aspectHeight;
  }
}

XSizeHints currentHints(::Display* display, ::Window xid) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(display, xid, &hints, &supplied)) hints = XSizeHints{};
  return hints;
}

void onFramed(GtkWindow* window);

// GDK writes WM_NORMAL_HINTS afresh (its minimum size) each time it lays a
// window out, dropping what we added: each rewrite of a window of ours gets
// our part back. Our own write is seen too, and then holds everything. The
// window manager's word on the frame (_NET_FRAME_EXTENTS) goes to onFramed.
gboolean onHintsChanged(GdkDisplay* display, const XEvent* event, gpointer) {
  if (event->type != PropertyNotify || event->xproperty.state != PropertyNewValue) return FALSE;
  ::Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const bool framed = event->xproperty.atom == atom(xdisplay, "_NET_FRAME_EXTENTS");
  if (event->xproperty.atom != XA_WM_NORMAL_HINTS && !framed) return FALSE;
  GdkSurface* surface = gdk_x11_surface_lookup_for_display(GDK_X11_DISPLAY(display), event->xproperty.window);
  GtkNative* native = surface ? gtk_native_get_for_surface(surface) : nullptr;
  if (!native || !GTK_IS_WINDOW(native)) return FALSE;
  const Geometry* geometry = findGeometry(GTK_WINDOW(native));
  if (!geometry) return FALSE;
  if (framed) {
    onFramed(GTK_WINDOW(native));
    return FALSE;
  }
  const int scale = gdk_surface_get_scale_factor(surface);
  XSizeHints hints = currentHints(xdisplay, event->xproperty.window);
  if (holdsLimits(hints, *geometry, scale)) return FALSE;
  addLimits(hints, *geometry, scale);
  XSetWMNormalHints(xdisplay, event->xproperty.window, &hints);
  XFlush(xdisplay);
  return FALSE;  // GDK goes on with the event
}

void watchHints(GdkDisplay* display) {
  static constexpr const char* kHintsWatchKey = "orvik-placement-hints-watch";
  if (g_object_get_data(G_OBJECT(display), kHintsWatchKey)) return;
  g_object_set_data(G_OBJECT(display), kHintsWatchKey, GINT_TO_POINTER(1));
  g_signal_connect(display, "xevent", G_CALLBACK(onHintsChanged), nullptr);
}

// The frame the window's place is reckoned with, remembered so that a frame
// the window manager reports differently later asks for the place again.
std::array<long, 4> reckonFrame(Geometry& geometry, ::Display* display, ::Window xid) {
  const auto frame = frameExtents(display, xid);
  geometry.reckonedLeft = frame[0];
  geometry.reckonedTop = frame[2];
  return frame;
}

// Asks the window manager for the window's size limits and, unless only
// those changed, its place, as the program's own request (an older window
// manager may ignore a bare move).
//
// Every place is asked for as the frame's, by the north-west gravity every
// reading of the hints agrees on: GDK rewrites the hints as it maps the
// window, without ours, and a window manager that takes the window in that
// moment judges a move made for another gravity by this one, putting the
// frame, not the content, at the point. The content's place is reached
// through the frame's extents, known once the window manager has framed
// the window (onFramed).
void applyGeometry(GtkWindow* window, bool place = true) {
  Geometry* geometry = findGeometry(window);
  if (!geometry || !isX11Window(window) || !gtk_widget_get_realized(GTK_WIDGET(window))) return;
  ::Display* display = xDisplayOf(window);
  const ::Window xid = xWindowOf(window);
  const int scale = gdk_surface_get_scale_factor(surfaceOf(window));
  XSizeHints hints = currentHints(display, xid);
  addLimits(hints, *geometry, scale);
  std::optional<std::pair<long, long>> position;
  if (!place) {
    // A window the user may have moved since stays where it is.
  } else if (geometry->anchor == Anchor::content) {
    const auto frame = reckonFrame(*geometry, display, xid);
    position = {geometry->x - frame[0], geometry->y - frame[2]};
  } else if (geometry->anchor != Anchor::none) {
    long x = 0, y = 0, width = 0, height = 0;
    workArea(display, x, y, width, height);
    int w = 0, h = 0;
    windowSize(window, w, h);
    if (geometry->anchor == Anchor::topRight) {
      position = {x + width - w - geometry->margin, y + geometry->margin};
    } else {
      const auto frame = reckonFrame(*geometry, display, xid);
      position = {x + (width - w) / 2 - frame[0], y + (height - h) / 2 - frame[2]};
    }
  }
  if (position) {
    hints.flags |= PPosition | USPosition;
    hints.x = static_cast<int>(position->first);
    hints.y = static_cast<int>(position->second);
  }
  XSetWMNormalHints(display, xid, &hints);
  if (position) XMoveWindow(display, xid, hints.x, hints.y);
  XFlush(display);
}

// The frame is known now: the place asked for at the map, if reckoned with
// another frame, is asked for again with this one. One reckoned right is
// not asked again: the window may have been moved since.
void onFramed(GtkWindow* window) {
  Geometry* geometry = findGeometry(window);
  if (!geometry || !geometry->awaitingFrame) return;
  geometry->awaitingFrame = false;
  const auto frame = frameExtents(xDisplayOf(window), xWindowOf(window));
  if (frame[0] != geometry->reckonedLeft || frame[2] != geometry->reckonedTop) applyGeometry(window);
  if (geometry->dropAfterFrame) {
    geometry->dropAfterFrame = false;
    geometry->anchor = Anchor::none;
  }
}

// The window's frame: the content's place and size with the window
// manager's decoration around it (_NET_FRAME_EXTENTS: left, right, top,
// bottom).
std::optional<WindowFrame> frameOfWindow(GtkWindow* window) {
  if (!isX11Window(window) || !gtk_widget_get_mapped(GTK_WIDGET(window))) return std::nullopt;
  ::Display* display = xDisplayOf(window);
  const ::Window xid = xWindowOf(window);
  XWindowAttributes attributes{};
  int x = 0, y = 0;
  ::Window child = None;
  if (!XGetWindowAttributes(display, xid, &attributes) ||
      !XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  const auto extents = frameExtents(display, xid);
  return WindowFrame{x - static_cast<int>(extents[0]), y - static_cast<int>(extents[2]),
                     attributes.width + static_cast<int>(extents[0] + extents[1]),
                     attributes.height + static_cast<int>(extents[2] + extents[3])};
}

// The window manager gives the focus only to windows that take input or ask
// to be told (WM_TAKE_FOCUS); a window that does neither still gets its
// clicks. GTK writes both when the window is realised and shown, so they are
// rewritten after that.
void dropTakeFocus(GtkWindow* window) {
  ::Display* display = xDisplayOf(window);
  const ::Window xid = xWindowOf(window);
  ::Atom* protocols = nullptr;
  int count = 0;
  if (XGetWMProtocols(display, xid, &protocols, &count)) {
    const ::Atom takeFocus = atom(display, "WM_TAKE_FOCUS");
    std::vector<::Atom> kept;
    for (int i = 0; i < count; ++i) {
      if (protocols[i] != takeFocus) kept.push_back(protocols[i]);
    }
    XSetWMProtocols(display, xid, kept.data(), static_cast<int>(kept.size()));
    XFree(protocols);
  }
}

void refuseInput(GtkWindow* window) {
  ::Display* display = xDisplayOf(window);
  const ::Window xid = xWindowOf(window);
  XWMHints* hints = XGetWMHints(display, xid);
  XWMHints fresh{};
  XWMHints* target = hints ? hints : &fresh;
  target->flags |= InputHint;
  target->input = False;
  XSetWMHints(display, xid, target);
  if (hints) XFree(hints);
  XFlush(display);
}

void onRealize(GtkWidget* widget, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  if (!isX11Window(window)) return;
  // A user time of 0 asks the window manager not to focus the window when
  // it is mapped.
  gdk_x11_surface_set_user_time(surfaceOf(window), 0);
  if (g_object_get_data(G_OBJECT(window), kNeverFocusedKey)) dropTakeFocus(window);
  applyGeometry(window);
}

void onMap(GtkWidget* widget, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  if (!isX11Window(window)) return;
  if (g_object_get_data(G_OBJECT(window), kNeverFocusedKey)) {
    dropTakeFocus(window);
    refuseInput(window);
  }
  if (g_object_get_data(G_OBJECT(window), kKeepAboveKey)) applyKeepAbove(window);
  if (g_object_get_data(G_OBJECT(window), kAllDesktopsKey)) applyAllDesktops(window);
  Geometry* geometry = findGeometry(window);
  // Shown before and never framed: the place given once is the user's now.
  if (geometry && geometry->dropAfterFrame) {
    geometry->anchor = Anchor::none;
    geometry->dropAfterFrame = false;
  }
  applyGeometry(window);
  if (!geometry) return;
  if (geometry->anchor == Anchor::content || geometry->anchor == Anchor::centre) {
    geometry->awaitingFrame = true;
    geometry->dropAfterFrame = geometry->once;
  } else if (geometry->once) {
    geometry->anchor = Anchor::none;
  }
  geometry->once = false;
}

void watch(GtkWindow* window) {
  static constexpr const char* kWatchedKey = "orvik-placement-watched";
  if (g_object_get_data(G_OBJECT(window), kWatchedKey)) return;
  g_object_set_data(G_OBJECT(window), kWatchedKey, GINT_TO_POINTER(1));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (GDK_IS_X11_DISPLAY(display)) watchHints(display);
  g_signal_connect_after(window, "realize", G_CALLBACK(onRealize), nullptr);
  g_signal_connect_after(window, "map", G_CALLBACK(onMap), nullptr);
}

std::vector<unsigned long> longList(::Display* display, ::Window window, const char* property, ::Atom type,
                                    bool& readable) {
  ::Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  readable = XGetWindowProperty(display, window, atom(display, property), 0, 4096, False, type, &actual, &format,
                                &count, &after, &data) == Success &&
             actual == type && format == 32;
  if (readable && data) {
    const auto* items = reinterpret_cast<unsigned long*>(data);
    values.assign(items, items + count);
  }
  if (data) XFree(data);
  return values;
}

// The client windows on the current desktop that can be seen, front to
// back. Other programs' windows may go away while they are read: errors are
// trapped and such a window is left out.
std::optional<std::vector<StackedWindow>> readOnScreenWindows(GdkDisplay* gdkDisplay) {
  ::Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
  const ::Window root = DefaultRootWindow(display);
  bool readable = false;
  const auto stacking = longList(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, readable);
  if (!readable) return std::nullopt;
  const long current = cardinal(display, root, "_NET_CURRENT_DESKTOP").value_or(0);
  const ::Atom hidden = atom(display, "_NET_WM_STATE_HIDDEN");
  std::vector<StackedWindow> frontToBack;
  gdk_x11_display_error_trap_push(gdkDisplay);
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    const ::Window xid = static_cast<::Window>(*it);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, xid, &attributes) || attributes.map_state != IsViewable) continue;
    const auto desktop = cardinal(display, xid, "_NET_WM_DESKTOP");
    if (desktop && (*desktop & kAllDesktops) != kAllDesktops && *desktop != current) continue;
    bool hasStates = false;
    const auto states = longList(display, xid, "_NET_WM_STATE", XA_ATOM, hasStates);
    if (std::find(states.begin(), states.end(), hidden) != states.end()) continue;
    int x = 0, y = 0;
    ::Window child = None;
    if (!XTranslateCoordinates(display, xid, root, 0, 0, &x, &y, &child)) continue;
    frontToBack.push_back({static_cast<std::uint64_t>(xid), {x, y, attributes.width, attributes.height}});
  }
  gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
  return frontToBack;
}

// Tells the observers of one display about the window manager's changes to
// the root window's properties.
class StackingWatch {
 public:
  explicit StackingWatch(GdkDisplay* display) : display_(GDK_DISPLAY(g_object_ref(display))) {
    ::Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
    const ::Window root = DefaultRootWindow(xdisplay);
    XWindowAttributes attributes{};
    XGetWindowAttributes(xdisplay, root, &attributes);
    XSelectInput(xdisplay, root, attributes.your_event_mask | PropertyChangeMask);
    XFlush(xdisplay);
    stacking_ = atom(xdisplay, "_NET_CLIENT_LIST_STACKING");
    active_ = atom(xdisplay, "_NET_ACTIVE_WINDOW");
    desktop_ = atom(xdisplay, "_NET_CURRENT_DESKTOP");
    handler_ = g_signal_connect(display_, "xevent", G_CALLBACK(onXEvent), this);
  }
  ~StackingWatch() {
    g_signal_handler_disconnect(display_, handler_);
    g_object_unref(display_);
  }
  StackingWatch(const StackingWatch&) = delete;
  StackingWatch& operator=(const StackingWatch&) = delete;

  GdkDisplay* display() const { return display_; }
  ObserverList<StackingChange>& observers() { return observers_; }

 private:
  static gboolean onXEvent(GdkDisplay*, const XEvent* event, gpointer data) {
    auto* self = static_cast<StackingWatch*>(data);
    if (event->type != PropertyNotify || event->xproperty.window != DefaultRootWindow(event->xproperty.display)) {
      return FALSE;
    }
    const ::Atom changed = event->xproperty.atom;
    if (changed == self->stacking_ || changed == self->active_) {
      self->observers_.notify(StackingChange::order);
    } else if (changed == self->desktop_) {
      self->observers_.notify(StackingChange::currentDesktop);
    }
    return FALSE;  // GDK goes on with the event
  }

  GdkDisplay* display_;
  gulong handler_ = 0;
  ::Atom stacking_ = None;
  ::Atom active_ = None;
  ::Atom desktop_ = None;
  ObserverList<StackingChange> observers_;
};

// Tells the observers of one display which of the program's windows the
// window manager moved or resized: GDK selects structure events on its
// toplevels, and a reparenting window manager sends the client a synthetic
// ConfigureNotify for each move of its frame.
class FrameWatch {
 public:
  explicit FrameWatch(GdkDisplay* display) : display_(GDK_DISPLAY(g_object_ref(display))) {
    handler_ = g_signal_connect(display_, "xevent", G_CALLBACK(onXEvent), this);
  }
  ~FrameWatch() {
    g_signal_handler_disconnect(display_, handler_);
    if (idle_) g_source_remove(idle_);
    for (GtkWindow* window : pending_) g_object_unref(window);
    g_object_unref(display_);
  }
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;

  GdkDisplay* display() const { return display_; }
  ObserverList<GtkWindow*>& observers() { return observers_; }

 private:
  static gboolean onXEvent(GdkDisplay* display, const XEvent* event, gpointer data) {
    if (event->type != ConfigureNotify) return FALSE;
    GdkSurface* surface = gdk_x11_surface_lookup_for_display(GDK_X11_DISPLAY(display), event->xconfigure.window);
    GtkNative* native = surface ? gtk_native_get_for_surface(surface) : nullptr;
    if (!native || !GTK_IS_WINDOW(native)) return FALSE;
    // GDK takes the new geometry in only after this handler: the observers
    // read it on the next turn of the main loop, the window held till then.
    auto* self = static_cast<FrameWatch*>(data);
    GtkWindow* window = GTK_WINDOW(native);
    if (std::find(self->pending_.begin(), self->pending_.end(), window) == self->pending_.end()) {
      self->pending_.push_back(GTK_WINDOW(g_object_ref(window)));
    }
    if (!self->idle_) self->idle_ = g_idle_add(&FrameWatch::deliver, self);
    return FALSE;  // GDK goes on with the event
  }
  static gboolean deliver(gpointer data) {
    auto* self = static_cast<FrameWatch*>(data);
    self->idle_ = 0;
    const std::vector<GtkWindow*> windows = std::exchange(self->pending_, {});
    for (GtkWindow* window : windows) self->observers_.notify(window);
    for (GtkWindow* window : windows) g_object_unref(window);
    return G_SOURCE_REMOVE;
  }

  GdkDisplay* display_;
  gulong handler_ = 0;
  guint idle_ = 0;
  std::vector<GtkWindow*> pending_;
  ObserverList<GtkWindow*> observers_;
};

class X11WindowPlacement final : public WindowPlacement {
 public:
  void setNeverFocused(GtkWindow* window) override {
    g_object_set_data(G_OBJECT(window), kNeverFocusedKey, GINT_TO_POINTER(1));
    watch(window);
    if (gtk_widget_get_realized(GTK_WIDGET(window))) onRealize(GTK_WIDGET(window), nullptr);
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) onMap(GTK_WIDGET(window), nullptr);
  }

  void orderFrontWithoutActivating(GtkWindow* window) override {
    watch(window);
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) {
      gtk_widget_set_visible(GTK_WIDGET(window), true);
      return;
    }
    if (!isX11Window(window) || !gtk_widget_get_mapped(GTK_WIDGET(window))) return;
    ::Display* display = xDisplayOf(window);
    const ::Window xid = xWindowOf(window);
    const auto current = cardinal(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP");
    const auto desktop = cardinal(display, xid, "_NET_WM_DESKTOP");
    if (current && desktop && *desktop != *current && *desktop != kAllDesktops) {
      sendToRoot(display, xid, "_NET_WM_DESKTOP", *current, kSourceApplication, 0);
    }
    XRaiseWindow(display, xid);
    XFlush(display);
  }

  void setKeepAbove(GtkWindow* window, bool above) override {
    g_object_set_data(G_OBJECT(window), kKeepAboveKey, GINT_TO_POINTER(above ? 1 : 0));
    watch(window);
    applyKeepAbove(window);
  }

  void setOnAllDesktops(GtkWindow* window, bool all) override {
    g_object_set_data(G_OBJECT(window), kAllDesktopsKey, GINT_TO_POINTER(all ? 1 : 0));
    watch(window);
    applyAllDesktops(window);
  }

  void moveToWorkAreaTopRight(GtkWindow* window, int margin) override {
    Geometry& geometry = geometryOf(window);
    geometry.anchor = Anchor::topRight;
    geometry.margin = margin;
    watch(window);
    applyGeometry(window);
  }

  void centerInWorkArea(GtkWindow* window) override {
    geometryOf(window).anchor = Anchor::centre;
    watch(window);
    applyGeometry(window);
  }

  void moveContentTo(GtkWindow* window, int x, int y) override {
    Geometry& geometry = geometryOf(window);
    geometry.anchor = Anchor::content;
    geometry.x = x;
    geometry.y = y;
    watch(window);
    applyGeometry(window);
  }

  void setSizeLimits(GtkWindow* window, SizeLimits limits) override {
    geometryOf(window).limits = limits;
    watch(window);
    applyGeometry(window, false);
  }

  void moveContentToWhenShown(GtkWindow* window, int x, int y) override {
    Geometry& geometry = geometryOf(window);
    geometry.anchor = Anchor::content;
    geometry.x = x;
    geometry.y = y;
    geometry.once = true;
    watch(window);
    // A shown window stays where it is until it is shown again.
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) applyGeometry(window);
  }

  std::optional<WindowFrame> workArea() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    long x = 0, y = 0, width = 0, height = 0;
    orvik::platform::workArea(GDK_DISPLAY_XDISPLAY(display), x, y, width, height);
    return WindowFrame{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height)};
  }

  std::optional<WindowFrame> frameOf(GtkWindow* window) override { return frameOfWindow(window); }

  std::uint64_t windowNumber(GtkWindow* window) override {
    if (!isX11Window(window)) return 0;
    return static_cast<std::uint64_t>(xWindowOf(window));
  }

  std::optional<std::vector<StackedWindow>> onScreenWindows() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
    return readOnScreenWindows(display);
  }

  Subscription observeStacking(std::function<void(StackingChange)> changed) override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
    if (!watch_ || watch_->display() != display) watch_ = std::make_unique<StackingWatch>(display);
    return watch_->observers().add(std::move(changed));
  }

  Subscription observeFrames(std::function<void(GtkWindow*)> changed) override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
    if (!frames_ || frames_->display() != display) frames_ = std::make_unique<FrameWatch>(display);
    return frames_->observers().add(std::move(changed));
  }

 private:
  std::unique_ptr<StackingWatch> watch_;
  std::unique_ptr<FrameWatch> frames_;
};

// Wayland compositors place windows themselves and keep the stacking order
// to themselves: a window can only be shown or presented (which may take the
// focus). What the program asks beyond that is logged once, in one line, the
// first time it asks.
class FallbackWindowPlacement final : public WindowPlacement {
 public:
  void setNeverFocused(GtkWindow*) override { once(); }
  void orderFrontWithoutActivating(GtkWindow* window) override {
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) {
      gtk_widget_set_visible(GTK_WIDGET(window), true);
    } else {
      gtk_window_present(window);
    }
  }
  void setKeepAbove(GtkWindow*, bool) override { once(); }
  void setOnAllDesktops(GtkWindow*, bool) override { once(); }
  void moveToWorkAreaTopRight(GtkWindow*, int) override { once(); }
  void centerInWorkArea(GtkWindow*) override { once(); }
  void moveContentTo(GtkWindow*, int, int) override { once(); }
  void moveContentToWhenShown(GtkWindow*, int, int) override { once(); }
  void setSizeLimits(GtkWindow*, SizeLimits) override { once(); }
  std::optional<std::vector<StackedWindow>> onScreenWindows() override {
    once();
    return std::nullopt;
  }
  Subscription observeStacking(std::function<void(StackingChange)>) override {
    once();
    return {};
  }

 private:
  void once() {
    if (logged_) return;
    logged_ = true;
    platformLog(kFallbackPlacementLog);
  }
  bool logged_ = false;
};

}  // namespace

std::unique_ptr<WindowPlacement> makeFallbackWindowPlacement() { return std::make_unique<FallbackWindowPlacement>(); }

std::unique_ptr<WindowPlacement> makeWindowPlacement() {
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) return std::make_unique<X11WindowPlacement>();
  return std::make_unique<FallbackWindowPlacement>();
}

}  // namespace orvik::platform
