/*
 * Checks packages built as real folders and tar archives in temporary directories. A package is
 * laid out, signed with its own test key, altered in one way and then verified as a folder, as an
 * archive or as both, and the test expects one particular PackageCheck value. Cases aimed at the
 * checks behind the signature sign the package again after the change, because a stale signature
 * would end the verification before those checks are reached. The hex helpers are tested apart
 * from this, on literal values.
 */
#include "installer/update_package.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "installer/testing/test_package.h"

namespace orvik::installer {
namespace {

using testing::TempFolder;

// An unsigned package whose install folder holds one relative link, launcher, pointing at the
// orvikdesk program beside it. Members are initialised in declaration order, so temp must stay
// above root and app, which are built from its path. Signing is left to the tests, which choose
// its time, key and options.
struct Package {
  TempFolder temp;
  testing::TestKey key = testing::makeTestKey();
  std::filesystem::path root = temp.path;
  std::filesystem::path app = temp.path / kPackageAppFolderName;
  Package() {
    testing::makeInstallFolder(app, "2");
    std::filesystem::create_symlink("orvikdesk", app / "launcher");
  }
};

// The baseline for the refusals below: they show something only if the unaltered package, link
// included, passes.
TEST(UpdatePackage, TheSignedPackageAsBuiltVerifies) {
  Package package;
  testing::signPackage(package.root, package.key);
  EXPECT_EQ(verifyUpdatePackage(package.root, package.key.publicKey), PackageCheck::ok);
}

TEST(UpdatePackage, RefusesEveryChangeAfterSigning) {
  struct Case {
    const char* what;
    std::function<void(Package&)> change;
    // The exact reason matters, not just a refusal: a case that fails for another reason than its
    // own would leave the intended check untested.
    PackageCheck expected;
  } cases[] = {
      {"tampered file", [](Package& p) { testing::writeFile(p.app / "orvikdesk", "#!/bin/sh\nrm -rf ~\n", 0755); },
       PackageCheck::changedFile},
      {"extra file", [](Package& p) { testing::writeFile(p.app / "resources" / "extra.so", "x"); },
       PackageCheck::unlistedFile},
      {"extra top-level file", [](Package& p) { testing::writeFile(p.root / "postinstall.sh", "x"); },
       PackageCheck::unlistedFile},
      {"missing file", [](Package& p) { std::filesystem::remove(p.app / "resources" / "readme.txt"); },
       PackageCheck::missingFile},
      {"redirected link",
       [](Package& p) {
         // create_symlink throws when the name is already taken, so the old link goes first. The
         // new target is an existing file of the same folder, which leaves the differing target as
         // the only thing to refuse.
         std::filesystem::remove(p.app / "launcher");
         std::filesystem::create_symlink("manifest.json", p.app / "launcher");
       },
       PackageCheck::changedFile},
      {"manifest edited", [](Package& p) { testing::writeFile(p.root / kPackageManifestName, "{}"); },
       PackageCheck::badSignature},
      {"signature missing", [](Package& p) { std::filesystem::remove(p.root / kPackageSignatureName); },
       PackageCheck::badSignature},
      {"signature truncated",
       [](Package& p) { testing::writeFile(p.root / kPackageSignatureName, std::string(63, 'x')); },
       PackageCheck::badSignature},
      {"signed by another key",
       [](Package& p) { testing::signPackage(p.root, testing::makeTestKey()); }, PackageCheck::badSignature},
      {"wrong identifier",
       [](Package& p) { testing::signPackage(p.root, p.key, {"org.example.other", "OR5VK2D8QK"}); },
       PackageCheck::wrongIdentity},
      {"wrong team", [](Package& p) { testing::signPackage(p.root, p.key, {"com.orvik.desk", "AAAAAAAAAA"}); },
       PackageCheck::wrongIdentity},
      // The signature says nothing of folders: one that holds nothing the
      // manifest lists is no part of the release.
      {"extra empty folder", [](Package& p) { std::filesystem::create_directory(p.app / "plugins"); },
       PackageCheck::unlistedFile},
      {"extra empty folder below a listed one",
       [](Package& p) { std::filesystem::create_directories(p.app / "resources" / "lib" / "x"); },
       PackageCheck::unlistedFile},
      {"an executable that is no listed file",
       [](Package& p) {
         // resources/tool is named as executable but is not among the listed files. The package is
         // signed with these options, so the signature holds and the refusal has to come from the
         // manifest's contents.
         testing::PackageOptions options;
         options.executables = std::vector<std::string>{"orvikdesk", "resources/tool"};
         testing::signPackage(p.root, p.key, options);
       },
       PackageCheck::badManifest},
      {"an executables list that is no list",
       [](Package& p) {
         // A JSON object stands where the manifest needs an array. It too is covered by a good
         // signature, hence badManifest and not badSignature.
         testing::PackageOptions options;
         options.executablesJson = R"({"orvikdesk": true})";
         testing::signPackage(p.root, p.key, options);
       },
       PackageCheck::badManifest},
  };
  // The same check on the packed archive, before anything is unpacked.
  for (const auto& c : cases) {
    // A new package for each case keeps one case's change from reaching the next.
    Package package;
    testing::signPackage(package.root, package.key);
    // The change comes after the first signing. Cases that only touch files leave that signature
    // in place, while those that call signPackage replace it.
    c.change(package);
    EXPECT_EQ(verifyUpdatePackage(package.root, package.key.publicKey), c.expected) << c.what;
    TempFolder packed;
    // The archive is packed from the folder as already changed, so both forms of the check see the
    // same contents and must give the same answer.
    testing::writeTar(packed.path / "update.tar", testing::entriesOf(package.root));
    EXPECT_EQ(verifyUpdateArchive(packed.path / "update.tar", package.key.publicKey),
              c.expected)
        << c.what << " (archive)";
  }
}

TEST(UpdatePackage, AnArchiveVerifiesWithoutUnpackingAndGivesItsSignedManifest) {
  Package package;
  testing::signPackage(package.root, package.key);
  TempFolder packed;
  auto archive = packed.path / "update.tar";
  auto entries = testing::entriesOf(package.root);
  // The added entry names a listed file as its target, but its own name, copy.txt, is not in the
  // manifest. It is appended last so that the manifest and signature keep the first two places.
  entries.push_back({"orvikdesk/resources/copy.txt", testing::TarEntry::hardlink, "orvikdesk/resources/readme.txt"});
  testing::writeTar(archive, entries);
  std::optional<std::string> appManifest;
  // A hard link the manifest does not list is no file of the package.
  EXPECT_EQ(verifyUpdateArchive(archive, package.key.publicKey, nullptr, &appManifest),
            PackageCheck::unlistedFile);

  // Dropping the hard link restores the entries as signed, so the same archive path now verifies.
  entries.pop_back();
  testing::writeTar(archive, entries);
  EXPECT_EQ(verifyUpdateArchive(archive, package.key.publicKey, nullptr, &appManifest), PackageCheck::ok);
  ASSERT_TRUE(appManifest);
  // The bytes handed back must equal the file on disk, which shows that they came from
  // orvikdesk/manifest.json and not from the update manifest.
  EXPECT_EQ(*appManifest, testing::readFile(package.app / "manifest.json"));

  // Signed, but a link that leans on what is not moved into place.
  std::filesystem::create_symlink("../update-manifest.json", package.app / "up");
  // Signing again lists the new link, so it is not refused as unlisted. From orvikdesk/up the
  // target resolves to the package root, one level above the install folder.
  testing::signPackage(package.root, package.key);
  testing::writeTar(archive, testing::entriesOf(package.root));
  EXPECT_EQ(verifyUpdateArchive(archive, package.key.publicKey), PackageCheck::badManifest);
}

// Only what the release tool writes is parsed: plain tar, the manifest and
// then its signature before anything else. A compressed archive or one in
// another order is refused whatever it holds, signed or not.
TEST(UpdatePackage, AnArchiveIsReadOnlyAsPlainTarThatBeginsWithItsSignedManifest) {
  // All cases share one signed package; they differ only in entry order or compression, so
  // contents cannot explain a refusal.
  Package package;
  testing::signPackage(package.root, package.key);
  auto inOrder = testing::entriesOf(package.root);
  // The cases below address entries by index, so these positions must hold before going on; at()
  // also throws if there are too few entries.
  ASSERT_EQ(inOrder.at(0).name, kPackageManifestName);
  ASSERT_EQ(inOrder.at(1).name, kPackageSignatureName);
  // Returns a copy of the entries with one moved. The index to counts after the removal: moved(1,
  // 3) turns M S A B C into M A B S C, and moved(0, size - 1) inserts at the end.
  auto moved = [&](size_t from, size_t to) {
    auto entries = inOrder;
    auto entry = entries[from];
    entries.erase(entries.begin() + static_cast<long>(from));
    entries.insert(entries.begin() + static_cast<long>(to), entry);
    return entries;
  };
  struct Case {
    const char* what;
    std::vector<testing::TarEntry> entries;
    testing::TarFilter filter;
    PackageCheck expected;
  } cases[] = {
      {"as the release tool writes it", inOrder, testing::TarFilter::none, PackageCheck::ok},
      {"gzip", inOrder, testing::TarFilter::gzip, PackageCheck::badSignature},
      {"xz", inOrder, testing::TarFilter::xz, PackageCheck::badSignature},
      {"the manifest last", moved(0, inOrder.size() - 1), testing::TarFilter::none, PackageCheck::badSignature},
      {"a file of the package first", moved(2, 0), testing::TarFilter::none, PackageCheck::badSignature},
      {"the signature first", moved(1, 0), testing::TarFilter::none, PackageCheck::badSignature},
      {"the signature after a file", moved(1, 3), testing::TarFilter::none, PackageCheck::badSignature},
  };
  for (const auto& c : cases) {
    TempFolder packed;
    auto archive = packed.path / "update.tar";
    testing::writeTar(archive, c.entries, c.filter);
    std::string detail;
    EXPECT_EQ(verifyUpdateArchive(archive, package.key.publicKey, &detail), c.expected) << c.what << ": " << detail;
  }
}

TEST(UpdatePackage, NoKeyOrAKeyOfTheWrongSizeNeverVerifies) {
  Package package;
  testing::signPackage(package.root, package.key);
  EXPECT_EQ(verifyUpdatePackage(package.root, ""), PackageCheck::badSignature);
  // One byte short of the 32 that an Ed25519 public key has. The package itself is correctly
  // signed, so the key's length alone causes the refusal.
  EXPECT_EQ(verifyUpdatePackage(package.root, package.key.publicKey.substr(0, 31)), PackageCheck::badSignature);
}

TEST(UpdatePackage, HexEncodingAndDecodingAsATable) {
  // Upper-case digits are accepted on input, while the encoder writes lower case. The explicit
  // length 3 is needed because the first byte is zero and would otherwise end the string.
  EXPECT_EQ(bytesFromHex("00ff7A"), std::string("\x00\xff\x7a", 3));
  EXPECT_EQ(hexFromBytes(std::string("\x00\xff\x7a", 3)), "00ff7a");
  EXPECT_EQ(hexFromBytes(""), "");
  // An odd number of digits and non-hex letters both give an empty string, the same result as
  // empty input, so a caller cannot tell these apart.
  EXPECT_EQ(bytesFromHex("0"), "");
  EXPECT_EQ(bytesFromHex("zz"), "");
  EXPECT_EQ(bytesFromHex(""), "");
}

}  // namespace
}  // namespace orvik::installer
