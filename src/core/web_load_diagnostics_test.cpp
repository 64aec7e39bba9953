#include "core/web_load_diagnostics.h"

#include <sys/utsname.h>
#include <time.h>

#include <gtest/gtest.h>

#include "platform/desktop/capturing_system_log.h"
#include "platform/desktop/recording_system_opener.h"
#include "platform/dispatch/virtual_queue.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

using orvik::testing::ScopedEnvironment;
using orvik::testing::TempDir;
using platform::CapturingSystemLog;
using platform::SystemLogLevel;

constexpr const char* kHeader = "app=1.0 (7) os=Test OS 1 arch=x86_64 bundle=com.orvik.desk";

class WebLoadDiagnosticsTest : public ::testing::Test {
 protected:
  WebLoadDiagnosticsTest() {
    environment.set("TZ", "UTC");
    tzset();
  }
  ~WebLoadDiagnosticsTest() override { tzset(); }

  std::string fileText() {
    diagnostics.flush();
    return TempDir::readFile(diagnostics.file());
  }

  ScopedEnvironment environment;
  TempDir dir;
  platform::VirtualClock clock;  // 2026-01-01T00:00:00Z
  CapturingSystemLog systemLog;
  platform::RecordingSystemOpener opener;
  bool networkUp = true;
  WebLoadDiagnostics diagnostics{
      {dir / "com.orvik.desk", systemLog, opener, [this] { return networkUp; }, &clock, kHeader}};
};

TEST_F(WebLoadDiagnosticsTest, SessionHeaderPrecedesTheFirstRecordOnly) {
  diagnostics.loadStarted("https://app.example.org/chat?token=secret#frag");
  clock.advance(2.26);
  diagnostics.loadFinished("https://app.example.org/chat");
  diagnostics.record("app rendered after=" + diagnostics.elapsedSinceLoadStart());
  EXPECT_EQ(fileText(),
            "\n=== session 2026-01-01 00:00:00.000 +0000 " + std::string(kHeader) + " ===\n"
            "[2026-01-01 00:00:00.000 +0000] load started url=https://app.example.org/chat\n"
            "[2026-01-01 00:00:02.260 +0000] load finished url=https://app.example.org/chat after=2.3s\n"
            "[2026-01-01 00:00:02.260 +0000] app rendered after=2.3s\n");
  const std::vector<CapturingSystemLog::Record> expected = {
      {SystemLogLevel::standard, "load started url=https://app.example.org/chat"},
      {SystemLogLevel::standard, "load finished url=https://app.example.org/chat after=2.3s"},
      {SystemLogLevel::standard, "app rendered after=2.3s"}};
  EXPECT_EQ(systemLog.records(), expected);
}

TEST_F(WebLoadDiagnosticsTest, ElapsedIsADashBeforeAnyLoad) {
  EXPECT_EQ(diagnostics.elapsedSinceLoadStart(), "-");
  diagnostics.loadFinished(std::nullopt);
  EXPECT_EQ(systemLog.records().back().message, "load finished url=nil after=-");
}

TEST_F(WebLoadDiagnosticsTest, FailureLinesCarryStageTimeNetworkErrorAndDetails) {
  diagnostics.loadFailed("loadTimeout", std::nullopt, "");
  EXPECT_EQ(systemLog.records().back(),
            (CapturingSystemLog::Record{SystemLogLevel::error, "FAIL stage=loadTimeout after=- network=up"}));

  diagnostics.loadStarted("https://app.example.org/");
  clock.advance(0.04);
  networkUp = false;
  diagnostics.loadFailed("didFailProvisionalNavigation",
                         WebLoadDiagnostics::LoadError{"g-tls-error-quark", 3, "Unacceptable TLS certificate",
                                                       "https://u:p@app.example.org/x?q=1"},
                         "pinning refused");
  EXPECT_EQ(systemLog.records().back().message,
            "FAIL stage=didFailProvisionalNavigation after=0.0s network=down error=g-tls-error-quark#3 "
            "desc=\"Unacceptable TLS certificate\" failingURL=https://app.example.org/x details=pinning refused");
  EXPECT_NE(fileText().find("] FAIL stage=didFailProvisionalNavigation after=0.0s"), std::string::npos);
}

TEST_F(WebLoadDiagnosticsTest, DetailsAreCutTo2000Characters) {
  diagnostics.loadFailed("blankPageAfterLoad", std::nullopt, std::string(2999, 'x') + "é");
  const std::string message = systemLog.records().back().message;
  const std::string prefix = "FAIL stage=blankPageAfterLoad after=- network=up details=";
  ASSERT_TRUE(message.starts_with(prefix));
  EXPECT_EQ(message.substr(prefix.size()), std::string(2000, 'x'));

  diagnostics.loadFailed("didFail", std::nullopt, std::string(1999, 'x') + "éé");
  const std::string second = systemLog.records().back().message;
  EXPECT_EQ(second.substr(second.find("details=")), "details=" + std::string(1999, 'x') + "é");
}

