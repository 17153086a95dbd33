/*
 * Tests the check that a relative path stays below a root folder without passing through a
 * symbolic link. The fixture builds a small tree with links that lead outside, to a folder inside
 * and to a file inside. pathInside gives the full path or nullopt, while checkPathInside also
 * tells an unsafe path from a file system error and carries the errno.
 */
#include <cerrno>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/files/containment.h"

using platform::checkPathInside;
using platform::PathRefusal;
using platform::pathInside;

namespace {

class ContainmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder may itself lie behind a link, and a root reached through a link is
        // refused, so the path is resolved first.
        root = QDir(folder.path()).canonicalPath() + "/root";
        ASSERT_TRUE(QDir().mkpath(root + "/notes/inner"));
        ASSERT_TRUE(QDir().mkpath(outside.path()));
        ASSERT_TRUE(QFile::link(outside.path(), root + "/escape"));
        ASSERT_TRUE(QFile::link(root + "/notes", root + "/alias"));
        QFile file(root + "/notes/a.db");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QFile::link(root + "/notes/a.db", root + "/notes/link.db"));
    }

    QTemporaryDir folder, outside;
    QString root;
};

TEST_F(ContainmentTest, AcceptsPathsThatStayInsideWithoutLinks) {
    // Parts that do not exist yet are accepted, and the result is tidied: "./notes//a.db" becomes
    // the root plus "/notes/a.db".
    const struct {
        const char *relative;
        const char *expected;
    } cases[] = {
        {"notes/a.db", "/notes/a.db"},
        {"notes/inner", "/notes/inner"},
        {"notes/not-yet/created.db", "/notes/not-yet/created.db"},
        {"./notes//a.db", "/notes/a.db"},
        {"fresh", "/fresh"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pathInside(root, c.relative), std::optional(root + c.expected)) << c.relative;
    }
}

TEST_F(ContainmentTest, RefusesEscapesAbsolutePathsDotDotAndEveryLink) {
    const char *refused[] = {
        "",                 // the root itself
        ".",                // the root itself
        "/etc/passwd",      // absolute
        "../root/notes",    // leaves and comes back
        "notes/../notes",   // any ".." at all
        "notes/inner/../../..",
        "escape",           // a link that points outside
        "escape/stolen.db", // through it
        "alias/a.db",       // a link that points inside is not followed either
        "notes/link.db",    // a link as the last component
    };
    for (const char *relative : refused) EXPECT_EQ(pathInside(root, relative), std::nullopt) << relative;
}

TEST_F(ContainmentTest, RefusesARootThatIsRelativeOrReachedThroughALink) {
    EXPECT_EQ(pathInside("relative/root", "notes"), std::nullopt);
    const QString linkedRoot = QDir(folder.path()).canonicalPath() + "/linked-root";
    ASSERT_TRUE(QFile::link(root, linkedRoot));
    EXPECT_EQ(pathInside(linkedRoot, "notes/a.db"), std::nullopt);
    // A missing root is refused, although a missing part below an existing root is accepted.
    EXPECT_EQ(pathInside(root + "/missing", "notes"), std::nullopt);
}

TEST_F(ContainmentTest, SaysWhyItRefused) {
    const PathRefusal unsafe{PathRefusal::Reason::unsafe};
    // The last two cases try to go below a.db, which is a regular file, so the system's answer is
    // ENOTDIR and not a verdict about safety.
    const struct {
        const char *relative;
        PathRefusal expected;
    } cases[] = {
        {"", unsafe},
        {"../root/notes", unsafe},
        {"escape/stolen.db", unsafe},
        {"alias/a.db", unsafe},
        {"notes/link.db", unsafe},
        {"notes/a.db/below", {PathRefusal::Reason::io, ENOTDIR}},
        {"notes/a.db/below/deeper", {PathRefusal::Reason::io, ENOTDIR}},
    };
    for (const auto &c : cases) {
        auto checked = checkPathInside(root, c.relative);
        ASSERT_TRUE(std::holds_alternative<PathRefusal>(checked)) << c.relative;
        EXPECT_EQ(std::get<PathRefusal>(checked), c.expected) << c.relative;
    }
    auto missingRoot = checkPathInside(root + "/missing", "notes");
    ASSERT_TRUE(std::holds_alternative<PathRefusal>(missingRoot));
    EXPECT_EQ(std::get<PathRefusal>(missingRoot), (PathRefusal{PathRefusal::Reason::io, ENOENT}));
}

TEST_F(ContainmentTest, AnUnreadableFolderIsAnErrorNotAnEscape) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    // Without the execute permission nothing below the folder can be looked up, so the check
    // cannot tell what x is.
    ASSERT_TRUE(QFile::setPermissions(root + "/notes/inner", QFileDevice::WriteOwner));
    auto checked = checkPathInside(root, "notes/inner/x/y");
    // Given back before the assertions, because a failing ASSERT leaves the test at once and the
    // folder still has to be removed.
    QFile::setPermissions(root + "/notes/inner", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(std::holds_alternative<PathRefusal>(checked));
    EXPECT_EQ(std::get<PathRefusal>(checked), (PathRefusal{PathRefusal::Reason::io, EACCES}));
}

TEST_F(ContainmentTest, RefusesAComponentWithANulCharacter) {
    // A C string ends at the NUL, so the system would be asked about notes/a.db, an accepted path,
    // while the QString goes on with "/x".
    EXPECT_EQ(pathInside(root, QString("notes/a.db") + QChar(0) + "/x"), std::nullopt);
}

} // namespace
