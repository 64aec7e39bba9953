// Small readings of what WebKit hands the web views: a URI's host and
// scheme, and the certificate chain of a loaded page. Shared by the main web
// view and the call-window web views.
// THREAD-SAFETY: pure functions.
#pragma once

#include <string>
#include <vector>

#include "web/certificate_pinning.h"

typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _WebKitURIRequest WebKitURIRequest;
typedef struct _WebKitWebView WebKitWebView;

namespace orvik {

// Empty when parseWebAddress does not read `uri`, or it has no host: for
// what is shown and logged. Whether an address is trusted or pinned is
// asked of the service's configuration, never decided on these.
std::string hostOf(const std::string& uri);
std::string schemeOf(const std::string& uri);
// The certificate and its issuers as WebKit saw them, server's first.
std::vector<DerBytes> chainOf(GTlsCertificate* certificate);
// The Referer a request carries; empty when none (or no request).
std::string refererOf(WebKitURIRequest* request);
// A random name for one web view's bridge messages.
std::string newBridgeViewName();
// Tells the document `view` shows, in the bridge's world, that its messages
// come from `name`. Call at each commit and finish of a document the view
// vouches for: a document never told sends nothing.
void nameBridgeView(WebKitWebView* view, const std::string& name);

}  // namespace orvik
