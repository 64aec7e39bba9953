// The orvikupload:// handler on our own request values: the router, the
// reply builders and jsonPair as tables, plain uploads through the real
// transfer managers into a temporary documents folder, and the order in which
// requests act when their bodies arrive out of order.
#include "files/orvik_upload_scheme_handler.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "files/documents_folder.h"
#include "files/files_test_support.h"
#include "platform/dispatch/virtual_queue.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using orvik::testing::sameOriginAs;
using orvik::testing::TempDir;
using orvik::testing::TestHome;

// The bytes E2 80 94 are an em dash in UTF-8, written as escapes so the comparison does not depend
// on the encoding of the source. Both a URL without an id and one without an action are answered
// with this text.
constexpr const char* kExpectedForm = "{\"error\":\"invalid url \xE2\x80\x94 expected orvikupload://action/transferId\"}";
constexpr const char* kTrustedOrigin = "https://app.example";

// Splitting before decoding shows in "chunk/a%2Fb/c": the path splits into "a%2Fb" and "c", and
// the id decodes to "a/b"; decoding first would cut it to "a". A malformed escape such as "%zz"
// stays as it stands, and the slash in "start?x=/y" belongs to the query, so it yields no id.
TEST(UploadURLParsing, TheHostIsTheActionAndTheFirstComponentTheIdDecodedAfterSplitting) {
  struct Case {
    const char* url;
    const char* action;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"orvikupload://start/abc", "start", "abc"},
      {"orvikupload://start/abc/def", "start", "abc"},
      {"orvikupload://chunk/a%2Fb/c", "chunk", "a/b"},
      {"orvikupload://end//x", "end", "x"},
      {"orvikupload://st%61rt/x?q=1#frag", "start", "x"},
      {"orvikupload://start/%zz", "start", "%zz"},
      {"orvikupload://start/a%22b%5Cc", "start", "a\"b\\c"},
      {"orvikupload://start/%E2%9C%93", "start", "\xE2\x9C\x93"},
      {"orvikupload://start", "start", std::nullopt},
      {"orvikupload://start/", "start", std::nullopt},
      {"orvikupload://start?x=/y", "start", std::nullopt},
      {"orvikupload:///abc", "", "abc"},
      {"orvikupload:abc", "", "abc"},
  };
  for (const Case& c : cases) {
    const UploadRoute route = parseUploadURL(c.url);
    EXPECT_EQ(route.action, c.action) << c.url;
    // The optionals are compared as such, so a missing id differs from an empty one: "start/" must
    // give none, not "".
    EXPECT_EQ(route.id, c.id) << c.url;
  }
}

// jsonPair yields a bare member, so each check wraps it in braces before parsing. With the last
// argument of json::parse false, bad input gives a discarded value instead of an exception.
TEST(UploadJson, PairsAreValidJsonForEveryControlCharacterAndStrayByte) {
  EXPECT_EQ(jsonPair("a", "b"), R"("a": "b")");
  EXPECT_EQ(jsonPair("k", "q\"b\\\n\r\t"), R"("k": "q\"b\\\n\r\t")");
  EXPECT_EQ(jsonPair("k", "\x01"), R"("k": "\u0001")");
  EXPECT_EQ(jsonErrorBody("disk \"full\""), R"({"error":"disk \"full\""})");
  // Runs from 0x00 to 0x1F. The value is joined from pieces rather than written as a literal, so
  // the zero byte stays inside the string and must survive the round trip like the others.
  for (int c = 0; c < 0x20; ++c) {
    const std::string value = std::string("a") + static_cast<char>(c) + "b";
    const json parsed = json::parse("{" + jsonPair("v", value) + "}", nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "control character " << c;
    EXPECT_EQ(parsed["v"], value) << c;
  }
  // 0xFF occurs nowhere in valid UTF-8, so it must come back as EF BF BD, which is U+FFFD. The
  // literals are split before "b" because b is a hex digit and would otherwise be read as part of
  // the escape.
  const json stray = json::parse("{" + jsonPair("v", "a\xFF" "b") + "}", nullptr, false);
  ASSERT_FALSE(stray.is_discarded());
  EXPECT_EQ(stray["v"], "a\xEF\xBF\xBD" "b");
  // The length 2 is given explicitly: built from the pointer alone, the string would end at its
  // leading zero byte and be empty.
  EXPECT_EQ(json::parse("{" + jsonPair("v", std::string("\0x", 2)) + "}")["v"], std::string("\0x", 2));
}

