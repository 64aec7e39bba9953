#include "files/file_transfer_messages.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/documents_folder.h"
#include "files/files_test_support.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/dispatch/worker_pool.h"
#include "platform/page/recording_page_script_sink.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using orvik::testing::TestHome;
using orvik::testing::TempDir;

// Standard padded Base64. Three bytes become four characters, and a tail of one or two bytes is
// filled up with "==" or "=". Empty input gives an empty string.
std::string base64(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size, not i < size - 2, because the unsigned subtraction would wrap for
  // inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    // Takes the 24 bits six at a time, highest first: "abc" is 0x616263, giving indexes 24, 22, 9
    // and 35, so "YWJj".
    for (int k = 3; k >= 0; --k) out += alphabet[(v >> (6 * k)) & 63];
  }
  // One byte left over: its 8 bits fill two characters, the second padded with zero bits. "x"
  // (0x78) gives indexes 30 and 0, so "eA==".
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += std::string{alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63]} + "==";
  } else if (bytes.size() - i == 2) {
    // Two bytes left over: 16 bits fill three characters, so "ab" becomes "YWI=".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += std::string{alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63]} + "=";
  }
  return out;
}

// The page call's one argument, read back as JSON.
struct PageCall {
  std::string function;
  json argument;
};

// Expects a script that tests for the function and then calls it. The name is read from the test,
// up to the next space, and the argument is what stands between the last "window.<name>(" and the
// last ");". Searching from the end skips the name's first mention and any ");" inside the JSON
// text.
PageCall parseCall(const std::string& script) {
  const std::string guard = "if (typeof window.";
  // rfind with position 0 matches at the very start or not at all. EXPECT rather than ASSERT,
  // because the ASSERT macros return without a value and this function has to return one.
  EXPECT_EQ(script.rfind(guard, 0), 0u) << script;
  const std::size_t nameEnd = script.find(' ', guard.size());
  const std::string function = script.substr(guard.size(), nameEnd - guard.size());
  const std::string call = "window." + function + "(";
  const std::size_t open = script.rfind(call) + call.size();
  const std::size_t close = script.rfind(");");
  return {function, json::parse(script.substr(open, close - open))};
}

class FileTransferMessagesTest : public ::testing::Test {
 protected:
  // scoped_ is declared after main_, so it is built on a finished queue and destroyed before that
  // queue.
  FileTransferMessagesTest() : scoped_(main_) {}

  // main_ is passed where the stuck-thumbnail test passes its worker pool, so here thumbnail work
  // runs on the test's own thread when calls() drains the queue.
  FileTransferMessages makeMessages(FileTransferMessages::Thumbnailers thumbnailers) {
    return FileTransferMessages(page_, docs_, images_, videos_, main_, policy_, std::move(thumbnailers));
  }

  // Runs the pending work first, then empties the record, so a second call returns just the
  // replies made since the first. Replies keep the order in which the page received them.
  std::vector<PageCall> calls() {
    main_.runUntilIdle();
    std::vector<PageCall> parsed;
    for (const auto& script : page_->scripts) parsed.push_back(parseCall(script));
    page_->scripts.clear();
    return parsed;
  }

  // Plays one whole transfer; `kind` is the message prefix, so "doc" gives "docTransferStart".
  // `start` is taken by value because the id is added to it. A failed ASSERT leaves this helper
  // but not the calling test. True from handle means the message name was recognised, not that the
  // transfer worked.
  void send(FileTransferMessages& messages, const std::string& kind, const std::string& id,
            const std::vector<std::string>& chunks, json start) {
    start["transferId"] = id;
    ASSERT_TRUE(messages.handle(kind + "TransferStart", start));
    for (const auto& bytes : chunks) {
      // Chunks are encoded one by one, so padding can occur in the middle of a transfer: "world"
      // travels as "d29ybGQ=". The receiver has to decode them separately rather than join the
      // text.
      ASSERT_TRUE(messages.handle(kind + "TransferChunk", {{"transferId", id}, {"chunk", base64(bytes)}}));
    }
    ASSERT_TRUE(messages.handle(kind + "TransferEnd", {{"transferId", id}}));
  }

