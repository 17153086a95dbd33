/*
 * Exercises, on a real directory tree, the removal of old export folders, the cleanup of a single
 * export and the choice of a private temporary folder. The fixture gives each test a fresh root,
 * and the tests lay out folders, files and links below it with modification times relative to one
 * fixed now_. They then pass that root and time to the code and read the outcome back from the
 * file system, so no test has to wait for anything to grow old.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "document/note_export/markdown_temporary_export.h"

namespace document {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;
using std::chrono::system_clock;

// The three differ in their last digit, and kOtherUuid is also in lower case, so the sweep is
// tested with folder names in both letter cases.
constexpr const char* kFolderUuid = "5F0C3E0A-7D6B-4C2E-9A51-2B8E7F1C0D3A";
constexpr const char* kOtherUuid = "5f0c3e0a-7d6b-4c2e-9a51-2b8e7f1c0d3b";
constexpr const char* kThirdUuid = "5F0C3E0A-7D6B-4C2E-9A51-2B8E7F1C0D3C";

class TemporaryFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string;
    // afterwards it holds the path of the new directory.
    std::string pattern = (fs::temp_directory_path() / "markdown-export-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The share root is only named here, not created: one test needs it missing and another puts a
    // symbolic link in its place.
    shareRoot_ = root_ / "MarkdownShare";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A folder under the share root holding one file, last modified at `modified`.
  fs::path exportFolder(const std::string& name, system_clock::time_point modified) {
    fs::path folder = shareRoot_ / name;
    fs::create_directories(folder);
    std::ofstream(folder / "Note--x.md") << "# x";
    // The time is set last, because creating the file inside the folder updates the folder's own
    // modification time.
    setModified(folder, modified);
    return folder;
  }

  // Stamps a symbolic link itself rather than its target. A failed assertion ends only this
  // helper, not the test that called it.
  static void setModified(const fs::path& path, system_clock::time_point modified) {
    auto sinceEpoch = modified.time_since_epoch();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::chrono::duration_cast<seconds>(sinceEpoch).count();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  fs::path root_;
  fs::path shareRoot_;
  // Cut to whole seconds because setModified stores no fraction; otherwise a folder meant to be
  // exactly a day old would be slightly older.
  const system_clock::time_point now_ = system_clock::time_point(std::chrono::floor<seconds>(system_clock::now()));
};

TEST_F(TemporaryFolderTest, SweepWithoutShareRootIsQuiet) {
  EXPECT_FALSE(MarkdownTemporaryExport::sweepStale(root_, now_));
}

TEST_F(TemporaryFolderTest, SweepRemovesOnlyStaleUuidFolders) {
  fs::path stale = exportFolder(kFolderUuid, now_ - hours(48));
  fs::path recent = exportFolder(kOtherUuid, now_ - hours(1));
  // The boundary case: an age of exactly 86,400 seconds is not yet stale, so the folder stays.
  fs::path exactlyADay = exportFolder(kThirdUuid, now_ - seconds(86'400));
  fs::path otherName = exportFolder("not-a-uuid", now_ - hours(48));
  fs::path future = exportFolder("5F0C3E0A-7D6B-4C2E-9A51-2B8E7F1C0D3D", now_ + hours(48));
  // A fitting name and age are not enough: the entry also has to be a directory.
  std::ofstream(shareRoot_ / "5F0C3E0A-7D6B-4C2E-9A51-2B8E7F1C0D3E") << "a file named by a UUID";
  setModified(shareRoot_ / "5F0C3E0A-7D6B-4C2E-9A51-2B8E7F1C0D3E", now_ - hours(48));

  EXPECT_FALSE(MarkdownTemporaryExport::sweepStale(root_, now_));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(recent / "Note--x.md"));
  EXPECT_TRUE(fs::exists(exactlyADay));
  EXPECT_TRUE(fs::exists(otherName));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_TRUE(fs::exists(shareRoot_ / "5F0C3E0A-7D6B-4C2E-9A51-2B8E7F1C0D3E"));
}

TEST_F(TemporaryFolderTest, SweepNeverFollowsSymbolicLinks) {
  // Something of value outside the share root, old enough to be swept if it were reached.
  fs::path precious = root_ / "precious";
  fs::create_directories(precious / "inner");
  std::ofstream(precious / "inner" / "keep.txt") << "keep";
  fs::create_directories(shareRoot_);
  fs::create_directory_symlink(precious, shareRoot_ / kFolderUuid);
  // The link itself is made old, so its age cannot be what spares it.
  setModified(shareRoot_ / kFolderUuid, now_ - hours(48));
  // A stale folder of ours whose content links out: the link goes, what it points at stays.
  fs::path stale = exportFolder(kOtherUuid, now_ - hours(48));
  fs::create_directory_symlink(precious, stale / "link");
  // Adding the link renewed the folder's modification time, so it is set back again; otherwise the
  // folder would count as recent and stay.
  setModified(stale, now_ - hours(48));

  EXPECT_FALSE(MarkdownTemporaryExport::sweepStale(root_, now_));
  EXPECT_TRUE(fs::is_symlink(shareRoot_ / kFolderUuid));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(precious / "inner" / "keep.txt"));
}

TEST_F(TemporaryFolderTest, SweepRefusesAShareRootThatIsALink) {
  fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere / kFolderUuid);
  setModified(elsewhere / kFolderUuid, now_ - hours(48));
  fs::create_directory_symlink(elsewhere, shareRoot_);
  // The one sweep here that reports a problem: the result is true, and the old folder behind the
  // link is left alone.
  EXPECT_TRUE(MarkdownTemporaryExport::sweepStale(root_, now_));
  EXPECT_TRUE(fs::exists(elsewhere / kFolderUuid));
}

TEST_F(TemporaryFolderTest, CleanupRemovesTheFolderOnceAndOnDestruction) {
  fs::path folder = exportFolder(kFolderUuid, now_);
  {
    MarkdownTemporaryExport exported(folder, folder / "Note--x.md");
    EXPECT_FALSE(exported.cleanup());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(exported.cleanup());  // nothing there any more is no error
  }
  // There is no explicit cleanup this time: leaving the one-line scope destroys the object, and
  // that alone has to remove the folder.
  fs::path second = exportFolder(kOtherUuid, now_);
  { MarkdownTemporaryExport exported(second, second / "Note--x.md"); }
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(TemporaryFolderTest, PrivateFolderPrefersAPrivateRuntimeDirectory) {
  fs::path runtime = root_ / "runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  EXPECT_EQ(privateTemporaryFolder(runtime.c_str(), root_), runtime);
}

TEST_F(TemporaryFolderTest, PrivateFolderFallsBackToAFolderOfOurOwn) {
  fs::path runtime = root_ / "runtime";
  ASSERT_EQ(mkdir(runtime.c_str(), 0755), 0);  // others may look inside: not private
  const fs::path expected = root_ / ("pallimer-" + std::to_string(geteuid()));
  // A null, an empty, a relative and a too widely readable candidate all lead to the same folder.
  // The passes share one root, so a folder made in one pass has to be accepted again in the next.
  // The cast gives the list a single element type, which a bare nullptr would prevent.
  for (const char* candidate : {static_cast<const char*>(nullptr), "", "relative/run", runtime.c_str()}) {
    EXPECT_EQ(privateTemporaryFolder(candidate, root_), expected);
  }
  struct stat status;
  // lstat does not follow links, so the mode checked next belongs to the entry of that name
  // itself.
  ASSERT_EQ(lstat(expected.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(TemporaryFolderTest, PrivateFolderRefusesWhatSomeoneElsePlanted) {
  const fs::path ours = root_ / ("pallimer-" + std::to_string(geteuid()));
  fs::create_directories(root_ / "planted");
  fs::create_directory_symlink(root_ / "planted", ours);
  // The link leads to a directory that this same user made, yet it is refused: the name itself has
  // to be a real directory.
  EXPECT_EQ(privateTemporaryFolder(nullptr, root_), std::nullopt);
  // Removes the link and not its target, which frees the name for the second case.
  fs::remove(ours);
  ASSERT_EQ(mkdir(ours.c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, for example 0777 to 0755 under 022; chmod sets all the
  // bits whatever the umask is.
  chmod(ours.c_str(), 0777);
  EXPECT_EQ(privateTemporaryFolder(nullptr, root_), std::nullopt);
}

}  // namespace
}  // namespace document