// A number out of range is refused, not clamped: 9223372036854775807 is the largest 64-bit signed
// value and converts, while the twenty-digit number gives none. Leading zeros are accepted ("007"
// is 7), but a sign is not, even in "-0".
TEST(UploadHeaders, DecimalSizesConvertWholeOrNotAtAll) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"12", 12},   {"+5", {}},        {"-3", {}},          {"0", 0},        {"+-5", {}}, {"-0", {}}, {"007", 7},
      {"12ab", {}}, {"", {}},          {"+", {}},           {"++1", {}},
      {" 5", {}},   {"5 ", {}},        {"1.5", {}},         {"99999999999999999999", {}},
      {"9223372036854775807", INT64_MAX},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseDecimalHeader(text), value) << text;
}

TEST(UploadReplies, JsonAndRawRepliesCarryTheCorsHeaders) {
  const UploadResponse ok = OrvikUploadSchemeHandler::jsonResponse(200, R"({"status":"ok"})");
  // The headers are a vector, so this comparison fixes their order as well as their values. The
  // length 15 is the byte count of {"status":"ok"}.
  EXPECT_EQ(ok.headers, (UploadHeaders{
                            {"Content-Type", "application/json"},
                            {"Content-Length", "15"},
                            {"Access-Control-Allow-Origin", "*"},
                            {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                            {"Access-Control-Allow-Headers",
                             "Content-Type, X-File-Name, X-Mime-Type, X-Total-Size, X-Max-Video-Bitrate, X-Reduce"},
                        }));
  const UploadResponse empty = OrvikUploadSchemeHandler::jsonResponse(204, "");
  // The lower-case name also checks that header() ignores case; the reply itself spells it
  // "Content-Type".
  EXPECT_EQ(empty.header("content-type"), "text/plain");
  EXPECT_EQ(empty.header("Content-Length"), "0");
  // Three zero bytes must count as length 3, so the length has to come from the string's size and
  // not from a search for a terminator.
  const UploadResponse data = OrvikUploadSchemeHandler::dataResponse(500, std::string(3, '\0'), "video/mp4");
  EXPECT_EQ(data.header("Content-Type"), "video/mp4");
  EXPECT_EQ(data.header("Content-Length"), "3");
  EXPECT_EQ(data.header("Access-Control-Allow-Origin"), "*");
}

// A body the test delivers when it chooses.
struct HeldBody {
  // Empty until the handler has called the reader made by sendHeld; calling it before then throws
  // std::bad_function_call.
  std::function<void(UploadBody)> done;
  // Delivers a complete body only. A test that needs a body cut short calls done itself with
  // complete set to false.
  void deliver(std::string bytes) { done(UploadBody{std::move(bytes), true, {}}); }
};

class UploadSchemeHandlerTest : public ::testing::Test {
 protected:
  using TaskId = OrvikUploadSchemeHandler::TaskId;

  UploadSchemeHandlerTest() {
    // The null transcoding member makes the transcode actions answer 404 here. The managers and
    // the background queue are held by reference, so they are declared before handler_ and outlive
    // the fixture's own pointer to it.
    handler_ = std::make_shared<OrvikUploadSchemeHandler>(OrvikUploadSchemeHandler::Collaborators{
        documents_, images_, videos_, background_,
        sameOriginAs(kTrustedOrigin), nullptr,
        [this](const fs::path& file, std::string_view name) { return thumbnail("image", file, name); },
        [this](const fs::path& file, std::string_view name) { return thumbnail("video", file, name); }});
  }

  // Logs each call as kind:file:name, for example "image:report.pdf:doc1". A .txt file gets no
  // thumbnail, which lets tests see the empty thumbUrl; for others the path returned is only a
  // name and no file is created, so folder listings show uploads alone.
  std::optional<fs::path> thumbnail(const std::string& kind, const fs::path& file, std::string_view name) {
    thumbnailCalls_.push_back(kind + ":" + file.filename().string() + ":" + std::string(name));
    if (file.extension() == ".txt") return std::nullopt;
    return docs_ / ("thumb_" + std::string(name) + ".jpg");
  }

  TaskId send(const std::string& url, UploadHeaders headers = {}, std::optional<std::string> body = std::nullopt,
              std::string method = "POST") {
    // The page's fetch() always names its origin; tests of other origins
    // name theirs, and one names none.
    if (!withoutOrigin_ && std::none_of(headers.begin(), headers.end(), [](const auto& h) { return h.first == "Origin"; })) {
      headers.emplace_back("Origin", kTrustedOrigin);
    }
    UploadRequest request{std::move(method), url, std::move(headers)};
    OrvikUploadSchemeHandler::BodyReader reader;
    // The bytes are copied into the reader, which calls done at once, so a body can be delivered
    // before startTask returns. Without a body the reader stays empty, which suits only requests
    // that do not read one.
    if (body) reader = [bytes = *body](auto done) { done(UploadBody{bytes, true, {}}); };
    const TaskId task = handler_->startTask(std::move(request), std::move(reader), recorder());
    return task;
  }

  // A chunk whose body arrives only when the test says.
  TaskId sendHeld(const std::string& url, HeldBody& held) {
    // The reader stores done through a reference to held, so held must outlive the request.
    // Neither the default headers of send() nor withoutOrigin_ applies here; the trusted origin is
    // always sent.
    return handler_->startTask(UploadRequest{"POST", url, {{"Origin", kTrustedOrigin}}},
                               [&held](auto done) { held.done = std::move(done); },
                               recorder());
  }

  OrvikUploadSchemeHandler::ReplySink recorder() {
    // The number is taken when the sink is made, because a reply could come before startTask has
    // returned its id. It equals that id because both counters start at 1 and each startTask call
    // gets exactly one recorder; an extra recorder() call would shift every later lookup.
    const TaskId next = nextExpected_++;
    return [this, next](UploadResponse response) {
      order_.push_back(next);
      replies_[next] = std::move(response);
    };
  }

  void settle() {
    // Work passes between the queues: a thumbnail made on the background queue sends its reply to
    // the main queue. One pass over each might leave work that the other has just posted, so the
    // pair is repeated.
    for (int i = 0; i < 10; ++i) {
      background_.runUntilIdle();
      main_.runUntilIdle();
    }
  }

  const UploadResponse& reply(TaskId task) {
    settle();
    EXPECT_TRUE(replies_.contains(task)) << "no reply to task " << task;
    // For a missing reply the subscript inserts a default response, with status 200 and an empty
    // body, so the check above is what reports the failure. References into a std::map survive
    // later insertions, so a caller may keep this one while sending more requests.
    return replies_[task];
  }
  std::pair<int, std::string> answer(TaskId task) {
    const UploadResponse& r = reply(task);
    return {r.status, r.body};
  }

  // start + chunks + end, answered with the end's JSON.
  json upload(const std::string& id, const std::optional<std::string>& name, const std::vector<std::string>& chunks,
              UploadHeaders extra = {}) {
    if (name) extra.emplace_back("X-File-Name", *name);
    // Each step is answered before the next is sent, so this helper never has two requests waiting
    // at once; the arrival-order test covers that case.
    EXPECT_EQ(answer(send("orvikupload://start/" + id, extra)).first, 200);
    for (const std::string& chunk : chunks) EXPECT_EQ(answer(send("orvikupload://chunk/" + id, {}, chunk)).first, 200);
    const UploadResponse& end = reply(send("orvikupload://end/" + id));
    EXPECT_EQ(end.status, 200) << end.body;
    // A body that is not JSON gives a discarded value, which is_object() reports as false; tests
    // that care check this before reading members.
    return json::parse(end.body, nullptr, false);
  }

  // Declaration order matters from here on: home_ is set up before documentsDirectory() is called
  // for docs_, and main_ exists before scopedMain_ takes it.
  TestHome home_;
  fs::path docs_ = documentsDirectory();
  platform::VirtualQueue main_;
  platform::ScopedMainQueue scopedMain_{main_};
  platform::VirtualQueue background_;
  DocTransferManager documents_{documentsDirectory};
  ImgTransferManager images_{documentsDirectory};
  VideoTransferManager videos_{documentsDirectory};
  std::shared_ptr<OrvikUploadSchemeHandler> handler_;
  std::vector<std::string> thumbnailCalls_;
  bool withoutOrigin_ = false;
  std::map<TaskId, UploadResponse> replies_;
  std::vector<TaskId> order_;
  TaskId nextExpected_ = 1;
};

TEST_F(UploadSchemeHandlerTest, TheRouterAnswersMalformedRequestsBeforeAnyAction) {
  struct Case {
    std::string method;
    std::optional<std::string> url;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"OPTIONS", "orvikupload://x", 204, ""},
      {"options", "orvikupload://start/abc", 204, ""},
      {"POST", std::nullopt, 400, R"({"error":"invalid url"})"},
      {"POST", "orvikupload://start", 400, kExpectedForm},
      {"POST", "orvikupload:///abc", 400, kExpectedForm},
      {"POST", "orvikupload://upload/abc", 400, R"({"error":"unknown action"})"},
      {"POST", "orvikupload://START/abc", 400, R"({"error":"unknown action"})"},
      {"POST", "orvikupload://transcodeprogress/abc", 404, R"({"error":"no transcode job"})"},
  };
  for (const Case& c : cases) {
    // Calls startTask directly because send() cannot pass a request without a URL. The reader is
    // null, since these requests are settled without a body.
    const TaskId task = handler_->startTask(UploadRequest{c.method, c.url, {{"Origin", kTrustedOrigin}}}, nullptr, recorder());
    const UploadResponse& r = reply(task);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.url.value_or("(none)");
    EXPECT_EQ(r.body, c.body) << c.url.value_or("(none)");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
  }
  EXPECT_EQ(handler_->activeTaskCount(), 0u);
}

