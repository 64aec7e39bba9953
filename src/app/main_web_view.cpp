/*
 * Assembles the web view from its parts and takes it apart again. The load state is made first
 * because the host and the overlays share it, and the bridge is connected before the host starts,
 * so that the first page messages find a receiver.
 */
#include "app/main_web_view.h"

#include "core/service_config.h"
#include "platform/dispatch/task_queue.h"

namespace orvik {

std::unique_ptr<MainWebView> MainWebView::install(Gtk::Overlay& overlay, Gtk::Box& pageSlot, Services services,
                                                  Options given) {
  std::unique_ptr<MainWebView> made(new MainWebView());
  auto* self = made.get();
  self->pageSlot_ = &pageSlot;
  std::function<bool()> isActive = std::move(given.isApplicationActive);
  if (!isActive) {
    // The window is looked up at each call, so the overlay need not be in one yet; without a
    // window the answer is inactive.
    isActive = [&overlay] {
      auto* window = dynamic_cast<Gtk::Window*>(overlay.get_root());
      return window && window->is_active();
    };
  }
  self->state_ = std::make_shared<WebViewState>(platform::mainQueue(), services.diagnostics, std::move(isActive));

  WebViewHostOptions options;
  options.url = services.service.webAppURL;
  options.service = &services.service;
  options.deviceUdidProvider = given.deviceUdid;
  options.logDistribution = std::move(given.logDistribution);
  options.filesPicked = std::move(given.filesPicked);
  options.storedRingtone = std::move(given.storedRingtone);
  options.filterStoreFolder = std::move(given.filterStoreFolder);
  options.contentFilter = std::move(given.contentFilter);
  self->host_ = std::make_unique<WebViewHost>(std::move(options), services.session, self->state_, services.diagnostics,
                                              services.captureAuthorization);

  BridgeDispatcher::Collaborators collaborators;
  // Binds to the configuration itself, not to `services`, which ends with this call.
  collaborators.isTrustedOrigin = [&service = services.service](const WebOrigin& origin) {
    return service.isTrustedOrigin(origin);
  };
  collaborators.hasCredentials = std::move(given.hasCredentials);
  collaborators.fetchCredentials = std::move(given.fetchCredentials);
  self->bridge_ = std::make_unique<BridgeDispatcher>(std::move(collaborators));
  self->host_->setBridgeMessageHandler([self](const BridgeMessage& message) { self->bridge_->didReceive(message); });

  Gtk::Widget* view = Glib::wrap(self->host_->widget());
  view->set_hexpand(true);
  view->set_vexpand(true);
  pageSlot.append(*view);
  self->overlays_ = std::make_unique<WebOverlayLayer>(overlay, self->state_, services.network,
                                                      std::move(services.isDarkMode), WebOverlayLayer::Actions{});
  self->host_->start();
  return made;
}

MainWebView::~MainWebView() {
  // The handler holds a raw pointer to this object, and bridge_ is destroyed before host_, being
  // declared after it. Clearing the handler first keeps a late message from reaching a bridge that
  // is gone.
  host_->setBridgeMessageHandler({});
  host_->coordinator().setCredentialFetcher(nullptr);
  overlays_.reset();
  if (pageSlot_ && host_) pageSlot_->remove(*Glib::wrap(host_->widget()));
}

}  // namespace orvik
