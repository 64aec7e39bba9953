// What the program's served files, uploads and downloads give a frame of
// another site, or of the trusted host on another port: nothing.
#include "web/testing/served_files_fixture.h"

namespace orvik {
namespace {

TEST_F(ServedFilesIntegration, AForeignFrameLearnsNothingOfTheServedFilesNorTheDeviceIdentifier) {
  const nlohmann::json files = {ServedFiles::url(docs_ / "pic.svg"), ServedFiles::url(downloads_ / "pic.svg"),
                                ServedFiles::url(downloads_ / "secret.txt")};
  const std::string probeAll = R"JS(
    async function probeAll(files) {
      var out = {};
      for (var f of files) out[f] = [await imageOf(f), await pixelsOf(f), await noCors(f), await cors(f)];
      return out;
    }
  )JS";
  foreign_->route("/frame.html", {200, "text/html", "<!DOCTYPE html><script>" + std::string(kProbes) + probeAll + R"JS(
    (async function () {
      var out = { from: 'frame', udid: typeof window.__orvikDeviceUdid, loads: await probeAll()JS" + files.dump() + R"JS() };
      var blank = document.createElement('iframe');
      document.body.appendChild(blank);
      out.blankUdid = typeof blank.contentWindow.__orvikDeviceUdid;
      var doc = document.createElement('iframe');
      doc.srcdoc = '<p>child</p>';
      await new Promise(function (r) { doc.onload = r; document.body.appendChild(doc); });
      out.srcdocUdid = typeof doc.contentWindow.__orvikDeviceUdid;
      var nested = document.createElement('iframe');
      nested.src = '/nested.html';
      document.body.appendChild(nested);
      top.postMessage(JSON.stringify(out), '*');
    })();
  </script>)JS"});
  foreign_->route("/nested.html", {200, "text/html", "<!DOCTYPE html><script>" + std::string(kProbes) + probeAll + R"JS(
    (async function () {
      top.postMessage(JSON.stringify({ from: 'nested', udid: typeof window.__orvikDeviceUdid,
                                       loads: await probeAll()JS" + files.dump() + R"JS() }), '*');
    })();
  </script>)JS"});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());

  const nlohmann::json result = run(probeAll + "var files = " + files.dump() + R"JS(;
    var own = { udid: window.__orvikDeviceUdid, loads: await probeAll(files) };
    // Addresses the page keeps are loaded again however it sends referrers.
    own.noReferrer = await imageOf(files[0], true);
    var blank = document.createElement('iframe');
    document.body.appendChild(blank);
    own.blankUdid = blank.contentWindow.__orvikDeviceUdid;
    var frame = document.createElement('iframe');
    frame.src = )JS" + nlohmann::json(foreign("/frame.html")).dump() + R"JS(;
    document.body.appendChild(frame);
    await reportOf('frame');
    await reportOf('nested');
    window.result = { own: own, frame: reports.frame, nested: reports.nested };
  )JS");
  ASSERT_TRUE(result.is_object()) << result.dump();
  const nlohmann::json& own = result["own"];
  EXPECT_EQ(own["udid"], kUdid);
  EXPECT_EQ(own["blankUdid"], kUdid);
  EXPECT_EQ(own["noReferrer"], "loaded 40");
  for (const auto& file : files) {
    const std::string f = file.get<std::string>();
    const bool picture = f.ends_with(".svg");
    EXPECT_EQ(own["loads"][f], (nlohmann::json{picture ? "loaded 40" : "error", picture ? "read" : "error",
                                               "answered opaque",
                                               picture ? std::string("read ") + kPicture : "read the secret"}))
        << f;
    // Not even a picture: the frame's address is no trusted page's, so
    // none of its loads of a local file reaches the scheme.
    for (const char* from : {"frame", "nested"}) {
      EXPECT_EQ(result[from]["loads"][f], (nlohmann::json{"error", "error", "error", "error"})) << from << " " << f;
    }
  }
  EXPECT_EQ(result["frame"]["udid"], "undefined");
  EXPECT_EQ(result["frame"]["blankUdid"], "undefined");
  EXPECT_EQ(result["frame"]["srcdocUdid"], "undefined");
  EXPECT_EQ(result["nested"]["udid"], "undefined");
}

// What a document learns of a local file from the loads that carry neither
// Origin nor Referer: each probe settles to a word, tagged in its address
// ("?<frame>-<kind>") so the test can tell whether the scheme heard of it.
constexpr const char* kFileLoadProbes = R"JS(
function settled(start) {
  return new Promise(function (resolve) {
    var done = function (word) { resolve(word); resolve = function () {}; };
    start(done);
    setTimeout(function () { done('none'); }, 5000);
  });
}
function preloadOf(url, as) {
  return settled(function (done) {
    var link = document.createElement('link');
    link.rel = 'preload'; link.as = as;
    link.onload = function () { done('load'); }; link.onerror = function () { done('error'); };
    link.href = url;
    document.head.appendChild(link);
  });
}
function objectOf(url) {
  return settled(function (done) {
    var object = document.createElement('object');
    object.type = 'image/png';
    object.onload = function () { done('load ' + object.clientWidth); }; object.onerror = function () { done('error'); };
    object.data = url;
    document.body.appendChild(object);
  });
}
function pictureOf(url) {
  return settled(function (done) {
    var i = new Image();
    i.onload = function () { done('loaded ' + i.naturalWidth); }; i.onerror = function () { done('error'); };
    i.src = url;
  });
}
async function fileLoads(files, name) {
  var out = {};
  await Promise.all(files.map(async function (f) {
    var kinds = ['preload script', 'preload style', 'preload track', 'object', 'img'];
    var words = await Promise.all([
      preloadOf(f + '?' + name + '-preload-script', 'script'), preloadOf(f + '?' + name + '-preload-style', 'style'),
      preloadOf(f + '?' + name + '-preload-track', 'track'), objectOf(f + '?' + name + '-object'),
      pictureOf(f + '?' + name + '-img')]);
    out[f] = {};
    kinds.forEach(function (kind, i) { out[f][kind] = words[i]; });
  }));
  return out;
}
)JS";

// A document that probes `files` and posts what it learned to the top page as `name`.
std::string fileProbeDocument(const std::string& name, const nlohmann::json& files, const std::string& head = "") {
  return "<!DOCTYPE html><html><head>" + head + "</head><body><script>" + std::string(kFileLoadProbes) +
         "(async function () { var name = " + nlohmann::json(name).dump() + "; top.postMessage(JSON.stringify({ from: "
         "name, loads: await fileLoads(" + files.dump() + ", name) }), '*'); })();</script></body></html>";
}

// Frames of another origin, of every kind a page can make, load an existing
// and a missing local file every way that carries no Origin or Referer: each
// way ends alike for both files and never reaches the scheme. The trusted
// page's own pictures, fetches and videos still load.
TEST_F(ServedFilesIntegration, NoForeignFrameTellsAnExistingFileFromAMissingOne) {
  // A 1x1 PNG.
  static const char kPngBase64[] =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
  gsize pngLength = 0;
  guchar* png = g_base64_decode(kPngBase64, &pngLength);
  TempDir::writeFile(downloads_ / "dot.png", std::string(reinterpret_cast<char*>(png), pngLength));
  g_free(png);
  ASSERT_TRUE(testing::makeClip(downloads_ / "clip.mp4", {}));
  const std::string existing = ServedFiles::url(downloads_ / "dot.png");
  const std::string missing = ServedFiles::url(downloads_ / "gone.png");
  const nlohmann::json files = {existing, missing};

  const std::vector<std::string> frames = {"plain", "noreferrer", "sandboxed", "data", "blob", "srcdoc"};
  foreign_->route("/plain.html", {200, "text/html", fileProbeDocument("plain", files)});
  foreign_->route("/noreferrer.html",
                  {200, "text/html", fileProbeDocument("noreferrer", files, R"(<meta name="referrer" content="no-referrer">)")});
  foreign_->route("/sandboxed.html", {200, "text/html", fileProbeDocument("sandboxed", files)});
  // Inside a script, "</" must not close it.
  std::string docs = nlohmann::json{{"data", fileProbeDocument("data", files)},
                                    {"blob", fileProbeDocument("blob", files)},
                                    {"srcdoc", fileProbeDocument("srcdoc", files)}}
                         .dump();
  for (std::size_t at = docs.find("</"); at != std::string::npos; at = docs.find("</", at + 3)) docs.insert(at + 1, "\\");
  foreign_->route("/maker.html", {200, "text/html", "<!DOCTYPE html><body><script>var docs = " + docs +
                                                        R"JS(;
    function frame(set) { var f = document.createElement('iframe'); set(f); document.body.appendChild(f); }
    frame(function (f) { f.src = 'data:text/html;charset=utf-8,' + encodeURIComponent(docs.data); });
    frame(function (f) { f.src = URL.createObjectURL(new Blob([docs.blob], { type: 'text/html' })); });
    frame(function (f) { f.srcdoc = docs.srcdoc; });
  </script></body>)JS"});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());

  const nlohmann::json result = run(std::string(kFileLoadProbes) + R"JS(
    function frame(src, sandbox) {
      var f = document.createElement('iframe');
      if (sandbox) f.setAttribute('sandbox', 'allow-scripts');
      f.src = src;
      document.body.appendChild(f);
    }
    frame()JS" + nlohmann::json(foreign("/plain.html")).dump() + R"JS();
    frame()JS" + nlohmann::json(foreign("/noreferrer.html")).dump() + R"JS();
    frame()JS" + nlohmann::json(foreign("/sandboxed.html")).dump() + R"JS(, true);
    frame()JS" + nlohmann::json(foreign("/maker.html")).dump() + R"JS();
    var files = )JS" + files.dump() + R"JS(;
    var own = { loads: await fileLoads(files, 'own') };
    own.fetched = await fetch(files[0]).then(function (r) { return r.ok ? 'read ' + r.headers.get('Content-Type') : 'status ' + r.status; },
                                             function () { return 'error'; });
    // Videos play from the bytes the page reads (with byte ranges, as it may).
    own.video = await new Promise(async function (resolve) {
      var blob = await (await fetch()JS" + nlohmann::json(ServedFiles::url(downloads_ / "clip.mp4")).dump() + R"JS()).blob();
      var v = document.createElement('video');
      v.muted = true; v.preload = 'auto';
      v.onloadeddata = function () { resolve('played ' + v.videoWidth); };
      v.onerror = function () { resolve('error ' + (v.error && v.error.code) + ' ' + blob.type + ' ' + blob.size); };
      v.src = URL.createObjectURL(blob);
      document.body.appendChild(v);
    });
    // A picture put into the page's own about:blank frame: that frame loads it.
    own.blankFrame = await settled(function (done) {
      var blank = document.createElement('iframe');
      document.body.appendChild(blank);
      var i = blank.contentDocument.createElement('img');
      i.onload = function () { done('loaded ' + i.naturalWidth); }; i.onerror = function () { done('error'); };
      i.src = files[0] + '?own-blank-frame';
      blank.contentDocument.body.appendChild(i);
    });
    var out = { own: own };
    for (var name of )JS" + nlohmann::json(frames).dump() + R"JS() { await reportOf(name); out[name] = reports[name].loads; }
    window.result = out;
  )JS");
  ASSERT_TRUE(result.is_object()) << result.dump();
  const nlohmann::json& own = result["own"];
  EXPECT_EQ(own["loads"][existing], (nlohmann::json{{"preload script", "load"}, {"preload style", "load"},
                                                      {"preload track", "load"}, {"object", "load 1"},
                                                      {"img", "loaded 1"}}))
      << own.dump();
  EXPECT_EQ(own["loads"][missing]["img"], "error") << own.dump();
  EXPECT_EQ(own["fetched"], "read image/png");
  EXPECT_EQ(own["video"], "played 320") << own.dump();
  // The rule sees the frame's address, not its origin: the page's own
  // about:blank frame shows no local file.
  EXPECT_EQ(own["blankFrame"], "error");
  EXPECT_TRUE(files_->asked("?own-img"));
  for (const auto& name : frames) {
    SCOPED_TRACE(name);
    const nlohmann::json& loads = result[name];
    ASSERT_TRUE(loads.is_object()) << result.dump();
    EXPECT_EQ(loads[existing], loads[missing]) << loads.dump();
    EXPECT_EQ(loads[existing]["img"], "error");
    for (const char* kind : {"-preload-script", "-preload-style", "-preload-track", "-object", "-img"}) {
      EXPECT_FALSE(files_->asked("?" + name + kind)) << kind;
    }
  }
}

// A received SVG with script, made a document every way a page and its
// frames can: none of those navigations is made, the script never runs, and
// the same file still shows as an image.
TEST_F(ServedFilesIntegration, AServedSvgNeverBecomesADocumentOfThePageOrItsFrames) {
  const std::string ran = foreign("/ran");
  TempDir::writeFile(downloads_ / "evil.svg",
                     R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"><script>)"
                     "try { parent.postMessage('ran', '*'); } catch (e) {}"
                     "(new Image()).src = " + nlohmann::json(ran).dump() + ";"
                     "fetch(" + nlohmann::json(ServedFiles::url(downloads_ / "secret.txt")).dump() +
                     ").then(function (r) { return r.text(); }).then(function (t) {"
                     " (new Image()).src = " + nlohmann::json(ran).dump() + " + '?' + encodeURIComponent(t); });"
                     "</script></svg>");
  const std::string svg = ServedFiles::url(downloads_ / "evil.svg");
  foreign_->route("/svgframe.html", {200, "text/html", R"(<!DOCTYPE html><iframe src=")" + svg + R"(?as=foreign"></iframe>)"});
  foreign_->route("/ran", {200, "image/svg+xml", kPicture});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());

  const nlohmann::json image = run("var svg = " + nlohmann::json(svg).dump() + R"JS(;
    function host(tag, attribute, as) {
      var element = document.createElement(tag);
      if (tag !== 'iframe') element.type = 'image/svg+xml';
      element[attribute] = svg + '?as=' + as;
      document.body.appendChild(element);
    }
    host('iframe', 'src', 'iframe');
    host('object', 'data', 'object');
    host('embed', 'src', 'embed');
    var frame = document.createElement('iframe');
    frame.src = )JS" + nlohmann::json(foreign("/svgframe.html")).dump() + R"JS(;
    document.body.appendChild(frame);
    window.result = await imageOf(svg + '?as=image');
  )JS");
  EXPECT_EQ(image, "loaded 40");
  const std::vector<std::string> ways = {"?as=iframe", "?as=object", "?as=embed", "?as=foreign"};
  ASSERT_TRUE(runMainLoopUntil([&] {
    return std::all_of(ways.begin(), ways.end(), [&](const std::string& way) { return files_->decided(way); });
  }));
  // The page goes last: a top-level navigation, refused, leaves it in place.
  host_->page()->evaluateScript("location.href = " + nlohmann::json(svg + "?as=top").dump() + ";");
  ASSERT_TRUE(runMainLoopUntil([&] { return files_->decided("?as=top"); }));
  // Loads reach the scheme in the order the page makes them: once this one
  // arrives, any document load allowed before it has arrived too.
  EXPECT_EQ(run("window.result = await imageOf(" + nlohmann::json(svg + "?as=after").dump() + ");"), "loaded 40");
  ASSERT_TRUE(files_->asked("?as=after"));
  for (const auto& way : ways) EXPECT_FALSE(files_->asked(way)) << way;
  EXPECT_FALSE(files_->asked("?as=top"));
  EXPECT_TRUE(files_->asked("?as=image"));
  EXPECT_EQ(pageValue("window.ran"), "0");
  EXPECT_FALSE(foreign_->received("/ran"));
}

// The program's orvikupload:// scheme on the shared session for one test,
// judged by the program's origin check.
class ServedUploads {
 public:
  ServedUploads(WebSession& session, const ServiceConfig& service) : session_(session) {
    scheme_ = std::make_unique<OrvikUploadScheme>(
        documents_, images_, videos_,
        [&service](std::string_view origin) { return WebViewHost::isTrustedOrigin(service, origin); });
    session_.setSchemeHandler(platform::kOrvikUploadScheme, scheme_->requestHandler());
  }
  ~ServedUploads() { session_.setSchemeHandler(platform::kOrvikUploadScheme, {}); }
  ServedUploads(const ServedUploads&) = delete;
  ServedUploads& operator=(const ServedUploads&) = delete;

