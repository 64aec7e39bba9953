/*
 * Checks how the caller is named from PKEXEC_UID text and which paths open at all. The link cases
 * run as this process and, when the tests run as root, also through `openAsCaller`, which must
 * give the same answers.
 */
#include "installer/caller_rights.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "installer/testing/test_package.h"

namespace orvik::installer {
namespace {

// PKEXEC_UID is pkexec's, but a value that is no user must never become
// some user: not root, not a wrapped-around id.
TEST(CallerRights, OnlyAPlainDecimalIdOfAKnownUserNamesTheCaller) {
  std::string why;
  EXPECT_FALSE(pkexecCaller(nullptr, &why));
  // 4294967295 is `uid_t` -1 and the twenty nines overflow 64 bits; 3999999999 fits a `uid_t`, so
  // it is refused only because no such user is expected here.
  for (const char* bad : {"", "-1", "abc", "0x10", "12abc", " 0", "+0", "4294967295", "99999999999999999999", "3999999999"}) {
    // Cleared each time, so a text left by the last value cannot pass for this one's.
    why.clear();
    EXPECT_FALSE(pkexecCaller(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
  auto root = pkexecCaller("0", &why);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->uid, 0u);
  EXPECT_EQ(root->gid, 0u);
}

TEST(CallerRights, AFileIsOpenedOnlyWhenNoLinkLiesOnItsPath) {
  testing::TempFolder temp;
  testing::writeFile(temp.path / "real" / "file.tar", "x");
  std::filesystem::create_directory_symlink(temp.path / "real", temp.path / "linked");
  std::filesystem::create_symlink(temp.path / "real" / "file.tar", temp.path / "real" / "link.tar");
  std::filesystem::create_directories(temp.path / "real" / "folder.tar");
  // The path through ".." leads to the real file and is still refused, because it is not normal.
  struct Case {
    std::filesystem::path path;
    bool opens;
  } cases[] = {
      {temp.path / "real" / "file.tar", true},
      {temp.path / "linked" / "file.tar", false},
      {temp.path / "real" / "link.tar", false},
      {temp.path / "real" / "folder.tar", false},
      {temp.path / "real" / "missing.tar", false},
      {temp.path / "real" / ".." / "real" / "file.tar", false},
      {"real/file.tar", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<bool>(openWithoutLinks(c.path)), c.opens) << c.path;
    if (geteuid() == 0) {
      auto self = pkexecCaller("0", nullptr);
      ASSERT_TRUE(self);
      EXPECT_EQ(static_cast<bool>(openAsCaller(c.path, *self)), c.opens) << c.path << " (as the caller)";
    }
  }
}

}  // namespace
}  // namespace orvik::installer
