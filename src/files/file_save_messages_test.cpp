/*
 * Drives the save handlers against real files in a temporary directory, with recorded choosers in
 * place of real ones and a virtual queue in place of the main queue. A test sends a payload,
 * drains the queue, checks which chooser was shown, then answers it and drains again so the save
 * can finish. The staging directory is inspected along the way, because a folder left in it means
 * that some hold was never released.
 */
#include "files/file_save_messages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "files/recording_save_panels.h"
#include "platform/desktop/recording_system_opener.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/page/message_routes.h"
#include "platform/page/recording_message_routes.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using orvik::testing::TempDir;

class FileSaveMessagesTest : public ::testing::Test {
 protected:
  // The paths already have their values here, but the directories do not exist until this loop
  // makes them. The second file lies outside the one folder the policy allows, so it stands for a
  // file the page must not reach.
  FileSaveMessagesTest() {
    for (const auto& folder : {allowed_, staging_, outside_, chosen_}) fs::create_directories(folder);
    TempDir::writeFile(allowed_ / "clip.mp4", "video bytes");
    TempDir::writeFile(outside_ / "secret.txt", "not for the page");
  }

  // Handles the message and runs what it queued; the chooser stays open.
  void send(void (FileSaveMessages::*handler)(const json&), const json& payload) {
    (messages_.*handler)(payload);
    // An accepted message only posts its save, so no chooser would be recorded without draining
    // the queue.
    queue_.runUntilIdle();
  }
  // Lists what is directly inside the staging root; each save with sent bytes adds one folder
  // there while it is held.
  std::vector<std::string> stagingFolders() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(staging_)) names.push_back(entry.path().filename().string());
    return names;
  }

  // The order of these members matters: the paths are built from `dir_`, and the helper and the
  // messages keep using the queue, panels and policy declared above them. Destruction runs in
  // reverse, so the messages go first and the temporary directory last.
  TempDir dir_;
  fs::path allowed_ = dir_ / "documents";
  fs::path staging_ = dir_ / "tmp";
  fs::path outside_ = dir_ / "outside";
  fs::path chosen_ = dir_ / "chosen";
  platform::VirtualQueue queue_;
  platform::ScopedMainQueue main_{queue_};
  platform::UserDefaults defaults_{dir_ / "defaults.json"};
  RecordingSavePanels panels_;
  platform::RecordingSystemOpener opener_;
  OrvikHelper helper_{panels_, opener_, defaults_, queue_, [] { return std::optional<fs::path>(); }};
  // The allowed folders are supplied by a callback that reads `allowed_` whenever it is called.
  FileAccessPolicy policy_{[this] { return std::vector<fs::path>{allowed_}; }};
  FileSaveMessages messages_{helper_, policy_, staging_};
};

