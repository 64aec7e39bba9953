/*
 * Decides whether an update is exactly what the release key signed, either as an unpacked folder
 * or as a tar archive. Both routes first verify the manifest's signature and only then parse it
 * into the lists of files, links, folders and executables. They then pass each entry found to
 * ManifestMatch, which compares it with those lists and remembers it, and finish() reports
 * whatever was listed but not met. The first failure ends a check, and its path or reason goes
 * into the optional detail string. For an archive, readArchiveManifest must succeed before
 * verifyArchiveEntries is given its result.
 */
#include "installer/update_package.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "installer/held_folder.h"
#include "installer/installer_paths.h"

namespace orvik::installer {
namespace {

// This bounds the memory spent on a manifest whose signature has not been checked yet: 8388608
// bytes at most.
constexpr std::uintmax_t kMaxManifestBytes = 8 * 1024 * 1024;
constexpr std::uintmax_t kMaxAppManifestBytes = 1024 * 1024;

// The high half of a byte comes first, so 0xaf gives "af". Digests are compared as strings, so the
// manifest's digests have to be in this lower case too.
std::string hexOf(const unsigned char* bytes, unsigned length) {
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 15];
  }
  return text;
}

// The current entry's data, up to `limit` bytes; none when longer or unreadable.
std::optional<std::string> readEntry(archive* reader, std::uintmax_t limit) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    auto got = archive_read_data(reader, buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    // The check comes before the append, so the string never grows past the limit. Data of exactly
    // `limit` bytes passes: with a limit of 64, a 64-byte signature is returned and a 65-byte one
    // is not.
    if (bytes.size() + static_cast<size_t>(got) > limit) return std::nullopt;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

// The SHA-256 of the current entry's data, keeping its first `keepLimit`
// bytes in `kept` when it is no longer; empty when unreadable.
std::string hashEntry(archive* reader, std::uintmax_t keepLimit, std::optional<std::string>* kept) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return "";
  std::string copy;
  bool keep = kept != nullptr;
  char buffer[65536];
  for (;;) {
    auto got = archive_read_data(reader, buffer, sizeof buffer);
    if (got < 0) return "";
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(got));
    if (keep) {
      // Passing the limit only stops the copying. The loop goes on, since the digest has to cover
      // the whole entry.
      if (copy.size() + static_cast<size_t>(got) > keepLimit) keep = false;
      else copy.append(buffer, static_cast<size_t>(got));
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return "";
  if (kept) *kept = keep ? std::optional<std::string>(copy) : std::nullopt;
  return hexOf(digest, length);
}

// On failure `out` may already hold some of the pairs, so the caller must drop it. Only a missing
// key counts as an empty list; a null or an array in its place is malformed.
bool stringMap(const nlohmann::json& json, const char* key, std::map<std::string, std::string>& out) {
  auto found = json.find(key);
  if (found == json.end()) return true;  // an empty list may be left out
  if (!found->is_object()) return false;
  for (const auto& [path, value] : found->items()) {
    if (!value.is_string()) return false;
    out[path] = value.get<std::string>();
  }
  return true;
}

}  // namespace

