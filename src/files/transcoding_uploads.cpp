/*
 * Takes a video in pieces, has it transcoded in the background and answers with the result. A job
 * sits in `jobs_` under its transfer id: start() opens the input file, chunk() appends to it,
 * end() closes it and posts the transcoding to `worker_`, and finish() reads the output and
 * replies on the main queue. Requests are handled on the main queue; `lock_` guards the map and
 * the fields `running` and `progress`. Once a transcoding has been posted, the job's files stay
 * untouched until it ends.
 */
#include "files/transcoding_uploads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "files/documents_folder.h"
#include "platform/base/file_io.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/identity/app_folders.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

// Fixed bodies, sent as they stand. Messages with variable text go through jsonErrorBody()
// instead.
constexpr const char* kInvalidJobId = R"({"error":"invalid job id"})";
constexpr const char* kInvalidSize = R"({"error":"invalid size"})";
constexpr const char* kCannotCreate = R"({"error":"cannot create temp file"})";
constexpr const char* kStarted = R"({"status":"started"})";
constexpr const char* kNoJob = R"({"error":"no transcode job"})";
constexpr const char* kEmptyChunk = R"({"error":"empty chunk"})";
constexpr const char* kTooMuch = R"({"error":"more data than announced"})";
constexpr const char* kOk = R"({"status":"ok"})";
constexpr const char* kIncomplete = R"({"error":"incomplete upload"})";
constexpr const char* kEmptyOutput = R"({"error":"empty output"})";
constexpr const char* kStillRunning = R"({"error":"job is transcoding"})";
constexpr const char* kTooManyJobs = R"({"error":"too many transcode jobs"})";

UploadResponse json(int status, std::string body) {
  return OrvikUploadSchemeHandler::jsonResponse(status, std::move(body));
}

// The whole text as a number in the C locale; no leading white space.
std::optional<double> parseBitrate(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A file that cannot be opened gives the same empty string as an empty one; finish() answers both
// with kEmptyOutput.
std::string readWholeFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string errnoText(int code) { return std::strerror(code); }

}  // namespace

// The shortest text that reads back as the same number, always with a point or an exponent: 0
// becomes "0.0", 0.25 stays "0.25". Infinity and NaN have no JSON form and become "0.0".
std::string progressText(double value) {
  if (!std::isfinite(value)) return "0.0";
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// May run more than once for a job: the handle is reset after closing, so a descriptor number
// reused by then is not closed by mistake, and removing a missing file is no error.
void TranscodeJob::cleanup() {
  if (handle >= 0) {
    ::close(handle);
    handle = -1;
  }
  std::error_code ec;
  fs::remove(input, ec);
  fs::remove(output, ec);
}

TranscodingUploads::TranscodingUploads(fs::path folder, platform::TaskQueue& worker, Transcode transcode)
    : folder_(std::move(folder)), worker_(worker), transcode_(std::move(transcode)) {
  if (ensureFolder()) return;
  // The descriptor stays open until the destructor, and the lock with it. O_CLOEXEC keeps child
  // processes from inheriting the lock and holding it beyond that.
  lockFile_ = ::open((folder_ / kLockFileName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Whatever a quit left halfway is of no use to anyone, unless another copy
  // of the program is using the folder right now.
  if (lockFile_ < 0 || ::flock(lockFile_, LOCK_EX | LOCK_NB) != 0) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    // The lock file itself must stay: if it were deleted, another process could create and lock a
    // new one, and both would believe they were alone.
    if (entry.path().filename() != kLockFileName) fs::remove_all(entry.path(), ec);
  }
}

TranscodingUploads::~TranscodingUploads() {
  std::map<std::string, JobPtr> jobs;
  {
    // The jobs are taken out under the lock and dealt with outside it, so no file work is done
    // while it is held.
    std::lock_guard<std::mutex> guard(lock_);
    jobs.swap(jobs_);
  }
  for (auto& [id, job] : jobs) {
    if (job->idleExpiry) job->idleExpiry->cancel();
    // A transcoding still running keeps its files until it ends; it then
    // finds no owner and the job cleans up after itself.
    if (!job->running) job->cleanup();
  }
  if (lockFile_ >= 0) ::close(lockFile_);
}

fs::path TranscodingUploads::defaultFolder() { return platform::applicationSupportFolder() / "orvik-transcode"; }

std::size_t TranscodingUploads::jobCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return jobs_.size();
}

// None on success, else the reason as text. The error of create_directories is ignored because
// lstat() decides: it fails when nothing is there, and it shows a link as a link instead of
// following it.
std::optional<std::string> TranscodingUploads::ensureFolder() {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  struct stat info {};
  if (::lstat(folder_.c_str(), &info) != 0) return errnoText(errno);
  // Another user's folder, or a link planted in our place, is never written into.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) return "temporary folder is not ours";
  // An existing folder with wider rights, say 0755, is narrowed to its owner.
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0) return errnoText(errno);
  return std::nullopt;
}

