/*
 * Turns a page's request to drag a file into a desktop drag, in two stages. A request is first
 * checked against the file policy, then the window is watched for the next move or release of the
 * held button; the move opens the GDK drag, the release gives it up. During the drag, controllers
 * on the web view follow the pointer and keep the last page point, which the end of the drag
 * reports back. The pending path, the current drag and the last point are shared between these
 * callbacks, all on the main thread; only the picture is decoded on a worker, and its result is
 * posted back before it touches the drag.
 */
#include "web/file_drag_out.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "core/native_logger.h"
#include "files/documents_folder.h"
#include "files/file_access_policy.h"
#include "platform/dispatch/worker_pool.h"
#include "platform/page/message_routes.h"
#include "platform/page/page_payload.h"
#include "platform/pictures/picture_decoding.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

// Functions the page defines on its window; each is called with one argument, a point or null.
constexpr const char* kMovedFunction = "onNativeFileDragMoved";
constexpr const char* kEndedFunction = "onNativeFileDragEnded";

void logForwarded(const std::string& line) {
  NativeLogger::shared().log(line, "NATIVE", NativeLogger::ForwardToWeb{true});
}

// The error_code overload does not throw, so a path that cannot be examined counts as missing.
bool exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::exists(path, error);
}

// Gives an empty string when GLib cannot form a URI, as for a relative path.
std::string fileURI(const fs::path& file) {
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// The icon of the file's type, at once: looked up by name, nothing decoded.
GdkPaintable* typeIcon(GtkWidget* widget, const fs::path& file) {
  // Only the name is passed to the guess, with no data, so the file is not opened here. The caller
  // owns the returned paintable and must unref it.
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(file.filename().c_str(), nullptr, 0, &uncertain);
  GIcon* icon = g_content_type_get_icon(type ? type : "application/octet-stream");
  g_free(type);
  GtkIconPaintable* paintable = gtk_icon_theme_lookup_by_gicon(
      gtk_icon_theme_get_for_display(gtk_widget_get_display(widget)), icon, 64, 1, GTK_TEXT_DIR_NONE,
      static_cast<GtkIconLookupFlags>(0));
  g_object_unref(icon);
  return GDK_PAINTABLE(paintable);
}

// On a worker: a picture of the file, from the preview else the file itself,
// when either is a plain picture within the bounds; null otherwise.
GdkTexture* decodeDragPicture(const fs::path& file, const std::optional<std::string>& preview,
                              const std::atomic<bool>* stopped) {
  static const std::vector<PictureType> kTypes = {PictureType::png, PictureType::jpeg, PictureType::gif,
                                                  PictureType::bmp, PictureType::webp};
  PictureLimits limits;
  limits.cancelled = stopped;
  const int side = int(FileDragOut::kMaxIconSide);
  // The preview is tried first, and a missing or empty one is skipped. If the preview does not
  // decode, the file itself gets its turn, but a cancelled decode ends the loop so that no further
  // file is read for a drag that is over. The caller owns the returned texture.
  for (const std::string& source : {preview.value_or(std::string()), file.string()}) {
    if (source.empty()) continue;
    const DecodedPicture decoded = decodePictureFile(source, kTypes, fitInside(side, side), limits);
    if (decoded.pixbuf) return gdk_texture_new_for_pixbuf(decoded.pixbuf.get());
    if (decoded.outcome == DecodedPicture::Outcome::cancelled) break;
  }
  return nullptr;
}

void setDragIcon(GdkDrag* drag, GdkPaintable* picture) {
  const double w = gdk_paintable_get_intrinsic_width(picture);
  const double h = gdk_paintable_get_intrinsic_height(picture);
  // The hot spot is the middle of the picture, so a 96 by 48 picture is held at 48, 24 under the
  // pointer.
  gtk_drag_icon_set_from_paintable(drag, picture, int(w / 2), int(h / 2));
}

}  // namespace