  // Members are built in this order and destroyed in reverse, so the temporary home exists before
  // anything that may ask for the documents folder and outlasts it all.
  TestHome home_;
  platform::VirtualQueue main_;
  platform::ScopedMainQueue scoped_;
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  // The managers receive the function documentsDirectory itself, not a path computed here.
  DocTransferManager docs_{documentsDirectory};
  ImgTransferManager images_{documentsDirectory};
  VideoTransferManager videos_{documentsDirectory};
  FileAccessPolicy policy_{FileAccessPolicy::programRoots};
  std::vector<std::string> thumbnailed_;  // "image:<name>" / "video:<name>"

  // Logs the request before deciding the outcome, so failed attempts are counted too. On success
  // it writes a small file under the name "thumb_<name>.jpg", which lets a later getThumbnail find
  // it. The lambda captures the fixture, so it must not outlive the test.
  FileTransferMessages::ThumbnailMaker recordingMaker(std::string kind, bool succeed) {
    return [this, kind, succeed](const fs::path&, std::string_view name) -> std::optional<fs::path> {
      thumbnailed_.push_back(kind + ":" + std::string(name));
      if (!succeed) return std::nullopt;
      const fs::path thumb = documentsDirectory() / ("thumb_" + std::string(name) + ".jpg");
      TempDir::writeFile(thumb, "jpeg");
      return thumb;
    };
  }
};

TEST_F(FileTransferMessagesTest, DocumentTransferRepliesWithExactlyThreeKeys) {
  auto messages = makeMessages({recordingMaker("image", true), recordingMaker("video", true)});
  // The "../" must be dropped, so that the file lands inside the documents folder. The total of 11
  // is the 6 bytes of "hello " plus the 5 of "world".
  send(messages, "doc", "d1", {"hello ", "world"},
       {{"fileName", "../notes.txt"}, {"mimeType", "text/plain"}, {"totalSize", 11}});
  const auto replies = calls();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].function, "onNativeFileSaved");
  const json& saved = replies[0].argument;
  const std::string path = (documentsDirectory() / "notes.txt").string();
  // Compares the whole object, so an extra key such as thumbUrl fails the test as surely as a
  // missing one.
  EXPECT_EQ(saved, (json{{"transferId", "d1"}, {"path", path}, {"localUrl", "orvikfile://" + path}}));
  EXPECT_EQ(TempDir::readFile(path), "hello world");
  EXPECT_TRUE(thumbnailed_.empty());
}

TEST_F(FileTransferMessagesTest, IdsWithDotsColonsAndEqualsStillGetTheirReply) {
  auto messages = makeMessages({recordingMaker("image", false), recordingMaker("video", false)});
  // The id holds characters that could serve as separators, so it would come back damaged if it
  // were joined to other values and split again. A document and an image use it in turn.
  const std::string id = "msg:42.part=1";
  send(messages, "doc", id, {"text"}, {{"fileName", "notes.txt"}, {"mimeType", "text/plain"}, {"totalSize", 4}});
  send(messages, "img", id, {"png"}, {{"fileName", "cat.png"}, {"totalSize", 3}});
  const auto replies = calls();
  ASSERT_EQ(replies.size(), 2u);
  const std::string notes = (documentsDirectory() / "notes.txt").string();
  const std::string cat = (documentsDirectory() / "cat.png").string();
  EXPECT_EQ(replies[0].argument, (json{{"transferId", id}, {"path", notes}, {"localUrl", "orvikfile://" + notes}}));
  EXPECT_EQ(replies[1].argument,
            (json{{"transferId", id}, {"path", cat}, {"localUrl", "orvikfile://" + cat}, {"thumbUrl", ""}}));
  EXPECT_EQ(TempDir::readFile(notes), "text");
}

