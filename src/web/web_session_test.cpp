/*
 * Runs WebSession against real WebKit views and checks what a page sees: how a local scheme
 * answers before and after it has a handler, and which cookies are still there when a second
 * session opens the same folders. The fixture and PageOf each build a view from the session's
 * context and network session. WebKit reports back through signals and callbacks, so every load or
 * script starts the work and then runs the main loop until a callback has written its result.
 * Without a display the tests are skipped.
 */
#include "web/web_session.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>
#include <string>

#include "platform/test_support/local_web_server.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/subprocess.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

// A web view of the session and what its last load ended with.
class WebSessionIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp here with view_ still null, which is why TearDown tests it before the
    // unref.
    if (!gtk_init_check()) GTEST_SKIP() << "no display";
    session_ = std::make_unique<WebSession>(WebSession::Storage::ephemeral);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", session_->context(), "network-session",
                                         session_->networkSession(), nullptr));
    // A new widget starts with a floating reference; sinking it makes it the fixture's own,
    // matched by the unref in TearDown.
    g_object_ref_sink(view_);
    // The plus sign turns the captureless lambda into the plain function pointer that G_CALLBACK
    // casts; the fixture travels as the user data instead of a capture.
    g_signal_connect(view_, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error,
                                                          gpointer self) -> gboolean {
                       // The message is copied because the GError belongs to the emitter and is
                       // gone after the signal.
                       static_cast<WebSessionIntegration*>(self)->failure_ = error->message;
                       // TRUE marks the failure as handled, so WebKit does not load its own error
                       // page into the view.
                       return TRUE;
                     }),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       // WebKit sends the finished event after a failed load too, so finished_
                       // means that the load ended and failure_ tells how.
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<WebSessionIntegration*>(self)->finished_ = true;
                     }),
                     this);
  }

  void TearDown() override {
    // The view goes before its session, which lives until the fixture is destroyed.
    if (view_) g_object_unref(view_);
  }

  void load(const std::string& uri) {
    // Both results are reset first: a finished_ left over from an earlier load would end the wait
    // at once.
    failure_.reset();
    finished_ = false;
    webkit_web_view_load_uri(view_, uri.c_str());
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return finished_; }));
  }

  std::unique_ptr<WebSession> session_;
  WebKitWebView* view_ = nullptr;
  std::optional<std::string> failure_;
  bool finished_ = false;
};

TEST_F(WebSessionIntegration, ALocalSchemeFailsUntilItHasAHandlerAndThenReachesIt) {
  load(std::string(platform::kOrvikUploadScheme) + "://picked/1");
  ASSERT_TRUE(failure_.has_value());
  EXPECT_EQ(*failure_, "orvikupload:// is not available in this build");

  std::string asked;
  session_->setSchemeHandler(platform::kOrvikUploadScheme, [&](WebKitURISchemeRequest* request) {
    asked = webkit_uri_scheme_request_get_uri(request);
    // The body is 9 bytes long (3 + 2 + 4), and the same number is given as the response length.
    // The stream reads the literal in place, so it needs no free function.
    GInputStream* body = g_memory_input_stream_new_from_data("<p>ok</p>", 9, nullptr);
    webkit_uri_scheme_request_finish(request, body, 9, "text/html");
    // The request takes its own reference to the stream; this drops the one from its creation.
    g_object_unref(body);
  });
  load(std::string(platform::kOrvikUploadScheme) + "://picked/2");
  EXPECT_FALSE(failure_.has_value()) << *failure_;
  EXPECT_EQ(asked, "orvikupload://picked/2");
}

