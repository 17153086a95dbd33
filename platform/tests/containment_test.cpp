#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/files/containment.h"

using platform::pathInside;

namespace {

class ContainmentTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    EXPECT_EQ(pathInside(root + "/missing", "notes"), std::nullopt);
}

TEST_F(ContainmentTest, RefusesAComponentWithANulCharacter) {
    EXPECT_EQ(pathInside(root, QString("notes/a.db") + QChar(0) + "/x"), std::nullopt);
}

} // namespace