FileDragOut::FileDragOut(WebKitWebView* view, std::weak_ptr<platform::PageScriptSink> page,
                         const FileAccessPolicy& policy)
    : view_(view), page_(std::move(page)), policy_(policy) {
  // This reference keeps the view, and with it the two controllers, alive until the destructor.
  // Adding a controller hands its ownership to the widget, so motion_ and dropTarget_ are borrowed
  // pointers. The policy is held by reference and must outlive this object.
  g_object_ref(view_);
  // Ahead of the web view's own drop handling: our drag's moves are tracked
  // here, and its drop on the page is taken here, not by the web view.
  motion_ = gtk_drop_controller_motion_new();
  gtk_event_controller_set_propagation_phase(motion_, GTK_PHASE_CAPTURE);
  g_signal_connect(motion_, "enter", G_CALLBACK(motionThunk), this);
  g_signal_connect(motion_, "motion", G_CALLBACK(motionThunk), this);
  g_signal_connect(motion_, "leave", G_CALLBACK(leaveThunk), this);
  gtk_widget_add_controller(GTK_WIDGET(view_), motion_);
  GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GDK_ACTION_COPY);
  dropTarget_ = GTK_EVENT_CONTROLLER(target);
  gtk_event_controller_set_propagation_phase(dropTarget_, GTK_PHASE_CAPTURE);
  g_signal_connect(target, "accept", G_CALLBACK(acceptThunk), this);
  g_signal_connect(target, "drop", G_CALLBACK(dropThunk), this);
  gtk_widget_add_controller(GTK_WIDGET(view_), dropTarget_);
}

// Every signal handler carries a bare pointer to this object, so all are disconnected before it
// goes: GDK or the view may keep the drag and the controllers alive for longer. The controllers
// are removed while the view is still referenced.
FileDragOut::~FileDragOut() {
  pictureStop_->store(true);
  removeWatch();
  if (drag_) {
    g_signal_handlers_disconnect_by_data(drag_, this);
    g_object_unref(drag_);
  }
  g_signal_handlers_disconnect_by_data(motion_, this);
  g_signal_handlers_disconnect_by_data(dropTarget_, this);
  gtk_widget_remove_controller(GTK_WIDGET(view_), motion_);
  gtk_widget_remove_controller(GTK_WIDGET(view_), dropTarget_);
  g_object_unref(view_);
}

FileDragOut::Size FileDragOut::dragIconSize(Size image) {
  // A 400 by 200 image gives 96 / 400 = 0.24 and so 96 by 48. The min with 1 leaves 50 by 20 as it
  // is, and the test for longer than 1 keeps an empty image from dividing by zero.
  const double longer = std::max(image.width, image.height);
  const double scale = longer > 1 ? std::min(kMaxIconSide / longer, 1.0) : 1.0;
  return {image.width * scale, image.height * scale};
}

fs::path FileDragOut::uniqueDestination(const fs::path& destination) {
  std::error_code error;
  fs::path candidate = destination;
  const std::string name = destination.filename().string();
  // symlink_status does not follow links, so a dangling link also counts as a taken name. Numbers
  // start at 2 and are put on the original name each time: with "photo.jpg" and "photo 2.jpg"
  // present the result is "photo 3.jpg".
  for (int k = 2; fs::exists(fs::symlink_status(candidate, error)); ++k) {
    candidate = destination.parent_path() / numberedCopyName(name, k);
  }
  return candidate;
}

std::string FileDragOut::pagePointArgument(const std::optional<PagePoint>& point) {
  if (!point) return "null";
  return platform::jsLiteral(nlohmann::json{{"x", point->x}, {"y", point->y}});
}

std::string FileDragOut::resolvedPath(const std::string& path) {
  // The literal name wins, so an existing file called "100%25.txt" is not decoded into another
  // name. The result may still name nothing, which callers have to check.
  if (exists(path)) return path;
  gchar* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  std::string result = decoded ? decoded : path;
  g_free(decoded);
  return result;
}