// Removes the entry only if it still holds this very job; a newer job under the same id is left in
// place. The files are removed either way.
void TranscodingUploads::discard(const std::string& id, const JobPtr& job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = jobs_.find(id);
    if (found != jobs_.end() && found->second == job) jobs_.erase(found);
  }
  if (job->idleExpiry) job->idleExpiry->cancel();
  job->cleanup();
}

// Restarts the idle period; start() and each accepted chunk call it. The job owns the work item,
// so the item holds the job weakly: a strong pointer would form a cycle and keep both alive.
void TranscodingUploads::armIdleExpiry(const std::string& id, const JobPtr& job) {
  if (job->idleExpiry) job->idleExpiry->cancel();
  job->idleExpiry = std::make_shared<platform::WorkItem>([weak = weak_from_this(), id, weakJob = std::weak_ptr(job)] {
    auto self = weak.lock();
    auto job = weakJob.lock();
    if (!self || !job) return;
    {
      std::lock_guard<std::mutex> guard(self->lock_);
      // end() may have claimed the job already; its files are then in use and must not be removed
      // by the timer.
      if (job->running) return;
    }
    self->discard(id, job);
  });
  platform::mainQueue().postAfter(kIdleTimeout, job->idleExpiry);
}

void TranscodingUploads::start(const std::string& id, const UploadRequest& request, const Reply& reply) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (!isValidTransferId(id)) {
    reply(json(400, kInvalidJobId));
    return;
  }
  // A missing header counts as "0" and is refused like any other size below 1.
  const std::optional<std::int64_t> size = parseDecimalHeader(request.header("X-Total-Size").value_or("0"));
  if (!size || *size < 1 || *size > kMaxInputSize) {
    reply(json(413, kInvalidSize));
    return;
  }
  std::optional<double> maxBitrate;
  // A bitrate that cannot be parsed is treated like a missing header: the upload goes on without a
  // limit.
  if (const auto text = request.header("X-Max-Video-Bitrate")) maxBitrate = parseBitrate(*text);
  const bool reduce = request.header("X-Reduce") == std::optional<std::string>("1");

  if (const auto failure = ensureFolder()) {
    reply(json(500, jsonErrorBody(*failure)));
    return;
  }

  JobPtr previous;
  std::size_t others = 0;
  bool running = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto found = jobs_.find(id); found != jobs_.end()) {
      running = found->second->running;
      if (!running) {
        // An unfinished upload under the same id is replaced. It leaves the map before the count
        // is taken, so a restart does not use up a second place.
        previous = found->second;
        jobs_.erase(found);
      }
    }
    others = jobs_.size();
  }
  if (running) {
    // Its files are the transcoder's until it ends.
    reply(json(409, kStillRunning));
    return;
  }
  if (previous) {
    // This has to happen before the new input is opened: both jobs use the same file names, and a
    // later cleanup would delete the new upload.
    if (previous->idleExpiry) previous->idleExpiry->cancel();
    previous->cleanup();
  }
  if (others >= kMaxJobs) {
    reply(json(429, kTooManyJobs));
    return;
  }

  auto job = std::make_shared<TranscodeJob>();
  job->input = folder_ / (id + ".in.mov");
  job->output = folder_ / (id + ".out.mp4");
  job->expectedSize = *size;
  job->maxVideoBitrate = maxBitrate;
  job->reduce = reduce;
  std::error_code ec;
  fs::remove(job->input, ec);
  int fd;
  do {
    // With the old file removed, O_EXCL ensures that the input is newly created here and that
    // nothing already lying at that path is written to.
    fd = ::open(job->input.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reply(json(500, kCannotCreate));
    return;
  }
  job->handle = fd;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Entered only once the input is open, so a failed start leaves no job behind.
    jobs_[id] = job;
  }
  armIdleExpiry(id, job);
  reply(json(200, kStarted));
}

