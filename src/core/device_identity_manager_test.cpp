/*
 * Checks which identifier DeviceIdentityManager answers with, and what it leaves in the keyring,
 * the private file and the log, when the store works, refuses, loses an item or fails. The fixture
 * holds one fake store and one temporary folder for a whole test, so a second manager made on them
 * plays the program's next run. A test arranges the store or the file first, then asks the
 * manager. Many tests compare exact log lines too, because different paths can end in the same
 * answer.
 */
#include "core/device_identity_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <thread>

#include "platform/desktop/fake_secret_store.h"
#include "platform/test_support/temp_dir.h"

namespace orvik {
namespace {

using platform::FakeSecretStore;
using platform::SecretStatus;

constexpr const char* kService = DeviceIdentityManager::service;
constexpr const char* kAccount = DeviceIdentityManager::account;
// A valid identifier: 16 digits four times make 64. Its last 12 characters, "456789abcdef", are
// the tail the expected log lines spell out.
const std::string kStored = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// regex_match must match the whole text, so 63 or 65 characters, an upper-case digit or a trailing
// newline all fail.
bool isUdid(const std::string& text) { return std::regex_match(text, std::regex("[0-9a-f]{64}")); }

class DeviceIdentityManagerTest : public ::testing::Test {
 protected:
  // The manager holds a mutex and cannot be moved; returning it as a temporary builds it directly
  // in the caller's variable. It keeps a reference to the store, and its log function points at
  // the fixture, so it must not outlive the test.
  DeviceIdentityManager makeManager(DeviceIdentityManager::RandomSource random = {}) {
    return DeviceIdentityManager(store, [this](const std::string& line) { lines.push_back(line); }, std::move(random),
                                 fallbackFile());
  }
  // The file sits one folder below `dir`, which lets a test put a plain file where that folder
  // should be.
  std::filesystem::path fallbackFile() const { return dir / "com.orvik.desk/device-udid"; }
  bool fallbackExists() const { return std::filesystem::exists(fallbackFile()); }

  orvik::testing::TempDir dir;
  FakeSecretStore store;
  std::vector<std::string> lines;
};

TEST_F(DeviceIdentityManagerTest, FirstRunStoresANewIdentifierThatLaterRunsReuse) {
  auto manager = makeManager();
  const std::string udid = manager.getOrCreateDeviceUdid();
  ASSERT_TRUE(isUdid(udid)) << udid;
  EXPECT_EQ(store.item(kService, kAccount), udid);
  // The identifier has 64 characters, so substr(52) leaves the 12 that may be logged. Comparing
  // the whole vector also proves that no further line was written.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[udid] Keychain MISS (not found) — generating new secure udid",
                       "[udid] Keychain STORE verified — persisted (…" + udid.substr(52) + ")"}));

  lines.clear();
  EXPECT_EQ(manager.getOrCreateDeviceUdid(), udid);
  EXPECT_EQ(lines, std::vector<std::string>{"[udid] Keychain HIT — reusing existing udid (…" + udid.substr(52) + ")"});
  // Still 1 after two calls: the second one found the item and added nothing.
  EXPECT_EQ(store.adds(), 1);
}

TEST_F(DeviceIdentityManagerTest, UnreadableItemsAreNeverOverwritten) {
  struct Case {
    const char* name;
    std::function<void(FakeSecretStore&)> arrange;
    // The status as the log prints it. It is "0" for the two unusable values, because the read
    // itself succeeded and only the content is rejected.
    const char* status;
  };
  const Case cases[] = {
      {"locked keyring", [](FakeSecretStore& s) { s.failReads(SecretStatus::interactionNotAllowed); }, "-25308"},
      {"value not UTF-8", [](FakeSecretStore& s) { s.set(kService, kAccount, "\xff\xfe"); }, "0"},
      {"empty value", [](FakeSecretStore& s) { s.set(kService, kAccount, ""); }, "0"},
  };
  for (const Case& c : cases) {
    // A new store for each case, so that a failure arranged for one does not carry over to the
    // next.
    FakeSecretStore fresh;
    c.arrange(fresh);
    std::vector<std::string> logged;
    // Even an identifier in the private file does not stand in for an item
    // the keyring holds.
    orvik::testing::TempDir folder;
    orvik::testing::TempDir::writeFile(folder / "device-udid", kStored);
    DeviceIdentityManager manager(fresh, [&](const std::string& line) { logged.push_back(line); }, {},
                                  folder / "device-udid");
    EXPECT_EQ(manager.getOrCreateDeviceUdid(), "") << c.name;
    // The empty answer alone would not prove the item was left alone; no add may have been tried
    // either, and the file below must keep its old content.
    EXPECT_EQ(fresh.adds(), 0) << c.name;
    EXPECT_EQ(orvik::testing::TempDir::readFile(folder / "device-udid"), kStored) << c.name;
    EXPECT_EQ(logged, std::vector<std::string>{std::string("[udid] Keychain read error (OSStatus=") + c.status +
                                               ") — NOT creating/overwriting; returning empty so callers keep their "
                                               "current udid"})
        << c.name;
  }
}