void FileDragOut::publishRoutes(platform::MessageRoutes& routes) {
  // The handler captures this object bare, so the route must not be called after it is destroyed.
  [[maybe_unused]] const bool known =
      routes.route("beginFileDrag", [this](const nlohmann::json& body) { beginFileDrag(body); });
}

void FileDragOut::sendEnded(const std::optional<PagePoint>& point) {
  const nlohmann::json argument =
      point ? nlohmann::json{{"x", point->x}, {"y", point->y}} : nlohmann::json(nullptr);
  platform::callPage(page_, platform::pageFunctionCall(kEndedFunction, {argument}));
}

void FileDragOut::refuse(const std::string& line) {
  logForwarded(line);
  sendEnded(std::nullopt);
}

void FileDragOut::beginFileDrag(const nlohmann::json& payload) {
  const std::string path = resolvedPath(platform::payloadString(payload, "localFilePath").value_or(""));
  logForwarded("[FileDrag] request: " + path);
  std::error_code error;
  // is_regular_file follows links, so a link to a file passes here and the policy then judges it;
  // folders and devices are refused.
  if (!exists(path) || !fs::is_regular_file(path, error)) return refuse("[FileDrag] ❌ no file at that path");
  // The file handed on is the one judged: its real path, not the name.
  const auto file = policy_.fileFor(path, FileUse::open);
  if (!file) return refuse("[FileDrag] ❌ file is outside the Orvik folder");
  std::optional<std::string> preview;
  // A preview the policy rejects does not refuse the drag: it is dropped, and the picture comes
  // from the file itself.
  if (const auto given = platform::payloadString(payload, "previewPath")) {
    if (const auto picture = policy_.fileFor(resolvedPath(*given), FileUse::show)) preview = picture->string();
  }
  start(file->string(), preview);
}

// Does not start the drag yet, only arms the watch for the first move. The page's message arrives
// some time after the press, so the button's state is asked for now: a release that has already
// happened would not reach the watch, and the page would be left without its end.
void FileDragOut::start(const std::string& path, const std::optional<std::string>& preview) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_));
  GdkSurface* surface = root && GTK_IS_WINDOW(root) ? gtk_native_get_surface(GTK_NATIVE(root)) : nullptr;
  if (!surface) {
    nativeLog("[FileDrag] ❌ no web view / window");
    sendEnded(std::nullopt);
    return;
  }
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkModifierType mask{};
  double x = 0, y = 0;
  if (!pointer || !gdk_surface_get_device_position(surface, pointer, &x, &y, &mask) ||
      !(mask & GDK_BUTTON1_MASK)) {
    nativeLog("[FileDrag] ❌ mouse already released");
    sendEnded(std::nullopt);
    return;
  }
  // A new request replaces a watch that is still waiting, so at most one is armed.
  removeWatch();
  pendingPath_ = path;
  pendingPreview_ = preview;
  // The reference lets the controller be removed later even if the window is closed in the
  // meantime.
  watchedWindow_ = GTK_WIDGET(g_object_ref(root));
  watch_ = gtk_event_controller_legacy_new();
  // Capturing at the window lets the watch see events before the web view can consume them.
  gtk_event_controller_set_propagation_phase(watch_, GTK_PHASE_CAPTURE);
  g_signal_connect(watch_, "event", G_CALLBACK(watchedEventThunk), this);
  gtk_widget_add_controller(watchedWindow_, watch_);
}

