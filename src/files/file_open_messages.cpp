/*
 * Carries out what the page asks for with local files and images. A handler reads its fields from
 * the JSON payload and returns without acting when a required one is missing. A path goes through
 * the access policy, which yields the real file or nothing, and a file bound for another
 * application must also pass the type checks; pictures arrive as base64 and need neither. The
 * video panel, the clipboard and sharing are posted to the main queue as tasks that own their
 * data, while opening, revealing and an archive's panel happen inside the handler.
 */
#include "files/file_open_messages.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "core/file_security.h"
#include "core/native_logger.h"
#include "files/file_access_policy.h"
#include "files/file_transfer_messages.h"
#include "files/image_clipboard.h"
#include "files/orvik_file_scheme_handler.h"
#include "files/orvik_helper.h"
#include "files/video_readback.h"
#include "platform/base/base64.h"
#include "platform/desktop/system_opener.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/page/message_routes.h"
#include "platform/page/page_payload.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

using platform::payloadString;

// "A.ZIP" gives "zip" and "a.tar.gz" gives "gz", since only the last extension counts; a name
// without one gives an empty string.
std::string lowerExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  // The lambda takes unsigned char because tolower is undefined for the negative values a plain
  // char may hold in non-ASCII names.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// GLib percent-escapes the path and returns null when it cannot convert it, for instance when it
// is relative; that becomes an empty string here. The returned buffer is ours to free.
std::string fileURI(const fs::path& file) {
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

}  // namespace

// Apart from the weak page pointer, the collaborators are references, and queued tasks use some of
// them later, so they must outlive this object and whatever it has posted.
FileOpenMessages::FileOpenMessages(Collaborators collaborators) : c_(std::move(collaborators)) {}

std::optional<fs::path> FileOpenMessages::appFileAt(const std::string& path) const {
  return c_.policy.fileFor(path, FileUse::open);
}

bool FileOpenMessages::isBlockedType(const fs::path& file) { return FileSecurity::hasBlockedExtension(file.string()); }

bool FileOpenMessages::mayBeOpened(const std::string& path, const fs::path& file) {
  // Both the name the page gave and the file it leads to must be harmless,
  // by name and by what the desktop would take the content for.
  return !isBlockedType(path) && !isBlockedType(file) && !FileSecurity::isRunnableFile(file);
}

bool FileOpenMessages::isArchive(const fs::path& file) {
  static const std::set<std::string, std::less<>> archives = {"zip", "7z", "rar", "tar", "gz"};
  return archives.contains(lowerExtension(file));
}

// Does the policy and type checks itself, so a caller may hand over the page's path unchecked.
void FileOpenMessages::open(const std::string& path) {
  const auto file = appFileAt(path);
  if (!file) {
    nativeLog("[Files] not opened: no file of the program at " + path);
    return;
  }
  if (!mayBeOpened(path, *file)) {
    nativeLog("[Files] not opened: blocked file type " + file->filename().string());
    return;
  }
  // The URI is built from the resolved path, so a link the page named is not followed a second
  // time.
  if (!c_.opener.openURL(fileURI(*file))) nativeLog("[Files] no application opened " + file->filename().string());
}

void FileOpenMessages::openOrSaveImage(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto path = payloadString(payload, "localFilePath");
  if (!path) return;
  open(*path);
}

void FileOpenMessages::openOrSaveDocument(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto path = payloadString(payload, "localFilePath");
  const auto fileName = payloadString(payload, "fileName");
  // The name is required even though only the archive branch uses it: a document message without
  // it neither opens nor reveals.
  if (!path || !fileName) return;
  const auto file = appFileAt(*path);
  if (!file) {
    nativeLog("[Files] not opened: no file of the program at " + *path);
    return;
  }
  if (!mayBeOpened(*path, *file)) {
    // Never opened; the user may still find it where it lies.
    c_.helper.revealInFinder(*file);
    return;
  }
  // Tested after the blocked types, so only a file that may be opened gets as far as the save
  // panel.
  if (isArchive(*path)) {
    c_.helper.saveWithPanel(*file, *fileName);
    return;
  }
  open(*path);
}

