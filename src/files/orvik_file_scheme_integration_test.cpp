// The orvikfile:// scheme and the transfer messages from a real page in
// WebKitGTK: the page uploads in chunks through a "nativeApp" message
// handler, gets onNativeFileSaved, and reads files back with fetch() and
// byte ranges. Needs a display (Xvfb).
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>

#include <nlohmann/json.hpp>

#include "files/documents_folder.h"
#include "files/file_transfer_messages.h"
#include "files/files_test_support.h"
#include "files/orvik_file_scheme_webkit.h"
#include "files/test_support/page_function.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/test_support/gtk_started.h"
#include "platform/test_support/main_loop.h"
#include "platform/windows/window_teardown.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using orvik::testing::patternBytes;
using orvik::testing::TestHome;
using orvik::testing::sameOriginAs;
using orvik::testing::TempDir;

// loadPage adds "/" to this and uses it as the page's base URI, which gives the page this origin
// with no server behind it. The handler compares against the same string through sameOriginAs.
constexpr const char* kTrustedOrigin = "http://127.0.0.1";

// The same pattern, checked by the page itself.
constexpr const char* kPageHelpers = R"JS(
  window.expectedByte = (i) => (i * 7 + Math.floor(i / 251)) & 0xFF;
  window.checkPattern = (bytes, first) => {
    for (let i = 0; i < bytes.length; ++i) if (bytes[i] !== expectedByte(first + i)) return false;
    return true;
  };
  window.readRange = async (url, range) => {
    const init = range ? {headers: {Range: range}} : {};
    try {
      const response = await fetch(url, init);
      const bytes = new Uint8Array(await response.arrayBuffer());
      return {status: response.status, length: bytes.length, bytes,
              contentRange: response.headers.get('Content-Range'),
              contentLength: response.headers.get('Content-Length'),
              acceptRanges: response.headers.get('Accept-Ranges'),
              contentType: response.headers.get('Content-Type')};
    } catch (e) {
      return {failed: String(e)};
    }
  };
)JS";

// Carries scripts from FileTransferMessages into the test's view, which is how
// window.onNativeFileSaved gets called in the page.
class ViewSink final : public platform::PageScriptSink {
 public:
  explicit ViewSink(WebKitWebView* view) : view_(view) {}
  void evaluateScript(const std::string& script) override {
    // The explicit size makes WebKit take the script by byte count instead of looking for a
    // terminator. With no callback given, the script's result and errors are dropped.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  void evaluateScript(const std::string& script, platform::PageScriptCompletion completion) override {
    evaluateScript(script);
    // Completes with an empty value as soon as the script has been handed over. It does not wait
    // for the page to run it, so a caller must not take this as a sign that the script succeeded.
    if (completion) completion({});
  }

 private:
  // Borrowed: the window owns the view, and this pointer takes no reference of its own.
  WebKitWebView* view_;
};

class OrvikFileSchemeIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hasDisplay_ = orvik::testing::gtkStarted();
    // Needed before the upload test builds its encoder pipeline with gst_parse_launch.
    gst_init(nullptr, nullptr);
  }

  void SetUp() override {
    // A fatal failure here leaves SetUp at once and skips the test body, but gtest still calls
    // TearDown, with every pointer below still null.
    ASSERT_TRUE(hasDisplay_) << "needs a display: run under xvfb-run";
    docs_ = documentsDirectory();
    handler_ = std::make_shared<OrvikFileSchemeHandler>(
        policy_, sameOriginAs(kTrustedOrigin));
    context_ = webkit_web_context_new();
    // Registered before the view exists, so the first page loaded can already fetch from the
    // scheme.
    registerOrvikFileScheme(context_, handler_);
    session_ = webkit_network_session_new_ephemeral();
    content_ = webkit_user_content_manager_new();
    // The "::nativeApp" detail limits the signal to that one handler name. Connecting before the
    // registration leaves no moment in which the page could post a message that nobody receives.
    g_signal_connect(content_, "script-message-received::nativeApp", G_CALLBACK(onMessageThunk), this);
    webkit_user_content_manager_register_script_message_handler(content_, "nativeApp", nullptr);
    // These three properties can be set only at construction, hence g_object_new instead of
    // setters on a finished view.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "network-session", session_,
                                         "user-content-manager", content_, nullptr));
    window_ = gtk_window_new();
    // A new widget has a floating reference, which the window takes over here. That is why
    // TearDown unrefs the content manager, session and context, but not the view.
    gtk_window_set_child(GTK_WINDOW(window_), GTK_WIDGET(view_));
    gtk_window_present(GTK_WINDOW(window_));
    sink_ = std::make_shared<ViewSink>(view_);
    // Must exist before a page is loaded, since onMessageThunk uses messages_ without a null
    // check.
    messages_ = std::make_unique<FileTransferMessages>(sink_, documents_, images_, videos_, thumbnails_, policy_);
  }

  void TearDown() override {
    // Covers a SetUp that stopped at the display check, where nothing was created.
    if (!window_) return;
    // This object is what hands the fixture's thumbnail queue its work, so it goes before the
    // flush. The window and its view are retired only after that.
    messages_.reset();
    thumbnails_.flush();
    platform::retireWindow(GTK_WINDOW(window_));
    // Drops the fixture's own references. The view took references of its own when it was
    // constructed.
    g_object_unref(content_);
    g_object_unref(session_);
    g_object_unref(context_);
  }

  static void onMessageThunk(WebKitUserContentManager*, JSCValue* value, gpointer self) {
    char* text = jsc_value_to_json(value, 0);
    // With exceptions turned off, malformed text gives a discarded value, and a value without a
    // JSON form is read as "null". Neither is an object, so both are ignored below.
    const json payload = json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    // The type is checked before get<std::string>(), which would otherwise throw through WebKit's
    // C signal emission.
    if (payload.is_object() && payload.contains("eventType") && payload["eventType"].is_string()) {
      static_cast<OrvikFileSchemeIntegration*>(self)->messages_->handle(payload["eventType"].get<std::string>(),
                                                                        payload);
    }
  }

  // Loads an empty page with the helpers under the given base URI and runs the main loop until the
  // load has finished, for at most 120 seconds. Each call replaces the page, so globals set by
  // earlier run() calls are gone.
  void loadPage(const std::string& baseUri) {
    bool finished = false;
    // The callback writes to a local variable of this function, so it has to be disconnected
    // before returning. The wait uses EXPECT, which does not return early, so the disconnect is
    // reached after a timeout too.
    const gulong id = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event,
                                                                             gpointer done) {
                                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                       }),
                                       &finished);
    const std::string html = std::string("<!DOCTYPE html><html><body><script>") + kPageHelpers + "</script></body></html>";
    webkit_web_view_load_html(view_, html.c_str(), baseUri.c_str());
    EXPECT_TRUE(orvik::testing::runMainLoopUntil([&] { return finished; }, 120.0));
    g_signal_handler_disconnect(view_, id);
  }

  // Runs `body` as an async function in the page and returns its value.
  json run(const std::string& body) {
    const auto result = orvik::testing::runAsyncFunctionInPage(view_, body);
    // ASSERT cannot be used in a function that returns a value. A script error therefore only
    // marks the test as failed and the value is still returned, so callers that index into it
    // check its shape first.
    EXPECT_EQ(result.error, "");
    return result.value;
  }

  static std::string url(const fs::path& file) { return "orvikfile://" + file.string(); }

  static inline bool hasDisplay_ = false;
  // The first non-static member, so it is constructed before all the others and destroyed after
  // them. Members that look up folders or hold files need that order.
  TestHome home_;
  platform::GlibMainQueue main_;
  // Built from main_, so it has to be declared after it; destruction then runs the other way
  // round.
  platform::ScopedMainQueue scopedMain_{main_};
  platform::SerialQueue thumbnails_{"com.orvik.thumbnails"};
  FileAccessPolicy policy_{FileAccessPolicy::programRoots};
  // The managers get the function, not the path held in docs_, so they look the folder up
  // themselves.
  DocTransferManager documents_{documentsDirectory};
  ImgTransferManager images_{documentsDirectory};
  VideoTransferManager videos_{documentsDirectory};
  fs::path docs_;
  std::shared_ptr<OrvikFileSchemeHandler> handler_;
  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::shared_ptr<ViewSink> sink_;
  std::unique_ptr<FileTransferMessages> messages_;
};