// Safe to call with no watch armed. The members are cleared at once, so a new watch can be set up
// before the old controller is gone; the idle callback owns the pair and the window's reference
// and does not use this object, which may have been destroyed by then.
void FileDragOut::removeWatch() {
  if (!watch_) return;
  g_signal_handlers_disconnect_by_data(watch_, this);
  // Not inside the controller's own event: it goes once that is over.
  gtk_event_controller_set_propagation_phase(watch_, GTK_PHASE_NONE);
  GtkEventController* controller = std::exchange(watch_, nullptr);
  GtkWidget* window = std::exchange(watchedWindow_, nullptr);
  g_idle_add_once(
      [](gpointer data) {
        auto* pair = static_cast<std::pair<GtkWidget*, GtkEventController*>*>(data);
        gtk_widget_remove_controller(pair->first, pair->second);
        g_object_unref(pair->first);
        delete pair;
      },
      new std::pair<GtkWidget*, GtkEventController*>(window, controller));
}

gboolean FileDragOut::watchedEventThunk(GtkEventControllerLegacy*, GdkEvent* event, gpointer self) {
  return static_cast<FileDragOut*>(self)->onWatchedEvent(event);
}

// Ends the watch on whichever comes first, the primary button's release or a move with it held.
// Returning true stops the event there, so the web view does not also act on the move that began
// the drag; other events pass through.
bool FileDragOut::onWatchedEvent(GdkEvent* event) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type == GDK_BUTTON_RELEASE && gdk_button_event_get_button(event) == GDK_BUTTON_PRIMARY) {
    removeWatch();
    nativeLog("[FileDrag] ❌ released before the drag moved");
    sendEnded(std::nullopt);
    return false;  // the page still gets its release
  }
  if (type == GDK_MOTION_NOTIFY && (gdk_event_get_modifier_state(event) & GDK_BUTTON1_MASK)) {
    removeWatch();
    startSession(event);
    return true;
  }
  return false;
}

void FileDragOut::startSession(GdkEvent* event) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_));
  if (!root) return;
  const fs::path file = pendingPath_;
  GFile* gfile = g_file_new_for_path(file.c_str());
  GdkFileList* files = gdk_file_list_new_from_array(&gfile, 1);
  // Lines of text/uri-list end in CRLF, the last one included.
  const std::string uriList = fileURI(file) + "\r\n";
  GBytes* uriBytes = g_bytes_new(uriList.data(), uriList.size());
  // The file is offered in two forms: a file list for GTK targets, including the drop target on
  // this view, and a URI list for other programs. The providers hold their own copies or
  // references, so the local ones are released below, and the union takes over both providers.
  GdkContentProvider* parts[] = {gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files),
                                 gdk_content_provider_new_for_bytes("text/uri-list", uriBytes)};
  g_bytes_unref(uriBytes);
  g_boxed_free(GDK_TYPE_FILE_LIST, files);
  g_object_unref(gfile);
  GdkContentProvider* content = gdk_content_provider_new_union(parts, G_N_ELEMENTS(parts));

  if (drag_) {
    g_signal_handlers_disconnect_by_data(drag_, this);
    g_object_unref(drag_);
    drag_ = nullptr;
  }
  // The returned reference belongs to drag_ and is released in finish, in the destructor or when
  // another session replaces it.
  drag_ = gdk_drag_begin(gtk_native_get_surface(GTK_NATIVE(root)), gdk_event_get_device(event), content,
                         GDK_ACTION_COPY, 0, 0);
  g_object_unref(content);
  if (!drag_) {
    nativeLog("[FileDrag] ❌ the drag could not start");
    sendEnded(std::nullopt);
    return;
  }
  // Reset before any signal can arrive. A zero lastReportAt_ means nothing was reported yet, so
  // the first move goes to the page without waiting.
  ended_ = false;
  lastPoint_.reset();
  lastReportAt_ = 0;
  // This signal comes once the destination has finished reading the data, not at the moment of
  // release, so the drag must be kept until then.
  g_signal_connect(drag_, "dnd-finished", G_CALLBACK(dropPerformedThunk), this);
  g_signal_connect(drag_, "cancel", G_CALLBACK(cancelThunk), this);
  // The type's icon at once; the picture once decoded off the main thread
  // (a received file is whatever its sender made it), if the drag is still on.
  if (GdkPaintable* icon = typeIcon(GTK_WIDGET(view_), file)) {
    setDragIcon(drag_, icon);
    g_object_unref(icon);
  }
  // Each drag gets its own flag. Resetting the shared one instead would revive a decode still
  // running for the previous drag.
  pictureStop_->store(true);
  pictureStop_ = std::make_shared<std::atomic<bool>>(false);
  if (!pictureDecoder_) pictureDecoder_ = std::make_unique<platform::WorkerPool>("com.orvik.dragPictures", 1);
  // The job holds its own reference to the drag, so the address cannot be reused by a later drag
  // and the comparison in the posted callback stays meaningful.
  pictureDecoder_->post([weak = lifetime_.weak(this), drag = GDK_DRAG(g_object_ref(drag_)), file,
                         preview = pendingPreview_, stopped = pictureStop_] {
    GdkTexture* picture = decodeDragPicture(file, preview, stopped.get());
    // GDK objects belong to the main thread, so the icon is set and both references are dropped
    // there, even when the picture is no longer wanted.
    platform::mainQueue().post([weak, drag, picture] {
      auto* self = weak.get();
      if (self && picture && self->drag_ == drag && !self->ended_) setDragIcon(drag, GDK_PAINTABLE(picture));
      if (picture) g_object_unref(picture);
      g_object_unref(drag);
    });
  });
  nativeLog("[FileDrag] ✅ drag started: " + file.filename().string() + " (event " +
            std::to_string(int(gdk_event_get_event_type(event))) + ", from " + G_OBJECT_TYPE_NAME(view_) + ")");
}

