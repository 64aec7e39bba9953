// The program's own URL schemes and the one way they are registered on a
// WebKit web context: secure and CORS-enabled (so the https page reaches them
// by fetch() and media elements), answered by the handler given. The web
// session (web/web_session.h) registers both for the program; tests and
// benchmarks register them on contexts of their own through the same call.
//
// THREAD-SAFETY: main queue (WebKit calls scheme handlers there).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GInputStream GInputStream;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebContext WebKitWebContext;

namespace orvik::platform {

// Local files the page may load back (files/orvik_file_scheme_handler.h).
inline constexpr const char* kOrvikFileScheme = "orvikfile";
// Files the user picked for upload.
inline constexpr const char* kOrvikUploadScheme = "orvikupload";

using SchemeRequestHandler = std::function<void(WebKitURISchemeRequest* request)>;

// Registers `scheme` on `context`: every request goes to `handler`, which
// must finish it. The handler lives as long as the context.
void registerLocalScheme(WebKitWebContext* context, const char* scheme, SchemeRequestHandler handler);

// Whether `uri` is an address of `scheme` (compared without regard to case).
bool hasScheme(std::string_view uri, std::string_view scheme);

// ---- What the scheme handlers share in reading a request and answering it.

using SchemeHeaders = std::vector<std::pair<std::string, std::string>>;

struct SchemeRequestHead {
  std::string method;  // empty when the request has none
  std::string url;     // empty when the request has none
  SchemeHeaders headers;
  // The address of the top document of the web view that made the request;
  // empty when WebKit names no view or the view shows nothing.
  std::string viewURI;
};

SchemeRequestHead readSchemeRequest(WebKitURISchemeRequest* request);

// A stream over `bytes`, which it owns.
GInputStream* newMemoryInputStream(std::string bytes);

// Answers `request` with `status`, `headers` (Content-Type among them, since
// the response's content type alone does not reach fetch()) and `length`
// bytes of `body` (the caller keeps its own reference).
void finishSchemeRequest(WebKitURISchemeRequest* request, int status, const SchemeHeaders& headers,
                         GInputStream* body, std::int64_t length);

}  // namespace orvik::platform
