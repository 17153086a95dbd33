/*
 * Checks the POSIX file helpers on a real temporary folder: exchanging paths, creating private
 * folders, opening and flushing without following links, and the exclusive file lock. Each test
 * gets its own folder and builds paths in it with at(). Refusals are compared by error number,
 * which errnoOf takes from the FileError thrown, and permissions are read back with modeOf.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/files/atomic_file.h"
#include "platform/files/file_error.h"
#include "platform/files/file_lock.h"
#include "platform/files/posix_files.h"

namespace {

// Uses lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type but keeps the setuid, setgid and sticky bits: a folder with st_mode 040700 gives 0700, a
// sticky one 01700.
mode_t modeOf(const QString &path) {
    struct stat status;
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// Zero means that the call threw nothing. An exception other than FileError passes through and
// fails the test.
int errnoOf(auto call) {
    try {
        call();
    } catch (const platform::FileError &error) {
        return error.code();
    }
    return 0;
}

class PosixFilesTest : public ::testing::Test {
protected:
    QString at(const QString &name) const { return folder.filePath(name); }
    QTemporaryDir folder;
};

TEST_F(PosixFilesTest, ExchangeSwapsTwoFoldersInOneStep) {
    platform::createPrivateFolder(at("current"));
    platform::createPrivateFolder(at("candidate"));
    platform::writeFileAtomically(at("current/notes.vaskmere"), "previous");
    platform::writeFileAtomically(at("candidate/notes.vaskmere"), "fresh");
    platform::exchangePaths(at("candidate"), at("current"));
    QFile current(at("current/notes.vaskmere")), candidate(at("candidate/notes.vaskmere"));
    ASSERT_TRUE(current.open(QIODevice::ReadOnly) && candidate.open(QIODevice::ReadOnly));
    EXPECT_EQ(current.readAll(), "fresh");
    EXPECT_EQ(candidate.readAll(), "previous");
    // An exchange needs both names to exist, unlike a plain rename, which would simply move the
    // folder to the missing one.
    EXPECT_EQ(errnoOf([&] { platform::exchangePaths(at("current"), at("missing")); }), ENOENT);
}

TEST_F(PosixFilesTest, CreatesPrivateFoldersWithEveryMissingParent) {
    platform::createPrivateFolder(at("a/b/c"));
    for (const char *name : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(at(name)), 0700u) << name;
    EXPECT_NO_THROW(platform::createPrivateFolder(at("a/b/c")));
    platform::writeFileAtomically(at("file"), "x");
    // A file in the place of the folder, and below it a file in the place of a parent, must both
    // be reported as not a directory.
    EXPECT_EQ(errnoOf([&] { platform::createPrivateFolder(at("file")); }), ENOTDIR);
    EXPECT_EQ(errnoOf([&] { platform::createPrivateFolder(at("file/sub")); }), ENOTDIR);
}

// A private folder that exists already is taken only as the one this user made: a link, a folder
// others may enter, or one of another user is refused before anything is written into it.
TEST_F(PosixFilesTest, RefusesAnExistingPrivateFolderThatIsALinkOpenOrSomeoneElses) {
    struct Case {
        const char *name;
        std::function<void(const QString &)> make;
        int error;
    };
    // An error of 0 means that the folder is accepted. The names double as file names in the
    // temporary folder, and the checks after the loop use two of them again.
    const Case cases[] = {
        {"own 0700 folder", [](const QString &path) { ASSERT_EQ(::mkdir(QFile::encodeName(path), 0700), 0); }, 0},
        {"link to an own 0700 folder",
         [this](const QString &path) {
             platform::createPrivateFolder(at("target"));
             ASSERT_TRUE(QFile::link(at("target"), path));
         },
         ELOOP},
        {"dangling link",
         [this](const QString &path) { ASSERT_TRUE(QFile::link(at("nowhere"), path)); }, ELOOP},
        {"folder others may read",
         [](const QString &path) {
             ASSERT_EQ(::mkdir(QFile::encodeName(path), 0700), 0);
             // Set in a second step because mkdir filters its mode through the umask: under 077,
             // asking it for 0755 would give 0700, and the case would test nothing.
             ASSERT_EQ(::chmod(QFile::encodeName(path), 0755), 0);
         },
         EPERM},
        {"folder others may write",
         [](const QString &path) {
             ASSERT_EQ(::mkdir(QFile::encodeName(path), 0700), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(path), 0777), 0);
         },
         EPERM},
        {"folder with the sticky bit",
         [](const QString &path) {
             ASSERT_EQ(::mkdir(QFile::encodeName(path), 0700), 0);
             // Others get no access here, yet the mode is not exactly 0700, and that is enough for
             // a refusal.
             ASSERT_EQ(::chmod(QFile::encodeName(path), 01700), 0);
         },
         EPERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = at(QString::fromLatin1(c.name));
        c.make(path);
        EXPECT_EQ(errnoOf([&] { platform::createPrivateFolder(path); }), c.error);
        // A parent is not the private folder: a link to it, or an open one, is walked through.
        if (c.error == 0) {
            EXPECT_NO_THROW(platform::createPrivateFolder(path + "/inner"));
        }
    }
    // Not checked on a parent: the folder below one that is open is private all the same.
    EXPECT_NO_THROW(platform::createPrivateFolder(at("folder others may read/inner")));
    EXPECT_EQ(modeOf(at("folder others may read/inner")), 0700u);
    // createFolders takes an existing folder as it is.
    EXPECT_NO_THROW(platform::createFolders(at("folder others may read")));
    // The same link was refused with ELOOP as a private folder in the loop above.
    EXPECT_NO_THROW(platform::createFolders(at("link to an own 0700 folder")));
}

// Another user's folder, made so only where the test may hand a folder to someone else.
TEST_F(PosixFilesTest, RefusesAnExistingPrivateFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    ASSERT_EQ(::mkdir(QFile::encodeName(at("theirs")), 0700), 0);
    // The mode stays 0700, so the owner is the only ground left for refusing.
    ASSERT_EQ(::chown(QFile::encodeName(at("theirs")), 65534, 65534), 0);
    EXPECT_EQ(errnoOf([&] { platform::createPrivateFolder(at("theirs")); }), EPERM);
}

TEST_F(PosixFilesTest, OpensAndFlushesWithoutFollowingALastLink) {
    platform::writeFileAtomically(at("target"), "x");
    ASSERT_TRUE(QFile::link(at("target"), at("link")));
    // The target exists and is readable, so following the link would succeed; ELOOP shows that the
    // link itself was met.
    EXPECT_EQ(errnoOf([&] { platform::openNoFollow(at("link"), O_RDONLY); }), ELOOP);
    EXPECT_EQ(errnoOf([&] { platform::flushToDisk(at("link")); }), ELOOP);
    EXPECT_NO_THROW(platform::flushToDisk(at("target")));
    // Folders must be accepted too, since a new or renamed entry is durable only once its folder
    // is flushed.
    EXPECT_NO_THROW(platform::flushToDisk(folder.path()));
    EXPECT_EQ(errnoOf([&] { platform::flushToDisk(at("missing")); }), ENOENT);
}

TEST_F(PosixFilesTest, ExclusiveLockHoldsOffOtherDescriptorsUntilReleased) {
    const QString lockPath = at("registry.lock");
    // A flock belongs to the open file description, so a descriptor opened afresh competes with
    // the lock even inside one process. LOCK_NB makes it fail at once instead of waiting, and
    // closing the descriptor on return gives up a lock it did get.
    auto tryLock = [&] {
        platform::UniqueFd other(::open(QFile::encodeName(lockPath).constData(), O_RDWR));
        return ::flock(other.get(), LOCK_EX | LOCK_NB) == 0;
    };
    {
        // Creates the lock file, which does not exist yet, and holds the lock to the end of this
        // block.
        platform::ExclusiveFileLock lock(lockPath);
        EXPECT_EQ(modeOf(lockPath), 0600u);
        EXPECT_FALSE(tryLock()) << "a second descriptor of the same process must wait";
    }
    EXPECT_TRUE(tryLock());
    // Were the file deleted on release, one process could lock the unlinked file while another
    // locked a new one under the same name, and both would believe they were alone.
    EXPECT_TRUE(QFile::exists(lockPath)) << "the lock file stays";
}

TEST_F(PosixFilesTest, LockRefusesALinkInPlaceOfTheLockFile) {
    // Gives the link a real target, so that the refusal is due to the link and not to a missing
    // file.
    platform::writeFileAtomically(at("elsewhere"), "");
    ASSERT_TRUE(QFile::link(at("elsewhere"), at("registry.lock")));
    EXPECT_EQ(errnoOf([&] { platform::ExclusiveFileLock lock(at("registry.lock")); }), ELOOP);
}

} // namespace