// Widget coordinates are divided by the zoom: at zoom 1.5 the point 150, 75 becomes 100, 50 in the
// page.
FileDragOut::PagePoint FileDragOut::toPage(double x, double y) const {
  const double zoom = webkit_web_view_get_zoom_level(view_);
  return zoom > 0 ? PagePoint{x / zoom, y / zoom} : PagePoint{x, y};
}

void FileDragOut::motionThunk(GtkDropControllerMotion* motion, double x, double y, gpointer data) {
  auto* self = static_cast<FileDragOut*>(data);
  GdkDrop* drop = gtk_drop_controller_motion_get_drop(motion);
  // Enter and motion both come here. Drags from elsewhere are ignored, so the page hears only of
  // this object's own.
  if (self->drag_ && drop && gdk_drop_get_drag(drop) == self->drag_) self->onMotion(x, y);
}

void FileDragOut::leaveThunk(GtkDropControllerMotion*, gpointer data) {
  auto* self = static_cast<FileDragOut*>(data);
  // finish clears drag_, so a leave arriving after it sends nothing and the end stays the last
  // message of a drag.
  if (self->drag_ && !self->ended_) self->onLeave();
}

void FileDragOut::onMotion(double x, double y) {
  // Stored before the rate limit, so the end of the drag reports the newest point even if the page
  // was not told of it. With an interval of 40,000 µs, moves at 0, 25 and 50 ms are sent at 0 and
  // 50.
  lastPoint_ = toPage(x, y);
  const std::int64_t now = g_get_monotonic_time();
  if (lastReportAt_ != 0 && now - lastReportAt_ < std::int64_t(kMoveReportInterval * 1e6)) return;
  lastReportAt_ = now;
  platform::callPage(page_, platform::pageFunctionCall(
                                kMovedFunction, {nlohmann::json{{"x", lastPoint_->x}, {"y", lastPoint_->y}}}));
}

// Not rate limited, as the page must learn that the pointer is gone. Clearing the point makes a
// drop elsewhere end with null, and stamping the time holds back a quick return for one interval.
void FileDragOut::onLeave() {
  lastPoint_.reset();
  lastReportAt_ = g_get_monotonic_time();
  platform::callPage(page_, platform::pageFunctionCall(kMovedFunction, {nullptr}));
}

