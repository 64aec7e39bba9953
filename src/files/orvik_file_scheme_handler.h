// OrvikFileSchemeHandler answers the page's loads of "orvikfile://" + an
// absolute path: local files served as HTTP responses, with byte ranges for
// media elements and CORS headers because the page's origin is not the
// scheme's. The logic here works on our own small request and response
// values; orvik_file_scheme_webkit.h turns WebKit's scheme requests into
// them.
//
// What is served is limited by FileAccessPolicy: decided on the resolved
// path before the file is opened (so a FIFO or a device is refused without
// being touched), and again on the opened file's real path. Only the
// requested range is read: a body up to kInMemoryBodyLimit is read into
// memory on a read worker, a longer one is handed over as an open file and a
// byte span to stream from.
//
// Only loads that a trusted document made are served, as far as WebKit tells:
// the request's Origin when it has one, else its Referer, else the top
// document of the web view that made it. WebKit sends image loads with
// neither header, so a frame of another origin is judged by the top document
// there: what it can still learn is in the README.
//
// Every response forbids sniffing and sandboxes the document it may become:
// a received SVG or HTML file never runs script with this scheme's origin,
// from which every other served file would be same-origin.
//
// The handler is owned by a std::shared_ptr: a read in flight holds it
// weakly, and a load whose handler has gone is answered as not found.
//
// THREAD-SAFETY: startTask on the main queue; its completion runs once, on
// the main queue. Files are opened and read on the worker pool
// "com.orvik.fileScheme", kReadWorkers loads at a time, so one slow file (a
// stalled network mount) holds one worker, not every later load. The static
// helpers are pure.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_access_policy.h"
#include "platform/dispatch/worker_pool.h"
#include "platform/page/local_schemes.h"

namespace orvik {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
  bool operator==(const ByteRange&) const = default;
};

// An open file descriptor, closed with the last owner.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

class OrvikFileSchemeHandler : public std::enable_shared_from_this<OrvikFileSchemeHandler> {
 public:
  enum class SchemeError { invalidURL, fileNotFound, responseCreationFailed };

  using Headers = platform::SchemeHeaders;

  struct Request {
    std::string method;  // empty when the load has none
    std::string url;
    Headers headers;
    // The top document of the web view that made the load; empty when
    // WebKit names none.
    std::string viewURI;
    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
  };

  struct Response {
    int status = 200;
    Headers headers;  // in the order built
    // The body: `bytes`, or, when `file` is set, `length` bytes of it from
    // `offset` on.
    std::string bytes;
    std::shared_ptr<OpenFile> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t bodyLength() const { return file ? length : bytes.size(); }
    std::optional<std::string> header(std::string_view name) const;
  };

  struct Result {
    std::optional<Response> response;  // set unless the load failed
    SchemeError error = SchemeError::fileNotFound;
    std::string errorText;  // the error's description, for the failed load
  };

  using Completion = std::function<void(Result result)>;
  // Whether a load made by a document of `origin` is answered: given the
  // Origin header, else the whole Referer address, else the view's address,
  // so it must read the origin (scheme, host and port) out of an address.
  using OriginCheck = std::function<bool(std::string_view origin)>;

  // Opens an allowed file's real path for reading: a file descriptor, or -1
  // with errno set. Called on a read worker; tests hand in a slow one.
  using FileOpener = std::function<int(const std::filesystem::path& realPath)>;
  static FileOpener openForReading();

  static constexpr std::uint64_t kInMemoryBodyLimit = 4 * 1024 * 1024;
  static constexpr int kReadWorkers = 4;

  OrvikFileSchemeHandler(FileAccessPolicy& policy, OriginCheck isTrustedOrigin,
                         FileOpener opener = openForReading());
  ~OrvikFileSchemeHandler();

  // Answers one load through `completion`, exactly once, on the main queue.
  void startTask(Request request, Completion completion);

  // The whole answer to one request, made synchronously on the calling
  // thread (the read queue in the program; tests and benchmarks call it
  // directly).
  Result serve(const Request& request) const;

  static std::string describe(SchemeError error, std::string_view path);
  // The MIME type for a path's lower-cased extension.
  static std::string mimeType(std::string_view path);
  // A "Range" value against a file of `total` bytes: a byte range inside the
  // file, or none (the whole file is then sent with 200).
  static std::optional<ByteRange> parseRange(std::string_view value, std::uint64_t total);
  // The percent-decoded absolute file path of an "orvikfile:" URL (host,
  // query and fragment ignored); none for anything else.
  static std::optional<std::string> filePath(std::string_view url);

 private:
  static Result failure(SchemeError error, std::string_view path);
  bool madeByTrustedDocument(const Request& request) const;
  static Response preflightResponse();

  FileAccessPolicy& policy_;
  OriginCheck isTrustedOrigin_;
  FileOpener opener_;
  std::unique_ptr<platform::WorkerPool> reads_;
};

}  // namespace orvik
