#include "core/file_security.h"

#include <sys/xattr.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/desktop/recording_system_opener.h"
#include "platform/identity/app_folders.h"
#include "platform/identity/app_info.h"
#include "platform/test_support/scoped_environment.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using orvik::testing::TempDir;
using orvik::testing::TestHome;

std::string fileURL(const fs::path& path) { return "file://" + path.string(); }

// Whether `text` holds a C1 control as UTF-8 encodes it.
bool containsC1(const std::string& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (static_cast<unsigned char>(text[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) return true;
  }
  return false;
}

class AppFoldersContainmentTest : public ::testing::Test {
 protected:
  AppFoldersContainmentTest() {
    app.installFolder = home.path() / "install";
    fs::create_directories(app.installFolder);
    platform::AppInfo::setCurrent(app);
  }
  ~AppFoldersContainmentTest() override { platform::AppInfo::setCurrent(saved); }

  TestHome home;
  const platform::AppInfo saved = platform::AppInfo::current();
  platform::AppInfo app = saved;
  fs::path documents() const { return platform::documentsFolder(); }
};

TEST_F(AppFoldersContainmentTest, InsideMeansTheFoldersThemselvesOrBelowThem) {
  const fs::path docs = documents();
  const fs::path outside = home.path() / "elsewhere";
  fs::create_directories(outside);
  fs::create_directories(docs.parent_path() / "OrvikOther");
  struct Case {
    std::string url;
    bool inside;
  };
  const Case cases[] = {
      {"https://example.org/a.png", false},
      {fileURL(docs), true},  // made by the test itself when missing
      {fileURL(docs / "a" / "b.pdf"), true},
      {fileURL(app.installFolder / "orvikdesk"), true},
      {fileURL(docs.parent_path() / "OrvikOther" / "x"), false},  // a sibling sharing the name's start
      {fileURL(docs / ".." / ".." / ".." / "elsewhere" / "x"), false},
      {fileURL(outside / (docs / "x").lexically_relative(outside)), true},  // "../" back inside
      {"file://localhost" + (docs / "x").string(), true},
      {"file://otherhost" + (docs / "x").string(), false},
      {"file://" + docs.string() + "/with%20space.txt", true},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileSecurity::isFileInsideAppFolders(c.url), c.inside) << c.url;
}

TEST_F(AppFoldersContainmentTest, SymbolicLinksAreJudgedByWhereTheyLead) {
  const fs::path docs = documents();
  fs::create_directories(docs);
  const fs::path secret = home.path() / "secret";
  fs::create_directories(secret);
  TempDir::writeFile(secret / "key", "k");
  fs::create_directory_symlink(secret, docs / "innocent");
  EXPECT_FALSE(FileSecurity::isFileInsideAppFolders(fileURL(docs / "innocent" / "key")));

  // And a link from elsewhere into the documents folder leads inside.
  TempDir::writeFile(docs / "received.pdf", "%PDF");
  fs::create_symlink(docs / "received.pdf", home.path() / "shortcut.pdf");
  EXPECT_TRUE(FileSecurity::isFileInsideAppFolders(fileURL(home.path() / "shortcut.pdf")));
}

// The program's own folder is its install folder, never the shared folder its
// launcher or a bare copy lies in.
TEST_F(AppFoldersContainmentTest, TheInstallFolderCountsButNoSharedSystemFolder) {
  const fs::path prefix = home.path() / "usr";
  const fs::path install = prefix / "lib" / "orvikdesk";
  fs::create_directories(install / "resources");
  fs::create_directories(prefix / "bin");
  TempDir::writeFile(install / "manifest.json", "{}");
  TempDir::writeFile(install / "orvikdesk", "");
  TempDir::writeFile(prefix / "bin" / "other-program", "");
  fs::create_symlink(install / "orvikdesk", prefix / "bin" / "orvikdesk");

  // Installed: the launcher's folder is someone else's.
  const fs::path build = home.path() / "build";
  const fs::path sources = home.path() / "src";
  platform::AppInfo::setCurrent(platform::AppInfo::forProgramFolder(install, build, sources));
  EXPECT_TRUE(FileSecurity::isFileInsideAppFolders(fileURL(install / "resources")));
  EXPECT_FALSE(FileSecurity::isFileInsideAppFolders(fileURL(prefix / "bin" / "other-program")));
  EXPECT_FALSE(FileSecurity::isFileInsideAppFolders(fileURL(prefix / "bin")));

  // A bare copy in the shared folder has no folder of its own there.
  fs::remove(install / "manifest.json");
  platform::AppInfo::setCurrent(platform::AppInfo::forProgramFolder(prefix / "bin", build, sources));
  EXPECT_FALSE(FileSecurity::isFileInsideAppFolders(fileURL(prefix / "bin" / "other-program")));
  EXPECT_TRUE(FileSecurity::isFileInsideAppFolders(fileURL(documents() / "x.pdf")));
}

TEST(FileSecurity, SanitizedFileNameKeepsOnlyAUsableLastComponent) {
  struct Case {
    const char* name;
    const char* sanitized;
  };
  for (const Case& c : {Case{"../../etc/passwd", "passwd"}, Case{"a/b/c.txt", "c.txt"}, Case{"dir/", "dir"},
                        Case{"report.pdf", "report.pdf"}, Case{"..", "file"}, Case{".", "file"}, Case{"", "file"},
                        Case{"/", "file"}, Case{"//", "file"}, Case{"a/..", "file"}, Case{"a\\b.txt", "a\\b.txt"},
                        // Trailing dots and spaces would hide the extension.
                        Case{"setup.exe.", "setup.exe"}, Case{"setup.exe ", "setup.exe"},
                        Case{"run.sh. . ", "run.sh"}, Case{"a/invoice.desktop /", "invoice.desktop"},
                        Case{"...", "file"}, Case{" . ", "file"}, Case{"a/ ", "file"}, Case{" lead.txt", " lead.txt"}}) {
    EXPECT_EQ(FileSecurity::sanitizedFileName(c.name), c.sanitized) << c.name;
  }
}

TEST(FileSecurity, SanitizedFileNamesNeverCarryControlCharacters) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {".\0"s, "file"},
      {"..\0"s, "file"},
      {"\0"s, "file"},
      {"report.pdf\0.sh"s, "report.pdf.sh"},
      {"a/\0/b\0c.txt"s, "bc.txt"},
      {"line\nbreak\r\t.txt", "linebreak.txt"},
      {"bell\x07\x1b[31m.txt", "bell[31m.txt"},
      {"del\x7f.txt", "del.txt"},
      {"c1\xc2\x85\xc2\x9f.txt", "c1.txt"},
      {"caf\xc3\xa9 \xc2\xa0ok.txt", "caf\xc3\xa9 \xc2\xa0ok.txt"},  // é and a no-break space stay
      {"trailing\xc2", "trailing\xc2"},
      // Halves of a C1 pair that meet only once what lies between them is gone.
      {"a\xc2\x04\x98.txt", "a.txt"},
      {"a\xc2\x7f\x85.txt", "a.txt"},
      {"a\xc2\xc2\x80\x98.txt", "a.txt"},
      {"a\xc2\xc2\x01\x9f\x01\x80.txt", "a.txt"},
  };
  for (const auto& [name, sanitized] : cases) {
    const std::string result = FileSecurity::sanitizedFileName(name);
    EXPECT_EQ(result, sanitized) << name;
    for (const char c : result) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << name;
    EXPECT_FALSE(containsC1(result)) << name;
  }
}

