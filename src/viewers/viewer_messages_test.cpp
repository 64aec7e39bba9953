#include "viewers/viewer_messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "files/file_access_policy.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_message_routes.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/test_support/temp_dir.h"
#include "viewers/recording_viewer_entry_points.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using orvik::testing::TempDir;
using ::testing::ElementsAre;

class ViewerMessagesTest : public ::testing::Test {
 protected:
  ViewerMessagesTest() {
    // The folder must exist before canonical() is called, which fails on a missing path. The files
    // are there because the policy hands out only files it can find.
    fs::create_directories(documents_);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "r.pdf", "v.mp4"}) TempDir::writeFile(documents_ / name, "x");
    d_ = fs::canonical(documents_).string() + "/";
    messages_.publishRoutes(routes_);
  }
  // Picks the handler by the payload's own "eventType"; at() throws for a name that was not
  // published.
  void send(const json& payload) { routes_.handlers.at(payload["eventType"].get<std::string>())(payload); }

  TempDir dir_;
  fs::path documents_ = dir_ / "data/Documents/Orvik";
  platform::VirtualQueue queue_;
  platform::ScopedMainQueue main_{queue_};
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  RecordingViewerEntryPoints viewers_;
  // Both functions name the same folder here, so the files in it can be shown, opened and removed
  // alike.
  FileAccessPolicy policy_{[this] { return std::vector<fs::path>{documents_}; }, [this] { return documents_; }};
  ViewerMessages messages_{viewers_, page_, policy_};
  std::string d_;  // the documents folder's real path, with a slash
  // Declared after messages_, so the handlers, which point to it, are destroyed first.
  orvik::testing::RecordingMessageRoutes routes_;
};