TEST_F(UploadSchemeHandlerTest, OnlyTheTrustedOriginMayUpload) {
  // Another host, or the trusted host on another port or scheme.
  for (const char* origin : {"https://evil.example", "https://app.example:8443", "http://app.example", "null"}) {
    // Naming an Origin keeps send() from adding the trusted one. The port and scheme variants show
    // that matching the host alone is not enough.
    EXPECT_EQ(answer(send("orvikupload://start/a1", {{"Origin", origin}, {"X-File-Name", "a.txt"}})),
              std::make_pair(403, std::string(R"({"error":"origin not allowed"})")))
        << origin;
  }
  // What an image, a frame or a navigation of any frame sends: no Origin.
  withoutOrigin_ = true;
  for (const char* method : {"GET", "POST", ""}) {
    EXPECT_EQ(answer(send("orvikupload://start/a1", {{"X-File-Name", "a.txt"}}, std::nullopt, method)),
              std::make_pair(403, std::string(R"({"error":"origin not allowed"})")))
        << method;
  }
  withoutOrigin_ = false;
  // The 404 shows two things: the trusted origin passes the check, and none of the refused starts
  // above registered the transfer a1.
  EXPECT_EQ(answer(send("orvikupload://chunk/a1", {}, "x")).first, 404);
  EXPECT_EQ(answer(send("orvikupload://start/a1", {{"Origin", kTrustedOrigin}, {"X-File-Name", "a.txt"}})).first, 200);
}

