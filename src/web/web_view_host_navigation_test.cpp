// The navigation wing in a real view: the top window kept the service's,
// the browser handed one address a press, the history stepped only by a press.
#include "web/testing/served_files_fixture.h"

namespace orvik {
namespace {

// A frame of another site that fills the trusted page, clicked for real,
// sends the top window to its own page: the trusted page stays, still the
// program's to talk to, the load state hears nothing, and the address goes to
// the desktop's browser. The page's own navigations still happen.
TEST_F(ServedFilesIntegration, AForeignFrameCannotReplaceThePageAndItsAddressGoesToTheBrowser) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  const std::string phish = foreign("/phish.html");
  // A link of the frame's own, aimed at the top window: the press is the
  // frame's, so its address may go to the browser.
  foreign_->route("/clicker.html", {200, "text/html", R"(<!DOCTYPE html><body style="margin:0">
    <a target="_top" style="display:block;height:100vh" href=)" + nlohmann::json(phish).dump() + R"(>Continue</a><script>
    top.postMessage(JSON.stringify({ from: 'clicker' }), '*');
  </script></body>)"});
  foreign_->route("/phish.html", {200, "text/html", "<!DOCTYPE html><p>Sign in again</p>"});
  server_->route("/next", {200, "text/html", R"(<!DOCTYPE html><div id="root"><p>next</p></div>)"});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  ASSERT_EQ(showWindowFillingFrame(foreign("/clicker.html"), "clicker"), "shown");
  const auto startsBefore = diagnostics_.count("started ");

  // Pressed in the middle of the window, which the frame fills.
  pressMiddleOf(window_, screen->x(), screen->xid(GTK_WINDOW(window_)));
  ASSERT_TRUE(runMainLoopUntil([&] {
    return (!openedOutside_.empty() || host_->page()->currentURI() != server_->url("/")) &&
           !webkit_web_view_is_loading(host_->webView());
  })) << "the click never sent the top window away";
  EXPECT_EQ(host_->page()->currentURI(), server_->url("/"));
  EXPECT_EQ(openedOutside_, std::vector<std::string>{phish});
  EXPECT_EQ(run("window.result = location.href;"), server_->url("/"));
  // At most a load that ended as cancelled: WebKit names the frame's address
  // only after the load's start.
  EXPECT_FALSE(diagnostics_.has("FAIL")) << ::testing::PrintToString(diagnostics_.lines);
  EXPECT_LE(diagnostics_.count("started "), startsBefore + 1);
  EXPECT_FALSE(diagnostics_.has("finished " + phish));
  ASSERT_TRUE(runMainLoopUntil([&] { return !state_->isLoading(); }));
  EXPECT_FALSE(state_->errorMessage());
  // The program still talks to its page.
  std::optional<platform::PageScriptResult> answer;
  host_->page()->evaluateScript("document.body.children.length > 0", [&](const platform::PageScriptResult& r) { answer = r; });
  ASSERT_TRUE(runMainLoopUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->error) << *answer->error;
  EXPECT_EQ(answer->value, true);

  // The page's own navigation is no foreign one.
  host_->page()->evaluateScript("location.href = '/next';");
  ASSERT_TRUE(runMainLoopUntil([&] { return host_->page()->currentURI() == server_->url("/next") && !state_->isLoading(); }));
  EXPECT_EQ(pageValue("document.querySelector('#root p').textContent"), "next");
  EXPECT_EQ(openedOutside_.size(), 1u);

  // The display closes after the window.
  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

// The addresses of the main-frame loads WebKit told failed, in any view,
// since the last clear().
class FailedLoads {
 public:
  FailedLoads() {
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    hook_ = g_signal_add_emission_hook(signal(), 0, onFailed, failed_.get(), nullptr);
  }
  ~FailedLoads() { g_signal_remove_emission_hook(signal(), hook_); }
  bool has(const std::string& uri) const { return std::find(failed_->begin(), failed_->end(), uri) != failed_->end(); }
  void clear() { failed_->clear(); }

 private:
  static guint signal() { return g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW); }
  static gboolean onFailed(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    if (count >= 3 && g_value_get_string(&values[2])) {
      static_cast<std::vector<std::string>*>(data)->push_back(g_value_get_string(&values[2]));
    }
    return TRUE;
  }

  std::unique_ptr<std::vector<std::string>> failed_ = std::make_unique<std::vector<std::string>>();
  gulong hook_ = 0;
};

// A top-level navigation the program refuses is only the navigation's end:
// WebKit fails every load of the page's while a navigation of the top window
// of the page's own site is on its way, so a refused one that ran on to its
// response (a port of the pinned host that never speaks or shows another
// chain, an address of the page's own that its server sends there) would
// take with it every report the page posts meanwhile; one of another site
// (which answers slowly) goes on in a web process of its own. What the page
// has under way when WebKit lets the navigation go, WebKit ends, a moment
// after the program answered (longer on a busy machine): the page holds a
// load to its server to see that moment. Once it has come, and the program
// has ended a refused load of the page's own site, the page posts ten
// reports over the next second: they all reach its server, the page stays,
// the load state never hears of a refused load, and no loading cover stays
// over the page.
TEST_F(ServedFilesIntegration, ARefusedTopLevelNavigationLeavesThePagesOwnLoadsGoing) {
  foreign_->route("/slow.html", {200, "text/html", "", true});
  SilentPorts silent(1);
  ASSERT_EQ(silent.ports().size(), 1u);
  const std::string silentPort = "https://127.0.0.1:" + std::to_string(silent.ports()[0]) + "/";
  // Another server of the pinned host, whose chain the pin test refuses.
  std::filesystem::create_directories(dir_ / "rogue");
  TestCertificates rogueCertificates(dir_ / "rogue");
  ASSERT_TRUE(rogueCertificates.ok);
  LocalWebServer rogue(&rogueCertificates);
  rogue.route("/", {200, "text/html", "<!DOCTYPE html><p>rogue</p>"});
  server_->route("/go", {302, "text/html", "", false, {{"Location", silentPort}}});
  FailedLoads failed;
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  const std::string home = server_->url("/");
  struct Round {
    std::string target;
    // The refused load of the page's own site that the program ends, as
    // WebKit names it at its end; none for another site's.
    std::string ended;
    // The page's own load starts first (its server sends it away).
    bool pageLoadHeard = false;
  };
  const std::vector<Round> rounds = {
      {foreign("/slow.html"), ""},
      {silentPort, silentPort},
      {rogue.url("/"), rogue.url("/")},
      {server_->url("/go"), silentPort, true},
  };
  int round = 0;
  for (const auto& [target, ended, pageLoadHeard] : rounds) {
    SCOPED_TRACE(target);
    const std::string held = "/held-" + std::to_string(round);
    const std::string report = "/report-" + std::to_string(round++) + "-";
    server_->route(held, {200, "text/plain", "", true});
    const auto startsBefore = diagnostics_.count("started ");
    failed.clear();
    host_->page()->evaluateScript(R"JS(window.held = undefined;
      fetch()JS" + nlohmann::json(held).dump() + R"JS(, { method: 'POST', body: 'held' }).then(
          function () { window.held = 'answered'; }, function () { window.held = 'ended'; });
      location.href = )JS" + nlohmann::json(target).dump() + ";");
    ASSERT_EQ(pageValue("window.held"), "ended");
    if (!ended.empty()) {
      ASSERT_TRUE(runMainLoopUntil([&] { return failed.has(ended); })) << "the refused load never ended";
    }
    host_->page()->evaluateScript(R"JS(
      var n = 0;
      var timer = setInterval(function () {
        fetch()JS" + nlohmann::json(report).dump() + R"JS( + n++, { method: 'POST', body: 'seen' }).catch(function () {});
        if (n === 10) clearInterval(timer);
      }, 100);)JS");
    std::vector<std::string> missing;
    runMainLoopUntil([&] {
      missing.clear();
      for (int i = 0; i < 10; ++i) {
        if (!server_->received(report + std::to_string(i))) missing.push_back(report + std::to_string(i));
      }
      return missing.empty();
    });
    EXPECT_EQ(missing, std::vector<std::string>{}) << "the server saw " << ::testing::PrintToString(server_->requests());
    EXPECT_EQ(host_->page()->currentURI(), home);
    EXPECT_TRUE(host_->page()->documentTrusted());
    EXPECT_EQ(diagnostics_.count("started "), startsBefore + (pageLoadHeard ? 1 : 0))
        << "the load state heard of a refused load: " << ::testing::PrintToString(diagnostics_.lines);
    // The refused load holds no cover over the page, nor an error.
    EXPECT_TRUE(runMainLoopUntil([&] { return !state_->isLoading(); }, 10.0)) << "the loading cover stayed";
    EXPECT_FALSE(state_->errorMessage()) << *state_->errorMessage();
  }
  // Nobody pressed anything: nothing went to the browser.
  EXPECT_TRUE(openedOutside_.empty()) << ::testing::PrintToString(openedOutside_);
}

// A frame of another site, on the user's click, sends the top window to an
// empty page, both ways a script can: the service's page is shown again at
// once, nothing goes to the browser, no error shows, and the empty page
// never becomes the address that retry and reload go back to.
TEST_F(ServedFilesIntegration, AForeignFrameThatBlanksThePageLeavesTheServicesPageAndRetryAndReloadGoBackToIt) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  for (const char* way : {"assign", "replace"}) {
    foreign_->route(std::string("/blanker-") + way + ".html",
                    {200, "text/html", std::string(R"(<!DOCTYPE html><body style="margin:0;height:100vh"><script>
      document.addEventListener('click', function () { )") +
                                           (std::string(way) == "assign" ? "top.location = 'about:blank';"
                                                                         : "top.location.replace('about:blank#x');") +
                                           R"( });
      top.postMessage(JSON.stringify({ from: 'blanker' }), '*');
    </script></body>)"});
  }
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());
  const std::string home = server_->url("/");
  // The page's own document, until another takes its place.
  const std::string fresh = "location.href === " + nlohmann::json(home).dump() +
                            " && !window.marked && document.querySelector('#root p') ? 'fresh' : undefined";
  const auto clickMiddle = [&] { pressMiddleOf(window_, screen->x(), screen->xid(GTK_WINDOW(window_))); };
  for (const std::string way : {"assign", "replace"}) {
    SCOPED_TRACE(way);
    ASSERT_EQ(showWindowFillingFrame(foreign("/blanker-" + way + ".html"), "blanker", "window.marked = true;"),
              "shown");
    clickMiddle();
    ASSERT_EQ(pageValue(fresh), "fresh") << "the service's page never came back; shown: "
                                         << host_->page()->currentURI().value_or("(none)") << " after "
                                         << ::testing::PrintToString(diagnostics_.lines);
    ASSERT_TRUE(runMainLoopUntil([&] { return !state_->isLoading() && !webkit_web_view_is_loading(host_->webView()); }));
    EXPECT_EQ(host_->page()->currentURI(), home);
    EXPECT_FALSE(state_->errorMessage());
    EXPECT_EQ(state_->loadedURL(), home);
    EXPECT_TRUE(host_->page()->documentTrusted());
    EXPECT_TRUE(openedOutside_.empty()) << ::testing::PrintToString(openedOutside_);
  }

  // The error card's retry and the stale-page reload load the service's page.
  state_->setErrorMessage("Connection Error");
  ASSERT_EQ(run("window.marked = true; window.result = 1;"), 1);
  state_->retry();
  ASSERT_EQ(pageValue(fresh), "fresh");
  ASSERT_EQ(run("window.marked = true; window.result = 1;"), 1);
  ASSERT_TRUE(host_->page()->reload());
  ASSERT_EQ(pageValue(fresh), "fresh");
  ASSERT_TRUE(runMainLoopUntil([&] { return !state_->isLoading(); }));
  EXPECT_EQ(host_->page()->currentURI(), home);
  EXPECT_FALSE(state_->errorMessage());

  // The display closes after the window.
  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

// The user clicks once on a link of a frame of another site that fills the
// trusted page. The frame opens thirty windows in its click handler and sends
// the top window away again and again after it: one address reaches the
// browser, the link's. Windows the program's own scripts open, with no press
// of the user's, hand nothing on.
TEST_F(ServedFilesIntegration, OneClickHandsTheBrowserOneAddressAtMost) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  LoggedLines logged;
  const std::string away = foreign("/away");
  foreign_->route("/away", {200, "text/html", "<!DOCTYPE html><p>Sign in again</p>"});
  foreign_->route("/flooder.html", {200, "text/html", R"(<!DOCTYPE html><body style="margin:0">
    <a target="_blank" style="display:block;height:100vh" href=)" + nlohmann::json(away + "?link").dump() + R"(>Win</a><script>
    var away = )" + nlohmann::json(away).dump() + R"(;
    document.addEventListener('click', function () {
      for (var i = 0; i < 30; i++) window.open(away + '?window' + i, '_blank');
      var n = 0;
      top.location = away + '?top0';
      var timer = setInterval(function () {
        top.location = away + '?top' + (++n);
        if (n < 6) return;
        clearInterval(timer);
        top.postMessage(JSON.stringify({ from: 'flooded' }), '*');
      }, 700);
    });
    top.postMessage(JSON.stringify({ from: 'flooder' }), '*');
  </script></body>)"});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());

  // The program's own script, no press: nothing leaves.
  host_->page()->evaluateScript("for (var i = 0; i < 3; i++) window.open(" + nlohmann::json(away).dump() +
                                " + '?unpressed' + i, '_blank');");
  EXPECT_TRUE(runMainLoopUntil([&] { return logged.count("new window for foreign.example kept from the browser") >= 3; }))
      << logged.all();
  EXPECT_EQ(openedOutside_, std::vector<std::string>{});
  openedOutside_.clear();

  ASSERT_EQ(showWindowFillingFrame(foreign("/flooder.html"), "flooder"), "shown");
  pressMiddleOf(window_, screen->x(), screen->xid(GTK_WINDOW(window_)));

  ASSERT_EQ(run("await reportOf('flooded'); window.result = 'flooded';"), "flooded");
  // Every window its script opened, and the refused top-level pages, were kept back.
  EXPECT_TRUE(runMainLoopUntil([&] {
    return logged.count("new window for foreign.example kept from the browser") >= 3 + 30 &&
           logged.count("top-level page of foreign.example is not the service's: kept from the browser") >= 1 &&
           !webkit_web_view_is_loading(host_->webView());
  })) << logged.all();
  EXPECT_EQ(logged.count("handed to the browser"), 0u) << logged.all();
  EXPECT_EQ(openedOutside_, std::vector<std::string>{away + "?link"});
  EXPECT_EQ(host_->page()->currentURI(), server_->url("/"));

  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

// Once the user has clicked in it, a frame of another site sends the top
// window to an empty page, and steps back in history at every showing of the
// service's page, with no click. The page is restored once, by a step back
// onto its own entry: the view's history holds it once, with nothing behind
// it to step back to, and the empty page only ahead of it, where no step goes.
TEST_F(ServedFilesIntegration, AForeignFrameThatStepsBackAtEveryShowingGetsThePageRestoredOnce) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  LoggedLines logged;
  // Each step back is told to the frame's site first, so that the test
  // knows how many were tried.
  foreign_->route("/stepper.html", {200, "text/html", R"(<!DOCTYPE html><body style="margin:0;height:100vh"><script>
    document.addEventListener('click', function () { top.location = 'about:blank'; });
    addEventListener('pageshow', function () {
      var told = new Image();
      told.onload = told.onerror = function () { history.back(); };
      told.src = '/stepping-back?' + Date.now();
    });
    top.postMessage(JSON.stringify({ from: 'stepper' }), '*');
  </script></body>)"});
  // The frame is part of the service's page, at every load of it.
  server_->route("/framed", {200, "text/html", R"(<!DOCTYPE html><div id="root"><p>ready</p></div><script>
    window.reports = {};
    addEventListener('message', function (e) { try { window.reports[JSON.parse(e.data).from] = true; } catch (x) {} });
  </script><iframe style="position:fixed;left:0;top:0;width:100vw;height:100vh;border:0" src=)" +
                                   nlohmann::json(foreign("/stepper.html")).dump() + "></iframe>"});
  const std::string home = server_->url("/framed");
  makeHost(home);
  ASSERT_TRUE(loaded());
  ASSERT_EQ(pageValue("window.reports.stepper ? 'ready' : undefined"), "ready");
  ASSERT_EQ(run("await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });"
                "window.result = 'drawn';"),
            "drawn");
  const auto stepsTried = [&] {
    const auto& requests = foreign_->requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const std::string& r) { return r.find("/stepping-back") != std::string::npos; });
  };
  ASSERT_TRUE(runMainLoopUntil([&] { return stepsTried() >= 1; }));

  pressMiddleOf(window_, screen->x(), screen->xid(GTK_WINDOW(window_)));
  // The first showing's step and the restored page's (nothing behind either).
  ASSERT_TRUE(runMainLoopUntil([&] {
    return stepsTried() >= 2 && !webkit_web_view_is_loading(host_->webView()) && !state_->isLoading();
  })) << logged.all();
  EXPECT_EQ(logged.count("an empty top-level page the program did not load was refused"), 1u) << logged.all();
  EXPECT_EQ(host_->page()->currentURI(), home);
  EXPECT_TRUE(host_->page()->documentTrusted());
  EXPECT_FALSE(state_->errorMessage());
  EXPECT_EQ(state_->loadedURL(), home);
  EXPECT_TRUE(openedOutside_.empty()) << ::testing::PrintToString(openedOutside_);
  // The service's page is in the view's history once, as the current entry,
  // and nothing but the refused empty page is ahead of it.
  WebKitBackForwardList* history = webkit_web_view_get_back_forward_list(host_->webView());
  const auto uris = [](GList* list) {
    std::vector<std::string> entries;
    for (GList* item = list; item; item = item->next) {
      entries.push_back(webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(item->data)));
    }
    g_list_free(list);
    return entries;
  };
  const auto behind = uris(webkit_back_forward_list_get_back_list(history));
  const auto ahead = uris(webkit_back_forward_list_get_forward_list(history));
  auto* current = webkit_back_forward_list_get_current_item(history);
  ASSERT_TRUE(current);
  EXPECT_EQ(webkit_back_forward_list_item_get_uri(current), home);
  EXPECT_EQ(behind, std::vector<std::string>{});
  EXPECT_TRUE(std::all_of(ahead.begin(), ahead.end(), [](const std::string& e) { return e.starts_with("about:blank"); }))
      << ::testing::PrintToString(ahead);

  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

// The service's page has two entries of its own, and a frame of another site
// in each steps the view towards the other one again and again, never
// clicked: no step goes, and the page shown keeps what it held. A press on
// the page's own back button steps back once; the frame there steps no
// further.
TEST_F(ServedFilesIntegration, AFrameStepsThroughTheHistoryOfThePageOnlyWithAPressOfTheUsers) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  LoggedLines logged;
  // Each try is told to the frame's site first, so that the test knows how
  // many were made.
  foreign_->route("/stepper.html", {200, "text/html", R"(<!DOCTYPE html><body><script>
    var way = location.search.slice(1), n = 0;
    setInterval(function () {
      var told = new Image();
      told.onload = told.onerror = function () { if (way === 'back') history.back(); else history.forward(); };
      told.src = '/stepping-' + way + '-' + (++n) + '-' + Date.now();
    }, 200);
  </script></body>)"});
  // A back button on the left, the frame on the right of the 400 × 300 window.
  const auto page = [&](const std::string& way) {
    return std::string(R"HTML(<!DOCTYPE html><body style="margin:0"><div id="root"><p>ready</p></div>
      <button id="b" style="position:fixed;left:0;top:0;width:200px;height:300px" onclick="history.back()">Back</button>
      <iframe style="position:fixed;left:200px;top:0;width:200px;height:300px;border:0" src=)HTML") +
           nlohmann::json(foreign("/stepper.html?" + way)).dump() + "></iframe>";
  };
  server_->route("/one", {200, "text/html", page("forward")});
  server_->route("/two", {200, "text/html", page("back")});
  const std::string one = server_->url("/one"), two = server_->url("/two");
  const auto tries = [&](const std::string& way) {
    const auto& requests = foreign_->requests();
    return std::count_if(requests.begin(), requests.end(), [&](const std::string& r) {
      return r.find("/stepping-" + way + "-") != std::string::npos;
    });
  };
  const auto settled = [&] { return !webkit_web_view_is_loading(host_->webView()) && !state_->isLoading(); };
  makeHost(one);
  ASSERT_TRUE(loaded());
  ASSERT_EQ(run("window.marked = 'one'; window.result = 1;"), 1);
  // The page's own second entry, as a link of its own makes one.
  host_->page()->evaluateScript("location.href = '/two';");
  ASSERT_TRUE(runMainLoopUntil([&] { return host_->page()->currentURI() == two && settled(); }));
  ASSERT_EQ(run("window.marked = 'two'; window.result = 1;"), 1);

  // Not clicked: the frame of the second entry tries to step back, many times.
  const auto before = tries("back");
  ASSERT_TRUE(runMainLoopUntil([&] {
    return tries("back") >= before + 8 &&
           logged.count("a step back or forward in history was refused: no press of the user's made it") >= 8;
  })) << logged.all();
  EXPECT_GE(logged.count("a step back or forward in history was refused: no press of the user's made it"), 8u)
      << logged.all();
  EXPECT_EQ(host_->page()->currentURI(), two);
  EXPECT_EQ(pageValue("window.marked"), "two");

  // The user presses the page's back button: one step back.
  ASSERT_EQ(run("await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });"
                "window.result = 'drawn';"),
            "drawn");
  pressAt(screen->x(), screen->xid(GTK_WINDOW(window_)), 100, 150);
  ASSERT_TRUE(runMainLoopUntil([&] { return host_->page()->currentURI() == one && settled(); })) << logged.all();
  // There the frame tries to step forward, never clicked: nothing goes.
  const auto forwardBefore = tries("forward");
  ASSERT_TRUE(runMainLoopUntil([&] { return tries("forward") >= forwardBefore + 8; })) << logged.all();
  EXPECT_EQ(host_->page()->currentURI(), one);
  EXPECT_TRUE(settled());
  ASSERT_EQ(run("window.marked = 'one again'; window.result = window.marked;"), "one again");
  const auto forwardLater = tries("forward");
  ASSERT_TRUE(runMainLoopUntil([&] { return tries("forward") >= forwardLater + 4; })) << logged.all();
  EXPECT_EQ(pageValue("window.marked"), "one again");
  EXPECT_EQ(host_->page()->currentURI(), one);
  EXPECT_TRUE(openedOutside_.empty()) << ::testing::PrintToString(openedOutside_);

  // The page's own steps within its document (entries it pushed) load
  // nothing, and go without a press. Checked without the frame: a step of
  // its own still on its way would race them. The frame's requests before
  // its removal come to the program before the removal's answer.
  ASSERT_EQ(run("document.querySelector('iframe').remove(); window.result = 1;"), 1);
  EXPECT_EQ(run(R"JS(
    history.pushState({ at: 1 }, '', '/one#a');
    history.pushState({ at: 2 }, '', '/one#b');
    await new Promise(function (r) { addEventListener('popstate', r, { once: true }); history.back(); });
    window.result = location.hash + ' ' + window.marked;
  )JS"),
            "#a one again")
      << host_->page()->currentURI().value_or("(none)") << "\n"
      << logged.all();

  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

// The service's page tells a frame of another site of each click and key
// (as a player or a typing indicator is told), and the frame loses the focus
// when the page is clicked. WebKit lets the frame's window.open in those
// handlers pass for the user's gesture: none of them reaches the browser,
// whatever presses were left unspent, and the link the user then clicks in the
// page still opens there.
TEST_F(ServedFilesIntegration, PressesInTheServicesPageOpenNothingAFrameOfAnotherSiteAsksFor) {
  std::unique_ptr<orvik::testing::OpenboxDisplay> screen;
  ASSERT_NO_FATAL_FAILURE(startOwnScreen(screen));
  if (!screen) return;  // skipped: no window manager runs here
  LoggedLines logged;
  const std::string away = foreign("/away"), story = foreign("/story");
  foreign_->route("/listener.html", {200, "text/html", R"(<!DOCTYPE html><body style="margin:0;height:100vh"><script>
    var away = )" + nlohmann::json(away).dump() + R"(, n = 0;
    function openAway(why) { window.open(away + '?' + why + (++n), '_blank'); }
    addEventListener('message', function (e) { openAway(e.data); });
    addEventListener('blur', function () { openAway('blur'); });
    top.postMessage(JSON.stringify({ from: 'listener' }), '*');
  </script></body>)"});
  // A button and a link on the left, the frame on the right of a 400 × 300 window.
  server_->route("/player", {200, "text/html", R"(<!DOCTYPE html><body style="margin:0">
    <div id="root"><p>ready</p></div>
    <button id="b" style="position:fixed;left:0;top:0;width:200px;height:150px">Play</button>
    <a id="l" target="_blank" style="position:fixed;left:0;top:150px;width:200px;height:150px;display:block" href=)" +
                                  nlohmann::json(story).dump() + R"(>A story</a>
    <iframe id="f" style="position:fixed;left:200px;top:0;width:200px;height:300px;border:0" src=)" +
                                  nlohmann::json(foreign("/listener.html")).dump() + R"(></iframe><script>
    window.reports = {};
    addEventListener('message', function (e) { try { window.reports[JSON.parse(e.data).from] = true; } catch (x) {} });
    b.addEventListener('click', function () { f.contentWindow.postMessage('click', '*'); });
    document.addEventListener('keydown', function () { f.contentWindow.postMessage('key', '*'); });
  </script></body>)"});
  makeHost(server_->url("/player"));
  ASSERT_TRUE(loaded());
  ASSERT_EQ(pageValue("window.reports.listener ? 'ready' : undefined"), "ready");
  ASSERT_EQ(run("await new Promise(function (r) { requestAnimationFrame(function () { requestAnimationFrame(r); }); });"
                "window.result = 'drawn';"),
            "drawn");
  Display* display = screen->x();
  const Window xid = screen->xid(GTK_WINDOW(window_));
  const auto keptBack = [&] { return logged.count("new window for foreign.example kept from the browser"); };

  // A press in the frame gives it the focus and opens nothing: an unspent press.
  pressAt(display, xid, 300, 150);
  ASSERT_EQ(pageValue("document.activeElement === f ? 'frame' : undefined"), "frame");
  // Two clicks on the page's button (the first takes the focus from the
  // frame), and three keys.
  pressAt(display, xid, 100, 75);
  ASSERT_TRUE(runMainLoopUntil([&] { return keptBack() >= 2; })) << logged.all();
  pressAt(display, xid, 100, 75);
  ASSERT_TRUE(runMainLoopUntil([&] { return keptBack() >= 3; })) << logged.all();
  for (int i = 0; i < 3; ++i) typeKey(display, XK_x);
  EXPECT_TRUE(runMainLoopUntil([&] { return keptBack() >= 6; })) << logged.all();
  EXPECT_EQ(openedOutside_, std::vector<std::string>{});

  // The page's own link, clicked, still opens in the browser.
  pressAt(display, xid, 100, 225);
  EXPECT_TRUE(runMainLoopUntil([&] { return !openedOutside_.empty(); })) << logged.all();
  EXPECT_EQ(openedOutside_, std::vector<std::string>{story});
  EXPECT_EQ(host_->page()->currentURI(), server_->url("/player"));

  host_.reset();
  gtk_window_destroy(GTK_WINDOW(window_));
  window_ = nullptr;
}

}  // namespace
}  // namespace orvik
