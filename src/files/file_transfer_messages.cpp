/*
 * Carries files from the page to disk in pieces and tells the page where they ended up. One table
 * maps message names to handlers and serves direct dispatch, route registration and the published
 * name list alike. A transfer goes through start, chunk and end with the same transfer id, and the
 * manager for its kind holds the state between them. A finished document is answered directly;
 * images and videos first pass through the background queue for a thumbnail. Thumbnail requests
 * turn a local address back into a path, which the access policy must accept.
 */
#include "files/file_transfer_messages.h"

#include <array>
#include <cctype>
#include <vector>

#include "files/orvik_file_scheme_handler.h"
#include "files/thumbnails.h"
#include "platform/base/base64.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/page/local_schemes.h"
#include "platform/page/message_routes.h"
#include "platform/page/page_payload.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

const std::string kLocalUrlPrefix = std::string(platform::kOrvikFileScheme) + "://";

using platform::payloadInteger;
using platform::payloadString;

std::string withoutLocalUrlPrefix(std::string text) {
  for (std::size_t at = text.find(kLocalUrlPrefix); at != std::string::npos; at = text.find(kLocalUrlPrefix, at)) {
    text.erase(at, kLocalUrlPrefix.size());
  }
  return text;
}

std::string thumbnailReadyScript(const std::string& transferId, const fs::path& thumbnail) {
  const nlohmann::json ready = {{"transferId", transferId}, {"thumbUrl", FileTransferMessages::localUrl(thumbnail)}};
  return platform::pageFunctionCall("onThumbnailReady", {ready});
}

}  // namespace

FileTransferMessages::Thumbnailers FileTransferMessages::realThumbnailers() {
  return {makeImageThumbnail, makeVideoThumbnail};
}

FileTransferMessages::FileTransferMessages(std::weak_ptr<platform::PageScriptSink> page,
                                           DocTransferManager& documents, ImgTransferManager& images,
                                           VideoTransferManager& videos, platform::TaskQueue& background,
                                           FileAccessPolicy& policy, Thumbnailers thumbnailers)
    : page_(std::move(page)),
      documents_(documents),
      images_(images),
      videos_(videos),
      background_(background),
      policy_(policy),
      thumbnailers_(std::move(thumbnailers)) {}

std::string FileTransferMessages::localUrl(const fs::path& file) {
  // Each byte of a segment but the unreserved ones is percent-encoded: a
  // name holding "#", "?" or "%" would otherwise lose its tail to the
  // fragment or the query, or decode to another name.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = kLocalUrlPrefix;
  for (const char byte : file.string()) {
    // A plain char may be negative, which isalnum does not accept and which would also give a
    // negative index into the hex digits.
    const auto c = static_cast<unsigned char>(byte);
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url.push_back(byte);
    } else {
      // The high four bits pick the first digit and the low four the second: byte 0xC3 gives
      // indexes 12 and 3, hence "%C3".
      url += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  return url;
}

std::vector<fs::path> FileTransferMessages::pathsOfLocalUrl(const std::string& text) {
  std::vector<fs::path> paths;
  if (const auto decoded = OrvikFileSchemeHandler::filePath(text)) paths.emplace_back(*decoded);
  // Addresses handed out before they were encoded, and bare paths.
  fs::path raw = withoutLocalUrlPrefix(text);
  // Text without escapes usually gives the same path both ways, and is then listed only once.
  if (paths.empty() || paths.front() != raw) paths.push_back(std::move(raw));
  return paths;
}

namespace {

using MessageHandler = void (FileTransferMessages::*)(const nlohmann::json&);
struct FileMessage {
  std::string_view name;
  MessageHandler handler;
};
// The files subsystem's page messages: the one table of their names.
constexpr std::array<FileMessage, 10> kFileMessages = {{
    {"docTransferStart", &FileTransferMessages::docTransferStart},
    {"docTransferChunk", &FileTransferMessages::docTransferChunk},
    {"docTransferEnd", &FileTransferMessages::docTransferEnd},
    {"imgTransferStart", &FileTransferMessages::imgTransferStart},
    {"imgTransferChunk", &FileTransferMessages::imgTransferChunk},
    {"imgTransferEnd", &FileTransferMessages::imgTransferEnd},
    {"videoTransferStart", &FileTransferMessages::videoTransferStart},
    {"videoTransferChunk", &FileTransferMessages::videoTransferChunk},
    {"videoTransferEnd", &FileTransferMessages::videoTransferEnd},
    {"getThumbnail", &FileTransferMessages::getThumbnail},
}};

// Built from the table at compile time, so the published names cannot drift from the handlers. Its
// static storage also keeps the span returned by `messageNames` valid.
constexpr std::array<std::string_view, kFileMessages.size()> kFileMessageNames = [] {
  std::array<std::string_view, kFileMessages.size()> names{};
  for (std::size_t i = 0; i < kFileMessages.size(); ++i) names[i] = kFileMessages[i].name;
  return names;
}();

}  // namespace

std::span<const std::string_view> FileTransferMessages::messageNames() { return kFileMessageNames; }

// True means that the name was found, not that the message had an effect: a handler may still drop
// a payload with missing values without a word.
bool FileTransferMessages::handle(std::string_view eventType, const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  for (const auto& [name, handler] : kFileMessages) {
    if (name == eventType) {
      (this->*handler)(payload);
      return true;
    }
  }
  return false;
}

void FileTransferMessages::publishRoutes(platform::MessageRoutes& routes) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  for (const auto& [name, handler] : kFileMessages) {
    // The lambda keeps its own copy of the member pointer and calls through `this`.
    [[maybe_unused]] const bool known =
        routes.route(name, [this, handler = handler](const nlohmann::json& body) { (this->*handler)(body); });
  }
}