TEST_F(FileTransferMessagesTest, ImageAndVideoEndsMakeTheirThumbnailThenReply) {
  auto messages = makeMessages({recordingMaker("image", true), recordingMaker("video", false)});
  // Without a fileName the saved file is named after the transfer id; the video's extension comes
  // from its MIME type.
  send(messages, "img", "i1", {"png bytes"}, {{"totalSize", 9}});
  send(messages, "video", "v1", {"webm"}, {{"totalSize", 4}, {"mimeType", "video/webm"}});
  const auto replies = calls();
  ASSERT_EQ(replies.size(), 2u);
  const std::string image = (documentsDirectory() / "i1.jpg").string();
  const std::string thumb = (documentsDirectory() / "thumb_i1.jpg").string();
  EXPECT_EQ(replies[0].argument, (json{{"transferId", "i1"},
                                       {"path", image},
                                       {"localUrl", "orvikfile://" + image},
                                       {"thumbUrl", "orvikfile://" + thumb}}));
  // A thumbnail that cannot be made still gets the reply, with "".
  const std::string video = (documentsDirectory() / "v1.webm").string();
  EXPECT_EQ(replies[1].argument, (json{{"transferId", "v1"},
                                       {"path", video},
                                       {"localUrl", "orvikfile://" + video},
                                       {"thumbUrl", ""}}));
  // The makers are given the transfer id as the name, and the failed video attempt is logged as
  // well.
  EXPECT_EQ(thumbnailed_, (std::vector<std::string>{"image:i1", "video:v1"}));
}

