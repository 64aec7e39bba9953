// The page's messages that open, share, copy and read back local files:
// "openOrSaveImage", "openOrSaveDocument", "openOrSaveVideo",
// "copyImageToClipboard", "shareImageToSystem" and "readVideoForPlayback".
// None but the read-back answers the page; refusals are logged.
//
// Files named by the page are judged by the program's FileAccessPolicy, on
// their real path: opened, read back, revealed or offered for saving here
// only when they are regular files of the documents folder (FileUse::open);
// a video is offered for saving from every place the page may read
// (FileUse::show). A file whose type is blocked (scripts, programs,
// installers, desktop launchers), by its name or by the content type the
// desktop would see, is never opened: the document rule shows it in the file
// manager instead. Archives are offered for saving rather than
// opened.
//
// THREAD-SAFETY: handlers on the main queue; the read-back reads on the
// background queue given.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/dispatch/task_queue.h"
#include "platform/page/page_call.h"

namespace orvik {
namespace platform {
class MessageRoutes;
class SystemOpener;
}  // namespace platform

class FileAccessPolicy;
class ImageClipboard;
class OrvikHelper;

class FileOpenMessages {
 public:
  static constexpr std::string_view kDefaultShareName = "Orvik-card.png";

  struct Collaborators {
    std::weak_ptr<platform::PageScriptSink> page;
    OrvikHelper& helper;
    ImageClipboard& clipboard;
    platform::SystemOpener& opener;
    FileAccessPolicy& policy;
    platform::TaskQueue& background;
  };
  explicit FileOpenMessages(Collaborators collaborators);

  void openOrSaveImage(const nlohmann::json& payload);
  void openOrSaveDocument(const nlohmann::json& payload);
  void openOrSaveVideo(const nlohmann::json& payload);
  void copyImageToClipboard(const nlohmann::json& payload);
  void shareImageToSystem(const nlohmann::json& payload);
  void readVideoForPlayback(const nlohmann::json& payload);

  void publishRoutes(platform::MessageRoutes& routes);

  // Whether `file`'s extension, lower-cased and without trailing dots and
  // spaces, is one of the blocked types.
  static bool isBlockedType(const std::filesystem::path& file);
  // Whether the file `path` names, found at `file`, may go to its default
  // application: neither name is blocked and the content does not run.
  static bool mayBeOpened(const std::string& path, const std::filesystem::path& file);
  // "zip", "7z", "rar", "tar", "gz", in any case.
  static bool isArchive(const std::filesystem::path& file);

 private:
  void open(const std::string& path);
  // The real path of the file `path` names when the policy lets the page
  // open it; none otherwise.
  std::optional<std::filesystem::path> appFileAt(const std::string& path) const;

  Collaborators c_;
};

}  // namespace orvik