TEST(FileSecurity, QuarantineValueCarriesTheTimeInHex) {
  const auto at = platform::Clock::WallTime(std::chrono::seconds(1700000000));
  EXPECT_EQ(FileSecurity::quarantineValue(at), "0001;6553f100;OrvikReveraraz;");
  EXPECT_EQ(FileSecurity::quarantineValue(platform::Clock::WallTime(std::chrono::seconds(5))),
            "0001;00000005;OrvikReveraraz;");
}

TEST(FileSecurity, MarkQuarantinedSetsTheAttributeWithoutTerminatingZero) {
  TempDir dir;
  const fs::path file = dir / "received.pdf";
  TempDir::writeFile(file, "%PDF");
  FileSecurity::markQuarantined(file);
  char value[64] = {};
  const ssize_t length = ::getxattr(file.c_str(), FileSecurity::quarantineAttribute, value, sizeof value);
  if (length < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user extended attributes on this file system";
  ASSERT_EQ(length, 29);
  const std::string text(value, static_cast<std::size_t>(length));
  EXPECT_TRUE(text.starts_with("0001;")) << text;
  EXPECT_TRUE(text.ends_with(";OrvikReveraraz;")) << text;

  FileSecurity::markQuarantined(dir / "missing");  // ignored
}

TEST(FileSecurity, BlockedExtensionsAreExecutablesAndInstallersOnly) {
  const auto& blocked = blockedFileExtensions();
  EXPECT_EQ(blocked.size(), 47u);
  // Linux launchables as well: desktop entries, self-running images and
  // installers, package files and store references; and what a compatibility
  // layer or a Java launcher runs.
  for (const char* extension : {"app", "pkg", "sh", "command", "exe", "jar", "dmg", "mpkg", "desktop", "appimage",
                                "run", "deb", "rpm", "flatpakref", "snap", "msi", "vbs", "js", "jse", "wsf", "hta",
                                "lnk", "reg", "jnlp", "ps1", "cpl", "scr", "msc", "appref-ms"}) {
    EXPECT_TRUE(blocked.contains(extension)) << extension;
  }
  for (const char* extension : {"zip", "pdf", "png", "txt", "APP"}) EXPECT_FALSE(blocked.contains(extension)) << extension;
}

TEST(SafeURLOpener, OnlyWebMailAndTelephoneLinksLeave) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.org/x?y=1", true}, {"HTTPS://EXAMPLE.ORG/", true}, {"http://example.org", true},
      {"mailto:someone@example.org", true}, {"tel:+4712345678", true},     {"Tel:+47", true},
      {"file:///etc/passwd", false},        {"javascript:alert(1)", false}, {"example.org/no-scheme", false},
      {"orvikfile://x", false},              {"", false},                   {" https://example.org", false},
      {"ftp://example.org", false},          {"https", false},
  };
  for (const Case& c : cases) {
    platform::RecordingSystemOpener opener;
    EXPECT_EQ(SafeURLOpener::open(c.url, opener), c.opened) << c.url;
    EXPECT_EQ(opener.openedURLs, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
  }
}