TEST_F(UploadSchemeHandlerTest, APlainUploadSavesTheFileAndAnswersWithItsFourMembers) {
  const std::string a = orvik::testing::patternBytes(70000), b = "tail";
  const json end = upload("doc1", "report.pdf", {a, b});
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end.size(), 4u);
  EXPECT_EQ(end["transferId"], "doc1");
  EXPECT_EQ(end["path"], (docs_ / "report.pdf").string());
  // The plain path can stand in the expected address only while the temporary folder and file name
  // hold no characters that need percent-encoding.
  EXPECT_EQ(end["localUrl"], "orvikfile://" + (docs_ / "report.pdf").string());
  EXPECT_EQ(end["thumbUrl"], "orvikfile://" + (docs_ / "thumb_doc1.jpg").string());
  EXPECT_EQ(TempDir::readFile(docs_ / "report.pdf"), a + b);
  // Documents go to the image thumbnailer too.
  EXPECT_EQ(thumbnailCalls_, (std::vector<std::string>{"image:report.pdf:doc1"}));
}

TEST_F(UploadSchemeHandlerTest, TheEndReplyHasItsFixedLayout) {
  const TaskId start = send("orvikupload://start/n1", {{"X-File-Name", "notes.txt"}});
  EXPECT_EQ(answer(start).first, 200);
  EXPECT_EQ(answer(send("orvikupload://chunk/n1", {}, "hello")).first, 200);
  const std::string path = (docs_ / "notes.txt").string();
  // Compares the text byte for byte, including the two-space indent and the absence of a final
  // line feed, which parsing would hide. The .txt file has no thumbnail, so thumbUrl is present
  // but empty.
  EXPECT_EQ(reply(send("orvikupload://end/n1")).body, "{\n  \"transferId\": \"n1\",\n  \"path\": \"" + path +
                                                          "\",\n  \"localUrl\": \"orvikfile://" + path +
                                                          "\",\n  \"thumbUrl\": \"\"\n}");
}

