// A restore from sync on real files: an account with its sync route made active in the real
// account registry, its library damaged, and a downloaded copy of another state of the library
// put in its place. A route or registry generation that changed after the download stops the
// installation under the registry's lock with the live file untouched.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "app/library_backup/library_recovery_validator.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/core_application.h"
#include "restore_fixture.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using namespace testing;
using Phase = LibraryRecoveryPhase;

const AccountKey kAlice{"prod", "alice"};
const AccountRoute kRoute{kAlice, "route-1", 7};
// Same account as kRoute, with both the route text and the number changed.
const AccountRoute kMovedRoute{kAlice, "route-2", 8};
// Differs from the 12 passed for the live library, so the note IDs tell which of the two states is
// at the live path.
constexpr int kDownloadedNotes = 20;

// The library folder of an account whose library was published from the staging folder.
struct AccountLibrary {
  // The order matters: the account is registered before the switch to it, and the staged library
  // is written before the switch publishes it. The live path and the source are asked for last,
  // once the account is active.
  AccountLibrary() {
    platform::testing::coreApplication();
    // Resolves symbolic links in the temporary path, so later paths are built from one spelling of
    // the folder.
    libraryFolder = QFileInfo(folder.path()).canonicalFilePath();
    registry = std::make_unique<AccountRegistry>(QUrl::fromLocalFile(libraryFolder));
    const std::optional<AccountRoute> route = kRoute;
    awaitBlocking(registry->ensureAccount(kAlice, route));
    const QUrl staged = awaitBlocking(registry->createStagingURL());
    writeVersion2Library(staged.toLocalFile(), 12);
    switchToAlice(staged);
    const std::optional<AccountKey> active = kAlice;
    live = awaitBlocking(registry->databaseURL(active)).toLocalFile();
    const AccountRegistrySnapshot snapshot = awaitBlocking(registry->load());
    const QUrl url = QUrl::fromLocalFile(live);
    source = awaitBlocking(registry->backupSource(url, snapshot));
  }

  // A finished switch to the account; switching to the active account again only raises the
  // registry's generation.
  void switchToAlice(std::optional<QUrl> candidate = std::nullopt) {
    // Begin and finish run as a pair, so no half-done switch is left in the registry. Without a
    // candidate no new library is published.
    const std::optional<AccountKey> target = kAlice;
    const std::optional<std::string> noCommit;
    const AccountSwitchJournal journal = awaitBlocking(registry->beginSwitch(target, candidate, noCommit, false, false));
    awaitBlocking(registry->finishSwitch(journal));
  }

  // The copy the coordinator would have downloaded: another state of the library, proven, with
  // the registry's route and generation as they are now.
  LibraryRemoteCopy download() {
    // Lies beside the live library under its own name, so writing it does not touch the live file.
    const QString file = libraryFolder + "/downloaded.vaskmere";
    writeVersion2Library(file, kDownloadedNotes);
    const QUrl url = QUrl::fromLocalFile(file);
    const AccountRegistrySnapshot snapshot = awaitBlocking(registry->load());
    LibraryRemoteCopy copy;
    copy.id = *document::Uuid::parse("22222222-2222-4333-8444-555555555555");
    copy.source = source;
    copy.route = kRoute;
    // A fixed time with an exact half second, which the journal must return unchanged.
    copy.downloadedAt = fromSecondsSinceRecordEpoch(800'000'000.5);
    // The digest, the fingerprint and the validation describe the file as it is now; writing to it
    // after this point would make them wrong.
    copy.file = LibraryRecoveryFile{url, LibraryBackupStorage::digest(file), LibraryRecoveryValidator::fingerprint(url),
                                    LibraryRecoveryValidator::validate(url)};
    // Records what the registry says at download time. The cases below change the registry
    // afterwards, and the difference is what must stop the installation.
    copy.registryRoute = snapshot.record(kAlice)->route;
    copy.registryGeneration = snapshot.generation;
    return copy;
  }

  // Declared first and so destroyed last: the registry is gone before the temporary folder is
  // removed.
  QTemporaryDir folder;
  QString libraryFolder;
  QString live;
  std::unique_ptr<AccountRegistry> registry;
  LibraryBackupSource source;
};