// Wrong kinds are treated by key: "yes" for downloadAllowed means no download and "1" for
// startIndex means 0, while a path of 5, or a 3 among the gallery's paths, leaves no call at all.
TEST_F(ViewerMessagesTest, ReadsEachOpenMessagesPayloadAsTheViewersTakeIt) {
  struct Case {
    json payload;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {{{"eventType", "openImageModal"}, {"localFilePath", d_ + "a.jpg"}}, {"showImage " + d_ + "a.jpg"}},
      {{{"eventType", "openImageModal"}, {"localFilePath", d_ + "a.jpg"}, {"downloadAllowed", true}},
       {"showImage " + d_ + "a.jpg download"}},
      {{{"eventType", "openImageModal"}, {"localFilePath", d_ + "a.jpg"}, {"downloadAllowed", "yes"}},
       {"showImage " + d_ + "a.jpg"}},
      {{{"eventType", "openImageModal"}}, {}},
      {{{"eventType", "openImageGallery"}, {"localFilePaths", {d_ + "a.jpg", d_ + "b.jpg"}}, {"startIndex", 1}},
       {"showImages " + d_ + "a.jpg," + d_ + "b.jpg start 1"}},
      {{{"eventType", "openImageGallery"}, {"localFilePaths", {d_ + "a.jpg"}}, {"startIndex", "1"}},
       {"showImages " + d_ + "a.jpg start 0"}},
      {{{"eventType", "openImageGallery"}, {"localFilePaths", json::array()}}, {}},
      {{{"eventType", "openImageGallery"}, {"localFilePaths", {d_ + "a.jpg", 3}}}, {}},
      {{{"eventType", "openDocumentModal"}, {"localFilePath", d_ + "r.pdf"}, {"fileName", "R.pdf"}},
       {"showDocument " + d_ + "r.pdf as R.pdf"}},
      {{{"eventType", "openDocumentModal"}, {"localFilePath", d_ + "r.pdf"}}, {}},
      {{{"eventType", "openVideoModal"}, {"localFilePath", d_ + "v.mp4"}, {"downloadAllowed", true}},
       {"showVideo " + d_ + "v.mp4 download"}},
      {{{"eventType", "openVideoModal"}, {"localFilePath", 5}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    // The recorder is shared by the cases, so the previous one's calls must go first.
    viewers_.calls.clear();
    send(c.payload);
    EXPECT_EQ(viewers_.calls, c.calls);
  }
}

TEST_F(ViewerMessagesTest, GalleryIdsBecomeTextsFlagsStrictBooleansAndTheReplyIsAJsonString) {
  send({{"eventType", "openImageGallery"},
        {"localFilePaths", {d_ + "a.jpg", d_ + "b.jpg", d_ + "c.jpg"}},
        {"messageIds", {12, "m'2\"", true}},
        {"downloadAllowed", {true, "true", 1}}});
  // A reference to the recorder's own member: the second gallery sent below replaces what it
  // shows.
  const GalleryRequest& gallery = viewers_.lastGallery;
  ASSERT_TRUE(gallery.messageIds);
  EXPECT_THAT(*gallery.messageIds, ElementsAre("12", "m'2\"", "true"));
  ASSERT_TRUE(gallery.downloadAllowed);
  EXPECT_THAT(*gallery.downloadAllowed, ElementsAre(true, false, false));
  ASSERT_TRUE(gallery.onReply);
  gallery.onReply("m'2\"");
  // Lets anything the reply has queued reach the recording page before its scripts are read.
  queue_.runUntilIdle();
  // The id m'2" arrives as a JSON string: its double quote is escaped and its apostrophe is left
  // alone.
  EXPECT_THAT(page_->scripts, ElementsAre("if (typeof window.onNativeGalleryReply === 'function') "
                                          "window.onNativeGalleryReply(\"m'2\\\"\");"));

  // Without the optional lists all three fields stay unset, rather than present but empty.
  send({{"eventType", "openImageGallery"}, {"localFilePaths", {d_ + "a.jpg"}}});
  EXPECT_FALSE(viewers_.lastGallery.messageIds);
  EXPECT_FALSE(viewers_.lastGallery.onReply);
  EXPECT_FALSE(viewers_.lastGallery.downloadAllowed);
}

TEST_F(ViewerMessagesTest, DeletesOnlyPlainFilesOfTheDocumentsFolderAfterAskingEveryViewerToClose) {
  const fs::path inside = documents_ / "a.jpg";
  const fs::path nested = documents_ / "sub/b.pdf";
  const fs::path sibling = dir_ / "data/Documents/Orvik-other/c.jpg";  // a name that merely begins alike
  const fs::path outside = dir_ / "home/notes.txt";
  const fs::path linkOut = documents_ / "link.txt";
  // Three steps up from data/Documents/Orvik lead back to the temporary folder, so this names the
  // same file as `outside` although its text begins with the documents folder.
  const fs::path dotted = documents_ / "../../../home/notes.txt";
  for (const auto& file : {inside, nested, sibling, outside}) TempDir::writeFile(file, "x");
  fs::create_symlink(outside, linkOut);
  // Lies inside the documents folder but is no regular file, so it must survive.
  fs::create_directories(documents_ / "folder");

  send({{"eventType", "deleteLocalFiles"},
        {"filePaths",
         {inside.string(), nested.string(), sibling.string(), outside.string(), dotted.string(),
          (documents_ / "folder").string(), "relative.jpg", (documents_ / "missing.jpg").string()}}});
  EXPECT_FALSE(fs::exists(inside));
  EXPECT_FALSE(fs::exists(nested));
  EXPECT_TRUE(fs::exists(sibling));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(documents_ / "folder"));
  // Eight paths, four viewers each, 32 calls: refused and missing paths are asked about too. A
  // path accepted under a different real name would add four more.
  EXPECT_EQ(viewers_.calls.size(), 8u * 4u);
  EXPECT_THAT(std::vector<std::string>(viewers_.calls.begin(), viewers_.calls.begin() + 4),
              ElementsAre("closeImageViewer " + inside.string(), "closeImagePiP " + inside.string(),
                          "closeVideoPlayer " + inside.string(), "closeDocumentViewer " + inside.string()));

  // A link is removed only when it is a plain file of the folder: it is not.
  send({{"eventType", "deleteLocalFiles"}, {"filePaths", {linkOut.string()}}});
  // is_symlink looks at the link itself, where exists() would follow it to the target.
  EXPECT_TRUE(fs::is_symlink(linkOut));
  EXPECT_TRUE(fs::exists(outside));

  // An empty list, a bare text instead of a list, and a list with a number in it: none may reach a
  // viewer, not even for the valid path ahead of the 3.
  viewers_.calls.clear();
  send({{"eventType", "deleteLocalFiles"}, {"filePaths", json::array()}});
  send({{"eventType", "deleteLocalFiles"}, {"filePaths", inside.string()}});
  send({{"eventType", "deleteLocalFiles"}, {"filePaths", {sibling.string(), 3}}});
  EXPECT_TRUE(viewers_.calls.empty());
  EXPECT_TRUE(fs::exists(sibling));
}

}  // namespace
}  // namespace orvik
