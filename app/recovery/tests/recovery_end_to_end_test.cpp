// One library through a whole recovery, headless: backed up by the store itself, damaged between
// two runs of the application, found corrupt at the next start, restored from its backup.
#include "app/account_database/library_recovery_storage.h"
#include "app/library_backup/tests/library_fixture.h"
#include "platform/testing/await_blocking.h"
#include "platform/testing/run_until.h"
#include "recovery_fixture.h"

namespace pallimer {
namespace {

using platform::testing::awaitBlocking;
using testing::settle;

class RecoveryEndToEnd : public testing::RecoveryFixture {};

TEST_F(RecoveryEndToEnd, ADamagedLibraryIsRestoredFromTheBackupTheStoreTook) {
  std::string backedUp;
  {
    auto store = openStore();
    configureBackups(*store);
    addNote(*store, "first");
    addNote(*store, "second");
    waitForBackupDue(*store);
    advance(121);
    // A capture may run between the two saves; the next one, an interval later, holds both.
    const auto holdsBoth = [&] {
      return backedUpNoteIDs() == testing::noteIDs(live);
    };
    for (int interval = 0; interval < 3 && !holdsBoth(); ++interval) {
      platform::testing::runUntil(holdsBoth, std::chrono::seconds(5));
      if (!holdsBoth()) advance(121);
    }
    waitFor(holdsBoth);
    backedUp = testing::noteIDs(live);
  }
  settle();
  testing::damageBySQL(live);

  auto store = openStore();
  configureBackups(*store, false);
  ASSERT_TRUE(store->recovery().libraryRecoveryIssue().has_value());
  const LibraryFailureDiagnosis diagnosis = store->recovery().libraryRecoveryIssue()->diagnosis;
  ASSERT_EQ(diagnosis.kind(), LibraryFailureDiagnosis::Kind::corruption);
  awaitBlocking(store->refreshLibraryDiagnosis());
  const LibraryRestoreProposal proposal = awaitBlocking(store->prepareLocalLibraryRestore());
  const LibraryRestoration restoration =
      awaitBlocking(store->restoreLocalLibrary(LibraryRestoreConsent{proposal}, nullptr, nullptr));

  EXPECT_EQ(testing::noteIDs(live), backedUp);
  EXPECT_EQ(noteTexts(*store), "second;first;");
  LibraryRecoveryStorage storage(QUrl::fromLocalFile(libraryFolder));
  EXPECT_EQ(storage.read(restoration.artifactURL.toLocalFile()).phase, LibraryRecoveryPhase::activated);
  const LibraryCorruption kind = diagnosis.corruption();
  EXPECT_EQ(recoveryEvents(kind, AnalyticsRecoveryOutcome::detected), 1);
  EXPECT_EQ(recoveryEvents(kind, AnalyticsRecoveryOutcome::restoredLocal), 1);

  const std::string before = acceptedFingerprint();
  ASSERT_FALSE(before.empty());
  addNote(*store, "third");
  waitForBackupDue(*store);
  advance(121);
  waitFor([&] { return acceptedFingerprint() != before; });
  EXPECT_EQ(backedUpNoteIDs(), testing::noteIDs(live));
}

}  // namespace
}  // namespace pallimer
