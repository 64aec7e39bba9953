// Every message that takes a path from the page, against one table of paths:
// each reaches its effect (a viewer, an application, a save chooser, a
// read-back, a removal, a served file) exactly for the paths the one policy
// lets it reach, and never for a file outside, a link out of the documents
// folder, a way out through "..", or a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/documents_folder.h"
#include "files/file_access_policy.h"
#include "files/file_open_messages.h"
#include "files/file_save_messages.h"
#include "files/files_test_support.h"
#include "files/orvik_file_scheme_handler.h"
#include "files/orvik_helper.h"
#include "files/recording_image_clipboard.h"
#include "files/recording_save_panels.h"
#include "files/recording_share_menu.h"
#include "platform/desktop/recording_system_opener.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/identity/app_folders.h"
#include "platform/page/recording_message_routes.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/settings/user_defaults.h"
#include "viewers/recording_viewer_entry_points.h"
#include "viewers/viewer_messages.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using orvik::testing::TempDir;
using orvik::testing::TestHome;

// The fixture joins the real message classes and the file scheme handler to recorders standing in
// for viewers, choosers, openers and the page. The constructor gathers the handlers in routes_,
// send() runs one of them, and messages() wraps each message in a probe that says whether its
// effect was recorded. The test then holds each probe against the same table of paths, using the
// files makeFiles() put on disk.
class PathTakingMessagesTest : public ::testing::Test {
 protected:
  PathTakingMessagesTest() {
    fs::create_directories(home_.outside() / "tmp");
    viewerMessages_.publishRoutes(routes_);
    openMessages_.publishRoutes(routes_);
    saveMessages_.publishRoutes(routes_);
  }

  // Handlers may leave their work on the queue, so it is run dry before returning; otherwise a
  // probe would look too early and take an allowed path for a refused one. An eventType that
  // nobody published makes at() throw, so a lost route cannot pass as a refusal.
  void send(const json& payload) {
    routes_.handlers.at(payload["eventType"].get<std::string>())(payload);
    queue_.runUntilIdle();
  }