gboolean FileDragOut::acceptThunk(GtkDropTarget*, GdkDrop* drop, gpointer data) {
  auto* self = static_cast<FileDragOut*>(data);
  // For a drag from another program gdk_drop_get_drag gives null, so without the test of drag_ it
  // would equal an empty drag_ and be accepted here.
  return self->drag_ && gdk_drop_get_drag(drop) == self->drag_;
}

gboolean FileDragOut::dropThunk(GtkDropTarget*, const GValue*, double x, double y, gpointer data) {
  // A drop of our own file on the page: the page decides what it means.
  static_cast<FileDragOut*>(data)->lastPoint_ = static_cast<FileDragOut*>(data)->toPage(x, y);
  // Accepts the drop without reading the files. The page is told later, when the drag's finished
  // signal brings finish the point stored here.
  return TRUE;
}

void FileDragOut::dropPerformedThunk(GdkDrag* drag, gpointer data) {
  static_cast<FileDragOut*>(data)->finish(gdk_drag_get_selected_action(drag));
}

void FileDragOut::cancelThunk(GdkDrag* drag, GdkDragCancelReason, gpointer data) {
  auto* self = static_cast<FileDragOut*>(data);
  // Where the pointer is now, not where the page last heard of it: a drag
  // let go at once after leaving the page is reported before its leaving.
  self->lastPoint_ = self->pointerOverPage(gdk_drag_get_device(drag));
  self->finish(static_cast<GdkDragAction>(0));
}

// Goes from surface to window widget, to view, to page. With a surface point 120, 80, a surface
// offset of 20, 20 and the view 10 below the window's top, the view point is 100, 50, which zoom 2
// turns into 50, 25. Any failed step, or a point outside the view, gives no point.
std::optional<FileDragOut::PagePoint> FileDragOut::pointerOverPage(GdkDevice* device) const {
  GtkNative* native = gtk_widget_get_native(GTK_WIDGET(view_));
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface || !device) return std::nullopt;
  double surfaceX = 0, surfaceY = 0;
  if (!gdk_surface_get_device_position(surface, device, &surfaceX, &surfaceY, nullptr)) return std::nullopt;
  double offsetX = 0, offsetY = 0;
  gtk_native_get_surface_transform(native, &offsetX, &offsetY);
  double x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(native), GTK_WIDGET(view_), surfaceX - offsetX, surfaceY - offsetY,
                                        &x, &y) ||
      !gtk_widget_contains(GTK_WIDGET(view_), x, y)) {
    return std::nullopt;
  }
  return toPage(x, y);
}

void FileDragOut::finish(GdkDragAction action) {
  // The first ending signal wins; a later one finds no drag, so the page hears of one end for each
  // drag.
  if (ended_ || !drag_) return;
  ended_ = true;
  pictureStop_->store(true);
  const int operation = (action & GDK_ACTION_COPY) ? 1 : 0;
  const std::optional<PagePoint> point = lastPoint_;
  if (point) {
    nativeLog("[FileDrag] let go over the app at " + std::to_string(static_cast<long long>(point->x)) + "," +
              std::to_string(static_cast<long long>(point->y)) + " (operation " + std::to_string(operation) + ")");
  } else {
    nativeLog("[FileDrag] ended (operation " + std::to_string(operation) + ")");
  }
  // A drag that went nowhere slides back to where it came from; one given up
  // over the page stays there, as the page takes it back itself.
  GdkDrag* drag = std::exchange(drag_, nullptr);
  g_signal_handlers_disconnect_by_data(drag, this);
  // The flag tells GDK whether the drop succeeded; false plays the slide back. Escape over the
  // page gives operation 0 but a point, hence true, while a release over empty desktop gives
  // false.
  gdk_drag_drop_done(drag, operation != 0 || point.has_value());
  // This runs inside the drag's own signal, so its last reference is dropped only after the
  // emission is over.
  g_idle_add_once([](gpointer d) { g_object_unref(d); }, drag);
  sendEnded(point);
}

}  // namespace orvik
