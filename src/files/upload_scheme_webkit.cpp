/*
 * Carries upload requests from WebKit to the handler and replies back. answerOrvikUploadRequest
 * copies the request's head, then hands startTask a body reader and a reply function that share
 * one reference to the WebKit request. Once the reader is called, readNextStep and onStepRead take
 * turns until the stream ends or fails, and finishBody reports the outcome once. OrvikUploadScheme
 * owns the worker pools and joins them with the handler and the transcoding jobs.
 */
#include "files/upload_scheme_webkit.h"

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <string>

#include "files/transcoding_uploads.h"
#include "platform/dispatch/worker_pool.h"
#include "platform/page/local_schemes.h"

namespace orvik {
namespace {

// Only a URL that is not empty is stored, so the field otherwise keeps its default and the handler
// can tell that there was none.
UploadRequest requestFrom(WebKitURISchemeRequest* request) {
  platform::SchemeRequestHead head = platform::readSchemeRequest(request);
  UploadRequest value;
  value.method = std::move(head.method);
  if (!head.url.empty()) value.url = std::move(head.url);
  value.headers = std::move(head.headers);
  return value;
}

// One body being read: the stream, what has arrived, and whom to tell.
struct BodyRead {
  // Owned: the destructor drops the reference that WebKit handed over with the body.
  GInputStream* stream = nullptr;
  std::string bytes;
  // Stays empty without a Content-Length, and then reaching the end of the stream is enough for a
  // complete body.
  std::optional<std::int64_t> announced;
  std::function<void(UploadBody)> done;

  ~BodyRead() {
    if (stream) g_object_unref(stream);
  }
};

// Ends the read and frees it. The callback is moved out first, since it lives inside the object
// being deleted, and it runs last, when the stream has already been released. Callers must not
// touch read afterwards.
void finishBody(BodyRead* read, UploadBody body) {
  auto done = std::move(read->done);
  delete read;
  done(std::move(body));
}

void readNextStep(BodyRead* read);

void onStepRead(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  GBytes* step = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  // A null result is a failed read. What arrived before it still goes to the callback, marked
  // incomplete.
  if (!step) {
    UploadBody body{std::move(read->bytes), false, error ? error->message : "read failed"};
    if (error) g_error_free(error);
    finishBody(read, std::move(body));
    return;
  }
  gsize size = 0;
  const auto* stepBytes = static_cast<const char*>(g_bytes_get_data(step, &size));
  // GIO reports the end of a stream as a step of zero bytes. Only here can the total be compared:
  // 7 bytes where 10 were announced make the body incomplete, and so would 12.
  if (size == 0) {
    g_bytes_unref(step);
    UploadBody body{std::move(read->bytes), true, {}};
    if (read->announced && static_cast<std::int64_t>(body.bytes.size()) != *read->announced) {
      body.complete = false;
      body.error = "body of " + std::to_string(body.bytes.size()) + " bytes where " +
                   std::to_string(*read->announced) + " were announced";
    }
    finishBody(read, std::move(body));
    return;
  }
  // The bytes must be copied before the unref, because stepBytes points into the GBytes.
  read->bytes.append(stepBytes, size);
  g_bytes_unref(step);
  // The next read starts only after this one has finished, as a GInputStream allows one pending
  // operation at a time.
  readNextStep(read);
}

void readNextStep(BodyRead* read) {
  g_input_stream_read_bytes_async(read->stream, OrvikUploadSchemeHandler::kBodyReadStep, G_PRIORITY_DEFAULT, nullptr,
                                  onStepRead, read);
}

using HeldRequest = std::shared_ptr<WebKitURISchemeRequest>;

// Reads the announced length now and captures the number, because the caller moves the request
// value away before the reader runs.
OrvikUploadSchemeHandler::BodyReader bodyReaderFor(HeldRequest request, const UploadRequest& value) {
  std::optional<std::int64_t> announced;
  if (const auto length = value.header("Content-Length")) announced = parseDecimalHeader(*length);
  return [request = std::move(request), announced](std::function<void(UploadBody)> done) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request.get());
    // WebKit gives no stream for a request without a body. That is fine when no length or a length
    // of 0 was announced, and incomplete otherwise.
    if (!stream) {
      UploadBody body;
      if (announced && *announced != 0) {
        body.complete = false;
        body.error = "no body where " + std::to_string(*announced) + " bytes were announced";
      }
      done(std::move(body));
      return;
    }
    // From here the pending callback owns the object, until finishBody deletes it.
    auto* read = new BodyRead{stream, {}, announced, std::move(done)};
    readNextStep(read);
  };
}