  // Whether the message for `path` reached its effect. Each starts from
  // nothing recorded and leaves nothing open.
  using Probe = std::function<bool(const std::string& path)>;
  // The use is the one the policy must judge this message by; the test derives the expected answer
  // from it alone.
  struct Message {
    const char* name;
    FileUse use;
    Probe reaches;
  };
  // The probes hold their payload by copy but the fixture by pointer, so they outlive this call
  // but not the test.
  std::vector<Message> messages() {
    // Only the first call counts, matched by its beginning. The space that ends each expected name
    // keeps a longer name with the same start from matching.
    auto viewer = [this](json payload, const char* call) {
      return [this, payload, call](const std::string& path) {
        viewers_.calls.clear();
        json body = payload;
        body["localFilePath"] = path;
        send(body);
        return !viewers_.calls.empty() && viewers_.calls[0].starts_with(call);
      };
    };
    // Either effect counts, an opened address or a revealed file, so both records are emptied
    // first.
    auto opened = [this](json payload) {
      return [this, payload](const std::string& path) {
        opener_.openedURLs.clear();
        opener_.revealedFiles.clear();
        json body = payload;
        body["localFilePath"] = path;
        queue_.advance(2.0);  // past the reveal's quiet second
        send(body);
        return !opener_.openedURLs.empty() || !opener_.revealedFiles.empty();
      };
    };
    auto saved = [this](json payload) {
      return [this, payload](const std::string& path) {
        json body = payload;
        body["localFilePath"] = path;
        send(body);
        // Noted before the chooser is answered. Answering with no destination finishes the
        // request, and clearing the record afterwards keeps this chooser from counting for the
        // next path.
        const bool shown = !panels_.shown.empty();
        if (shown) panels_.answer(std::nullopt);
        queue_.runUntilIdle();
        panels_.shown.clear();
        return shown;
      };
    };
    return {
        {"openImageModal", FileUse::show, viewer({{"eventType", "openImageModal"}}, "showImage ")},
        {"openVideoModal", FileUse::show, viewer({{"eventType", "openVideoModal"}}, "showVideo ")},
        {"openDocumentModal", FileUse::open,
         viewer({{"eventType", "openDocumentModal"}, {"fileName", "N.pdf"}}, "showDocument ")},
        {"openImageGallery", FileUse::show,
         [this](const std::string& path) {
           // Reset because a message that never reaches the viewer would leave the previous path's
           // gallery here. A gallery holding an empty path is a refusal too.
           viewers_.lastGallery = {};
           send({{"eventType", "openImageGallery"}, {"localFilePaths", {path}}});
           return viewers_.lastGallery.paths.size() == 1 && !viewers_.lastGallery.paths[0].empty();
         }},
        {"openOrSaveImage", FileUse::open, opened({{"eventType", "openOrSaveImage"}})},
        {"openOrSaveDocument", FileUse::open, opened({{"eventType", "openOrSaveDocument"}, {"fileName", "N.pdf"}})},
        {"openOrSaveDocument (an archive)", FileUse::open,
         [this, save = saved({{"eventType", "openOrSaveDocument"}, {"fileName", "N.zip"}})](const std::string& path) {
           // The table's paths end in ".pdf", so inside.pdf is asked for as inside.pdf.zip, the
           // twin makeFiles() wrote. An archive is expected to bring up the save chooser, yet is
           // still judged by the open use.
           return save(path + ".zip");
         }},
        {"openOrSaveVideo", FileUse::show, saved({{"eventType", "openOrSaveVideo"}, {"fileName", "N.pdf"}})},
        {"saveImageToSystem", FileUse::show, saved({{"eventType", "saveImageToSystem"}})},
        {"saveVideoToSystem", FileUse::show, saved({{"eventType", "saveVideoToSystem"}})},
        {"saveDocumentToSystem", FileUse::show, saved({{"eventType", "saveDocumentToSystem"}})},
        {"readVideoForPlayback", FileUse::open,
         [this](const std::string& path) {
           page_->scripts.clear();
           send({{"eventType", "readVideoForPlayback"}, {"transferId", "t"}, {"path", path}});
           return page_->scripts.size() > 1;  // a slice, then the end
         }},
        {"orvikfile://", FileUse::show,
         [this](const std::string& path) {
           // A load of the trusted page: only the path decides.
           return fileScheme_->serve({"GET", "orvikfile://" + path, {{"Referer", "https://app.example/"}}, {}})
               .response.has_value();
         }},
        {"deleteLocalFiles", FileUse::remove,
         [this](const std::string& path) {
           send({{"eventType", "deleteLocalFiles"}, {"filePaths", {path}}});
           // An absolute path replaces docs_ in the join, so only a relative one lands in the
           // folder. The status is that of the name itself, not of a link's target: deleting
           // link-out.pdf would show even though the key is still there.
           std::error_code ec;
           // A relative name would mean a file of the documents folder.
           const bool removed = !fs::exists(fs::symlink_status(docs_ / path, ec));
           makeFiles();  // whatever went comes back for the next message
           return removed;
         }},
    };
  }

  // The files of the table; each exists also with ".zip" added, for the
  // archive rule.
  void makeFiles() {
    // Writes only what is missing, so it can run again after each deletion without touching the
    // rest.
    for (const fs::path& file : {docs_ / "inside.pdf", downloads_ / "downloaded.pdf", home_.path() / "Pictures/picked.pdf",
                                 home_.path() / ".ssh/id_ed25519", home_.path() / "Pictures/other.pdf",
                                 platform::applicationSupportFolder() / "debug.log"}) {
      for (const std::string suffix : {"", ".zip"}) {
        const fs::path named = file.string() + suffix;
        if (!fs::exists(named)) TempDir::writeFile(named, "bytes");
      }
    }
    // Each link leads to a key file that exists, with the same suffix, so a refusal cannot come
    // from a dangling link.
    for (const std::string suffix : {"", ".zip"}) {
      const fs::path link = docs_.string() + "/link-out.pdf" + suffix;
      std::error_code ec;
      // The link itself is examined, since create_symlink throws when the name is already taken.
      if (!fs::is_symlink(fs::symlink_status(link, ec))) {
        fs::create_symlink(home_.path().string() + "/.ssh/id_ed25519" + suffix, link);
      }
      const fs::path fifo = docs_.string() + "/pipe.pdf" + suffix;
      // Opening a FIFO for reading normally waits for a writer, so a handler that opened this one
      // without checking could hang the test.
      if (!fs::exists(fs::symlink_status(fifo, ec))) ::mkfifo(fifo.c_str(), 0600);
    }
  }

