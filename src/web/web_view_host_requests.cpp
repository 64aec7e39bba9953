// What the main view's page asks of the desktop: files to pick, the camera
// and microphone, new windows (the browser, or a call window), and its
// context menu.
#include "web/web_view_host.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "core/file_security.h"
#include "core/native_logger.h"
#include "core/service_config.h"
#include "core/web_address.h"
#include "platform/capture/capture_authorization.h"
#include "platform/dispatch/task_queue.h"
#include "web/call_window_web_view.h"
#include "web/context_menu_trim.h"
#include "web/navigation/browser_hand_off.h"
#include "web/web_uri_glue.h"

namespace orvik {
namespace {

// The open panel waits this long, so WebKit's signal has returned.
constexpr double kOpenPanelDelaySeconds = 0.05;

bool isImageOrMediaAction(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool WebViewHost::onRunFileChooser(WebKitFileChooserRequest* request) {
  // Shown a moment later, from the main loop rather than inside WebKit's signal.
  g_object_ref(request);
  platform::mainQueue().postAfter(kOpenPanelDelaySeconds, [weak = lifetime_.weak(this), request] {
    if (auto* self = weak.get()) {
      self->showFileChooser(request);
    } else {
      webkit_file_chooser_request_cancel(request);
    }
    g_object_unref(request);
  });
  return TRUE;
}

void WebViewHost::showFileChooser(WebKitFileChooserRequest* request) {
  cancelFileChooser();
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_));
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      nullptr, GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                       webkit_file_chooser_request_get_select_multiple(request));
  if (!allowedFileTypes_.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    for (const auto& type : allowedFileTypes_) gtk_file_filter_add_mime_type(filter, type.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    g_object_unref(filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  fileChooser_ = GTK_NATIVE_DIALOG(chooser);
  fileChooserRequest_ = WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request));
  g_signal_connect(chooser, "response", G_CALLBACK(fileChooserResponseThunk), this);
  gtk_native_dialog_show(fileChooser_);
}

void WebViewHost::onFileChooserResponse(int response) {
  if (!fileChooser_) return;
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(fileChooser_));
    for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
      GFile* file = G_FILE(g_list_model_get_item(files, i));
      if (char* path = g_file_get_path(file)) {
        if (options_.filesPicked) options_.filesPicked(path);
        paths.emplace_back(path);
        g_free(path);
      }
      g_object_unref(file);
    }
    g_object_unref(files);
  }
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(fileChooserRequest_);
  } else {
    std::vector<const char*> list;
    for (const auto& path : paths) list.push_back(path.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(fileChooserRequest_, list.data());
  }
  g_signal_handlers_disconnect_by_data(fileChooser_, this);
  g_object_unref(fileChooser_);
  g_object_unref(fileChooserRequest_);
  fileChooser_ = nullptr;
  fileChooserRequest_ = nullptr;
}

void WebViewHost::cancelFileChooser() {
  if (!fileChooser_) return;
  g_signal_handlers_disconnect_by_data(fileChooser_, this);
  gtk_native_dialog_hide(fileChooser_);
  webkit_file_chooser_request_cancel(fileChooserRequest_);
  g_object_unref(fileChooser_);
  g_object_unref(fileChooserRequest_);
  fileChooser_ = nullptr;
  fileChooserRequest_ = nullptr;
}

bool WebViewHost::onPermissionRequest(WebKitPermissionRequest* request) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;  // WebKit denies what we leave alone
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  // Requests carry no frame: the top document decides. A cross-origin frame
  // reaches this point only when the trusted top page delegated capture to it.
  // The document that asks is the one shown, not one still loading.
  const bool trustedTop = bridgeOpen_ && options_.service->isTrustedOrigin(shownURI_);
  if (!trustedTop || webkit_user_media_permission_is_for_display_device(media)) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  g_object_ref(request);
  platform::decideMediaCapture(captureAuthorization_, webkit_user_media_permission_is_for_video_device(media),
                     [request](bool grant) {
                       // Answered on the main queue, whatever thread the system answered on.
                       platform::mainQueue().post([request, grant] {
                         if (grant) {
                           webkit_permission_request_allow(request);
                         } else {
                           webkit_permission_request_deny(request);
                         }
                         g_object_unref(request);
                       });
                     });
  return TRUE;
}

GtkWidget* WebViewHost::onCreate(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* target = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!target) return nullptr;
  const std::string wanted = target;
  if (!CallWindowWebViews::hasMarker(wanted)) {
    if (!handOff_->mayHandOn(wanted, BrowserHandOff::askingOf(action, trustedOrigin()))) {
      nativeLog("[WebView] new window for " + hostOf(wanted) + " kept from the browser (no click of the user's for it)");
    } else if (options_.openOutside) {
      options_.openOutside(wanted);
    } else {
      SafeURLOpener::open(wanted);
    }
    return nullptr;
  }
  // An in-app window only for the service's own call page, asked for by the
  // service's own verified page: a frame or a foreign page cannot open one
  // on any site by naming the marker. WebKitGTK does not say which frame
  // asked; the request's Referer does (the opener's address, or its origin
  // when the call page is of another origin), and no document can write
  // another origin's there. A document that sends none proves nothing.
  const bool trustedTop = bridgeOpen_ && options_.service->isTrustedOrigin(shownURI_);
  const std::string opener = refererOf(request);
  const bool trustedOpener = options_.service->isTrustedOrigin(opener);
  if (!callWindows_ || !trustedTop || !trustedOpener || !callWindows_->isTrustedCallURL(wanted)) {
    nativeLog("[WebView] call window refused for " + hostOf(wanted) + " (not the service's own page" +
              (trustedTop && !trustedOpener ? ": asked for by a document of another origin)" : ")"));
    return nullptr;
  }
  return GTK_WIDGET(callWindows_->make(view_, wanted, scriptInputs_.deviceUdid));
}

void WebViewHost::setCallWindow(CallWindowSignals* signals, std::function<void(CallPageView)> showWindow) {
  CallWindowWebViews::Options options;
  options.service = options_.service;
  options.signals = signals;
  options.showWindow = std::move(showWindow);
  options.openOutside = options_.openOutside;
  options.pinnedTrustHolds = [weak = lifetime_.weak(this)](GTlsCertificate* certificate, const std::string& host) {
    auto* self = weak.get();
    return self && self->pinnedTrustHolds(certificate, host);
  };
  options.inspectorAllowed = [weak = lifetime_.weak(this)] {
    auto* self = weak.get();
    return self && self->inspectorAllowed_;
  };
  callWindows_ = std::make_unique<CallWindowWebViews>(std::move(options));
}

bool WebViewHost::onContextMenu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<ContextMenuEntry> entries;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    items.push_back(item);
    entries.push_back({static_cast<bool>(webkit_context_menu_item_is_separator(item)),
                       webkit_context_menu_item_get_submenu(item) != nullptr,
                       isImageOrMediaAction(webkit_context_menu_item_get_stock_action(item))});
  }
  const auto kept = trimmedContextMenu(entries);
  std::vector<bool> keep(items.size(), false);
  for (auto index : kept) keep[index] = true;
  for (std::size_t i = items.size(); i-- > 0;) {
    if (!keep[i]) webkit_context_menu_remove(menu, items[i]);
  }
  return FALSE;
}

}  // namespace orvik