TEST_F(UploadSchemeHandlerTest, TheExtensionChoosesTheManager) {
  struct Case {
    std::string id;
    std::optional<std::string> name;
    UploadHeaders headers;
    std::string savedAs;
    std::string thumbnailer;
  };
  // Extensions are matched without regard to case. Images and documents keep the name sent, while
  // videos are saved under the transfer id with an extension taken from the MIME type: "Clip.MOV"
  // with video/quicktime becomes "v1.mov". Without a name the file is the id plus ".bin".
  const Case cases[] = {
      {"i1", "Photo.JPG", {}, "Photo.JPG", "image"},
      {"v1", "Clip.MOV", {{"X-Mime-Type", "video/quicktime"}}, "v1.mov", "video"},
      {"v2", "clip.webm", {}, "v2.mp4", "video"},  // no MIME type: the video manager's default
      {"d1", "README", {}, "README", "image"},
      {"d2", std::nullopt, {}, "d2.bin", "image"},
  };
  for (const Case& c : cases) {
    thumbnailCalls_.clear();
    const json end = upload(c.id, c.name, {"bytes"}, c.headers);
    EXPECT_EQ(end["path"], (docs_ / c.savedAs).string()) << c.id;
    // Stops the test before the first element of an empty list is read. The list is cleared for
    // each case, so one entry means exactly one thumbnail call for this upload.
    ASSERT_EQ(thumbnailCalls_.size(), 1u) << c.id;
    EXPECT_EQ(thumbnailCalls_[0], c.thumbnailer + ":" + c.savedAs + ":" + c.id);
  }
}

TEST_F(UploadSchemeHandlerTest, RefusalsOfStartChunkAndEnd) {
  EXPECT_EQ(answer(send("orvikupload://start/p1", {{"X-File-Name", "Setup.PKG"}})),
            std::make_pair(403, std::string(R"({"error":"file type not allowed"})")));
  EXPECT_EQ(answer(send("orvikupload://start/p2", {{"X-File-Name", "../../run.sh"}})).first, 403);
  // The refused start of p1 must leave no transfer behind, so its chunk, and its end further down,
  // find nothing.
  EXPECT_EQ(answer(send("orvikupload://chunk/p1", {}, "x")),
            std::make_pair(404, std::string(R"({"error":"no active transfer"})")));
  // The id is unknown too, yet the answer is 400 and not 404: the empty body is checked before the
  // transfer is looked up.
  EXPECT_EQ(answer(send("orvikupload://chunk/nothing", {}, "")),
            std::make_pair(400, std::string(R"({"error":"empty chunk"})")));
  EXPECT_EQ(answer(send("orvikupload://end/p1")).first, 404);
  // The video manager takes only ids that can name a file.
  EXPECT_EQ(answer(send("orvikupload://start/a%20b", {{"X-File-Name", "x.mp4"}})),
            std::make_pair(500, std::string(R"({"error":"invalid transfer id"})")));
  upload("twice", "twice.txt", {"x"});
  // The first end removes the transfer, so a repeated end finds none and cannot save the file
  // again.
  EXPECT_EQ(answer(send("orvikupload://end/twice")).first, 404);
  // Only the successful upload has left a file; the refused starts created nothing in the folder.
  EXPECT_TRUE(TempDir::listing(docs_) == (std::vector<std::string>{"twice.txt"}));
}