TEST(SafeURLOpener, HostileAddressesAreRefusedOrOpenOnlyAsTheyShow) {
  struct Case {
    const char* url;
    const char* opened;  // what the desktop is handed; none: refused
  };
  const Case cases[] = {
      // Credentials before the host: the host is the part after them.
      {"http://trusted-bank.example:secret@evil.example/login", nullptr},
      {"https://trusted-bank.example@evil.example/", nullptr},
      {"https://@evil.example/", nullptr},
      {"https://evil.example\\@trusted-bank.example/", nullptr},
      {"https://evil.example\\trusted-bank.example/", nullptr},
      {"http:evil.example/login", nullptr},
      {"https:///path-only", nullptr},
      // An "@" after the host is only a path's or a query's.
      {"https://example.org/users/@ann?to=a@b#x@y", "https://example.org/users/@ann?to=a@b#x@y"},
      {"https://example.org:8443/a%20b", "https://example.org:8443/a%20b"},
      // Control characters: a desktop may cut or join the address there.
      {"https://example.org/\nhttps://evil.example/", nullptr},
      {"https://trusted-bank.example\t.evil.example/", nullptr},
      {"https://example.org/\x7f", nullptr},
      {"https://example.org/\xc2\x85", nullptr},
      {"mailto:ann@example.org?subject=hi\r\nBcc: all@example.org", nullptr},
      {"tel:+47\x01" "123", nullptr},
      {"https://example.org/\xff", nullptr},
      // Mail fields: only addressees, subject and text; escapes that hide
      // a name or another field are seen through.
      {"mailto:ann@example.org?attach=/etc/passwd", "mailto:ann@example.org"},
      {"MAILTO:ann@example.org?subject=Hi&attachment=file:///home/ann/.ssh/id_rsa&body=See%20you",
       "MAILTO:ann@example.org?subject=Hi&body=See%20you"},
      {"mailto:ann@example.org?ATTACH=/etc/passwd&%61ttach=/etc/shadow&Attachment=x&CC=bo@example.org",
       "mailto:ann@example.org?CC=bo@example.org"},
      {"mailto:?to=ann@example.org&bcc=bo@example.org&x-attach=1&in-reply-to=%3Cid%3E",
       "mailto:?to=ann@example.org&bcc=bo@example.org"},
      {"mailto:ann@example.org?subject=a?attach=/etc/passwd", "mailto:ann@example.org?subject=a%3Fattach=/etc/passwd"},
      {"mailto:ann@example.org?subject=a;attach=/etc/passwd", "mailto:ann@example.org?subject=a%3Battach=/etc/passwd"},
      // No domain a mail could go to: "example.org&attach=/etc/passwd".
      {"mailto:ann@example.org&attach=/etc/passwd", nullptr},
      {"mailto:a&b@example.org", "mailto:a%26b@example.org"},
      {"mailto:ann@example.org?subject=x#&attach=/etc/passwd", "mailto:ann@example.org?subject=x"},
      {"mailto:ann@example.org?body=line%0Aline&subject=%26%3F", "mailto:ann@example.org?body=line%0Aline&subject=%26%3F"},
      // What was allowed before still is, as written.
      {"https://example.org/x?y=1", "https://example.org/x?y=1"},
      {"mailto:ann@example.org", "mailto:ann@example.org"},
      {"tel:+4712345678", "tel:+4712345678"},
  };
  for (const Case& c : cases) {
    platform::RecordingSystemOpener opener;
    EXPECT_EQ(SafeURLOpener::openableURL(c.url), c.opened ? std::optional<std::string>(c.opened) : std::nullopt) << c.url;
    EXPECT_EQ(SafeURLOpener::open(c.url, opener), c.opened != nullptr) << c.url;
    EXPECT_EQ(opener.openedURLs, c.opened ? std::vector<std::string>{c.opened} : std::vector<std::string>{}) << c.url;
  }
}

