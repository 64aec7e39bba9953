// The release script's archives are what the installer accepts: built from
// an install folder and a throwaway key, unpacked and checked like an update.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "installer/installer_services.h"
#include "installer/safe_unpack.h"
#include "installer/testing/test_package.h"
#include "installer/update_package.h"

namespace orvik::installer {
namespace {

TEST(UpdateArchiveScriptIntegration, ItsArchiveUnpacksAndVerifiesWithThePrintedKeyAndNoOther) {
  testing::TempFolder temp;
  auto folder = temp.path / "prefix" / "lib" / "orvikdesk";
  testing::makeInstallFolder(folder, "2");
  std::filesystem::create_symlink("orvikdesk", folder / "launcher");
  auto key = temp.path / "TEST-ONLY.pem";
  auto made = runCommand({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key.string()});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  auto archive = temp.path / "update.tar";
  auto built = runCommand({"node", ORVIK_SOURCE_DIR "/tools/release/make-update-archive.mjs", "--install-folder",
                           folder.string(), "--key", key.string(), "--out", archive.string()});
  ASSERT_EQ(built.exitStatus, 0) << built.err;
  auto report = nlohmann::json::parse(built.out);
  EXPECT_EQ(report["sha256"], fileSha256(archive));

  auto root = temp.path / "root";
  std::filesystem::create_directories(root);
  ASSERT_EQ(unpackArchive(archive, root).status, UnpackStatus::ok);
  auto publicKey = bytesFromHex(report["publicKey"].get<std::string>());
  EXPECT_EQ(verifyUpdatePackage(root, publicKey), PackageCheck::ok);
  EXPECT_EQ(verifyUpdatePackage(root, testing::makeTestKey().publicKey), PackageCheck::badSignature);
  EXPECT_EQ(testing::readFile(root / "orvikdesk" / "resources" / "readme.txt"), "version 2\n");
  // Modes are installed from the manifest: it names the files the release
  // has executable, and nothing else.
  auto manifest = nlohmann::json::parse(testing::readFile(root / kPackageManifestName));
  EXPECT_EQ(manifest["executables"], nlohmann::json::array({"orvikdesk"}));
  // The archive itself verifies before anything is unpacked.
  EXPECT_EQ(verifyUpdateArchive(archive, publicKey), PackageCheck::ok);
  EXPECT_EQ(verifyUpdateArchive(archive, testing::makeTestKey().publicKey), PackageCheck::badSignature);

  // So would an empty folder, which no manifest entry vouches for.
  std::filesystem::create_directory(folder / "resources" / "empty");
  auto withEmpty = runCommand({"node", ORVIK_SOURCE_DIR "/tools/release/make-update-archive.mjs", "--install-folder",
                               folder.string(), "--key", key.string(), "--out", (temp.path / "empty.tar").string()});
  EXPECT_NE(withEmpty.exitStatus, 0);
  EXPECT_FALSE(std::filesystem::exists(temp.path / "empty.tar"));
  std::filesystem::remove(folder / "resources" / "empty");

  // A link out of the install folder would be refused by every installer.
  std::filesystem::create_symlink("../../etc", folder / "out");
  auto refused = runCommand({"node", ORVIK_SOURCE_DIR "/tools/release/make-update-archive.mjs", "--install-folder",
                             folder.string(), "--key", key.string(), "--out", (temp.path / "bad.tar").string()});
  EXPECT_NE(refused.exitStatus, 0);
  EXPECT_FALSE(std::filesystem::exists(temp.path / "bad.tar"));
}

}  // namespace
}  // namespace orvik::installer
