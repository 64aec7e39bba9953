/*
 * Registers URL schemes with WebKit and gives their handlers the means to read a request and
 * answer it. WebKit calls the registered handler, which can take the request apart with
 * readSchemeRequest, wrap bytes with newMemoryInputStream and end with finishSchemeRequest. Values
 * read from a request are copied into C++ strings, so they outlast it.
 */
#include "platform/page/local_schemes.h"

#include <webkit/webkit.h>

#include <strings.h>

namespace orvik::platform {

void registerLocalScheme(WebKitWebContext* context, const char* scheme, SchemeRequestHandler handler) {
  // The handler moves to the heap because it must outlive this call; WebKit passes it back as user
  // data and runs the last lambda to delete it.
  webkit_web_context_register_uri_scheme(
      context, scheme,
      [](WebKitURISchemeRequest* request, gpointer data) { (*static_cast<SchemeRequestHandler*>(data))(request); },
      new SchemeRequestHandler(std::move(handler)),
      [](gpointer data) { delete static_cast<SchemeRequestHandler*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

// The length is tested first, so the index stays in range. For "orvikfile", "ORVIKFILE:/a" matches
// with its colon at index 9, while "orvikfile" alone and "orvikfiles:/a" do not. The comparison is
// bounded by length, as a string_view need not end in a null.
bool hasScheme(std::string_view uri, std::string_view scheme) {
  return uri.size() > scheme.size() && uri[scheme.size()] == ':' &&
         ::strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0;
}

SchemeRequestHead readSchemeRequest(WebKitURISchemeRequest* request) {
  SchemeRequestHead head;
  // Each value is tested before it is assigned, since building a std::string from a null pointer
  // is undefined.
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) head.method = method;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) head.url = uri;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* text, gpointer data) {
          // A header that occurs several times gives one pair for each value.
          static_cast<SchemeHeaders*>(data)->emplace_back(name, text);
        },
        &head.headers);
  }
  if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
    if (const char* shown = webkit_web_view_get_uri(view)) head.viewURI = shown;
  }
  return head;
}

GInputStream* newMemoryInputStream(std::string bytes) {
  // The string moves to the heap so that its buffer stays put while GBytes points into it; the
  // bytes themselves are not copied again.
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  // The stream holds its own reference to the bytes, so the string is deleted when the last holder
  // lets go. The caller owns the returned stream.
  g_bytes_unref(data);
  return stream;
}

void finishSchemeRequest(WebKitURISchemeRequest* request, int status, const SchemeHeaders& headers,
                         GInputStream* body, std::int64_t length) {
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* fields = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, text] : headers) {
    soup_message_headers_append(fields, name.c_str(), text.c_str());
    // Header names have no fixed case, so "content-type" must set the response's own content type
    // as well.
    if (::strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(answer, text.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(answer, fields);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

}  // namespace orvik::platform
