/*
 * Checks how the registry layout turns relative registry paths into places under a library folder
 * and back, using real folders, files and links in a temporary directory. Path strings go through
 * containedPath and URLs through relativePath, while checkContained, isAnonymousDatabasePath and
 * isCommitHash judge one value at a time. Refusals run through failsWith, which compares the
 * thrown failure with the expected one, so a path refused for the wrong reason fails the test too.
 */
#include <cerrno>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "app/account_state/registry_layout.h"
#include "registry_fixture.h"

namespace pallimer {
namespace {

using namespace pallimer::testing;

const std::string kUuid = "0f0e0d0c-0b0a-4908-8706-050403020100";

class RegistryLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(folder.at("AccountSync/staging")));
    writeBytes(folder.at("notes.vaskmere"), "db");
  }
  // Declared before layout, whose initializer reads its path. Both are built before SetUp runs,
  // when the root folder is not on disk yet.
  LibraryFolder folder;
  RegistryLayout layout{folder.path(), "AccountSync", "notes.vaskmere"};
};

TEST_F(RegistryLayoutTest, ContainedPathsRefuseEveryUnsafeForm) {
  // The entries are std::string because the last one has a NUL in its middle; a C string would end
  // there and test plain "notes".
  const std::string refused[] = {
      "",
      "/etc/passwd",
      "/notes.vaskmere",
      "AccountSync/../notes.vaskmere",
      "AccountSync//staging",
      "AccountSync/staging/",
      ".",
      "..",
      "./notes.vaskmere",
      "AccountSync\\staging",
      std::string("notes") + '\0' + ".vaskmere",
  };
  for (const std::string& path : refused) {
    EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { layout.containedPath(path); })) << path;
  }
}

// Dots are refused as whole components, not as characters: ".../three-dots" and ".hidden/file"
// pass, and the result is the root, a slash and the path unchanged.
TEST_F(RegistryLayoutTest, ContainedPathsAcceptPlainPathsThatDoNotExistYet) {
  const std::string accepted[] = {
      "notes.vaskmere",
      "AccountSync/staging/" + kUuid + "/notes.vaskmere",
      "AccountSync/accounts/" + kUuid + "/notes.vaskmere",
      ".../three-dots",
      ".hidden/file",
  };
  for (const std::string& path : accepted) {
    EXPECT_EQ(layout.containedPath(path), folder.at(QString::fromStdString(path))) << path;
  }
}

TEST_F(RegistryLayoutTest, LinksAndPlainFilesOnTheWayAreRefusedWithTheirReason) {
  // The alias points to a folder inside the library and is refused all the same, both on the way
  // and as the last component. A plain file on the way gives ENOTDIR instead.
  ASSERT_TRUE(QFile::link(folder.at("AccountSync/staging"), folder.at("AccountSync/alias")));
  const struct {
    std::string path;
    AccountRegistryFailure expected;
  } cases[] = {
      {"AccountSync/alias/" + kUuid + "/notes.vaskmere", Kind::unsafePath},  // a link pointing inside
      {"AccountSync/alias", Kind::unsafePath},
      {"notes.vaskmere/below", AccountRegistryFailure::io(ENOTDIR)},
      {"notes.vaskmere/below/deeper", AccountRegistryFailure::io(ENOTDIR)},
  };
  for (const auto& c : cases) EXPECT_TRUE(failsWith(c.expected, [&] { layout.containedPath(c.path); })) << c.path;
}

TEST_F(RegistryLayoutTest, AReplacedRegistryFolderRefusesEveryPathUnderIt) {
  // The real folder has to go first, since QFile::link does not replace an existing entry.
  ASSERT_TRUE(QDir(folder.at("AccountSync")).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(folder.at("elsewhere/staging")));
  ASSERT_TRUE(QFile::link(folder.at("elsewhere"), folder.at("AccountSync")));
  for (const std::string path : {"AccountSync/staging/" + kUuid + "/notes.vaskmere", std::string("AccountSync/registry-v1.json")}) {
    EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { layout.containedPath(path); })) << path;
  }
}