// Covers the three forms of a byte range and a read without one, on a small file and on one that
// is 123457 bytes over the in-memory limit.
TEST_F(OrvikFileSchemeIntegration, FetchReadsRangesWithTheirHeaders) {
  const fs::path small = docs_ / "small.bin";
  const fs::path large = docs_ / "large.mkv";
  // Byte i is (i * 7 + i / 251) & 0xFF, so byte 1000 is 7003 & 0xFF = 91. Without the division
  // term the pattern would repeat every 256 bytes, and a range that starts 256 bytes off would
  // still pass.
  TempDir::writeFile(small, patternBytes(10000));
  TempDir::writeFile(large, patternBytes(OrvikFileSchemeHandler::kInMemoryBodyLimit + 123457));
  const std::uint64_t largeSize = OrvikFileSchemeHandler::kInMemoryBodyLimit + 123457;
  loadPage(std::string(kTrustedOrigin) + "/");

  // dump() quotes the addresses as valid JavaScript string literals. The script checks the bytes
  // inside the page and deletes them from the result, so megabytes of data need not travel back as
  // JSON.
  const json ranges = run("const small = " + json(url(small)).dump() + "; const large = " + json(url(large)).dump() +
                          "; const largeSize = " + std::to_string(largeSize) + ";" + R"JS(
    const check = async (url, range, first) => {
      const r = await readRange(url, range);
      if (r.failed) return r;
      const ok = checkPattern(r.bytes, first);
      delete r.bytes;
      return Object.assign(r, {ok});
    };
    return {
      middle: await check(small, 'bytes=1000-1999', 1000),
      suffix: await check(small, 'bytes=-500', 9500),
      open: await check(small, 'bytes=9000-', 9000),
      whole: await check(small, null, 0),
      bigTail: await check(large, 'bytes=-3000000', largeSize - 3000000),
      bigWhole: await check(large, null, 0),
    };
  )JS");

  const json& middle = ranges["middle"];
  EXPECT_EQ(middle["status"], 206) << ranges.dump();
  // Both ends of a range are inclusive: 1999 - 1000 + 1 = 1000 bytes.
  EXPECT_EQ(middle["length"], 1000);
  EXPECT_EQ(middle["ok"], true);
  EXPECT_EQ(middle["contentRange"], "bytes 1000-1999/10000");
  EXPECT_EQ(middle["contentLength"], "1000");
  EXPECT_EQ(middle["acceptRanges"], "bytes");
  EXPECT_EQ(middle["contentType"], "application/octet-stream");
  // A suffix range counts from the end: 10000 - 500 = 9500, up to the last byte, 9999.
  EXPECT_EQ(ranges["suffix"]["contentRange"], "bytes 9500-9999/10000");
  EXPECT_EQ(ranges["suffix"]["ok"], true);
  EXPECT_EQ(ranges["open"]["contentRange"], "bytes 9000-9999/10000");
  EXPECT_EQ(ranges["open"]["length"], 1000);
  EXPECT_EQ(ranges["whole"]["status"], 200);
  EXPECT_EQ(ranges["whole"]["length"], 10000);
  // The page gets null from headers.get() for an absent header, so this requires that a 200 answer
  // carries no Content-Range.
  EXPECT_EQ(ranges["whole"]["contentRange"], nullptr);
  EXPECT_EQ(ranges["bigTail"]["status"], 206);
  EXPECT_EQ(ranges["bigTail"]["length"], 3000000);
  EXPECT_EQ(ranges["bigTail"]["ok"], true);
  EXPECT_EQ(ranges["bigWhole"]["status"], 200);
  EXPECT_EQ(ranges["bigWhole"]["length"], largeSize);
  EXPECT_EQ(ranges["bigWhole"]["ok"], true);
  // The file holds only the test pattern, so this type can come from nothing but the .mkv name.
  EXPECT_EQ(ranges["bigWhole"]["contentType"], "video/x-matroska");
}

// One cause is changed at a time. The first read shows that the scheme answers this page, the
// second changes only the path, and the third repeats the first address from a page of another
// origin.
TEST_F(OrvikFileSchemeIntegration, FilesOutsideTheAllowedPlacesAndForeignOriginsReadAsMissing) {
  TempDir::writeFile(home_.path() / ".ssh/id_ed25519", "secret");
  TempDir::writeFile(docs_ / "mine.txt", "mine");
  loadPage(std::string(kTrustedOrigin) + "/");
  const json own = run("return await readRange(" + json(url(docs_ / "mine.txt")).dump() + ");");
  EXPECT_EQ(own["status"], 200) << own.dump();
  const json secret = run("return await readRange(" + json(url(home_.path() / ".ssh/id_ed25519")).dump() + ");");
  // A refused request ends as a failed load, so fetch() rejects and readRange returns only
  // "failed". An answer with an HTTP error status would have set "status" instead.
  EXPECT_TRUE(secret.contains("failed")) << secret.dump();
  EXPECT_FALSE(secret.contains("status"));

  loadPage("http://evil.example/");
  const json foreign = run("return await readRange(" + json(url(docs_ / "mine.txt")).dump() + ");");
  EXPECT_TRUE(foreign.contains("failed")) << foreign.dump();
}