void FileTransferMessages::docTransferStart(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto transferId = payloadString(payload, "transferId");
  const auto fileName = payloadString(payload, "fileName");
  // The MIME type and the size must be present with the right type, but only the id and the name
  // are passed on.
  if (!transferId || !fileName || !payloadString(payload, "mimeType") || !payloadInteger(payload, "totalSize")) return;
  (void)documents_.start(*transferId, *fileName);
}

void FileTransferMessages::imgTransferStart(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto transferId = payloadString(payload, "transferId");
  if (!transferId || !payloadInteger(payload, "totalSize")) return;
  (void)images_.start(*transferId, payloadString(payload, "fileName"));
}

void FileTransferMessages::videoTransferStart(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto transferId = payloadString(payload, "transferId");
  const auto totalSize = payloadInteger(payload, "totalSize");
  if (!transferId || !totalSize) return;
  (void)videos_.start(*transferId, payloadString(payload, "mimeType").value_or("video/mp4"), *totalSize);
}

// Shared by the three kinds of transfer; a manager only needs `fail` and `append` taking a
// transfer id.
template <typename Manager>
void FileTransferMessages::chunk(Manager& manager, const nlohmann::json& payload) {
  const auto transferId = payloadString(payload, "transferId");
  // Without an id there is no transfer to mark as failed, so the message is simply dropped.
  if (!transferId) return;
  const auto text = payloadString(payload, "chunk");
  // A missing chunk and one that does not decode both end up as no bytes, and so share the failure
  // path below.
  const std::optional<std::string> bytes = text ? platform::decodeBase64Strict(*text) : std::nullopt;
  // Dropping the chunk alone would leave a file with a hole that the end
  // then reports as saved.
  if (!bytes) {
    manager.fail(*transferId);
    return;
  }
  (void)manager.append(*transferId, *bytes);
}

void FileTransferMessages::docTransferChunk(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  chunk(documents_, payload);
}
void FileTransferMessages::imgTransferChunk(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  chunk(images_, payload);
}
void FileTransferMessages::videoTransferChunk(const nlohmann::json& payload) { chunk(videos_, payload); }