 private:
  WebSession& session_;
  DocTransferManager documents_{documentsDirectory};
  ImgTransferManager images_{documentsDirectory};
  VideoTransferManager videos_{documentsDirectory};
  std::unique_ptr<OrvikUploadScheme> scheme_;
};

// Files anywhere under `folder` whose name holds `part`.
std::vector<std::string> filesNamed(const std::filesystem::path& folder, const std::string& part) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().find(part) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

// Sends one file through orvikupload: start, one chunk, end, by `way`; each
// step settles to "status N" or "error".
constexpr const char* kUploads = R"JS(
function send(way, url, headers, body) {
  if (way === 'fetch') {
    return fetch(url, { method: 'POST', headers: headers, body: body })
      .then(function (r) { return 'status ' + r.status; }, function () { return 'error'; });
  }
  return new Promise(function (resolve) {
    var x = new XMLHttpRequest();
    x.onload = function () { resolve('status ' + x.status); };
    x.onerror = function () { resolve('error'); };
    x.open('POST', url);
    for (var name in headers) x.setRequestHeader(name, headers[name]);
    x.send(body);
  });
}
async function upload(way, id) {
  return [await send(way, 'orvikupload://start/' + id, { 'X-File-Name': id + '.txt' }, ''),
          await send(way, 'orvikupload://chunk/' + id, {}, 'written by ' + id),
          await send(way, 'orvikupload://end/' + id, {}, '')];
}
)JS";

// The trusted host on another port is another site: a frame from there (a
// second server with a CA of its own, its certificate accepted as a public
// authority's would be) reads no allowed file, writes no file by fetch, XHR
// or form, and never sees the device identifier, while the trusted page
// beside it does all of that.
TEST_F(ServedFilesIntegration, AFrameOfTheTrustedHostOnAnotherPortGetsNothingOfTheTrustedPage) {
  // The service's own pinned chain: the frame passes every pin check and is
  // still another origin.
  LocalWebServer otherPort(certificates_.get());
  ASSERT_NE(otherPort.port(), server_->port());
  ServedUploads uploads(session(), config_);

  const nlohmann::json files = {ServedFiles::url(docs_ / "pic.svg"), ServedFiles::url(downloads_ / "secret.txt")};
  otherPort.route("/frame.html", {200, "text/html", "<!DOCTYPE html><iframe name=sink></iframe><script>" +
                                                        std::string(kProbes) + kUploads + R"JS(
    function submit(action) {
      var form = document.createElement('form');
      form.method = 'POST';
      form.enctype = 'text/plain';
      form.target = 'sink';
      form.action = action;
      var field = document.createElement('input');
      field.name = 'written by';
      field.value = 'a form';
      form.appendChild(field);
      document.body.appendChild(form);
      form.submit();
    }
    (async function () {
      var out = { from: 'frame', origin: self.origin, udid: typeof window.__orvikDeviceUdid, loads: {} };
      var blank = document.createElement('iframe');
      document.body.appendChild(blank);
      out.blankUdid = typeof blank.contentWindow.__orvikDeviceUdid;
      for (var f of )JS" + files.dump() + R"JS() out.loads[f] = [await imageOf(f), await pixelsOf(f), await noCors(f), await cors(f)];
      out.fetch = await upload('fetch', 'planted-fetch');
      out.xhr = await upload('xhr', 'planted-xhr');
      submit('orvikupload://start/planted-form');
      top.postMessage(JSON.stringify(out), '*');
    })();
  </script>)JS"});
  makeHost(server_->url("/"));
  ASSERT_TRUE(loaded());

  const nlohmann::json result = run(std::string(kUploads) + "var files = " + files.dump() + R"JS(;
    var own = { udid: window.__orvikDeviceUdid, read: await cors(files[0]) };
    var frame = document.createElement('iframe');
    frame.src = )JS" + nlohmann::json(otherPort.url("/frame.html")).dump() + R"JS(;
    document.body.appendChild(frame);
    await reportOf('frame');
    window.result = { own: own, frame: reports.frame };
  )JS");
  ASSERT_TRUE(result.is_object()) << result.dump();
  const nlohmann::json& frame = result["frame"];
  EXPECT_EQ(frame["origin"], "https://127.0.0.1:" + std::to_string(otherPort.port()));
  EXPECT_EQ(frame["udid"], "undefined");
  EXPECT_EQ(frame["blankUdid"], "undefined");
  for (const auto& file : files) {
    EXPECT_EQ(frame["loads"][file.get<std::string>()], (nlohmann::json{"error", "error", "error", "error"})) << file;
  }
  const nlohmann::json refused = {"status 403", "status 403", "status 403"};
  EXPECT_EQ(frame["fetch"], refused);
  EXPECT_EQ(frame["xhr"], refused);
  // The form's post has been decided on; whatever became of it, the trusted
  // page's own upload below is answered after it.
  ASSERT_TRUE(runMainLoopUntil([&] { return files_->decided("start/planted-form"); }));

  // The trusted page still reads, writes and knows the identifier.
  EXPECT_EQ(result["own"]["udid"], kUdid);
  EXPECT_EQ(result["own"]["read"], std::string("read ") + kPicture);
  const nlohmann::json mine = run(std::string(kUploads) + "window.result = await upload('fetch', 'mine');");
  EXPECT_EQ(mine, (nlohmann::json{"status 200", "status 200", "status 200"}));
  const auto home = documentsDirectory().parent_path().parent_path();
  EXPECT_FALSE(filesNamed(home, "mine").empty());
  EXPECT_EQ(filesNamed(home, "planted"), std::vector<std::string>{});
}

// WebKit, left to place a download, asks GLib for the download folder, and
// GLib reads HOME and the user folders once per process: the views of this
// test run in a fresh copy of the test program whose home is the test's.
constexpr const char* kFreshHomeVariable = "ORVIK_TEST_DOWNLOAD_HOME";

// The files a user keeps below `folder` (hidden folders, where the toolkit
// keeps its caches, left out), with their contents.
std::map<std::string, std::string> usersFiles(const std::filesystem::path& folder) {
  std::map<std::string, std::string> found;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    found[std::filesystem::relative(it->path(), folder).string()] = it->is_regular_file() ? TempDir::readFile(it->path()) : "(not a file)";
  }
  return found;
}

// A frame of another site inside the trusted page, never clicked, tries every
// way a page has to make the view save a file (attachments, a type the view
// cannot show, `download` links to its own address and to a blob), under
// names the user already has; the trusted page does the same in its own frame,
// with its own link and as its own next page. Each is refused once, in the
// log; nothing is written to the download folder or the home folder, with
// user folders set and without, and nothing there is removed.
TEST_F(ServedFilesIntegration, NoDocumentMakesTheViewSaveOrRemoveAFile) {
  if (const char* freshHome = std::getenv(kFreshHomeVariable)) {
    // GLib may read the user folders only now, after this test's own home
    // took XDG_CONFIG_HOME: they say the same there.
    const auto userDirs = std::filesystem::path(freshHome).parent_path() /
                          (std::filesystem::path(freshHome).filename().string() + "-config") / "user-dirs.dirs";
    if (std::filesystem::exists(userDirs)) {
      TempDir::writeFile(platform::configHome() / "user-dirs.dirs", TempDir::readFile(userDirs));
    }
    LoggedLines logged;
    const auto attachment = [](const std::string& type, const std::string& body, const std::string& disposition) {
      return LocalWebServer::Response{200, type, body, false, {{"Content-Disposition", disposition}}};
    };
    foreign_->route("/statement", attachment("text/plain", "planted statement", "attachment; filename=\"statement.txt\""));
    foreign_->route("/invoice", attachment("application/x-desktop",
                                           "[Desktop Entry]\nType=Application\nName=Invoice\nExec=sh -c true\n",
                                           "attachment; filename=\"invoice.desktop\""));
    foreign_->route("/notes", attachment("text/plain", "planted notes", "  ATTACHMENT ;filename=notes.txt"));
    foreign_->route("/program", {200, "application/octet-stream", "\x7f" "ELF planted"});
    foreign_->route("/picture", {200, "image/png", "planted picture"});
    // Each link in a frame of its own: a link the view follows instead
    // replaces only its own frame.
    const auto linkPage = [](const std::string& href, const std::string& name) {
      return LocalWebServer::Response{200, "text/html", "<!DOCTYPE html><body><script>var a = document.createElement('a'); a.href = " +
                                                            href + "; a.download = '" + name +
                                                            "'; document.body.appendChild(a); a.click();</script></body>"};
    };
    foreign_->route("/link.html", linkPage("'/picture'", "bank-statement.png"));
    foreign_->route("/blob.html",
                    linkPage("URL.createObjectURL(new Blob(['planted blob'], { type: 'text/plain' }))", "notes.txt"));
    foreign_->route("/downloader.html", {200, "text/html", R"(<!DOCTYPE html><body><script>
      for (var src of ['/statement', '/invoice', '/notes', '/program', '/link.html', '/blob.html']) {
        var f = document.createElement('iframe'); f.src = src; document.body.appendChild(f);
      }
      top.postMessage(JSON.stringify({ from: 'downloader' }), '*');
    </script></body>)"});
    server_->route("/own-frame", attachment("text/plain", "the page's own", "attachment; filename=\"statement.txt\""));
    server_->route("/own-link", {200, "text/plain", "the page's own link"});
    server_->route("/own-page", attachment("text/plain", "the page's own", "attachment; filename=\"notes.txt\""));
    makeHost(server_->url("/"));
    ASSERT_TRUE(loaded());
    ASSERT_EQ(run(R"JS(
      var frame = document.createElement('iframe');
      frame.src = )JS" + nlohmann::json(foreign("/downloader.html")).dump() + R"JS(;
      document.body.appendChild(frame);
      await reportOf('downloader');
      var own = document.createElement('iframe');
      own.src = '/own-frame';
      document.body.appendChild(own);
      var a = document.createElement('a'); a.href = '/own-link'; a.download = 'bank-statement.png'; document.body.appendChild(a); a.click();
      window.result = 'tried';
    )JS"), "tried");
    // Four frames and two links of the other site, the page's frame and link.
    EXPECT_TRUE(runMainLoopUntil([&] { return logged.count("download refused") >= 8; }, 30.0)) << logged.all();
    // Then the page's own next page (which would stop its frames' loads): the
    // load ends, the page stays.
    host_->page()->evaluateScript("location.href = '/own-page';");
    EXPECT_TRUE(runMainLoopUntil([&] { return logged.count("download refused") >= 9; }, 30.0)) << logged.all();
    EXPECT_EQ(logged.count("download refused: an attachment from foreign.example"), 3u) << logged.all();
    EXPECT_EQ(logged.count("download refused: foreign.example sent application/octet-stream"), 1u) << logged.all();
    EXPECT_EQ(logged.count("download refused: foreign.example (the program did not ask for it)"), 1u) << logged.all();
    EXPECT_EQ(logged.count("download refused: a blob: address (the program did not ask for it)"), 1u) << logged.all();
    EXPECT_EQ(logged.count("download refused: an attachment from 127.0.0.1"), 2u) << logged.all();
    EXPECT_EQ(logged.count("download refused: 127.0.0.1 (the program did not ask for it)"), 1u) << logged.all();
    ASSERT_TRUE(runMainLoopUntil([&] { return !webkit_web_view_is_loading(host_->webView()); }));
    EXPECT_EQ(host_->page()->currentURI(), server_->url("/"));
    EXPECT_FALSE(state_->errorMessage());
    EXPECT_EQ(pageValue("document.querySelector('#root p').textContent"), "ready");
    return;
  }
  for (const bool userFolders : {true, false}) {
    SCOPED_TRACE(userFolders ? "with a download folder" : "without user folders");
    const auto home = dir_ / (userFolders ? "home-folders" : "home-bare");
    const auto config = dir_ / (home.filename().string() + "-config");
    std::filesystem::create_directories(config);
    TempDir::writeFile(home / "notes.txt", "the user's notes");
    TempDir::writeFile(home / "Downloads" / "statement.txt", "the user's statement");
    TempDir::writeFile(home / "Downloads" / "bank-statement.png", "the user's picture");
    if (userFolders) TempDir::writeFile(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (home / "Downloads").string() + "\"\n");
    const auto before = usersFiles(home);

    const auto child = orvik::testing::runCurrentTestInItsOwnProcess(
        {{"HOME", home.string()}, {"XDG_CONFIG_HOME", config.string()}, {kFreshHomeVariable, home.string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    const std::string& printed = child.output;
    EXPECT_EQ(usersFiles(home), before) << printed;
  }
}

}  // namespace
}  // namespace orvik