// What is read must be where it goes: a host is handed over as the browser
// reaches it (punycode for a name that is not ASCII, escapes decoded), and
// an address holding a character that reorders or hides text (Unicode's
// format characters, line and paragraph separators), as written or escaped,
// is refused as a control character is.
TEST(SafeURLOpener, HostsGoAsTheBrowserReachesThemAndInvisibleOrReorderingCharactersAreRefused) {
  const std::string zeroWidthPadding = [] {
    std::string padding;
    for (int i = 0; i < 280; ++i) padding += "\u200B";
    return padding;
  }();
  std::string softHyphenPadding;
  for (int i = 0; i < 280; ++i) softHyphenPadding += "%C2%AD";
  const std::string label63(63, 'a'), label64(64, 'a');
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // what the desktop is handed; none: refused
  };
  const Case cases[] = {
      // A Cyrillic letter that looks Latin: the host in punycode.
      {"https://p\u0430ypal.example/login", "https://xn--pypal-4ve.example/login"},
      {"https://trusted-b\u0430nk.example/", "https://xn--trusted-bnk-6ij.example/"},
      // Escapes in a host are the letters the browser reads.
      {"https://ex%61mple.org/", "https://example.org/"},
      {"https://p%D0%B0ypal.example/", "https://xn--pypal-4ve.example/"},
      // Reordering and invisible characters, as written and escaped.
      {"https://example.org/#\u202Eexe.txt", std::nullopt},
      {"https://example.org/%E2%80%AEexe.txt", std::nullopt},
      {"https://example.org/?q=%e2%80%ae", std::nullopt},
      {"https://example.org/\u2066x\u2069", std::nullopt},
      {"https://example.org/a\u2028b", std::nullopt},
      {"https://example.org/a%E2%80%A9b", std::nullopt},
      {"https://example.org/\uFEFF", std::nullopt},
      {"https://example.org/a\u00ADb", std::nullopt},
      {"https://trusted-bank.example" + zeroWidthPadding + ".evil.example/", std::nullopt},
      {"https://trusted-bank.example" + softHyphenPadding + ".evil.example/", std::nullopt},
      {"https://trusted-bank.example\u200D.evil.example/", std::nullopt},
      {"https://trusted-bank.example%E2%80%8C.evil.example/", std::nullopt},
      {"mailto:ann@example.org?subject=%E2%80%AEfdp.exe", std::nullopt},
      {"mailto:ann\u200B@example.org", std::nullopt},
      {"tel:+47\u200E123", std::nullopt},
      // No name a browser reaches, or one DNS cannot hold.
      {"https://a%20b.example/", std::nullopt},
      {"https://a%2Fb.example/", std::nullopt},
      {"https://" + label64 + ".example/", std::nullopt},
      {"https://" + label63 + "." + label63 + "." + label63 + "." + label63 + ".example/", std::nullopt},
      {"https://example.org:80x/", std::nullopt},
      // Ordinary addresses still open, as the browser reaches them.
      {"https://b\u00FCcher.example/", "https://xn--bcher-kva.example/"},
      {"https://fa\u00DF.de/", "https://xn--fa-hia.de/"},
      {"https://\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444/\u043F\u0443\u0442\u044C?q=1#\u0440\u0430\u0437",
       "https://xn--e1afmkfd.xn--p1ai/\u043F\u0443\u0442\u044C?q=1#\u0440\u0430\u0437"},
      {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
      {"https://EXAMPLE.org:8443/Path#Section-2", "https://EXAMPLE.org:8443/Path#Section-2"},
      {"https://example.org/page#section-2", "https://example.org/page#section-2"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"https://a-.example/", "https://a-.example/"},
      {"https://" + label63 + ".example/", "https://" + label63 + ".example/"},
      // Joiners are part of words after the host: a Persian title, an emoji.
      {"https://fa.wikipedia.org/wiki/%D9%85%DB%8C%E2%80%8C%D8%B1%D9%88%D9%85",
       "https://fa.wikipedia.org/wiki/%D9%85%DB%8C%E2%80%8C%D8%B1%D9%88%D9%85"},
      {"mailto:ann@example.org?subject=%F0%9F%91%A8%E2%80%8D%F0%9F%91%A9",
       "mailto:ann@example.org?subject=%F0%9F%91%A8%E2%80%8D%F0%9F%91%A9"},
      {"mailto:ann@example.org?body=line%0Aline", "mailto:ann@example.org?body=line%0Aline"},
  };
  for (const Case& c : cases) {
    platform::RecordingSystemOpener opener;
    EXPECT_EQ(SafeURLOpener::openableURL(c.url), c.opened) << c.url;
    EXPECT_EQ(SafeURLOpener::open(c.url, opener), c.opened.has_value()) << c.url;
    EXPECT_EQ(opener.openedURLs, c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{}) << c.url;
  }
}

