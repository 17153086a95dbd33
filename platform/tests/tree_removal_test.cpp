/*
 * Checks removal of items beneath a root folder against a real file tree, with symbolic links as
 * the main hazard. The fixture builds two temporary folders for each test: a root with a small
 * nested tree, and one outside it whose file must survive when links lead there. A removal reports
 * failure by throwing FileError, so a call with no expectation around it passes by returning.
 */
#include <cerrno>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/files/file_error.h"
#include "platform/files/tree_removal.h"

using platform::removeBeneath;
using platform::removeEmptyFolderBeneath;

namespace {

class TreeRemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The canonical path has its links resolved, so the links met beneath the root are those a
        // test makes itself.
        root = QDir(folder.path()).canonicalPath();
        victim = QDir(outside.path()).canonicalPath();
        ASSERT_TRUE(QDir().mkpath(root + "/staging/a/nested/deeper"));
        touch(root + "/staging/a/notes.vaskmere");
        touch(root + "/staging/a/nested/deeper/file");
        touch(victim + "/precious");
    }
    static void touch(const QString &path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // exists() follows a link and is false for a dangling one; isSymLink() makes the link itself
    // count as present.
    static bool exists(const QString &path) { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); }

    QTemporaryDir folder, outside;
    QString root, victim;
};

TEST_F(TreeRemovalTest, RemovesAFileOrAFolderWithItsContentAndAcceptsAMissingItem) {
    removeBeneath(root, "staging/a/notes.vaskmere");
    EXPECT_FALSE(exists(root + "/staging/a/notes.vaskmere"));
    removeBeneath(root, "staging/a");
    EXPECT_FALSE(exists(root + "/staging/a"));
    EXPECT_TRUE(exists(root + "/staging"));
    // Already gone by now; in the next call even the folder holding the item is missing.
    removeBeneath(root, "staging/a");
    removeBeneath(root, "staging/missing/notes.vaskmere");
}

TEST_F(TreeRemovalTest, RemovesALinkItselfNeverWhatItPointsAt) {
    ASSERT_TRUE(QFile::link(victim, root + "/staging/a/nested/link-to-folder"));
    ASSERT_TRUE(QFile::link(victim + "/precious", root + "/staging/a/link-to-file"));
    ASSERT_TRUE(QFile::link(victim, root + "/staging/b"));
    removeBeneath(root, "staging/a");
    removeBeneath(root, "staging/b");
    EXPECT_FALSE(exists(root + "/staging/a"));
    EXPECT_FALSE(exists(root + "/staging/b"));
    EXPECT_TRUE(exists(victim + "/precious"));
}

TEST_F(TreeRemovalTest, ALinkInPlaceOfAFolderOnTheWayFailsAndTouchesNothingOutside) {
    ASSERT_TRUE(QDir(root + "/staging").removeRecursively());
    // With the link followed, "staging/precious" would name the outside file.
    ASSERT_TRUE(QFile::link(victim, root + "/staging"));
    try {
        removeBeneath(root, "staging/precious");
        FAIL() << "followed the link";
    } catch (const platform::FileError &error) {
        EXPECT_TRUE(error.code() == ELOOP || error.code() == ENOTDIR) << error.code();
    }
    EXPECT_TRUE(exists(victim + "/precious"));
}

TEST_F(TreeRemovalTest, RefusesPathsThatAreNotPlainNames) {
    // "staging/../staging" leads to a folder that exists, so the refusal must come from the path's
    // form, not from a missing item.
    for (const char *relative : {"", "staging/../staging", "staging//a", "./staging"}) {
        EXPECT_THROW(removeBeneath(root, relative), platform::FileError) << relative;
    }
    EXPECT_TRUE(exists(root + "/staging/a/notes.vaskmere"));
}

TEST_F(TreeRemovalTest, RemovesAFolderOnlyWhenItIsEmpty) {
    ASSERT_TRUE(QDir().mkpath(root + "/staging/empty"));
    ASSERT_TRUE(QFile::link(victim, root + "/staging/link"));
    struct Case {
        const char *relative;
        bool gone;
    };
    // The result tells whether the folder is absent afterwards, not whether this call removed it:
    // a missing one gives true, while a filled folder, a file and a link give false and stay.
    for (const Case &c : {Case{"staging/a", false}, Case{"staging/a/notes.vaskmere", false}, Case{"staging/link", false},
                          Case{"staging/empty", true}, Case{"staging/missing", true}, Case{"missing/a", true}}) {
        EXPECT_EQ(removeEmptyFolderBeneath(root, c.relative), c.gone) << c.relative;
    }
    EXPECT_TRUE(exists(root + "/staging/a/notes.vaskmere"));
    EXPECT_TRUE(exists(root + "/staging/link"));
    EXPECT_FALSE(exists(root + "/staging/empty"));
    EXPECT_TRUE(exists(victim + "/precious"));
}

} // namespace