TEST(RemoteRestore, InstallsTheDownloadedCopyUnlessTheAccountMovedMeanwhile) {
  struct Case {
    const char* name;
    // Runs as the coordinator's second check of the copy, just before the installation.
    std::function<void(AccountLibrary&)> meanwhile;
    // Whether the restore goes through; otherwise staleRemote is expected.
    bool installs;
  };
  const Case cases[] = {
      {"nothing changed", [](AccountLibrary&) {}, true},
      {"the account's route moved",
       [](AccountLibrary& library) {
         const std::optional<AccountRoute> moved = kMovedRoute;
         awaitBlocking(library.registry->ensureAccount(kAlice, moved));
       },
       false},
      {"the registry's generation changed", [](AccountLibrary& library) { library.switchToAlice(); }, false},
  };
  // A new library and registry for each row, because the rows change the registry itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountLibrary library;
    ASSERT_TRUE(library.source.identity.account.has_value());
    const LibraryRemoteCopy copy = library.download();
    // Read before the restore, so the final comparison does not depend on what becomes of the
    // downloaded file.
    const std::string downloadedIDs = noteIDs(copy.file.databaseURL.toLocalFile());
    {
      // The inner block closes the connection before the file is hashed and stamped, so both
      // describe the library at rest.
      LibraryConnection connection(library.live);
      connection.exec("UPDATE notes SET id = 'bad' WHERE id = '" + storedNoteID(3) + "'");
    }
    const std::string damagedDigest = sha256sum(library.live);
    const document::Uuid incident = *document::Uuid::parse("A1B2C3D4-E5F6-4789-8ABC-DEF012345678");
    // The live file is stamped after the damage; a stamp taken earlier would describe a file that
    // has since changed.
    const LibraryRemoteRestoreConsent consent{{*document::Uuid::parse("11111111-2222-4333-8444-555555555555"), incident,
                                               library.source, 1, LibraryFileStamp::read(QUrl::fromLocalFile(library.live)),
                                               copy}};
    const auto meanwhile = c.meanwhile;
    AccountLibrary* changed = &library;
    // A coroutine lambda reaches its captures through the closure object, so the operation is kept
    // in a named variable that outlives the awaited restore.
    const LibraryRecoveryStorage::Operation beforeInstall = [meanwhile, changed]() -> QCoro::Task<void> {
      meanwhile(*changed);
      co_return;
    };
    // Nothing holds the library open here, so closing has no work to do.
    const LibraryRecoveryStorage::Operation close = [] { return nothing(); };
    LibraryRecoveryStorage storage(QUrl::fromLocalFile(library.libraryFolder), {}, kApplication);
    std::optional<LibraryRestoration> restored;
    std::optional<LibraryRestoreFailure::Kind> failure;
    // Only a restore failure is caught; another exception type ends the test as an unexpected
    // error.
    try {
      restored = awaitBlocking(
          storage.restoreRemote(consent, LibraryCorruption::noteIdentity, *library.registry, beforeInstall, close));
    } catch (const LibraryRestoreFailure& refused) {
      failure = refused.kind();
    }

    const QString root = storage.root();
    const QStringList attempts = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // A refused installation leaves its attempt folder too, so one is expected in all three rows.
    ASSERT_EQ(attempts.size(), 1);
    const QString attempt = root + "/" + attempts.front();
    const LibraryRecoveryJournal written = storage.read(attempt);
    // The journal keeps the route and generation of the download, not those of the registry now:
    // in the moved row it still names route-1.
    EXPECT_EQ(written.remoteRoute, kRoute);
    EXPECT_EQ(written.remoteRegistryRoute, kRoute);
    EXPECT_EQ(written.remoteRegistryGeneration, copy.registryGeneration);
    EXPECT_EQ(written.remoteDownloadedAt, copy.downloadedAt);
    EXPECT_FALSE(written.backupCapturedAt.has_value());
    EXPECT_EQ(written.originals.at("notes.vaskmere"), damagedDigest);
    // The refusal comes after the originals were preserved and the replacement prepared, but
    // before the live file changed. The attempt therefore stays ready with its replacement in
    // place.
    if (!c.installs) {
      EXPECT_EQ(failure, LibraryRestoreFailure::Kind::staleRemote);
      EXPECT_EQ(written.phase, Phase::ready);
      EXPECT_EQ(sha256sum(library.live), damagedDigest);
      EXPECT_TRUE(QFileInfo::exists(attempt + "/replacement.vaskmere"));
      continue;
    }
    ASSERT_FALSE(failure.has_value());
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->artifactURL.toLocalFile(), attempt);
    // Activation is a separate step after the restore, and only then does the journal reach its
    // last phase.
    awaitBlocking(storage.markActivated(*restored));
    EXPECT_EQ(storage.read(attempt).phase, Phase::activated);
    EXPECT_EQ(noteIDs(library.live), downloadedIDs);
    EXPECT_EQ(sha256sum(attempt + "/originals/notes.vaskmere"), damagedDigest);
    // The replacement has left the attempt folder, while the damaged library stays under
    // "originals" with the digest it had.
    EXPECT_FALSE(QFileInfo::exists(attempt + "/replacement.vaskmere"));
    // Owner-only access, since these folders hold copies of the user's notes.
    for (const QString& made : {root, attempt, attempt + "/originals"}) {
      EXPECT_EQ(permissions(made), 0700u) << made.toStdString();
    }
  }
}

}  // namespace
}  // namespace pallimer