void TranscodingUploads::chunk(const std::string& id, const UploadBody& body, const Reply& reply) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  JobPtr job;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A job whose transcoding has begun is treated as absent, so late chunks get a 404.
    if (auto found = jobs_.find(id); found != jobs_.end() && found->second->handle >= 0 && !found->second->running) {
      job = found->second;
    }
  }
  if (!job) {
    reply(json(404, kNoJob));
    return;
  }
  if (!body.complete) {
    // Part of a chunk would leave the input with a hole in it.
    discard(id, job);
    reply(json(400, jsonErrorBody("incomplete body: " + body.error)));
    return;
  }
  // An empty chunk is refused, but the job stays and the upload can continue.
  if (body.bytes.empty()) {
    reply(json(400, kEmptyChunk));
    return;
  }
  // Checked before writing: with 10 bytes announced and 8 written, a chunk of 3 would make 11, so
  // the whole job is dropped.
  if (job->written + static_cast<std::int64_t>(body.bytes.size()) > job->expectedSize) {
    discard(id, job);
    reply(json(413, kTooMuch));
    return;
  }
  if (!platform::writeAll(job->handle, body.bytes)) {
    // Saved first, because closing and removing files in discard() may change errno.
    const int code = errno;
    discard(id, job);
    reply(json(500, jsonErrorBody(errnoText(code))));
    return;
  }
  job->written += static_cast<std::int64_t>(body.bytes.size());
  armIdleExpiry(id, job);
  reply(json(200, kOk));
}

void TranscodingUploads::end(const std::string& id, Reply reply) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  JobPtr job;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto found = jobs_.find(id); found != jobs_.end() && !found->second->running) {
      job = found->second;
      // Claimed in the same locked step as the lookup: from here on a second end() finds no job,
      // and start() answers 409 for this id.
      job->running = true;
    }
  }
  if (!job) {
    reply(json(404, kNoJob));
    return;
  }
  if (job->idleExpiry) job->idleExpiry->cancel();
  // close() can report a write error that came late, so its result counts. The handle is reset in
  // any case, which keeps cleanup() from closing it again.
  const bool closed = job->handle < 0 || ::close(job->handle) == 0;
  job->handle = -1;
  if (!closed || job->written != job->expectedSize) {
    discard(id, job);
    reply(json(400, kIncomplete));
    return;
  }
  // The task holds the job and a copy of the transcode function but only a weak pointer to this
  // object, so it can still run after the object is gone.
  worker_.post([weak = weak_from_this(), transcode = transcode_, id, job, reply = std::move(reply)] {
    std::weak_ptr<TranscodingUploads> progressOwner = weak;
    transcode(
        job->input, job->output, job->maxVideoBitrate, job->reduce,
        [progressOwner, job](double value) {
          if (auto self = progressOwner.lock()) {
            std::lock_guard<std::mutex> guard(self->lock_);
            job->progress = value;
          }
        },
        [weak, id, job, reply](VideoTranscoder::Result result) {
          if (auto self = weak.lock()) {
            self->finish(id, job, std::move(result), reply);
          } else {
            // With the owner gone nobody is answered; only the files are removed.
            job->cleanup();
          }
        });
  });
}

void TranscodingUploads::finish(const std::string& id, const JobPtr& job, VideoTranscoder::Result result,
                                const Reply& reply) {
  // On the transcoder's thread: read the file here, answer on the main queue.
  UploadResponse response;
  if (const auto* error = std::get_if<TranscodeError>(&result)) {
    response = json(500, jsonErrorBody(error->description()));
  } else {
    std::string bytes = readWholeFile(std::get<fs::path>(result));
    response = bytes.empty() ? json(500, kEmptyOutput)
                             : OrvikUploadSchemeHandler::dataResponse(200, std::move(bytes), "video/mp4");
  }
  // The job remains in the map until this runs, so progress() still finds it and start() still
  // refuses the id. The bytes are already in memory, so the files can go once the reply is made.
  platform::mainQueue().post([weak = weak_from_this(), id, job, reply, response = std::move(response)]() mutable {
    reply(std::move(response));
    if (auto self = weak.lock()) {
      self->discard(id, job);
    } else {
      job->cleanup();
    }
  });
}

void TranscodingUploads::progress(const std::string& id, const Reply& reply) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  std::optional<double> value;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The value is copied under the lock, since the transcoder's progress callback writes it under
    // the same lock.
    if (auto found = jobs_.find(id); found != jobs_.end()) value = found->second->progress;
  }
  if (!value) {
    reply(json(404, kNoJob));
    return;
  }
  reply(json(200, "{\"progress\":" + progressText(*value) + "}"));
}

}  // namespace orvik