void finish(WebKitURISchemeRequest* request, UploadResponse response) {
  // Must come before the move below, which empties the body.
  const auto length = static_cast<std::int64_t>(response.body.size());
  GInputStream* body = platform::newMemoryInputStream(std::move(response.body));
  platform::finishSchemeRequest(request, response.status, response.headers, body, length);
  g_object_unref(body);
}

}  // namespace

void answerOrvikUploadRequest(const std::shared_ptr<OrvikUploadSchemeHandler>& handler,
                              WebKitURISchemeRequest* request) {
  UploadRequest value = requestFrom(request);
  // Balanced by the deleter of held, which runs when the last copy in the reader or the reply is
  // gone.
  g_object_ref(request);
  // Held by the body reader and the reply until both are done with it.
  HeldRequest held(request, [](WebKitURISchemeRequest* r) { g_object_unref(r); });
  // Has to come before startTask, which takes value by move, because the reader looks up
  // Content-Length in it.
  OrvikUploadSchemeHandler::BodyReader reader = bodyReaderFor(held, value);
  handler->startTask(std::move(value), std::move(reader),
                     [held](UploadResponse response) { finish(held.get(), std::move(response)); });
}

std::function<void(WebKitURISchemeRequest*)> orvikUploadRequestHandler(
    std::shared_ptr<OrvikUploadSchemeHandler> handler) {
  return [handler = std::move(handler)](WebKitURISchemeRequest* request) { answerOrvikUploadRequest(handler, request); };
}

void registerOrvikUploadScheme(WebKitWebContext* context, std::shared_ptr<OrvikUploadSchemeHandler> handler) {
  platform::registerLocalScheme(context, platform::kOrvikUploadScheme, orvikUploadRequestHandler(std::move(handler)));
}

namespace {
// Transcodings at once: each one keeps the encoder's threads busy.
constexpr int kTranscodeWorkers = 2;
constexpr int kThumbnailWorkers = 2;
}  // namespace

OrvikUploadScheme::OrvikUploadScheme(DocTransferManager& documents, ImgTransferManager& images,
                                     VideoTransferManager& videos,
                                     OrvikUploadSchemeHandler::OriginCheck isTrustedOrigin)
    : thumbnails_(std::make_unique<platform::WorkerPool>("com.orvik.uploadThumbnails", kThumbnailWorkers)),
      transcodes_(std::make_unique<platform::WorkerPool>("com.orvik.transcode", kTranscodeWorkers)) {
  // The pools are built in the initialiser list because the jobs here and the handler below are
  // given references to them.
  transcoding_ = std::make_shared<TranscodingUploads>(TranscodingUploads::defaultFolder(), *transcodes_,
                                                      VideoTranscoder::transcode);
  handler_ = std::make_shared<OrvikUploadSchemeHandler>(OrvikUploadSchemeHandler::Collaborators{
      documents, images, videos, *thumbnails_, std::move(isTrustedOrigin), transcoding_, {}, {}});
}

OrvikUploadScheme::~OrvikUploadScheme() {
  // A transcoding in flight may take minutes: quitting does not wait for it.
  // It holds nothing of ours but weakly, and the process ends around it.
  (void)transcodes_.release();
  // Ends the thumbnail pool while handler_ still exists. Left to member order, handler_ would be
  // destroyed first.
  thumbnails_.reset();
}

}  // namespace orvik