// Runs each payload through its handler and compares the recorded chooser with the expected name.
// The rejected cases cover both kinds of source: paths that the policy refuses, and bytes lacking
// a name, a MIME type or valid Base64.
TEST_F(FileSaveMessagesTest, WhichMessagesOpenASaveChooserAndUnderWhatName) {
  using Handler = void (FileSaveMessages::*)(const json&);
  struct Case {
    const char* label;
    Handler handler;
    json payload;
    std::optional<std::string> suggested;  // none: no chooser
  };
  const std::string clip = (allowed_ / "clip.mp4").string();
  const std::vector<Case> cases = {
      {"local file, own name", &FileSaveMessages::saveVideoToSystem, {{"localFilePath", clip}}, "clip.mp4"},
      {"local file, given name", &FileSaveMessages::saveDocumentToSystem,
       {{"localFilePath", clip}, {"fileName", "Holiday.mp4"}}, "Holiday.mp4"},
      {"local file outside the program's folders", &FileSaveMessages::saveDocumentToSystem,
       {{"localFilePath", (outside_ / "secret.txt").string()}}, std::nullopt},
      {"local path reaching out through ..", &FileSaveMessages::saveDocumentToSystem,
       {{"localFilePath", (allowed_ / "../outside/secret.txt").string()}}, std::nullopt},
      {"local folder", &FileSaveMessages::saveDocumentToSystem, {{"localFilePath", allowed_.string()}}, std::nullopt},
      {"missing local file wins over bytes", &FileSaveMessages::saveDocumentToSystem,
       {{"localFilePath", (allowed_ / "gone.pdf").string()},
        {"base64", "aGVsbG8="},
        {"mimeType", "application/pdf"},
        {"fileName", "a.pdf"}},
       std::nullopt},
      {"bytes", &FileSaveMessages::saveDocumentToSystem,
       {{"base64", "aGVsbG8="}, {"mimeType", "application/pdf"}, {"fileName", "a.pdf"}}, "a.pdf"},
      {"bytes under a name with folders", &FileSaveMessages::saveImageToSystem,
       {{"base64", "aGVsbG8="}, {"mimeType", "image/png"}, {"fileName", "../../x.png"}}, "x.png"},
      {"bytes without a MIME type", &FileSaveMessages::saveDocumentToSystem,
       {{"base64", "aGVsbG8="}, {"fileName", "a.pdf"}}, std::nullopt},
      {"bytes without a name", &FileSaveMessages::saveDocumentToSystem,
       {{"base64", "aGVsbG8="}, {"mimeType", "application/pdf"}}, std::nullopt},
      {"undecodable bytes", &FileSaveMessages::saveDocumentToSystem,
       {{"base64", "not base64!"}, {"mimeType", "application/pdf"}, {"fileName", "a.pdf"}}, std::nullopt},
      {"path of another type", &FileSaveMessages::saveVideoToSystem, {{"localFilePath", 7}}, std::nullopt},
      {"image with a batch id and no count", &FileSaveMessages::saveImageToSystem,
       {{"localFilePath", clip}, {"batchId", "b1"}}, "clip.mp4"},
      {"image with a count given as text", &FileSaveMessages::saveImageToSystem,
       {{"localFilePath", clip}, {"batchId", "b2"}, {"batchCount", "3"}}, "clip.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The recorder keeps earlier choosers, so each case is judged by growth: a refused payload
    // leaves the size alone and an accepted one adds exactly one.
    const std::size_t before = panels_.shown.size();
    send(c.handler, c.payload);
    if (!c.suggested) {
      EXPECT_EQ(panels_.shown.size(), before);
      continue;
    }
    ASSERT_EQ(panels_.shown.size(), before + 1);
    EXPECT_EQ(panels_.shown.back().kind, RecordingSavePanels::Kind::save);
    EXPECT_EQ(panels_.shown.back().save.suggestedName, *c.suggested);
    // Answering with no path cancels the chooser. The next case depends on this, since a save
    // arriving while a chooser is open is dropped.
    panels_.answer(std::nullopt);
    queue_.runUntilIdle();
  }
  // The cases that sent bytes were cancelled, and cancelling has to release their staging folders
  // too.
  EXPECT_TRUE(stagingFolders().empty());
}

// A batch may mix a local file with sent bytes. The first of two images only waits; the second
// completes the count and opens one folder chooser for both.
TEST_F(FileSaveMessagesTest, ImagesOfOneBatchShareOneFolderChooser) {
  const std::string clip = (allowed_ / "clip.mp4").string();
  send(&FileSaveMessages::saveImageToSystem,
       {{"localFilePath", clip}, {"fileName", "a.jpg"}, {"batchId", "b"}, {"batchCount", 2}});
  // One image of two has arrived, so nothing may be shown yet.
  EXPECT_TRUE(panels_.shown.empty());
  send(&FileSaveMessages::saveImageToSystem,
       {{"base64", "aGVsbG8="},
        {"mimeType", "image/jpeg"},
        {"fileName", "b.jpg"},
        {"batchId", "b"},
        {"batchCount", 2.0}});
  ASSERT_EQ(panels_.shown.size(), 1u);
  EXPECT_EQ(panels_.shown[0].kind, RecordingSavePanels::Kind::folder);

  panels_.answer(chosen_);
  queue_.runUntilIdle();
  // The local file is written under its given name, so `a.jpg` holds the contents of `clip.mp4`.
  EXPECT_EQ(TempDir::readFile(chosen_ / "a.jpg"), "video bytes");
  EXPECT_EQ(TempDir::readFile(chosen_ / "b.jpg"), "hello");
  EXPECT_TRUE(stagingFolders().empty());
}

// Follows one staged file from arrival to the end of its save: the folder must exist while the
// chooser is open and be gone after the file has been copied to the chosen place.
TEST_F(FileSaveMessagesTest, SentBytesAreStagedPrivatelyUntilTheSaveIsOver) {
  send(&FileSaveMessages::saveDocumentToSystem,
       {{"base64", "aGVsbG8="}, {"mimeType", "application/pdf"}, {"fileName", "a.pdf"}});
  const auto staged = stagingFolders();
  ASSERT_EQ(staged.size(), 1u);
  // Masking with `perms::all` leaves the permission bits for owner, group and others; equality
  // with `owner_all` means that the last two have none.
  EXPECT_EQ(fs::status(staging_ / staged[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(TempDir::readFile(staging_ / staged[0] / "a.pdf"), "hello");

  panels_.answer(chosen_ / "a.pdf");
  queue_.runUntilIdle();
  EXPECT_EQ(TempDir::readFile(chosen_ / "a.pdf"), "hello");
  EXPECT_TRUE(stagingFolders().empty());
}

// The first chooser is left unanswered on purpose. The second save then raises that chooser
// instead of opening its own, and dropping it must release the folder already staged for its
// bytes.
TEST_F(FileSaveMessagesTest, BytesDroppedBecauseAChooserIsOpenLeaveNothingBehind) {
  send(&FileSaveMessages::saveVideoToSystem, {{"localFilePath", (allowed_ / "clip.mp4").string()}});
  send(&FileSaveMessages::saveDocumentToSystem,
       {{"base64", "aGVsbG8="}, {"mimeType", "application/pdf"}, {"fileName", "a.pdf"}});
  EXPECT_EQ(panels_.shown.size(), 1u);
  EXPECT_EQ(panels_.raised, 1);
  EXPECT_TRUE(stagingFolders().empty());
}

using Routes = testing::RecordingMessageRoutes;

// Sends the same batched payload through all three routes, so that only the choice of handler can
// change the outcome.
TEST_F(FileSaveMessagesTest, EachRoutedNameReachesItsOwnHandler) {
  Routes routes;
  messages_.publishRoutes(routes);
  ASSERT_EQ(routes.handlers.size(), 3u);
  const std::string clip = (allowed_ / "clip.mp4").string();
  // Only the image handler batches: a batch of two waits for its second file.
  const json batched = {{"eventType", "x"}, {"localFilePath", clip}, {"batchId", "b"}, {"batchCount", 2}};
  for (const char* name : {"saveVideoToSystem", "saveDocumentToSystem", "saveImageToSystem"}) {
    SCOPED_TRACE(name);
    const std::size_t before = panels_.shown.size();
    routes.handlers.at(name)(batched);
    queue_.runUntilIdle();
    // The video and document handlers ignore the batch fields and open a chooser at once, while
    // the image handler adds none because its batch is one file short.
    const bool image = std::string_view(name) == "saveImageToSystem";
    EXPECT_EQ(panels_.shown.size(), image ? before : before + 1);
    // An open chooser would make the next route's save be dropped, so it is cancelled before the
    // loop goes on.
    if (!image) panels_.answer(std::nullopt);
  }
}

}  // namespace
}  // namespace orvik