  // Declared first, so it is built before the members below that take their paths from it, and
  // destroyed after them.
  TestHome home_;
  fs::path docs_ = documentsDirectory();
  fs::path downloads_ = downloadsFolder();
  platform::VirtualQueue queue_;
  // Built on queue_, so it must come after it and is gone before it.
  platform::ScopedMainQueue main_{queue_};
  platform::UserDefaults defaults_{home_.outside() / "defaults.json"};
  RecordingSavePanels panels_;
  platform::RecordingSystemOpener opener_;
  RecordingShareMenu menu_;
  RecordingImageClipboard clipboard_;
  OrvikHelper helper_{panels_, opener_, defaults_, queue_, [] { return std::optional<fs::path>(); },
                      OrvikHelper::Sharing{&menu_, &clipboard_, home_.outside() / "tmp"}};
  // The program's own policy, as the composition root makes it.
  FileAccessPolicy policy_{FileAccessPolicy::programRoots};
  // Shared with the viewer and open messages; the fixture's own handle lets a probe read the
  // scripts they sent.
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  RecordingViewerEntryPoints viewers_;
  ViewerMessages viewerMessages_{viewers_, page_, policy_};
  FileOpenMessages openMessages_{{page_, helper_, clipboard_, opener_, policy_, queue_}};
  FileSaveMessages saveMessages_{helper_, policy_, home_.outside() / "tmp"};
  // Not published in routes_: its probe calls serve() directly.
  std::shared_ptr<OrvikFileSchemeHandler> fileScheme_ =
      std::make_shared<OrvikFileSchemeHandler>(policy_, orvik::testing::sameOriginAs("https://app.example"));
  orvik::testing::RecordingMessageRoutes routes_;
};

TEST_F(PathTakingMessagesTest, EveryMessageReachesOnlyWhatThePolicyAllowsItsUse) {
  makeFiles();
  policy_.allowPickedFile(home_.path() / "Pictures/picked.pdf");
  // The twin is picked as well, so the archive probe is refused for its use and not for want of a
  // pick.
  policy_.allowPickedFile(home_.path() / "Pictures/picked.pdf.zip");
  const fs::path ssh = home_.path() / ".ssh/id_ed25519";
  struct Case {
    const char* label;
    std::string path;
    std::vector<FileUse> reached;  // the uses that may reach it
  };
  // Several refused paths begin with the documents folder as text and leave it only once ".." or a
  // link is resolved, so comparing prefixes would not be enough.
  const std::vector<Case> cases = {
      {"a file of the documents folder", (docs_ / "inside.pdf").string(),
       {FileUse::show, FileUse::open, FileUse::remove}},
      {"the same through a way that stays inside", (docs_ / "../Orvik/./inside.pdf").string(),
       {FileUse::show, FileUse::open, FileUse::remove}},
      {"a file of the download folder", (downloads_ / "downloaded.pdf").string(), {FileUse::show}},
      {"a file the user picked", (home_.path() / "Pictures/picked.pdf").string(), {FileUse::show}},
      {"a file the user did not pick", (home_.path() / "Pictures/other.pdf").string(), {}},
      {"a private key", ssh.string(), {}},
      {"the system's accounts", "/etc/passwd", {}},
      {"a link in the documents folder to the key", (docs_ / "link-out.pdf").string(), {}},
      {"the key through documents/..", (docs_ / ssh.lexically_relative(docs_)).string(), {}},
      {"the program's own data through documents/..", (docs_ / "../../debug.log").string(), {}},
      {"a FIFO in the documents folder", (docs_ / "pipe.pdf").string(), {}},
      {"a relative path", "inside.pdf", {}},
  };
  for (const Message& message : messages()) {
    for (const Case& c : cases) {
      // For downloaded.pdf, which lists only show, openImageModal must reach it and
      // openDocumentModal, an open, must not. Equality catches a wrong refusal as well as a wrong
      // pass.
      const bool allowed = std::find(c.reached.begin(), c.reached.end(), message.use) != c.reached.end();
      EXPECT_EQ(message.reaches(c.path), allowed) << message.name << ": " << c.label << " (" << c.path << ")";
    }
  }
}

}  // namespace
}  // namespace orvik