void FileOpenMessages::openOrSaveVideo(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto path = payloadString(payload, "localFilePath");
  const auto fileName = payloadString(payload, "fileName");
  if (!path || !fileName) return;
  // Saving only makes a copy, so the wider FileUse::show applies: a video in the download folder
  // or one the user picked qualifies too.
  const auto real = c_.policy.fileFor(*path, FileUse::show);
  if (!real) {
    nativeLog("[Files] not saved: no file the program may serve at " + *path);
    return;
  }
  // The path and name are copied into the task because the payload may be gone when it runs; the
  // helper is held by reference.
  platform::mainQueue().post([&helper = c_.helper, file = *real, name = *fileName] {
    helper.saveWithPanel(file, name);
  });
}

void FileOpenMessages::copyImageToClipboard(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto base64 = payloadString(payload, "base64");
  if (!base64) return;
  // Text that does not decode is dropped without a log line; bytes that decode but are no image
  // are logged by the task below.
  auto bytes = platform::decodeBase64Strict(*base64);
  if (!bytes) return;
  platform::mainQueue().post(
      [&clipboard = c_.clipboard, bytes = std::move(*bytes), text = payloadString(payload, "text")] {
        if (!clipboard.writeImage(bytes, text)) nativeLog("[Files] copyImageToClipboard: the bytes are not an image");
      });
}

void FileOpenMessages::shareImageToSystem(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto base64 = payloadString(payload, "base64");
  if (!base64) return;
  auto bytes = platform::decodeBase64Strict(*base64);
  if (!bytes) return;
  std::string fileName = payloadString(payload, "fileName").value_or(std::string(kDefaultShareName));
  platform::mainQueue().post([&helper = c_.helper, bytes = std::move(*bytes), fileName = std::move(fileName),
                              text = payloadString(payload, "text")] {
    if (!helper.shareImage(bytes, fileName, text)) nativeLog("[Files] shareImageToSystem: nothing to share from");
  });
}

void FileOpenMessages::readVideoForPlayback(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto transferId = payloadString(payload, "transferId");
  const auto path = payloadString(payload, "path");
  if (!transferId || !path) return;
  std::optional<fs::path> file;
  // An address can be read as more than one path; the first reading the policy accepts wins.
  for (const fs::path& candidate : FileTransferMessages::pathsOfLocalUrl(*path)) {
    if ((file = appFileAt(candidate.string()))) break;
  }
  if (!file) {
    nativeLog("[Files] readVideoForPlayback: no file of the program at " + *path);
    // The page is told at once that nothing will come. A message lacking its id or path gets no
    // reply.
    VideoReadback::sendMissing(c_.page, *transferId);
    return;
  }
  VideoReadback::start(c_.page, c_.background, *file, *transferId, OrvikFileSchemeHandler::mimeType(file->string()));
}

// The routes keep `this`, so this object must outlive any message they deliver.
void FileOpenMessages::publishRoutes(platform::MessageRoutes& routes) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  using Handler = void (FileOpenMessages::*)(const nlohmann::json&);
  const std::pair<std::string_view, Handler> messages[] = {
      {"openOrSaveImage", &FileOpenMessages::openOrSaveImage},
      {"openOrSaveDocument", &FileOpenMessages::openOrSaveDocument},
      {"openOrSaveVideo", &FileOpenMessages::openOrSaveVideo},
      {"copyImageToClipboard", &FileOpenMessages::copyImageToClipboard},
      {"shareImageToSystem", &FileOpenMessages::shareImageToSystem},
      {"readVideoForPlayback", &FileOpenMessages::readVideoForPlayback},
  };
  for (const auto& [name, handler] : messages) {
    // The member pointer is copied into the lambda because the table is gone once this function
    // returns.
    [[maybe_unused]] const bool known =
        routes.route(name, [this, handler = handler](const nlohmann::json& body) { (this->*handler)(body); });
  }
}

}  // namespace orvik