TEST_F(DeviceIdentityManagerTest, AnotherProcessStoringFirstWinsTheRace) {
  // The manager's first read finds nothing and it generates an identifier, but the other process's
  // item is there by the time it adds its own. It must drop the generated one, or the two
  // processes would go on with different identities.
  store.storeFromOtherProcessBeforeNextAdd(kStored);
  auto manager = makeManager();
  EXPECT_EQ(manager.getOrCreateDeviceUdid(), kStored);
  EXPECT_EQ(store.item(kService, kAccount), kStored);
  // The first line is the miss that led to generating; the second reports the lost race. ASSERT
  // stops the test here if there are fewer, before lines[1] is read.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[udid] Keychain add race — adopting concurrently-stored udid (…456789abcdef)");
}

TEST_F(DeviceIdentityManagerTest, AKeyringThatCannotTakeTheItemLeavesItInThePrivateFileForTheNextRun) {
  // A keyring that would need a password prompt (locked, or not made yet).
  store.failAdds(SecretStatus::interactionNotAllowed);
  auto manager = makeManager();
  const std::string udid = manager.getOrCreateDeviceUdid();
  ASSERT_TRUE(isUdid(udid));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[udid] Keychain MISS (not found) — generating new secure udid",
                       "[udid] Keychain data-protection store failed (OSStatus=-25308)",
                       "[udid] Keychain STORE FAILED verification (addStatus=-25308) — value did not read back",
                       "[udid] keyring cannot keep the udid — kept in the private udid file (…" + udid.substr(52) +
                           ")"}));
  EXPECT_EQ(orvik::testing::TempDir::readFile(fallbackFile()), udid);
  struct stat info {};
  ASSERT_EQ(::stat(fallbackFile().c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: 0100600 & 0777 is 0600, readable
  // and writable by the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  lines.clear();
  // A new manager on the same store and file. The keyring still holds nothing, so the identifier
  // can only come from the file.
  EXPECT_EQ(makeManager().getOrCreateDeviceUdid(), udid);
  EXPECT_EQ(lines, std::vector<std::string>{"[udid] Keychain MISS — reusing the udid kept in the private udid file (…" +
                                            udid.substr(52) + ")"});
  // The count includes the refused add of the first run. A second run that tried the keyring again
  // would make it 2.
  EXPECT_EQ(store.adds(), 1) << "the file's identifier is not pushed into the keyring behind the user's back";
}

TEST_F(DeviceIdentityManagerTest, WithoutAnySecretServiceThePrivateFileKeepsTheIdentity) {
  store.failReads(SecretStatus::notAvailable);
  const std::string udid = makeManager().getOrCreateDeviceUdid();
  ASSERT_TRUE(isUdid(udid));
  // A read that reports no service at all is enough to go to the file; no add is attempted, unlike
  // after a plain "not found".
  EXPECT_EQ(store.adds(), 0);
  EXPECT_EQ(lines.front(), "[udid] Keychain unavailable (OSStatus=-25291) — generating new secure udid for the "
                           "private udid file");
  EXPECT_EQ(makeManager().getOrCreateDeviceUdid(), udid);
}

TEST_F(DeviceIdentityManagerTest, AKeyringItemWinsOverThePrivateFileWhichThenFollowsIt) {
  // A well-formed identifier, so the keyring's item wins by precedence and not because the file is
  // damaged.
  orvik::testing::TempDir::writeFile(fallbackFile(), std::string(64, 'b'));
  store.set(kService, kAccount, kStored);
  EXPECT_EQ(makeManager().getOrCreateDeviceUdid(), kStored);
  EXPECT_EQ(orvik::testing::TempDir::readFile(fallbackFile()), kStored);
  EXPECT_EQ(lines.back(), "[udid] private udid file now holds the keyring's udid (…456789abcdef)");
}

// Each run is a new process: a new manager on the same keyring and file.
TEST_F(DeviceIdentityManagerTest, AKeyringThatFailsForAWhileNeverChangesTheIdentifier) {
  struct Run {
    std::optional<SecretStatus> readFails;  // the keyring's one failure in this run
    bool expectKnown;                        // the identifier, else the empty string
  };
  struct Case {
    const char* name;
    std::function<void(FakeSecretStore&, const std::filesystem::path& file)> arrange;
    std::vector<Run> runs;
  };
  // Each case lists its runs in order. With no file, a time-out gives the empty string, even on a
  // first run, where generating would risk a second identity. In the third case run 1 must copy
  // the keyring's identifier over the file's "bbb…"; otherwise the time-out in run 2 would answer
  // with a different one. In the fourth the keyring refuses the add in run 1, so the file carries
  // the identifier through run 2.
  const std::vector<Case> cases = {
      {"time-out on a first run", [](auto&, auto&) {},
       {{SecretStatus::transientFailure, false}, {std::nullopt, true}, {std::nullopt, true}}},
      {"time-out once the keyring holds it", [](auto&, auto&) {},
       {{std::nullopt, true}, {SecretStatus::transientFailure, false}, {std::nullopt, true}}},
      {"time-out with a private file beside the keyring",
       [](FakeSecretStore& keyring, const std::filesystem::path& file) {
         keyring.set(kService, kAccount, kStored);
         orvik::testing::TempDir::writeFile(file, std::string(64, 'b'));
       },
       {{std::nullopt, true}, {SecretStatus::transientFailure, true}, {std::nullopt, true}}},
      {"time-out while only the private file holds it",
       [](FakeSecretStore& keyring, auto&) { keyring.failAdds(SecretStatus::interactionNotAllowed); },
       {{std::nullopt, true}, {SecretStatus::transientFailure, true}, {std::nullopt, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSecretStore keyring;
    orvik::testing::TempDir folder;
    const std::filesystem::path file = folder / "device-udid";
    c.arrange(keyring, file);
    std::optional<std::string> identity;
    for (std::size_t run = 0; run < c.runs.size(); ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      if (c.runs[run].readFails) keyring.failNextReads(*c.runs[run].readFails);
      // The manager is a temporary that ends with this statement, so the runs share nothing but
      // the keyring and the file.
      const std::string udid = DeviceIdentityManager(keyring, [](const std::string&) {}, {}, file).getOrCreateDeviceUdid();
      if (!c.runs[run].expectKnown) {
        EXPECT_EQ(udid, "");
        continue;
      }
      ASSERT_TRUE(isUdid(udid)) << udid;
      // The first identifier a run answers with becomes the reference for all later runs of the
      // case.
      if (!identity) identity = udid;
      EXPECT_EQ(udid, *identity);
    }
    // One add where the first successful run had to generate, none where the keyring was filled
    // beforehand. Two would mean that a failure led to a second identifier.
    EXPECT_LE(keyring.adds(), 1);
    if (std::filesystem::exists(file)) {
      // `identity` is set by now, since each case has at least one run that expects an identifier.
      EXPECT_EQ(orvik::testing::TempDir::readFile(file), *identity);
    }
  }
}

TEST_F(DeviceIdentityManagerTest, ADamagedPrivateFileIsReplacedAndAFileOfAnotherProcessIsAdopted) {
  store.failReads(SecretStatus::notAvailable);
  struct Case {
    const char* name;
    std::string before;
    bool adopted;
  };
  // The upper-case text has the right length and is still rejected, not converted. The trailing
  // newline of the last case is tolerated when the file is read.
  const Case cases[] = {
      {"damaged", "not an identifier", false},
      {"upper case", std::string(64, 'A'), false},
      {"kept by another process", kStored + "\n", true},
  };
  for (const Case& c : cases) {
    // The cases share one file, so each overwrites what the previous one left.
    orvik::testing::TempDir::writeFile(fallbackFile(), c.before);
    const std::string udid = makeManager().getOrCreateDeviceUdid();
    ASSERT_TRUE(isUdid(udid)) << c.name;
    EXPECT_EQ(udid == kStored, c.adopted) << c.name;
    if (!c.adopted) {
      // The new identifier must replace the damaged text, or the next run would find the damage
      // again and generate yet another.
      EXPECT_EQ(orvik::testing::TempDir::readFile(fallbackFile()), udid) << c.name;
    }
  }
}

TEST_F(DeviceIdentityManagerTest, AnUnwritablePrivateFileStillAnswersTheNewIdentifierForThisRun) {
  // Reads still find nothing here, so the manager generates, fails to add and then turns to the
  // file, whose folder cannot be made.
  store.failAdds(SecretStatus::notAvailable);
  // A plain file where the configuration folder should be.
  orvik::testing::TempDir::writeFile(dir / "com.orvik.desk", "");
  auto manager = makeManager();
  const std::string udid = manager.getOrCreateDeviceUdid();
  EXPECT_TRUE(isUdid(udid));
  EXPECT_EQ(lines.back(), "[udid] private udid file not written (no configuration folder) — udid holds for this run "
                          "only (…" + udid.substr(52) + ")");
}

TEST_F(DeviceIdentityManagerTest, AStoreThatLosesTheValueFailsVerification) {
  // The add reports success but the item is not there afterwards. Only reading it back reveals
  // this, hence addStatus=0 in the failure line below.
  store.dropAdds();
  auto manager = makeManager();
  const std::string udid = manager.getOrCreateDeviceUdid();
  EXPECT_TRUE(isUdid(udid));
  // Three lines, against four when the add is refused: with a status of 0 there is no "store
  // failed" line before the verification line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "[udid] Keychain STORE FAILED verification (addStatus=0) — value did not read back");
  EXPECT_EQ(orvik::testing::TempDir::readFile(fallbackFile()), udid);
}

TEST_F(DeviceIdentityManagerTest, RandomSourceFailureFallsBackToTwoUuids) {
  // Only generateUdid is called, so neither the store nor the file plays a part.
  auto manager = makeManager([](std::size_t) { return std::nullopt; });
  const std::string udid = manager.generateUdid();
  ASSERT_TRUE(isUdid(udid)) << udid;
  // Each half is a version-4 UUID without its dashes.
  EXPECT_EQ(udid[12], '4');
  // A UUID is grouped 8-4-4-4-12 and its version digit opens the third group: index 8 + 4 = 12
  // without dashes, and 32 + 12 = 44 in the second half.
  EXPECT_EQ(udid[44], '4');
  EXPECT_NE(udid.substr(0, 32), udid.substr(32));
}

TEST_F(DeviceIdentityManagerTest, RandomBytesBecomeLowerCaseHex) {
  // Both digits of 0xAB are letters, so upper-case output would show. The source returns as many
  // bytes as it is asked for, so the length also proves that 32 were requested.
  auto manager = makeManager([](std::size_t count) { return std::vector<std::uint8_t>(count, 0xAB); });
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "ab";
  EXPECT_EQ(manager.generateUdid(), expected);
}

TEST_F(DeviceIdentityManagerTest, ConcurrentFirstCallsGenerateOnce) {
  auto manager = makeManager();
  std::string first, second;
  // Either thread may come first. If the calls overlapped, both could find the store empty and
  // generate, giving different answers or a second add.
  std::thread a([&] { first = manager.getOrCreateDeviceUdid(); });
  std::thread b([&] { second = manager.getOrCreateDeviceUdid(); });
  a.join();
  b.join();
  // The strings are read only after both joins, which is what makes the threads' writes visible
  // here.
  EXPECT_EQ(first, second);
  EXPECT_EQ(store.adds(), 1);
}

}  // namespace
}  // namespace orvik
