/*
 * Checks that settings keep their type through a file, that a read of an absent key or another
 * type gives an empty optional, and that writes and removals signal their key. The settings tests
 * each get a fresh temporary folder, so no value passes from one to the next. The folder lookup is
 * tested apart, on environments built by hand, so the variables of the machine running it don't
 * matter.
 */
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "platform/settings/application_folders.h"
#include "platform/settings/user_defaults.h"
#include "platform/testing/core_application.h"

using platform::UserDefaults;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    UserDefaultsTest() { platform::testing::coreApplication(); }
    QString file() const { return folder.filePath("Pallimer.conf"); }
    QTemporaryDir folder;
};

TEST_F(UserDefaultsTest, TypedValuesSurviveAReopenAndAbsentKeysReadAsNothing) {
    {
        UserDefaults defaults(file());
        defaults.setBoolean("sidebarPaneCollapsed", true);
        defaults.setNumber("sidebarSplitFraction", 0.375);
        defaults.setString("noteFontStyle", "serif");
        // The explicit length keeps the leading zero byte, where a constructor without one would
        // stop. The 10 bytes are the two escapes, the seven characters of {"a":1} and the
        // literal's closing zero.
        defaults.setData("announcementFeedCache", QByteArray("\x00\x01{\"a\":1}", 10));
        defaults.flush();
    }
    // The first instance has been flushed and destroyed by the end of the block, before this one
    // opens the same file.
    UserDefaults reopened(file());
    // Comparing an optional with a plain value also checks presence: an empty optional equals no
    // value.
    EXPECT_EQ(reopened.boolean("sidebarPaneCollapsed"), true);
    EXPECT_EQ(reopened.number("sidebarSplitFraction"), 0.375);
    EXPECT_EQ(reopened.string("noteFontStyle"), "serif");
    EXPECT_EQ(reopened.data("announcementFeedCache"), QByteArray("\x00\x01{\"a\":1}", 10));
    EXPECT_EQ(reopened.boolean("editorPaneCollapsed"), std::nullopt);
    EXPECT_EQ(reopened.number("missing"), std::nullopt);
    EXPECT_EQ(reopened.string("missing"), std::nullopt);
    EXPECT_EQ(reopened.data("missing"), std::nullopt);
}

TEST_F(UserDefaultsTest, ValuesOfAnotherTypeReadAsNothing) {
    UserDefaults defaults(file());
    defaults.setString("flag", "yes");
    defaults.setString("fraction", "half");
    defaults.setData("blob", "bytes");
    // No conversion is tried: "yes" is not read as true, nor is a string handed out as data.
    EXPECT_EQ(defaults.boolean("flag"), std::nullopt);
    EXPECT_EQ(defaults.number("fraction"), std::nullopt);
    EXPECT_EQ(defaults.string("blob"), std::nullopt);
    EXPECT_EQ(defaults.data("flag"), std::nullopt);
}

TEST_F(UserDefaultsTest, EveryWriteAndRemovalSignalsItsKey) {
    UserDefaults defaults(file());
    QStringList changed;
    QObject::connect(&defaults, &UserDefaults::changed, [&](const QString &key) { changed.append(key); });
    defaults.setBoolean("editorPaneCollapsed", true);
    // Writing the value already held signals again, so with the removal the key is listed three
    // times.
    defaults.setBoolean("editorPaneCollapsed", true);
    defaults.remove("editorPaneCollapsed");
    defaults.setNumber("sidebarSplitFraction", 0.5);
    EXPECT_EQ(changed, QStringList({"editorPaneCollapsed", "editorPaneCollapsed", "editorPaneCollapsed",
                                    "sidebarSplitFraction"}));
    EXPECT_EQ(defaults.boolean("editorPaneCollapsed"), std::nullopt);
}

TEST(ApplicationFoldersTest, FollowsXdgAndIgnoresRelativeValues) {
    QProcessEnvironment environment;
    environment.insert("HOME", "/home/ann");
    environment.insert("XDG_DATA_HOME", "/data/ann/");
    // A relative value counts as unset, so preferences fall back to .config under HOME; the
    // trailing slash of the data folder above is dropped.
    environment.insert("XDG_CONFIG_HOME", "relative/config");
    environment.insert("TMPDIR", "/var/tmp");
    const auto folders = platform::ApplicationFolders::fromEnvironment(environment);
    EXPECT_EQ(folders.applicationSupport, "/data/ann");
    EXPECT_EQ(folders.preferences, "/home/ann/.config");
    EXPECT_EQ(folders.temporary, "/var/tmp");

    QProcessEnvironment bare;
    bare.insert("HOME", "/home/bob");
    const auto defaults = platform::ApplicationFolders::fromEnvironment(bare);
    EXPECT_EQ(defaults.applicationSupport, "/home/bob/.local/share");
    EXPECT_EQ(defaults.temporary, "/tmp");
}

} // namespace