std::string hexFromBytes(const std::string& bytes) {
  return hexOf(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

// Takes both letter cases: "4F" and "4f" give 4 * 16 + 15 = 79. An odd length or a character that
// is no hex digit gives an empty string, the same as empty input; as a public key that fails the
// 32-byte check in verifyEd25519.
std::string bytesFromHex(const std::string& hex) {
  if (hex.size() % 2) return "";
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return "";
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

bool verifyEd25519(const std::string& publicKey, const std::string& message, const std::string& signature) {
  // The sizes are checked here so that a short or empty key or signature simply fails to verify.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
                                  publicKey.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a good signature. OpenSSL returns 0 for a mismatch and can return negative values
  // for errors, so testing for non-zero would accept those.
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// Reads at explicit offsets, so the result does not depend on where the descriptor stands and
// leaves its position alone. An empty string means failure; the digest of an empty file is still
// 64 hex digits, so the two cannot be confused.
std::string fdSha256(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (fd < 0 || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return "";
  std::string buffer(1 << 16, '\0');
  for (off_t offset = 0;;) {
    auto got = pread(fd, buffer.data(), buffer.size(), offset);
    // An interrupted read is tried again at the same offset, so no bytes are skipped or hashed
    // twice.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return "";
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
    offset += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return "";
  return hexOf(digest, length);
}

std::string fileSha256(const std::filesystem::path& file) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait forever. A failed open
  // reaches fdSha256 as a negative descriptor and gives an empty string.
  UniqueFd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  return fdSha256(fd.get());
}

// The steps go from signature to syntax to identity to lists, so no JSON is parsed from bytes the
// key did not sign. `manifest` is assigned only at the end, and a caller that gets anything but ok
// finds it unchanged.
PackageCheck checkSignedManifest(const std::optional<std::string>& bytes, const std::optional<std::string>& signature,
                                 const std::string& publicKey, SignedManifest& manifest, std::string* detail) {
  auto note = [&](const std::string& text) {
    if (detail) *detail = text;
  };
  if (!bytes || !signature || !verifyEd25519(publicKey, *bytes, *signature)) {
    note("the manifest's signature does not verify");
    return PackageCheck::badSignature;
  }
  // The false turns off exceptions: bad JSON comes back as a discarded value and is reported as a
  // malformed manifest.
  auto json = nlohmann::json::parse(*bytes, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return PackageCheck::badManifest;
  // A missing field and one that is not a string both read as empty. For the identifier and team
  // that leads to wrongIdentity; version and build are passed on empty, without an error.
  auto text = [&](const char* key) {
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  if (text("identifier") != kAppIdentifier || text("team") != kTeamIdentifier) {
    note("identifier " + text("identifier") + ", team " + text("team"));
    return PackageCheck::wrongIdentity;
  }
  SignedManifest read;
  if (!stringMap(json, "files", read.files) || !stringMap(json, "links", read.links)) return PackageCheck::badManifest;
  // Only orvikdesk/ is moved into place: a link may not lean on what stays behind.
  if (!linksStayInside(read.links)) {
    note("a link leaves the install folder");
    return PackageCheck::badManifest;
  }
  // Releases before the list had only the two programs to run.
  auto executables = json.find("executables");
  if (executables == json.end()) {
    for (const char* program : {kAppProgramName, kInstallerProgramName}) {
      if (read.files.count(program)) read.executables.insert(program);
    }
  } else if (!executables->is_array()) {
    return PackageCheck::badManifest;
  } else {
    for (const auto& path : *executables) {
      // The list may name only entries of "files", so a path found only in "links" is refused here
      // too.
      if (!path.is_string() || !read.files.count(path.get<std::string>())) {
        note("an executable that is no listed file");
        return PackageCheck::badManifest;
      }
      read.executables.insert(path.get<std::string>());
    }
  }
  for (const auto* listed : {&read.files, &read.links}) {
    for (const auto& [path, value] : *listed) {
      // Each slash ends one parent folder: "resources/icons/a.png" adds "resources" and
      // "resources/icons". The manifest does not list folders itself, so this set is what later
      // tells a folder of the release from an extra or empty one.
      for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        read.folders.insert(path.substr(0, slash));
      }
    }
  }
  read.version = text("version");
  read.build = text("build");
  manifest = std::move(read);
  return PackageCheck::ok;
}

ManifestMatch::ManifestMatch(const SignedManifest& manifest, std::string* detail)
    : manifest_(manifest), detail_(detail) {}

PackageCheck ManifestMatch::fail(PackageCheck check, const std::string& relative) {
  if (detail_) *detail_ = relative;
  return check;
}

// Accepts a file only when it is listed, its digest matches and it has not been met before. An
// empty digest, which the hash functions return on failure, counts as a changed file and not as a
// match.
PackageCheck ManifestMatch::file(const std::string& relative, const std::string& digest) {
  auto listed = manifest_.files.find(relative);
  if (listed == manifest_.files.end()) return fail(PackageCheck::unlistedFile, relative);
  if (digest.empty() || digest != listed->second) return fail(PackageCheck::changedFile, relative);
  // The insert fails for a path already seen. An archive can hold the same name twice, and the
  // later copy would replace the checked one on unpacking, so even an identical repeat is refused.
  if (!seen_.insert(relative).second) return fail(PackageCheck::changedFile, relative);
  return PackageCheck::ok;
}

PackageCheck ManifestMatch::link(const std::string& relative, const char* target) {
  auto listed = manifest_.links.find(relative);
  if (listed == manifest_.links.end()) return fail(PackageCheck::unlistedFile, relative);
  // A null target means that the link could not be read. Otherwise the text must match exactly,
  // without resolving it: "./a" and "a" differ.
  if (!target || listed->second != target) return fail(PackageCheck::changedFile, relative);
  if (!seen_.insert(relative).second) return fail(PackageCheck::changedFile, relative);
  return PackageCheck::ok;
}

PackageCheck ManifestMatch::other(const std::string& relative) {
  return fail(PackageCheck::unlistedFile, relative);
}

// Comparing counts is enough because seen_ holds only listed paths, each once: 3 files and 1 link
// need 4. A path in both lists counts twice but can be seen only once, so such a manifest cannot
// pass.
PackageCheck ManifestMatch::finish() {
  if (seen_.size() != manifest_.files.size() + manifest_.links.size()) return PackageCheck::missingFile;
  return PackageCheck::ok;
}

// Works in three stages: the signed manifest, then the names at the top of the root, then
// everything inside the app folder. `verified` is filled only when all three pass.
PackageCheck verifyUpdatePackageAt(int rootFd, const std::string& publicKey, std::string* detail,
                                   SignedManifest* verified) {
  auto note = [&](const std::string& text) {
    if (detail) *detail = text;
  };
  SignedManifest manifest;
  auto signedCheck = checkSignedManifest(readSmallFileAt(rootFd, kPackageManifestName, kMaxManifestBytes),
                                         readSmallFileAt(rootFd, kPackageSignatureName, 64), publicKey, manifest,
                                         detail);
  if (signedCheck != PackageCheck::ok) return signedCheck;

  std::optional<PackageCheck> topCheck;
  bool sawApp = false;
  walkTreeAt(rootFd, [&](const std::string& relative, int, const char*, const struct stat& info) {
    if (relative == kPackageManifestName || relative == kPackageSignatureName) return true;
    // A link or a file bearing the app folder's name fails the type test and falls through to be
    // refused as unlisted.
    if (relative == kPackageAppFolderName && S_ISDIR(info.st_mode)) {
      sawApp = true;
      return true;
    }
    // The package's own folder is entered below; here only its top matters.
    if (relative.find('/') != std::string::npos) return true;
    note(relative);
    topCheck = PackageCheck::unlistedFile;
    return false;
  });
  if (topCheck) return *topCheck;
  if (!sawApp) {
    note(kPackageAppFolderName);
    return PackageCheck::missingFile;
  }
  // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the walk above.
  // The second walk then starts from this descriptor and not from the path.
  UniqueFd app(openat(rootFd, kPackageAppFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!app) return PackageCheck::missingFile;
  ManifestMatch match(manifest, detail);
  auto result = PackageCheck::ok;
  bool walked = walkTreeAt(app.get(), [&](const std::string& relative, int parentFd, const char* name,
                                          const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
      if (manifest.folders.count(relative)) return true;
      result = match.other(relative);
    } else if (S_ISREG(info.st_mode) && info.st_nlink != 1) {
      // One file under two names would take the mode of either.
      result = match.other(relative);
    } else if (S_ISREG(info.st_mode)) {
      // The file is opened by name within its parent's descriptor, so no longer path is resolved
      // again. If the open fails, the empty digest turns it into a changed file.
      UniqueFd file(openat(parentFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      result = match.file(relative, file ? fdSha256(file.get()) : "");
    } else if (S_ISLNK(info.st_mode)) {
      char target[PATH_MAX + 1];
      auto length = readlinkat(parentFd, name, target, PATH_MAX);
      // readlinkat writes no terminating zero. The buffer has one byte more than the call may
      // fill, so even a target of PATH_MAX bytes leaves room for it.
      if (length >= 0) target[length] = 0;
      result = match.link(relative, length >= 0 ? target : nullptr);
    } else {
      result = match.other(relative);
    }
    return result == PackageCheck::ok;
  });
  // The entry's own result comes first, since it names the exact reason. A walk that failed with
  // no such result may have skipped entries, so it cannot count as complete.
  if (result != PackageCheck::ok) return result;
  if (!walked) return PackageCheck::missingFile;
  if (auto finished = match.finish(); finished != PackageCheck::ok) return finished;
  if (verified) *verified = std::move(manifest);
  return PackageCheck::ok;
}

PackageCheck verifyUpdatePackage(const std::filesystem::path& root, const std::string& publicKey,
                                 std::string* detail) {
  UniqueFd rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd) return PackageCheck::badSignature;
  return verifyUpdatePackageAt(rootFd.get(), publicKey, detail);
}

// Reads just the first two entries, in a fixed order, and judges nothing that follows them.
// Problems with reading or layout are reported as badSignature, because no signed manifest could
// be established.
PackageCheck readArchiveManifest(int archiveFd, const std::string& publicKey, SignedManifest& manifest,
                                 std::string* detail) {
  auto note = [&](const std::string& text) {
    if (detail) *detail = text;
  };
  auto reader = openTarReader(archiveFd);
  if (!reader) {
    note("the archive cannot be read");
    return PackageCheck::badSignature;
  }
  // The release tool writes the manifest and then its signature before
  // anything else: no other entry is parsed before the signature holds.
  std::optional<std::string> entries[2];
  const char* names[2] = {kPackageManifestName, kPackageSignatureName};
  const std::uintmax_t limits[2] = {kMaxManifestBytes, 64};
  for (int i = 0; i < 2; ++i) {
    archive_entry* entry = nullptr;
    // Anything but ARCHIVE_OK ends the check here, including an early end of the archive and
    // libarchive's warnings.
    if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK) {
      note("not a plain tar archive that begins with the signed manifest");
      return PackageCheck::badSignature;
    }
    const char* raw = archive_entry_pathname(entry);
    bool regular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry);
    if (!regular || normalEntryPath(raw ? raw : "") != names[i]) {
      note(std::string("the archive does not begin with ") + names[i]);
      return PackageCheck::badSignature;
    }
    // An entry that is too long or unreadable leaves an empty optional, which checkSignedManifest
    // treats as a signature that does not verify.
    entries[i] = readEntry(reader.get(), limits[i]);
  }
  return checkSignedManifest(entries[0], entries[1], publicKey, manifest, detail);
}

// `manifest` must come from readArchiveManifest on this same archive: the first two entries are
// skipped by position, without looking at them again. Entries are hashed straight from the stream,
// so nothing is written to disk.
PackageCheck verifyArchiveEntries(int archiveFd, const SignedManifest& manifest, std::string* detail,
                                  std::optional<std::string>* appManifest) {
  auto note = [&](const std::string& text) {
    if (detail) *detail = text;
  };
  auto reader = openTarReader(archiveFd);
  if (!reader) return PackageCheck::missingFile;
  // The slash keeps out neighbours that merely start alike: "orvikdesk-old/x" does not begin with
  // "orvikdesk/".
  const std::string prefix = std::string(kPackageAppFolderName) + "/";
  ManifestMatch match(manifest, detail);
  bool sawApp = false;
  archive_entry* entry = nullptr;
  for (int index = 0;; ++index) {
    int read = archive_read_next_header(reader.get(), &entry);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK) {
      note("the archive cannot be read");
      return PackageCheck::missingFile;
    }
    const char* raw = archive_entry_pathname(entry);
    auto name = normalEntryPath(raw ? raw : "");
    auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    // The first two were checked by readArchiveManifest; another copy of
    // either later on is no file of the package.
    if (index < 2) continue;
    if (name.empty()) continue;
    if (name == kPackageAppFolderName && type == AE_IFDIR && !hardlink) {
      sawApp = true;
      continue;
    }
    if (name.rfind(prefix, 0) != 0) {
      note(name);
      return PackageCheck::unlistedFile;
    }
    // Any entry below the app folder proves that it exists, so an archive need not carry an entry
    // for the folder itself.
    sawApp = true;
    auto relative = name.substr(prefix.size());
    auto result = PackageCheck::ok;
    if (hardlink) {
      // The release tool never writes one: a second name of a file is no
      // file of the package, whatever its name.
      result = match.other(relative);
    } else if (type == AE_IFDIR) {
      // A folder that holds nothing the manifest lists is no part of the release.
      if (manifest.folders.count(relative)) continue;
      result = match.other(relative);
    } else if (type == AE_IFREG) {
      // An unlisted file is refused before its data is read, which spares hashing content that
      // cannot pass.
      if (!manifest.files.count(relative)) return match.other(relative);
      std::optional<std::string> kept;
      // Only the app's own manifest.json is copied while it is hashed. Past kMaxAppManifestBytes
      // the copy is dropped, but the file can still match its digest.
      auto digest = hashEntry(reader.get(), kMaxAppManifestBytes, relative == "manifest.json" ? &kept : nullptr);
      result = match.file(relative, digest);
      // The copy is handed over only after its digest matched. A later entry may still fail, so
      // the caller should use it only when the final result is ok.
      if (result == PackageCheck::ok && kept && appManifest) *appManifest = kept;
    } else if (type == AE_IFLNK) {
      result = match.link(relative, archive_entry_symlink(entry));
    } else {
      result = match.other(relative);
    }
    if (result != PackageCheck::ok) return result;
  }
  if (!sawApp) {
    note(kPackageAppFolderName);
    return PackageCheck::missingFile;
  }
  return match.finish();
}

PackageCheck verifyUpdateArchive(const std::filesystem::path& archivePath, const std::string& publicKey,
                                 std::string* detail, std::optional<std::string>* appManifest) {
  // Both passes use this one descriptor, so another file renamed over the path between them does
  // not become the one that is checked.
  UniqueFd archiveFd(open(archivePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  SignedManifest manifest;
  if (auto check = readArchiveManifest(archiveFd.get(), publicKey, manifest, detail); check != PackageCheck::ok) {
    return check;
  }
  return verifyArchiveEntries(archiveFd.get(), manifest, detail, appManifest);
}

const char* describe(PackageCheck check) {
  switch (check) {
    case PackageCheck::ok: return "ok";
    case PackageCheck::badSignature: return "signature does not verify";
    case PackageCheck::wrongIdentity: return "wrong identifier or team";
    case PackageCheck::unlistedFile: return "a file the manifest does not list";
    case PackageCheck::missingFile: return "a listed file is missing";
    case PackageCheck::changedFile: return "a file differs from its manifest entry";
    case PackageCheck::badManifest: return "malformed manifest";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new PackageCheck value has no text here.
  return "?";
}

}  // namespace orvik::installer