// The video maker blocks one of the pool's three threads until the test lets it go, and the image
// sent after it must still be answered.
TEST_F(FileTransferMessagesTest, AStuckVideoThumbnailHoldsBackNoOtherReply) {
  platform::WorkerPool pool("com.orvik.thumbnails", 3);
  // Declared after the pool, so the stuck task is let go before the pool joins.
  struct Release {
    std::promise<void> promise;
    std::shared_future<void> released = promise.get_future().share();
    bool done = false;
    // May be called by the test and again by the destructor. The flag lets the first call through
    // alone, since a second set_value would throw, and a throw from the destructor would end the
    // program.
    void now() {
      if (!std::exchange(done, true)) promise.set_value();
    }
    ~Release() { now(); }
  } release;
  // Holds its own copy of the shared future, so the wait does not depend on a reference to
  // `release`.
  FileTransferMessages::ThumbnailMaker stuckVideo = [released = release.released](const fs::path&, std::string_view) {
    released.wait();
    return std::optional<fs::path>();
  };
  // Built directly rather than by makeMessages, because the thumbnails must run on the pool here.
  // On the virtual queue the blocked maker would stop the test thread itself.
  FileTransferMessages messages(page_, docs_, images_, videos_, pool, policy_, {recordingMaker("image", false), stuckVideo});
  send(messages, "video", "v1", {"webm"}, {{"totalSize", 4}, {"mimeType", "video/webm"}});
  send(messages, "img", "i1", {"png"}, {{"totalSize", 3}});

  std::vector<PageCall> replies;
  // Replies arrive from other threads at unknown times, so the queue is drained repeatedly. The 30
  // seconds are a limit for a failing run; a passing one stops as soon as the count is reached.
  const auto waitForReplies = [&](std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (replies.size() < count && std::chrono::steady_clock::now() < deadline) {
      for (auto& call : calls()) replies.push_back(std::move(call));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return replies.size() >= count;
  };
  ASSERT_TRUE(waitForReplies(1));
  // The video was sent first but cannot have been answered, as its maker is still waiting.
  EXPECT_EQ(replies[0].argument["transferId"], "i1");
  release.now();
  ASSERT_TRUE(waitForReplies(2));
  EXPECT_EQ(replies[1].argument["transferId"], "v1");
}

TEST_F(FileTransferMessagesTest, StartsWithMissingOrMistypedValuesOpenNothing) {
  auto messages = makeMessages({recordingMaker("image", true), recordingMaker("video", true)});
  // One flaw per entry, in order: no MIME type, size as text, id as a number, no size, a
  // fractional size, no id, and an array in place of an object. The last has an id that would
  // climb out of the folder.
  const std::vector<std::pair<std::string, json>> starts = {
      {"docTransferStart", {{"transferId", "a"}, {"fileName", "x.pdf"}, {"totalSize", 1}}},
      {"docTransferStart", {{"transferId", "a"}, {"fileName", "x.pdf"}, {"mimeType", "m"}, {"totalSize", "1"}}},
      {"docTransferStart", {{"transferId", 7}, {"fileName", "x.pdf"}, {"mimeType", "m"}, {"totalSize", 1}}},
      {"imgTransferStart", {{"transferId", "a"}}},
      {"imgTransferStart", {{"transferId", "a"}, {"totalSize", 1.5}}},
      {"videoTransferStart", {{"totalSize", 1}}},
      {"videoTransferStart", json::array({"a", 1})},
      // The id would become the video's file name.
      {"videoTransferStart", {{"transferId", "../a"}, {"totalSize", 1}}},
  };
  // A refused payload still returns true, because the message name belongs to this handler. The
  // openImageModal check below shows the false case.
  for (const auto& [name, payload] : starts) EXPECT_TRUE(messages.handle(name, payload));
  // Ends the transfers that should never have opened, then sends ends with no id at all. Neither
  // may produce a reply or a file.
  for (const char* end : {"docTransferEnd", "imgTransferEnd", "videoTransferEnd"}) {
    messages.handle(end, {{"transferId", "a"}});
    messages.handle(end, json::object());
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(fs::is_empty(documentsDirectory()));
  EXPECT_FALSE(messages.handle("openImageModal", json::object()));
}

TEST_F(FileTransferMessagesTest, VideoWithoutMimeTypeIsMp4AndImageWithoutNameIsIdJpg) {
  auto messages = makeMessages({recordingMaker("image", true), recordingMaker("video", true)});
  // No chunks and a size of 0: an empty video still completes and gets its reply.
  send(messages, "video", "v2", {}, {{"totalSize", 0}});
  // A fileName of the wrong type counts as absent, so the id names the file, whereas a mistyped
  // totalSize refuses the start.
  send(messages, "img", "i2", {"x"}, {{"totalSize", 1}, {"fileName", 5}});
  const auto replies = calls();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(fs::path(replies[0].argument["path"].get<std::string>()).filename(), "v2.mp4");
  EXPECT_EQ(fs::path(replies[1].argument["path"].get<std::string>()).filename(), "i2.jpg");
}

TEST_F(FileTransferMessagesTest, ABadChunkFailsTheTransferInsteadOfLeavingAHole) {
  auto messages = makeMessages({recordingMaker("image", true), recordingMaker("video", true)});
  // Three kinds of bad chunk: text that is not Base64, no chunk at all, and a number.
  for (const json& bad : {json{{"transferId", "d"}, {"chunk", "not base64!"}}, json{{"transferId", "d"}},
                          json{{"transferId", "d"}, {"chunk", 12}}}) {
    messages.handle("docTransferStart", {{"transferId", "d"}, {"fileName", "f.bin"}, {"mimeType", "m"}, {"totalSize", 6}});
    messages.handle("docTransferChunk", {{"transferId", "d"}, {"chunk", base64("abc")}});
    messages.handle("docTransferChunk", bad);
    // "abc" and "def" add up to the declared 6 bytes, so a chunk that was merely skipped would
    // pass a size check. The transfer has to remember the failure.
    messages.handle("docTransferChunk", {{"transferId", "d"}, {"chunk", base64("def")}});
    messages.handle("docTransferEnd", {{"transferId", "d"}});
    EXPECT_TRUE(calls().empty()) << bad.dump();
    EXPECT_FALSE(fs::exists(documentsDirectory() / "f.bin")) << bad.dump();
  }
  // Chunks before any start, or after the end, change nothing.
  messages.handle("imgTransferChunk", {{"transferId", "late"}, {"chunk", base64("x")}});
  send(messages, "img", "late", {"1"}, {{"totalSize", 1}});
  // Had this late chunk been accepted, the file would no longer hold just "1".
  messages.handle("imgTransferChunk", {{"transferId", "late"}, {"chunk", base64("2")}});
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_EQ(TempDir::readFile(documentsDirectory() / "late.jpg"), "1");
}

TEST_F(FileTransferMessagesTest, GetThumbnailMakesOnceAndThenAnswersFromTheFile) {
  auto messages = makeMessages({recordingMaker("image", true), recordingMaker("video", true)});
  const fs::path docs = documentsDirectory();
  TempDir::writeFile(docs / "clip.MOV", "m");
  TempDir::writeFile(docs / "photo.heic", "h");

  // The upper-case extension must still select the video maker. The next request gives a plain
  // path without the scheme, which is accepted too.
  messages.handle("getThumbnail", {{"transferId", "t1"}, {"localUrl", "orvikfile://" + (docs / "clip.MOV").string()}});
  messages.handle("getThumbnail", {{"transferId", "t2"}, {"localUrl", (docs / "photo.heic").string()}});
  auto replies = calls();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].function, "onThumbnailReady");
  EXPECT_EQ(replies[0].argument,
            (json{{"transferId", "t1"}, {"thumbUrl", "orvikfile://" + (docs / "thumb_t1.jpg").string()}}));
  EXPECT_EQ(replies[1].argument["transferId"], "t2");
  EXPECT_EQ(thumbnailed_, (std::vector<std::string>{"video:t1", "image:t2"}));

  // Again, with the source gone: answered at once from the stored file.
  fs::remove(docs / "clip.MOV");
  messages.handle("getThumbnail", {{"transferId", "t1"}, {"localUrl", "orvikfile://" + (docs / "clip.MOV").string()}});
  EXPECT_EQ(page_->scripts.size(), 0u);  // not yet: replies go through the main queue
  replies = calls();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].argument["thumbUrl"], "orvikfile://" + (docs / "thumb_t1.jpg").string());
  // Still two entries from the first round, so the stored thumbnail was used and no maker ran
  // again.
  EXPECT_EQ(thumbnailed_.size(), 2u);
}