TEST_F(OrvikFileSchemeIntegration, ChunkedUploadsLandAndPlayBackThroughABlob) {
  // A real clip for the page to upload and play.
  const fs::path clip = home_.path() / "Downloads/clip.webm";
  // filesink creates the file but not its folder.
  fs::create_directories(clip.parent_path());
  // Twenty frames at 10 per second make a clip of two seconds. Its size of 320x240 is what the
  // page has to report at the end of the test.
  const std::string pipeline = "videotestsrc num-buffers=20 ! video/x-raw,width=320,height=240,framerate=10/1 ! "
                               "vp8enc deadline=1 ! webmmux ! filesink location=\"" + clip.string() + "\"";
  GstElement* encoder = gst_parse_launch(pipeline.c_str(), nullptr);
  ASSERT_TRUE(encoder);
  gst_element_set_state(encoder, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(encoder);
  // Waits without a time limit, but an error ends the wait as well as the end of the stream. The
  // muxer completes the file only at the end of the stream, so the clip must not be read earlier.
  gst_message_unref(gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  gst_object_unref(bus);
  // An element has to be in the NULL state before its last reference is dropped; this also closes
  // the file.
  gst_element_set_state(encoder, GST_STATE_NULL);
  gst_object_unref(encoder);

  loadPage(std::string(kTrustedOrigin) + "/");
  // The reply handler is installed before the first upload, so no reply can be missed. Chunks hold
  // 7000 bytes, and 7000 = 3 * 2333 + 1, so each full chunk's base64 ends in "==" and has to be
  // decoded by itself. The document of 500 * 44 = 22000 bytes takes four chunks, the last with
  // 1000 bytes.
  const json result = run("const clipUrl = " + json(url(clip)).dump() + ";" + R"JS(
    const post = (m) => window.webkit.messageHandlers.nativeApp.postMessage(m);
    const b64 = (bytes) => { let s = ''; for (const b of bytes) s += String.fromCharCode(b); return btoa(s); };
    const saved = {};
    const allSaved = new Promise((resolve) => {
      window.onNativeFileSaved = (reply) => { saved[reply.transferId] = reply; if (Object.keys(saved).length === 3) resolve(); };
    });
    const upload = (kind, id, bytes, extra) => {
      post(Object.assign({eventType: kind + 'TransferStart', transferId: id, totalSize: bytes.length}, extra));
      for (let at = 0; at < bytes.length; at += 7000)
        post({eventType: kind + 'TransferChunk', transferId: id, chunk: b64(bytes.subarray(at, at + 7000))});
      post({eventType: kind + 'TransferEnd', transferId: id});
    };
    const canvas = new OffscreenCanvas(1200, 300);
    const g = canvas.getContext('2d'); g.fillStyle = '#c03'; g.fillRect(0, 0, 1200, 300);
    const png = new Uint8Array(await (await canvas.convertToBlob({type: 'image/png'})).arrayBuffer());
    const doc = new TextEncoder().encode('%PDF-1.4 not really, but bytes all the same\n'.repeat(500));
    const video = (await readRange(clipUrl)).bytes;

    upload('doc', 'doc1', doc, {fileName: '../report.pdf', mimeType: 'application/pdf'});
    upload('img', 'img1', png, {fileName: 'banner.png'});
    upload('video', 'vid1', video, {mimeType: 'video/webm'});
    await allSaved;

    const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);
    const back = async (u) => (await readRange(u)).bytes;
    const thumb = async (u) => { const b = await back(u); return b[0] === 0xFF && b[1] === 0xD8; };

    const played = await new Promise(async (resolve) => {
      const blob = new Blob([await back(saved.vid1.localUrl)], {type: 'video/webm'});
      const element = document.createElement('video');
      element.muted = true;
      element.preload = 'auto';
      element.onloadeddata = () => resolve({width: element.videoWidth, height: element.videoHeight});
      element.onerror = () => resolve({error: String(element.error && element.error.message)});
      element.src = URL.createObjectURL(blob);
      document.body.appendChild(element);
    });
    return {
      saved,
      docSame: same(await back(saved.doc1.localUrl), doc),
      imgSame: same(await back(saved.img1.localUrl), png),
      vidSame: same(await back(saved.vid1.localUrl), video),
      imgThumb: await thumb(saved.img1.thumbUrl),
      vidThumb: await thumb(saved.vid1.thumbUrl),
      played,
    };
  )JS");

  const json& saved = result["saved"];
  ASSERT_TRUE(saved.is_object()) << result.dump();
  // The page sent "../report.pdf"; the folder part must be dropped so that the file stays in the
  // documents folder.
  EXPECT_EQ(saved["doc1"]["path"], (docs_ / "report.pdf").string());
  EXPECT_EQ(saved["doc1"]["localUrl"], url(docs_ / "report.pdf"));
  EXPECT_FALSE(saved["doc1"].contains("thumbUrl"));
  EXPECT_EQ(saved["img1"]["path"], (docs_ / "banner.png").string());
  // The thumbnail is named after the transfer id, img1, and not after banner.png.
  EXPECT_EQ(saved["img1"]["thumbUrl"], url(docs_ / "thumb_img1.jpg"));
  // No fileName was sent for the video, so its name is made of the transfer id and an extension
  // that fits video/webm.
  EXPECT_EQ(saved["vid1"]["path"], (docs_ / "vid1.webm").string());
  EXPECT_EQ(saved["vid1"]["thumbUrl"], url(docs_ / "thumb_vid1.jpg"));
  EXPECT_EQ(result["docSame"], true);
  EXPECT_EQ(result["imgSame"], true);
  EXPECT_EQ(result["vidSame"], true);
  // The page looks for FF D8, the two bytes that open a JPEG. It fetches the thumbnails right
  // after the replies, so they have to be on disk by the time their address is announced.
  EXPECT_EQ(result["imgThumb"], true);
  EXPECT_EQ(result["vidThumb"], true);
  // Playback uses a blob built from the bytes read back. The size is reported on loadeddata, when
  // a first frame is available, so a match means that the saved copy decodes.
  EXPECT_EQ(result["played"], (json{{"width", 320}, {"height", 240}})) << result["played"].dump();
}

// Received files whose names hold URL syntax load back through the address
// they were answered with: each segment is percent-encoded, so "#" starts no
// fragment, "?" no query, and "%" decodes to itself.
TEST_F(OrvikFileSchemeIntegration, ReceivedFilesWithUrlSyntaxInTheirNamesLoadBackUnderTheirAddress) {
  // Several names already look encoded. "50%20off.pdf" has to travel as "50%2520off.pdf", and
  // "%2e%2e%2fup.pdf" decoded once too often would turn into "../up.pdf". The hex escapes are
  // UTF-8 for characters outside ASCII.
  const std::vector<std::string> names = {
      "a#b.pdf",  "what?.pdf",     "100%.pdf",           "50%20off.pdf", "two  words.pdf",
      "#?%.pdf",  "caf\xc3\xa9 \xe2\x98\x95.pdf", "semi;colon&x=1+2.pdf", "tab%09.pdf",
      "%2e%2e%2fup.pdf",
  };
  loadPage(std::string(kTrustedOrigin) + "/");
  // Each file's text contains its own name, so a mix-up between files shows. Replies are matched
  // by transfer id and may come in any order, and totalSize counts UTF-8 bytes, not characters.
  const json result = run("const names = " + json(names).dump() + ";" + R"JS(
    const post = (m) => window.webkit.messageHandlers.nativeApp.postMessage(m);
    const saved = {};
    const allSaved = new Promise((resolve) => {
      window.onNativeFileSaved = (reply) => {
        saved[reply.transferId] = reply;
        if (Object.keys(saved).length === names.length) resolve();
      };
    });
    names.forEach((name, i) => {
      const id = 'd' + i;
      const bytes = new TextEncoder().encode('file ' + name);
      let s = ''; for (const b of bytes) s += String.fromCharCode(b);
      post({eventType: 'docTransferStart', transferId: id, fileName: name, mimeType: 'application/pdf',
            totalSize: bytes.length});
      post({eventType: 'docTransferChunk', transferId: id, chunk: btoa(s)});
      post({eventType: 'docTransferEnd', transferId: id});
    });
    await allSaved;
    const out = [];
    for (let i = 0; i < names.length; ++i) {
      const reply = saved['d' + i];
      const r = await readRange(reply.localUrl);
      out.push({path: reply.path, localUrl: reply.localUrl, status: r.status || null, failed: r.failed || null,
                text: r.bytes ? new TextDecoder().decode(r.bytes) : null});
    }
    return out;
  )JS");
  ASSERT_TRUE(result.is_array()) << result.dump();
  // Fatal, because the loop below indexes the result by the position of each name.
  ASSERT_EQ(result.size(), names.size()) << result.dump();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const json& r = result[i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(r["path"], (docs_ / names[i]).string()) << r.dump();
    EXPECT_EQ(r["status"], 200) << r.dump();
    EXPECT_EQ(r["text"], "file " + names[i]) << r.dump();
    // The address names the saved file once decoded.
    EXPECT_EQ(OrvikFileSchemeHandler::filePath(r["localUrl"].get<std::string>()), (docs_ / names[i]).string());
  }
}

// A received SVG with script, framed every way a page can make it a
// document. This view has no navigation policy, so only the answer's own
// headers keep the script from running with the scheme's origin, where every
// other served file would be same-origin. A blob of the same SVG, which has
// the page's origin, shows that the script would be seen running.
TEST_F(OrvikFileSchemeIntegration, AServedSvgBecomesADocumentThatRunsNoScript) {
  const fs::path downloads = home_.path() / "Downloads";
  // Lies beside the SVG, so a script running with the scheme's origin would have something to read
  // and report.
  TempDir::writeFile(downloads / "secret.txt", "the secret");
  // Leaves the script element open, so both variants below start with the same "ran" message and
  // differ only in what follows it.
  const std::string head = R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">)"
                           R"(<rect width="40" height="30" fill="red"/><script>)"
                           "try { parent.postMessage('ran', '*'); } catch (e) {}";
  // Reports in two steps, "ran" and then "read ...", so script that runs is noticed even if its
  // fetch fails.
  const std::string evil = head + "fetch(" + json(url(downloads / "secret.txt")).dump() +
                           ").then(r => r.text()).then(t => parent.postMessage('read ' + t, '*'), () => {});" +
                           "</script></svg>";
  const std::string runs = head + "</script></svg>";
  TempDir::writeFile(downloads / "evil.svg", evil);
  loadPage(std::string(kTrustedOrigin) + "/");
  // The control goes first, and splice(0) empties the list after it, so whatever is in "seen" at
  // the end came from the served file. The zero timeouts let queued message events arrive before
  // the list is read. The "?as=" queries give each frame an address of its own.
  const json result = run("const svg = " + json(url(downloads / "evil.svg")).dump() + "; const source = " +
                          json(runs).dump() + ";" + R"JS(
    const seen = [];
    addEventListener('message', (e) => seen.push(String(e.data)));
    // The script of a document runs while it is parsed, and its message is
    // queued before its frame's load event.
    const framed = (tag, attribute, address) => new Promise((resolve) => {
      const element = document.createElement(tag);
      element.onload = () => resolve('load');
      element.onerror = () => resolve('error');
      if (tag !== 'iframe') element.type = 'image/svg+xml';
      element[attribute] = address;
      document.body.appendChild(element);
    });
    const control = URL.createObjectURL(new Blob([source], {type: 'image/svg+xml'}));
    const controlRan = await framed('iframe', 'src', control);
    await new Promise((resolve) => setTimeout(resolve, 0));
    const controlSeen = seen.splice(0);
    const outcomes = {iframe: await framed('iframe', 'src', svg + '?as=iframe'),
                      object: await framed('object', 'data', svg + '?as=object')};
    // A look from the same page after every frame loaded: the image of it.
    const image = await new Promise((resolve) => {
      const i = new Image();
      i.onload = () => resolve('loaded ' + i.naturalWidth);
      i.onerror = () => resolve('error');
      i.src = svg;
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    return {controlRan, controlSeen, outcomes, seen, image};
  )JS");
  EXPECT_EQ(result["controlRan"], "load") << result.dump();
  // Without this message the empty list expected below would prove nothing, since the listener
  // might simply not work.
  EXPECT_EQ(result["controlSeen"], json::array({"ran"})) << result.dump();
  // Both frames have to load; a refused load would also leave the list empty, but for the wrong
  // reason.
  EXPECT_EQ(result["outcomes"], (json{{"iframe", "load"}, {"object", "load"}})) << result.dump();
  EXPECT_EQ(result["seen"], json::array()) << result.dump();
  // The width comes from the SVG's root element, so the file still has to work as an image.
  EXPECT_EQ(result["image"], "loaded 40") << result.dump();
}

}  // namespace
}  // namespace orvik