TEST(WebLoadDiagnosticsRedaction, KeepsSchemeHostPortAndPathOnly) {
  struct Case {
    std::optional<std::string> url;
    const char* redacted;
  };
  const Case cases[] = {
      {"https://user:pass@app.example.org:8443/path/to?q=1&token=abc#frag", "https://app.example.org:8443/path/to"},
      {"https://app.example.org", "https://app.example.org"},
      {"http://[::1]:8080/a%20b?x", "http://[::1]:8080/a%20b"},
      {"about:blank", "about:blank"},
      {"file:///home/u/Documents/x.pdf?y", "file:///home/u/Documents/x.pdf"},
      {std::nullopt, "nil"},
      {"", "?"},
      {"no scheme at all", "?"},
      {"http://app.example.org:99999/", "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebLoadDiagnostics::redactedURLString(c.url), c.redacted) << c.url.value_or("(none)");
  }
}

TEST_F(WebLoadDiagnosticsTest, AFullFileIsTrimmedToItsNewestWholeLines) {
  // 524,200 bytes of numbered 100-byte lines.
  std::string old;
  for (int i = 0; old.size() < 524200; ++i) {
    char line[101];
    std::snprintf(line, sizeof line, "%099d\n", i);
    old += line;
  }
  old.resize(524200);
  TempDir::writeFile(diagnostics.file(), old);

  diagnostics.record("the new record");
  const std::string text = fileText();
  const std::string added = "\n=== session 2026-01-01 00:00:00.000 +0000 " + std::string(kHeader) +
                            " ===\n[2026-01-01 00:00:00.000 +0000] the new record\n";
  std::string kept = old.substr(old.size() - 262144);
  kept = kept.substr(kept.find('\n') + 1);
  EXPECT_EQ(text, "--- older entries trimmed ---\n" + kept + added);
  EXPECT_LE(text.size(), 262144u + added.size());

  // Below the limit, records are appended as they come.
  diagnostics.record("one more");
  EXPECT_EQ(fileText(), text + "[2026-01-01 00:00:00.000 +0000] one more\n");
}

TEST_F(WebLoadDiagnosticsTest, RevealingBeforeAnyLoadCreatesTheFileFirst) {
  diagnostics.revealInFinder();
  // No flush here: revealing itself waits for the file.
  EXPECT_EQ(TempDir::readFile(diagnostics.file()),
            "\n=== session 2026-01-01 00:00:00.000 +0000 " + std::string(kHeader) +
                " ===\n[2026-01-01 00:00:00.000 +0000] diagnostics file created from Help menu (no load events yet)\n");
  EXPECT_EQ(opener.revealedFiles, std::vector<std::filesystem::path>{diagnostics.file()});

  diagnostics.revealInFinder();  // the file exists: nothing more is recorded
  EXPECT_EQ(systemLog.records().size(), 1u);
  EXPECT_EQ(opener.revealedFiles.size(), 2u);
}

TEST(WebLoadDiagnosticsHeader, ReportsAppOsMachineAndBundle) {
  platform::AppInfo app;
  app.shortVersion = "1.4.2";
  app.build = "142";
  app.bundleIdentifier = "com.orvik.desk";
  EXPECT_EQ(WebLoadDiagnostics::sessionHeaderFor(app, "Debian GNU/Linux", "12", "x86_64"),
            "app=1.4.2 (142) os=Debian GNU/Linux 12 arch=x86_64 bundle=com.orvik.desk");
  EXPECT_EQ(WebLoadDiagnostics::sessionHeaderFor(platform::AppInfo{}, "", "", ""),
            "app=? (?) os=? arch=? bundle=?");

  TempDir dir;
  TempDir::writeFile(dir / "os-release",
                     "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                     "VERSION_ID='12'\n# comment\nID=debian\n");
  EXPECT_EQ(WebLoadDiagnostics::readOsRelease(dir / "os-release"),
            (std::pair<std::string, std::string>{"Debian GNU/Linux", "12"}));
  EXPECT_EQ(WebLoadDiagnostics::readOsRelease(dir / "missing"), (std::pair<std::string, std::string>{}));

  struct utsname system {};
  ASSERT_EQ(::uname(&system), 0);
  EXPECT_NE(WebLoadDiagnostics::systemSessionHeader().find(std::string(" arch=") + system.machine + " "),
            std::string::npos);
}

}  // namespace
}  // namespace orvik