// The page hands back the address it was given (each segment encoded), or
// one it stored before addresses were encoded: both name the file.
TEST_F(FileTransferMessagesTest, GetThumbnailTakesEncodedAndOlderUnencodedAddresses) {
  std::vector<fs::path> sources;
  // Records the source it is given and makes nothing, so no stored thumbnail can answer a later
  // case. It serves as both the image and the video maker.
  auto maker = [&sources](const fs::path& source, std::string_view) -> std::optional<fs::path> {
    sources.push_back(source);
    return std::nullopt;
  };
  auto messages = makeMessages({maker, maker});
  const fs::path docs = documentsDirectory();
  struct Case {
    const char* name;
    bool encoded;
  };
  // The unencoded names are the delicate ones. "x%41.jpg" would decode to "xA.jpg", which does not
  // exist, and "%.j" in "100%.jpg" is no valid escape; both must fall back to the name as written.
  const std::vector<Case> cases = {
      {"a#b.jpg", true},  {"what?.jpg", true},   {"100%.jpg", true},  {"two words.jpg", true},
      {"x%41.jpg", true}, {"caf\xc3\xa9.jpg", true}, {"100%.jpg", false}, {"x%41.jpg", false},
      {"two words.jpg", false},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.encoded ? " encoded" : " as it is"));
    TempDir::writeFile(docs / c.name, "i");
    const std::string transferId = "e" + std::to_string(++id);
    const std::string url = c.encoded ? FileTransferMessages::localUrl(docs / c.name)
                                      : "orvikfile://" + (docs / c.name).string();
    sources.clear();
    messages.handle("getThumbnail", {{"transferId", transferId}, {"localUrl", url}});
    main_.runUntilIdle();
    // The maker receives the resolved path, so the expected one is made canonical as well.
    EXPECT_EQ(sources, (std::vector<fs::path>{fs::canonical(docs / c.name)})) << url;
  }
}

