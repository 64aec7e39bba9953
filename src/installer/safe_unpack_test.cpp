/*
 * Checks the unpacker from outside, through the status it returns and what it leaves on disk. The
 * rules for paths and links are called directly with small tables; the archive tests write an
 * archive into a temporary folder, unpack it below a root and compare. Ordinary archives come from
 * the shared tar writer, while the helpers in the middle build compressed, sparse or falsely sized
 * ones. Where a test ends by requiring that nothing was written, the root has to start empty.
 */
#include "installer/safe_unpack.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "installer/testing/test_package.h"

namespace orvik::installer {
namespace {

using testing::TarEntry;
using testing::TempFolder;

TEST(SafeUnpack, EntryPathsAndLinkTargetsAsATable) {
  // Only a whole ".." component is refused, so "a..b/c" passes. The rule reads the text alone:
  // "a/.." is refused although it would land on the root itself.
  struct PathCase {
    const char* name;
    UnpackStatus expected;
  } paths[] = {
      {"orvikdesk/bin", UnpackStatus::ok},          {"./orvikdesk", UnpackStatus::ok},
      {"/etc/passwd", UnpackStatus::absolutePath},  {"../x", UnpackStatus::parentReference},
      {"a/../../x", UnpackStatus::parentReference}, {"a/..", UnpackStatus::parentReference},
      {"a..b/c", UnpackStatus::ok},
  };
  for (const auto& c : paths) EXPECT_EQ(checkEntryPath(c.name), c.expected) << c.name;

  // A target is followed from the folder that holds the link. "../orvikdesk" from
  // orvikdesk/bin/app climbs to orvikdesk and ends at orvikdesk/orvikdesk, inside; "../../etc"
  // from orvikdesk/a climbs to the root and then above it. Targets need not exist, and an empty
  // one counts as leaving.
  struct LinkCase {
    const char* entry;
    const char* target;
    bool inside;
  } links[] = {
      {"orvikdesk/bin/app", "../orvikdesk", true}, {"orvikdesk/a", "b/c", true},
      {"orvikdesk/a", "/usr/bin/sh", false},       {"orvikdesk/a", "../../etc", false},
      {"a", "..", false},                          {"orvikdesk/a", "", false},
      {"orvikdesk/a", ".", true},
  };
  for (const auto& c : links) {
    // The map holds this one link, so no target passes through another link here; chains have
    // their own test below.
    EXPECT_EQ(linksStayInside({{c.entry, c.target}}), c.inside) << c.entry << " " << c.target;
  }
  EXPECT_EQ(normalEntryPath("./orvikdesk//bin/./"), "orvikdesk/bin");
}

TEST(SafeUnpack, UnpacksFilesFoldersAndInnerLinksWithTheirModes) {
  TempFolder temp;
  auto archive = temp.path / "good.tar";
  // No entry names orvikdesk/res, so the unpacker has to create that folder itself before it can
  // write a.txt.
  testing::writeTar(archive, {{"./orvikdesk", TarEntry::folder, "", 0755},
                              {"./orvikdesk/orvikdesk", TarEntry::file, "#!/bin/sh\n", 0755},
                              {"./orvikdesk/res/a.txt", TarEntry::file, "a", 0644},
                              {"./orvikdesk/launcher", TarEntry::symlink, "orvikdesk", 0777}});
  auto root = temp.path / "root";
  std::filesystem::create_directories(root);
  auto result = unpackArchive(archive, root);
  // Stops the test on failure, since the checks below read files that would not exist.
  ASSERT_EQ(result.status, UnpackStatus::ok) << result.entry;
  EXPECT_EQ(testing::readFile(root / "orvikdesk/res/a.txt"), "a");
  EXPECT_EQ(std::filesystem::read_symlink(root / "orvikdesk/launcher"), "orvikdesk");
  // Zeroed first, so a failing stat leaves mode 0 and the check for the execute bit fails too.
  struct stat info {};
  stat((root / "orvikdesk/orvikdesk").c_str(), &info);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
}

// Each archive holds one harmless file and then one hostile entry; nothing
// may appear outside the root, and the archive is refused as a whole.
TEST(SafeUnpack, RefusesEntriesThatLeaveTheTreeOrCarryPrivileges) {
  struct Case {
    const char* what;
    TarEntry hostile;
    // A hard link with a target outside reports linkOutside, not hardLink; hardLink is expected
    // when the target lies within the archive.
    UnpackStatus expected;
  } cases[] = {
      {"absolute path", {"/tmp/orvik-unpack-escape", TarEntry::file, "x"}, UnpackStatus::absolutePath},
      {"parent reference", {"orvikdesk/../../escape", TarEntry::file, "x"}, UnpackStatus::parentReference},
      {"symlink out", {"orvikdesk/out", TarEntry::symlink, "../../../etc"}, UnpackStatus::linkOutside},
      {"absolute symlink", {"orvikdesk/out", TarEntry::symlink, "/etc/passwd"}, UnpackStatus::linkOutside},
      {"hard link out", {"orvikdesk/h", TarEntry::hardlink, "/etc/passwd"}, UnpackStatus::linkOutside},
      {"hard link up", {"orvikdesk/h", TarEntry::hardlink, "../escape"}, UnpackStatus::linkOutside},
      {"hard link to a file of the archive", {"orvikdesk/h", TarEntry::hardlink, "orvikdesk/ok.txt"},
       UnpackStatus::hardLink},
      {"device node", {"orvikdesk/null", TarEntry::device, "", 0666}, UnpackStatus::specialFile},
      {"setuid", {"orvikdesk/su", TarEntry::file, "x", 04755}, UnpackStatus::privilegeBits},
      {"setgid", {"orvikdesk/sg", TarEntry::file, "x", 02755}, UnpackStatus::privilegeBits},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    auto archive = temp.path / "hostile.tar";
    testing::writeTar(archive, {{"orvikdesk/ok.txt", TarEntry::file, "ok"}, c.hostile});
    // The root sits two folders deep so that a climb out of it still ends inside the temporary
    // folder, where it can be looked for: "orvikdesk/../../escape" would land at a/b/escape.
    auto root = temp.path / "a" / "b" / "root";
    std::filesystem::create_directories(root);
    auto result = unpackArchive(archive, root);
    EXPECT_EQ(result.status, c.expected) << c.what;
    EXPECT_FALSE(std::filesystem::exists(temp.path / "a" / "escape")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(temp.path / "a" / "b" / "escape")) << c.what;
  }
  // A fixed path shared by all runs, so a file left there by anything else also fails this check.
  EXPECT_FALSE(std::filesystem::exists("/tmp/orvik-unpack-escape"));
}

TEST(SafeUnpack, ANonArchiveOrMissingFileIsUnreadable) {
  TempFolder temp;
  // Four full 512-byte blocks, enough for a tar header, so the refusal rests on the content and
  // not on a short file.
  testing::writeFile(temp.path / "junk.tar", std::string(2048, 'j'));
  EXPECT_EQ(unpackArchive(temp.path / "junk.tar", temp.path).status, UnpackStatus::unreadable);
  EXPECT_EQ(unpackArchive(temp.path / "missing.tar", temp.path).status, UnpackStatus::unreadable);
}

// Each was seen to put a link pointing above the folder; none may now write
// anything at all, since the first pass refuses before the second writes.
TEST(SafeUnpack, LinksAreJudgedWhereTheyReallyLandOnTheFinishedTree) {
  // The name "orvikdesk/bin/" must lose its slash before its link is judged. Taken as a folder, it
  // would make "../../outside" end inside the root; the link really sits in orvikdesk, from where
  // the second ".." leaves.
  struct Case {
    const char* what;
    // Order and chains matter here. With orvikdesk/a pointing to ".", "a/../../x" stays in
    // orvikdesk after "a", so the two ".." climb to the root and then above it, though the text
    // alone seems to end at the root. Likewise "p/.." looks harmless until the last entry makes q,
    // and so p, the root itself.
    std::vector<TarEntry> entries;
  } cases[] = {
      {"a trailing slash on the link's name",
       {{"orvikdesk/", TarEntry::folder, "", 0755}, {"orvikdesk/bin/", TarEntry::symlink, "../../outside", 0777}}},
      {"a hard link to an inner link, made at another depth",
       {{"orvikdesk/a/b/l", TarEntry::symlink, "../../x", 0777}, {"orvikdesk/h", TarEntry::hardlink, "orvikdesk/a/b/l"}}},
      {"a link to its own folder, then a path through it",
       {{"orvikdesk/a", TarEntry::symlink, ".", 0777}, {"orvikdesk/esc", TarEntry::symlink, "a/../../x", 0777}}},
      {"a link whose path changes meaning through a later link",
       {{"p", TarEntry::symlink, "q", 0777}, {"e", TarEntry::symlink, "p/..", 0777}, {"q", TarEntry::symlink, ".", 0777}}},
      {"a loop of links", {{"l1", TarEntry::symlink, "l2/x", 0777}, {"l2", TarEntry::symlink, "l1/y", 0777}}},
      {"a file below a link",
       {{"orvikdesk/up", TarEntry::symlink, "res", 0777}, {"orvikdesk/up/f", TarEntry::file, "x"}}},
      {"the same path twice", {{"orvikdesk/f", TarEntry::file, "a"}, {"orvikdesk/f", TarEntry::symlink, "g", 0777}}},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    auto archive = temp.path / "hostile.tar";
    testing::writeTar(archive, c.entries);
    auto root = temp.path / "a" / "b" / "root";
    std::filesystem::create_directories(root);
    auto result = unpackArchive(archive, root);
    // An archive may break more than one rule, so the test does not fix which is reported. Any
    // other status, such as unreadable, still fails, which catches a badly built archive.
    EXPECT_TRUE(result.status == UnpackStatus::linkOutside || result.status == UnpackStatus::duplicateEntry ||
                result.status == UnpackStatus::hardLink)
        << c.what << ": " << describe(result.status);
    EXPECT_TRUE(std::filesystem::is_empty(root)) << c.what;
  }
}

// Returns one complete gzip member, which can be joined to others to form a longer valid stream.
std::string gzipped(const std::string& bytes) {
  GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 9);
  std::string out;
  std::string buffer(1 << 16, '\0');
  size_t offset = 0;
  for (;;) {
    gsize read = 0, written = 0;
    // The whole input is in memory, so its end is announced from the first call. One call may
    // still take only part of it or fill the buffer, hence the loop and the separate counts for
    // bytes read and written.
    auto result = g_converter_convert(G_CONVERTER(compressor), bytes.data() + offset, bytes.size() - offset,
                                      buffer.data(), buffer.size(), G_CONVERTER_INPUT_AT_END, &read, &written,
                                      nullptr);
    offset += read;
    out.append(buffer.data(), written);
    if (result == G_CONVERTER_FINISHED || result == G_CONVERTER_ERROR) break;
  }
  g_object_unref(compressor);
  return out;
}

// A ustar header for one regular file of `size` bytes.
std::string ustarHeader(const std::string& name, std::uint64_t size) {
  std::string header(512, '\0');
  // The name field is 100 bytes long and nothing checks the length, so callers must pass a name
  // that fits.
  std::memcpy(header.data(), name.data(), name.size());
  std::snprintf(&header[100], 8, "%07o", 0644);
  std::snprintf(&header[108], 8, "%07o", 0);
  std::snprintf(&header[116], 8, "%07o", 0);
  // Eleven octal digits and a null fill the field. 1 GiB is 8 to the power 10, a one and ten
  // zeros, so it just takes all eleven; sizes from 8 GiB up do not fit.
  std::snprintf(&header[124], 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(&header[136], 12, "%011o", 0);
  header[156] = '0';
  std::memcpy(&header[257], "ustar", 6);
  std::memcpy(&header[263], "00", 2);
  // The checksum is defined with its own field read as eight spaces, so this must come after every
  // other field is set and before the sum.
  std::memset(&header[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char byte : header) sum += byte;
  // Writes six digits and a null, leaving the eighth byte of the field a space, as the format has
  // it.
  std::snprintf(&header[148], 7, "%06o", sum);
  return header;
}

// About 1 MB on disk: one file of 1 GiB of zeros, gzip members laid end to end.
void writeBomb(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << gzipped(ustarHeader("orvikdesk/bomb", 1ull << 30));
  // Compressed once and written 1024 times: 1024 times 1 MiB is exactly the size the header
  // declares.
  auto mebibyte = gzipped(std::string(1 << 20, '\0'));
  for (int i = 0; i < 1024; ++i) out << mebibyte;
  // Two empty 512-byte blocks mark the end of a tar.
  out << gzipped(std::string(1024, '\0'));
}

void writeSparse(const std::filesystem::path& file) {
  archive* writer = archive_write_new();
  archive_write_set_format_pax(writer);
  archive_write_open_filename(writer, file.c_str());
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "orvikdesk/sparse");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  // 1 TiB is too large for the octal size field, which is why the pax format is used. The only
  // data region is the first 512 bytes, so the file on disk stays small.
  archive_entry_set_size(entry, 1ll << 40);
  archive_entry_sparse_add_entry(entry, 0, 512);
  archive_write_header(writer, entry);
  std::string data(512, 'x');
  archive_write_data(writer, data.data(), data.size());
  archive_entry_free(entry);
  archive_write_close(writer);
  archive_write_free(writer);
}

// A plain tar of about 1 MB whose one header declares 1 GiB.
void writeDeclaredGibibyte(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << ustarHeader("orvikdesk/bomb", 1ull << 30) << std::string(1 << 20, '\0');
}

// Only plain tar is ever parsed, so a compressed archive is refused whatever
// it would unpack to; a plain one is held to what its size can justify.
TEST(SafeUnpack, ArchivesThatWouldFillTheDiskAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> write;
    UnpackStatus expected;
    // False only for the plain archive of 100 001 entries: at 512 bytes a header it is about 49
    // MiB.
    bool small;  // far smaller on disk than what it claims
  } cases[] = {
      {"1 MB of gzip that unpacks to 1 GiB", writeBomb, UnpackStatus::unreadable, true},
      {"a plain tar of 1 MB declaring 1 GiB", writeDeclaredGibibyte, UnpackStatus::tooLarge, true},
      {"a sparse file declaring 1 TiB", writeSparse, UnpackStatus::tooLarge, true},
      {"100 001 entries, gzip",
       [](const std::filesystem::path& file) {
         std::vector<TarEntry> entries;
         for (int i = 0; i <= 100000; ++i) entries.push_back({"orvikdesk/" + std::to_string(i), TarEntry::file, ""});
         testing::writeTar(file, entries, testing::TarFilter::gzip);
       },
       UnpackStatus::unreadable, true},
      {"100 001 entries",
       [](const std::filesystem::path& file) {
         std::vector<TarEntry> entries;
         // Counts from 0 up to and including 100000, one entry more than kMaxArchiveEntries.
         for (int i = 0; i <= 100000; ++i) entries.push_back({"orvikdesk/" + std::to_string(i), TarEntry::file, ""});
         testing::writeTar(file, entries);
       },
       UnpackStatus::tooManyEntries, false},
      {"a FIFO",
       [](const std::filesystem::path& file) {
         testing::writeTar(file, {{"orvikdesk/ok", TarEntry::file, "ok"}, {"orvikdesk/pipe", TarEntry::fifo, ""}});
       },
       UnpackStatus::specialFile, true},
      {"a harmless archive, xz",
       [](const std::filesystem::path& file) {
         // The content is harmless, so the compression alone causes the refusal.
         testing::writeTar(file, {{"orvikdesk/ok", TarEntry::file, "ok"}}, testing::TarFilter::xz);
       },
       UnpackStatus::unreadable, true},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    auto archive = temp.path / "big.tar";
    c.write(archive);
    if (c.small) {
      // Checks the test's own setup: were the archive large, its size might justify the claim.
      EXPECT_LT(std::filesystem::file_size(archive), 2u << 20) << c.what;
    }
    auto root = temp.path / "root";
    std::filesystem::create_directories(root);
    auto result = unpackArchive(archive, root);
    EXPECT_EQ(result.status, c.expected) << c.what << ": " << describe(result.status);
    EXPECT_TRUE(std::filesystem::is_empty(root)) << c.what;
  }
}

TEST(SafeUnpack, TheLimitsCountEveryFileAndTheWhole) {
  TempFolder temp;
  auto archive = temp.path / "two.tar";
  testing::writeTar(archive, {{"orvikdesk/a", TarEntry::file, std::string(600, 'a')},
                              {"orvikdesk/b", TarEntry::file, std::string(600, 'b')}});
  struct Case {
    // In order: total bytes, bytes per file, entries. The two files hold 600 bytes each, so the
    // table shows that a limit may be met exactly: 1200 passes and 1199 does not, and 599 per file
    // fails however large the total.
    UnpackLimits limits;
    UnpackStatus expected;
  } cases[] = {
      {{1200, 600, 10}, UnpackStatus::ok},
      {{1199, 600, 10}, UnpackStatus::tooLarge},
      {{4000, 599, 10}, UnpackStatus::tooLarge},
      {{4000, 600, 2}, UnpackStatus::ok},
      {{4000, 600, 1}, UnpackStatus::tooManyEntries},
  };
  for (const auto& c : cases) {
    // The case's index, taken from its address in the array, names a root of its own; files from
    // an earlier successful case would otherwise be in the way.
    auto root = temp.path / ("root" + std::to_string(&c - cases));
    std::filesystem::create_directories(root);
    EXPECT_EQ(unpackArchive(archive, root, c.limits).status, c.expected) << &c - cases;
  }
  // An uncompressed release archive gets room for itself and then some; a
  // small compressed one cannot claim a gigabyte.
  EXPECT_GE(limitsForArchive(300u << 20).maxTotalBytes, 300u << 20);
  EXPECT_LT(limitsForArchive(1u << 20).maxTotalBytes, 100u << 20);
  // The fixed ceiling wins over the archive's size: 100 GiB on disk still gets 4 GiB.
  EXPECT_EQ(limitsForArchive(100ull << 30).maxTotalBytes, kMaxUnpackedBytes);
}

}  // namespace
}  // namespace orvik::installer
