/*
 * Tests that writeFileAtomically leaves either the whole old file or the whole new one, however
 * the write ends. The function reports its steps to a hook, which the tests use to look into the
 * folder halfway, to throw, or to kill the process. Throwing shows the tidy failure, where the
 * temporary file must go too; a kill in a forked child shows the abrupt one, where just the
 * target's content is checked. The parent waits for the child's death before it reads the file.
 */
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/files/atomic_file.h"
#include "platform/files/file_error.h"

using platform::AtomicWriteStep;
using platform::writeFileAtomically;

namespace {

// The marker sets a file that cannot be opened apart from an empty one, and it shows up in the
// failed comparison.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Each test gets a fixture object of its own and with it a fresh folder, which QTemporaryDir
// removes afterwards.
class AtomicFileTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString path() const { return folder.filePath("registry.json"); }
    // Everything in the folder but the target: leftovers of interrupted writes.
    QStringList others() const {
        // Hidden entries are included so that a leftover whose name starts with a dot is seen as
        // well.
        QStringList names = QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll("registry.json");
        return names;
    }
};

TEST_F(AtomicFileTest, ReplacesTheFileWithPrivateModeAndLeavesNothingElse) {
    writeFileAtomically(path(), "old");
    writeFileAtomically(path(), "new content");
    EXPECT_EQ(readFile(path()), "new content");
    struct stat status;
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &status), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions; 0600 is what a
    // write without a given mode must produce.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(others().isEmpty()) << others().join(", ").toStdString();
}

TEST_F(AtomicFileTest, AHookThatThrowsBeforeTheRenameKeepsTheOldFile) {
    writeFileAtomically(path(), "old");
    auto refuse = [](AtomicWriteStep step) {
        // At this step the new content is in the temporary file but the target has not been
        // replaced, so failing here must cost nothing.
        if (step == AtomicWriteStep::temporaryFlushed) throw std::runtime_error("refused");
    };
    EXPECT_THROW(writeFileAtomically(path(), "new", 0600, refuse), std::runtime_error);
    EXPECT_EQ(readFile(path()), "old");
    EXPECT_TRUE(others().isEmpty()) << "the temporary file is removed";
}

TEST_F(AtomicFileTest, UsesTheGivenTemporaryNameAndRemovesItOnFailure) {
    writeFileAtomically(path(), "old");
    QStringList seen;
    writeFileAtomically(path(), "new", 0600, [&](AtomicWriteStep step) {
        // The listing has to be taken inside the hook, since the temporary file is gone once the
        // call returns.
        if (step == AtomicWriteStep::temporaryFlushed) seen = others();
    }, "registry-TEMP.tmp");
    EXPECT_EQ(seen, QStringList{"registry-TEMP.tmp"});
    EXPECT_EQ(readFile(path()), "new");
    EXPECT_TRUE(others().isEmpty());

    auto refuse = [](AtomicWriteStep step) {
        if (step == AtomicWriteStep::temporaryFlushed) throw std::runtime_error("refused");
    };
    EXPECT_THROW(writeFileAtomically(path(), "newer", 0600, refuse, "registry-TEMP.tmp"), std::runtime_error);
    EXPECT_EQ(readFile(path()), "new");
    EXPECT_TRUE(others().isEmpty());
}

TEST_F(AtomicFileTest, RefusesATemporaryNameThatIsNotAPlainNameOrAlreadyExists) {
    writeFileAtomically(path(), "old");
    // The first two names contain a path separator and the last two mean folders, so none is a
    // plain file name within the target's folder.
    for (const char *name : {"../escape.tmp", "sub/name.tmp", ".", ".."}) {
        EXPECT_THROW(writeFileAtomically(path(), "new", 0600, {}, name), platform::FileError) << name;
    }
    QFile existing(folder.filePath("taken.tmp"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    EXPECT_THROW(writeFileAtomically(path(), "new", 0600, {}, "taken.tmp"), platform::FileError);
    EXPECT_EQ(readFile(path()), "old");
    EXPECT_TRUE(QFile::exists(folder.filePath("taken.tmp"))) << "an existing file of that name is not the write's to remove";
}

TEST_F(AtomicFileTest, ReplacesASymbolicLinkInsteadOfWritingThroughIt) {
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("victim");
    writeFileAtomically(outside, "untouched");
    ASSERT_TRUE(QFile::link(outside, path()));
    // The target's name is now a link, and the write must replace the link itself; following it
    // would overwrite the file outside.
    writeFileAtomically(path(), "new");
    EXPECT_EQ(readFile(outside), "untouched");
    EXPECT_EQ(readFile(path()), "new");
    EXPECT_FALSE(QFileInfo(path()).isSymLink());
}

TEST_F(AtomicFileTest, FailsWhenTheFolderIsMissing) {
    EXPECT_THROW(writeFileAtomically(folder.filePath("missing/registry.json"), "x"), platform::FileError);
}

// A child process that dies by SIGKILL while writing; returns once it is dead.
template <typename Body>
void runAndKill(Body body) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body();
        // Reached if the body returned without being killed. _exit skips destructors, so the child
        // does not remove the parent's temporary folder, and the normal exit status then fails the
        // signal check.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

TEST_F(AtomicFileTest, AKillAtEveryStepLeavesTheOldOrTheNewFile) {
    // The rename is the turning point: a kill before it leaves "old", a kill after it leaves
    // "new".
    const struct {
        AtomicWriteStep step;
        const char *expected;
    } cases[] = {
        {AtomicWriteStep::temporaryCreated, "old"},
        {AtomicWriteStep::temporaryFlushed, "old"},
        {AtomicWriteStep::renamed, "new"},
        {AtomicWriteStep::folderFlushed, "new"},
    };
    for (const auto &c : cases) {
        // Puts "old" back for each case, since the two later cases leave "new" behind.
        writeFileAtomically(path(), "old");
        runAndKill([&] {
            writeFileAtomically(path(), "new", 0600, [&](AtomicWriteStep reached) {
                if (reached == c.step) ::raise(SIGKILL);
            });
        });
        EXPECT_EQ(readFile(path()), c.expected) << "killed at step " << int(c.step);
    }
}

TEST_F(AtomicFileTest, AKillAtARandomMomentLeavesAWholeVersion) {
    // Each version is one repeated letter, so a cut or mixed file equals neither of them.
    const QByteArray versionA(256 * 1024, 'a'), versionB(256 * 1024, 'b');
    writeFileAtomically(path(), versionA);
    // The fixed seed repeats the same delays on each run, though where in a write the kill lands
    // still varies.
    std::mt19937 random(17);
    for (int round = 0; round < 20; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no end, so the child cannot run on into the parent's code. It begins
            // with versionB, as i = 0 is even, and thus differs at once from the file on disk.
            for (int i = 0;; ++i) writeFileAtomically(path(), i % 2 ? versionA : versionB);
        }
        ::usleep(useconds_t(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const QByteArray content = readFile(path());
        EXPECT_TRUE(content == versionA || content == versionB) << "round " << round << ": " << content.size() << " bytes";
    }
}

} // namespace