TEST_F(FileTransferMessagesTest, GetThumbnailRefusesUnsafeIdsAndSourcesOutsideTheAllowedPlaces) {
  auto messages = makeMessages({recordingMaker("image", true), recordingMaker("video", true)});
  // The picture really exists, so the first request is refused for its place and not for a missing
  // file.
  TempDir::writeFile(home_.path() / "Pictures/private.jpg", "p");
  TempDir::writeFile(documentsDirectory() / "ok.jpg", "o");
  // In order: a path outside the allowed places, one that climbs out through "..", an unsafe id
  // with a good source, a source that does not exist, and no source at all.
  const std::vector<json> requests = {
      {{"transferId", "p1"}, {"localUrl", (home_.path() / "Pictures/private.jpg").string()}},
      {{"transferId", "p2"}, {"localUrl", (documentsDirectory() / "../../../../../Pictures/private.jpg").string()}},
      {{"transferId", "../../x"}, {"localUrl", (documentsDirectory() / "ok.jpg").string()}},
      {{"transferId", "p3"}, {"localUrl", (documentsDirectory() / "missing.jpg").string()}},
      {{"transferId", "p4"}},
  };
  for (const auto& request : requests) messages.handle("getThumbnail", request);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(thumbnailed_.empty());
}

TEST_F(FileTransferMessagesTest, PathsReachThePageAsJsonNeverAsScriptText) {
  auto messages = makeMessages({recordingMaker("image", true), recordingMaker("video", true)});
  // Quotes and a tag could break out of script text, and U+2028 ended a line inside string
  // literals in older JavaScript.
  const std::string name = "it's \"quoted\" <b>\u2028.txt";
  send(messages, "doc", "q1", {"x"}, {{"fileName", name}, {"mimeType", "text/plain"}, {"totalSize", 1}});
  // Runs the queue directly because calls() would clear the scripts before the raw text could be
  // examined.
  main_.runUntilIdle();
  ASSERT_EQ(page_->scripts.size(), 1u);
  // The character must be escaped in the script; the file name check below shows that it survives
  // parsing.
  EXPECT_EQ(page_->scripts[0].find("\u2028"), std::string::npos);
  const auto replies = calls();
  EXPECT_EQ(fs::path(replies[0].argument["path"].get<std::string>()).filename(), name);
}

TEST_F(FileTransferMessagesTest, RealThumbnailOfATransferredImage) {
  auto messages = makeMessages(FileTransferMessages::realThumbnailers());
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1000, 500);
  gdk_pixbuf_fill(pixbuf, 0x20A040FF);
  gchar* png = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  // Copied into a string first, because the buffer belongs to the caller and is freed on the next
  // line.
  const std::string bytes(png, size);
  g_free(png);
  // The cut at 100 bytes falls one past a multiple of three, so the first chunk ends in "==" and
  // the image is whole only if both parts are joined as bytes.
  send(messages, "img", "real1", {bytes.substr(0, 100), bytes.substr(100)}, {{"totalSize", size}, {"fileName", "a.png"}});
  const auto replies = calls();
  ASSERT_EQ(replies.size(), 1u);
  const std::string thumbUrl = replies[0].argument["thumbUrl"];
  const fs::path thumb = documentsDirectory() / "thumb_real1.jpg";
  EXPECT_EQ(thumbUrl, "orvikfile://" + thumb.string());
  int width = 0, height = 0;
  // Fails unless the file is a picture GdkPixbuf recognises, so an empty or broken thumbnail does
  // not pass.
  ASSERT_TRUE(gdk_pixbuf_get_file_info(thumb.c_str(), &width, &height));
  // 1000 by 500 is scaled by 0.8 on both sides, which keeps the 2:1 shape.
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 400);
}

}  // namespace
}  // namespace orvik
