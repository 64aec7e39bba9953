/*
 * Turns WebKit scheme requests into handler requests and sends the results back. A result without
 * a response becomes a failed load; otherwise the body is streamed from memory or, through a
 * custom GInputStream, from a span of an open file. The stream shares ownership of the file, so it
 * stays open until WebKit lets go of the stream, which can be after the request was answered.
 */
#include "files/orvik_file_scheme_webkit.h"

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <cerrno>
#include <unistd.h>

#include "platform/page/local_schemes.h"

namespace orvik {
namespace {

// ---- A GInputStream over a span of an open file: WebKit reads the body
// piece by piece (GIO runs the reads on its worker threads), so a
// multi-gigabyte video costs no more memory than the pieces in flight.

struct FileSpanStream {
  // Has to be the first member, because GObject casts between the instance and its parent.
  GInputStream parent;
  // A pointer to a shared_ptr, because GObject allocates instances as raw memory and runs no C++
  // constructors or destructors. fileSpanFinalize deletes it.
  std::shared_ptr<OpenFile>* file;
  guint64 offset;
  guint64 remaining;
};

struct FileSpanStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(FileSpanStream, file_span_stream, G_TYPE_INPUT_STREAM)

gssize fileSpanRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<FileSpanStream*>(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  // Never reads past the span: with 100 bytes remaining, a request for 4096 reads 100, and the
  // next call returns 0, which means end of stream.
  const gsize wanted = static_cast<gsize>(std::min<guint64>(count, self->remaining));
  if (wanted == 0) return 0;
  ssize_t got;
  do {
    // pread leaves the descriptor's own position alone, so streams that share one OpenFile do not
    // disturb each other.
    got = ::pread((*self->file)->fd(), buffer, wanted, static_cast<off_t>(self->offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // Saved first, because later calls may overwrite errno.
    const int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    return -1;
  }
  if (got == 0) {
    // The file shrank after the response promised its length.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "file ended early");
    return -1;
  }
  self->offset += static_cast<guint64>(got);
  self->remaining -= static_cast<guint64>(got);
  return got;
}

void fileSpanFinalize(GObject* object) {
  auto* self = reinterpret_cast<FileSpanStream*>(object);
  delete self->file;
  self->file = nullptr;
  G_OBJECT_CLASS(file_span_stream_parent_class)->finalize(object);
}

void file_span_stream_class_init(FileSpanStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = fileSpanFinalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = fileSpanRead;
}

void file_span_stream_init(FileSpanStream* self) {
  self->file = nullptr;
  self->offset = 0;
  self->remaining = 0;
}

GInputStream* newFileSpanStream(std::shared_ptr<OpenFile> file, guint64 offset, guint64 length) {
  auto* self = static_cast<FileSpanStream*>(g_object_new(file_span_stream_get_type(), nullptr));
  self->file = new std::shared_ptr<OpenFile>(std::move(file));
  self->offset = offset;
  self->remaining = length;
  return G_INPUT_STREAM(self);
}

GQuark schemeErrorQuark() { return g_quark_from_static_string("orvik-file-scheme-error-quark"); }

OrvikFileSchemeHandler::Request requestFrom(WebKitURISchemeRequest* request) {
  platform::SchemeRequestHead head = platform::readSchemeRequest(request);
  return {std::move(head.method), std::move(head.url), std::move(head.headers), std::move(head.viewURI)};
}

void finish(WebKitURISchemeRequest* request, OrvikFileSchemeHandler::Result result) {
  if (!result.response) {
    GError* error = g_error_new_literal(schemeErrorQuark(), static_cast<int>(result.error), result.errorText.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  OrvikFileSchemeHandler::Response& response = *result.response;
  // Taken before the file or the bytes are moved out of the response below.
  const auto length = static_cast<gint64>(response.bodyLength());
  GInputStream* body = response.file ? newFileSpanStream(std::move(response.file), response.offset, response.length)
                                     : platform::newMemoryInputStream(std::move(response.bytes));
  platform::finishSchemeRequest(request, response.status, response.headers, body, length);
  // Drops the reference from creating the stream.
  g_object_unref(body);
}

}  // namespace

void answerOrvikFileRequest(const std::shared_ptr<OrvikFileSchemeHandler>& handler, WebKitURISchemeRequest* request) {
  // The answer may come after WebKit's callback has returned, so the request needs a reference
  // until finish() has used it. The callback has to run exactly once to balance it.
  g_object_ref(request);
  handler->startTask(requestFrom(request), [request](OrvikFileSchemeHandler::Result result) {
    finish(request, std::move(result));
    g_object_unref(request);
  });
}

std::function<void(WebKitURISchemeRequest*)> orvikFileRequestHandler(std::shared_ptr<OrvikFileSchemeHandler> handler) {
  return [handler = std::move(handler)](WebKitURISchemeRequest* request) { answerOrvikFileRequest(handler, request); };
}

void registerOrvikFileScheme(WebKitWebContext* context, std::shared_ptr<OrvikFileSchemeHandler> handler) {
  platform::registerLocalScheme(context, platform::kOrvikFileScheme, orvikFileRequestHandler(std::move(handler)));
}

}  // namespace orvik