TEST_F(RegistryLayoutTest, CheckContainedRefusesTheRootAndAcceptsAMissingChild) {
  EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { RegistryLayout::checkContained(folder.path(), folder.path()); }));
  EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { RegistryLayout::checkContained(folder.path() + "/", folder.path()); }));
  // Resolves to the parent of the root: "/a/.." is the root itself, and the next ".." leaves it.
  EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { RegistryLayout::checkContained(folder.path() + "/a/../..", folder.path()); }));
  EXPECT_NO_THROW(RegistryLayout::checkContained(folder.at("missing"), folder.path()));
}

TEST_F(RegistryLayoutTest, RelativePathsRoundTripAndRefuseWhatLiesOutside) {
  const std::string inside = "AccountSync/accounts/" + kUuid + "/notes.vaskmere";
  EXPECT_EQ(layout.relativePath(folder.urlOf(QString::fromStdString(inside))), inside);
  // Unlike containedPath, relativePath resolves "..": "x/../staging/f" becomes "staging/f",
  // although x does not exist.
  EXPECT_EQ(layout.relativePath(QUrl::fromLocalFile(folder.path() + "/AccountSync/x/../staging/f")), "AccountSync/staging/f");
  // The "-sibling" folder begins with the root's own text, so a bare prefix comparison without the
  // separator would let it in.
  const QUrl refused[] = {
      QUrl("https://example.com/notes.vaskmere"),
      QUrl::fromLocalFile("/tmp/notes.vaskmere"),
      QUrl::fromLocalFile(folder.path() + "-sibling/notes.vaskmere"),
      folder.url(),
  };
  for (const QUrl& url : refused) EXPECT_TRUE(failsWith(Kind::unsafePath, [&] { layout.relativePath(url); })) << url.toString().toStdString();
}

TEST_F(RegistryLayoutTest, AnonymousPathsHaveExactlyTheirShape) {
  const struct {
    std::string path;
    bool anonymous;
  } cases[] = {
      {"notes.vaskmere", true},
      {"AccountSync/anonymous/" + kUuid + "/notes.vaskmere", true},
      {"AccountSync/anonymous/0F0E0D0C-0B0A-4908-8706-050403020100/notes.vaskmere", true},
      {"AccountSync/anonymous/" + kUuid + "/other.vaskmere", false},
      {"AccountSync/anonymous/not-a-uuid/notes.vaskmere", false},
      {"AccountSync/anonymous/" + kUuid + "/extra/notes.vaskmere", false},
      {"AccountSync/anonymous/" + kUuid + "/notes.vaskmere/", false},
      {"AccountSync/staging/" + kUuid + "/notes.vaskmere", false},
      {"other.vaskmere", false},
  };
  for (const auto& c : cases) EXPECT_EQ(layout.isAnonymousDatabasePath(c.path), c.anonymous) << c.path;
  const std::string fresh = layout.newAnonymousDatabasePath();
  EXPECT_TRUE(layout.isAnonymousDatabasePath(fresh)) << fresh;
  // A UUID in text form takes 36 characters. Upper case is accepted when read, as the third case
  // shows, but a new path is written in lower case.
  const std::string uuid = fresh.substr(std::string("AccountSync/anonymous/").size(), 36);
  EXPECT_EQ(QString::fromStdString(uuid).toLower().toStdString(), uuid);
}

TEST(RegistryLayout, CommitHashesAreFourToSixtyFourLowerCaseHexDigits) {
  // The two non-ASCII digits stand in texts whose length is within range, so the digit test is
  // what has to refuse them.
  const struct {
    std::string text;
    bool hash;
  } cases[] = {
      {"abc", false},
      {"abcd", true},
      {std::string(64, 'f'), true},
      {std::string(65, 'f'), false},
      {"ABCD", false},
      {"abcD", false},
      {"abcg", false},
      {"ab d", false},
      {"-abc", false},
      {"12\u0663" "4", false},  // an Arabic-Indic digit
      {"12\uFF13" "4", false},  // a full-width digit
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RegistryLayout::isCommitHash(c.text), c.hash) << c.text;
}

}  // namespace
}  // namespace pallimer
