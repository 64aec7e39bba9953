/*
 * Checks the key hash, the handshake decision and the address decision, mostly with tables of
 * cases. The certificate chains come from TestChain, which writes its root to a temporary
 * directory, and the anchors are then made from that file with the system store off, so the
 * verdicts do not depend on the CAs of the machine. Cases meant to fail in one respect are kept
 * right in the others, for example with the true key pinned, so that a refusal points to the
 * condition under test.
 */
#include "updater/update_server_trust.h"

#include <gtest/gtest.h>

#include "platform/test_support/temp_dir.h"
#include "platform/test_support/test_chain.h"

namespace orvik {
namespace {

using testing::KeyKind;
using testing::TestChain;

// `name` becomes the suffix of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
struct KeyCase {
  const char* name;
  KeyKind kind;
  bool hasHash;
};

class SpkiHashTest : public ::testing::TestWithParam<KeyCase> {};

// The fixed headers plus the raw key rebuild the standard SubjectPublicKeyInfo
// for the four supported kinds, so the hash equals the usual pin-sha256.
TEST_P(SpkiHashTest, EqualsTheStandardPinForSupportedKeysOnly) {
  const auto& c = GetParam();
  TestChain::Options options;
  options.leaf = c.kind;
  const TestChain chain(options);
  const auto hash = spkiSHA256(chain.leaf);
  // Stops the test on a mismatch, so the comparison below runs only for kinds that should have a
  // hash.
  ASSERT_EQ(hash.has_value(), c.hasHash);
  if (hash) {
    EXPECT_EQ(*hash, chain.leafKey->standardPin());
    // Base64 writes 4 characters for each started group of 3 bytes: 32 digest bytes make 11
    // groups, so 44 characters.
    EXPECT_EQ(hash->size(), 44u);
  }
}

// The three kinds without a hash leave spkiSHA256 by different ways: rsa3072 has a known type but
// no header for its size, p521 is a curve without a header, and ed25519 falls to the default case.
INSTANTIATE_TEST_SUITE_P(Table, SpkiHashTest,
                         ::testing::Values(KeyCase{"rsa2048", KeyKind::rsa2048, true},
                                           KeyCase{"rsa4096", KeyKind::rsa4096, true},
                                           KeyCase{"p256", KeyKind::p256, true}, KeyCase{"p384", KeyKind::p384, true},
                                           KeyCase{"rsa3072", KeyKind::rsa3072, false},
                                           KeyCase{"p521", KeyKind::p521, false},
                                           KeyCase{"ed25519", KeyKind::ed25519, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpkiHashTest, GivesNoHashForBytesThatAreNoCertificate) {
  // Neither input gets past parse: the first has no bytes and the second is far too short to hold
  // a certificate.
  EXPECT_FALSE(spkiSHA256({}));
  EXPECT_FALSE(spkiSHA256({0x30, 0x03, 0x02, 0x01, 0x00}));
}

// One chain shared by the decision table: root P-384, intermediate P-384,
// server P-256, for 127.0.0.1 and updates.test.
class UpdateServerTrustTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once per suite, and the derived UpdateTrustDecisionTest is a suite of its
  // own, so the chains are made anew for it. The static pointers are shared between the two, which
  // is why the teardown must free them before the next setup overwrites them.
  static void SetUpTestSuite() {
    chain_ = new TestChain();
    other_ = new TestChain();
  }
  static void TearDownTestSuite() {
    delete chain_;
    delete other_;
  }
  // Makes the root of `chain_` the one anchor. `other_` is built the same way, but its root is not
  // in the file, so its chain ends at an issuer the anchors do not know.
  void SetUp() override {
    chain_->writePem(dir_.path());
    std::string error;
    anchors_ = UpdateTrustAnchors::make(false, (dir_.path() / "root.pem").string(), error);
    ASSERT_TRUE(anchors_) << error;
  }
  static TestChain* chain_;
  static TestChain* other_;
  testing::TempDir dir_;
  std::unique_ptr<UpdateTrustAnchors> anchors_;
};
TestChain* UpdateServerTrustTest::chain_ = nullptr;
TestChain* UpdateServerTrustTest::other_ = nullptr;

// Names the key whose hash is added to the pin list; it is chosen independently of what is served,
// so a row can pin a key whose chain must still fail.
enum class Pin { leaf, intermediate, root, otherChainsLeaf, none };
// What the server sends: the chain of `chain_`, its leaf without the intermediate, or the chain of
// `other_`.
enum class Served { fullChain, leafOnly, foreignChain };

struct TrustCase {
  const char* name;
  const char* host;
  Served served;
  Pin pin;
  UpdateTrustVerdict verdict;
};

class UpdateTrustDecisionTest : public UpdateServerTrustTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(UpdateTrustDecisionTest, NeedsTheHostAVerifiedChainAndAPinnedKey) {
  const auto& c = GetParam();
  // This entry matches no key of the test chains. It makes a match depend on searching past the
  // first pin, and gives the noKeyPinned row a list that is not empty.
  std::vector<std::string> pins = {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="};
  switch (c.pin) {
    // The optional is dereferenced unchecked, which holds because the keys of these chains are
    // P-256 and P-384, both with a header. A fixture with another kind of key would need a check
    // here.
    case Pin::leaf: pins.push_back(*spkiSHA256(chain_->leaf)); break;
    case Pin::intermediate: pins.push_back(*spkiSHA256(chain_->intermediate)); break;
    case Pin::root: pins.push_back(*spkiSHA256(chain_->root)); break;
    case Pin::otherChainsLeaf: pins.push_back(*spkiSHA256(other_->leaf)); break;
    case Pin::none: break;
  }
  std::vector<CertificateDer> served;
  switch (c.served) {
    case Served::fullChain: served = chain_->served(); break;
    case Served::leafOnly: served = {chain_->leaf}; break;
    case Served::foreignChain: served = other_->served(); break;
  }
  EXPECT_EQ(decideUpdateServerTrust(c.host, served, {"127.0.0.1", "updates.test"}, pins, *anchors_), c.verdict);
}

// The three pinned keys show that a match at any level of the verified path is enough. The
// unknownHost rows serve a complete chain with its leaf pinned, so the host alone decides them;
// "Updates.test" differs from a listed host in one capital letter.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdateTrustDecisionTest,
    ::testing::Values(
        TrustCase{"leafPinned", "127.0.0.1", Served::fullChain, Pin::leaf, UpdateTrustVerdict::accepted},
        TrustCase{"intermediatePinned", "updates.test", Served::fullChain, Pin::intermediate,
                  UpdateTrustVerdict::accepted},
        TrustCase{"rootPinned", "127.0.0.1", Served::fullChain, Pin::root, UpdateTrustVerdict::accepted},
        TrustCase{"noKeyPinned", "127.0.0.1", Served::fullChain, Pin::none, UpdateTrustVerdict::untrusted},
        TrustCase{"anotherServersKeyPinned", "127.0.0.1", Served::fullChain, Pin::otherChainsLeaf,
                  UpdateTrustVerdict::untrusted},
        // Pinned, but its issuer is missing: the chain does not verify.
        TrustCase{"chainIncomplete", "127.0.0.1", Served::leafOnly, Pin::leaf, UpdateTrustVerdict::untrusted},
        // A chain from an anchor nobody trusts, whose own key is pinned.
        TrustCase{"untrustedAnchor", "127.0.0.1", Served::foreignChain, Pin::otherChainsLeaf,
                  UpdateTrustVerdict::untrusted},
        TrustCase{"hostNotAllowed", "evil.test", Served::fullChain, Pin::leaf, UpdateTrustVerdict::unknownHost},
        TrustCase{"hostInOtherCase", "Updates.test", Served::fullChain, Pin::leaf, UpdateTrustVerdict::unknownHost},
        TrustCase{"emptyHost", "", Served::fullChain, Pin::leaf, UpdateTrustVerdict::unknownHost}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateServerTrustTest, AnAllowedHostTheCertificateDoesNotNameIsRefused) {
  const std::vector<std::string> pins = {*spkiSHA256(chain_->leaf)};
  EXPECT_EQ(decideUpdateServerTrust("updates2.test", chain_->served(), {"updates2.test"}, pins, *anchors_),
            UpdateTrustVerdict::untrusted);
}

TEST_F(UpdateServerTrustTest, AnExpiredPinnedChainIsRefused) {
  const std::vector<std::string> pins = {*spkiSHA256(chain_->leaf)};
  // Moves the time of verification 864000 seconds ahead instead of making an expired certificate.
  // This works as long as a certificate of the test chain ends within ten days, so a longer
  // validity in TestChain would break the test.
  const std::time_t inTenDays = std::time(nullptr) + 10 * 86400;
  EXPECT_EQ(decideUpdateServerTrust("127.0.0.1", chain_->served(), {"127.0.0.1"}, pins, *anchors_, inTenDays),
            UpdateTrustVerdict::untrusted);
}

TEST_F(UpdateServerTrustTest, AServerKeyWithoutAHeaderNeverMatchesEvenWhenItsPinIsListed) {
  // One RSA size and one curve that have no header; the RSA key shows that a longer key than 2048
  // bits is not accepted for its length.
  for (const KeyKind kind : {KeyKind::rsa3072, KeyKind::p521}) {
    TestChain::Options options;
    options.leaf = kind;
    const TestChain weak(options);
    testing::TempDir dir;
    weak.writePem(dir.path());
    std::string error;
    const auto anchors = UpdateTrustAnchors::make(false, (dir.path() / "root.pem").string(), error);
    ASSERT_TRUE(anchors);
    // The pin listed is the true hash of the leaf as the test key computes it, and host and anchor
    // fit as well. The match still fails, because spkiSHA256 gives nothing to compare for this
    // leaf and the other keys of the chain are not listed.
    EXPECT_EQ(decideUpdateServerTrust("127.0.0.1", weak.served(), {"127.0.0.1"}, {weak.leafKey->standardPin()},
                                      *anchors),
              UpdateTrustVerdict::untrusted);
  }
}

// The updater checks names and strength as every other connection of the
// program does: a wildcard only for a whole left-most label, and no chain
// signed with SHA-1 or MD5 or holding a 1024-bit RSA key, pinned or not.
TEST(UpdateServerChainTest, OnlyASoundChainForTheWholeNameIsAccepted) {
  // `certified` is the name put in the certificate and `host` the one connected to; they differ in
  // the wildcard and address rows.
  struct Case {
    const char* name;
    const char* certified;
    const char* host;
    KeyKind leaf;
    testing::Digest leafDigest;
    UpdateTrustVerdict verdict;
    // These two come last and have defaults, so rows that need no constraint or second name can
    // leave them out.
    const char* intermediateNameConstraints = "";
    const char* alsoCertified = nullptr;
  } const cases[] = {
      {"wholeLabelWildcard", "*.updates.test", "cdn.updates.test", KeyKind::rsa2048, testing::Digest::sha256,
       UpdateTrustVerdict::accepted},
      {"partialWildcard", "c*.updates.test", "cdn.updates.test", KeyKind::rsa2048, testing::Digest::sha256,
       UpdateTrustVerdict::untrusted},
      {"leafSignedWithSha1", "cdn.updates.test", "cdn.updates.test", KeyKind::rsa2048, testing::Digest::sha1,
       UpdateTrustVerdict::untrusted},
      {"leafSignedWithMd5", "cdn.updates.test", "cdn.updates.test", KeyKind::rsa2048, testing::Digest::md5,
       UpdateTrustVerdict::untrusted},
      // A CA kept to names issues for no address.
      {"addressUnderNameOnlyConstraints", "cdn.updates.test", "127.0.0.1", KeyKind::rsa2048, testing::Digest::sha256,
       UpdateTrustVerdict::untrusted, "permitted;DNS:updates.test", "127.0.0.1"},
      {"nameUnderNameOnlyConstraints", "cdn.updates.test", "cdn.updates.test", KeyKind::rsa2048,
       testing::Digest::sha256, UpdateTrustVerdict::accepted, "permitted;DNS:updates.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestChain::Options options;
    // The issuing keys stay the same in all rows, so the differences lie in the leaf's names and
    // digest and in the constraints of the intermediate.
    options.root = KeyKind::rsa2048;
    options.intermediate = KeyKind::rsa2048;
    options.leaf = c.leaf;
    options.leafDigest = c.leafDigest;
    options.names = {c.certified};
    if (c.alsoCertified) options.names.push_back(c.alsoCertified);
    options.intermediateNameConstraints = c.intermediateNameConstraints;
    const TestChain chain(options);
    testing::TempDir dir;
    chain.writePem(dir.path());
    std::string error;
    const auto anchors = UpdateTrustAnchors::make(false, (dir.path() / "root.pem").string(), error);
    ASSERT_TRUE(anchors) << error;
    // The host is listed and the leaf's own key pinned in each row, so an untrusted verdict must
    // come from verify. The unchecked dereference needs a leaf kind with a header, which rsa2048
    // has.
    EXPECT_EQ(decideUpdateServerTrust(c.host, chain.served(), {c.host}, {*spkiSHA256(chain.leaf)}, *anchors),
              c.verdict);
  }
}

TEST(UpdateAddressTest, OnlyHttpsToAnUpdateHostMayBeRequested) {
  const std::vector<std::string> hosts = {"127.0.0.1", "updates.test"};
  // Two rows put updates.test where a text search would find it, as the start of a longer host and
  // as user info before the "@", to show that the parsed host is what counts. The row with port
  // 4443 shows that the port affects neither the verdict nor the alert text.
  struct {
    const char* url;
    UpdateTrustVerdict verdict;
    const char* alertHost;
  } cases[] = {
      {"https://updates.test/feed.json", UpdateTrustVerdict::accepted, "updates.test"},
      {"https://127.0.0.1:4443/a.tar", UpdateTrustVerdict::accepted, "127.0.0.1"},
      {"http://updates.test/feed.json", UpdateTrustVerdict::unknownHost, "http://updates.test"},
      {"https://evil.test/feed.json", UpdateTrustVerdict::unknownHost, "evil.test"},
      {"https://updates.test.evil.test/", UpdateTrustVerdict::unknownHost, "updates.test.evil.test"},
      {"https://updates.test@evil.test/", UpdateTrustVerdict::unknownHost, "evil.test"},
      {"ftp://updates.test/a.tar", UpdateTrustVerdict::unknownHost, "ftp://updates.test"},
      {"file:///etc/passwd", UpdateTrustVerdict::unknownHost, "file:///etc/passwd"},
      {"not a url", UpdateTrustVerdict::unknownHost, "not a url"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decideUpdateAddress(c.url, hosts), c.verdict) << c.url;
    EXPECT_EQ(updateAddressHostForAlert(c.url), c.alertHost) << c.url;
  }
}

}  // namespace
}  // namespace orvik
