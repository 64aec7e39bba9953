/*
 * Turns the page's save messages into a save chooser or an entry in a batch. The payload is first
 * resolved to a source: a local path that the access policy accepts, or Base64 bytes written into
 * a fresh temporary folder. The handler then posts a main-queue task that passes the file, a
 * suggested name and a hold to the helper. For sent bytes the hold is shared ownership of the
 * staging folder, which is removed when the last copy goes; for local files it is null.
 */
#include "files/file_save_messages.h"

#include <stdlib.h>

#include <cmath>
#include <limits>

#include "core/file_security.h"
#include "platform/base/base64.h"
#include "platform/base/file_io.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/dispatch/task_queue.h"
#include "platform/page/message_routes.h"
#include "platform/page/page_payload.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

using platform::payloadNumber;
using platform::payloadString;

// Removes its staging folder when the last save holding it is over.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path made) : folder(std::move(made)) {}
  // Copying is deleted because a second object would remove the same folder; sharing goes through
  // the shared_ptr made in `stage`.
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder() {
    std::error_code error;
    // The error_code overload reports a failed removal instead of throwing filesystem_error, which
    // would end the program if it left a destructor.
    fs::remove_all(folder, error);
  }
  const fs::path folder;
};

// A count that is absent or not finite reads as 1, and a fraction is cut toward zero, so 2.7 gives
// 2. The bounds are checked before the cast because converting a double outside the integer's
// range is undefined.
std::int64_t batchCountOf(const nlohmann::json& payload) {
  const auto count = payloadNumber(payload, "batchCount");
  if (!count || !std::isfinite(*count)) return 1;
  // Read as an integer; anything beyond these bounds means "many" or "none".
  if (*count >= 1e9) return 1'000'000'000;
  if (*count <= -1e9) return 0;
  return static_cast<std::int64_t>(*count);
}

}  // namespace

FileSaveMessages::FileSaveMessages(OrvikHelper& helper, FileAccessPolicy& policy, fs::path stagingRoot)
    : helper_(helper), policy_(policy), stagingRoot_(std::move(stagingRoot)) {}

std::optional<FileSaveMessages::Source> FileSaveMessages::stage(std::string_view bytes,
                                                                std::string_view fileName) const {
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and it creates
  // the folder with access for its owner only.
  std::string pattern = (stagingRoot_ / "orvik-save-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  auto staging = std::make_shared<StagingFolder>(fs::path(pattern));
  const std::string name = FileSecurity::sanitizedFileName(fileName);
  const fs::path file = staging->folder / name;
  if (!platform::writeFileAtomically(file, bytes)) return std::nullopt;  // the folder goes with `staging`
  return Source{file, name, staging};
}

std::optional<FileSaveMessages::Source> FileSaveMessages::sourceOf(const nlohmann::json& payload) const {
  if (const auto localPath = payloadString(payload, "localFilePath")) {
    // A path that names no file ends the message, even with bytes beside it.
    const auto real = policy_.fileFor(*localPath, FileUse::show);
    if (!real) return std::nullopt;
    const auto fileName = payloadString(payload, "fileName");
    // The fallback name is taken from the path as the page wrote it, not from the resolved one.
    return Source{*real, fileName ? *fileName : fs::path(*localPath).filename().string(), nullptr};
  }
  const auto base64 = payloadString(payload, "base64");
  const auto fileName = payloadString(payload, "fileName");
  // The MIME type has to be present as text, but its value plays no part in the save.
  if (!base64 || !fileName || !payloadString(payload, "mimeType")) return std::nullopt;
  const auto bytes = platform::decodeBase64Strict(*base64);
  if (!bytes) return std::nullopt;
  return stage(*bytes, *fileName);
}

void FileSaveMessages::saveImageToSystem(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto source = sourceOf(payload);
  if (!source) return;
  const auto batchId = payloadString(payload, "batchId");
  const std::int64_t count = batchCountOf(payload);
  // The task captures the helper rather than `this`, and is mutable so that the hold can be moved
  // out of it.
  platform::mainQueue().post([&helper = helper_, source = std::move(*source), batchId, count]() mutable {
    if (batchId) {
      helper.addToSaveBatch(source.file, source.suggestedName, *batchId, count, std::move(source.hold));
    } else {
      helper.saveWithPanel(source.file, source.suggestedName, nullptr, std::move(source.hold));
    }
  });
}

void FileSaveMessages::saveVideoToSystem(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  auto source = sourceOf(payload);
  if (!source) return;
  platform::mainQueue().post([&helper = helper_, source = std::move(*source)]() mutable {
    helper.saveWithPanel(source.file, source.suggestedName, nullptr, std::move(source.hold));
  });
}

void FileSaveMessages::saveDocumentToSystem(const nlohmann::json& payload) { saveVideoToSystem(payload); }

void FileSaveMessages::publishRoutes(platform::MessageRoutes& routes) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  using Handler = void (FileSaveMessages::*)(const nlohmann::json&);
  const std::pair<std::string_view, Handler> messages[] = {
      {"saveImageToSystem", &FileSaveMessages::saveImageToSystem},
      {"saveVideoToSystem", &FileSaveMessages::saveVideoToSystem},
      {"saveDocumentToSystem", &FileSaveMessages::saveDocumentToSystem},
  };
  for (const auto& [name, handler] : messages) {
    [[maybe_unused]] const bool known =
        routes.route(name, [this, handler = handler](const nlohmann::json& body) { (this->*handler)(body); });
  }
}

}  // namespace orvik
