#include "platform/paste_reader_watch.h"

#include <gdk/gdk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>
#include <vector>

namespace orvik::platform {

struct PasteReaderWatch::Target {
  GdkDisplay* display = nullptr;
  unsigned long window = 0;
  GOutputStream* stream = nullptr;  // GTK's X11 stream, referenced
};

namespace {

std::atomic<std::size_t> readersGone{0};

#ifdef GDK_WINDOWING_X11

// The request GTK is answering now: it asks the clipboard's content for the
// bytes from within its handling of the request, after this hook saw it.
struct Registry {
  GdkDisplay* requestDisplay = nullptr;
  Window requestor = None;
  std::vector<PasteReaderWatch*> watched;
};

Registry& registry() {
  static auto* made = new Registry();  // lives as long as the hook
  return *made;
}

// GTK's stream under the converters GTK may have put over it for the
// older text targets.
GOutputStream* x11Stream(GOutputStream* stream) {
  while (G_IS_FILTER_OUTPUT_STREAM(stream)) stream = g_filter_output_stream_get_base_stream(G_FILTER_OUTPUT_STREAM(stream));
  if (!stream || std::strcmp(G_OBJECT_TYPE_NAME(stream), "GdkX11SelectionOutputStream") != 0) return nullptr;
  return stream;
}

// Every X event of every display, before any handler: a hook, not a
// handler, since GTK's clipboard stops the emission of the requests it
// answers.
gboolean onXEvent(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2 || !G_VALUE_HOLDS_OBJECT(&values[0]) || !G_VALUE_HOLDS_POINTER(&values[1])) return TRUE;
  auto* display = GDK_DISPLAY(g_value_get_object(&values[0]));
  const auto* event = static_cast<const XEvent*>(g_value_get_pointer(&values[1]));
  if (!event) return TRUE;
  Registry& r = registry();
  if (event->type == SelectionRequest) {
    r.requestDisplay = display;
    r.requestor = event->xselectionrequest.requestor;
  } else if (event->type == DestroyNotify) {
    const Window window = event->xdestroywindow.window;
    std::vector<PasteReaderWatch*> gone;
    for (auto* watch : r.watched) {
      if (watch->target().display == display && watch->target().window == window && !watch->isGone()) {
        gone.push_back(watch);
      }
    }
    for (auto* watch : gone) {
      // A watch whose owner went in an earlier one's call is no longer listed.
      if (std::find(r.watched.begin(), r.watched.end(), watch) != r.watched.end()) watch->readerGone(true);
    }
  }
  return TRUE;
}

#endif

}  // namespace

void PasteReaderWatch::prepare() {
#ifdef GDK_WINDOWING_X11
  static bool hooked = false;
  if (hooked) return;
  hooked = true;
  gpointer type = g_type_class_ref(GDK_TYPE_X11_DISPLAY);  // kept: the hook needs the signal
  const guint signal = g_signal_lookup("xevent", GDK_TYPE_X11_DISPLAY);
  if (signal == 0) {
    g_type_class_unref(type);
    return;
  }
  g_signal_add_emission_hook(signal, 0, onXEvent, nullptr, nullptr);
#endif
}

std::unique_ptr<PasteReaderWatch> PasteReaderWatch::watch(GOutputStream* stream, std::function<void()> gone) {
#ifdef GDK_WINDOWING_X11
  GOutputStream* x11 = x11Stream(stream);
  Registry& r = registry();
  if (!x11 || !r.requestDisplay || r.requestor == None || !GDK_IS_X11_DISPLAY(r.requestDisplay)) return nullptr;
  auto target = std::make_unique<Target>();
  target->display = r.requestDisplay;
  target->window = r.requestor;
  target->stream = G_OUTPUT_STREAM(g_object_ref(x11));
  // Told when the window goes, beside what GTK asks to be told of it (it
  // adds its own to what it finds selected).
  Display* xdisplay = gdk_x11_display_get_xdisplay(target->display);
  gdk_x11_display_error_trap_push(target->display);
  XWindowAttributes attributes{};
  const bool exists = XGetWindowAttributes(xdisplay, target->window, &attributes) != 0;
  if (exists) XSelectInput(xdisplay, target->window, attributes.your_event_mask | StructureNotifyMask);
  const bool failed = gdk_x11_display_error_trap_pop(target->display) != 0;
  auto made = std::make_unique<PasteReaderWatch>(std::move(target), std::move(gone));
  r.watched.push_back(made.get());
  if (!exists || failed) made->readerGone(false);
  return made;
#else
  (void)stream;
  (void)gone;
  return nullptr;
#endif
}

PasteReaderWatch::PasteReaderWatch(std::unique_ptr<Target> target, std::function<void()> gone)
    : target_(std::move(target)), onGone_(std::move(gone)) {}

PasteReaderWatch::~PasteReaderWatch() {
#ifdef GDK_WINDOWING_X11
  std::erase(registry().watched, this);
#endif
  if (target_ && target_->stream) g_object_unref(target_->stream);
}

void PasteReaderWatch::readerGone(bool tell) {
  if (gone_) return;
  gone_ = true;
  ++readersGone;
  // The stream listens for the window's property by the window's id, which
  // the next program to connect may get: from now on it hears nothing.
  g_signal_handlers_disconnect_matched(target_->display, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, target_->stream);
  auto gone = std::move(onGone_);
  onGone_ = nullptr;
  if (tell && gone) gone();
}

std::size_t pasteReadersGone() { return readersGone.load(); }

}  // namespace orvik::platform