// One web view on `session`: loads a page and reads what the page's script
// sees.
class PageOf {
 public:
  explicit PageOf(WebSession& session)
      : view_(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", session.context(), "network-session",
                                           session.networkSession(), nullptr))) {
    g_object_ref_sink(view_);
  }
  ~PageOf() { g_object_unref(view_); }

  bool load(const std::string& uri) {
    bool finished = false;
    const gulong handler = g_signal_connect(
        view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
          if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
        }),
        &finished);
    webkit_web_view_load_uri(view_, uri.c_str());
    // A load that failed counts as loaded here as well, since the finished event follows a
    // failure.
    const bool loaded = testing::runMainLoopUntil([&] { return finished; });
    // The handler writes into a local variable, so it must be disconnected before this function
    // returns.
    g_signal_handler_disconnect(view_, handler);
    return loaded;
  }

  // The string value of `script` in the page; "(error)" when it threw.
  std::string evaluate(const std::string& script) {
    // Optional, so that a script whose value is the empty string still ends the wait below.
    std::optional<std::string> value;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer out) {
          JSCValue* answer = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          auto* text = static_cast<std::optional<std::string>*>(out);
          if (!answer) {
            *text = "(error)";
            return;
          }
          // The string is a fresh copy and the answer a reference of ours, so both are released
          // after the copy into text.
          char* string = jsc_value_to_string(answer);
          *text = string ? string : "";
          g_free(string);
          g_object_unref(answer);
        },
        &value);
    testing::runMainLoopUntil([&] { return value.has_value(); });
    return value.value_or("(no answer)");
  }

 private:
  WebKitWebView* view_;
};

TEST(WebSessionPersistenceIntegration, ACookieWithALongLifetimeOutlivesARestart) {
  if (!gtk_init_check()) GTEST_SKIP() << "no display";
  if (orvik::testing::ranInAProcessOfItsOwn()) return;  // persistent sessions
  orvik::testing::TempDir home;
  const WebSession::Places places{home / "data", home / "cache", home / "support" / "cookies.sqlite"};
  orvik::testing::LocalWebServer server;
  server.route("/", {200, "text/html", "<div id=root>signed in</div>"});

  {
    // The block ends the first run: the page is destroyed before its session, and both are gone
    // before the next session opens the same folders.
    WebSession first(WebSession::Storage::persistent, places);
    PageOf page(first);
    ASSERT_TRUE(page.load(server.url("/")));
    // Each assignment to document.cookie adds one cookie. Max-Age 31536000 is 365 days of 86400
    // seconds; visit has no lifetime, so it must be missing from the next session.
    EXPECT_EQ(page.evaluate("document.cookie = 'session=kept; Max-Age=31536000; path=/'; "
                            "document.cookie = 'visit=once; path=/'; document.cookie"),
              "session=kept; visit=once");
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(places.cookieFile));

  // The next run: a new session on the same folders.
  WebSession next(WebSession::Storage::persistent, places);
  PageOf page(next);
  ASSERT_TRUE(page.load(server.url("/")));
  // A cookie without a lifetime ends with its session, as in any browser.
  EXPECT_EQ(page.evaluate("document.cookie"), "session=kept");
}

TEST(WebSessionPersistenceIntegration, AnEphemeralSessionKeepsNoCookieFile) {
  if (!gtk_init_check()) GTEST_SKIP() << "no display";
  orvik::testing::TempDir home;
  const WebSession::Places places{home / "data", home / "cache", home / "support" / "cookies.sqlite"};
  orvik::testing::LocalWebServer server;
  server.route("/", {200, "text/html", "<div id=root>signed in</div>"});
  // The places are passed although the session is ephemeral, so that a cookie file written by
  // mistake would have a known path.
  WebSession session(WebSession::Storage::ephemeral, places);
  PageOf page(session);
  ASSERT_TRUE(page.load(server.url("/")));
  // Shows that the cookie was accepted in memory; without this the missing file would prove
  // nothing.
  EXPECT_EQ(page.evaluate("document.cookie = 'session=kept; Max-Age=31536000; path=/'; document.cookie"),
            "session=kept");
  EXPECT_FALSE(std::filesystem::exists(places.cookieFile));
}

}  // namespace
}  // namespace orvik