// A host that ends in a number is an IPv4 address to a browser, however it
// is written: the address goes, and shows, as the browser reads it, so
// that "http://2130706433/" shows as the 127.0.0.1 it opens. A port goes
// as the browser keeps it, and a mail address's domain as a web host's
// name, so that a Cyrillic letter in it shows as the punycode it reaches.
TEST(SafeURLOpener, NumericHostsPortsAndMailDomainsGoAsTheyAreReached) {
  const std::string label64(64, 'a');
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // what the desktop is handed; none: refused
  };
  const Case cases[] = {
      // One loopback address, written as browsers read it.
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://127.1/", "http://127.0.0.1/"},
      {"http://0x7F000001/admin?x=1#top", "http://127.0.0.1/admin?x=1#top"},
      {"https://%31%32%37.1/", "https://127.0.0.1/"},
      {"http://\uFF11\uFF12\uFF17.0.0.1/", "http://127.0.0.1/"},
      {"http://0x7f.1:8080/a", "http://127.0.0.1:8080/a"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://192.168.0x100/", "http://192.168.1.0/"},
      // What a browser refuses: too large, too many parts, a name ending
      // in a number.
      {"http://4294967296/", std::nullopt},
      {"http://256.1/", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://08/", std::nullopt},
      {"https://example.0x1f/", std::nullopt},
      {"https://bank.example.123/", std::nullopt},
      // IPv6 in its short form.
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[::FFFF:127.0.0.1]:8080/", "http://[::ffff:7f00:1]:8080/"},
      {"http://[2001:db8::A]/", "http://[2001:db8::A]/"},
      {"http://[::1%25eth0]/", std::nullopt},
      {"http://[::1:]/", std::nullopt},
      // Ports as browsers keep them.
      {"http://example.org:80/", "http://example.org/"},
      {"https://example.org:443/x", "https://example.org/x"},
      {"https://example.org:0443/", "https://example.org/"},
      {"https://example.org:08443/", "https://example.org:8443/"},
      {"http://example.org:/", "http://example.org/"},
      {"http://example.org:443/", "http://example.org:443/"},
      {"http://example.org:" + std::string(4000, '0') + "8080/", "http://example.org:8080/"},
      {"http://example.org:65536/", std::nullopt},
      // Mail domains as web hosts' names, in the address and in the fields
      // naming more addressees, which go first.
      {"mailto:ann@p\u0430ypal.com", "mailto:ann@xn--pypal-4ve.com"},
      {"mailto:ann@p%D0%B0ypal.com?subject=Invoice", "mailto:ann@xn--pypal-4ve.com?subject=Invoice"},
      {"mailto:ann@B\u00DCcher.example", "mailto:ann@xn--bcher-kva.example"},
      {"mailto:ann@example.org,%20bo@p\u0430ypal.com", "mailto:ann@example.org,bo@xn--pypal-4ve.com"},
      {"mailto:?subject=Hi&to=ann@p\u0430ypal.com&Cc=bo@b\u00FCcher.example",
       "mailto:?to=ann@xn--pypal-4ve.com&Cc=bo@xn--bcher-kva.example&subject=Hi"},
      {"mailto:Ann%20Lee%20%3Cann@p\u0430ypal.com%3E", "mailto:Ann%20Lee%20%3Cann@xn--pypal-4ve.com%3E"},
      {"mailto:%61nn@example.org", "mailto:ann@example.org"},
      {"mailto:ann@EXAMPLE.org", "mailto:ann@EXAMPLE.org"},
      {"mailto:postmaster", "mailto:postmaster"},
      // No domain a mail could go to, or one mail programs read apart.
      {"mailto:ann@127.0.0.1", std::nullopt},
      {"mailto:ann@2130706433", std::nullopt},
      {"mailto:ann@[127.0.0.1]", std::nullopt},
      {"mailto:ann@exa%20mple.org", std::nullopt},
      {"mailto:ann@a..example", std::nullopt},
      {"mailto:ann@" + label64 + ".example", std::nullopt},
      {"mailto:ann@", std::nullopt},
      {"mailto:ann@example.org?cc=bo@0x7f.1", std::nullopt},
      {"mailto:ann@example.org?bcc=bo@p\u0430ypal.com%0A", std::nullopt},
      {"mailto:ann%40evil.example@example.org", std::nullopt},
      {"mailto:ann@evil.example%2Cbo@example.org", "mailto:ann@evil.example,bo@example.org"},
  };
  for (const Case& c : cases) {
    platform::RecordingSystemOpener opener;
    EXPECT_EQ(SafeURLOpener::openableURL(c.url), c.opened) << c.url;
    EXPECT_EQ(SafeURLOpener::open(c.url, opener), c.opened.has_value()) << c.url;
    EXPECT_EQ(opener.openedURLs, c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{}) << c.url;
  }
}

// Where an address goes, which what is shown of it never cuts: a web
// address's authority, a mail's addressees however many.
TEST(SafeURLOpener, WhereAnAddressGoesIsItsAuthorityOrItsAddressees) {
  struct Case {
    std::string openable;
    std::string destination;
  };
  const Case cases[] = {
      {"https://example.org/path?q#f", "https://example.org"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"mailto:ann@example.org", "mailto:ann@example.org"},
      {"mailto:ann@example.org?subject=Hi&body=x", "mailto:ann@example.org"},
      {"mailto:ann@example.org?to=bo@example.org&CC=cy@example.org&subject=Hi&bcc=x@example.org",
       "mailto:ann@example.org?to=bo@example.org&CC=cy@example.org"},
      {"mailto:?%74o=bo@example.org&body=x", "mailto:?%74o=bo@example.org"},
      {"tel:+4712345678", "tel:+4712345678"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.openable.substr(0, SafeURLOpener::destinationLength(c.openable)), c.destination) << c.openable;
  }
}

TEST(SafeURLOpener, ALinkNoApplicationTakesIsNotReportedAsOpened) {
  platform::RecordingSystemOpener opener;
  opener.openResult = false;
  EXPECT_FALSE(SafeURLOpener::open("https://example.org", opener));
  EXPECT_EQ(opener.openedURLs.size(), 1u);
}

}  // namespace
}  // namespace orvik