TEST_F(UploadSchemeHandlerTest, AnIdWithQuotesAndBackslashesComesBackEscaped) {
  const json end = upload("a%22b%5Cc", "q.txt", {"x"});
  // An unescaped quote in the id would break the reply's JSON, and upload() would then return a
  // discarded value, which fails here.
  ASSERT_TRUE(end.is_object());
  EXPECT_EQ(end["transferId"], "a\"b\\c");
  EXPECT_EQ(end["thumbUrl"], "");
}

TEST_F(UploadSchemeHandlerTest, RequestsActInArrivalOrderWhateverOrderTheirBodiesArriveIn) {
  EXPECT_EQ(answer(send("orvikupload://start/f1", {{"X-File-Name", "f.bin"}})).first, 200);
  HeldBody first, second;
  const TaskId c1 = sendHeld("orvikupload://chunk/f1", first);
  const TaskId c2 = sendHeld("orvikupload://chunk/f1", second);
  const TaskId progress = send("orvikupload://transcodeprogress/none");
  const TaskId end = send("orvikupload://end/f1");
  // The second body is ready, but its request stands behind c1 in the queue. The end needs no
  // body, yet it must wait as well, or it would close the file before either chunk was written.
  second.deliver("BBBB");
  settle();
  EXPECT_FALSE(replies_.contains(c1));
  EXPECT_FALSE(replies_.contains(c2));
  EXPECT_FALSE(replies_.contains(end));
  first.deliver("AAAA");
  EXPECT_EQ(reply(end).status, 200);
  // The leading 1 is the start request. The progress request has nothing to do with f1 but still
  // keeps its place: there is one queue for all transfers, not one for each.
  EXPECT_EQ(order_, (std::vector<TaskId>{1, c1, c2, progress, end}));
  EXPECT_EQ(TempDir::readFile(docs_ / "f.bin"), "AAAABBBB");
}

TEST_F(UploadSchemeHandlerTest, ABodyCutShortIsRefusedAndTheTransferFails) {
  EXPECT_EQ(answer(send("orvikupload://start/s1", {{"X-File-Name", "s.bin"}})).first, 200);
  EXPECT_EQ(answer(send("orvikupload://chunk/s1", {}, "whole")).first, 200);
  HeldBody cut;
  const TaskId chunk = sendHeld("orvikupload://chunk/s1", cut);
  // Calls done directly to report a failed stream. The three bytes received are not written, and
  // the error text is carried into the 400 reply.
  cut.done(UploadBody{"par", false, "connection lost"});
  const UploadResponse& refused = reply(chunk);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"incomplete body: connection lost"})");
  // The end reports the failure instead of a file with a hole in it.
  EXPECT_EQ(answer(send("orvikupload://end/s1")),
            std::make_pair(500, std::string(R"({"error":"write failed"})")));
  // The five bytes of "whole" had been accepted earlier, but the failed transfer leaves no file
  // under the final name.
  EXPECT_FALSE(fs::exists(docs_ / "s.bin"));
}

TEST_F(UploadSchemeHandlerTest, AStoppedTaskGetsNoReplyButItsFileIsSaved) {
  EXPECT_EQ(answer(send("orvikupload://start/t1", {{"X-File-Name", "t.txt"}})).first, 200);
  EXPECT_EQ(answer(send("orvikupload://chunk/t1", {}, "kept")).first, 200);
  const TaskId end = send("orvikupload://end/t1");
  // Stopped before any queue has run. The reply carries the thumbnail's address, so it waits for
  // the background queue and then finds the task gone, while the save itself goes ahead.
  handler_->stopTask(end);
  settle();
  EXPECT_FALSE(replies_.contains(end));
  EXPECT_EQ(TempDir::readFile(docs_ / "t.txt"), "kept");
  EXPECT_EQ(handler_->activeTaskCount(), 0u);
}

TEST_F(UploadSchemeHandlerTest, AGetIsHandledLikeAPost) {
  EXPECT_EQ(answer(send("orvikupload://start/g1", {{"X-File-Name", "g.txt"}}, std::nullopt, "GET")).first, 200);
  // An empty method is accepted as well, so the action depends on the URL and not on the method;
  // OPTIONS is the exception.
  EXPECT_EQ(answer(send("orvikupload://chunk/g1", {}, "x", "")).first, 200);
}

}  // namespace
}  // namespace orvik
