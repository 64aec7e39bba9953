/*
 * Drives the three transfer managers and the helpers around them (folder lookup, id and copy-name
 * rules, strict Base64 decoding) against real files under a TestHome. A transfer is followed
 * through start, append and finish, and the tests look both at the returned status and at what is
 * on disk afterwards. The fixture's managers write to one folder, so names can clash between them,
 * and several tests count on that. The expected order of calls is start first, then chunks, then
 * one finish, after which the id is unknown again.
 */
#include "files/transfer_managers.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "core/file_security.h"
#include "files/documents_folder.h"
#include "files/files_test_support.h"
#include "platform/base/base64.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
using orvik::testing::TestHome;
using orvik::testing::TempDir;

// The folder is deleted between the two calls, so the second one passes only if the directory is
// created on each lookup and not just on the first. The last check keeps the visible Documents
// folder of the home untouched.
TEST(DocumentsFolder, LivesUnderTheApplicationsDataFolderAndIsCreatedWhenMissing) {
  TestHome home;
  const fs::path expected = home.dataHome() / "com.orvik.desk/Documents/Orvik";
  EXPECT_EQ(documentsDirectory(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  fs::remove_all(expected);
  EXPECT_EQ(documentsDirectory(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_FALSE(fs::exists(home.path() / "Documents"));
}

TEST(DocumentsFolder, DownloadFolderComesFromUserDirsButNeverStandsForHomeOrRoot) {
  TestHome home;
  const fs::path dirs = home.configHome() / "user-dirs.dirs";
  struct Case {
    std::string line;
    fs::path expected;
  };
  // An empty line stands for a file that sets nothing. A value that comes down to the home itself,
  // with or without the trailing slash, or to the root falls back to Downloads, while an absolute
  // path elsewhere such as /srv/dl is taken as it is.
  const std::vector<Case> cases = {
      {"", home.path() / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"", home.path() / "Telechargements"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", home.path() / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", home.path() / "Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/\"", home.path() / "Downloads"},
  };
  for (const auto& c : cases) {
    // The file is rewritten for each case within one process, so downloadsFolder() has to read it
    // again on each call; a remembered answer would fail from the second case on.
    TempDir::writeFile(dirs, "# written by xdg-user-dirs-update\n" + c.line + "\n");
    EXPECT_EQ(downloadsFolder(), c.expected) << c.line;
  }
}

TEST(TransferNaming, IdRuleAndCopyNames) {
  struct IdCase {
    std::string id;
    bool valid;
  };
  // The lengths 80 and 81 pin the limit from both sides. Dots, slashes, spaces and non-ASCII
  // letters are refused, which leaves an accepted id usable as a file name without further
  // cleaning.
  const std::vector<IdCase> ids = {
      {"abc_DEF-123", true}, {std::string(80, 'a'), true}, {std::string(81, 'a'), false}, {"", false},
      {"a.b", false},        {"../x", false},             {"a b", false},               {"a/b", false},
      {"é", false},
  };
  for (const auto& c : ids) EXPECT_EQ(isValidTransferId(c.id), c.valid) << c.id;

  struct CopyCase {
    std::string name;
    int k;
    std::string expected;
  };
  // The number goes before the last dot only, so a.tar.gz becomes "a.tar 2.gz". A leading dot does
  // not start an extension: .profile gets its number at the end. A trailing dot counts as an empty
  // extension, hence "x 2.".
  const std::vector<CopyCase> copies = {
      {"photo.jpg", 2, "photo 2.jpg"},   {"photo.jpg", 3, "photo 3.jpg"}, {"README", 2, "README 2"},
      {"a.tar.gz", 2, "a.tar 2.gz"},     {".profile", 2, ".profile 2"},   {"x.", 2, "x 2."},
  };
  for (const auto& c : copies) EXPECT_EQ(numberedCopyName(c.name, c.k), c.expected) << c.name;
}

TEST(Base64, DecodesOnlyStrictStandardText) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // Padding must complete a group of four and may stand only at the end, so "TWE" and "TQ==TWFu"
  // both fail. "T===" fails because one character carries 6 bits, less than a byte. Line breaks,
  // spaces and the URL alphabet's "-" and "_" are refused too. The byte strings pass an explicit
  // length because a NUL byte would otherwise end them early. Empty text is valid and gives empty
  // bytes, not nullopt.
  const std::vector<Case> cases = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"AAEC", std::string("\x00\x01\x02", 3)},
      {"TWFu\n", std::nullopt},
      {"TW Fu", std::nullopt},
      {"TWE", std::nullopt},
      {"T===", std::nullopt},
      {"====", std::nullopt},
      {"TQ==TWFu", std::nullopt},
      {"TW=u", std::nullopt},
      {"-_-_", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::decodeBase64Strict(c.text), c.bytes) << c.text;
}

// Gives each test its own home and three managers over the same folder. The managers receive the
// documentsDirectory function, not a path, so the folder can be looked up again after a test has
// deleted it. home_ is declared first because members are built in that order and destroyed in
// reverse: it is there before the managers and outlives them.
class TransferManagersTest : public ::testing::Test {
 protected:
  // Spells the path out instead of calling documentsDirectory(), which would create the folder as
  // a side effect and hide a manager that failed to.
  fs::path folder() const { return home_.dataHome() / "com.orvik.desk/Documents/Orvik"; }
  static std::string read(const fs::path& file) { return TempDir::readFile(file); }

  TestHome home_;
  DocTransferManager docs_{documentsDirectory};
  ImgTransferManager images_{documentsDirectory};
  VideoTransferManager videos_{documentsDirectory};
};

TEST_F(TransferManagersTest, ChunksLandInOrderAndFinishHandsBackTheFile) {
  ASSERT_EQ(docs_.start("t1", "report.pdf"), TransferStatus::ok);
  ASSERT_EQ(docs_.append("t1", "%PDF-"), TransferStatus::ok);
  // The length of 5 keeps the NUL in the chunk. With the 5 bytes before it the file must hold 10,
  // which shows that chunks are handled as bytes and not as C strings.
  ASSERT_EQ(docs_.append("t1", std::string("1.4\0\n", 5)), TransferStatus::ok);
  const TransferFinish done = docs_.finish("t1");
  ASSERT_EQ(done.status, TransferStatus::ok);
  EXPECT_EQ(done.file, folder() / "report.pdf");
  EXPECT_EQ(read(done.file), std::string("%PDF-1.4\0\n", 10));
  struct stat info{};
  ASSERT_EQ(::stat(done.file.c_str(), &info), 0);
  // The mask leaves only the permission bits: the finished file may be read and written by its
  // owner and nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Finished means forgotten.
  EXPECT_EQ(docs_.append("t1", "more"), TransferStatus::unknownTransfer);
  EXPECT_EQ(docs_.finish("t1").status, TransferStatus::unknownTransfer);
  // Had the late "more" reached the file, its size would be 14.
  EXPECT_EQ(read(done.file).size(), 10u);
}

TEST_F(TransferManagersTest, FinishedDocumentsAreQuarantinedImagesAndVideosAreNot) {
  ASSERT_EQ(docs_.start("d", "a.txt"), TransferStatus::ok);
  ASSERT_EQ(images_.start("i", std::nullopt), TransferStatus::ok);
  ASSERT_EQ(videos_.start("v", "video/mp4", 0), TransferStatus::ok);
  const fs::path doc = docs_.finish("d").file;
  const fs::path image = images_.finish("i").file;
  const fs::path video = videos_.finish("v").file;
  // With a null buffer of size 0 getxattr returns the length of the value, or -1 when the
  // attribute is missing, so a result above 0 means it is present and not empty.
  auto quarantined = [](const fs::path& file) {
    return ::getxattr(file.c_str(), FileSecurity::quarantineAttribute, nullptr, 0) > 0;
  };
  // Some file systems (tmpfs of old kernels) take no user attributes.
  if (::setxattr(doc.c_str(), "user.orvik.probe", "1", 1, 0) != 0) GTEST_SKIP() << "no user xattrs here";
  // The probe was set on the document itself, so its success shows that this very file system
  // stores user attributes. Without it, the two negative checks below would pass for the wrong
  // reason.
  EXPECT_TRUE(quarantined(doc));
  EXPECT_FALSE(quarantined(image));
  EXPECT_FALSE(quarantined(video));
}

TEST_F(TransferManagersTest, NamesFromThePageNeverLeaveTheDocumentsFolder) {
  struct Case {
    std::string name;
    std::string written;
  };
  // Only the last path component survives, and a trailing slash does not count as one: "a/b/"
  // gives b. Names left empty or made of dots alone become "file". Control characters are dropped,
  // not replaced, so a NUL or tab in the middle joins the parts around it. The explicit lengths
  // keep the NUL bytes in the test strings.
  const std::vector<Case> cases = {
      {"../x.pdf", "x.pdf"},          {"../../.ssh/authorized_keys", "authorized_keys"},
      {"..", "file"},                 {"", "file"},
      {".", "file"},                  {"a/b/", "b"},
      {"/etc/passwd", "passwd"},
      // Page JSON can carry "\u0000": the name on disk and the one reported must agree.
      {std::string(".\0", 2), "file"},   {std::string("..\0", 3), "file"},
      {std::string("report.pdf\0.sh", 14), "report.pdf.sh"},
      {"tab\there.txt", "tabhere.txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh id per case keeps one transfer from restarting another.
    const std::string id = "doc" + std::to_string(n++);
    ASSERT_EQ(docs_.start(id, c.name), TransferStatus::ok) << c.name;
    const TransferFinish done = docs_.finish(id);
    ASSERT_EQ(done.status, TransferStatus::ok);
    EXPECT_EQ(done.file.parent_path(), folder()) << c.name;
    // Only the beginning is compared because several cases end up as "file" in the same folder,
    // and the later ones carry a copy number such as "file 2".
    EXPECT_EQ(done.file.filename().string().substr(0, c.written.size()), c.written) << c.name;
    // The system would cut a path at a NUL while the string kept the rest, so the reported path
    // would then name another file than the one written.
    EXPECT_EQ(done.file.string().find('\0'), std::string::npos) << c.name;
    EXPECT_TRUE(fs::is_regular_file(done.file)) << c.name;
  }
  ASSERT_EQ(images_.start("img", "../../evil.jpg"), TransferStatus::ok);
  // A named image goes through the same reduction to the last component as a document.
  EXPECT_EQ(images_.finish("img").file, folder() / "evil.jpg");
  EXPECT_FALSE(fs::exists(home_.dataHome() / "evil.jpg"));
}

TEST_F(TransferManagersTest, TheIdRuleAppliesOnlyWhereTheIdBecomesPartOfAFileName) {
  // Documents and named images use the id only as the transfer's key; images
  // without a name and videos are stored under it.
  struct Case {
    std::string id;
    bool keyOnly;   // document, image with a name
    bool fileName;  // image without a name, video
  };
  // Ids with dots, slashes or colons are fine as keys, as is one of 81 characters, though these
  // would not pass as file names. The last two rows pin kMaxTransferIdLength, the limit that also
  // holds for keys, and the empty id is refused everywhere.
  const std::vector<Case> cases = {
      {"", false, false},
      {"abc_DEF-1", true, true},
      {"msg:42.part=1", true, false},
      {"../up", true, false},
      {"a/b", true, false},
      {"thumb.x", true, false},
      {std::string(81, 'z'), true, false},
      {std::string(kMaxTransferIdLength, 'z'), true, false},
      {std::string(kMaxTransferIdLength + 1, 'z'), false, false},
  };
  // A manager of its own, because images_ already has a transfer open under the same id; starting
  // it again there without a name would replace the named one.
  ImgTransferManager unnamedImages{documentsDirectory};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.substr(0, 20));
    // Maps a row's flag to the status start must return. A refused start must say
    // invalidTransferId and not some other failure.
    const auto expected = [](bool ok) { return ok ? TransferStatus::ok : TransferStatus::invalidTransferId; };
    ASSERT_EQ(docs_.start(c.id, "a.pdf"), expected(c.keyOnly));
    ASSERT_EQ(images_.start(c.id, std::string("cat.png")), expected(c.keyOnly));
    ASSERT_EQ(unnamedImages.start(c.id, std::nullopt), expected(c.fileName));
    ASSERT_EQ(videos_.start(c.id, "video/mp4", 1), expected(c.fileName));
    // Ids refused by start have nothing open, so append and finish are checked only for the
    // accepted ones.
    if (c.keyOnly) {
      ASSERT_EQ(docs_.append(c.id, "pdf"), TransferStatus::ok);
      const TransferFinish document = docs_.finish(c.id);
      ASSERT_EQ(document.status, TransferStatus::ok);
      EXPECT_EQ(document.file.parent_path(), folder());
      EXPECT_EQ(read(document.file), "pdf");
      const TransferFinish image = images_.finish(c.id);
      ASSERT_EQ(image.status, TransferStatus::ok);
      EXPECT_EQ(image.file.parent_path(), folder());
    }
    if (c.fileName) {
      // Here the id itself is the stem of the file name, which is why the stricter rule applies to
      // these two kinds.
      EXPECT_EQ(unnamedImages.finish(c.id).file, folder() / (c.id + ".jpg"));
      EXPECT_EQ(videos_.finish(c.id).file, folder() / (c.id + ".mp4"));
    }
  }
  // Nothing but the documents, named images and the files named after good ids.
  for (const auto& name : TempDir::listing(folder())) {
    // rfind with position 0 is a prefix test. Documents begin with "a", named images with "cat",
    // and the one id valid as a file name, abc_DEF-1, also begins with "a". A file named after
    // msg:42.part=1 or a row of z's would fail here.
    EXPECT_TRUE(name.rfind("a", 0) == 0 || name.rfind("cat", 0) == 0) << name;
  }
}

TEST_F(TransferManagersTest, ImageAndVideoNames) {
  ASSERT_EQ(images_.start("im1", std::nullopt), TransferStatus::ok);
  EXPECT_EQ(images_.finish("im1").file.filename(), "im1.jpg");
  ASSERT_EQ(images_.start("im2", std::string("cat.png")), TransferStatus::ok);
  EXPECT_EQ(images_.finish("im2").file.filename(), "cat.png");

  struct Case {
    std::string mime;
    std::string extension;
  };
  // The type is matched without regard to case, as Video/QuickTime shows. A type that is unknown
  // or empty falls back to mp4, so a video always gets an extension.
  const std::vector<Case> cases = {{"video/mp4", "mp4"},        {"Video/QuickTime", "mov"}, {"video/x-msvideo", "avi"},
                                   {"video/webm", "webm"},      {"video/x-matroska", "mkv"}, {"video/x-flv", "mp4"},
                                   {"", "mp4"}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "v" + std::to_string(n++);
    ASSERT_EQ(videos_.start(id, c.mime, 1234), TransferStatus::ok);
    EXPECT_EQ(videos_.finish(id).file.filename(), id + "." + c.extension) << c.mime;
  }
}

TEST_F(TransferManagersTest, EmptyTransferFinishesAsAnEmptyFileEvenAfterTheFolderWasDeleted) {
  // The fixture's managers exist before the folder disappears, so start has to make it again. No
  // append follows: a transfer without chunks must still leave a file of 0 bytes.
  fs::remove_all(folder());
  ASSERT_EQ(videos_.start("empty", "video/webm", 0), TransferStatus::ok);
  const TransferFinish done = videos_.finish("empty");
  ASSERT_EQ(done.status, TransferStatus::ok);
  EXPECT_TRUE(fs::is_regular_file(done.file));
  EXPECT_EQ(fs::file_size(done.file), 0u);
}

TEST_F(TransferManagersTest, ChunksForUnknownIdsChangeNothing) {
  EXPECT_EQ(docs_.append("nobody", "x"), TransferStatus::unknownTransfer);
  EXPECT_EQ(docs_.finish("nobody").status, TransferStatus::unknownTransfer);
  // Going through documentsDirectory() ensures there is a folder to list.
  EXPECT_TRUE(TempDir::listing(documentsDirectory()).empty());
}

// Takes the same name three times, twice while both transfers are open and once after they have
// finished. Each file must keep its own content, so neither an open nor a finished transfer is
// overwritten.
TEST_F(TransferManagersTest, AnotherTransferWithTheSameNameGetsTheNextFreeCopyName) {
  ASSERT_EQ(docs_.start("first", "report.pdf"), TransferStatus::ok);
  ASSERT_EQ(docs_.append("first", "one"), TransferStatus::ok);
  // Open at the same time, and after the first has finished.
  ASSERT_EQ(docs_.start("second", "report.pdf"), TransferStatus::ok);
  ASSERT_EQ(docs_.append("second", "two"), TransferStatus::ok);
  const fs::path first = docs_.finish("first").file;
  const fs::path second = docs_.finish("second").file;
  ASSERT_EQ(docs_.start("third", "report.pdf"), TransferStatus::ok);
  ASSERT_EQ(docs_.append("third", "three"), TransferStatus::ok);
  const fs::path third = docs_.finish("third").file;

  EXPECT_EQ(first.filename(), "report.pdf");
  EXPECT_EQ(second.filename(), "report 2.pdf");
  EXPECT_EQ(third.filename(), "report 3.pdf");
  EXPECT_EQ(read(first), "one");
  EXPECT_EQ(read(second), "two");
  EXPECT_EQ(read(third), "three");

  // A file that was there before (received in an earlier run) is kept too,
  // and so is a dangling link, which is never followed.
  TempDir::writeFile(folder() / "README", "old");
  // The link's target does not exist, so a check that follows links would call cat.png free, and
  // opening it for writing would create the target outside the folder. The name must count as
  // taken, and the last check confirms that no target appeared.
  fs::create_symlink(home_.path() / "target", folder() / "cat.png");
  ASSERT_EQ(images_.start("img", std::string("README")), TransferStatus::ok);
  ASSERT_EQ(images_.start("img2", std::string("cat.png")), TransferStatus::ok);
  EXPECT_EQ(images_.finish("img").file.filename(), "README 2");
  EXPECT_EQ(images_.finish("img2").file.filename(), "cat 2.png");
  EXPECT_EQ(read(folder() / "README"), "old");
  EXPECT_FALSE(fs::exists(home_.path() / "target"));
}

TEST_F(TransferManagersTest, SecondStartWithTheSameIdStartsThatTransferOver) {
  ASSERT_EQ(docs_.start("t", "a.pdf"), TransferStatus::ok);
  ASSERT_EQ(docs_.append("t", "stale bytes"), TransferStatus::ok);
  ASSERT_EQ(docs_.start("t", "a.pdf"), TransferStatus::ok);
  ASSERT_EQ(docs_.append("t", "fresh"), TransferStatus::ok);
  const TransferFinish done = docs_.finish("t");
  EXPECT_EQ(done.file.filename(), "a.pdf");
  EXPECT_EQ(read(done.file), "fresh");
  // The complete listing shows that the restart reused a.pdf: neither the stale file nor an "a
  // 2.pdf" is left beside it.
  EXPECT_EQ(TempDir::listing(folder()), std::vector<std::string>{"a.pdf"});

  // With another name the earlier file stays as written so far.
  ASSERT_EQ(docs_.start("u", "b.pdf"), TransferStatus::ok);
  ASSERT_EQ(docs_.append("u", "partial"), TransferStatus::ok);
  ASSERT_EQ(docs_.start("u", "c.pdf"), TransferStatus::ok);
  ASSERT_EQ(docs_.append("u", "whole"), TransferStatus::ok);
  EXPECT_EQ(docs_.finish("u").file.filename(), "c.pdf");
  // The partial file already carries its final name before a finish, and the restart under another
  // name gives it up without deleting it.
  EXPECT_EQ(read(folder() / "b.pdf"), "partial");
  EXPECT_EQ(read(folder() / "c.pdf"), "whole");
}

TEST_F(TransferManagersTest, AFailedTransferIsNeverReportedAsAFile) {
  ASSERT_EQ(images_.start("bad", std::string("x.jpg")), TransferStatus::ok);
  ASSERT_EQ(images_.append("bad", "abc"), TransferStatus::ok);
  images_.fail("bad");
  // A failed transfer stays known until finish, so later chunks get writeFailed and not
  // unknownTransfer. The page thereby learns that the transfer broke, and the file is gone by the
  // end.
  EXPECT_EQ(images_.append("bad", "def"), TransferStatus::writeFailed);
  EXPECT_EQ(images_.finish("bad").status, TransferStatus::writeFailed);
  EXPECT_FALSE(fs::exists(folder() / "x.jpg"));
}

TEST_F(TransferManagersTest, AWriteThatRunsOutOfRoomFailsTheTransfer) {
  // A file-size limit makes write() fail with EFBIG part-way, as a full disk
  // fails it with ENOSPC.
  ASSERT_EQ(videos_.start("big", "video/mp4", 10), TransferStatus::ok);
  ASSERT_EQ(videos_.append("big", "1234"), TransferStatus::ok);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, whose default action ends the process. Ignoring it lets
  // write() return EFBIG instead.
  auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Four bytes are already in the file, so of "5678" only two still fit below a limit of 6. Just
  // the soft limit is lowered; the hard limit stays, so the process can raise it again without
  // privileges.
  small.rlim_cur = 6;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The status is kept and checked later, so that the limit is lifted before a failing check could
  // write its report to a file.
  const TransferStatus status = videos_.append("big", "5678");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(status, TransferStatus::writeFailed);
  // One byte would fit again now that the limit is lifted, but the transfer has a gap and must
  // stay failed.
  EXPECT_EQ(videos_.append("big", "9"), TransferStatus::writeFailed);
  EXPECT_EQ(videos_.finish("big").status, TransferStatus::writeFailed);
  EXPECT_FALSE(fs::exists(folder() / "big.mp4"));
}

TEST_F(TransferManagersTest, StartFailsCleanlyWhenTheFolderCannotBeMade) {
  // A plain file where the folder should be: no start can create anything.
  const fs::path blocker = home_.outside() / "not-a-folder";
  TempDir::writeFile(blocker, "x");
  // The folder would lie below a plain file, so creating it fails whatever the permissions are.
  // The failed start must leave no transfer behind, hence unknownTransfer for the two calls after
  // it.
  DocTransferManager docs([&] { return blocker / "Orvik"; });
  EXPECT_EQ(docs.start("t", "a.pdf"), TransferStatus::cannotCreateFile);
  EXPECT_EQ(docs.append("t", "x"), TransferStatus::unknownTransfer);
  EXPECT_EQ(docs.finish("t").status, TransferStatus::unknownTransfer);
}

}  // namespace
}  // namespace orvik
