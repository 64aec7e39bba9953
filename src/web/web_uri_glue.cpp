/*
 * Turns the C values of GLib, libsoup and WebKit into standard strings and byte vectors, and runs
 * the script that names a view's bridge. The results are copies, so callers have nothing to
 * release.
 */
#include "web/web_uri_glue.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include "core/web_address.h"
#include "web/page_scripts.h"

namespace orvik {

std::string hostOf(const std::string& uri) {
  const auto address = parseWebAddress(uri);
  return address ? address->host : std::string();
}

std::string schemeOf(const std::string& uri) {
  // The peeked scheme is an interned lower-case string owned by GLib and is not freed.
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  return scheme ? scheme : "";
}

std::vector<DerBytes> chainOf(GTlsCertificate* certificate) {
  std::vector<DerBytes> chain;
  for (GTlsCertificate* current = certificate; current; current = g_tls_certificate_get_issuer(current)) {
    GByteArray* der = nullptr;
    // g_object_get hands over a reference to the bytes, hence the unref below; the issuer pointer
    // in the loop is borrowed.
    g_object_get(current, "certificate", &der, nullptr);
    if (!der) break;
    chain.emplace_back(der->data, der->data + der->len);
    g_byte_array_unref(der);
  }
  return chain;
}

std::string refererOf(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  return referer ? referer : "";
}

std::string newBridgeViewName() {
  char* made = g_uuid_string_random();
  std::string name = made;
  g_free(made);
  return name;
}

void nameBridgeView(WebKitWebView* view, const std::string& name) {
  const auto script = page_scripts::bridgeViewScript(name);
  // No callback is given, so a script that fails goes unnoticed here.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      page_scripts::kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace orvik
