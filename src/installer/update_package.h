// The signature check of an unpacked update package. A package is a folder
// holding exactly:
//
//   update-manifest.json   {"identifier", "team", "version", "build",
//                           "files": {relative path: lower-case SHA-256 hex},
//                           "links": {relative path: link target},
//                           "executables": [relative path of a listed file]}
//   update-manifest.sig    the 64-byte Ed25519 signature of the manifest's bytes
//   orvikdesk/             the install folder of the new version
//
// The manifest is trusted only when the signature verifies with the public
// key compiled into the installer and it names this application's identifier
// and the maker's team; then every file and link of orvikdesk/ must be listed
// with its digest or target, and everything listed must be there. The
// signature covers no mode and no empty folder: a folder of orvikdesk/ must
// hold something the manifest lists, and the installed modes come from the
// manifest alone: 0755 for the files "executables" names (when it has no such
// list, as older releases' manifests have not, the application and the
// installer programs at the top), 0644 for every other file, 0755 for
// folders.
//
// THREAD-SAFETY: blocks on file I/O; no shared state.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "installer/safe_unpack.h"

namespace orvik::installer {

inline constexpr const char* kPackageManifestName = "update-manifest.json";
inline constexpr const char* kPackageSignatureName = "update-manifest.sig";
inline constexpr const char* kPackageAppFolderName = "orvikdesk";

enum class PackageCheck {
  ok,
  badSignature,     // missing, malformed, or not made by the key's owner
  wrongIdentity,    // another identifier or team
  unlistedFile,     // something on disk the manifest does not name
  missingFile,      // something the manifest names that is not there
  changedFile,      // a digest or link target that differs
  badManifest,      // signed, but not the manifest's shape
};

// What a manifest says once its signature holds.
struct SignedManifest {
  std::string version;
  std::string build;
  std::map<std::string, std::string> files;  // relative path → SHA-256 hex
  std::map<std::string, std::string> links;  // relative path → target
  std::set<std::string> executables;         // files installed with mode 0755
  std::set<std::string> folders;             // every folder on the way to a file or link
};

inline constexpr unsigned kReleaseFileMode = 0644;
inline constexpr unsigned kReleaseExecutableMode = 0755;
inline constexpr unsigned kReleaseFolderMode = 0755;

// The one check of a manifest, wherever it was read from: its signature with
// `publicKey` (the raw 32 bytes of an Ed25519 key; any other length never
// verifies), then the identifier, the team, the shape, and links that stay
// inside orvikdesk/, which is all that is moved into place. Missing bytes
// or signature count as a bad signature.
[[nodiscard]] PackageCheck checkSignedManifest(const std::optional<std::string>& bytes,
                                               const std::optional<std::string>& signature,
                                               const std::string& publicKey, SignedManifest& manifest,
                                               std::string* detail = nullptr);

// Compares what a package holds, one entry at a time, with its manifest:
// each listed once with its digest or target, nothing unlisted, nothing
// missing at the end.
class ManifestMatch {
 public:
  ManifestMatch(const SignedManifest& manifest, std::string* detail);
  // An empty digest is a file whose bytes could not be read.
  [[nodiscard]] PackageCheck file(const std::string& relative, const std::string& digest);
  [[nodiscard]] PackageCheck link(const std::string& relative, const char* target);
  [[nodiscard]] PackageCheck other(const std::string& relative);
  [[nodiscard]] PackageCheck finish();

 private:
  PackageCheck fail(PackageCheck check, const std::string& relative);
  const SignedManifest& manifest_;
  std::string* detail_;
  std::set<std::string> seen_;
};

// An unpacked package in the folder `rootFd`, entered by descriptor only.
// `verified` receives the manifest once everything matched.
[[nodiscard]] PackageCheck verifyUpdatePackageAt(int rootFd, const std::string& publicKey,
                                                 std::string* detail = nullptr, SignedManifest* verified = nullptr);
[[nodiscard]] PackageCheck verifyUpdatePackage(const std::filesystem::path& packageRoot, const std::string& publicKey,
                                               std::string* detail = nullptr);
const char* describe(PackageCheck check);

// The same check made on the archive itself, before anything is unpacked and
// in two passes. The first reads only the first two entries, which must be
// update-manifest.json and update-manifest.sig, and checks them; nothing
// after them is parsed unless the signature holds. The second streams every
// entry of orvikdesk/ through SHA-256 and compares it, and every link
// target, with the signed manifest. Nothing is written. `appManifest`
// receives the bytes of orvikdesk/manifest.json once they have matched their
// digest. The second pass should follow `scanArchive`.
[[nodiscard]] PackageCheck readArchiveManifest(int archiveFd, const std::string& publicKey, SignedManifest& manifest,
                                               std::string* detail = nullptr);
[[nodiscard]] PackageCheck verifyArchiveEntries(int archiveFd, const SignedManifest& manifest,
                                                std::string* detail = nullptr,
                                                std::optional<std::string>* appManifest = nullptr);
// Both passes, for an archive given by path.
[[nodiscard]] PackageCheck verifyUpdateArchive(const std::filesystem::path& archive, const std::string& publicKey,
                                               std::string* detail = nullptr,
                                               std::optional<std::string>* appManifest = nullptr);

// Ed25519 over `message`; false for a key or signature of the wrong size.
[[nodiscard]] bool verifyEd25519(const std::string& publicKey, const std::string& message,
                                 const std::string& signature);
// Lower-case hex SHA-256 of a file, or of an open file from its start
// (without moving its offset); empty when it cannot be read.
std::string fileSha256(const std::filesystem::path& file);
std::string fdSha256(int fd);
// Raw bytes from hex text; empty for malformed text.
std::string bytesFromHex(const std::string& hex);
// Lower-case hex text of raw bytes.
std::string hexFromBytes(const std::string& bytes);

}  // namespace orvik::installer