// Documents get no thumbnail, so the reply is made within the handler itself, without a background
// task.
void FileTransferMessages::docTransferEnd(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto transferId = payloadString(payload, "transferId");
  if (!transferId) return;
  const TransferFinish done = documents_.finish(*transferId);
  // Any status other than ok ends here, so the page hears nothing about a transfer that did not
  // finish.
  if (done.status != TransferStatus::ok) return;
  replyFileSaved(*transferId, done.file);
}

void FileTransferMessages::imgTransferEnd(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto transferId = payloadString(payload, "transferId");
  if (!transferId) return;
  const TransferFinish done = images_.finish(*transferId);
  if (done.status != TransferStatus::ok) return;
  sendFileSavedWithThumbnail(*transferId, done.file, thumbnailers_.image);
}

void FileTransferMessages::videoTransferEnd(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto transferId = payloadString(payload, "transferId");
  if (!transferId) return;
  const TransferFinish done = videos_.finish(*transferId);
  if (done.status != TransferStatus::ok) return;
  sendFileSavedWithThumbnail(*transferId, done.file, thumbnailers_.video);
}

void FileTransferMessages::replyFileSaved(const std::string& transferId, const fs::path& file) {
  const nlohmann::json saved = {{"transferId", transferId}, {"path", file.string()}, {"localUrl", localUrl(file)}};
  platform::callPage(page_, platform::pageFunctionCall("onNativeFileSaved", {saved}));
}

// Makes the thumbnail before replying, so that a single message carries both the saved file and
// its picture.
void FileTransferMessages::sendFileSavedWithThumbnail(const std::string& transferId, const fs::path& file,
                                                      ThumbnailMaker maker) {
  // The task holds copies and a weak reference to the page but not `this`, so it does not depend
  // on this object still being there when it runs.
  background_.post([page = page_, transferId, file, maker = std::move(maker)] {
    // Calling an empty std::function would throw, so a missing maker is treated like one that
    // produced nothing.
    const std::optional<fs::path> thumbnail = maker ? maker(file, transferId) : std::nullopt;
    const nlohmann::json saved = {{"transferId", transferId},
                                  {"path", file.string()},
                                  {"localUrl", localUrl(file)},
                                  {"thumbUrl", thumbnail ? localUrl(*thumbnail) : std::string()}};
    platform::callPage(page, platform::pageFunctionCall("onNativeFileSaved", {saved}));
  });
}

// Answers at once when the thumbnail for this id already exists; otherwise finds the source file
// through the policy and makes one on the background queue.
void FileTransferMessages::getThumbnail(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto transferId = payloadString(payload, "transferId");
  const auto url = payloadString(payload, "localUrl");
  if (!transferId || !url) return;
  const std::optional<fs::path> existing = thumbnailPath(*transferId);
  if (!existing) return;
  // With the error_code overload a failed check does not throw; it counts as no thumbnail, and the
  // code goes on to make one.
  std::error_code ec;
  if (fs::exists(*existing, ec)) {
    platform::callPage(page_, thumbnailReadyScript(*transferId, *existing));
    return;
  }
  // The same places as orvikfile:// serves, or the thumbnail would hand the
  // page a picture of any file in the home folder.
  std::optional<fs::path> allowed;
  for (const fs::path& candidate : pathsOfLocalUrl(*url)) {
    // The assignment is intended: the first candidate the policy accepts ends the loop, and if
    // none is accepted `allowed` stays empty.
    if ((allowed = policy_.fileFor(candidate.string(), FileUse::show))) break;
  }
  if (!allowed) return;
  // The thumbnail is made from the path that the policy returned, not from the text the page sent.
  const fs::path source = *allowed;
  ThumbnailMaker maker = isVideoPath(source.string()) ? thumbnailers_.video : thumbnailers_.image;
  background_.post([page = page_, transferId = *transferId, source, maker = std::move(maker)] {
    const std::optional<fs::path> thumbnail = maker ? maker(source, transferId) : std::nullopt;
    // In contrast to the end of a transfer, a thumbnail that could not be made brings no reply, as
    // there is nothing else to report.
    if (thumbnail) platform::callPage(page, thumbnailReadyScript(transferId, *thumbnail));
  });
}

}  // namespace orvik
