/*
 * Turns the page's JSON messages into calls on the viewers' entry points. Each handler reads its
 * keys, gives up silently when a required one is missing or of the wrong kind, and has the policy
 * turn the page's path into a real one before a viewer gets it to open. Deleting differs: viewers
 * are asked to close by name even when the policy refuses the file. publishRoutes ties the message
 * names to the handlers, which keep no state between messages.
 */
#include "viewers/viewer_messages.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/native_logger.h"
#include "files/file_access_policy.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/page/message_routes.h"
#include "platform/page/page_payload.h"

namespace orvik {
namespace fs = std::filesystem;
namespace {

using platform::payloadArray;
using platform::payloadFlag;
using platform::payloadInteger;
using platform::payloadString;

// A number keeps its digits ("12"), a text itself; anything else its JSON text.
std::string describe(const nlohmann::json& value) {
  // dump() would put a text in quotes and escape it, and the id must go back to the page as it
  // came.
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// True only for a real boolean true.
bool strictlyTrue(const nlohmann::json& payload, std::string_view key) {
  // Anything but an object has no keys to look up, so it counts as false.
  const auto it = payload.is_object() ? payload.find(std::string(key)) : payload.end();
  return payload.is_object() && it != payload.end() && it->is_boolean() && it->get<bool>();
}

// The real path of the file `path` names when the policy lets `use` reach
// it; logs the refusal otherwise.
std::optional<std::string> allowedFile(const FileAccessPolicy& policy, const std::string& path, FileUse use,
                                       std::string_view message) {
  if (auto file = policy.fileFor(path, use)) return file->string();
  nativeLog("[Viewers] " + std::string(message) + ": not shown, no file the page may show: " + path);
  return std::nullopt;
}

}  // namespace

ViewerMessages::ViewerMessages(ViewerEntryPoints& viewers, std::weak_ptr<platform::PageScriptSink> page,
                               FileAccessPolicy& policy)
    : viewers_(viewers), page_(std::move(page)), policy_(policy) {}

std::string ViewerMessages::galleryReplyScript(const std::string& messageId) {
  return platform::pageFunctionCall("onNativeGalleryReply", {messageId});
}

void ViewerMessages::openImageModal(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto path = payloadString(payload, "localFilePath");
  if (!path) return;
  const auto file = allowedFile(policy_, *path, FileUse::show, "openImageModal");
  if (!file) return;
  viewers_.showImage(*file, strictlyTrue(payload, "downloadAllowed"));
}

void ViewerMessages::openImageGallery(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto list = payloadArray(payload, "localFilePaths");
  if (!list || list->empty()) return;
  GalleryRequest request;
  for (const auto& path : *list) {
    // Checked over the whole list before any path is judged: one entry that is no text drops the
    // gallery, with no refusals logged for the others.
    if (!path.is_string()) return;  // a list of texts, or nothing
  }
  // A refused path stays in its place as no file, so the ids and flags that
  // run parallel to the paths still line up; the viewers drop it as missing.
  for (const auto& path : *list) {
    request.paths.push_back(
        allowedFile(policy_, path.get<std::string>(), FileUse::show, "openImageGallery").value_or(std::string()));
  }
  // An index that is missing or no integer means the first image: the text "1" gives 0. The range
  // is not checked here.
  request.startIndex = payloadInteger(payload, "startIndex").value_or(0);
  // The reply action is set only together with the ids, since it is called with one of them.
  // Lengths are not compared with the paths here.
  if (const auto ids = payloadArray(payload, "messageIds")) {
    request.messageIds.emplace();
    for (const auto& id : *ids) request.messageIds->push_back(describe(id));
    // Captures the weak page pointer and not this, so the action can outlive this object and does
    // not keep the page alive.
    request.onReply = [page = page_](const std::string& messageId) {
      platform::callPage(page, galleryReplyScript(messageId));
    };
  }
  if (const auto flags = payloadArray(payload, "downloadAllowed")) {
    request.downloadAllowed.emplace();
    // Each entry yields one flag to keep the positions parallel; whatever is not a boolean true
    // becomes false, so {true, "true", 1} gives true, false, false.
    for (const auto& flag : *flags) request.downloadAllowed->push_back(flag.is_boolean() && flag.get<bool>());
  }
  viewers_.showImages(std::move(request));
}

void ViewerMessages::openDocumentModal(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto path = payloadString(payload, "localFilePath");
  const auto fileName = payloadString(payload, "fileName");
  if (!path || !fileName) return;
  // The document viewer hands what it cannot show to another application.
  const auto file = allowedFile(policy_, *path, FileUse::open, "openDocumentModal");
  if (!file) return;
  viewers_.showDocument(*file, *fileName);
}

void ViewerMessages::openVideoModal(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto path = payloadString(payload, "localFilePath");
  if (!path) return;
  const auto file = allowedFile(policy_, *path, FileUse::show, "openVideoModal");
  if (!file) return;
  viewers_.showVideo(*file, strictlyTrue(payload, "downloadAllowed"));
}

void ViewerMessages::deleteLocalFiles(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const auto list = payloadArray(payload, "filePaths");
  if (!list) return;
  for (const auto& path : *list) {
    // The whole list is checked before the first close or removal, so a malformed list has no
    // effect at all rather than a partial one.
    if (!path.is_string()) return;
  }
  for (const auto& entry : *list) {
    const std::string path = entry.get<std::string>();
    // Resolved before the viewers are asked, because the real path is one of the names they may
    // know the file by.
    const auto file = policy_.fileFor(path, FileUse::remove);
    // The viewers were given real paths; the page names the file its own way.
    std::vector<std::string> names = {path};
    // Added only when it differs, so a path already in its real form asks each of the four viewers
    // once, and any other accepted path twice.
    if (file && file->string() != path) names.push_back(file->string());
    for (const std::string& shown : names) {
      viewers_.closeImageViewerIfShowing(shown);
      viewers_.closeImagePiPIfShowing(shown);
      viewers_.closeVideoPlayerIfShowing(shown);
      viewers_.closeDocumentViewerIfShowing(shown);
    }
    if (!file) {
      nativeLog("[Files] deleteLocalFiles: not deleted, no file of the documents folder: " + path);
      continue;
    }
    std::error_code error;
    // The error_code overload does not throw, so a removal that fails does not stop the remaining
    // paths.
    fs::remove(*file, error);
  }
}

void ViewerMessages::publishRoutes(platform::MessageRoutes& routes) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  using Handler = void (ViewerMessages::*)(const nlohmann::json&);
  const std::pair<std::string_view, Handler> messages[] = {
      {"openImageModal", &ViewerMessages::openImageModal},
      {"openImageGallery", &ViewerMessages::openImageGallery},
      {"openDocumentModal", &ViewerMessages::openDocumentModal},
      {"openVideoModal", &ViewerMessages::openVideoModal},
      {"deleteLocalFiles", &ViewerMessages::deleteLocalFiles},
  };
  // The handler pointer is copied into each lambda because the table is local to this call. The
  // lambdas also keep this, so this object must outlive the routes' use of them.
  for (const auto& [name, handler] : messages) {
    [[maybe_unused]] const bool known =
        routes.route(name, [this, handler = handler](const nlohmann::json& body) { (this->*handler)(body); });
  }
}

}  // namespace orvik
