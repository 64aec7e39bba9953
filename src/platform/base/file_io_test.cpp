/*
 * Runs the file helpers against real files in temporary folders: replacing a file, telling a
 * missing one from an unreadable one, checking UTF-8, and opening regular files while refusing the
 * rest.
 */
#include "platform/base/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/test_support/temp_dir.h"

namespace orvik::platform {
namespace {

using orvik::testing::TempDir;

TEST(FileIo, AtomicWriteReplacesTheFileAndLeavesNoTemporaryBehind) {
  TempDir dir;
  const auto file = dir / "a.txt";
  ASSERT_TRUE(writeFileAtomically(file, "first"));
  // The length is given because a plain literal would end at the NUL; the content has to survive
  // as bytes, not as a C string.
  ASSERT_TRUE(writeFileAtomically(file, std::string("sec\0ond", 7)));
  const FileContents contents = readWholeFile(file);
  EXPECT_EQ(contents.status, ReadStatus::ok);
  EXPECT_EQ(contents.bytes, std::string("sec\0ond", 7));
  // A leftover temporary file would make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(FileIo, ReadTellsMissingFromUnreadable) {
  TempDir dir;
  EXPECT_EQ(readWholeFile(dir / "none").status, ReadStatus::missing);
  // A folder can be opened read-only, so the failure comes from the read, not the open.
  EXPECT_EQ(readWholeFile(dir.path()).status, ReadStatus::failed);  // a folder
  EXPECT_FALSE(writeFileAtomically(dir / "no/such/folder/file", "x"));
}

TEST(FileIo, Utf8Validation) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("plain ✓ 📱"));
  EXPECT_TRUE(isValidUtf8(std::string("nul\0inside", 10)));
  EXPECT_FALSE(isValidUtf8("\xff\xfe"));
  EXPECT_FALSE(isValidUtf8(std::string("ok\0\xc3", 4)));  // cut after a NUL
  EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));             // a lone surrogate
}

TEST(FileIo, OnlyARegularFileOpensAndNothingElseIsWaitedOn) {
  TempDir dir;
  TempDir::writeFile(dir / "plain.txt", "bytes");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // no writer: a blocking open would wait for ever
  std::filesystem::create_symlink(dir / "plain.txt", dir / "link");
  struct Case {
    std::filesystem::path path;
    bool opens;
  };
  // The paths fail at different steps: the link and the missing name in the open itself, while the
  // pipe, the folder and the device do open and are turned away by the file type check.
  for (const Case& c : {Case{dir / "plain.txt", true}, Case{dir / "pipe", false}, Case{dir / "link", false},
                        Case{dir.path(), false}, Case{"/dev/null", false}, Case{dir / "none", false}}) {
    SCOPED_TRACE(c.path);
    const int fd = openRegularFile(c.path);
    EXPECT_EQ(fd >= 0, c.opens);
    if (fd < 0) continue;
    // Reads block as usual, and the descriptor does not outlive an exec.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char bytes[5];
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 5);
    ::close(fd);
  }
}

}  // namespace
}  // namespace orvik::platform
